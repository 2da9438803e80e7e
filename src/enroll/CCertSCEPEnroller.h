// One certificate enrollment with a SCEP certificate authority, over the SCEP client
// library (Scep*.h). A state machine driven by its caller's HTTP: GetRequestData gives the
// request target of the next request, the caller sends it to the CA and hands the reply's
// header and body to ProcessResponse, until the certificate is issued; GetPKCS12 then gives
// the key, the certificate and the CA certificates as a PKCS#12 blob. getCACerts alone
// fetches the CA certificates itself, over the library's transport (plain HTTP only).
//
// The CA certificate is trusted only through a configured fingerprint (SHA-256; SHA-1 is
// accepted with a warning; compared in full, colons, blanks and letter case ignored) or a
// configured trust anchor it chains to at security level 2, every certificate of that chain
// a CA fit to issue client certificates; with neither the enrollment is refused. Keys have
// 2048 bits at least and every signature is SHA-256. The request is enveloped with AES when
// the CA's capabilities offer it (getCACerts asks them; a caller that asks them itself hands
// them over with SetCACapabilities), else with triple DES.
//
// The subject name operations (CCertSCEPEnrollerDistName.cpp) build the subject from
// profile attributes; values are UTF-8. No locks: one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <openssl/x509.h>

#include "common/SecureString.h"
#include "enroll/EnrollStatusCodes.h"
#include "enroll/ScepTypes.h"

class CCertSCEPEnroller
{
public:
    enum EnrollState : uint32_t {
        STATE_GETCACERT_SENT = 1,
        STATE_CACERT_KNOWN = 2,
        STATE_CERT_REQUEST_SENT = 3,
        STATE_PENDING = 4,
        STATE_ISSUED = 5,
        STATE_INITIALISED = 6,
    };

    struct AttrToNID
    {
        const char* name;
        int nid;
    };
    static const AttrToNID sm_AttrToNIDTable[16];
    static const char* const sm_ValidSubjectAltNameSchemes[7];

    // The key size used when none (or a weaker one) is configured.
    static constexpr uint32_t DEFAULT_KEY_SIZE = 2048;
    static constexpr uint32_t DEFAULT_PENDING_RETRY_DELAY = 10000;

    CCertSCEPEnroller();
    ~CCertSCEPEnroller();
    CCertSCEPEnroller(const CCertSCEPEnroller&) = delete;
    CCertSCEPEnroller& operator=(const CCertSCEPEnroller&) = delete;

    long Initialize(const std::string& caUrl);
    void SetChallengePW(const SecureString<std::string>& password);
    void SetCADomain(const std::string& domain);
    void SetAccessControl(bool accessControl);
    void SetSubjectAltName(const std::string& subjectAltName);
    long validateSubjectAltName(const std::string& subjectAltName) const;
    void SetPendingRetryDelay(uint32_t delay);
    long SetProxy(const std::string& host, uint16_t port, const std::string& user, const std::string& password);
    // Below 2048 bits the key is logged as weak and 2048 bits are used.
    void SetKeySize(int32_t bits);
    void SetGetCACertCheckExemption(bool exempt);
    void SetKeyUsage(uint32_t flags);
    void SetCAFingerprint(const std::string& fingerprint);
    // The capability bits of the CA's GetCACaps answer (SCEP_CAPS_...).
    void SetCACapabilities(int caps);
    // PEM certificates the CA certificate may chain to instead of a fingerprint.
    long SetCATrustAnchors(const std::string& pem);
    long GetCAFingerprint(std::string& out) const;
    long getCACerts();
    long validateCAThumbPrint();
    long generatePrivateKey(scep_request_t* request);
    long generatePKCS10(scep_request_t* request);
    long GetRequestData(std::string& out);
    static long convertHTTPtoRequest(const std::string& request, std::string& target);
    long ProcessResponse(const unsigned char* body, uint32_t length, const std::string& header, int32_t& retry);
    static long convertResponsetoHTTP(const unsigned char* body, uint32_t length, const std::string& header,
                                      std::vector<unsigned char>& out);
    long GetPKCS12(const SecureString<std::string>& password, std::vector<unsigned char>& out);

    // The subject name.
    void ClearDistName();
    long AddDistNameAttribute(const std::string& name, const std::string& value);
    long AddDistNameAttribute(const std::string& attribute);
    long AddDistNameAttributes(const std::string& list);
    long SetDistNameDER(const std::vector<unsigned char>& der);
    long GetDistNameDER(std::vector<unsigned char>& der) const;

    uint32_t GetState() const { return m_state; }
    uint32_t GetKeySize() const { return m_keySize; }
    const std::string& GetKeyUsage() const { return m_keyUsage; }
    const std::string& GetSubjectAltName() const { return m_subjectAltName; }
    int GetHashAlgorithm() const { return m_hashAlg; }
    int GetEncryptionAlgorithm() const { return m_encAlg; }
    // What the CA's last answer to the certificate request said: its pkiStatus and failInfo,
    // -1 before an answer was read and after an unreadable one.
    int GetLastPkiStatus() const { return m_request ? m_request->reply.pki_status : -1; }
    int GetLastFailInfo() const { return m_request ? m_request->reply.fail_info : -1; }
    // The issued certificate (null before state 5).
    X509* GetIssuedCertificate() const { return m_issued.get(); }
    const scep_cert_bundle_t* GetCABundle() const { return m_bundle.get(); }

private:
    long requestTargetFor(const std::string& message, const char* failure, long failureCode, std::string& out);
    long processCACertResponse(const std::vector<unsigned char>& http);
    long processCertResponse(const std::vector<unsigned char>& http, int32_t& retry);
    bool chainsToTrustAnchor() const;

    std::string m_caUrl;
    std::string m_caDomain;
    std::string m_caFingerprint;
    SecureString<std::string> m_challengePW;
    std::string m_subjectAltName;
    std::string m_keyUsage;
    std::string m_accessControl;
    uint32_t m_keySize = DEFAULT_KEY_SIZE;
    uint32_t m_pendingRetryDelay = DEFAULT_PENDING_RETRY_DELAY;
    uint32_t m_state = STATE_INITIALISED;
    ScepPeerPtr m_peer;
    ScepBundlePtr m_bundle;
    X509NamePtr m_subject;
    EvpPkeyPtr m_keyPair;
    X509ReqPtr m_p10;
    X509Ptr m_issued;
    ScepRequestPtr m_request;
    int m_hashAlg;
    int m_encAlg;
    bool m_getCACertCheckExemption = false;
    X509StackPtr m_trustAnchors;
};
