// The user's identity folder, where the keychain's user store keeps its identities on this
// platform: one PEM file per identity (the certificate, then its private key, encrypted
// under the store password when one was given), named by the certificate's SHA-1
// thumbprint. Imports write it; the store lists, opens and deletes from it.
//
// The folder is made 0700 and its files 0600 (written whole, then renamed into place). A
// folder or file that is not the user's (or root's), that group or others may write, or
// that group or others may read, is refused; links are not followed (CCertFileAccess).
// Reads the folder afresh on every call; no state beyond its path. One thread at a time
// (the collective store's lock).
#pragma once

#include <sys/types.h>

#include <span>
#include <string>
#include <vector>

#include "certs/CCertFileAccess.h"

class CScopedFd;

class CIdentityFolder
{
public:
    // Below the user's home folder.
    static constexpr const char* USER_FOLDER = "/.vexlo/identities";
    static constexpr const char* FILE_SUFFIX = ".pem";
    // Certificates without a key that the user imported (one PEM certificate per file).
    static constexpr const char* CERTIFICATE_SUFFIX = ".crt";

    struct Entry
    {
        std::string path;
        std::vector<unsigned char> certDer;
    };

    // A folder of the account owner (root is admitted as owner too).
    CIdentityFolder(std::string path, uid_t owner);

    const std::string& Path() const { return m_path; }
    // The rules of the identity files (owner, not group/other writable or readable).
    CCertFileAccess::Rules FileRules() const;

    // The identities of the folder, in directory order; files that are no identity are
    // passed over (logged). CERTSTORE_ERROR_CERT_NOT_FOUND when there is no folder or no
    // identity; CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED when the folder is refused.
    long List(std::vector<Entry>& out) const;
    // Writes an identity file (cert PEM then key PEM) named by thumbprint, or with suffix
    // CERTIFICATE_SUFFIX a certificate file; the folder is made when missing. The path
    // written into path.
    long Write(const std::string& thumbprint, const std::string& contents, std::string& path,
               const char* suffix = FILE_SUFFIX) const;
    // The certificates (DER) of the folder's certificate files, in directory order; files
    // that hold none are passed over. 0 also for none or no folder.
    long ListCertificates(std::vector<std::vector<unsigned char>>& out) const;
    // Removes an identity file of this folder.
    long Remove(const std::string& path) const;
    // Whether path names a file of this folder.
    bool Holds(const std::string& path) const;

    // The certificate of an identity file's text: its first certificate, when a private-key
    // block follows somewhere in the file. CERTSTORE_ERROR_CERT_NOT_FOUND otherwise.
    static long ParseIdentityFile(std::span<const unsigned char> text, std::vector<unsigned char>& certDer);

private:
    long openFolder(CScopedFd& folder) const;

    std::string m_path;
    uid_t m_owner;
};
