// Version and paths files of the package and posture downloads: line ends never take part
// in a version, and the platform's download location is found only in a well-formed line.
#include "common/TempDir.h"
#include "gateway/PackageFileReader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Covers the two trimming helpers on plain strings first, then the same rules through a real file.
TEST(PackageFileReaderTest, VersionTextsLoseTheirLineEnds)
{
    // Only the end of the text is trimmed, and a run of mixed CR and LF goes as a whole: "\r\n\n"
    // becomes empty.
    EXPECT_EQ(PackageFileReader::TrimLineEnds("4.10.1\r\n"), "4.10.1");
    EXPECT_EQ(PackageFileReader::TrimLineEnds("\r\n\n"), "");
    EXPECT_EQ(PackageFileReader::TrimLineEnds("2.4.1"), "2.4.1");
    EXPECT_EQ(PackageFileReader::FirstLine("2.4.1\r\nsecond\n"), "2.4.1");
    EXPECT_EQ(PackageFileReader::FirstLine(""), "");

    TempDir dir;
    // Starts with old text to show that a successful read replaces it. Below, the failed read of
    // the missing file must clear "4.9.9", so a caller cannot go on with an earlier version.
    std::string version = "stale";
    EXPECT_TRUE(PackageFileReader::ReadVersionFile(dir.Write("update.txt", "4.9.9\r\nignored\n"), version));
    EXPECT_EQ(version, "4.9.9");
    EXPECT_FALSE(PackageFileReader::ReadVersionFile(dir.Path("missing.txt"), version));
    EXPECT_EQ(version, "");
    // On POSIX systems a folder can be opened for reading although reads from it fail, so a
    // successful open alone must not count as success.
    EXPECT_FALSE(PackageFileReader::ReadVersionFile(dir.Root(), version));  // a folder
}

TEST(PackageFileReaderTest, PlatformLocationOnlyFromAWellFormedLine)
{
    // A found line may still have an empty location, so PATHS_FOUND does not promise a usable one.
    // The line feed is part of a well-formed line: the same entry without it is
    // PATHS_INVALID_FORMAT.
    struct Case {
        const char* text;
        PackageFileReader::PathsResult result;
        const char* location;
    } cases[] = {
        {"darwin_x64_appid:https://gw/CACHE/vornstel/libpvh.dylib.gz\n", PackageFileReader::PATHS_FOUND,
         "https://gw/CACHE/vornstel/libpvh.dylib.gz"},
        {"win:x\ndarwin_x64_appid:/a/b\nlinux:y\n", PackageFileReader::PATHS_FOUND, "/a/b"},
        {"darwin_x64_appid:\n", PackageFileReader::PATHS_FOUND, ""},
        {"", PackageFileReader::PATHS_EMPTY, ""},
        {"win:x\n", PackageFileReader::PATHS_NO_PLATFORM, ""},
        {"xdarwin_x64_appid:/a\n", PackageFileReader::PATHS_NO_PLATFORM, ""},  // not at a line start
        {"darwin_x64_appid:/no/line/feed", PackageFileReader::PATHS_INVALID_FORMAT, ""},
        {"darwin_x64_appid /a\n", PackageFileReader::PATHS_INVALID_FORMAT, ""},
        {"darwin_x64_appid", PackageFileReader::PATHS_INVALID_FORMAT, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The old text must be gone after each call, since the rows that fail expect an empty
        // location.
        std::string location = "stale";
        EXPECT_EQ(PackageFileReader::FindPlatformLocation(c.text, "darwin_x64_appid", location), c.result);
        EXPECT_EQ(location, c.location);
    }
    EXPECT_STREQ(PackageFileReader::PathsResultText(PackageFileReader::PATHS_INVALID_FORMAT),
                 "Invalid format in paths file");
}

}  // namespace
