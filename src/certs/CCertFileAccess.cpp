// Access rules of the PEM certificate store files (see CCertFileAccess.h).
#include "certs/CCertFileAccess.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "certs/CertStatusCodes.h"
#include "common/CAppLog.h"
#include "platform/CScopedFd.h"

namespace {

// Why the rules refuse what st describes, or null when they admit it.
const char* certFileRefusal(const struct stat& st, bool rootOwned, bool privateKey)
{
    if (rootOwned && st.st_uid != 0) {
        return "not owned by root";
    }
    if (rootOwned && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "writable by group or others";
    }
    if (privateKey && (st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        return "readable by group or others";
    }
    return nullptr;
}

}  // namespace

long CCertFileAccess::ReadFile(const std::string& path, const Rules& rules, std::vector<unsigned char>& out)
{
    out.clear();
    CScopedFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    if (const char* refusal = certFileRefusal(st, rules.rootOwned, rules.privateKey)) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "fstat", CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED,
                              "Refusing certificate store file %s: %s", path.c_str(), refusal);
        return CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED;
    }
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > MAX_FILE_SIZE) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Certificate store file %s is too large", path.c_str());
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    // One byte more than fstat promised: a file that fills it grew while it was read and
    // is refused. The buffer never grows, so no copy of a key is left in freed memory.
    out.resize(static_cast<size_t>(st.st_size) + 1);
    size_t filled = 0;
    while (filled < out.size()) {
        const ssize_t got = ::read(fd.get(), out.data() + filled, out.size() - filled);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            Wipe(out);
            return CERTSTORE_ERROR_CERT_NOT_FOUND;
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<size_t>(got);
    }
    if (filled == out.size()) {
        Wipe(out);
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Certificate store file %s changed while it was read", path.c_str());
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    OPENSSL_cleanse(out.data() + filled, out.size() - filled);
    out.resize(filled);
    return 0;
}

long CCertFileAccess::CheckFolder(const std::string& path, bool rootOwned)
{
    CScopedFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    if (const char* refusal = certFileRefusal(st, rootOwned, false)) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "fstat", CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED,
                              "Refusing certificate folder %s: %s", path.c_str(), refusal);
        return CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED;
    }
    return 0;
}

void CCertFileAccess::Wipe(std::vector<unsigned char>& bytes)
{
    if (!bytes.empty()) {
        OPENSSL_cleanse(bytes.data(), bytes.size());
    }
    bytes.clear();
}
