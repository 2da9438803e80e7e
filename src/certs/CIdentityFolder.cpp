// The user's identity folder; see CIdentityFolder.h.
#include "certs/CIdentityFolder.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "certs/CertStatusCodes.h"
#include "common/CAppLog.h"
#include "common/CAtomicFile.h"
#include "platform/CScopedFd.h"
#include "platform/OpenSSLPtr.h"

namespace {

constexpr mode_t IDENTITY_FOLDER_MODE = 0700;

// The label alone decides, and no key is decrypted, so an identity is recognised without its
// password. Plain and encrypted PKCS#8, RSA and EC labels count; a key under another label, such
// as DSA's, does not make its file an identity.
bool isKeyBlock(const char* name)
{
    return std::strcmp(name, PEM_STRING_PKCS8INF) == 0 || std::strcmp(name, PEM_STRING_PKCS8) == 0 ||
           std::strcmp(name, PEM_STRING_RSA) == 0 || std::strcmp(name, PEM_STRING_ECPRIVATEKEY) == 0;
}

// The name must be longer than the suffix, so a file called just ".pem" does not match (4 > 4
// fails). For "ab.pem" the comparison starts at 6 - 4 = 2.
bool hasSuffix(const std::string& name, const std::string& suffix)
{
    return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// Trailing slashes are dropped because Holds and Remove compare against the text m_path + "/":
// "/h/ids//" is kept as "/h/ids". A lone "/" stays as it is.
CIdentityFolder::CIdentityFolder(std::string path, uid_t owner) : m_path(std::move(path)), m_owner(owner)
{
    while (m_path.size() > 1 && m_path.back() == '/') m_path.pop_back();
}

CCertFileAccess::Rules CIdentityFolder::FileRules() const
{
    CCertFileAccess::Rules rules = CCertFileAccess::AccountRules(m_owner);
    // The same rules serve List and ListCertificates, so a .crt file is held to the private-key
    // rules too, although it carries no key.
    rules.privateKey = true;
    return rules;
}

// Gives the methods that touch the folder one checked descriptor, which they then work through.
long CIdentityFolder::openFolder(CScopedFd& folder) const
{
    long rc = CCertFileAccess::OpenFolder(m_path, CCertFileAccess::AccountRules(m_owner), folder);
    if (rc != 0) return rc;
    struct stat st {};
    if (::fstat(folder.get(), &st) != 0) {
        folder.reset();
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    // Tests the read bits on the opened descriptor, not on the path. Mode 0750 & 0044 leaves 0040
    // and is refused; 0700 leaves 0 and passes. Search bits are not part of this test.
    if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "fstat", CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED,
                              "Refusing identity folder %s: readable by group or others", m_path.c_str());
        folder.reset();
        return CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED;
    }
    return 0;
}

// Appends to out without clearing it. One unreadable or unsuitable file costs only its own entry,
// not the listing.
long CIdentityFolder::List(std::vector<Entry>& out) const
{
    CScopedFd folder;
    long rc = openFolder(folder);
    if (rc != 0) return rc;
    std::vector<std::string> names;
    rc = CCertFileAccess::ListFolder(folder.get(), names);
    if (rc != 0) return rc;
    const CCertFileAccess::Rules rules = FileRules();
    // Counts this call's own finds, so entries already in out cannot turn an empty folder into a
    // success.
    size_t found = 0;
    for (const std::string& name : names) {
        if (!hasSuffix(name, FILE_SUFFIX)) continue;
        const std::string path = m_path + "/" + name;
        std::vector<unsigned char> text;
        rc = CCertFileAccess::ReadFileAt(folder.get(), name, path, rules, text);
        if (rc != 0) continue;  // refusals are logged where they are found
        Entry entry;
        entry.path = path;
        rc = ParseIdentityFile(text, entry.certDer);
        // The text holds the private key, so it is wiped before the result is looked at, on
        // success and failure alike.
        CCertFileAccess::Wipe(text);
        if (rc != 0) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "%s holds no identity; passed over", path.c_str());
            continue;
        }
        out.push_back(std::move(entry));
        ++found;
    }
    return found != 0 ? 0 : CERTSTORE_ERROR_CERT_NOT_FOUND;
}

long CIdentityFolder::ListCertificates(std::vector<std::vector<unsigned char>>& out) const
{
    CScopedFd folder;
    long rc = openFolder(folder);
    // Having no folder yet is the normal state before the first import, hence success with nothing
    // added. A refused folder still comes back as an error.
    if (rc == CERTSTORE_ERROR_CERT_NOT_FOUND) return 0;
    if (rc != 0) return rc;
    std::vector<std::string> names;
    rc = CCertFileAccess::ListFolder(folder.get(), names);
    if (rc != 0) return rc;
    const CCertFileAccess::Rules rules = FileRules();
    for (const std::string& name : names) {
        if (!hasSuffix(name, CERTIFICATE_SUFFIX)) continue;
        const std::string path = m_path + "/" + name;
        std::vector<unsigned char> text;
        if (CCertFileAccess::ReadFileAt(folder.get(), name, path, rules, text) != 0) continue;
        BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
        // Reads the first certificate of the file. With no callback, OpenSSL takes the last
        // argument as the passphrase, so an encrypted block does not make it prompt at the
        // terminal.
        X509Ptr cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, const_cast<char*>("")) : nullptr);
        ERR_clear_error();
        // With a null output i2d_X509 only measures. The second call writes into the buffer and
        // advances cursor, which is why der.data() is not passed itself.
        const int length = cert ? i2d_X509(cert.get(), nullptr) : 0;
        if (length <= 0) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "%s holds no certificate; passed over", path.c_str());
            continue;
        }
        std::vector<unsigned char> der(static_cast<size_t>(length));
        unsigned char* cursor = der.data();
        if (i2d_X509(cert.get(), &cursor) == length) out.push_back(std::move(der));
    }
    return 0;
}

// On failure path is left empty, so a caller can tell a written file by it. The thumbprint is the
// file name, so writing the same certificate with the same suffix again goes to the same file.
long CIdentityFolder::Write(const std::string& thumbprint, const std::string& contents, std::string& path,
                            const char* suffix) const
{
    path.clear();
    // A slash would make the name point into another folder.
    if (thumbprint.empty() || thumbprint.find('/') != std::string::npos) return CERTSTORE_ERROR_BAD_PARAMETER;
    // Made with its final mode; an existing folder must pass the rules as it is.
    std::error_code error;
    const std::filesystem::path parent = std::filesystem::path(m_path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, error);
    // An error from create_directories is not looked at, because a missing parent makes this mkdir
    // fail as well. EEXIST goes on to openFolder, which judges the existing folder.
    if (::mkdir(m_path.c_str(), IDENTITY_FOLDER_MODE) != 0 && errno != EEXIST) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Cannot create identity folder %s: %s", m_path.c_str(),
                      std::strerror(errno));
        return CERTSTORE_ERROR_CERT_IMPORT_FAILED;
    }
    CScopedFd folder;
    long rc = openFolder(folder);
    if (rc != 0) return rc;
    path = m_path + "/" + thumbprint + (suffix != nullptr ? suffix : FILE_SUFFIX);
    CAtomicFile file;
    rc = file.Open(path, CAtomicFile::MODE_PER_USER);
    if (rc == 0) rc = file.Write(contents.data(), contents.size());
    if (rc == 0) {
        file.SetMode(CAtomicFile::MODE_PER_USER);
        rc = file.Commit();
    }
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CAtomicFile", rc, "identity file %s", path.c_str());
        path.clear();
        return CERTSTORE_ERROR_CERT_IMPORT_FAILED;
    }
    return 0;
}

// Compares text only; the file need not exist. With the folder "/h/ids", "/h/ids/a.pem" is held,
// while "/h/ids/x/a.pem" has a further slash and "/h/ids/" has no name, so both are not.
bool CIdentityFolder::Holds(const std::string& path) const
{
    const std::string prefix = m_path + "/";
    return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
           path.find('/', prefix.size()) == std::string::npos;
}

long CIdentityFolder::Remove(const std::string& path) const
{
    if (!Holds(path)) return CERTSTORE_ERROR_BAD_PARAMETER;
    CScopedFd folder;
    long rc = openFolder(folder);
    if (rc != 0) return rc;
    // Skips the folder and its slash: for "/h/ids/a.pem" that is 6 + 1 = 7 characters, leaving
    // "a.pem".
    const std::string name = path.substr(m_path.size() + 1);
    // Removes relative to the checked descriptor, so the folder that passed is the one changed.
    // Flag 0 means a directory is not removed, and a file already gone is reported as a failed
    // delete.
    if (::unlinkat(folder.get(), name.c_str(), 0) != 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Cannot remove identity file %s: %s", path.c_str(),
                      std::strerror(errno));
        return CERTSTORE_ERROR_CERT_DELETE_FAILED;
    }
    return 0;
}

// Walks through the PEM blocks to the end of the text, since the key may stand after several
// certificates.
long CIdentityFolder::ParseIdentityFile(std::span<const unsigned char> text, std::vector<unsigned char>& certDer)
{
    certDer.clear();
    if (text.empty() || text.size() > CCertFileAccess::MAX_FILE_SIZE) return CERTSTORE_ERROR_CERT_NOT_FOUND;
    BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!bio) return CERTSTORE_ERROR_MEMALLOC_FAILED;
    bool key = false;
    for (;;) {
        char* rawName = nullptr;
        char* rawHeader = nullptr;
        unsigned char* rawData = nullptr;
        long length = 0;
        if (PEM_read_bio(bio.get(), &rawName, &rawHeader, &rawData, &length) != 1) break;
        OpenSSLTextPtr name(rawName);
        OpenSSLTextPtr header(rawHeader);
        // A key block's bytes are wiped as they are freed.
        OpenSSLSecretPtr<unsigned char> data(rawData, OpenSSLClearFree{static_cast<size_t>(length)});
        if (std::strcmp(name.get(), PEM_STRING_X509) == 0 && certDer.empty()) {
            const unsigned char* cursor = data.get();
            X509Ptr cert(d2i_X509(nullptr, &cursor, length));
            // The block must be one certificate with nothing after it. One that fails leaves
            // certDer empty, so a later certificate block can still be taken.
            if (cert && cursor == data.get() + length) certDer.assign(data.get(), data.get() + length);
        } else if (isKeyBlock(name.get())) {
            key = true;
        }
    }
    // The loop ends by a failed read, which leaves an error in OpenSSL's queue even for a good
    // file; it must not surface in a later call.
    ERR_clear_error();
    if (certDer.empty() || !key) {
        certDer.clear();
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    return 0;
}
