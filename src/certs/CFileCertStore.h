// A certificate store of PEM files: one for the user ("PEM File User", under the user's
// home folder) and one for the machine ("PEM File Machine", under /opt). The store's
// folder holds client/ (client certificates, their keys in client/private/), ca/ (trust
// anchors) and server/ (accepted gateway certificates); files ending in .pem or .crt (any
// case) are read. Lists certificates as CFileCertificate objects, builds chains and
// verifies gateway certificates against the CA folders (the user's store also trusts the
// machine's CA folder), imports PKCS#12 containers and certificates into its folders.
//
// Every listing, chain and verification reads the folders afresh. The machine's folders
// and files must belong to root, the user's to the user or root, and neither may be
// writable by group or others; private-key files must not be readable by group or others;
// links are not followed (CCertFileAccess). Opened only by the
// collective store, which calls it under its lock; no lock of its own.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include <openssl/types.h>
#include <openssl/x509.h>

#include "certs/CCertFileAccess.h"
#include "certs/CCertStore.h"

class CFileCertificate;

class CFileCertStore : public CCertStore
{
public:
    static constexpr const char* CERT_FOLDER = "/.vexlo/certificates/";
    static constexpr const char* DEFAULT_MACHINE_ROOT = "/opt";

    // Where the stores live; tests point them at a temporary folder.
    struct Roots
    {
        std::string machineRoot = DEFAULT_MACHINE_ROOT;  // the machine store is machineRoot + CERT_FOLDER
        std::string userHome;  // empty: the user's home folder from the user database
    };

    // storeType is CERT_STORE_PEM_USER or CERT_STORE_PEM_MACHINE; status 0 or the failure
    // of determineStoreLocation.
    CFileCertStore(long& status, std::string userName, uint32_t storeType);
    CFileCertStore(long& status, std::string userName, uint32_t storeType, Roots roots);
    ~CFileCertStore() override;

    long Enumerate(eCertType kind, CertList& out) override;
    // A certificate object for any parseable DER; no file is searched.
    long OpenCertificate(unsigned int length, const unsigned char* der, CCertificate*& out) override;
    using CCertStore::OpenCertificate;
    long GetCertChain(CCertificate* cert, CertList& out) override;
    long AddVerificationCertificate(unsigned int length, const unsigned char* der) override;
    long VerifyServerCertificate(unsigned int length, const unsigned char* der, eCertContextID context,
                                 const char* serverName, unsigned int& confirmReasons,
                                 eCertVerifyRevocationType revocation, bool gatherAllReasons) override;
    long ClearVerificationCertificates() override;
    // Writes the container's certificate, followed by its further (CA) certificates, to
    // client/ and its key to client/private/
    // (encrypted under storePassword when one is given). A wrong password gives
    // CERTSTORE_ERROR_BAD_PKCS12_PASSWORD.
    long ImportPKCS12(unsigned int length, const unsigned char* der, const std::string& password,
                      const std::string& storePassword, CCertificate*& out) override;
    // Writes a CA or server certificate into its folder, named by text when it is a plain
    // file name, else by its SHA-1 thumbprint. A certificate already there gives 0.
    long ImportCertificate(const std::vector<unsigned char>& der, const std::string& text, eCertType kind,
                           CCertificate** out = nullptr) override;
    bool FindCertInStore(const std::vector<unsigned char>& der, eCertType kind) override;
    bool ExternalVerificationNeeded() override { return true; }

    long determineStoreLocation();
    // The certificates of one kind: client and server kinds into list, the CA kind onto
    // caStack (which must then be a stack). CERTSTORE_ERROR_CERT_NOT_FOUND when none.
    long enumerateCert(CertList& list, STACK_OF(X509)* caStack, eCertType kind);
    const std::string& GetStoreLocation() const { return m_storeLocation; }

    // Every certificate of a PEM text pushed onto stack, in order (keys and CRLs dropped).
    static long X509StackFromPEMData(const std::vector<unsigned char>& pem, STACK_OF(X509)* stack);
    // The first certificate of a PEM text; the caller frees it.
    static long FirstX509FromPEMData(const std::vector<unsigned char>& pem, X509*& out);

private:
    struct VerificationCert
    {
        std::vector<unsigned char> der;
    };

    bool isMachineFolder(const std::string& folder) const;
    std::string machineLocation() const;
    // The owner rules of the machine's or of the user's folders and files.
    CCertFileAccess::Rules fileRules(bool machineFolder) const;
    // The certificates of one file of an opened folder (name) onto stack.
    long x509StackFromPEMFile(int folderFd, const std::string& name, const std::string& path, STACK_OF(X509)* stack,
                              const CCertFileAccess::Rules& rules);
    // The first certificate of one file of an opened folder as a certificate of this store.
    long certObjFromPEMFile(int folderFd, const std::string& name, const std::string& certPath,
                            const std::string& keyPath, const CCertFileAccess::Rules& rules, CFileCertificate*& out);
    // Creates the store folder and the kind's folder (with private/ for clients) as needed.
    long prepareFolder(eCertType kind, std::string& folder);
    long writeStoreFile(const std::string& path, const std::string& contents, bool secret);

    std::string m_userName;
    uid_t m_userUid = 0;  // the user store's account
    std::string m_storeLocation;
    Roots m_roots;
    std::list<VerificationCert> m_verificationCerts;
};
