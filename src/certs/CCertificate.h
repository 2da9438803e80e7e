// The one abstract certificate of the library. Every certificate object (a bare X.509
// certificate, a PEM file's, a keychain's) answers this interface, and stores, helpers and
// the API's certificate objects work only through it. The base does the descriptive work
// once: a concrete class opens an inner COpenSSLCertificate from its own DER
// (OpenOpenSSLCert) and the base's DER accessors, properties, fingerprints, usage checks
// and descriptions forward to it; the concrete class supplies what depends on where the
// certificate lives (opening, deletion, private-key signing, password, store verification,
// store type). Used by one thread at a time; no lock of its own.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "certs/CertificateTypes.h"

class CCertDistName;
class CCertificateInfoTlv;
class CSubjectAltName;
class COpenSSLCertificate;

class CCertificate
{
public:
    // Detail flags of GetDetailStrings and ToString.
    enum DetailFlags : unsigned int {
        DETAIL_SUBJECT = 0x1,
        DETAIL_SUBJECT_FIELDS = 0x2,
        DETAIL_ISSUER = 0x4,
        DETAIL_VALIDITY = 0x8,
        DETAIL_SERIAL = 0x10,
        DETAIL_MD5 = 0x20,
        DETAIL_SHA1 = 0x40,
        DETAIL_SAN_DNS = 0x80,
        DETAIL_SAN_IP = 0x100,
        DETAIL_SAN_EMAIL = 0x200,
        DETAIL_CDP = 0x400,
        DETAIL_STORE = 0x800,
    };

    CCertificate();
    virtual ~CCertificate();
    CCertificate(const CCertificate&) = delete;
    CCertificate& operator=(const CCertificate&) = delete;

    // Where the certificate lives.
    virtual long Open(unsigned int length, const unsigned char* der) = 0;
    virtual long DeleteFromStore() = 0;
    virtual long SetPassword(const char* password) = 0;
    virtual long Verify(eCertContextID context, bool strict, const char* hostName, unsigned int& confirmReasons) = 0;
    virtual long AddVerificationCert(unsigned int length, const unsigned char* der) = 0;

    // Opens the inner certificate from DER; never leaves a half-opened one behind.
    virtual long OpenOpenSSLCert(unsigned int length, const unsigned char* der);

    // DER accessors. The copying forms fill buffer when it holds length bytes, else answer
    // CERTIFICATE_ERROR_INSUFFICIENT_BUFFER; both set length to the encoded size. The
    // allocating forms hand out a new array (array delete).
    virtual long GetCertDER(unsigned int& length, unsigned char* buffer) const;
    virtual long GetCertDERAlloc(unsigned int& length, unsigned char*& buffer) const;
    virtual long GetSubjDistNameDER(unsigned int& length, unsigned char* buffer) const;
    virtual long GetSubjDistNameDERAlloc(unsigned int& length, unsigned char*& buffer) const;
    virtual long GetIssuerDistNameDER(unsigned int& length, unsigned char* buffer) const;
    virtual long GetIssuerDistNameDERAlloc(unsigned int& length, unsigned char*& buffer) const;

    // properties must be null on entry; the record goes back through FreeProperties.
    virtual long GetProperties(CERT_PROPERTIES*& properties) const;
    virtual long FreeProperties(CERT_PROPERTIES*& properties) const;
    // A new record (delete) with the store type of this object.
    virtual long GetEntry(CERT_ENTRY*& entry) const;
    virtual long GetFingerprint(CERT_HASH& hash, eHashAlg algorithm) const;
    virtual long GetCertType(eCertType& type) const;
    virtual long VerifySignature(const unsigned char* data, unsigned int dataLength, const unsigned char* signature,
                                 unsigned int signatureLength) const;
    virtual long VerifyKeyUsage(const char* rule) const;
    virtual long VerifyExtKeyUsage(const char* rule) const;
    virtual long VerifyDistName(const char* rule) const;
    // 0 when notBefore <= time <= notAfter, else CERTIFICATE_ERROR_INVALID_TIMESTAMP.
    virtual long VerifySignDate(unsigned long long time) const;
    // 0; non-compliance is reported as confirm-reason bits added to reasons.
    virtual long IsFIPSCompliant(unsigned int& reasons) const;
    virtual long GetEKUFromCert(std::list<std::string>& usages) const;
    virtual long GetKUFromCert(unsigned long& usage) const;
    // Signature algorithms this certificate's key can sign with ("RSA+SHA256:..."), whether
    // they include RSA-PSS or ECDSA, and how RSA digests must be handed to SignHash.
    virtual long GetClientSignCapabilities(std::string& algorithms, bool& pssOrEcdsa, eRSADigestFormat& format);
    // The other certificates (DER) that came with this one: the rest of its file, the CA
    // certificates of the container it was imported from, those of its token. Stores offer
    // them as intermediates when they build its chain. None by default.
    virtual long GetCompanionCertificates(std::list<std::vector<unsigned char>>& ders) const;
    virtual uint32_t GetStoreType() const = 0;
    // Signs a digest with the private key. With a null signature buffer (or one that is too
    // small) it answers CERTIFICATE_ERROR_INSUFFICIENT_BUFFER and the size needed.
    virtual long SignHash(const unsigned char* digest, unsigned int digestLength, unsigned char* signature,
                          unsigned int& signatureLength, eHashAlg algorithm, eRSAPaddingType padding) = 0;
    // Hashes the data with algorithm (MD5 to SHA-512), then SignHash with the padding asked for.
    virtual long HashAndSignData(const unsigned char* data, unsigned int dataLength, unsigned char* signature,
                                 unsigned int& signatureLength, eHashAlg algorithm, eRSAPaddingType padding);
    virtual long DetermineFromSmartcard();
    virtual long FromSmartcard(bool& fromSmartcard);
    virtual std::string GetStoreTypeText();
    // Thumbprint, store and smart-card flag for the agent.
    virtual long GetCertificateInfo(CCertificateInfoTlv& info);
    virtual long GetCNList(std::list<std::string>& names) const = 0;
    // The subject alternative names: e-mail, DNS and IP (IPv4 and IPv6 text) entries.
    virtual long GetSubjectAltName(CSubjectAltName& names) const = 0;
    // Lines selected by DetailFlags, in a fixed order; ToString joins them with ", ".
    virtual std::string ToString(unsigned int detailFlags);
    virtual std::list<std::string> GetDetailStrings(unsigned int detailFlags);

    void SetCertificatePinList(const std::list<std::string>& pins);
    // A new CCertDistName of the issuer that the caller deletes; null on failure.
    long GetIssuerDistName(CCertDistName*& name) const;
    // Upper-case hexadecimal digest, no separators.
    long GetFingerprint(std::string& text, eHashAlg algorithm) const;
    bool IsX509Same(const CCertificate* other) const;
    // Appends name to a colon-separated signature-algorithm list.
    static void AddSigalgToList(const char* name, std::string& list);

protected:
    std::list<std::string> m_certificatePinList;
    // Null until OpenOpenSSLCert succeeds, always null in a COpenSSLCertificate.
    std::unique_ptr<COpenSSLCertificate> m_pOSSLCert;
};
