// Code-signer trust; see CCodeSignTrust.h.
#include "certs/CCodeSignTrust.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <list>
#include <memory>
#include <utility>
#include <vector>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "certs/COpenSSLCertUtils.h"
#include "certs/CertStatusCodes.h"
#include "common/CAppLog.h"
#include "platform/CScopedFd.h"
#include "platform/OpenSSLPtr.h"

namespace {

struct CodeSignTrustFree
{
    void operator()(X509_STORE* p) const { X509_STORE_free(p); }
    void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
    void operator()(STACK_OF(X509_INFO)* p) const { sk_X509_INFO_pop_free(p, X509_INFO_free); }
    void operator()(DIR* p) const { ::closedir(p); }
};
using CodeSignStorePtr = std::unique_ptr<X509_STORE, CodeSignTrustFree>;
using CodeSignStoreCtxPtr = std::unique_ptr<X509_STORE_CTX, CodeSignTrustFree>;
using CodeSignInfoStackPtr = std::unique_ptr<STACK_OF(X509_INFO), CodeSignTrustFree>;
using CodeSignDirPtr = std::unique_ptr<DIR, CodeSignTrustFree>;

// A CA file is small; anything larger is not one.
constexpr size_t CODE_SIGN_CA_FILE_MAX = 1024 * 1024;

// Owned by root or by this account, and writable by neither group nor others.
bool codeSignOwnerTrusted(const struct stat& info)
{
    return (info.st_uid == 0 || info.st_uid == ::geteuid()) && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool codeSignCaFileName(const std::string& name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string extension = name.substr(dot + 1);
    return ::strcasecmp(extension.c_str(), "pem") == 0 || ::strcasecmp(extension.c_str(), "crt") == 0;
}

// The bytes of one regular file below the folder's descriptor, opened without following a
// link; false when it is not a trusted regular file or cannot be read.
bool codeSignReadCaFile(int folderFd, const std::string& name, const std::string& path, std::string& out)
{
    CScopedFd fd(::openat(folderFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valid()) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_WARNING, "openat", errno, "%s", path.c_str());
        return false;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || !codeSignOwnerTrusted(info) ||
        static_cast<size_t>(info.st_size) > CODE_SIGN_CA_FILE_MAX) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING,
                      "Code-signing CA file %s skipped: not a regular file of root or this account, "
                      "writable by group or others, or too large",
                      path.c_str());
        return false;
    }
    out.clear();
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_WARNING, "read", errno, "%s", path.c_str());
            return false;
        }
        if (n == 0) break;
        out.append(buffer, static_cast<size_t>(n));
        if (out.size() > CODE_SIGN_CA_FILE_MAX) return false;
    }
    return true;
}

std::string codeSignOpensslError()
{
    const unsigned long code = ERR_peek_last_error();
    char text[256] = "no OpenSSL error";
    if (code != 0) ERR_error_string_n(code, text, sizeof(text));
    ERR_clear_error();
    return text;
}

}  // namespace

CCodeSignTrust::CCodeSignTrust(std::string caFolder) : m_caFolder(std::move(caFolder)) {}

int CCodeSignTrust::loadAnchors(X509_STORE* store) const
{
    CScopedFd folderFd(::open(m_caFolder.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY | O_NOFOLLOW));
    if (!folderFd.valid()) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "open", errno, "code-signing CA folder %s",
                              m_caFolder.c_str());
        return 0;
    }
    struct stat info {};
    if (::fstat(folderFd.get(), &info) != 0 || !codeSignOwnerTrusted(info)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "Code-signing CA folder %s is not owned by root or this account, or is writable by others",
                      m_caFolder.c_str());
        return 0;
    }
    // fdopendir takes over a descriptor of its own; the checked one stays ours for openat.
    CodeSignDirPtr dir(::fdopendir(::dup(folderFd.get())));
    if (!dir) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "fdopendir", errno, "%s", m_caFolder.c_str());
        return 0;
    }
    int added = 0;
    while (const struct dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (!codeSignCaFileName(name)) continue;
        const std::string path = m_caFolder + (m_caFolder.empty() || m_caFolder.back() == '/' ? "" : "/") + name;
        std::string pem;
        if (!codeSignReadCaFile(folderFd.get(), name, path, pem)) continue;
        BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
        CodeSignInfoStackPtr infos(bio ? PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr) : nullptr);
        if (!infos) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "PEM_X509_INFO_read_bio failed for %s: %s", path.c_str(),
                          codeSignOpensslError().c_str());
            continue;
        }
        for (int i = 0; i < sk_X509_INFO_num(infos.get()); ++i) {
            X509* cert = sk_X509_INFO_value(infos.get(), i)->x509;
            if (cert != nullptr && X509_STORE_add_cert(store, cert) == 1) ++added;
        }
        ERR_clear_error();  // a certificate already added is reported, and harmless
    }
    return added;
}

long CCodeSignTrust::VerifySigner(X509* signer, STACK_OF(X509)* intermediates) const
{
    if (signer == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // Code-signing usage first: a certificate for anything else never signs a program, even
    // when the chain is good.
    const uint32_t flags = X509_get_extension_flags(signer);
    if ((flags & EXFLAG_XKUSAGE) == 0 || (X509_get_extended_key_usage(signer) & XKU_CODE_SIGN) == 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "The signer's certificate lacks the code-signing extended key usage");
        return CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED;
    }
    if ((flags & EXFLAG_KUSAGE) != 0 && (X509_get_key_usage(signer) & KU_DIGITAL_SIGNATURE) == 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "The signer's certificate does not allow digital signatures");
        return CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED;
    }

    CodeSignStorePtr store(X509_STORE_new());
    CodeSignStoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!store || !ctx) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "X509_STORE_new", CERTIFICATE_ERROR_MEMALLOC_FAILED);
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    if (loadAnchors(store.get()) == 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "No code-signing trust anchor in %s", m_caFolder.c_str());
        return CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED;
    }
    if (X509_STORE_CTX_init(ctx.get(), store.get(), signer, intermediates) != 1) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "X509_STORE_CTX_init", CERTIFICATE_ERROR_PROVIDER_ERROR);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    if (X509_verify_cert(ctx.get()) != 1) {
        const int error = X509_STORE_CTX_get_error(ctx.get());
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "An unrecoverable error has been encountered with the code signing certificate: %s (depth %d)",
                      X509_verify_cert_error_string(error), X509_STORE_CTX_get_error_depth(ctx.get()));
        ERR_clear_error();
        return CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED;
    }
    return 0;
}

long CCodeSignTrust::CheckSignerName(const X509* signer, const char* expectedSigner)
{
    if (signer == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (expectedSigner == nullptr) {
        return 0;
    }
    // The first entry of each attribute, as the certificate's properties show it; a value
    // that hides a NUL is never compared.
    auto firstOf = [signer](int nid) {
        std::list<std::string> values;
        return COpenSSLCertUtils::GetDistNameListByNID(signer, nid, values) == 0 && !values.empty()
                   ? values.front()
                   : std::string();
    };
    const std::string commonName = firstOf(NID_commonName);
    if (!commonName.empty() && ::strcasecmp(commonName.c_str(), expectedSigner) == 0) {
        return 0;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Common name does not match.  Expect(%s) Actual(%s)", expectedSigner,
                  commonName.c_str());
    const std::string orgUnit = firstOf(NID_organizationalUnitName);
    if (!orgUnit.empty() && ::strcasecmp(orgUnit.c_str(), expectedSigner) == 0) {
        return 0;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Organizational Unit does not match.  Expect(%s) Actual(%s)",
                  expectedSigner, orgUnit.c_str());
    return CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED;
}
