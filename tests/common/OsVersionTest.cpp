/*
 * Checks how an OS record is built from release-file text and a kernel release, how version probes
 * judge such records, and how a machine identifier is derived from an id file. Most inputs are
 * files written into a TempDir and handed to a reader, so those results do not depend on the host;
 * macRecord fills records by hand where no file is needed. Probes come in two forms: given a
 * record they judge its fields, and without one they answer for the running system. The tests of
 * the second form expect to run on Linux.
 */
#include "common/MachineIDInfo.h"
#include "common/OsVersion.h"
#include "platform/CMachineIdReader.h"
#include "common/Version.h"
#include "platform/COsReleaseReader.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

OsVersionInfo macRecord(uint32_t major, uint32_t minor, uint32_t patch)
{
    OsVersionInfo os;
    // Clears the fields not set below, so name and versionText do not hold leftover stack bytes.
    memset(&os, 0, sizeof(os));
    os.platform = OS_PLATFORM_MAC;
    os.versionMajor = major;
    os.versionMinor = minor;
    os.versionPatch = patch;
    return os;
}

}  // namespace

TEST(OsVersion, RecordFromOsReleaseFixture)
{
    TempDir dir;
    std::string osRelease = dir.Write("os-release",
                                      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
                                      "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
    // NAME is taken although PRETTY_NAME comes first. VERSION_ID 12 has one part, so minor and
    // patch become 0 and the text is 12.0.0; the kernel's 6.1.0 is not used because the file gives
    // a version.
    OsVersionInfo os = GetOsVersion(COsReleaseReader(osRelease, "", "6.1.0-18-amd64"));
    EXPECT_EQ(os.platform, OS_PLATFORM_LINUX);
    EXPECT_STREQ(os.name, "Debian GNU/Linux");
    EXPECT_EQ(os.versionMajor, 12u);
    EXPECT_EQ(os.versionMinor, 0u);
    EXPECT_EQ(os.versionPatch, 0u);
    EXPECT_STREQ(os.versionText, "12.0.0");
    EXPECT_TRUE(IsOs_LINUX(os));
    EXPECT_FALSE(IsOs_MAC(os));
    EXPECT_FALSE(IsOs_UNKNOWN(os));
}

TEST(OsVersion, KernelReleaseAndNameStandInWhenOsReleaseSaysNothing)
{
    TempDir dir;
    std::string rolling = dir.Write("rolling", "NAME=Arch\nID=arch\n");
    // Without VERSION_ID the version comes from the leading numbers of the kernel release:
    // 6.18.44-fc-v1607 gives 6.18.44.
    OsVersionInfo os = GetOsVersion(COsReleaseReader(rolling, "", "6.18.44-fc-v1607"));
    EXPECT_STREQ(os.name, "Arch");
    EXPECT_STREQ(os.versionText, "6.18.44");

    // With neither file present, 5.4 is filled up to three parts. The name then depends on the
    // host, so it is just required not to be empty.
    os = GetOsVersion(COsReleaseReader(dir.Path("missing"), dir.Path("missing2"), "5.4"));
    EXPECT_STREQ(os.versionText, "5.4.0");
    EXPECT_GT(strlen(os.name), 0u);  // the kernel's name

    std::string fallback = dir.Write("fallback", "NAME='Fallback OS'\nVERSION_ID=1.2.3\n");
    // The second path is read when the first is missing, and its 1.2.3 wins over the kernel's
    // 9.9.9. The fixture also covers a single-quoted and an unquoted value.
    os = GetOsVersion(COsReleaseReader(dir.Path("missing"), fallback, "9.9.9"));
    EXPECT_STREQ(os.name, "Fallback OS");
    EXPECT_STREQ(os.versionText, "1.2.3");
}

TEST(OsVersion, LongNameIsCutToTheRecordAndTerminated)
{
    TempDir dir;
    std::string osRelease = dir.Write("os-release", "NAME=" + std::string(200, 'n') + "\n");
    OsVersionInfo os = GetOsVersion(COsReleaseReader(osRelease, "", "1.0"));
    // The 200 characters fill the field up to its last byte, which has to stay free for the
    // terminator.
    EXPECT_EQ(strlen(os.name), OS_NAME_SIZE - 1);
}

TEST(OsVersion, MacReleaseTestsCompareVersionsOnMacRecords)
{
    // The flags are the expected answers. Row 13.4.1 shows that the major number decides first:
    // its minor 4 is below 9, yet it passes the 10.9 test. Rows 10.9.0 to 10.9.2 differ in the
    // patch number alone, which decides the ARP answer.
    struct { uint32_t major, minor, patch; bool v10_9, v10_12, v10_13, v10_15, v11, arp; } cases[] = {
        {13, 4, 1, true, true, true, true, true, false},
        {10, 12, 0, true, true, false, false, false, false},
        {10, 9, 0, true, false, false, false, false, true},
        {10, 9, 1, true, false, false, false, false, true},
        {10, 9, 2, true, false, false, false, false, false},
        {10, 8, 5, false, false, false, false, false, false},
        {11, 0, 0, true, true, true, true, true, false},
    };
    for (const auto& c : cases) {
        OsVersionInfo os = macRecord(c.major, c.minor, c.patch);
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + "." + std::to_string(c.patch));
        EXPECT_EQ(IsOS_MacOSX_10_9_OrGreater(os), c.v10_9);
        // The table has no 10.10 column: no row is a 10.10 or 10.11 version, so the expected
        // answer matches that for 10.12.
        EXPECT_EQ(IsOS_MacOSX_10_10_OrGreater(os), c.v10_12 || c.major > 10);
        EXPECT_EQ(IsOS_MacOSX_10_12_OrGreater(os), c.v10_12);
        EXPECT_EQ(IsOS_MacOSX_10_13_OrGreater(os), c.v10_13);
        EXPECT_EQ(IsOS_MacOSX_10_15_OrGreater(os), c.v10_15);
        EXPECT_EQ(IsOS_MacOS_11_OrGreater(os), c.v11);
        EXPECT_EQ(IsOS_MacOSX_With_ARP_Bug(os), c.arp);
        EXPECT_TRUE(IsOs_MAC(os));
        EXPECT_FALSE(IsOs_LINUX(os));
    }
}

TEST(OsVersion, RecordTestsOfOtherPlatforms)
{
    OsVersionInfo os = macRecord(5, 0, 0);
    os.platform = OS_PLATFORM_WINNT;
    EXPECT_TRUE(IsOs_WIN32(os));
    EXPECT_TRUE(IsOs_WINNT_2000(os));
    EXPECT_TRUE(IsOs_WINNT_2000_Only(os));
    EXPECT_FALSE(IsOS_MacOSX_10_12_OrGreater(os));
    // The record is now 5.1, and the Only test accepts 5.0 but not a later minor version.
    os.versionMinor = 1;
    EXPECT_FALSE(IsOs_WINNT_2000_Only(os));
    os.platform = OS_PLATFORM_SOLARIS;
    EXPECT_TRUE(IsOs_SOLARIS(os));
    EXPECT_FALSE(IsOs_WIN32(os));
    os.platform = OS_PLATFORM_UNKNOWN;
    EXPECT_TRUE(IsOs_UNKNOWN(os));
    EXPECT_FALSE(IsOS_MacOSX_10_9_OrGreater(os));
}

TEST(OsVersion, RunningLinuxSystemChoosesTheModernBackEnds)
{
    EXPECT_TRUE(IsOs_LINUX());
    EXPECT_FALSE(IsOs_MAC());
    EXPECT_FALSE(IsOs_UNKNOWN());
    // Without a record, the "or greater" probes answer true on Linux, although the same test is
    // false for the WINNT record above. A true answer here therefore does not mean that the system
    // is a Mac.
    EXPECT_TRUE(IsOS_MacOSX_10_12_OrGreater());  // the log takes its "unified logging" back end
    EXPECT_TRUE(IsOS_MacOSX_10_9_OrGreater());
    EXPECT_TRUE(IsOS_MacOSX_10_10_OrGreater());
    EXPECT_TRUE(IsOS_MacOSX_10_11_OrGreater());
    EXPECT_TRUE(IsOS_MacOSX_10_13_OrGreater());
    EXPECT_TRUE(IsOS_MacOSX_10_15_OrGreater());
    EXPECT_TRUE(IsOS_MacOS_11_OrGreater());
    EXPECT_FALSE(IsOS_MacOSX_With_ARP_Bug());
    EXPECT_FALSE(IsOs_WIN32());
    EXPECT_FALSE(IsOs_WINNT_2000());
    EXPECT_FALSE(IsOs_WINNT_2000_Only());
    EXPECT_FALSE(IsOs_SOLARIS());
}

// The running system's record is kept for the process: it is the record the system's own
// release file gives, and asking again gives the same.
TEST(OsVersion, RunningSystemRecordIsTheReleaseFilesRecord)
{
    // A copy, so the last check compares a fresh call with the earlier result. The fields are
    // compared one by one because bytes outside them, or behind a text's terminator, need not
    // match.
    const OsVersionInfo kept = GetOsVersion();
    const OsVersionInfo read = GetOsVersion(COsReleaseReader());
    EXPECT_EQ(kept.platform, read.platform);
    EXPECT_EQ(kept.versionMajor, read.versionMajor);
    EXPECT_EQ(kept.versionMinor, read.versionMinor);
    EXPECT_EQ(kept.versionPatch, read.versionPatch);
    EXPECT_STREQ(kept.name, read.name);
    EXPECT_STREQ(kept.versionText, read.versionText);
    EXPECT_STREQ(GetOsVersion().versionText, kept.versionText);
}

TEST(OsVersion, ProbesOfOtherPlatformsAreFalse)
{
    // The pointer type picks the form without arguments where a probe can also take a record.
    bool (*const probes[])() = {
        IsOs_WINNT_XP, IsOs_WINNT_XP_Only, IsOs_WINNT_XP_HomeEdition, IsOs_WINNT_2K3_Only,
        IsOs_Wow64, IsOs_Wow64_ARM64, IsOs_WIN_VISTA, IsOs_WIN_VISTA_Only, IsOs_WIN_7,
        IsOs_WIN_7_Only, IsOs_WIN_7_SP1, IsOs_WIN_8, IsOs_WIN_8_Only, IsOs_WIN_8Point10,
        IsOs_WIN_8Point10_Only, IsOs_WIN_10, IsOs_WIN_10_Only, IsOs_WIN_11, IsOs_WIN_11_Only,
        IsOs_WIN_Server, IsOs_LINUX_RedHat, IsOs_LINUX_RedHat_7_Only, IsOs_LINUX_Ubuntu,
        IsOs_LINUX_Ubuntu_1804_OrGreater, IsOs_PalmWebOS, IsOs_AppleIOS, IsOs_WindowsPhone,
        IsOS_AppleIOS_7_OrGreater, IsOS_AppleIOS_10_OrGreater, IsOS_AppleIOS_12_OrGreater,
        IsOs_Android, IsOs_ChromeOS, IsOsType_Mobile,
    };
    for (size_t i = 0; i < sizeof(probes) / sizeof(probes[0]); ++i) {
        // A failure reports the index, counted from 0 in the list above.
        EXPECT_FALSE(probes[i]()) << "probe " << i;
    }
    EXPECT_FALSE(CheckOsVersion(10, 0));
}

TEST(OsVersion, PlatformStringsAreBoundedCopies)
{
    OsVersionInfo os = GetOsVersion();
    // Filled with x and without a terminator, so the copy has to write its own: four bytes hold
    // three characters of the name and the zero.
    char small[4] = {'x', 'x', 'x', 'x'};
    GetOs_PlatformTypeString(small, sizeof(small));
    EXPECT_EQ(std::string(small), std::string(os.name).substr(0, 3));
    char text[OS_VERSION_TEXT_SIZE];
    GetOs_PlatformVersionString(text, sizeof(text));
    EXPECT_STREQ(text, os.versionText);
    // A null buffer with a size, and a buffer with size 0: the calls have to return without
    // writing. Nothing is asserted beyond that.
    GetOs_PlatformTypeString(nullptr, 10);  // ignored
    GetOs_PlatformVersionString(small, 0);  // ignored
}

TEST(MachineIDInfo, IdentifierIsAnApplicationDigestNotTheRawId)
{
    TempDir dir;
    const std::string raw = "3d1219c7c4c5404aaa1f6d2a48adfda4";
    std::string path = dir.Write("machine-id", raw + "\n");
    std::string id;
    ASSERT_TRUE(MachineIDInfo::GetMachineID(id, CMachineIdReader({path})));
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    // Searches for the upper-case spelling because the identifier uses upper-case digits; the raw
    // lower-case text could not match in any case.
    EXPECT_EQ(id.find("3D1219C7"), std::string::npos);
    // Stable, and the same for the upper-case spelling of the same id.
    std::string upper = dir.Write("upper", "3D1219C7C4C5404AAA1F6D2A48ADFDA4");
    std::string again;
    // This file also lacks the line feed at its end, so a single trailing one is optional.
    ASSERT_TRUE(MachineIDInfo::GetMachineID(again, CMachineIdReader({upper})));
    EXPECT_EQ(again, id);
    // A different machine gets a different identifier.
    std::string other = dir.Write("other", "3d1219c7c4c5404aaa1f6d2a48adfda5\n");
    // The two ids differ in their last digit alone, 4 against 5.
    ASSERT_TRUE(MachineIDInfo::GetMachineID(again, CMachineIdReader({other})));
    EXPECT_NE(again, id);
}

TEST(MachineIDInfo, InvalidOrMissingIdsGiveNoIdentifier)
{
    TempDir dir;
    // In order: an empty file, a word, all zeros, 30 digits instead of 32, a second line feed, and
    // a letter that is not a hex digit.
    const char* invalid[] = {"", "uninitialized\n", "00000000000000000000000000000000\n",
                             "3d1219c7c4c5404aaa1f6d2a48adfd\n", "3d1219c7c4c5404aaa1f6d2a48adfda4\n\n",
                             "3d1219c7c4c5404aaa1f6d2a48adfdz4\n"};
    for (const char* contents : invalid) {
        std::string path = dir.Write("machine-id", contents);
        // A leftover value shows that failure empties the output instead of leaving it as it was.
        std::string id = "stale";
        EXPECT_FALSE(MachineIDInfo::GetMachineID(id, CMachineIdReader({path}))) << contents;
        EXPECT_TRUE(id.empty());
    }
    std::string good = dir.Write("good", "3d1219c7c4c5404aaa1f6d2a48adfda4\n");
    std::string id;
    EXPECT_FALSE(MachineIDInfo::GetMachineID(id, CMachineIdReader({dir.Path("missing")})));
    // A missing file does not end the search: the next path in the list is tried.
    EXPECT_TRUE(MachineIDInfo::GetMachineID(id, CMachineIdReader({dir.Path("missing"), good})));
}

TEST(OsVersion, VersionIdAndFriendlyText)
{
    OsVersionInfo os = macRecord(13, 4, 1);
    EXPECT_EQ(GetOsVersionID(os).ToString(0, "."), "13.4.1");
    EXPECT_EQ(GetOsVersionID(os).compare(Version("13.4.1", ".,")), 0);

    const Version empty("", ".,");
    // Names for the first argument, which decides whether the running system's version fills in
    // for an empty one. A version that is given is used with either value.
    const bool no = false, yes = true;
    EXPECT_EQ(GetFriendlyOSInfo(no, empty), "Linux");
    EXPECT_EQ(GetFriendlyOSInfo(no, Version("12.6", ".,")), "Linux 12.6");
    EXPECT_EQ(GetFriendlyOSInfo(yes, Version("12.6", ".,")), "Linux 12.6");
    Version running = GetOsVersionID();
    // The host's version is not known beforehand, so the expected text is built from it; a host
    // without one gives plain Linux.
    std::string expected = "Linux";
    if (running.compare(empty) != 0) expected += " " + running.ToString(0, ".");
    EXPECT_EQ(GetFriendlyOSInfo(yes, empty), expected);
    // A version of zeros equals the empty one.
    EXPECT_EQ(GetFriendlyOSInfo(no, Version("0.0", ".,")), "Linux");
}
