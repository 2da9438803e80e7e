// Aggregate-authentication documents and replies (see AggAuth.h).
#include "gateway/AggAuth.h"

#include "common/CAppLog.h"
#include "common/SecureString.h"
#include "gateway/CCustomAttributes.h"
#include "gateway/GatewayIdentity.h"
#include "gateway/XmlAggAuthMgr.h"
#include "gateway/XmlIfcMgr.h"
#include "ipc/CCertificateInfoTlv.h"
#include "prefs/XmlParser.h"
#include "prefs/XmlWipe.h"

#include <set>

namespace {

// The component's status names are registered in ErrorTableAggAuth.cpp.

// Answers sent under "password" whatever the form called them.
const std::set<std::string>& passwordLikeAnswers()
{
    // Built once, on the first call, and shared afterwards. Only CreateAuthReplyXML consults it,
    // and before its other tests, so an answer named "new_password" goes out as a password
    // element; two such answers give two password elements in list order.
    static const std::set<std::string> names{"password", "new_password", "whichpin",
                                             "syspin", "pin", "answer"};
    return names;
}

// Answers that only steer the client's checks and are never sent.
const std::set<std::string>& unsentAnswers()
{
    // Consulted for the auth-reply only; CreateAuthPollXML writes an answer with one of these
    // names like any other.
    static const std::set<std::string> names{"password_min", "password_days", "verify_password",
                                             "verify_pin", "pin_type", "pin_max", "pin_min",
                                             "net_access"};
    return names;
}

// Used before a secret is replaced as well as when it is dropped: a plain assignment may free the
// old buffer with its text still in it.
void wipeAggAuthText(std::string& text)
{
    SecureString<std::string>::Reset(text);
}

}  // namespace

// The saved auth element starts as an element with an empty name, not as a null pointer. Clear
// dereferences it without a test, so every later assignment must keep it non-null.
AggAuth::AggAuth() : m_savedAuth(std::make_shared<const XmlHierarchicalElement>(std::string())) {}

// Clear covers the session values and the auth element only; the flag, the opaque element and the
// saved configuration outlive a Clear and are released here.
AggAuth::~AggAuth()
{
    Clear();
    wipeAggAuthText(m_aggAuthFlag);
    m_savedOpaque.Clear();
    m_savedConfig.Clear();
}

// Forgets the session token, the session id and the content of the saved auth element. The
// version, group texts, opaque element and configuration stay, so a new init document can still be
// built from them.
void AggAuth::Clear()
{
    wipeAggAuthText(m_sessionToken);
    wipeAggAuthText(m_sessionId);
    // The element's text and children go (wiped as they are released, unless the caller
    // still reads the parsed reply they belong to); its name and attributes stay.
    auto cleared = std::make_shared<XmlHierarchicalElement>(m_savedAuth->m_name);
    cleared->m_attributes = m_savedAuth->m_attributes;
    // The old element is replaced, not edited, because it may lie inside a parsed reply that the
    // caller shares (see readReply). Dropping the pointer also gives up this object's hold on that
    // whole reply.
    m_savedAuth = std::move(cleared);
}

// Ends what belongs to one session. CreateInitXML calls it before building and CreateLogoutXML
// after, since the logout document still needs the token.
void AggAuth::resetSession()
{
    wipeAggAuthText(m_sessionToken);
    wipeAggAuthText(m_sessionId);
    m_availableVersion.clear();
}

void AggAuth::SetInitXMLParameters(const std::string& groupSelect, const std::string& groupAccess)
{
    m_groupSelect = groupSelect;
    m_groupAccess = groupAccess;
}

void AggAuth::SetQPIdexParameters(const std::list<std::pair<std::string, std::string>>& deviceIdAttributes,
                                  const std::map<std::string, bool>& macAddresses)
{
    // The identity is handed to the writer class, not to one writer object, so it is not state of
    // this AggAuth.
    XmlAggAuthWriter::setDeviceIdentity(deviceIdAttributes, macAddresses);
}

// Last step of each Create method: the document is closed first and then read, so nothing may be
// added to the writer after this call.
std::string AggAuth::documentText(XmlAggAuthWriter& writer) const
{
    writer.endDocument();
    return writer.getDocument();
}

void AggAuth::writeSessionPart(XmlAggAuthWriter& writer) const
{
    writer.addChildlessElement("session-token", m_sessionToken, nullptr);
    writer.addChildlessElement("session-id", m_sessionId, nullptr);
}

void AggAuth::writeOpaqueForSG(XmlAggAuthWriter& writer) const
{
    // An opaque element without this attribute, such as the bare one CreateLogoutXML leaves
    // behind, is not echoed. The auth-reply and auth-poll documents do not use this test and add
    // the saved element as it is.
    if (m_savedOpaque.getAttribute("is-for") == "sg") {
        writer.addElement(m_savedOpaque);
    }
}

// An empty text means no choice was made, and its element is left out. The group-select text comes
// from SetInitXMLParameters or from the last answers sent, whichever was later.
void AggAuth::writeGroupTexts(XmlAggAuthWriter& writer) const
{
    if (!m_groupSelect.empty()) {
        writer.addChildlessElement("group-select", m_groupSelect, nullptr);
    }
    if (!m_groupAccess.empty()) {
        writer.addChildlessElement("group-access", m_groupAccess, nullptr);
    }
}

void AggAuth::writeCredential(XmlAggAuthWriter& writer, const std::string& name,
                              const std::string& value) const
{
    // The answer's name becomes an element name, and unlike a value a name cannot be escaped into
    // valid XML. Only this answer is dropped; the caller carries on with the rest.
    if (!XmlAggAuthWriter::isXmlName(name)) {
        // The name came from the gateway's form; the value is not logged.
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "Dropping an answer whose name is not an XML name (%zu bytes)", name.size());
        return;
    }
    writer.addChildlessElement(name, value, nullptr);
}

// Called after the auth element is closed, so both values become its siblings and not its
// children.
void AggAuth::finishAnswers(XmlAggAuthWriter& writer, const std::string& vantlookToken,
                            const std::string& groupList)
{
    if (!vantlookToken.empty()) {
        writer.addChildlessElement("vantlook-token", vantlookToken, nullptr);
    }
    if (!groupList.empty()) {
        writer.addChildlessElement("group-select", groupList, nullptr);
    }
    // Assigned even when empty. After answers with group_list "Staff" the next init document asks
    // for "Staff"; after answers without a group_list it carries no group-select at all.
    m_groupSelect = groupList;
}

// Starts a new exchange: the old session values go first, and the version is remembered because
// each later document, and the certificate chain, is written for m_version.
std::string AggAuth::CreateInitXML(AGGAUTH_VERSION version)
{
    resetSession();
    m_version = version;
    XmlAggAuthWriter writer;
    writer.startDocument(GatewayIdentity::DOCUMENT_CLIENT, "init", version);
    writeOpaqueForSG(writer);
    writeGroupTexts(writer);
    writer.addCapabilities(version);
    return documentText(writer);
}

std::string AggAuth::CreateInitXML(const std::string& versionText)
{
    // Only the exact text "2" selects version 2; an empty text or "2.0" gives version 1.
    return CreateInitXML(versionText == "2" ? AGGAUTH_VERSION_2 : AGGAUTH_VERSION_1);
}

std::string AggAuth::CreateInitXMLusingCachedAggAuthVersion()
{
    return CreateInitXML(m_version);
}

// An init document with a client-cert-fail marker. Unlike CreateInitXML it keeps the session
// values and the version in use.
std::string AggAuth::CreateCertFailXML()
{
    XmlAggAuthWriter writer;
    writer.startDocument(GatewayIdentity::DOCUMENT_CLIENT, "init", m_version);
    writeOpaqueForSG(writer);
    writer.addChildlessElement("client-cert-fail", "", nullptr);
    writeGroupTexts(writer);
    writer.addCapabilities(m_version);
    return documentText(writer);
}

// Returns 0 with the document in out, or an error with out wiped and not filled. For example, the
// answers username=ann, new_password=x, verify_password=x, group_list=Staff give username and
// password elements inside auth, nothing for verify_password, and group-select "Staff" after auth.
// The certificates may be null.
long AggAuth::CreateAuthReplyXML(const AggAuthCredentialList& credentials, std::string& out,
                                 const std::list<CCertificateInfoTlv*>* certificates)
{
    wipeXmlString(out);
    XmlAggAuthWriter writer;
    writer.startDocument(GatewayIdentity::DOCUMENT_CLIENT, "auth-reply", m_version);
    writeSessionPart(writer);
    writer.addElement(m_savedOpaque);
    writer.startElement("auth", nullptr);
    std::string groupList;
    std::string vantlookToken;
    // The group and the token are held back until auth is closed, because finishAnswers writes
    // them outside it. If either name occurs twice, the last value wins.
    for (const auto& [name, value] : credentials) {
        if (passwordLikeAnswers().count(name) != 0) {
            writer.addChildlessElement("password", value, nullptr);
        } else if (unsentAnswers().count(name) != 0) {
            continue;
        } else if (name == "group_list") {
            groupList = value;
        } else if (name == "vantlook-token") {
            // An earlier token from the same list is wiped before it is overwritten.
            wipeAggAuthText(vantlookToken);
            vantlookToken = value;
        } else {
            writeCredential(writer, name, value);
        }
    }
    if (certificates != nullptr) {
        // Must come before the end of auth, as the chains are written as its children.
        addClientCertChain(writer, *certificates);
    }
    writer.endElement("auth");
    finishAnswers(writer, vantlookToken, groupList);
    wipeAggAuthText(vantlookToken);
    std::string document = documentText(writer);
    // The writer is asked once, after the document is complete, whether any step failed. The
    // refused text may already hold passwords, so it is wiped and not merely released.
    if (writer.GetCompositionError() != 0) {
        wipeAggAuthText(document);
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "AggAuth::CreateAuthReplyXML", AGGAUTH_ERROR_ANSWER_NOT_XML);
        return AGGAUTH_ERROR_ANSWER_NOT_XML;
    }
    // Moved, so that no second copy of the credentials is made.
    out = std::move(document);
    return 0;
}

// Built like the auth-reply, with the three sso values first in auth. The answers keep their own
// names here: neither the password names nor the unsent names are treated specially, and no
// certificates are added.
std::string AggAuth::CreateAuthPollXML(const std::string& ssoSession, const std::string& ssoSessionHash,
                                       const std::string& ssoHashMethod,
                                       const AggAuthCredentialList& credentials)
{
    XmlAggAuthWriter writer;
    writer.startDocument(GatewayIdentity::DOCUMENT_CLIENT, "auth-poll", m_version);
    writeSessionPart(writer);
    writer.addElement(m_savedOpaque);
    writer.startElement("auth", nullptr);
    writer.addChildlessElement("sso-session", ssoSession, nullptr);
    writer.addChildlessElement("sso-session-hash", ssoSessionHash, nullptr);
    writer.addChildlessElement("sso-hash-method", ssoHashMethod, nullptr);
    std::string groupList;
    std::string vantlookToken;
    for (const auto& [name, value] : credentials) {
        if (name == "group_list") {
            groupList = value;
        } else if (name == "vantlook-token") {
            wipeAggAuthText(vantlookToken);
            vantlookToken = value;
        } else {
            writeCredential(writer, name, value);
        }
    }
    writer.endElement("auth");
    finishAnswers(writer, vantlookToken, groupList);
    wipeAggAuthText(vantlookToken);
    return documentText(writer);
}

std::string AggAuth::CreateLogoutXML(const std::string& reason)
{
    XmlAggAuthWriter writer;
    writer.startDocument(GatewayIdentity::DOCUMENT_CLIENT, "logout", m_version);
    writer.addChildlessElement("logout-reason", reason, nullptr);
    // The session id is tied to the token: without a token neither is written.
    if (!m_sessionToken.empty()) {
        writeSessionPart(writer);
    }
    writeOpaqueForSG(writer);
    std::string document = documentText(writer);
    // Only now that the document text exists may the session values go; an earlier reset would
    // send a logout without them.
    resetSession();
    // A bare element has no is-for attribute, so the next init document does not echo the opaque
    // data of the session that ended.
    m_savedOpaque = XmlHierarchicalElement("opaque");
    return document;
}

std::string AggAuth::CreateAckXML()
{
    XmlAggAuthWriter writer;
    writer.startDocument(GatewayIdentity::DOCUMENT_CLIENT, "ack", m_version);
    return documentText(writer);
}

// Takes over the caller's session: the values are stored, not just written, so later documents of
// this object carry them too. The arguments must not refer to this object's own members, which are
// wiped before the copy.
std::string AggAuth::CreateConfigRequestXML(const std::string& sessionToken, const std::string& sessionId)
{
    XmlAggAuthWriter writer;
    writer.startDocument(GatewayIdentity::DOCUMENT_CLIENT, "config-request", m_version);
    wipeAggAuthText(m_sessionToken);
    wipeAggAuthText(m_sessionId);
    m_sessionToken = sessionToken;
    m_sessionId = sessionId;
    writeSessionPart(writer);
    return documentText(writer);
}

// Writes one client-cert-chain element per usable record, for version 2 only. A null or incomplete
// record is skipped and the others are still sent, so the result may hold fewer chains than the
// list has records.
void AggAuth::addClientCertChain(XmlAggAuthWriter& writer, const std::list<CCertificateInfoTlv*>& certificates)
{
    if (m_version != AGGAUTH_VERSION_2) {
        return;
    }
    static const char STORE_REQUIRED[] = "cert-store attribute is required for the client-cert-chain.";
    for (const CCertificateInfoTlv* record : certificates) {
        if (record == nullptr) {
            continue;
        }
        // A record without this flag counts as false and must then carry the certificate and
        // signature itself. A flag that is present but cannot be read skips the record, because
        // the form to write is unknown.
        bool viaProtocol = false;
        if (record->HasCertExchangedViaProtocol() &&
            record->GetCertExchangedViaProtocol(viaProtocol) != 0) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                          "Failed to retrieve the value for client-cert-exchanged-via-protocol. Will continue.");
            continue;
        }
        std::string store;
        const bool hasStore = record->HasCertStoreMultiCertAuth() &&
                              record->GetCertStoreMultiCertAuth(store) == 0;
        // In this form the chain holds only a marker and the store name; certificate, format and
        // signature are not looked at.
        if (viaProtocol) {
            if (!hasStore) {
                CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "%s", STORE_REQUIRED);
                continue;
            }
            const XmlAttributeList storeAttribute{{"cert-store", store}};
            writer.startElement("client-cert-chain", &storeAttribute);
            writer.addChildlessElement("client-cert-sent-via-protocol", "", nullptr);
            writer.endElement("client-cert-chain");
            continue;
        }
        std::string certificate;
        std::string format;
        std::string signature;
        std::string hashAlgorithm;
        // The tests also fetch the values, stopping at the first one missing. If missing is still
        // null at the end, store, certificate, format, signature and hash algorithm have all been
        // read.
        const char* missing = nullptr;
        if (!hasStore) {
            missing = STORE_REQUIRED;
        } else if (!record->HasCertBase64() || record->GetCertBase64(certificate) != 0) {
            missing = "client-cert is required for the client-cert-chain";
        } else if (!record->HasCertFormat() || record->GetCertFormat(format) != 0) {
            missing = "cert-format attribute is required for the client-cert";
        } else if (!record->HasCertAuthSignatureBase64() ||
                   record->GetCertAuthSignatureBase64(signature) != 0) {
            missing = "client-cert-auth-signature is required for the client-cert-chain";
        } else if (!record->HasCertAuthSignatureHashAlg() ||
                   record->GetCertAuthSignatureHashAlg(hashAlgorithm) != 0) {
            missing = "hash-algorithm-chosen attribute is required for the client-cert-auth-signature";
        }
        if (missing != nullptr) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "%s", missing);
            continue;
        }
        const XmlAttributeList storeAttribute{{"cert-store", store}};
        const XmlAttributeList formatAttribute{{"cert-format", format}};
        const XmlAttributeList hashAttribute{{"hash-algorithm-chosen", hashAlgorithm}};
        // Nothing of a record is written until all its values are there, so a skipped record never
        // leaves an open element in the document.
        writer.startElement("client-cert-chain", &storeAttribute);
        writer.addChildlessElement("client-cert", certificate, &formatAttribute);
        writer.addChildlessElement("client-cert-auth-signature", signature, &hashAttribute);
        writer.endElement("client-cert-chain");
    }
}

long AggAuth::processXML(const std::string& reply, XmlAggAuthMgr& manager, bool dropPostTunnelAttributes)
{
    // Without a keeper the lifetime of the caller's manager is unknown here, so readReply copies
    // the auth element out of it.
    return readReply(reply, manager, nullptr, dropPostTunnelAttributes);
}

long AggAuth::processXML(const std::string& reply, std::shared_ptr<const XmlAggAuthMgr>& document,
                         bool dropPostTunnelAttributes)
{
    // A new manager every time: the one the saved auth element may point into is never
    // parsed into again.
    auto parsed = std::make_shared<XmlAggAuthMgr>();
    // The manager is passed twice: as the target of the parse and as the owner that the saved auth
    // element may share.
    const long rc = readReply(reply, *parsed, parsed, dropPostTunnelAttributes);
    // Handed over on failure too, so the caller must look at the return code before using the
    // document.
    document = std::move(parsed);
    return rc;
}

// Checks size, syntax, root and type in that order, and changes saved state only for the types
// "auth-request" and "complete". A reply refused by any check leaves the session values and saved
// elements as they were.
long AggAuth::readReply(const std::string& reply, XmlAggAuthMgr& manager,
                        const std::shared_ptr<const XmlAggAuthMgr>& keeper, bool dropPostTunnelAttributes)
{
    if (reply.empty()) {
        return AGGAUTH_ERROR_NOTHING_TO_PARSE;
    }
    if (reply.size() > MAX_REPLY_BYTES) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "Gateway reply of %zu bytes is larger than the %zu accepted; not parsed",
                      reply.size(), MAX_REPLY_BYTES);
        return AGGAUTH_ERROR_FAILED_TO_PARSE_XML;
    }
    // The XML layer parses without network access and without expanding entities.
    XmlParser parser(&manager);
    const long parseRc = parser.parseXml(reply);
    if (parseRc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "XmlParser::parseXml", parseRc,
                              "Unable to process response from Gateway.");
        return AGGAUTH_ERROR_FAILED_TO_PARSE_XML;
    }
    XmlHierarchicalElement* root = manager.m_root.get();
    if (root == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Missing root element in the xml document");
        return AGGAUTH_ERROR_INVALID_XML_DOCUMENT;
    }
    const std::string type = root->getAttribute("type");
    if (root->m_name != "config-auth" || type.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Received unknown xml document format");
        return AGGAUTH_ERROR_UNKNOWN_XML_DOCUMENT;
    }
    // Valid replies that bring nothing to save.
    if (type == "hello" || type == "auth-pending") {
        return 0;
    }
    if (type == "auth-request") {
        saveOpaqueForSG(*root);
        const XmlHierarchicalElement* auth = keeper ? root->findChildElement("auth", "", "") : nullptr;
        if (auth != nullptr) {
            // Shares ownership of the whole parsed reply while pointing at its auth element, which
            // avoids a copy. The reply therefore stays alive, even after the caller lets go of it,
            // until Clear or a later auth element replaces this pointer.
            m_savedAuth = std::shared_ptr<const XmlHierarchicalElement>(keeper, auth);
        } else {
            saveAuthPart(*root);
        }
        return 0;
    }
    if (type == "complete") {
        // A value missing from the reply keeps the one already held; only an element that is
        // present replaces it.
        if (const XmlHierarchicalElement* token = root->findChildElement("session-token", "", "")) {
            wipeAggAuthText(m_sessionToken);
            m_sessionToken = token->m_value;
        }
        if (const XmlHierarchicalElement* id = root->findChildElement("session-id", "", "")) {
            wipeAggAuthText(m_sessionId);
            m_sessionId = id->m_value;
        }
        // Assigned on each "complete" reply, whereas the token and id above change only when their
        // elements are present.
        m_availableVersion = root->getDescendantValue("pkgversion");
        saveConfigPart(*root, dropPostTunnelAttributes);
        return 0;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Received xml document of unsupported type: %s", type.c_str());
    return AGGAUTH_ERROR_UNSUPPORTED_AGGR_AUTH_MSG_TYPE;
}

void AggAuth::saveOpaqueForSG(const XmlHierarchicalElement& root)
{
    const XmlHierarchicalElement* opaque = root.findChildElement("opaque", "", "");
    if (opaque != nullptr && opaque->getAttribute("is-for") == "sg") {
        // A copy, so it does not depend on the parsed reply. An opaque element meant for another
        // receiver is ignored, and the one saved earlier stays.
        m_savedOpaque = *opaque;
    }
}

// The copying counterpart of the shared pointer in readReply. Without an auth element in the reply
// the earlier one is kept.
void AggAuth::saveAuthPart(const XmlHierarchicalElement& root)
{
    if (const XmlHierarchicalElement* auth = root.findChildElement("auth", "", "")) {
        m_savedAuth = std::make_shared<const XmlHierarchicalElement>(*auth);
    }
}

// The root is not const because the post-tunnel attributes are deleted from the parsed reply
// itself: a caller who reads the manager afterwards does not find them there either. A reply
// without config leaves the saved configuration unchanged.
void AggAuth::saveConfigPart(XmlHierarchicalElement& root, bool dropPostTunnelAttributes)
{
    XmlHierarchicalElement* config = root.findChildElement("config", "", "");
    if (config == nullptr) {
        return;
    }
    if (dropPostTunnelAttributes) {
        XmlHierarchicalElement* opaque = config->findChildElement("opaque", "", "");
        XmlHierarchicalElement* custom =
            opaque != nullptr ? opaque->findChildElement("custom-attr", "", "") : nullptr;
        if (custom != nullptr) {
            std::list<std::string> postTunnel;
            CCustomAttributes::GetPostTunnelCustomAttributes(postTunnel);
            custom->deleteChildElements(postTunnel);
        }
    }
    // Copied after the deletion, so getConfigStr and getCustomPart see the reduced configuration.
    m_savedConfig = *config;
}

std::string AggAuth::getConfigStr() const
{
    std::string text;
    ElemtoXMLStr(m_savedConfig, text);
    return text;
}

// The result points into m_savedConfig and is valid only until the next reply with a config
// element or the end of this object. Null when the configuration has no opaque element or that has
// no custom-attr.
const XmlHierarchicalElement* AggAuth::getCustomPart() const
{
    const XmlHierarchicalElement* opaque = m_savedConfig.findChildElement("opaque", "", "");
    return opaque != nullptr ? opaque->findChildElement("custom-attr", "", "") : nullptr;
}

void ElemtoXMLStr(const XmlHierarchicalElement& element, std::string& out)
{
    wipeXmlString(out);
    if (element.m_name.empty()) {
        return;  // nothing saved yet
    }
    // The writer is never given a startDocument, so the text is the element alone and not a
    // config-auth document.
    XmlAggAuthWriter writer;
    writer.addElement(element);
    out = writer.getDocument();
}

namespace {

// Counts the element itself and all its descendants: a root with two children, one of which has a
// child, gives 4. Null children must be skipped here exactly as in appendFlatElements, or the
// reserved number would not match what is added.
size_t countFlatElements(const XmlHierarchicalElement& element)
{
    size_t count = 1;
    for (const auto& child : element.m_children) {
        if (child) {
            count += countFlatElements(*child);
        }
    }
    return count;
}

// Adds a parent before its children and siblings in their stored order. The nesting itself is not
// passed on.
void appendFlatElements(const XmlHierarchicalElement& element, XmlIfcMgr& manager)
{
    // The element's attribute set is already a set in name order: copied whole.
    manager.addWholeElement(element.m_name, element.m_value, element.m_attributes);
    for (const auto& child : element.m_children) {
        if (child) {
            appendFlatElements(*child, manager);
        }
    }
}

}  // namespace

void ElemToFlatList(const XmlHierarchicalElement& element, XmlIfcMgr& manager)
{
    // The tree is walked twice so that the manager learns the full number before the first element
    // arrives.
    manager.reserve(countFlatElements(element));
    appendFlatElements(element, manager);
}
