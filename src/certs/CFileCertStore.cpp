// The PEM file certificate stores (see CFileCertStore.h).
#include "certs/CFileCertStore.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include "certs/CCertFileAccess.h"
#include "certs/CFileCertificate.h"
#include "certs/COpenSSLCertUtils.h"
#include "certs/CertStatusCodes.h"
#include "common/CAppLog.h"
#include "common/CAtomicFile.h"
#include "platform/CCertDecodeMemo.h"
#include "platform/CScopedFd.h"
#include "platform/CUserDatabase.h"
#include "platform/OpenSSLPtr.h"

namespace {

// Subfolder of each kind that has one.
const std::map<eCertType, std::string>& certTypePathMap()
{
    // The map is built on the first call and then shared. Each value ends in a slash because paths
    // are put together by plain concatenation. A kind that has no entry here is turned down as a
    // bad parameter by enumerateCert and prepareFolder.
    static const std::map<eCertType, std::string> s_certTypePathMap = {
        {CERT_TYPE_CLIENT, "client/"},
        {CERT_TYPE_CA, "ca/"},
        {CERT_TYPE_SERVER, "server/"},
    };
    return s_certTypePathMap;
}

// Appended to a kind's folder, so it needs its own trailing slash. In this store only client
// certificates have keys beneath it.
constexpr const char* PRIVATE_FOLDER = "private/";

// The DER of an X509 (empty on failure).
std::vector<unsigned char> fileStoreDer(X509* cert)
{
    std::vector<unsigned char> der;
    // i2d_X509 with a null output only reports the encoded size; the second call below does the
    // writing.
    const int size = i2d_X509(cert, nullptr);
    if (size > 0) {
        der.resize(static_cast<size_t>(size));
        // i2d_X509 moves the pointer it is given past the bytes written, so it gets a copy and the
        // vector's own start is unaffected.
        unsigned char* cursor = der.data();
        if (i2d_X509(cert, &cursor) != size) {
            der.clear();
        }
    }
    return der;
}

// Upper-case SHA-1 thumbprint of a certificate, the name of the files an import writes.
std::string fileStoreThumbprint(X509* cert)
{
    // Sized for the largest digest OpenSSL has; SHA-1 fills 20 bytes of it, which become 40
    // characters of text.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(cert, EVP_sha1(), digest, &length) != 1) {
        return {};
    }
    static const char hexDigits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High half of the byte first, then the low half: 0x3F becomes "3" and then "F".
        text += hexDigits[digest[i] >> 4];
        text += hexDigits[digest[i] & 0xF];
    }
    return text;
}

// A name given for an imported file is used only when it is a plain file name.
bool isPlainFileName(const std::string& name)
{
    // Refusing a leading dot rules out ".", ".." and hidden files. The caller adds ".pem"
    // afterwards, so the longest file name accepted here ends up 68 characters long.
    if (name.empty() || name.size() > 64 || name[0] == '.') {
        return false;
    }
    for (char c : name) {
        // Spelled-out ranges keep the test independent of the locale. A slash is not among them,
        // so the name cannot lead to another folder: "corp-ca_1" passes, "a/b" and "my ca" do not.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-' || c == '_';
        if (!plain) {
            return false;
        }
    }
    return true;
}

std::string fileStoreBioText(BIO* bio)
{
    char* data = nullptr;
    // The pointer refers to the BIO's own buffer, so the text is copied out before the BIO is
    // freed. The copy lives in ordinary memory, which is why ImportPKCS12 wipes the one that holds
    // a key.
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 && data != nullptr ? std::string(data, static_cast<size_t>(size)) : std::string();
}

}  // namespace

CFileCertStore::CFileCertStore(long& status, std::string userName, uint32_t storeType)
    : CFileCertStore(status, std::move(userName), storeType, Roots())
{
}

CFileCertStore::CFileCertStore(long& status, std::string userName, uint32_t storeType, Roots roots)
    : CCertStore(storeType), m_userName(std::move(userName)), m_roots(std::move(roots))
{
    // A constructor cannot return a code, so the result goes out through status. When it is not 0
    // the store has no location, and the caller must not go on to use the object.
    status = determineStoreLocation();
    if (status != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CFileCertStore::determineStoreLocation", status);
    }
}

CFileCertStore::~CFileCertStore()
{
    ClearVerificationCertificates();
}

std::string CFileCertStore::machineLocation() const
{
    // Equals m_storeLocation in a machine store. A user store calls this too, to reach the
    // machine's CA folder and to tell that folder from its own.
    return m_roots.machineRoot + CERT_FOLDER;
}

long CFileCertStore::determineStoreLocation()
{
    // A machine store takes neither a home folder nor an owner from the account database, so it is
    // settled before the user lookup.
    if (m_storeType == CERT_STORE_PEM_MACHINE) {
        m_storeLocation = machineLocation();
        return 0;
    }
    if (m_storeType != CERT_STORE_PEM_USER) {
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    // A home folder given in the roots wins over the one in the account database; the account is
    // then used only for its uid.
    std::string home = m_roots.userHome;
    // The user's folders and files belong to the user (or root); without an account, to
    // the account this process runs as.
    m_userUid = ::geteuid();
    UserAccount account;
    // An account that is not found is no error: the process's effective uid and the fallback
    // location below stay in force.
    if (UserDatabase::FindByName(m_userName.c_str(), account, false) == 0) {
        m_userUid = account.uid;
        if (home.empty()) {
            home = account.home;
        }
    }
    // With no home from either source, the user name becomes a folder directly under the root:
    // "alice" gives "/alice" followed by CERT_FOLDER.
    m_storeLocation = (home.empty() ? "/" + m_userName : home) + CERT_FOLDER;
    return 0;
}

bool CFileCertStore::isMachineFolder(const std::string& folder) const
{
    const std::string machine = machineLocation();
    // A prefix test, so subfolders such as the machine's ca/ match too. A folder string shorter
    // than the machine location never matches.
    return folder.compare(0, machine.size(), machine) == 0;
}

CCertFileAccess::Rules CFileCertStore::fileRules(bool machineFolder) const
{
    // User folders are judged against m_userUid, so determineStoreLocation must have run before
    // this is called for one of them.
    return machineFolder ? CCertFileAccess::MachineRules() : CCertFileAccess::AccountRules(m_userUid);
}

long CFileCertStore::X509StackFromPEMData(const std::vector<unsigned char>& pem, STACK_OF(X509)* stack)
{
    // The size limit is checked before the size is narrowed to int for the BIO.
    if (stack == nullptr || pem.empty() || pem.size() > CCertFileAccess::MAX_FILE_SIZE) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    // The BIO reads straight from pem without copying it, so pem must stay alive and unchanged
    // until the BIO is gone.
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) {
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    // No password callback: an encrypted key in a certificate file is dropped, never asked for.
    X509InfoStackPtr infos(PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, const_cast<char*>("")));
    if (!infos) {
        // OpenSSL keeps errors in a per-thread queue. Entries left behind could be taken for the
        // failure of a later, unrelated call.
        ERR_clear_error();
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    int pushed = 0;
    for (int i = 0; i < sk_X509_INFO_num(infos.get()); ++i) {
        X509_INFO* info = sk_X509_INFO_value(infos.get(), i);
        // One entry can hold just a key or a revocation list; those are passed over and not
        // counted.
        if (info == nullptr || info->x509 == nullptr) {
            continue;
        }
        // If the push fails, infos still owns this certificate and frees it. Those pushed earlier
        // stay in the caller's stack.
        if (sk_X509_push(stack, info->x509) <= 0) {
            return CERTSTORE_ERROR_PROVIDER_ERROR;
        }
        info->x509 = nullptr;  // now the stack's
        ++pushed;
    }
    ERR_clear_error();
    // Data that parses but holds no certificate counts as not found. A file with two certificates
    // and a key gives pushed == 2 and returns 0.
    return pushed > 0 ? 0 : CERTSTORE_ERROR_CERT_NOT_FOUND;
}

// Reads up to the first certificate and ignores what follows it, unlike X509StackFromPEMData,
// which takes every one. On success the caller owns out; on failure out is null.
long CFileCertStore::FirstX509FromPEMData(const std::vector<unsigned char>& pem, X509*& out)
{
    out = nullptr;
    if (pem.empty() || pem.size() > CCertFileAccess::MAX_FILE_SIZE) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) {
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    out = PEM_read_bio_X509(bio.get(), nullptr, nullptr, const_cast<char*>(""));
    ERR_clear_error();
    return out != nullptr ? 0 : CERTSTORE_ERROR_CERT_NOT_FOUND;
}

long CFileCertStore::x509StackFromPEMFile(int folderFd, const std::string& name, const std::string& path,
                                          STACK_OF(X509)* stack, const CCertFileAccess::Rules& rules)
{
    std::vector<unsigned char> pem;
    // The file is opened by name relative to folderFd, the folder that has already been checked.
    if (CCertFileAccess::ReadFileAt(folderFd, name, path, rules, pem) != 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "BIO_new_file could not read file: %s. Please check file permissions.",
                      path.c_str());
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    // The particular parse error is dropped: an unreadable file and one without certificates both
    // reach enumerateCert as not found, and it moves on to the next file.
    const long rc = X509StackFromPEMData(pem, stack);
    if (rc != 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "PEM_X509_INFO_read_bio failed to convert file: %s to X509 certificates.",
                      path.c_str());
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    return 0;
}

// Only the first certificate of the file makes the object; keyPath is handed on without being read
// here and is empty for server certificates. On success the caller owns out.
long CFileCertStore::certObjFromPEMFile(int folderFd, const std::string& name, const std::string& certPath,
                                        const std::string& keyPath, const CCertFileAccess::Rules& rules,
                                        CFileCertificate*& out)
{
    out = nullptr;
    std::vector<unsigned char> pem;
    if (CCertFileAccess::ReadFileAt(folderFd, name, certPath, rules, pem) != 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "fopen Could not read file: %s. Please check file permissions.",
                      certPath.c_str());
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    X509* raw = nullptr;
    if (FirstX509FromPEMData(pem, raw) != 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "PEM_read_X509 Could not convert file: %s to a X509 certificate",
                      certPath.c_str());
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    // Frees the parsed certificate on each way out of the method; the object below is given only a
    // borrowed pointer.
    X509Ptr cert(raw);
    long rc = 0;
    auto made = std::unique_ptr<CFileCertificate>(
        new (std::nothrow) CFileCertificate(rc, m_storeType, cert.get(), certPath, keyPath));
    // This test must come before the one on rc: when the allocation fails the constructor never
    // runs and rc is still 0.
    if (!made) {
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_WARNING, "CFileCertificate", rc,
                              "Error creating CFileCertificate object.");
        return rc;
    }
    // The object gets the same rules its certificate file was read under, so they must match the
    // folder it came from.
    made->SetFileRules(rules);
    out = made.release();
    return 0;
}

// The results go to one of two places: CA certificates are pushed on caStack and list is left
// alone, while client and server certificates become objects in list, which the caller must free.
// One bad file or folder is skipped and does not end the run.
long CFileCertStore::enumerateCert(CertList& list, STACK_OF(X509)* caStack, eCertType kind)
{
    const auto folderOfKind = certTypePathMap().find(kind);
    if (folderOfKind == certTypePathMap().end() || (kind == CERT_TYPE_CA && caStack == nullptr)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid cert type.");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // A user store lists its own folder first and, for CA certificates only, the machine's folder
    // after it. Client and server certificates never come from the machine's folder in a user
    // store.
    std::list<std::string> folders = {m_storeLocation + folderOfKind->second};
    if (kind == CERT_TYPE_CA && m_storeType == CERT_STORE_PEM_USER) {
        folders.push_back(machineLocation() + folderOfKind->second);
    }

    // Turns to 0 with the first certificate accepted and stays 0, so a later folder that cannot be
    // read does not undo an earlier success.
    long result = CERTSTORE_ERROR_CERT_NOT_FOUND;
    for (const std::string& folder : folders) {
        const bool machineFolder = isMachineFolder(folder);
        // Worked out per folder because a user store's CA list mixes the user's folder with the
        // machine's, and the two have different rules.
        const CCertFileAccess::Rules rules = fileRules(machineFolder);
        // A folder is read only when it and the store folder above it pass the rules; its
        // files are read through the folder opened here, never by a path a link could bend.
        CScopedFd folderFd;
        std::vector<std::string> names;
        // The order matters: the store folder is checked first, then the kind's folder is opened,
        // and only an open folder is listed. The first failure skips this folder alone.
        if (CCertFileAccess::CheckFolder(machineFolder ? machineLocation() : m_storeLocation, rules) != 0 ||
            CCertFileAccess::OpenFolder(folder, rules, folderFd) != 0 ||
            CCertFileAccess::ListFolder(folderFd.get(), names) != 0) {
            continue;
        }
        const std::string privateFolder = folder + PRIVATE_FOLDER;
        CScopedFd privateFd;
        // For CA and server certificates this is true without opening anything, and privateFd
        // stays unset. For client certificates a private folder that cannot be opened under the
        // rules keeps the whole folder's certificates off the list.
        const bool keysAdmitted =
            kind != CERT_TYPE_CLIENT || CCertFileAccess::OpenFolder(privateFolder, rules, privateFd) == 0;
        for (const std::string& name : names) {
            if (!CCertFileAccess::IsCertFileName(name)) {
                continue;
            }
            const std::string path = folder + name;
            if (kind == CERT_TYPE_CA) {
                // A CA file that does not read is not listed as a server file either.
                if (x509StackFromPEMFile(folderFd.get(), name, path, caStack, rules) == 0) {
                    result = 0;
                }
                continue;
            }
            std::string keyPath;
            if (kind == CERT_TYPE_CLIENT) {
                // Swaps the last four characters for ".key", so "vpn.pem" looks for "vpn.key".
                // This relies on IsCertFileName admitting only names that end in a dot and three
                // letters. An import must name its two files to match.
                const std::string keyName = name.substr(0, name.size() - 4) + ".key";
                keyPath = privateFolder + keyName;
                struct stat st {};
                // keysAdmitted is tested first so that an unopened descriptor never reaches
                // fstatat. A link is not followed: its own mode is returned, which on Linux is
                // 0777, so the test of the read bits below turns it away.
                if (!keysAdmitted || ::fstatat(privateFd.get(), keyName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    // errno means something only if fstatat ran; otherwise the refusal of the
                    // folder is reported as EACCES.
                    const int error = keysAdmitted ? errno : EACCES;
                    CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_WARNING, "_tstat", static_cast<unsigned int>(error),
                                          "missing private key for client cert file: %s", path.c_str());
                    continue;
                }
                // A key with mode 0600 passes; with 0640 or 0604 its certificate is left off the
                // list, though the file exists.
                if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
                    CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING,
                                  "Private key %s can be read by group or others; client certificate %s not listed",
                                  keyPath.c_str(), path.c_str());
                    continue;
                }
            }
            CFileCertificate* cert = nullptr;
            if (certObjFromPEMFile(folderFd.get(), name, path, keyPath, rules, cert) == 0) {
                // The list holds raw pointers, so from here the caller has to release the object
                // with FreeCertList.
                list.push_back(cert);
                result = 0;
            }
        }
        if (result != 0) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Could not acquire any X509 certificates in the %s directory.",
                          folder.c_str());
        }
    }
    return result;
}

long CFileCertStore::Enumerate(eCertType kind, CertList& out)
{
    if (kind == CERT_TYPE_UNKNOWN) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    X509StackPtr caStack;
    // CA certificates are gathered in a local stack that is freed on return. For this kind the
    // caller learns from the return code whether there are any, and out stays as it was.
    if (kind == CERT_TYPE_CA) {
        caStack.reset(sk_X509_new_null());
        if (!caStack) {
            return CERTSTORE_ERROR_PROVIDER_ERROR;
        }
    }
    const long rc = enumerateCert(out, caStack.get(), kind);
    // An empty store is an ordinary outcome, so not found is returned without an error in the log.
    if (rc != 0 && rc != CERTSTORE_ERROR_CERT_NOT_FOUND) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CFileCertStore::enumerateCert", rc);
    }
    return rc;
}

long CFileCertStore::OpenCertificate(unsigned int length, const unsigned char* der, CCertificate*& out)
{
    if (length == 0 || der == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    long rc = 0;
    // The object starts without a certificate and Open fills it from the DER. out is assigned only
    // once both steps succeed, so on failure the caller's pointer keeps its old value.
    auto cert = std::unique_ptr<CFileCertificate>(new (std::nothrow) CFileCertificate(rc, m_storeType));
    if (!cert) {
        return CERTSTORE_ERROR_MEMALLOC_FAILED;
    }
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CFileCertificate", rc);
        return rc;
    }
    rc = cert->Open(length, der);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CFileCertificate::Open", rc);
        return rc;
    }
    out = cert.release();
    return 0;
}

long CFileCertStore::GetCertChain(CCertificate* cert, CertList& out)
{
    // out must start empty because the error path below frees everything in it, which would
    // include objects the caller had put there.
    if (cert == nullptr || !out.empty()) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    X509StackPtr candidates(sk_X509_new_null());
    X509StackPtr chain(sk_X509_new_null());
    if (!candidates || !chain) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "sk_X509_new_null", CERTSTORE_ERROR_PROVIDER_ERROR);
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    // Needed only to satisfy the signature: enumerateCert adds nothing to it for the CA kind, so
    // there is nothing to free.
    CertList unused;
    long rc = enumerateCert(unused, candidates.get(), CERT_TYPE_CA);
    // Not fatal. The issuers may still come from the held verification certificates or from the
    // certificate's companions.
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "CFileCertStore::enumerateCert", rc);
    }
    for (const VerificationCert& held : m_verificationCerts) {
        // GetX509FromDER frees the structure and sets it null when the bytes do not decode.
        X509* raw = X509_new();
        rc = raw != nullptr ? COpenSSLCertUtils::GetX509FromDER(static_cast<unsigned int>(held.der.size()),
                                                                held.der.data(), raw)
                            : CERTSTORE_ERROR_PROVIDER_ERROR;
        // Ownership is taken only after the call, since a failed decode has already freed the
        // structure and set raw to null. Wrapping it earlier would free it twice.
        X509Ptr parsed(raw);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "COpenSSLCertUtils::GetX509FromDER", rc);
            continue;
        }
        // A push stores the bare pointer, so ownership is given up only after it succeeds; when it
        // fails, parsed frees the certificate.
        if (sk_X509_push(candidates.get(), parsed.get()) > 0) {
            parsed.release();  // the stack's now
        }
    }
    // What came with the certificate (the rest of its file) may hold its issuers.
    std::list<std::vector<unsigned char>> companions;
    rc = cert->GetCompanionCertificates(companions);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "CCertificate::GetCompanionCertificates", rc);
    }
    for (const std::vector<unsigned char>& companion : companions) {
        X509Ptr parsed = CCertDecodeMemo::Decode(companion);
        // A companion that does not decode gives a null pointer and is skipped; the chain is then
        // tried without it.
        if (parsed && sk_X509_push(candidates.get(), parsed.get()) > 0) {
            parsed.release();  // the stack's now
        }
    }

    unsigned int length = 0;
    unsigned char* rawDer = nullptr;
    rc = cert->GetCertDERAlloc(length, rawDer);
    // Wrapped before rc is looked at, so a buffer handed back is freed on the error path as well.
    std::unique_ptr<unsigned char[]> der(rawDer);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCertificate::GetCertDERAlloc", rc);
        return rc;
    }
    X509* rawLeaf = X509_new();
    if (rawLeaf == nullptr) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "X509_new", CERTSTORE_ERROR_PROVIDER_ERROR);
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    rc = COpenSSLCertUtils::GetX509FromDER(length, der.get(), rawLeaf);
    X509Ptr leaf(rawLeaf);
    // rc can be 0 while leaf is null, so that case is given a code of its own; returning rc would
    // report success without a chain.
    if (rc != 0 || !leaf) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "COpenSSLCertUtils::GetX509FromDER", rc);
        return rc != 0 ? rc : CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    STACK_OF(X509)* chainOut = chain.get();
    rc = COpenSSLCertUtils::GetCertChain(leaf.get(), candidates.get(), chainOut);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertUtils::GetCertChain", rc);
        return rc;
    }
    for (int i = 0; i < sk_X509_num(chain.get()); ++i) {
        rc = 0;
        auto link = std::unique_ptr<CFileCertificate>(
            new (std::nothrow) CFileCertificate(rc, m_storeType, sk_X509_value(chain.get(), i)));
        if (!link || rc != 0) {
            // After a failed allocation rc is still 0, so a real error code has to be put in its
            // place.
            rc = link ? rc : CERTSTORE_ERROR_MEMALLOC_FAILED;
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CFileCertificate", rc);
            // Links already built are freed, so the caller does not have to clean up half a chain.
            FreeCertList(out);
            return rc;
        }
        out.push_back(link.release());
    }
    return 0;
}

long CFileCertStore::AddVerificationCertificate(unsigned int length, const unsigned char* der)
{
    if (length == 0 || der == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    for (const VerificationCert& held : m_verificationCerts) {
        // The sizes are compared first, which keeps memcmp inside both buffers. Adding the same
        // bytes again succeeds and changes nothing.
        if (held.der.size() == length && std::memcmp(held.der.data(), der, length) == 0) {
            return 0;
        }
    }
    // The bytes are copied, so the caller may free der straight after the call. They are not
    // parsed here; bytes that do not decode first show up when a chain is built or a server
    // verified.
    m_verificationCerts.push_back(VerificationCert{std::vector<unsigned char>(der, der + length)});
    return 0;
}

long CFileCertStore::ClearVerificationCertificates()
{
    m_verificationCerts.clear();
    return 0;
}

long CFileCertStore::VerifyServerCertificate(unsigned int length, const unsigned char* der, eCertContextID context,
                                             const char* serverName, unsigned int& confirmReasons,
                                             eCertVerifyRevocationType /*revocation*/, bool /*gatherAllReasons*/)
{
    if (length == 0 || der == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    long rc = 0;
    auto cert = std::unique_ptr<CFileCertificate>(new (std::nothrow) CFileCertificate(rc, m_storeType));
    if (!cert) {
        return CERTSTORE_ERROR_MEMALLOC_FAILED;
    }
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CFileCertificate", rc);
        return rc;
    }
    rc = cert->Open(length, der);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CFileCertificate::Open", rc);
        return rc;
    }
    for (const VerificationCert& held : m_verificationCerts) {
        // A held certificate that is refused is only logged, and verification goes on with the
        // others.
        rc = cert->AddVerificationCert(static_cast<unsigned int>(held.der.size()), held.der.data());
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "CFileCertificate::AddVerificationCert", rc);
        }
    }
    X509StackPtr anchors(sk_X509_new_null());
    if (!anchors) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "sk_X509_new_null", CERTSTORE_ERROR_PROVIDER_ERROR);
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    CertList unused;
    rc = enumerateCert(unused, anchors.get(), CERT_TYPE_CA);
    // Having no CA files is allowed and not logged. The code is overwritten by later calls, so it
    // does not decide the outcome.
    if (rc != 0 && rc != CERTSTORE_ERROR_CERT_NOT_FOUND) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "CFileCertStore::enumerateCert", rc);
    }
    // SetTrusted is called only with at least one anchor. For a user store the stack holds the
    // user's CA certificates followed by the machine's.
    if (sk_X509_num(anchors.get()) > 0) {
        rc = cert->SetTrusted(anchors.get());
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "CFileCertificate::setTrusted", rc);
        }
    }
    // Anchors, verification certificates and pins must all be on the object before Verify runs.
    cert->SetCertificatePinList(m_certificatePinList);
    rc = cert->Verify(context, false, serverName, confirmReasons);
    // Statuses that call for asking the user are results for the caller to act on, so they are
    // returned like the rest but not logged as errors.
    if (rc != 0 && !IsAskUserVerifyStatus(rc)) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CFileCertificate::Verify", rc);
    }
    return rc;
}

long CFileCertStore::prepareFolder(eCertType kind, std::string& folder)
{
    const auto folderOfKind = certTypePathMap().find(kind);
    if (folderOfKind == certTypePathMap().end()) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    // Other accounts must be able to enter the machine's folders, while a user's folders are
    // closed to them. The private folder gets 0700 in both stores, further down.
    const mode_t folderMode = (m_storeType == CERT_STORE_PEM_MACHINE) ? 0755 : 0700;
    folder = m_storeLocation + folderOfKind->second;
    std::list<std::string> needed;
    // Every missing folder from the store's root down (the home folder itself must exist).
    const std::string base = (m_storeType == CERT_STORE_PEM_MACHINE) ? m_roots.machineRoot
                                                                     : m_storeLocation.substr(0, m_storeLocation.size() -
                                                                                                     std::strlen(CERT_FOLDER));
    std::string path = base;
    // What lies below the base, which is the part this method may create; the base itself is never
    // created.
    std::string rest = folder.substr(base.size());
    if (kind == CERT_TYPE_CLIENT) {
        rest += PRIVATE_FOLDER;
    }
    size_t start = 0;
    // Creates one level per round, parents first. For "client/private/" the first round takes
    // characters 0 to 5 and sets start to 7, the second takes "private" and sets start to 15, the
    // length, which ends the loop.
    while (start < rest.size()) {
        size_t slash = rest.find('/', start);
        if (slash == std::string::npos) {
            slash = rest.size();
        }
        // Skips empty parts, such as the one before a leading slash or between two slashes.
        if (slash > start) {
            path += "/" + rest.substr(start, slash - start);
            const mode_t mode = (rest.compare(start, slash - start, "private") == 0) ? 0700 : folderMode;
            // A folder that already exists is fine, so repeated imports work, but its mode is then
            // left as it is. For new folders the process's umask can still take bits away.
            if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
                // Saved at once because the logging call may change errno.
                const int error = errno;
                CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "mkdir", CERTSTORE_ERROR_CERT_IMPORT_FAILED,
                                      "Could not create %s (errno %d)", path.c_str(), error);
                return CERTSTORE_ERROR_CERT_IMPORT_FAILED;
            }
        }
        start = slash + 1;
    }
    return 0;
}

long CFileCertStore::writeStoreFile(const std::string& path, const std::string& contents, bool secret)
{
    // Only a file that is not secret in a machine store gets the machine-wide mode. A key in a
    // machine store and every file in a user store get the per-user mode.
    const mode_t mode =
        (secret || m_storeType != CERT_STORE_PEM_MACHINE) ? CAtomicFile::MODE_PER_USER : CAtomicFile::MODE_MACHINE_WIDE;
    const long rc = CAtomicFile::WriteFile(path, contents.data(), contents.size(), mode, 0);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CAtomicFile::WriteFile", rc, "Could not write %s",
                              path.c_str());
        return CERTSTORE_ERROR_CERT_IMPORT_FAILED;
    }
    return 0;
}

long CFileCertStore::ImportPKCS12(unsigned int length, const unsigned char* der, const std::string& password,
                                  const std::string& storePassword, CCertificate*& out)
{
    if (length == 0 || der == nullptr) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    // d2i_PKCS12 moves the pointer it is given, so it works on a copy of der.
    const unsigned char* cursor = der;
    Pkcs12Ptr p12(d2i_PKCS12(nullptr, &cursor, static_cast<long>(length)));
    if (!p12) {
        ERR_clear_error();
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "d2i_PKCS12", CERTSTORE_ERROR_CERT_IMPORT_FAILED);
        return CERTSTORE_ERROR_CERT_IMPORT_FAILED;
    }
    // Checked separately from the parsing so that a wrong password gets its own code instead of
    // the general import failure. A container without a MAC goes straight on to PKCS12_parse.
    if (PKCS12_mac_present(p12.get()) == 1 &&
        PKCS12_verify_mac(p12.get(), password.c_str(), static_cast<int>(password.size())) != 1) {
        ERR_clear_error();
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PKCS12_verify_mac", CERTSTORE_ERROR_BAD_PKCS12_PASSWORD);
        return CERTSTORE_ERROR_BAD_PKCS12_PASSWORD;
    }
    EVP_PKEY* rawKey = nullptr;
    X509* rawCert = nullptr;
    STACK_OF(X509)* rawCa = nullptr;
    const int parsed = PKCS12_parse(p12.get(), password.c_str(), &rawKey, &rawCert, &rawCa);
    // The three results get owners before the return value is tested, so each way out frees them.
    // A container that lacks the key or the certificate is refused.
    EvpPkeyPtr key(rawKey);
    X509Ptr cert(rawCert);
    X509StackPtr ca(rawCa);
    if (parsed != 1 || !key || !cert) {
        ERR_clear_error();
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PKCS12_parse", CERTSTORE_ERROR_CERT_IMPORT_FAILED);
        return CERTSTORE_ERROR_CERT_IMPORT_FAILED;
    }
    // The pair is checked before anything touches the disk, so a mismatch leaves no folder or file
    // behind.
    if (X509_check_private_key(cert.get(), key.get()) != 1) {
        ERR_clear_error();
        return CERTSTORE_ERROR_NO_KEY;
    }

    std::string folder;
    long rc = prepareFolder(CERT_TYPE_CLIENT, folder);
    if (rc != 0) {
        return rc;
    }
    // Both files share this name because enumerateCert derives the key's name from the
    // certificate's. Importing the same certificate again writes to the same two paths.
    const std::string name = fileStoreThumbprint(cert.get());
    const std::string certPath = folder + name + ".pem";
    const std::string keyPath = folder + PRIVATE_FOLDER + name + ".key";

    // The key text goes into OpenSSL's secure heap when that is set up; the certificates are
    // public and use an ordinary memory BIO.
    BioPtr keyBio(BIO_new(BIO_s_secmem()));
    BioPtr certBio(BIO_new(BIO_s_mem()));
    if (!keyBio || !certBio) {
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    // With a null cipher OpenSSL writes the key as unencrypted PKCS#8; with a store password it is
    // encrypted with AES-256-CBC.
    const EVP_CIPHER* cipher = storePassword.empty() ? nullptr : EVP_aes_256_cbc();
    if (PEM_write_bio_PKCS8PrivateKey(keyBio.get(), key.get(), cipher, storePassword.c_str(),
                                      static_cast<int>(storePassword.size()), nullptr, nullptr) != 1 ||
        PEM_write_bio_X509(certBio.get(), cert.get()) != 1) {
        ERR_clear_error();
        return CERTSTORE_ERROR_PROVIDER_ERROR;
    }
    // The container's further certificates follow the certificate in its file: the issuing
    // CAs it is presented with (they are no trust anchors, so not in ca/).
    for (int i = 0; i < sk_X509_num(ca.get()); ++i) {
        X509* issuer = sk_X509_value(ca.get(), i);
        // The container may repeat the client certificate among its CAs; the comparison keeps it
        // from being written twice. With no CAs the stack is null, its count is -1 and the loop
        // does not run.
        if (issuer != nullptr && X509_cmp(issuer, cert.get()) != 0 && PEM_write_bio_X509(certBio.get(), issuer) != 1) {
            ERR_clear_error();
            return CERTSTORE_ERROR_PROVIDER_ERROR;
        }
    }
    std::string keyText = fileStoreBioText(keyBio.get());
    // The key first: a listed certificate always finds its key.
    rc = writeStoreFile(keyPath, keyText, true);
    // Wiped whether or not the write succeeded, and before the string's memory goes back to the
    // heap.
    OPENSSL_cleanse(keyText.data(), keyText.size());
    if (rc == 0) {
        rc = writeStoreFile(certPath, fileStoreBioText(certBio.get()), false);
        if (rc != 0) {
            ::unlink(keyPath.c_str());
        }
    }
    if (rc != 0) {
        return rc;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Imported client certificate %s", certPath.c_str());
    // The files are already in place here, so an error from this point on means only that no
    // object is returned; the imported certificate stays in the store.
    auto made = std::unique_ptr<CFileCertificate>(
        new (std::nothrow) CFileCertificate(rc, m_storeType, cert.get(), certPath, keyPath));
    if (!made || rc != 0) {
        return made ? rc : CERTSTORE_ERROR_MEMALLOC_FAILED;
    }
    // The store password, not the container's, is the one the key file was written with.
    made->SetPassword(storePassword.c_str());
    out = made.release();
    return 0;
}

long CFileCertStore::ImportCertificate(const std::vector<unsigned char>& der, const std::string& text, eCertType kind,
                                       CCertificate** out)
{
    // Client certificates are refused because they need a private key and come in through
    // ImportPKCS12.
    if (der.empty() || (kind != CERT_TYPE_CA && kind != CERT_TYPE_SERVER)) {
        return CERTSTORE_ERROR_BAD_PARAMETER;
    }
    const unsigned char* cursor = der.data();
    X509Ptr cert(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    if (!cert) {
        ERR_clear_error();
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "d2i_X509", CERTSTORE_ERROR_CERT_IMPORT_FAILED);
        return CERTSTORE_ERROR_CERT_IMPORT_FAILED;
    }
    std::string folder;
    long rc = prepareFolder(kind, folder);
    if (rc != 0) {
        return rc;
    }
    // A usable text names the file: "corp-ca" gives "corp-ca.pem". Something like "../x" is not an
    // error; the thumbprint is used instead.
    const std::string certPath = folder + (isPlainFileName(text) ? text : fileStoreThumbprint(cert.get())) + ".pem";
    // A certificate already present is not written a second time. For a CA in a user store the
    // search covers the machine's folder too, so one found there also counts as present.
    if (!FindCertInStore(der, kind)) {
        BioPtr bio(BIO_new(BIO_s_mem()));
        if (!bio || PEM_write_bio_X509(bio.get(), cert.get()) != 1) {
            ERR_clear_error();
            return CERTSTORE_ERROR_PROVIDER_ERROR;
        }
        rc = writeStoreFile(certPath, fileStoreBioText(bio.get()), false);
        if (rc != 0) {
            return rc;
        }
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Imported certificate %s", certPath.c_str());
    }
    // The object is optional; a caller that passes null only wants the certificate stored.
    if (out != nullptr) {
        auto made = std::unique_ptr<CFileCertificate>(
            new (std::nothrow) CFileCertificate(rc, m_storeType, cert.get(), certPath, std::string()));
        if (!made || rc != 0) {
            return made ? rc : CERTSTORE_ERROR_MEMALLOC_FAILED;
        }
        *out = made.release();
    }
    return 0;
}

bool CFileCertStore::FindCertInStore(const std::vector<unsigned char>& der, eCertType kind)
{
    if (der.empty()) {
        return false;
    }
    // CA certificates come back on a stack and not as objects, so they are searched directly and
    // not through Enumerate.
    if (kind == CERT_TYPE_CA) {
        X509StackPtr anchors(sk_X509_new_null());
        CertList unused;
        if (!anchors || enumerateCert(unused, anchors.get(), CERT_TYPE_CA) != 0) {
            return false;
        }
        for (int i = 0; i < sk_X509_num(anchors.get()); ++i) {
            // A certificate that cannot be encoded yields an empty vector, which cannot equal der
            // because an empty der was refused above.
            if (fileStoreDer(sk_X509_value(anchors.get(), i)) == der) {
                return true;
            }
        }
        return false;
    }
    CertList certs;
    // Only what Enumerate lists can be found, so a client certificate whose key is missing or
    // readable by group or others counts as absent.
    if (Enumerate(kind, certs) != 0) {
        FreeCertList(certs);
        return false;
    }
    bool found = false;
    for (CCertificate* cert : certs) {
        unsigned int length = 0;
        unsigned char* raw = nullptr;
        if (cert != nullptr && cert->GetCertDERAlloc(length, raw) == 0) {
            // Takes over the buffer made for this certificate, so each round frees its own copy.
            std::unique_ptr<unsigned char[]> held(raw);
            // Once a match is found the comparison is skipped for the rest. The sizes are compared
            // first so that memcmp stays within both buffers.
            found = found || (length == der.size() && std::memcmp(held.get(), der.data(), length) == 0);
        }
    }
    FreeCertList(certs);
    return found;
}
