// Access rules of the certificate store folders and files (see CCertFileAccess.h).
#include "certs/CCertFileAccess.h"

#include <cerrno>
#include <cstring>
#include <strings.h>
#include <dirent.h>
#include <fcntl.h>
#include <atomic>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "certs/CertStatusCodes.h"
#include "common/CAppLog.h"
#include "platform/CScopedFd.h"

namespace {

// Why the rules refuse what st describes, or null when they admit it.
const char* certFileRefusal(const struct stat& st, const CCertFileAccess::Rules& rules, bool privateKey)
{
    // Root passes whatever rules.owner says. With owner 1000, files of uid 0 and 1000 pass and one
    // of uid 1001 is refused; with owner 0, root's alone pass.
    if (rules.ownerChecked && st.st_uid != 0 && st.st_uid != rules.owner) {
        return rules.owner == 0 ? "not owned by root" : "not owned by root or the store's account";
    }
    // Mode 0644 passes; 0664 is refused for its group write bit.
    if (rules.ownerChecked && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "writable by group or others";
    }
    // This test does not depend on ownerChecked, so a key file is held to it even under rules that
    // check no owner: 0600 passes, 0640 does not.
    if (privateKey && (st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        return "readable by group or others";
    }
    return nullptr;
}

// The path without its trailing slashes: "folder/" would make open(2) follow a link named
// folder whatever O_NOFOLLOW says. "/" stays "/".
std::string certFolderPath(const std::string& path)
{
    std::string trimmed = path;
    // "folder//" loses both slashes; the size test stops the loop at one character, which keeps
    // the root folder from becoming an empty path.
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    return trimmed;
}

struct CertFolderStreamClose
{
    // closedir also closes the descriptor under the stream.
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

// Atomic because listings may run on any thread while a test switches it.
std::atomic<bool> s_entryTypesUnknown{false};

}  // namespace

CCertFileAccess::Rules CCertFileAccess::MachineRules()
{
    Rules rules;
    rules.ownerChecked = true;
    rules.owner = 0;
    return rules;
}

CCertFileAccess::Rules CCertFileAccess::AccountRules(uid_t account)
{
    Rules rules;
    rules.ownerChecked = true;
    rules.owner = account;
    return rules;
}

long CCertFileAccess::OpenFolder(const std::string& path, const Rules& rules, CScopedFd& folder, struct stat* opened)
{
    // Emptied first, so that after a failure the caller does not go on with a folder opened
    // earlier.
    folder.reset();
    if (path.empty()) {
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    // O_NOFOLLOW concerns the last component only; links further up in the path are still
    // followed.
    CScopedFd fd(::open(certFolderPath(path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        // These two codes mean that something is there but is no real folder, which is refused and
        // logged. Any other failure, a missing folder or denied access alike, counts as not found.
        if (errno == ELOOP || errno == ENOTDIR) {
            // A link, or something else where the folder should be.
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "open", CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED,
                                  "Refusing certificate folder %s: not a folder", path.c_str());
            return CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED;
        }
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    // The private-key rule is switched off here whatever rules.privateKey says: a folder that
    // others may read is acceptable, one they may write is not.
    if (const char* refusal = certFileRefusal(st, rules, false)) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "fstat", CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED,
                              "Refusing certificate folder %s: %s", path.c_str(), refusal);
        return CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED;
    }
    // The descriptor is handed out only after the checks have passed, so a caller never holds a
    // refused folder.
    folder = std::move(fd);
    if (opened != nullptr) {
        *opened = st;
    }
    return 0;
}

long CCertFileAccess::CheckFolder(const std::string& path, const Rules& rules)
{
    CScopedFd folder;
    return OpenFolder(path, rules, folder);
}

long CCertFileAccess::ListFolder(int folderFd, std::vector<std::string>& names)
{
    names.clear();
    std::vector<FolderEntry> entries;
    const long rc = ListFolder(folderFd, entries);
    for (FolderEntry& entry : entries) {
        names.push_back(std::move(entry.name));
    }
    return rc;
}

long CCertFileAccess::ListFolder(int folderFd, std::vector<FolderEntry>& entries)
{
    entries.clear();
    // fdopendir takes over a descriptor of its own; the caller's stays open for openat.
    CScopedFd own(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
    if (!own) {
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    // If fdopendir fails it has not taken the descriptor, and own still closes it.
    std::unique_ptr<DIR, CertFolderStreamClose> dir(::fdopendir(own.get()));
    if (!dir) {
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    // The duplicate shares its read position with folderFd. Without the rewind that follows, a
    // second listing of the same folder would begin where the first one stopped.
    own.release();  // the stream's now
    ::rewinddir(dir.get());
    const bool typesUnknown = s_entryTypesUnknown.load();
    while (const dirent* entry = ::readdir(dir.get())) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            entries.push_back(FolderEntry{entry->d_name, typesUnknown ? static_cast<unsigned char>(DT_UNKNOWN)
                                                                      : entry->d_type});
        }
    }
    return 0;
}

bool CCertFileAccess::IsRegularFileEntry(int folderFd, const FolderEntry& entry)
{
    if (entry.type != DT_UNKNOWN) {
        return entry.type == DT_REG;
    }
    struct stat st {};
    // Without following links, a link reports itself and not its target. An entry that has
    // vanished since the listing makes fstatat fail and counts as not regular.
    return ::fstatat(folderFd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

long CCertFileAccess::ReadFileAt(int folderFd, const std::string& name, const std::string& path, const Rules& rules,
                                 std::vector<unsigned char>& out, struct stat* opened)
{
    out.clear();
    if (opened != nullptr) {
        *opened = {};
    }
    // A slash would let openat leave the opened folder. The name ".." gets past this test but is a
    // directory, which the regular-file test below turns away.
    if (name.empty() || name.find('/') != std::string::npos) {
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the FIFO is then
    // refused as no regular file.
    CScopedFd fd(::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    // Filled in before the checks, so the caller gets the status of a refused or oversized file
    // too.
    if (opened != nullptr) {
        *opened = st;
    }
    if (!S_ISREG(st.st_mode)) {
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    if (const char* refusal = certFileRefusal(st, rules, rules.privateKey)) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "fstat", CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED,
                              "Refusing certificate store file %s: %s", path.c_str(), refusal);
        return CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED;
    }
    // The sign is tested first, because a negative size cast to unsigned would turn into a huge
    // number.
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > MAX_FILE_SIZE) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Certificate store file %s is too large", path.c_str());
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    // One byte more than fstat promised: a file that fills it grew while it was read and
    // is refused. The buffer never grows, so no copy of a key is left in freed memory.
    out.resize(static_cast<size_t>(st.st_size) + 1);
    size_t filled = 0;
    // For a file of 1000 bytes the buffer has 1001: the reads give 1000, then 0 ends the loop with
    // filled at 1000. Had the file grown, the extra byte would be filled as well and the test
    // after the loop would refuse it.
    while (filled < out.size()) {
        const ssize_t got = ::read(fd.get(), out.data() + filled, out.size() - filled);
        // A signal interrupted the call before it read anything; this is no error of the file.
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

long CCertFileAccess::ReadFile(const std::string& path, const Rules& rules, std::vector<unsigned char>& out)
{
    out.clear();
    const size_t slash = path.rfind('/');
    // "/a/b.pem" splits into "/a" and "b.pem". A path without a slash or with nothing after the
    // last one names no file in a folder.
    if (slash == std::string::npos || slash + 1 == path.size()) {
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    }
    Rules folderRules = rules;
    folderRules.privateKey = false;
    CScopedFd folder;
    // For "/b.pem" the text before the slash is empty, and OpenFolder would report an empty path
    // as not found; so the root folder is named explicitly.
    const long rc = OpenFolder(slash == 0 ? std::string("/") : path.substr(0, slash), folderRules, folder);
    if (rc != 0) {
        return rc;
    }
    return ReadFileAt(folder.get(), path.substr(slash + 1), path, rules, out);
}

bool CCertFileAccess::IsCertFileName(const std::string& name)
{
    // Only the last dot counts: "ca.old.PEM" is accepted, "ca.pem.bak" is not.
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
        return false;
    }
    const char* extension = name.c_str() + dot + 1;
    return ::strcasecmp(extension, "pem") == 0 || ::strcasecmp(extension, "crt") == 0;
}

void CCertFileAccess::SetEntryTypesUnknownForTesting(bool unknown)
{
    s_entryTypesUnknown.store(unknown);
}

void CCertFileAccess::Wipe(std::vector<unsigned char>& bytes)
{
    if (!bytes.empty()) {
        // clear() alone only sets the size to zero and would leave the bytes in the vector's
        // memory. OPENSSL_cleanse is a write that the compiler does not drop.
        OPENSSL_cleanse(bytes.data(), bytes.size());
    }
    bytes.clear();
}
