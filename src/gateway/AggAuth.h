// The client's side of the aggregate-authentication dialogue with the secure gateway. It
// writes every config-auth document the client sends (init, auth-reply, auth-poll, logout,
// ack, config request, certificate-failure init) and reads the gateway's replies, keeping
// what later documents need: session token and id, the opaque block to echo, the last
// form and the last configuration. Owned by the connection manager; takes no lock (the
// manager serialises its calls).
#pragma once

#include "common/StatusCodes.h"
#include "gateway/AggAuthCredentials.h"
#include "gateway/XmlAggAuthWriter.h"
#include "prefs/XmlHierarchicalElement.h"

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>

class CCertificateInfoTlv;
class XmlAggAuthMgr;
class XmlIfcMgr;

VPN_GENERIC_STATUS_CODES(AGGAUTH, 0x5B);
constexpr long AGGAUTH_ERROR_NOTHING_TO_PARSE = VPN_STATUS(0x5B, 10);
constexpr long AGGAUTH_ERROR_FAILED_TO_PARSE_XML = VPN_STATUS(0x5B, 11);
constexpr long AGGAUTH_ERROR_INVALID_XML_DOCUMENT = VPN_STATUS(0x5B, 12);
constexpr long AGGAUTH_ERROR_UNKNOWN_XML_DOCUMENT = VPN_STATUS(0x5B, 13);
constexpr long AGGAUTH_ERROR_UNSUPPORTED_AGGR_AUTH_MSG_TYPE = VPN_STATUS(0x5B, 14);

using AggAuthCredentialList = std::list<std::pair<std::string, std::string>>;

class AggAuth
{
public:
    // Replies larger than this are refused unparsed; real gateway replies are a few KiB.
    static constexpr size_t MAX_REPLY_BYTES = 1024 * 1024;

    AggAuth();
    virtual ~AggAuth();
    AggAuth(const AggAuth&) = delete;
    AggAuth& operator=(const AggAuth&) = delete;

    void Clear();
    void SetInitXMLParameters(const std::string& groupSelect, const std::string& groupAccess);
    static void SetQPIdexParameters(const std::list<std::pair<std::string, std::string>>& deviceIdAttributes,
                                    const std::map<std::string, bool>& macAddresses);
    void SetAggAuthVersion(AGGAUTH_VERSION version) { m_version = version; }
    AGGAUTH_VERSION GetAggAuthVersion() const { return m_version; }

    std::string CreateInitXML(AGGAUTH_VERSION version);
    // Version 2 when the text is exactly "2", else version 1.
    std::string CreateInitXML(const std::string& versionText);
    std::string CreateInitXMLusingCachedAggAuthVersion();
    std::string CreateCertFailXML();
    // The auth-reply document into out. AGGAUTH_ERROR_ANSWER_NOT_XML, with out left empty,
    // when an answer cannot be written as it is (nothing is sent altered or left out).
    long CreateAuthReplyXML(const AggAuthCredentialList& credentials, std::string& out,
                            const std::list<CCertificateInfoTlv*>* certificates);
    std::string CreateAuthPollXML(const std::string& ssoSession, const std::string& ssoSessionHash,
                                  const std::string& ssoHashMethod,
                                  const AggAuthCredentialList& credentials);
    std::string CreateLogoutXML(const std::string& reason);
    std::string CreateAckXML();
    std::string CreateConfigRequestXML(const std::string& sessionToken, const std::string& sessionId);
    void addClientCertChain(XmlAggAuthWriter& writer, const std::list<CCertificateInfoTlv*>& certificates);

    // Reply side. The manager keeps what was parsed whatever the result; the saved auth
    // element is a deep copy, as the caller's manager may be parsed into again.
    long processXML(const std::string& reply, XmlAggAuthMgr& manager, bool dropPostTunnelAttributes);
    // The same into a new parsed reply, handed out read-only (also when the result is an
    // error). The saved auth element shares that reply instead of copying it, so an
    // auth-request is read into one tree only; the tree lives until the saved element is
    // replaced or cleared and the caller has let go of it, and is wiped when it goes.
    long processXML(const std::string& reply, std::shared_ptr<const XmlAggAuthMgr>& document,
                    bool dropPostTunnelAttributes);
    void saveOpaqueForSG(const XmlHierarchicalElement& root);
    void saveAuthPart(const XmlHierarchicalElement& root);
    void saveConfigPart(XmlHierarchicalElement& root, bool dropPostTunnelAttributes);

    const std::string& getSessionToken() const { return m_sessionToken; }
    const std::string& getSessionId() const { return m_sessionId; }
    std::string getAvailableVersion() const { return m_availableVersion; }
    std::string getConfigStr() const;
    const XmlHierarchicalElement* getCustomPart() const;
    const XmlHierarchicalElement& getSavedAuthPart() const { return *m_savedAuth; }

    // The local checks of a password-change or new-PIN form's answers against the rules of
    // the saved auth element, and the log copy of a document; see AggAuthCredentials.
    long verifyCredentials(const AggAuthCredentialList& answers) const
    {
        return AggAuthCredentials::verifyCredentials(m_savedAuth->getAttribute("id"), answers);
    }
    static std::string Mask(const std::string& text) { return AggAuthCredentials::Mask(text); }
    const XmlHierarchicalElement& getSavedOpaque() const { return m_savedOpaque; }

    // Copied from the attempt record by the connection manager; never read here.
    std::string m_aggAuthFlag;

private:
    // processXML's body; a non-null keeper owns the manager, and the saved auth element
    // then points into its tree.
    long readReply(const std::string& reply, XmlAggAuthMgr& manager,
                   const std::shared_ptr<const XmlAggAuthMgr>& keeper, bool dropPostTunnelAttributes);
    std::string documentText(XmlAggAuthWriter& writer) const;
    void writeSessionPart(XmlAggAuthWriter& writer) const;
    void writeOpaqueForSG(XmlAggAuthWriter& writer) const;
    void writeGroupTexts(XmlAggAuthWriter& writer) const;
    // Writes one answer under its own name, unless the name cannot be an XML name.
    void writeCredential(XmlAggAuthWriter& writer, const std::string& name, const std::string& value) const;
    // Writes the trailing vantlook-token and group-select and remembers the chosen group.
    void finishAnswers(XmlAggAuthWriter& writer, const std::string& vantlookToken,
                       const std::string& groupList);
    void resetSession();

    std::string m_sessionToken;
    std::string m_sessionId;
    std::string m_availableVersion;
    std::string m_groupSelect;
    std::string m_groupAccess;
    XmlHierarchicalElement m_savedOpaque{"opaque"};
    XmlHierarchicalElement m_savedConfig{""};
    // Never null: a copy of its own, or an element inside a kept parsed reply.
    std::shared_ptr<const XmlHierarchicalElement> m_savedAuth;
    AGGAUTH_VERSION m_version = AGGAUTH_VERSION_1;
};

// The element as XML text: a line feed and its start tag, no declaration, no root.
void ElemtoXMLStr(const XmlHierarchicalElement& element, std::string& out);
// One flat entry per element, parent before children, each with its own text and attributes.
void ElemToFlatList(const XmlHierarchicalElement& element, XmlIfcMgr& manager);
