// The proxy through which one connection attempt reaches the secure gateway: its kind of
// authentication, where it is, the text shown when it asks for credentials, and the
// credentials themselves, kept only as cipher forms made by the object's own protection
// object. It builds the credential prompt and reads the user's answers back. The agent
// link builds one for each proxy-credential request of the agent and sends the cipher
// forms back; the connection layer keeps one per attempt.
//
// It lives with the agent link because that is the lowest layer that both reads it (the
// agent's credential answer) and is used by every holder above (the gateway dialogue,
// the connection manager, headend selection). A plain value: copies are independent, each
// with its own protection object; one thread at a time.
#pragma once

#include "common/SecureString.h"
#include "crypt/CDataCrypt.h"

#include <memory>
#include <string>
#include <vector>

class CDnldrArgsTlv;
class CStartParameters;
class ConnectPromptInfo;

enum ProxyType : uint32_t {
    PROXY_TYPE_BASIC = 0,
    PROXY_TYPE_NTLM = 1,
    PROXY_TYPE_DIRECT = 3,
};

class ProxyIfc
{
public:
    // A decrypted credential; zero-filled before its storage is released.
    using UnprotectedCredential = SecureString<std::string>;

    static const std::string ContinueTag;
    static const std::string HostDataTag;
    static const std::string UserTag;
    static const std::string PswdTag;
    static const std::string AuthorityTag;
    static const std::string RealmTag;
    static const std::string UserLabel;
    static const std::string PswdLabel;
    static const std::string AuthorityLabel;
    static const std::string RealmLabel;
    static const char* const DefaultMessage;

    ProxyType m_proxyType = PROXY_TYPE_BASIC;
    bool m_agentRequest = false;
    std::string m_host;
    std::string m_port;
    std::string m_realm;
    std::string m_message = DefaultMessage;

    ProxyIfc(ProxyType type, bool agentRequest);
    ProxyIfc(const ProxyIfc& other);
    ProxyIfc& operator=(const ProxyIfc& other);
    virtual ~ProxyIfc();

    // Encrypt the value into its field. Without a protection object one is made first; when
    // that fails, nothing is stored and its status is returned.
    long setProxyUser(const std::string& user);
    long setProxyPswd(const std::string& password);
    long setProxyAuthority(const std::string& authority);

    // The decrypted credential; empty when never set or when it cannot be decrypted.
    UnprotectedCredential getProxyUser() const;
    UnprotectedCredential getProxyPswd() const;
    UnprotectedCredential getProxyAuthority() const;
    // authority\user for NTLM with an authority, else the user.
    UnprotectedCredential getProxyQualifiedUser() const;

    // The cipher form of the credential (its length is getEncrypted...Length); a field
    // never set gets the cipher form of the empty text first. Null without a protection
    // object or when that encryption fails.
    const unsigned char* getEncryptedProxyUser();
    const unsigned char* getEncryptedProxyPswd();
    const unsigned char* getEncryptedProxyAuthority();
    unsigned int getEncryptedProxyUserLength() const { return size(m_encryptedUser); }
    unsigned int getEncryptedProxyPswdLength() const { return size(m_encryptedPswd); }
    unsigned int getEncryptedProxyAuthorityLength() const { return size(m_encryptedAuthority); }

    bool hasDataCrypt() const { return m_pDataCrypt != nullptr; }

    // Replaces the message only with a non-empty text.
    void setProxyMessage(const std::string& message);
    // host, or host:port when a port is set.
    std::string getProxyHostData() const;

    // Fills the prompt set with the credential entries of this proxy's type (the user name
    // filled in, the password entry always empty).
    void setConnectPromptInfo(ConnectPromptInfo& prompt);
    // Stores the user's answers (proxyuser, proxypswd, proxyauthority) encrypted.
    void transferFromConnectPromptInfo(ConnectPromptInfo& prompt);

    // Adds this proxy to the downloader's arguments: host, port, realm, type (only with a
    // realm), message and the credentials, each only when not empty. The credentials go
    // only into a protected message; an unprotected one gets none (logged) and fails.
    long transferToDnldrArgsTlv(CDnldrArgsTlv& tlv) const;

    // Takes the proxy of the start parameters: nothing (0) without a proxy host; otherwise
    // host and port, realm, message (when not empty), type (0 when absent), then each
    // credential from its cipher form, or from its plain attribute when that left it empty.
    // An absent attribute counts as empty; any other getter or decryption failure is logged
    // and ends the transfer with its status.
    long transferFromStartParams(const CStartParameters& params);

    // Decrypts a cipher form received from elsewhere with a protection object of its own.
    static long getUnencryptedProxyString(unsigned int cipherLength, const unsigned char* cipher,
                                          UnprotectedCredential& out);

private:
    long createCrypto();
    long storeCredential(const std::string& value, std::vector<unsigned char>& field);
    long setEncrypted(const std::string& value, std::vector<unsigned char>& field);
    long getDecrypted(const std::vector<unsigned char>& field, UnprotectedCredential& out) const;
    UnprotectedCredential decryptField(const std::vector<unsigned char>& field) const;
    const unsigned char* encryptedField(std::vector<unsigned char>& field);
    void configureBasicProxy(ConnectPromptInfo& prompt);
    void configureNtlmProxy(ConnectPromptInfo& prompt);
    static unsigned int size(const std::vector<unsigned char>& v)
    {
        return static_cast<unsigned int>(v.size());
    }

    std::vector<unsigned char> m_encryptedUser;
    std::vector<unsigned char> m_encryptedPswd;
    std::vector<unsigned char> m_encryptedAuthority;
    std::unique_ptr<CDataCrypt> m_pDataCrypt;
};
