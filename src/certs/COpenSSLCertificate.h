// The certificate held as an OpenSSL X509 structure: answers every descriptive and
// checking operation of CCertificate with OpenSSL. Used directly where a certificate is in
// hand without a store (a gateway's certificate being verified, the certificates of a
// chain being pinned, a file's signer, a certificate out of PKCS#12), and as the inner
// certificate of every other certificate class. Also carries the server-certificate
// policies the stores apply: key usage of gateway certificates, pinning, FIPS compliance
// and names that hide NUL characters. One thread at a time.
#pragma once

#include <list>
#include <string>
#include <vector>

#include <openssl/types.h>

#include "certs/CCertificate.h"
#include "platform/OpenSSLPtr.h"

class COpenSSLCertificate : public CCertificate
{
public:
    enum eOSSLDERAllocFN : unsigned int {
        DER_CERTIFICATE = 0,
        DER_SUBJECT_NAME = 1,
        DER_ISSUER_NAME = 2,
    };

    // Confirm-reason bits this class reports.
    static constexpr unsigned int CONFIRM_REASON_GENERAL = 0x100;
    static constexpr unsigned int CONFIRM_REASON_SIGNATURE_ALGORITHM = 0x1000;
    static constexpr unsigned int CONFIRM_REASON_KEY_SIZE = 0x2000;
    static constexpr unsigned int FIPS_MINIMUM_RSA_BITS = 2048;
    // Longest text compared for a pin: 128 hexadecimal characters of a SHA-512 digest.
    static constexpr size_t PIN_LENGTH = 128;

    // An empty certificate.
    explicit COpenSSLCertificate(long& result);
    // A copy of cert; CERTIFICATE_ERROR_BAD_PARAMETER for null (left empty).
    COpenSSLCertificate(const X509* cert, long& result);
    ~COpenSSLCertificate() override;

    // Null bytes keep what is held; bytes that do not decode leave the object empty.
    long Open(unsigned int length, const unsigned char* der) override;
    long DeleteFromStore() override;
    long SetPassword(const char* password) override;
    long Verify(eCertContextID context, bool strict, const char* hostName, unsigned int& confirmReasons) override;
    long AddVerificationCert(unsigned int length, const unsigned char* der) override;

    long GetCertDER(unsigned int& length, unsigned char* buffer) const override;
    long GetCertDERAlloc(unsigned int& length, unsigned char*& buffer) const override;
    long GetSubjDistNameDER(unsigned int& length, unsigned char* buffer) const override;
    long GetSubjDistNameDERAlloc(unsigned int& length, unsigned char*& buffer) const override;
    long GetIssuerDistNameDER(unsigned int& length, unsigned char* buffer) const override;
    long GetIssuerDistNameDERAlloc(unsigned int& length, unsigned char*& buffer) const override;
    long GetProperties(CERT_PROPERTIES*& properties) const override;
    long FreeProperties(CERT_PROPERTIES*& properties) const override;
    long GetEntry(CERT_ENTRY*& entry) const override;
    long GetFingerprint(CERT_HASH& hash, eHashAlg algorithm) const override;
    using CCertificate::GetFingerprint;
    long GetCertType(eCertType& type) const override;
    long VerifySignature(const unsigned char* data, unsigned int dataLength, const unsigned char* signature,
                         unsigned int signatureLength) const override;
    long VerifyKeyUsage(const char* rule) const override;
    long VerifyExtKeyUsage(const char* rule) const override;
    long VerifyDistName(const char* rule) const override;
    long VerifySignDate(unsigned long long time) const override;
    long IsFIPSCompliant(unsigned int& reasons) const override;
    long GetEKUFromCert(std::list<std::string>& usages) const override;
    long GetKUFromCert(unsigned long& usage) const override;
    long GetClientSignCapabilities(std::string& algorithms, bool& pssOrEcdsa, eRSADigestFormat& format) override;
    uint32_t GetStoreType() const override { return m_storeType; }
    long SignHash(const unsigned char* digest, unsigned int digestLength, unsigned char* signature,
                  unsigned int& signatureLength, eHashAlg algorithm, eRSAPaddingType padding) override;
    long GetCNList(std::list<std::string>& names) const override;
    long GetSubjectAltName(CSubjectAltName& names) const override;

    // Takes a copy of cert; null gives CERTIFICATE_ERROR_BAD_PARAMETER.
    virtual long Open(const X509* cert);
    // A SHA-256 signature over data in the form EVP_DigestVerify takes for the key
    // (PKCS#1 v1.5 for RSA, DER for ECDSA).
    virtual long VerifyBufferSignature(const unsigned char* data, unsigned int dataLength,
                                       const unsigned char* signature, unsigned int signatureLength) const;
    // CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED when the subject or an e-mail or DNS
    // alternative name hides a NUL (or another control) character.
    virtual long AnalyzeForSecurityThreat();

    long GetKeyInfo(eCertKeyType& type, unsigned int& bits, unsigned int& maxSignatureSize) const;
    // The names GetProperties shows and the PEM store's name check reads: the reading of
    // GetSubjectAltName (names that hide a NUL kept whole, IPv6 addresses as IPv6 text).
    // 0 without the extension.
    long GetAltNameExtensions(CSubjectAltName& names) const;
    long callDERFunction(eOSSLDERAllocFN kind, unsigned int& length, unsigned char* buffer) const;
    // 0 when the usages of a gateway certificate fit the context (TLS or IPsec; other
    // contexts pass), else CERTIFICATE_ERROR_VERIFY_POLICY_FAILED.
    long VerifyUsagePolicy(eCertContextID context) const;
    // 0 when the SHA-512 pin of the subject public key is in pins, else
    // CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED; computedPin and commonNames are
    // filled for the caller's log.
    long VerifyCertificatePinPolicy(const std::list<std::string>& pins, std::string& computedPin,
                                    std::string& commonNames) const;
    long VerifyKeySize(int minimumBits) const;
    // The held structure (borrowed; may be null).
    X509* GetX509Cert() const { return m_pX509.get(); }

    static bool InFipsMode();
    static bool InStrictMode();
    static long IsFIPSCompliant(const X509* cert, unsigned int& reasons);

private:
    long derAlloc(eOSSLDERAllocFN kind, unsigned int& length, unsigned char*& buffer) const;
    long fillProperties(CERT_PROPERTIES& properties) const;
    long verifySignature_RSA(const unsigned char* data, unsigned int dataLength, const unsigned char* signature,
                             unsigned int signatureLength) const;
    long verifySignature_ECDSA(const unsigned char* data, unsigned int dataLength, const unsigned char* signature,
                               unsigned int signatureLength, unsigned int keyBits) const;

    X509Ptr m_pX509;
    uint32_t m_storeType = CERT_STORE_OPENSSL;
};
