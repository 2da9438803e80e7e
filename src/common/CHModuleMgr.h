// Owner of one dynamically loaded library handle (the posture module, for instance) and
// look-up of its symbols. Only a library in a trusted place is loaded: an absolute path
// whose file and containing directory are owned by root or this process's user and
// writable by nobody else, reached through directories that are the same or are
// root-owned and sticky (/tmp). So no other user can swap the file between the check and
// the load. One thread uses an object at a time; objects on different threads may hold the
// same library (the process-wide count of its holders has a lock of its own).
#pragma once

#include "common/StatusCodes.h"
#include "platform/CScopedFd.h"

#include <string>
#include <sys/types.h>

class CHModuleMgr
{
public:
    CHModuleMgr() = default;
    ~CHModuleMgr();  // closes the library held
    CHModuleMgr(const CHModuleMgr&) = delete;
    // Closes its own library and takes over the other's (with its name and descriptor),
    // leaving the other empty.
    CHModuleMgr& operator=(CHModuleMgr& other);

    // RTLD_LAZY. 0; GLOBAL_ERROR_BAD_PARAMETER for a null or relative path;
    // GLOBAL_ERROR_NOT_INITIALIZED when the place is not trusted (always logged) or the
    // loader fails (logged unless quiet). A library held before is closed first.
    long STLoadLibrary(const char* path, bool quiet);
    long STLoadLibraryEx(const char* path, unsigned int mode, bool quiet);
    // RTLD_LAZY, from an open descriptor the caller has checked (a sealed copy of checked
    // bytes): no second look-up of any path. The object keeps the descriptor open while the
    // library is loaded: the loader knows a library by the name it was loaded under
    // (/proc/self/fd/N), and a number freed at once could name the next library, which the
    // loader would then take for this one. GLOBAL_ERROR_BAD_PARAMETER for an invalid
    // descriptor; GLOBAL_ERROR_NOT_INITIALIZED when the loader fails (logged unless quiet).
    long STLoadLibraryFromDescriptor(CScopedFd fd, bool quiet);
    // 0; GLOBAL_ERROR_UNEXPECTED with nothing loaded; GLOBAL_ERROR_BAD_PARAMETER for a
    // null name; GLOBAL_ERROR_NULL_POINTER when the symbol is missing (logged unless quiet).
    long STGetProcAddress(void*& out, const char* name, bool quiet);
    // 0; GLOBAL_ERROR_UNEXPECTED when the loader fails to close, or when this was the last
    // object holding the library and it stays mapped after the close (one marked nodelete,
    // or holding a unique C++ symbol, or held outside these objects): logged. While another
    // object holds it, the library staying is expected and not reported. The handle is gone
    // either way. The descriptor of a descriptor-loaded library stays open while the library
    // is loaded (left to another holder, it closes with the last holder's unload), and for
    // the rest of the process when it stays in place, so that its name is never given to
    // another library.
    long STFreeLibrary();
    // An attached handle has no name of its own but counts as a holder of its library; as
    // the last holder its unload is judged under a name another holder loaded the library
    // by (whose descriptor then stays open while the library stays), and not judged when
    // none did. Detach hands the handle out (no longer counted) and forgets the name; a
    // descriptor stays open for the rest of the process.
    void Attach(void* handle);
    void* Detach();

    // Whether path may be loaded; reason says why not. resolved: the path without links.
    static bool IsTrustedLocation(const char* path, std::string& resolved, std::string& reason);
    // The same check for installed code that must be root's or owner's (0: root's alone).
    static bool IsTrustedLocation(const char* path, uid_t owner, std::string& resolved, std::string& reason);

private:
    void closeHeld();
    // After the close of handle: whether the loader still has that library under name.
    static bool stillLoaded(void* handle, const std::string& name);

    void* m_handle = nullptr;
    std::string m_name;  // what the library was loaded under; empty for an attached handle
    CScopedFd m_fd;      // the descriptor of a descriptor load, open while it is loaded
};
