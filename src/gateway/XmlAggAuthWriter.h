// Writer of the config-auth documents the client sends to the secure gateway: the
// declaration, the root with its client, type and version attributes, and the common
// header (version, device identity, MAC list, capabilities), then whatever the caller adds.
// Used in memory only; one writer per document, on the thread that composes it. The
// device identity and MAC list are process-wide, set when the agent reports them.
#pragma once

#include "prefs/KVNSaxWriter.h"

#include <list>
#include <map>
#include <mutex>
#include <string>
#include <utility>

class XmlHierarchicalElement;

enum AGGAUTH_VERSION : int {
    AGGAUTH_VERSION_1 = 1,
    AGGAUTH_VERSION_2 = 2,
};

class XmlAggAuthWriter : public KVNSaxWriter
{
public:
    XmlAggAuthWriter();
    ~XmlAggAuthWriter() override;

    using KVNSaxWriter::startDocument;
    long startDocument(const std::string& client, const std::string& documentType,
                       AGGAUTH_VERSION version);
    long addVersion(const std::string& who, const std::string& version);
    long addDeviceId(AGGAUTH_VERSION version);
    long addMacAddressList(AGGAUTH_VERSION version);
    long addCapabilities(AGGAUTH_VERSION version);
    long addChildlessElement(const std::string& name, const std::string& text,
                             const XmlAttributeList* attributes);
    // Writes the element whole: its attributes in name order, its text, its children.
    long addElement(const XmlHierarchicalElement& element);

    // The XML 1.0 Name production without colons (a namespace-free name). Names that come
    // from outside (gateway forms, answer names) are checked with this before they become
    // element or attribute names.
    static bool isXmlName(const std::string& name);

    // Replaced by AggAuth::SetQPIdexParameters; read by every document's header.
    static void setDeviceIdentity(const std::list<std::pair<std::string, std::string>>& attributes,
                                  const std::map<std::string, bool>& macAddresses);
    static std::list<std::pair<std::string, std::string>> deviceIDAttribs();
    static std::map<std::string, bool> macAddressMap();

private:
    // Written on the connect thread, read by any thread that writes a document.
    static std::mutex sm_identityLock;
    static std::list<std::pair<std::string, std::string>> sm_deviceIDAttribs;
    static std::map<std::string, bool> sm_macAddressMap;
};
