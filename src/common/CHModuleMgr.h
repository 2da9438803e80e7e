// Owner of one dynamically loaded library handle (the posture module, for instance) and
// look-up of its symbols. Only a library in a trusted place is loaded: an absolute path
// whose file and containing directory are owned by root or this process's user and
// writable by nobody else, reached through directories that are the same or are
// root-owned and sticky (/tmp). So no other user can swap the file between the check and
// the load. One thread uses an object at a time.
#pragma once

#include "common/StatusCodes.h"

#include <string>

class CHModuleMgr
{
public:
    CHModuleMgr() = default;
    ~CHModuleMgr();  // closes the library held
    CHModuleMgr(const CHModuleMgr&) = delete;
    // Closes its own library and takes over the other's, leaving the other empty.
    CHModuleMgr& operator=(CHModuleMgr& other);

    // RTLD_LAZY. 0; GLOBAL_ERROR_BAD_PARAMETER for a null or relative path;
    // GLOBAL_ERROR_NOT_INITIALIZED when the place is not trusted (always logged) or the
    // loader fails (logged unless quiet). A library held before is closed first.
    long STLoadLibrary(const char* path, bool quiet);
    long STLoadLibraryEx(const char* path, unsigned int mode, bool quiet);
    // RTLD_LAZY, from an open descriptor the caller has checked (a sealed copy of checked
    // bytes): no second look-up of any path. GLOBAL_ERROR_BAD_PARAMETER for a negative
    // descriptor; GLOBAL_ERROR_NOT_INITIALIZED when the loader fails (logged unless quiet).
    long STLoadLibraryFromDescriptor(int fd, bool quiet);
    // 0; GLOBAL_ERROR_UNEXPECTED with nothing loaded; GLOBAL_ERROR_BAD_PARAMETER for a
    // null name; GLOBAL_ERROR_NULL_POINTER when the symbol is missing (logged unless quiet).
    long STGetProcAddress(void*& out, const char* name, bool quiet);
    // 0; GLOBAL_ERROR_UNEXPECTED when the loader fails to close (the handle is gone anyway).
    long STFreeLibrary();
    void Attach(void* handle);
    void* Detach();

    // Whether path may be loaded; reason says why not. resolved: the path without links.
    static bool IsTrustedLocation(const char* path, std::string& resolved, std::string& reason);

private:
    void closeHeld();

    void* m_handle = nullptr;
};
