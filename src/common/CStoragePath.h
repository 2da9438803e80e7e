// CStoragePath answers every directory the library reads or writes: the installation
// directory and what lies below it, the users' home-based data directories, the
// graphical client's resources, the log directory and the temporary directory. Answers
// are computed on each call from the roots given at construction and from the system.
//
// It is a reference-counted process-wide singleton (CRefCountedSingleton): unlike the
// other services, CreateSingletonInstance hands out the existing instance with one more
// acquisition instead of refusing. Holders use CInstanceSmartPtr<CStoragePath>. The
// directory operations read only constant state and the system, so any thread may call
// them on an acquired instance.
//
// Per-user directories need a home directory: when neither the password database nor
// HOME (for the calling user) gives an absolute one, they fail with
// CSTORAGEPATH_ERROR_NO_HOME_DIRECTORY (the string forms answer an empty string) rather
// than answering a path relative to the working directory.
#pragma once

#include "common/CRefCountedSingleton.h"
#include "common/StatusCodes.h"
#include "common/VpnTunnelScope.h"

#include <cstdint>
#include <functional>
#include <string>

// No home directory can be found for the user whose data path was asked for.
constexpr long CSTORAGEPATH_ERROR_NO_HOME_DIRECTORY = VPN_STATUS(0x9E, 13);

// Per-user data subdirectory: 1 ".vpn", 2 ".yrmposture"; any other value none.
enum PreferenceSubpath : int {
    PREFERENCE_SUBPATH_NONE = 0,
    PREFERENCE_SUBPATH_VPN = 1,
    PREFERENCE_SUBPATH_YRMPOSTURE = 2,
};

class CStoragePath : public CRefCountedSingleton<CStoragePath, StatusComponent::CSTORAGEPATH>
{
public:
    // Where the answers are rooted. System() gives the real ones; tests give their own.
    struct Roots
    {
        std::string installDir;  // absolute; the main path is this followed by "/"
        std::string tempDir;     // absolute; answered by GetOSTempPath followed by "/"
        // Home directory of a user from the password database; an empty name is the
        // calling process's real user. False when there is no entry.
        std::function<bool(const std::string& userName, std::string& home)> userHome;
        // Value of HOME; false when it is not set.
        std::function<bool(std::string& value)> homeVariable;

        static Roots System();
    };

    // The string argument is accepted for the callers that pass one; it has no effect.
    CStoragePath(long& result, const std::string& ignored);
    // Result 0, or CSTORAGEPATH_ERROR_BAD_PARAMETER when a root is not absolute or a
    // look-up function is missing.
    CStoragePath(long& result, const Roots& roots);
    virtual ~CStoragePath();

    CStoragePath(const CStoragePath&) = delete;
    CStoragePath& operator=(const CStoragePath&) = delete;

    // Creates the instance, or hands out the registered one with one more acquisition.
    static long CreateSingletonInstance(CStoragePath*& out, const std::string& text);
    static long CreateSingletonInstance(CStoragePath*& out, const Roots& roots);

    // Machine-wide directories.
    std::string GetMainPath(long ignored = 0, bool ignoredFlag = false) const;
    std::string GetBinariesPath(long ignored = 0) const;
    std::string GetVpnGlobalDataPath() const;
    std::string GetVpnProfilesPath(VPN_TUNNEL_SCOPE scope) const;  // no trailing "/"
    std::string GetPhoneHomeDataPath() const;                     // no trailing "/"

    // Per-user directories, each ending in "/". An empty user name is the calling
    // process's user. The status forms answer 0 or CSTORAGEPATH_ERROR_NO_HOME_DIRECTORY
    // (out emptied); the string forms answer an empty string on that failure.
    long GetUserProgramDataPath(const std::string& userName, std::string& out) const;
    std::string GetUserProgramDataPath(const std::string& userName) const;
    long GetUserDataPath(PreferenceSubpath subpath, const std::string& userName,
                         bool noSubpath, std::string& out) const;
    std::string GetUserDataPath(PreferenceSubpath subpath, const std::string& userName,
                                bool noSubpath) const;
    long GetPreferencePath(bool perUser, PreferenceSubpath subpath, const std::string& userName,
                           bool noSubpath, std::string& out) const;
    std::string GetPreferencePath(bool perUser, PreferenceSubpath subpath,
                                  const std::string& userName, bool noSubpath) const;

    // The graphical client's resources directory followed by "/", or empty.
    std::string GetUIResourcesPath() const;
    // The calling user's home + "/.vexlo/vpn/log/"; empty (logged) when HOME is not set
    // or no home directory is found.
    std::string GetUILogPath() const;
    // out = the temporary directory followed by "/"; 0, or CSTORAGEPATH_ERROR_TEMPPATH_TOO_BIG
    // when maxLength is below its length.
    long GetOSTempPath(std::string& out, unsigned long maxLength) const;

private:
    long homeOf(const std::string& userName, std::string& home) const;

    std::string m_mainPath;
    std::string m_tempPath;
    Roots m_roots;
};

extern template class CRefCountedSingleton<CStoragePath, StatusComponent::CSTORAGEPATH>;
