// Storage paths of the library (see CStoragePath.h).
#include "common/CStoragePath.h"

#include "common/CAppLog.h"
#include "platform/CUserDatabase.h"
#include "platform/PlatformBundle.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <unistd.h>

#ifndef VPN_DEFAULT_INSTALL_DIR
// Builds the library's paths as strings from a set of roots: an install directory, a temp
// directory and two home lookups. The constructor checks the roots and stores both directories
// ending in one slash, so the getters simply append to them. Per-user paths are resolved anew on
// each call through homeOf. The overloads that return a string wrap those that return a status and
// answer an empty string on failure. Instances come from CreateSingletonInstance, which leaves
// counting and registration to the base class.
#define VPN_DEFAULT_INSTALL_DIR "/opt/vexlo/morrowline"
#endif

template class CRefCountedSingleton<CStoragePath, StatusComponent::CSTORAGEPATH>;

namespace {

constexpr const char* kDefaultTempDir = "/tmp";
constexpr const char* kBinariesFolder = "bin/";
constexpr const char* kVpnFolder = "vpn";
constexpr const char* kProfileFolder = "profile";
constexpr const char* kMgmtProfileFolder = "profile/mgmttun";
constexpr const char* kPhoneHomeFolder = "CustomerExperienceFeedback";
constexpr const char* kPhoneHomeModuleData = "moduledata";
constexpr const char* kUILogFolder = ".vexlo/vpn/log/";
// The bundle service hands paths out through a buffer of this size.
constexpr size_t kMaxResourcesPathLength = 1024;

// An embedded NUL is refused because C calls would see the path cut short at that point.
bool isAbsolute(const std::string& path)
{
    return !path.empty() && path[0] == '/' && path.find('\0') == std::string::npos;
}

// The directory followed by exactly one "/".
std::string withSlash(const std::string& dir)
{
    // "/opt/x//" becomes "/opt/x/" and "/" stays "/". An empty string would also become "/", so
    // callers pass only paths that isAbsolute has accepted.
    std::string out = dir;
    while (!out.empty() && out.back() == '/') {
        out.pop_back();
    }
    out += '/';
    return out;
}

bool passwordDatabaseHome(const std::string& userName, std::string& home)
{
    home.clear();
    UserAccount account;
    // An empty name means the real user ID of the process, not the effective one.
    const int rc = userName.empty() ? UserDatabase::FindById(::getuid(), account)
                                    : UserDatabase::FindByName(userName.c_str(), account, false);
    if (rc != 0) {
        return false;
    }
    home = account.home;
    return true;
}

bool environmentHome(std::string& value)
{
    // A HOME that is set but empty still counts as found here; homeOf rejects it through
    // isAbsolute.
    const char* home = ::getenv("HOME");
    if (home == nullptr) {
        return false;
    }
    value = home;
    return true;
}

const char* subpathName(PreferenceSubpath subpath)
{
    switch (subpath) {
    case PREFERENCE_SUBPATH_VPN:
        return "vpn";
    case PREFERENCE_SUBPATH_YRMPOSTURE:
        return "yrmposture";
    default:
        return nullptr;
    }
}

}  // namespace

CStoragePath::Roots CStoragePath::Roots::System()
{
    Roots roots;
    roots.installDir = VPN_DEFAULT_INSTALL_DIR;
    roots.tempDir = kDefaultTempDir;
    roots.userHome = passwordDatabaseHome;
    roots.homeVariable = environmentHome;
    return roots;
}

CStoragePath::CStoragePath(long& result, const std::string& /*ignored*/)
    : CStoragePath(result, Roots::System())
{
}

// A constructor can't return a status, so it goes out through result. On a bad root the path
// members stay empty, and createInstance destroys the object without registering it.
CStoragePath::CStoragePath(long& result, const Roots& roots) : m_roots(roots)
{
    result = GLOBAL_SUCCESS;
    // Both lookups must be callable, since later methods invoke them without checking.
    if (!isAbsolute(roots.installDir) || !isAbsolute(roots.tempDir) || !roots.userHome ||
        !roots.homeVariable) {
        result = CSTORAGEPATH_ERROR_BAD_PARAMETER;
        return;
    }
    m_mainPath = withSlash(roots.installDir);
    m_tempPath = withSlash(roots.tempDir);
}

CStoragePath::~CStoragePath() = default;

long CStoragePath::CreateSingletonInstance(CStoragePath*& out, const std::string& /*text*/)
{
    return CreateSingletonInstance(out, Roots::System());
}

long CStoragePath::CreateSingletonInstance(CStoragePath*& out, const Roots& roots)
{
    // With JOIN, a call made while an instance exists shares that instance and ignores the roots
    // passed in. The nothrow allocation matters: createInstance turns a null into its
    // out-of-memory status.
    return createInstance(out, IfRegistered::JOIN, "CStoragePath", [&roots](long& result) {
        return new (std::nothrow) CStoragePath(result, roots);
    });
}

std::string CStoragePath::GetMainPath(long, bool) const
{
    return m_mainPath;
}

std::string CStoragePath::GetBinariesPath(long) const
{
    return m_mainPath + kBinariesFolder;
}

std::string CStoragePath::GetVpnGlobalDataPath() const
{
    return m_mainPath + kVpnFolder + "/";
}

std::string CStoragePath::GetVpnProfilesPath(VPN_TUNNEL_SCOPE scope) const
{
    // With install root "/opt/x" this gives "/opt/x/vpn/profile" or "/opt/x/vpn/profile/mgmttun",
    // without the trailing slash that GetVpnGlobalDataPath has.
    return GetVpnGlobalDataPath() +
           (scope == VPN_TUNNEL_SCOPE_MANAGEMENT ? kMgmtProfileFolder : kProfileFolder);
}

std::string CStoragePath::GetPhoneHomeDataPath() const
{
    return m_mainPath + kPhoneHomeFolder + "/" + kPhoneHomeModuleData;
}

long CStoragePath::homeOf(const std::string& userName, std::string& home) const
{
    home.clear();
    std::string candidate;
    // An account whose home is empty or relative is treated like a missing account.
    if (m_roots.userHome(userName, candidate) && isAbsolute(candidate)) {
        home = candidate;
        return GLOBAL_SUCCESS;
    }
    // A process whose user has no entry (a container, say) still has its HOME.
    if (userName.empty() && m_roots.homeVariable(candidate) && isAbsolute(candidate)) {
        home = candidate;
        return GLOBAL_SUCCESS;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Error retrieving user pswd struct.");
    return CSTORAGEPATH_ERROR_NO_HOME_DIRECTORY;
}

long CStoragePath::GetUserProgramDataPath(const std::string& userName, std::string& out) const
{
    out.clear();
    std::string home;
    const long rc = homeOf(userName, home);
    if (rc == GLOBAL_SUCCESS) {
        out = withSlash(home);
    }
    return rc;
}

std::string CStoragePath::GetUserProgramDataPath(const std::string& userName) const
{
    std::string out;
    GetUserProgramDataPath(userName, out);
    return out;
}

long CStoragePath::GetUserDataPath(PreferenceSubpath subpath, const std::string& userName,
                                   bool noSubpath, std::string& out) const
{
    const long rc = GetUserProgramDataPath(userName, out);
    if (rc != GLOBAL_SUCCESS) {
        return rc;
    }
    const char* name = subpathName(subpath);
    // For home "/home/u", the VPN subpath gives "/home/u/.vpn/". With noSubpath set, or a subpath
    // that has no name, the result stays "/home/u/".
    if (!noSubpath && name != nullptr) {
        out += std::string(".") + name + "/";
    }
    return GLOBAL_SUCCESS;
}

std::string CStoragePath::GetUserDataPath(PreferenceSubpath subpath, const std::string& userName,
                                          bool noSubpath) const
{
    std::string out;
    // The status can be dropped because out has been cleared whenever the lookup fails.
    GetUserDataPath(subpath, userName, noSubpath, out);
    return out;
}

long CStoragePath::GetPreferencePath(bool perUser, PreferenceSubpath subpath,
                                     const std::string& userName, bool noSubpath,
                                     std::string& out) const
{
    if (perUser) {
        return GetUserDataPath(subpath, userName, noSubpath, out);
    }
    // The shared location ignores subpath, userName and noSubpath, and can't fail.
    out = GetVpnGlobalDataPath();
    return GLOBAL_SUCCESS;
}

std::string CStoragePath::GetPreferencePath(bool perUser, PreferenceSubpath subpath,
                                            const std::string& userName, bool noSubpath) const
{
    std::string out;
    GetPreferencePath(perUser, subpath, userName, noSubpath, out);
    return out;
}

std::string CStoragePath::GetUIResourcesPath() const
{
    PlatformBundle bundle;
    if (!PlatformBundle::GetBundleWithIdentifier(PlatformBundle::GUI_BUNDLE_IDENTIFIER,
                                                 m_mainPath, bundle)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "CFBundleGetBundleWithIdentifier returned NULL");
        return std::string();
    }
    std::string resources;
    if (!bundle.CopyResourcesDirectory(resources)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "CFBundleCopyResourcesDirectoryURL returned NULL");
        return std::string();
    }
    // The limit leaves room for a terminating NUL: 1023 characters pass, 1024 do not.
    if (resources.size() >= kMaxResourcesPathLength || !isAbsolute(resources)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "CFURLGetFileSystemRepresentation returned false");
        return std::string();
    }
    return resources + "/";
}

std::string CStoragePath::GetUILogPath() const
{
    std::string variable;
    // Only the presence of the variable is tested; the path itself comes from homeOf, which
    // prefers the account's entry.
    if (!m_roots.homeVariable(variable)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Error retrieving user home.");
        return std::string();
    }
    std::string home;
    if (homeOf(std::string(), home) != GLOBAL_SUCCESS) {
        return std::string();
    }
    std::printf("Home directory is %s\n", home.c_str());
    return withSlash(home) + kUILogFolder;
}

long CStoragePath::GetOSTempPath(std::string& out, unsigned long maxLength) const
{
    out = m_tempPath;
    // The length excludes a terminating NUL: "/tmp/" passes with maxLength 5 and fails with 4. On
    // failure out still holds the whole path.
    if (maxLength < out.size()) {
        return CSTORAGEPATH_ERROR_TEMPPATH_TOO_BIG;
    }
    return GLOBAL_SUCCESS;
}
