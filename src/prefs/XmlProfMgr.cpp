// Reader of one client profile (see XmlProfMgr.h).
#include "prefs/XmlProfMgr.h"

#include "common/CStringUtils.h"
#include "prefs/HostInitSettings.h"
#include "prefs/HostProfile.h"

#include <utility>

namespace {
// Turns the parse events of a client profile into a list of host profiles and one settings object.
// A start tag sets a section flag or opens a new host, text is collected per element name, and the
// end tag trims it and passes it to the open host, or to the settings when no host is open. The
// section flags choose the name a value is stored under, so the items of a list arrive under the
// name of their list. Results are meant to be taken after the parse, since taking the settings
// leaves the handler none to fill.
const std::string kHostEntry = "HostEntry";
const std::string kClientInitialization = "ClientInitialization";
const std::string kBackupServerList = "BackupServerList";
const std::string kLoadBalancingServerList = "LoadBalancingServerList";
const std::string kCertificatePinList = "CertificatePinList";
const std::string kMobileHostEntryInfo = "MobileHostEntryInfo";
const std::string kAlwaysConnectDomainList = "AlwaysConnectDomainList";
const std::string kNeverConnectDomainList = "NeverConnectDomainList";
const std::string kConnectIfNeededDomainList = "ConnectIfNeededDomainList";
}  // namespace

XmlProfMgr::XmlProfMgr() : m_pHostInitSettings(std::make_unique<HostInitSettings>()) {}

XmlProfMgr::~XmlProfMgr() = default;

// Leaves m_bStarted alone, because beginDocument sets it right after. New settings are built here,
// so this also serves a reader whose settings were taken.
void XmlProfMgr::reset()
{
    m_hostProfiles.clear();
    m_currentElement.clear();
    m_elementText.clear();
    m_pCurrentHost = nullptr;
    m_bInHostEntry = m_bInClientInitialization = m_bInBackupServerList = false;
    m_bInLoadBalancingServerList = m_bInCertificatePinList = m_bInMobileHostEntryInfo = false;
    m_bInAlwaysConnectDomainList = m_bInNeverConnectDomainList = false;
    m_bInConnectIfNeededDomainList = false;
    m_pHostInitSettings = std::make_unique<HostInitSettings>();
}

void XmlProfMgr::beginDocument()
{
    // The settings made by the constructor serve the first document; building a default
    // preference set is the dearest part of a profile read.
    if (m_bStarted || !m_pHostInitSettings) {
        reset();
    }
    m_bStarted = true;
}

std::list<std::shared_ptr<HostProfile>> XmlProfMgr::takeHostProfiles()
{
    // The raw pointer refers to an object owned by the list; once the list is handed over, the
    // caller decides how long that object lives.
    m_pCurrentHost = nullptr;
    return std::exchange(m_hostProfiles, {});
}

std::unique_ptr<HostInitSettings> XmlProfMgr::takeHostInitSettings()
{
    // Leaves a null pointer behind, which is why the event methods test the settings before use
    // and beginDocument builds new ones.
    return std::move(m_pHostInitSettings);
}

// The result refers to a constant or to name itself, so it must not outlive the argument. Domain
// lists count only inside MobileHostEntryInfo: there an item of AlwaysConnectDomainList is stored
// under that name, elsewhere under its own.
const std::string& XmlProfMgr::hostElementName(const std::string& name) const
{
    if (m_bInBackupServerList) return kBackupServerList;
    if (m_bInLoadBalancingServerList) return kLoadBalancingServerList;
    if (m_bInCertificatePinList) return kCertificatePinList;
    if (!m_bInMobileHostEntryInfo) return name;
    if (m_bInAlwaysConnectDomainList) return kAlwaysConnectDomainList;
    if (m_bInNeverConnectDomainList) return kNeverConnectDomainList;
    if (m_bInConnectIfNeededDomainList) return kConnectIfNeededDomainList;
    return name;
}

// The domain list flags are not consulted for settings, so an item of such a list keeps its own
// name here.
const std::string& XmlProfMgr::settingsElementName(const std::string& name) const
{
    if (m_bInBackupServerList) return kBackupServerList;
    if (m_bInLoadBalancingServerList) return kLoadBalancingServerList;
    if (m_bInCertificatePinList) return kCertificatePinList;
    return name;
}

void XmlProfMgr::addElement(const std::string& name)
{
    m_currentElement = name;
    if (name == kClientInitialization) {
        m_bInClientInitialization = true;
    } else if (name == kBackupServerList) {
        m_bInBackupServerList = true;
    } else if (name == kLoadBalancingServerList) {
        m_bInLoadBalancingServerList = true;
    } else if (name == kCertificatePinList) {
        m_bInCertificatePinList = true;
    } else if (name == kMobileHostEntryInfo) {
        m_bInMobileHostEntryInfo = true;
    } else if (name == kAlwaysConnectDomainList) {
        m_bInAlwaysConnectDomainList = true;
    } else if (name == kNeverConnectDomainList) {
        m_bInNeverConnectDomainList = true;
    } else if (name == kConnectIfNeededDomainList) {
        m_bInConnectIfNeededDomainList = true;
    } else if (name == kHostEntry) {
        m_bInHostEntry = true;
        m_hostProfiles.push_back(std::make_shared<HostProfile>(true));
        // The list holds shared pointers, so this address stays valid while further hosts are
        // appended.
        m_pCurrentHost = m_hostProfiles.back().get();
    } else if (m_bInHostEntry) {
        if (m_pCurrentHost != nullptr) {
            // The element is made active at its start tag because setAttribute is told no element
            // name and attributes come before the text.
            m_pCurrentHost->setActiveElement(hostElementName(name));
        }
    } else if (m_bInClientInitialization && m_pHostInitSettings) {
        m_pHostInitSettings->setActiveElement(settingsElementName(name));
    }
    // Text left over from an earlier element of the same name must not run into this one.
    m_elementText[name].clear();
}

void XmlProfMgr::addAttribute(const std::string& name, const std::string& value)
{
    // Attributes inside a pin list are dropped, for hosts and settings alike; only text is passed
    // on from there.
    if (m_bInCertificatePinList) {
        return;
    }
    if (m_bInHostEntry) {
        if (m_pCurrentHost != nullptr) {
            m_pCurrentHost->setAttribute(name, value);
        }
    } else if (m_bInClientInitialization && m_pHostInitSettings) {
        m_pHostInitSettings->setAttribute(name, value);
    }
}

void XmlProfMgr::setElementValue(const std::string& text)
{
    // Text after an end tag belongs to no element whose end is still to come: nothing
    // would read it.
    if (m_currentElement.empty()) {
        return;
    }
    // A parser may deliver one text in several pieces, so they are joined until the end tag.
    m_elementText[m_currentElement].append(text);
}

void XmlProfMgr::endElement(const std::string& name)
{
    m_currentElement.clear();
    // The collected text is emptied in place: the few element names of a profile keep
    // their slots, so a profile of any size reuses them rather than allocating per element.
    std::string text;
    auto it = m_elementText.find(name);
    if (it != m_elementText.end()) {
        text = CStringUtils::removeTrailingWhitespaces(it->second, false);
        it->second.clear();
    }

    if (m_bInHostEntry && !text.empty()) {
        if (m_pCurrentHost != nullptr) {
            // A child element may have become active since the start tag, so the name is set again
            // before the value.
            m_pCurrentHost->setActiveElement(hostElementName(name));
            m_pCurrentHost->setActiveElementValue(std::move(text));
        }
    } else if (m_bInClientInitialization && !m_bInHostEntry && !text.empty() && m_pHostInitSettings) {
        m_pHostInitSettings->setActiveElement(settingsElementName(name));
        m_pHostInitSettings->setActiveElementValue(text);
    }

    // The flags are cleared only after the value was delivered, since hostElementName and
    // settingsElementName read them to find the list's name.
    if (name == kHostEntry) {
        m_bInHostEntry = false;
        m_pCurrentHost = nullptr;
    } else if (name == kClientInitialization) {
        m_bInClientInitialization = false;
    } else if (name == kBackupServerList) {
        m_bInBackupServerList = false;
    } else if (name == kLoadBalancingServerList) {
        m_bInLoadBalancingServerList = false;
    } else if (name == kCertificatePinList) {
        m_bInCertificatePinList = false;
    } else if (name == kMobileHostEntryInfo) {
        m_bInMobileHostEntryInfo = false;
    } else if (name == kAlwaysConnectDomainList) {
        m_bInAlwaysConnectDomainList = false;
    } else if (name == kNeverConnectDomainList) {
        m_bInNeverConnectDomainList = false;
    } else if (name == kConnectIfNeededDomainList) {
        m_bInConnectIfNeededDomainList = false;
    } else if (m_bInClientInitialization && m_pHostInitSettings) {
        m_pHostInitSettings->setEndElement(name);
    }
}
