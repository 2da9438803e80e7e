// The certificate of the PEM file store: an X.509 certificate read from a PEM file, with
// the path of its private-key file and that key's password. Verifies a gateway's
// certificate with OpenSSL's chain verification against the trust anchors the store hands
// it, turns OpenSSL's verification errors into confirm-reason bits, applies the pin and
// FIPS policies, and signs with the private key for client authentication. Chains are
// verified at OpenSSL security level 2: RSA and DH keys of at least 2048 bits, EC keys of
// at least 224, no MD5 or SHA-1 signatures. Everything else is answered by the base
// through the inner COpenSSLCertificate.
//
// One thread uses an object at a time; several objects may verify at once on different
// threads (the state of one verification travels with its own X509_STORE_CTX).
#pragma once

#include <cstdint>
#include <string>

#include <openssl/types.h>
#include <openssl/x509.h>

#include "certs/CCertFileAccess.h"
#include "certs/CCertificate.h"
#include "platform/OpenSSLPtr.h"

class CFileCertificate : public CCertificate
{
public:
    CFileCertificate(long& status, uint32_t storeType);
    // The inner certificate is made from a copy of cert.
    CFileCertificate(long& status, uint32_t storeType, X509* cert);
    CFileCertificate(long& status, uint32_t storeType, X509* cert, std::string certPath, std::string keyPath);
    ~CFileCertificate() override;

    long Open(unsigned int length, const unsigned char* der) override;
    // Removes the certificate's file and its private-key file.
    long DeleteFromStore() override;
    // Keeps the private key's password; null changes nothing.
    long SetPassword(const char* password) override;
    long Verify(eCertContextID context, bool strict, const char* hostName, unsigned int& confirmReasons) override;
    // Offers an intermediate to chain building; DER that does not parse is passed over.
    long AddVerificationCert(unsigned int length, const unsigned char* der) override;
    long GetProperties(CERT_PROPERTIES*& properties) const override;
    // A certificate without a private-key file reads as a server certificate.
    long GetCertType(eCertType& type) const override;
    uint32_t GetStoreType() const override { return m_storeType; }
    long SignHash(const unsigned char* hash, unsigned int hashLength, unsigned char* signature,
                  unsigned int& signatureLength, eHashAlg algorithm, eRSAPaddingType padding) override;
    long HashAndSignData(const unsigned char* data, unsigned int length, unsigned char* signature,
                         unsigned int& signatureLength, eHashAlg algorithm, eRSAPaddingType padding) override;
    long GetSubjectAltName(CSubjectAltName& names) const override;
    long GetCNList(std::list<std::string>& names) const override;
    // The further certificates of its certificate file (read under the file rules).
    long GetCompanionCertificates(std::list<std::vector<unsigned char>>& ders) const override;

    // Replaces the trust anchors of the next verification by copies of the stack's.
    long SetTrusted(STACK_OF(X509)* trusted);
    // Whether the certificate itself is one of the trust anchors (same SHA-1 digest).
    bool isTrusted() const;
    // The private key, checked against the certificate; out must be null on entry and the
    // caller frees what it gets. A key file that group or others may read is refused, as
    // is one (or a key folder) that the owner rules refuse.
    long getPrivateKey(EVP_PKEY*& out);
    // The owner rules of the store the key file lies in (the store sets them; by default
    // root's for the machine store, root's or this process's account's otherwise).
    void SetFileRules(const CCertFileAccess::Rules& rules) { m_fileRules = rules; }

    const std::string& GetCertPath() const { return m_certPath; }
    const std::string& GetKeyPath() const { return m_privateKeyPath; }

    static int verify_callback(int verdict, X509_STORE_CTX* context);
    // The pin check of a built chain (leaf first): 0 when a certificate of the chain
    // matches a pin, else CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED with the chain's
    // public-key hashes logged.
    static long VerifyChainPins(const std::list<std::string>& pins, STACK_OF(X509)* chain);
    static int privateKeyPasswordCB(char* buffer, int size, int flag, void* certificate);

private:
    long verifyCertificatePinPolicy(STACK_OF(X509)* chain);
    long verifyFIPSPolicy(unsigned int& fipsReasons);
    long getKeyInfo(eCertKeyType& type, unsigned int& bits, unsigned int& signatureSize) const;

    uint32_t m_storeType;
    CCertFileAccess::Rules m_fileRules;
    X509StackPtr m_untrusted;
    X509StackPtr m_trusted;  // the anchors of the next verification only
    std::string m_privateKeyPath;
    std::string m_password;
    bool m_passwordAsked = false;
    std::string m_certPath;
};
