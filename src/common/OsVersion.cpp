// OS record and release tests; see OsVersion.h.
#include "common/OsVersion.h"

#include "common/Version.h"
#include "common/safe_string.h"
#include "platform/COsReleaseReader.h"

#include <cstring>

namespace {

// On macOS: at least 10.<minor>. On Linux: true (see OsVersion.h).
bool macOsAtLeast10(const OsVersionInfo& os, uint32_t minor)
{
    // Linux passes every such minimum, so a true answer does not show that the system is macOS.
    if (os.platform == OS_PLATFORM_LINUX) return true;
    // The minor number matters only for major 10: 11.0 satisfies a minimum of 10.15, while 10.14
    // does not.
    return os.platform == OS_PLATFORM_MAC &&
           (os.versionMajor > 10 || (os.versionMajor == 10 && os.versionMinor >= minor));
}

}  // namespace

OsVersionInfo GetOsVersion(const COsReleaseReader& source)
{
    OsVersionInfo os;
    // Leaves the text fields empty and terminated before anything is copied into them.
    memset(&os, 0, sizeof(os));
    PlatformOsRelease release = source.Read();
    // Set regardless of what the reader returned, so the platform tests do not depend on a
    // successful read.
    os.platform = OS_PLATFORM_LINUX;
    os.versionMajor = release.major;
    os.versionMinor = release.minor;
    os.versionPatch = release.patch;
    // A name longer than the field is cut to fit.
    safe_strlcpyA(os.name, release.name.c_str(), sizeof(os.name));
    // All three parts are written even when zero: 22, 4 and 0 give "22.4.0".
    safe_snprintfA(os.versionText, sizeof(os.versionText), "%u.%u.%u", os.versionMajor,
                   os.versionMinor, os.versionPatch);
    return os;
}

OsVersionInfo GetOsVersion()
{
    // The running system's record, read once per process: the platform tests below are asked
    // by the log's set-up and by every gateway request.
    static const OsVersionInfo running = GetOsVersion(COsReleaseReader());
    // Handed out as a copy, so a caller that alters its record does not change the one kept for
    // the process.
    return running;
}

Version GetOsVersionID(const OsVersionInfo& os)
{
    std::string text = std::to_string(os.versionMajor) + "." + std::to_string(os.versionMinor) +
                       "." + std::to_string(os.versionPatch);
    return Version(text, ".,");
}

Version GetOsVersionID()
{
    return GetOsVersionID(GetOsVersion());
}

std::string GetFriendlyOSInfo(const bool& useRunningSystem, const Version& version)
{
    // An empty version is the mark for "none given"; both tests below compare against it.
    const Version empty("", ".,");
    Version chosen = empty;
    // A version passed in wins even when useRunningSystem is true; the running system is asked
    // only when none was given.
    if (version.compare(empty) != 0) {
        chosen = version;
    } else if (useRunningSystem) {
        chosen = GetOsVersionID();
    }
    std::string result = OS_FRIENDLY_NAME;
    // With no version from either source the result is the bare name, without a trailing space.
    if (chosen.compare(empty) != 0) {
        result += " " + chosen.ToString(0, ".");
    }
    return result;
}

void GetOs_PlatformTypeString(char* buffer, unsigned int size)
{
    if (buffer == nullptr || size == 0) return;
    // The temporary record lives until the end of this statement, which is long enough for the
    // copy; a pointer to its name must not be kept beyond that.
    safe_strlcpyA(buffer, GetOsVersion().name, size);
}

void GetOs_PlatformVersionString(char* buffer, unsigned int size)
{
    if (buffer == nullptr || size == 0) return;
    // A text that does not fit the caller's buffer is cut to size.
    safe_strlcpyA(buffer, GetOsVersion().versionText, size);
}

bool IsOs_UNKNOWN(const OsVersionInfo& os) { return os.platform == OS_PLATFORM_UNKNOWN; }
bool IsOs_WIN32(const OsVersionInfo& os)
{
    // Depends on the numeric order of the platform constants: every value from the first to the
    // last named here counts as Windows, so a new constant must not be placed between them unless
    // it does too.
    return os.platform >= OS_PLATFORM_WIN32S && os.platform <= OS_PLATFORM_WINCE;
}
bool IsOs_WINNT_2000(const OsVersionInfo& os)
{
    // Any version from 5.0 upwards passes, so 5.1 and 6.0 are included; the _Only form below
    // accepts 5.0 alone.
    return os.platform == OS_PLATFORM_WINNT && os.versionMajor >= 5;
}
bool IsOs_WINNT_2000_Only(const OsVersionInfo& os)
{
    return os.platform == OS_PLATFORM_WINNT && os.versionMajor == 5 && os.versionMinor == 0;
}
bool IsOs_MAC(const OsVersionInfo& os) { return os.platform == OS_PLATFORM_MAC; }
bool IsOS_MacOSX_10_9_OrGreater(const OsVersionInfo& os) { return macOsAtLeast10(os, 9); }
bool IsOS_MacOSX_10_10_OrGreater(const OsVersionInfo& os) { return macOsAtLeast10(os, 10); }
bool IsOS_MacOSX_10_11_OrGreater(const OsVersionInfo& os) { return macOsAtLeast10(os, 11); }
bool IsOS_MacOSX_10_12_OrGreater(const OsVersionInfo& os) { return macOsAtLeast10(os, 12); }
bool IsOS_MacOSX_10_13_OrGreater(const OsVersionInfo& os) { return macOsAtLeast10(os, 13); }
bool IsOS_MacOSX_10_15_OrGreater(const OsVersionInfo& os) { return macOsAtLeast10(os, 15); }
bool IsOS_MacOS_11_OrGreater(const OsVersionInfo& os)
{
    if (os.platform == OS_PLATFORM_LINUX) return true;
    return os.platform == OS_PLATFORM_MAC && os.versionMajor >= 11;
}
bool IsOS_MacOSX_With_ARP_Bug(const OsVersionInfo& os)
{
    // Matches exactly 10.9.0 and 10.9.1. Unlike the minimum tests, it is false on Linux.
    return os.platform == OS_PLATFORM_MAC && os.versionMajor == 10 && os.versionMinor == 9 &&
           os.versionPatch <= 1;
}
bool IsOs_LINUX(const OsVersionInfo& os) { return os.platform == OS_PLATFORM_LINUX; }
bool IsOs_SOLARIS(const OsVersionInfo& os) { return os.platform == OS_PLATFORM_SOLARIS; }

// The forms without a record use the one kept by GetOsVersion, whose platform is set to Linux.
// Their answers are therefore fixed: the macOS minimums and IsOs_LINUX give true, the Windows,
// macOS and Solaris tests false.
bool IsOs_UNKNOWN() { return IsOs_UNKNOWN(GetOsVersion()); }
bool IsOs_WIN32() { return IsOs_WIN32(GetOsVersion()); }
bool IsOs_WINNT_2000() { return IsOs_WINNT_2000(GetOsVersion()); }
bool IsOs_WINNT_2000_Only() { return IsOs_WINNT_2000_Only(GetOsVersion()); }
bool IsOs_MAC() { return IsOs_MAC(GetOsVersion()); }
bool IsOS_MacOSX_10_9_OrGreater() { return IsOS_MacOSX_10_9_OrGreater(GetOsVersion()); }
bool IsOS_MacOSX_10_10_OrGreater() { return IsOS_MacOSX_10_10_OrGreater(GetOsVersion()); }
bool IsOS_MacOSX_10_11_OrGreater() { return IsOS_MacOSX_10_11_OrGreater(GetOsVersion()); }
bool IsOS_MacOSX_10_12_OrGreater() { return IsOS_MacOSX_10_12_OrGreater(GetOsVersion()); }
bool IsOS_MacOSX_10_13_OrGreater() { return IsOS_MacOSX_10_13_OrGreater(GetOsVersion()); }
bool IsOS_MacOSX_10_15_OrGreater() { return IsOS_MacOSX_10_15_OrGreater(GetOsVersion()); }
bool IsOS_MacOS_11_OrGreater() { return IsOS_MacOS_11_OrGreater(GetOsVersion()); }
bool IsOS_MacOSX_With_ARP_Bug() { return IsOS_MacOSX_With_ARP_Bug(GetOsVersion()); }
bool IsOs_LINUX() { return IsOs_LINUX(GetOsVersion()); }
bool IsOs_SOLARIS() { return IsOs_SOLARIS(GetOsVersion()); }

// From here on the answers are constants and no record is consulted; the two arguments are unnamed
// because they play no part.
bool CheckOsVersion(unsigned char, unsigned char) { return false; }
bool IsOs_WINNT_XP() { return false; }
bool IsOs_WINNT_XP_Only() { return false; }
bool IsOs_WINNT_XP_HomeEdition() { return false; }
bool IsOs_WINNT_2K3_Only() { return false; }
bool IsOs_Wow64() { return false; }
bool IsOs_Wow64_ARM64() { return false; }
bool IsOs_WIN_VISTA() { return false; }
bool IsOs_WIN_VISTA_Only() { return false; }
bool IsOs_WIN_7() { return false; }
bool IsOs_WIN_7_Only() { return false; }
bool IsOs_WIN_7_SP1() { return false; }
bool IsOs_WIN_8() { return false; }
bool IsOs_WIN_8_Only() { return false; }
bool IsOs_WIN_8Point10() { return false; }
bool IsOs_WIN_8Point10_Only() { return false; }
bool IsOs_WIN_10() { return false; }
bool IsOs_WIN_10_Only() { return false; }
bool IsOs_WIN_11() { return false; }
bool IsOs_WIN_11_Only() { return false; }
bool IsOs_WIN_Server() { return false; }
// The distribution is not examined, so these Red Hat and Ubuntu tests answer false on those
// systems too; IsOs_LINUX is the test that recognises Linux.
bool IsOs_LINUX_RedHat() { return false; }
bool IsOs_LINUX_RedHat_7_Only() { return false; }
bool IsOs_LINUX_Ubuntu() { return false; }
bool IsOs_LINUX_Ubuntu_1804_OrGreater() { return false; }
bool IsOs_PalmWebOS() { return false; }
bool IsOs_AppleIOS() { return false; }
bool IsOs_WindowsPhone() { return false; }
bool IsOS_AppleIOS_7_OrGreater() { return false; }
bool IsOS_AppleIOS_10_OrGreater() { return false; }
bool IsOS_AppleIOS_12_OrGreater() { return false; }
bool IsOs_Android() { return false; }
bool IsOs_ChromeOS() { return false; }
bool IsOsType_Mobile() { return false; }
