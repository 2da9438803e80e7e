// Dynamically loaded libraries; see CHModuleMgr.h.
#include "common/CHModuleMgr.h"

#include "common/CAppLog.h"
#include "common/CManualLock.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

bool modOwnerTrusted(const struct stat& info, uid_t owner)
{
    return info.st_uid == 0 || info.st_uid == owner;
}

const char* modDlError()
{
    const char* text = ::dlerror();
    return text != nullptr ? text : "unknown error";
}

// Every directory from directory ("" is the root) up to the root: owned by root or owner;
// not writable by others, except a root-owned sticky directory above the first.
bool modDirectoriesTrusted(std::string directory, uid_t owner, std::string& reason)
{
    bool containing = true;
    for (;;) {
        const std::string current = directory.empty() ? "/" : directory;
        struct stat info {};
        if (::stat(current.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            reason = "cannot examine " + current;
            return false;
        }
        bool othersWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        bool rootSticky = info.st_uid == 0 && (info.st_mode & S_ISVTX) != 0;
        if (!modOwnerTrusted(info, owner) || (othersWrite && (containing || !rootSticky))) {
            reason = current + " may be changed by another user";
            return false;
        }
        if (directory.empty()) return true;
        directory.erase(directory.rfind('/'));
        containing = false;
    }
}

// How many CHModuleMgr objects of the process hold each library, by handle (the loader
// gives every load of one library the same handle). An unload that leaves the library to
// another of these holders is expected; only the last one's unload says whether the
// library could go. Reading the nodelete flag from the library's dynamic section instead
// would miss a library opened with RTLD_NODELETE or made permanent by a unique symbol, and a
// descriptor-loaded library wrongly taken as gone would free its name for the next one.
// A holder outside these objects (a plain dlopen, a detached handle) is not counted: a
// library it keeps is reported as staying.
//
// The loader knows a descriptor-loaded library by every /proc/self/fd/N name it was loaded
// under, so a holder that unloads while others keep the library leaves its descriptor
// here; the library's descriptors close with the last holder's unload once the library is
// gone, and stay open for good when it is not.
//
// The lock is held around every dlopen and dlclose of these objects, so that a count and
// the loader's own count never disagree while another holder looks; it is taken before the
// loader's lock, and a library's constructors and destructors run under it (it is
// recursive).
struct Holding {
    unsigned int count = 0;
    std::vector<CScopedFd> names;  // descriptors of holders that have unloaded
    // A name the loader knows the library by (the first named holder's), so that the last
    // holder's unload can be judged even when that holder is an attached handle without a
    // name. A descriptor name stays valid: its descriptor is open while the library is held.
    std::string name;
};

struct HolderTable {
    CManualLock lock{500, "CHModuleMgr holders"};
    std::unordered_map<void*, Holding> holders;
};

HolderTable& holderTable()
{
    static HolderTable& table = *new HolderTable;  // never destroyed: holders may be statics
    return table;
}

// Call with the table's lock held. name: what the holder loaded it under (empty: attached).
void addHolderLocked(void* handle, const std::string& name)
{
    if (handle == nullptr) return;
    Holding& holding = holderTable().holders[handle];
    ++holding.count;
    if (holding.name.empty()) holding.name = name;
}

// Call with the table's lock held. Whether other holders still hold the library: then the
// leaving holder's descriptor (name) stays with the library; else the descriptors left by
// earlier holders are handed out to the last one (in names), with the library's name (in
// libraryName).
bool removeHolderLocked(void* handle, CScopedFd& name, std::vector<CScopedFd>& names, std::string& libraryName)
{
    auto& holders = holderTable().holders;
    auto found = holders.find(handle);
    if (found == holders.end()) return false;
    if (--found->second.count != 0) {
        if (name.valid()) found->second.names.push_back(std::move(name));
        return true;
    }
    names = std::move(found->second.names);
    libraryName = std::move(found->second.name);
    holders.erase(found);
    return false;
}

// Descriptors whose names the loader may still know: open for the rest of the process.
void keepOpen(std::vector<CScopedFd>& names)
{
    for (CScopedFd& name : names) (void)name.release();
}

}  // namespace

CHModuleMgr::~CHModuleMgr()
{
    closeHeld();
}

CHModuleMgr& CHModuleMgr::operator=(CHModuleMgr& other)
{
    if (this != &other) {
        closeHeld();
        m_handle = other.m_handle;
        m_name = std::move(other.m_name);
        m_fd = std::move(other.m_fd);
        other.m_handle = nullptr;
        other.m_name.clear();
    }
    return *this;
}

void CHModuleMgr::closeHeld()
{
    long rc = STFreeLibrary();
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CHModuleMgr::STFreeLibrary", rc);
    }
}

bool CHModuleMgr::IsTrustedLocation(const char* path, std::string& resolved, std::string& reason)
{
    return IsTrustedLocation(path, ::geteuid(), resolved, reason);
}

bool CHModuleMgr::IsTrustedLocation(const char* path, uid_t owner, std::string& resolved, std::string& reason)
{
    if (path == nullptr || path[0] != '/') {
        reason = "not an absolute path";
        return false;
    }
    std::unique_ptr<char, decltype(&free)> real(::realpath(path, nullptr), &free);
    if (!real) {
        reason = strerror(errno);
        return false;
    }
    resolved = real.get();
    struct stat info {};
    if (::stat(resolved.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        reason = "not a regular file";
        return false;
    }
    if (!modOwnerTrusted(info, owner) || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        reason = "the file may be changed by another user";
        return false;
    }
    // The place named and the place reached: a link in a directory others may write
    // could be pointed elsewhere.
    const std::string named(path);
    return modDirectoriesTrusted(named.substr(0, named.rfind('/')), owner, reason) &&
           modDirectoriesTrusted(resolved.substr(0, resolved.rfind('/')), owner, reason);
}

long CHModuleMgr::STLoadLibrary(const char* path, bool quiet)
{
    return STLoadLibraryEx(path, RTLD_LAZY, quiet);
}

long CHModuleMgr::STLoadLibraryEx(const char* path, unsigned int mode, bool quiet)
{
    closeHeld();
    if (path == nullptr || path[0] != '/') {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    std::string resolved;
    std::string reason;
    if (!IsTrustedLocation(path, resolved, reason)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "refusing to load '%s': %s", path, reason.c_str());
        return GLOBAL_ERROR_NOT_INITIALIZED;
    }
    {
        CManualLockGuard guard(holderTable().lock);
        m_handle = ::dlopen(resolved.c_str(), static_cast<int>(mode));
        addHolderLocked(m_handle, resolved);
    }
    if (m_handle == nullptr) {
        if (!quiet) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "dlopen unable to load '%s': '%s'", path, modDlError());
        }
        return GLOBAL_ERROR_NOT_INITIALIZED;
    }
    m_name = resolved;
    return 0;
}

long CHModuleMgr::STLoadLibraryFromDescriptor(CScopedFd fd, bool quiet)
{
    closeHeld();
    if (!fd.valid()) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd.get());
    {
        CManualLockGuard guard(holderTable().lock);
        m_handle = ::dlopen(path.c_str(), RTLD_LAZY);
        addHolderLocked(m_handle, path);
    }
    if (m_handle == nullptr) {
        if (!quiet) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "dlopen unable to load '%s': '%s'", path.c_str(), modDlError());
        }
        return GLOBAL_ERROR_NOT_INITIALIZED;
    }
    m_name = path;
    m_fd = std::move(fd);
    return 0;
}

long CHModuleMgr::STGetProcAddress(void*& out, const char* name, bool quiet)
{
    if (m_handle == nullptr) {
        return GLOBAL_ERROR_UNEXPECTED;
    }
    if (name == nullptr) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    ::dlerror();
    out = ::dlsym(m_handle, name);
    if (out == nullptr) {
        if (!quiet) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "dlsym unable to retrieve '%s': '%s'", name, modDlError());
        }
        return GLOBAL_ERROR_NULL_POINTER;
    }
    return 0;
}

long CHModuleMgr::STFreeLibrary()
{
    if (m_handle == nullptr) {
        return 0;
    }
    void* handle = m_handle;
    m_handle = nullptr;
    long rc = 0;
    bool closed = false;
    bool stays = false;
    std::vector<CScopedFd> names;  // left by earlier holders, when this is the last
    std::string libraryName;        // the library's name, when this is the last
    {
        CManualLockGuard guard(holderTable().lock);
        const bool othersHold = removeHolderLocked(handle, m_fd, names, libraryName);
        if (!m_name.empty()) libraryName = m_name;
        closed = ::dlclose(handle) == 0;
        stays = closed && !othersHold && stillLoaded(handle, libraryName);
    }
    if (!closed) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "dlclose", -1, "%s", modDlError());
        rc = GLOBAL_ERROR_UNEXPECTED;
    } else if (stays) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "dlclose", GLOBAL_ERROR_UNEXPECTED,
                              "the library '%s' stays loaded after its unload (it cannot be unloaded)",
                              libraryName.c_str());
        rc = GLOBAL_ERROR_UNEXPECTED;
    }
    if (rc != 0) {
        // The names may still be the loader's: the descriptors stay open for good.
        (void)m_fd.release();
        keepOpen(names);
    }
    m_fd.reset();
    m_name.clear();
    return rc;
}

bool CHModuleMgr::stillLoaded(void* handle, const std::string& name)
{
    if (name.empty()) return false;
    void* again = ::dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (again == nullptr) {
        ::dlerror();  // not loaded: nothing to report
        return false;
    }
    (void)::dlclose(again);  // the reference the look-up took
    return again == handle;
}

void CHModuleMgr::Attach(void* handle)
{
    closeHeld();
    CManualLockGuard guard(holderTable().lock);
    m_handle = handle;
    addHolderLocked(m_handle, std::string());
}

void* CHModuleMgr::Detach()
{
    void* handle = m_handle;
    if (handle != nullptr) {
        std::vector<CScopedFd> names;
        std::string libraryName;
        CManualLockGuard guard(holderTable().lock);
        (void)removeHolderLocked(handle, m_fd, names, libraryName);
        keepOpen(names);
    }
    m_handle = nullptr;
    m_name.clear();
    (void)m_fd.release();
    return handle;
}
