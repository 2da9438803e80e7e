// Operating-system name and version in one portable record, and the family of yes/no
// release tests that callers choose behaviour by. Every call reads the system afresh;
// nothing is cached, so any thread may call.
//
// On Linux the record is filled from os-release and uname (platform/COsReleaseReader):
// platform OS_PLATFORM_LINUX, the distribution's name and its version (else the
// kernel's). What the tests mean here:
// - IsOs_LINUX is true; IsOs_MAC, the Windows and Solaris tests are false.
// - The macOS "..._OrGreater" tests answer whether the system provides what the named
//   macOS release gave the library's callers. The Linux stand-ins always provide the
//   newest behaviour (for example the "unified logging" back end, which writes to
//   syslog here), so on Linux they are true. IsOS_MacOSX_With_ARP_Bug is false.
// - For a record of platform OS_PLATFORM_MAC (tests pass one) they compare versions as
//   on macOS.
// - GetFriendlyOSInfo names the system OS_FRIENDLY_NAME ("Linux").
// - The probes of other platforms and distributions answer false without reading
//   anything: nothing in this library chooses by them.
#pragma once

#include <cstdint>
#include <string>

class COsReleaseReader;
class Version;

enum : uint32_t {
    OS_PLATFORM_UNKNOWN = 0,
    OS_PLATFORM_WIN32S = 1,
    OS_PLATFORM_WIN9X = 2,
    OS_PLATFORM_WINNT = 3,
    OS_PLATFORM_WINCE = 4,
    OS_PLATFORM_MAC = 5,
    OS_PLATFORM_LINUX = 6,
    OS_PLATFORM_SOLARIS = 7,
};

constexpr unsigned int OS_NAME_SIZE = 64;
constexpr unsigned int OS_VERSION_TEXT_SIZE = 256;

struct OsVersionInfo
{
    uint32_t platform;
    uint32_t versionMajor;
    uint32_t versionMinor;
    uint32_t versionPatch;
    char name[OS_NAME_SIZE];                 // NUL-terminated
    char versionText[OS_VERSION_TEXT_SIZE];  // "%u.%u.%u" of the three numbers
};

OsVersionInfo GetOsVersion();
OsVersionInfo GetOsVersion(const COsReleaseReader& source);

// The record's three numbers as a Version (separators ".,").
Version GetOsVersionID();
Version GetOsVersionID(const OsVersionInfo& os);

// The system's display name, OS_FRIENDLY_NAME, followed by " " and a version: the given
// one when it is not empty, else the running system's when useRunningSystem is true.
constexpr char OS_FRIENDLY_NAME[] = "Linux";
std::string GetFriendlyOSInfo(const bool& useRunningSystem, const Version& version);

void GetOs_PlatformTypeString(char* buffer, unsigned int size);
void GetOs_PlatformVersionString(char* buffer, unsigned int size);

// Tests of the running system.
bool IsOs_UNKNOWN();
bool IsOs_WIN32();
bool IsOs_WINNT_2000();
bool IsOs_WINNT_2000_Only();
bool IsOs_MAC();
bool IsOS_MacOSX_10_9_OrGreater();
bool IsOS_MacOSX_10_10_OrGreater();
bool IsOS_MacOSX_10_11_OrGreater();
bool IsOS_MacOSX_10_12_OrGreater();
bool IsOS_MacOSX_10_13_OrGreater();
bool IsOS_MacOSX_10_15_OrGreater();
bool IsOS_MacOS_11_OrGreater();
bool IsOS_MacOSX_With_ARP_Bug();
bool IsOs_LINUX();
bool IsOs_SOLARIS();

// The same tests of a given record.
bool IsOs_UNKNOWN(const OsVersionInfo& os);
bool IsOs_WIN32(const OsVersionInfo& os);
bool IsOs_WINNT_2000(const OsVersionInfo& os);
bool IsOs_WINNT_2000_Only(const OsVersionInfo& os);
bool IsOs_MAC(const OsVersionInfo& os);
bool IsOS_MacOSX_10_9_OrGreater(const OsVersionInfo& os);
bool IsOS_MacOSX_10_10_OrGreater(const OsVersionInfo& os);
bool IsOS_MacOSX_10_11_OrGreater(const OsVersionInfo& os);
bool IsOS_MacOSX_10_12_OrGreater(const OsVersionInfo& os);
bool IsOS_MacOSX_10_13_OrGreater(const OsVersionInfo& os);
bool IsOS_MacOSX_10_15_OrGreater(const OsVersionInfo& os);
bool IsOS_MacOS_11_OrGreater(const OsVersionInfo& os);
bool IsOS_MacOSX_With_ARP_Bug(const OsVersionInfo& os);
bool IsOs_LINUX(const OsVersionInfo& os);
bool IsOs_SOLARIS(const OsVersionInfo& os);

// Probes of other platforms: always false.
bool CheckOsVersion(unsigned char major, unsigned char minor);
bool IsOs_WINNT_XP();
bool IsOs_WINNT_XP_Only();
bool IsOs_WINNT_XP_HomeEdition();
bool IsOs_WINNT_2K3_Only();
bool IsOs_Wow64();
bool IsOs_Wow64_ARM64();
bool IsOs_WIN_VISTA();
bool IsOs_WIN_VISTA_Only();
bool IsOs_WIN_7();
bool IsOs_WIN_7_Only();
bool IsOs_WIN_7_SP1();
bool IsOs_WIN_8();
bool IsOs_WIN_8_Only();
bool IsOs_WIN_8Point10();
bool IsOs_WIN_8Point10_Only();
bool IsOs_WIN_10();
bool IsOs_WIN_10_Only();
bool IsOs_WIN_11();
bool IsOs_WIN_11_Only();
bool IsOs_WIN_Server();
bool IsOs_LINUX_RedHat();
bool IsOs_LINUX_RedHat_7_Only();
bool IsOs_LINUX_Ubuntu();
bool IsOs_LINUX_Ubuntu_1804_OrGreater();
bool IsOs_PalmWebOS();
bool IsOs_AppleIOS();
bool IsOs_WindowsPhone();
bool IsOS_AppleIOS_7_OrGreater();
bool IsOS_AppleIOS_10_OrGreater();
bool IsOS_AppleIOS_12_OrGreater();
bool IsOs_Android();
bool IsOs_ChromeOS();
bool IsOsType_Mobile();
