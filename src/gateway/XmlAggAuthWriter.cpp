// config-auth document writer (see XmlAggAuthWriter.h).
#include "gateway/XmlAggAuthWriter.h"

#include "common/CAppLog.h"
#include "common/OsVersion.h"
#include "common/Utf8.h"
#include "gateway/GatewayIdentity.h"
#include "prefs/XmlHierarchicalElement.h"
#include "prefs/XmlWipe.h"

#include <algorithm>
#include <cstdint>

// Composes a config-auth document as a stream of start tags, text and end tags. startDocument
// writes the root and then the version, device and MAC elements; capabilities and the request's
// own elements are added by later calls. The device attributes and MAC list come from static
// copies guarded by sm_identityLock, so a header shows the values held when it is written.
// Statuses are zero for success, and where several steps fail the first failure is returned. Names
// that are not XML names are dropped with a log entry and do not fail the document.
std::mutex XmlAggAuthWriter::sm_identityLock;
std::list<std::pair<std::string, std::string>> XmlAggAuthWriter::sm_deviceIDAttribs;
std::map<std::string, bool> XmlAggAuthWriter::sm_macAddressMap;

namespace {

// Takes a decoded code point, not a byte. The gaps between the ranges matter: 0xD7 and 0xF7, the
// multiplication and division signs, sit among letters and are refused.
bool isNameStartChar(uint32_t cp)
{
    // No colon: a prefixed name would need a namespace declaration the document lacks.
    return cp == '_' || (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') ||
           (cp >= 0xC0 && cp <= 0xD6) || (cp >= 0xD8 && cp <= 0xF6) || (cp >= 0xF8 && cp <= 0x2FF) ||
           (cp >= 0x370 && cp <= 0x37D) || (cp >= 0x37F && cp <= 0x1FFF) ||
           (cp >= 0x200C && cp <= 0x200D) || (cp >= 0x2070 && cp <= 0x218F) ||
           (cp >= 0x2C00 && cp <= 0x2FEF) || (cp >= 0x3001 && cp <= 0xD7FF) ||
           (cp >= 0xF900 && cp <= 0xFDCF) || (cp >= 0xFDF0 && cp <= 0xFFFD) ||
           (cp >= 0x10000 && cp <= 0xEFFFF);
}

// Digits, hyphen and dot are added only for later positions, so "a1" is a name and "1a" is not.
bool isNameChar(uint32_t cp)
{
    return isNameStartChar(cp) || cp == '-' || cp == '.' || (cp >= '0' && cp <= '9') ||
           cp == 0xB7 || (cp >= 0x300 && cp <= 0x36F) || (cp >= 0x203F && cp <= 0x2040);
}

}  // namespace

XmlAggAuthWriter::XmlAggAuthWriter() : KVNSaxWriter("", "", "config-auth") {}

XmlAggAuthWriter::~XmlAggAuthWriter() = default;

bool XmlAggAuthWriter::isXmlName(const std::string& name)
{
    // Without this check an empty name would pass, because the loop below would not run at all.
    if (name.empty()) {
        return false;
    }
    for (size_t i = 0; i < name.size();) {
        uint32_t cp = 0;
        // The index moves on by the bytes of each character, so a two-byte letter counts once. A
        // length of zero means the bytes could not be decoded, and the whole name is refused.
        const size_t len = decodeUtf8(name, i, cp);
        if (len == 0 || !(i == 0 ? isNameStartChar(cp) : isNameChar(cp))) {
            return false;
        }
        i += len;
    }
    return true;
}

void XmlAggAuthWriter::setDeviceIdentity(
    const std::list<std::pair<std::string, std::string>>& attributes,
    const std::map<std::string, bool>& macAddresses)
{
    // Both values change under one hold of the lock. A document that has already copied them keeps
    // its copies.
    std::lock_guard<std::mutex> lock(sm_identityLock);
    sm_deviceIDAttribs = attributes;
    sm_macAddressMap = macAddresses;
}

std::list<std::pair<std::string, std::string>> XmlAggAuthWriter::deviceIDAttribs()
{
    std::lock_guard<std::mutex> lock(sm_identityLock);
    // The copy is made while the lock is held, so the caller can walk or change it without the
    // lock.
    return sm_deviceIDAttribs;
}

std::map<std::string, bool> XmlAggAuthWriter::macAddressMap()
{
    std::lock_guard<std::mutex> lock(sm_identityLock);
    return sm_macAddressMap;
}

long XmlAggAuthWriter::startDocument(const std::string& client, const std::string& documentType,
                                     AGGAUTH_VERSION version)
{
    XmlAttributeList rootAttributes{{"client", client}, {"type", documentType}};
    // A version 1 root carries no version attribute. The version is also passed to the header
    // steps below, which leave out the version 2 parts themselves.
    if (version == AGGAUTH_VERSION_2) {
        rootAttributes.emplace_back("aggregate-auth-version", "2");
    }
    long rc = KVNSaxWriter::startDocument(&rootAttributes);
    if (rc == 0) {
        // Each header step runs only if those before it succeeded. addCapabilities is not among
        // them, so a caller that wants that element has to call it.
        rc = addVersion(GatewayIdentity::DOCUMENT_CLIENT, GatewayIdentity::CLIENT_VERSION);
    }
    if (rc == 0) {
        rc = addDeviceId(version);
    }
    if (rc == 0) {
        rc = addMacAddressList(version);
    }
    return rc;
}

long XmlAggAuthWriter::addVersion(const std::string& who, const std::string& version)
{
    const XmlAttributeList attributes{{"who", who}};
    return addChildlessElement("version", version, &attributes);
}

long XmlAggAuthWriter::addDeviceId(AGGAUTH_VERSION version)
{
    XmlAttributeList attributes;
    if (version == AGGAUTH_VERSION_2) {
        // The loop walks a private copy of the list, so moving entries out of it leaves the shared
        // list whole.
        for (auto& attribute : deviceIDAttribs()) {
            // The agent's names are checked like any name from outside.
            if (!isXmlName(attribute.first)) {
                CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                              "Dropping a device-id attribute whose name is not an XML name");
                continue;
            }
            attributes.push_back(std::move(attribute));
        }
        // Written sorted by name, so the header does not depend on the agent's order.
        attributes.sort([](const auto& a, const auto& b) { return a.first < b.first; });
    }
    const long rc = addChildlessElement("device-id", GatewayIdentity::DEVICE_ID_PLATFORM,
                                        attributes.empty() ? nullptr : &attributes);
    // The status is kept until after the wipe, so the copied values are wiped even when the write
    // failed.
    for (auto& attribute : attributes) {
        wipeXmlString(attribute.second);
    }
    return rc;
}

long XmlAggAuthWriter::addMacAddressList(AGGAUTH_VERSION version)
{
    if (version != AGGAUTH_VERSION_2) {
        return 0;
    }
    const std::map<std::string, bool> macs = macAddressMap();
    // With no address known, the list element is left out rather than written empty.
    if (macs.empty()) {
        return 0;
    }
    long rc = startElement("mac-address-list", nullptr);
    for (const auto& [mac, isPublic] : macs) {
        const XmlAttributeList publicAttribute{{"public-interface", "true"}};
        // Only a public interface gets the attribute; for the others it is absent, not "false".
        const long elementRc = addChildlessElement("mac-address", mac, isPublic ? &publicAttribute : nullptr);
        // Keeps the first error but goes on, so the end tag after the loop is still written.
        rc = rc != 0 ? rc : elementRc;
    }
    const long endRc = endElement("mac-address-list");
    return rc != 0 ? rc : endRc;
}

long XmlAggAuthWriter::addCapabilities(AGGAUTH_VERSION version)
{
    if (version != AGGAUTH_VERSION_2) {
        return 0;
    }
    long rc = startElement("capabilities", nullptr);
    std::list<std::string> methods{"multiple-cert", "single-sign-on", "single-sign-on-v2"};
    // The external browser method is announced only from macOS 10.15 on; the other three go into
    // every version 2 capabilities element.
    if (IsOS_MacOSX_10_15_OrGreater()) {
        methods.emplace_back("single-sign-on-external-browser");
    }
    for (const std::string& method : methods) {
        const long elementRc = addChildlessElement("auth-method", method, nullptr);
        rc = rc != 0 ? rc : elementRc;
    }
    const long endRc = endElement("capabilities");
    return rc != 0 ? rc : endRc;
}

long XmlAggAuthWriter::addChildlessElement(const std::string& name, const std::string& text,
                                           const XmlAttributeList* attributes)
{
    long rc = startElement(name, attributes);
    if (rc != 0) {
        // Nothing was opened: writing the text and end tag would unbalance the document.
        return rc;
    }
    rc = characters(text);
    // Written even if the text failed, because the start tag is already out. The text's error
    // takes precedence.
    const long endRc = endElement(name);
    return rc != 0 ? rc : endRc;
}

long XmlAggAuthWriter::addElement(const XmlHierarchicalElement& element)
{
    if (!isXmlName(element.m_name)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "Dropping an element whose name is not an XML name");
        // The element goes with its whole subtree, but zero is returned so that the caller still
        // writes its siblings.
        return 0;
    }
    XmlAttributeList attributes;
    element.getAttributesList(attributes);
    for (auto it = attributes.begin(); it != attributes.end();) {
        if (isXmlName(it->first)) {
            ++it;
            continue;
        }
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "Dropping an attribute whose name is not an XML name");
        wipeXmlString(it->second);
        // erase returns the following entry, so this path must not advance the iterator again.
        it = attributes.erase(it);
    }
    long rc = startElement(element.m_name, &attributes);
    // Wiped before the status is tested, so the early return below leaves no attribute copies
    // behind.
    for (auto& attribute : attributes) {
        wipeXmlString(attribute.second);
    }
    if (rc != 0) {
        return rc;
    }
    // The text goes out in one piece ahead of the children, whatever their order was in a parsed
    // source.
    rc = characters(element.m_value);
    for (const auto& child : element.m_children) {
        if (child) {
            const long childRc = addElement(*child);
            rc = rc != 0 ? rc : childRc;
        }
    }
    const long endRc = endElement(element.m_name);
    return rc != 0 ? rc : endRc;
}
