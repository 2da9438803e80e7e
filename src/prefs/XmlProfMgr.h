// Document handler of one client profile file: turns its HostEntry elements into
// HostProfile objects (document order) and its ClientInitialization section into one
// HostInitSettings. Sections are recognised wherever they stand; no root element is
// required. Used on the thread that parses the profile; the profile manager takes the
// results after a successful parse and discards the reader.
#pragma once

#include "prefs/XmlMgr.h"

#include <list>
#include <map>
#include <memory>
#include <string>

class HostProfile;
class HostInitSettings;

class XmlProfMgr : public XmlMgr
{
public:
    XmlProfMgr();
    ~XmlProfMgr() override;

    XmlProfMgr(const XmlProfMgr&) = delete;
    XmlProfMgr& operator=(const XmlProfMgr&) = delete;

    void addElement(const std::string& elementName) override;
    void endElement(const std::string& elementName) override;
    void setElementValue(const std::string& text) override;
    void addAttribute(const std::string& name, const std::string& value) override;
    // A second parse through the same reader starts from an empty state.
    void beginDocument() override;

    const std::list<std::shared_ptr<HostProfile>>& getHostProfiles() const { return m_hostProfiles; }
    HostInitSettings* getHostInitSettings() const { return m_pHostInitSettings.get(); }

    // Hand the results over to the caller; the reader keeps nothing of them.
    std::list<std::shared_ptr<HostProfile>> takeHostProfiles();
    std::unique_ptr<HostInitSettings> takeHostInitSettings();

private:
    // The name under which a host-entry element's text is stored (list items take the list's name).
    const std::string& hostElementName(const std::string& name) const;
    // The same for elements of the client-initialisation section.
    const std::string& settingsElementName(const std::string& name) const;
    void reset();

    std::list<std::shared_ptr<HostProfile>> m_hostProfiles;
    std::string m_currentElement;
    std::map<std::string, std::string> m_elementText;
    HostProfile* m_pCurrentHost = nullptr;  // the last of m_hostProfiles while its HostEntry is open
    bool m_bInHostEntry = false;
    bool m_bInClientInitialization = false;
    bool m_bInBackupServerList = false;
    bool m_bInLoadBalancingServerList = false;
    bool m_bInCertificatePinList = false;
    bool m_bInMobileHostEntryInfo = false;
    bool m_bInAlwaysConnectDomainList = false;
    bool m_bInNeverConnectDomainList = false;
    bool m_bInConnectIfNeededDomainList = false;
    std::unique_ptr<HostInitSettings> m_pHostInitSettings;
    bool m_bStarted = false;  // a document was begun with the current results
};
