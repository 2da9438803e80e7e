// The client API's handle on one client certificate: made from a thumbprint (opened in the
// stores), over a certificate of an ApiCert listing (shared with it), or by importing a
// PKCS#12 blob. Answers what the connection manager, the gateway dialogue and enrollment
// ask: thumbprint, validity and days to expiry, the certificate error to report, store and
// display text, smart card; takes the smart-card PIN, signs with the private key and fills
// the certificate record sent to the agent.
//
// The certificate is held by shared ownership: an object made over a listing's certificate
// keeps it alive after the ApiCert lists again or is gone. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "certs/CertificateTypes.h"
#include "vpnapi/ApiTypes.h"

class CCertHelper;
class CCertificate;
class CCertificateInfoTlv;

enum CertType : uint32_t {
    CERT_OBJ_TYPE_CLIENT = 1,
};

class CertObj
{
public:
    // Seconds of a day, for the days until expiry.
    static constexpr int64_t SECONDS_PER_DAY = 86400;

    // Opens the client certificate with this SHA-1 thumbprint in every store (type 1 only);
    // GetLastResult tells whether it was found.
    CertObj(std::string thumbprint, CertType type, bool flag);
    // Shares a certificate with its other holders.
    CertObj(std::shared_ptr<CCertificate> cert, CertType type, bool flag);
    // Wraps a certificate its caller keeps owning and frees after this object.
    CertObj(CCertificate* borrowed, CertType type, bool flag);
    // Imports a PKCS#12 blob into the stores of storeMask and keeps the imported certificate.
    CertObj(const unsigned char* data, unsigned int length, const std::string& password,
            const std::string& storePassword, unsigned int storeMask);
    virtual ~CertObj();
    CertObj(const CertObj&) = delete;
    CertObj& operator=(const CertObj&) = delete;

    // The helper, made on first need over the stores the local policy does not exclude.
    CCertHelper* getCertHelperInstance();
    // Upper-case SHA-1 thumbprint; empty without a certificate.
    const std::string& getCertThumbprint();
    void* getCertificateContext() { return nullptr; }
    CCertificate* getClientCertificate() const { return m_certificate.get(); }
    // notBefore <= now < notAfter.
    bool isCertificateValid();
    // Whole days until notAfter; -1 when it has passed or cannot be read.
    long getDaysUntilExpired();
    // VPNERR_NONE, or 400 unreadable, 402 expired, 403 not yet valid.
    VPNError getCertificateError();
    long isSmartCardCert(bool& fromSmartcard);
    // "Subject Name: ...\nIssuer Name : ...\nStore : ..."; empty without a certificate.
    std::string toString();
    std::string getStoreText();
    // The same certificate object.
    bool operator==(const CertObj& other) const { return m_certificate.get() == other.m_certificate.get(); }
    // Hands the PIN (or key password) to the certificate for its next signature and wipes
    // the text; the object keeps no copy.
    void setCertPin(std::string pin);
    unsigned int GetStoreType() const;
    long HashAndSignData(const std::vector<unsigned char>& data, std::vector<unsigned char>& signature,
                         eHashAlg algorithm);
    long GetCertificateInfo(CCertificateInfoTlv& info, bool withChain);
    long GetCertificateInfo(CCertificateInfoTlv& info, const std::string& storeText,
                            const std::string& signatureHashAlg, const std::string& signatureBase64, bool withChain);

    // The status of the last operation on the certificate (open or import first).
    long GetLastResult() const { return m_lastResult; }

    // Whether the listing that made this object found it matching the certificate rules
    // only in part (a usage extension the rules name is missing). False for objects made
    // otherwise.
    bool isPartialMatch() const { return m_partialMatch; }
    void setPartialMatch(bool partial) { m_partialMatch = partial; }

    // The login user's name (empty when there is none).
    static std::string LoginUserName();
    // The stores the local policy leaves to certificate operations.
    static uint32_t AllowedStoreMask();
    // The stores that may vouch for a gateway's certificate: only the machine's when the
    // local policy restricts the server-certificate stores, and never one it excludes.
    static uint32_t ServerVerificationStoreMask();

private:
    // Reads the properties into the record's validity; false (last result set) on failure.
    bool readValidity(int64_t& notBefore, int64_t& notAfter, const char* caller);

    std::unique_ptr<CCertHelper> m_helper;
    CertType m_type = CERT_OBJ_TYPE_CLIENT;
    bool m_flag = false;
    std::shared_ptr<CCertificate> m_certificate;
    std::string m_thumbprint;
    long m_lastResult = 0;
    bool m_partialMatch = false;
};
