// The keychain certificate stores on this platform, one per store-type bit:
// - CERT_STORE_MAC (user): the identities of the user's identity folder (CIdentityFolder),
//   where PKCS#12 imports go;
// - CERT_STORE_MAC_SCARD (smart card): the identities of the smart-card tokens, through a
//   PKCS#11 module (p11-kit's proxy by default: every module the system registered); one
//   certificate found on several tokens is listed once;
// - CERT_STORE_MAC_SYSTEM (system): no identities; its trust anchors are the system's.
// Every store verifies a gateway's certificate by trust evaluation against the system's
// trust anchors (/etc/ssl/certs: read from regular files only, the folder root's and not
// writable by group or others; read once and reused while unchanged, and of those only the
// anchors the chain can reach by name are decoded and used, CTrustAnchorCache) with the
// intermediates of that verification, and builds chains the same way.
// Certificates come out as CMacCertificate objects.
//
// Opened only by the collective store, which calls it under its lock; no lock of its own.
// The token module is loaded at the first listing and stays while the store lives.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "certs/CCertStore.h"
#include "certs/CTrustAnchorCache.h"
#include "platform/CTrustEvaluator.h"
#include "platform/OpenSSLPtr.h"

class CIdentityFolder;
class CPkcs11Module;

class CMacCertStore : public CCertStore
{
public:
    static constexpr const char* DEFAULT_ANCHOR_FOLDER = "/etc/ssl/certs";

    // Where the stores read from; tests point them at their own folders, token module and
    // evaluation.
    struct Locations
    {
        std::string identityFolder;  // empty: the user's home folder + CIdentityFolder::USER_FOLDER
        std::string anchorFolder = DEFAULT_ANCHOR_FOLDER;
        uid_t anchorOwner = 0;       // besides root, who may own the anchor folder and files
        // How old the anchor folder's stamps must be before its parsed anchors are reused
        // (CTrustAnchorCache).
        std::chrono::milliseconds anchorSettleTime = CTrustAnchorCache::SETTLE_TIME;
        std::string tokenModule;     // empty: CPkcs11Module::DEFAULT_MODULE
        std::shared_ptr<const CTrustEvaluator> evaluator;  // null: OpenSSL's
    };

    CMacCertStore(long& result, const std::string& userName, uint32_t storeType);
    CMacCertStore(long& result, const std::string& userName, uint32_t storeType, Locations locations);
    ~CMacCertStore() override;

    long Enumerate(eCertType kind, CertList& out) override;
    using CCertStore::OpenCertificate;
    long OpenCertificate(unsigned int length, const unsigned char* der, CCertificate*& out) override;
    long GetCertChain(CCertificate* cert, CertList& out) override;
    long AddVerificationCertificate(unsigned int length, const unsigned char* der) override;
    long VerifyServerCertificate(unsigned int length, const unsigned char* der, eCertContextID context,
                                 const char* serverName, unsigned int& confirmReasons,
                                 eCertVerifyRevocationType revocation, bool gatherAllReasons) override;
    long ClearVerificationCertificates() override;
    // Into the user store's identity folder only (the certificate, the container's further
    // certificates, the key); the key is encrypted under storePassword
    // when one is given. A wrong password gives CERTSTORE_ERROR_CERT_IMPORT_FAILED.
    long ImportPKCS12(unsigned int length, const unsigned char* der, const std::string& password,
                      const std::string& storePassword, CCertificate*& out) override;
    // Into the user store's identity folder only, as a certificate file (named by its SHA-1
    // thumbprint); one already there gives 0. Such certificates are intermediates of the
    // user store's chains.
    long ImportCertificate(const std::vector<unsigned char>& der, const std::string& text, eCertType kind,
                           CCertificate** out = nullptr) override;
    // Whether an identity or an imported certificate of the user's folder is exactly this
    // certificate.
    bool FindCertInStore(const std::vector<unsigned char>& der, eCertType kind) override;
    bool ExternalVerificationNeeded() override { return true; }

    // The trust anchors of the anchor folder onto anchors (a stack). 0 also for an empty or
    // missing folder; the refusal of CCertFileAccess when the folder or a file is refused.
    long LoadAnchors(STACK_OF(X509)* anchors) const;

private:
    struct CERT_ODO
    {
        std::vector<unsigned char> data;
    };

    long enumCertsFromExternalTokens(CertList& out);
    long enumCertsFromIdentityFolder(CertList& out);
    // The anchors that a verification or chain of these certificates (DER, the leaf first)
    // may use; an empty stack when they cannot be read.
    X509StackPtr anchorsForOneCall(const std::vector<std::vector<unsigned char>>& certificates) const;

    std::string m_userName;
    Locations m_locations;
    std::unique_ptr<CIdentityFolder> m_identityFolder;  // null: no account for the user name
    std::shared_ptr<CPkcs11Module> m_tokenModule;
    std::list<CERT_ODO> m_verificationCerts;
    bool m_apiStarted = false;
};
