// Installed-package manifest: loading well-formed, damaged and truncated files, the
// entry operations, writing and reading back, "update.txt" and the legacy-version test.
#include "common/CInstalledManifestInfo.h"
#include "common/CStoragePath.h"
#include "common/StatusCodes.h"
#include "common/Version.h"

#include "LogTestSupport.h"
#include "StorageTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace storage_test;

namespace {

using Entries = std::list<std::pair<std::string, std::string>>;

// Builds manifest images byte by byte, independent of the writer under test.
class Image
{
public:
    // Appends the value low byte first, whatever the host's byte order: word(4) gives 04 00 00 00.
    // Returning the object itself lets a case chain a whole file in one expression.
    Image& word(uint32_t v)
    {
        for (int shift = 0; shift < 32; shift += 8) {
            m_bytes.push_back(static_cast<char>((v >> shift) & 0xFF));
        }
        return *this;
    }
    // Two words, 8 bytes in all. The defaults make a header the loader accepts; cases pass other
    // values to test which versions and second words it refuses.
    Image& header(uint32_t version = 1, uint32_t second = 0) { return word(version).word(second); }
    // A string field with its length and NUL.
    Image& str(const std::string& text) { return word(static_cast<uint32_t>(text.size() + 1)).raw(text + '\0'); }
    // The version comes before the file id here, the reverse of the (id, version) pairs in
    // Entries. record(4, "5.1.0", "VPNCore") takes 4 + (4 + 6) + (4 + 8) = 26 bytes.
    Image& record(uint32_t type, const std::string& version, const std::string& fileId)
    {
        return word(type).str(version).str(fileId);
    }
    // Adds the bytes with neither length nor NUL, so a case can pair them with a length that does
    // not fit: word(100).raw("5.1") claims 100 bytes and holds 3.
    Image& raw(const std::string& bytes)
    {
        m_bytes += bytes;
        return *this;
    }
    const std::string& bytes() const { return m_bytes; }

private:
    std::string m_bytes;
};

class Manifest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so no test builds its paths on a
    // folder that could not be made.
    void SetUp() override { ASSERT_FALSE(m_folder.path().empty()); }

    std::string manifestPath() const { return m_folder / "VPNManifest.dat"; }

    void writeManifest(const std::string& bytes) { writeText(manifestPath(), bytes); }

    TempFolder m_folder;
};

}  // namespace

// Each case is written to disk and loaded by a new object, then checked as an ordered list and by
// id. Types such as 9, 3 and 11 leave no entry, yet their strings must still be read to reach the
// next record. A type field cut short, with two of its four bytes there, counts as the end of the
// file and not as damage.
TEST_F(Manifest, LoadsWellFormedFiles)
{
    struct Case
    {
        const char* what;
        // A string's last byte is dropped as its NUL, even if it is another character: length 4
        // with "VPNC" gives "VPN". An earlier NUL ends the text but not the field: length 6 with
        // "5.1\0ab" gives "5.1", and the next field starts after all six bytes.
        std::string bytes;
        Entries expected;
        // Matched to expected by position, so a case needs one type for each expected entry, in
        // the same order. A repeated id counts once, with the type of its last record.
        std::vector<ManifestFileType> types;
    } cases[] = {
        {"header only", Image().header().bytes(), {}, {}},
        {"version 0 with any second word",
         Image().header(0, 0xDEADBEEF).record(4, "5.1.0", "VPNCore").bytes(),
         {{"VPNCore", "5.1.0"}}, {4}},
        {"one core record", Image().header().record(4, "5.1.0", "VPNCore").bytes(),
         {{"VPNCore", "5.1.0"}}, {4}},
        {"every kept type",
         Image().header().record(1, "1", "a").record(2, "2", "b").record(4, "4", "c")
             .record(13, "13", "d").record(17, "17", "e").record(18, "18", "f").bytes(),
         {{"a", "1"}, {"b", "2"}, {"c", "4"}, {"d", "13"}, {"e", "17"}, {"f", "18"}},
         {1, 2, 4, 13, 17, 18}},
        {"repeated id keeps the first place and the later values",
         Image().header().record(4, "5.0", "VPNCore").record(1, "1.0", "Posture")
             .record(2, "5.1", "VPNCore").bytes(),
         {{"VPNCore", "5.1"}, {"Posture", "1.0"}}, {2, 1}},
        {"skipped types between kept ones",
         Image().header().record(4, "5.1.0", "VPNCore").record(9, "x", "Dropped")
             .record(3, "y", "Dropped3").record(11, "z", "Dropped11")
             .record(1, "2.0", "Dart").bytes(),
         {{"VPNCore", "5.1.0"}, {"Dart", "2.0"}}, {4, 1}},
        {"string without its NUL loses the last byte",
         Image().header().word(4).str("1.0").word(4).raw("VPNC").bytes(),
         {{"VPN", "1.0"}}, {4}},
        {"NUL inside a string ends the text",
         Image().header().word(4).word(6).raw(std::string("5.1\0ab", 6)).str("VPNCore").bytes(),
         {{"VPNCore", "5.1"}}, {4}},
        {"empty strings", Image().header().record(4, "", "").bytes(), {{"", ""}}, {4}},
        {"file ends two bytes into a type",
         Image().header().record(4, "5.1.0", "VPNCore").raw(std::string("\x04\x00", 2)).bytes(),
         {{"VPNCore", "5.1.0"}}, {4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeManifest(c.bytes);
        CInstalledManifestInfo manifest(m_folder.path());
        EXPECT_EQ(manifest.GetLoadStatus(), GLOBAL_SUCCESS);
        EXPECT_EQ(manifest.GetInstalledEntries(), c.expected);
        // Steps through types alongside expected; a case with fewer types than entries would read
        // past the end of the vector.
        size_t i = 0;
        for (const auto& [id, version] : c.expected) {
            EXPECT_EQ(manifest.GetInstalledVersion(id), version);
            EXPECT_EQ(manifest.GetInstalledType(id), c.types[i++]);
        }
    }
}

// Damage anywhere costs the whole file: most cases put a good record first and check that it is
// not kept. Type 9 is skipped in a sound file, but its strings are still checked, so a zero length
// there refuses the file too.
TEST_F(Manifest, RefusesDamagedFilesWhole)
{
    // Each case extends its own copy, Image(good), because the building methods change the object
    // they are called on.
    const Image good = Image().header().record(4, "5.1.0", "VPNCore");
    struct Case
    {
        const char* what;
        std::string bytes;
        // A header version or second word that is not supported answers
        // GLOBAL_ERROR_NOT_IMPLEMENTED; damage in the header's size or in the records answers
        // GLOBAL_ERROR_BAD_PARAMETER.
        long status;
    } cases[] = {
        {"empty file", "", GLOBAL_ERROR_BAD_PARAMETER},
        {"short header", std::string("\x01\x00\x00\x00\x00", 5), GLOBAL_ERROR_BAD_PARAMETER},
        {"version 1 with a nonzero second word", Image().header(1, 1).record(4, "1", "a").bytes(),
         GLOBAL_ERROR_NOT_IMPLEMENTED},
        {"version 2", Image().header(2, 0).record(4, "1", "a").bytes(), GLOBAL_ERROR_NOT_IMPLEMENTED},
        {"zero string length after a good record",
         Image(good).word(4).word(0).str("x").bytes(), GLOBAL_ERROR_BAD_PARAMETER},
        {"string longer than the file", Image(good).word(4).word(100).raw("5.1").bytes(),
         GLOBAL_ERROR_BAD_PARAMETER},
        {"huge string length", Image(good).word(4).word(0xFFFFFFFF).raw("5.1").bytes(),
         GLOBAL_ERROR_BAD_PARAMETER},
        {"string above the sane maximum",
         Image(good).word(4).str(std::string(CInstalledManifestInfo::MAX_STRING_LENGTH, 'v'))
             .str("id").bytes(),
         GLOBAL_ERROR_BAD_PARAMETER},
        {"unknown type after a good record",
         Image(good).word(6).record(4, "2.0", "Other").bytes(), GLOBAL_ERROR_BAD_PARAMETER},
        {"type above 18", Image(good).word(19).bytes(), GLOBAL_ERROR_BAD_PARAMETER},
        {"type 0", Image(good).word(0).bytes(), GLOBAL_ERROR_BAD_PARAMETER},
        {"skipped type with a damaged string", Image(good).word(9).word(0).bytes(),
         GLOBAL_ERROR_BAD_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeManifest(c.bytes);
        CInstalledManifestInfo manifest(m_folder.path());
        EXPECT_EQ(manifest.GetLoadStatus(), c.status);
        // Callers that ignore the load status still see no entries, not even the good record read
        // before the damage.
        EXPECT_TRUE(manifest.GetInstalledEntries().empty());
        EXPECT_TRUE(manifest.GetInstalledVersion("VPNCore").empty());
    }
}

// Cutting a good file anywhere keeps whole records only when the cut falls at a record
// boundary or inside a type; a cut inside a string refuses the whole file.
TEST_F(Manifest, TruncatedFilesKeepNoPartialRecord)
{
    const std::string full =
        Image().header().record(4, "5.1.0", "VPNCore").record(1, "2.0", "Dart").bytes();
    // Header, type, "5.1.0" and "VPNCore" with their lengths and NULs: 8 + 4 + 10 + 12 = 34. The
    // second record adds 4 + 8 + 9 = 21, so the full file has 55 bytes.
    const size_t firstEnd = 8 + 4 + (4 + 6) + (4 + 8);
    // Tries each length from 0 to 54; the uncut file is left out.
    for (size_t cut = 0; cut < full.size(); ++cut) {
        SCOPED_TRACE(cut);
        writeManifest(full.substr(0, cut));
        CInstalledManifestInfo manifest(m_folder.path());
        const auto entries = manifest.GetInstalledEntries();
        if (cut < 8) {
            EXPECT_EQ(manifest.GetLoadStatus(), GLOBAL_ERROR_BAD_PARAMETER);
            EXPECT_TRUE(entries.empty());
        } else if (cut < 8 + 4 || (cut >= firstEnd && cut < firstEnd + 4)) {
            // Cuts at 8 to 11 and at 34 to 37 end before or inside a type field, which reads as a
            // plain end of file: no entry in the first range, the VPNCore entry in the second.
            EXPECT_EQ(manifest.GetLoadStatus(), GLOBAL_SUCCESS);
            EXPECT_EQ(entries.size(), cut < firstEnd ? 0u : 1u);
        } else {
            // Once a type is complete its strings must follow, so a cut at 12 or 38, with no byte
            // of the version's length left, is already damage.
            EXPECT_EQ(manifest.GetLoadStatus(), GLOBAL_ERROR_BAD_PARAMETER);
            EXPECT_TRUE(entries.empty());
        }
    }
}

TEST_F(Manifest, MissingFileOrOtherKindOfEntryGivesNoEntries)
{
    {
        CInstalledManifestInfo manifest(m_folder.path());
        // No manifest is a normal state, so an absent file answers success; a caller cannot tell
        // it from a manifest without entries by the status.
        EXPECT_EQ(manifest.GetLoadStatus(), GLOBAL_SUCCESS);
        EXPECT_TRUE(manifest.GetInstalledEntries().empty());
        // 0 stands for an id that is not listed. It cannot be mistaken for a loaded type, as a
        // file holding type 0 is refused.
        EXPECT_EQ(manifest.GetInstalledType("VPNCore"), 0u);
    }
    // A folder under the manifest's name is treated like a missing file, not like a damaged one.
    ASSERT_EQ(::mkdir(manifestPath().c_str(), 0700), 0);
    CInstalledManifestInfo manifest(m_folder.path());
    EXPECT_EQ(manifest.GetLoadStatus(), GLOBAL_SUCCESS);
    EXPECT_TRUE(manifest.GetInstalledEntries().empty());
}

TEST_F(Manifest, OversizedFileIsRefused)
{
    Image image;
    image.header();
    // Stops at the first size above the limit, at most one 21-byte record past it. Every record is
    // well formed and repeats one id, so size is the only ground for refusal.
    while (image.bytes().size() <= CInstalledManifestInfo::MAX_MANIFEST_SIZE) {
        image.record(4, "1.0", "Same");
    }
    writeManifest(image.bytes());
    CInstalledManifestInfo manifest(m_folder.path());
    // The status differs from the one for damaged contents, which shows that the size was what
    // stopped the load.
    EXPECT_EQ(manifest.GetLoadStatus(), GLOBAL_ERROR_BAD_HANDLE);
    EXPECT_TRUE(manifest.GetInstalledEntries().empty());
}

TEST_F(Manifest, AddUpdateAndRemoveEntries)
{
    CInstalledManifestInfo manifest(m_folder.path());
    manifest.AddInstalledEntry("VPNCore", 4, "5.0");
    manifest.AddInstalledEntry("Dart", 1, "1.0");
    // Adding an id again replaces its type and version but keeps its place in the list, the same
    // rule as for a repeated id in a file.
    manifest.AddInstalledEntry("VPNCore", 2, "5.1");
    EXPECT_EQ(manifest.GetInstalledEntries(), (Entries{{"VPNCore", "5.1"}, {"Dart", "1.0"}}));
    EXPECT_EQ(manifest.GetInstalledType("VPNCore"), 2u);
    manifest.RemoveInstalledEntry("VPNCore");
    // Removing an id that is not listed changes nothing.
    manifest.RemoveInstalledEntry("Absent");
    EXPECT_EQ(manifest.GetInstalledEntries(), (Entries{{"Dart", "1.0"}}));
    EXPECT_TRUE(manifest.GetInstalledVersion("VPNCore").empty());
}

TEST_F(Manifest, WritesTheFormatAndReadsItBack)
{
    {
        // The block ends this object before the file is checked, so what is read back below can
        // come only from the disk.
        CInstalledManifestInfo manifest(m_folder.path());
        manifest.AddInstalledEntry("VPNCore", 4, "5.1.0");
        manifest.AddInstalledEntry("Dropped", 9, "x");   // not a kept type: passed over
        manifest.AddInstalledEntry("Unknown", 7, "y");   // neither
        manifest.AddInstalledEntry("Dart", 18, "");      // an empty version is representable
        ASSERT_EQ(manifest.WriteFile(), GLOBAL_SUCCESS);
    }
    const std::string expected =
        Image().header().record(4, "5.1.0", "VPNCore").record(18, "", "Dart").bytes();
    // Compared with bytes built by Image, not through the class's own reader, so an error made
    // alike in writing and reading would still show.
    EXPECT_EQ(readText(manifestPath()), expected);
    EXPECT_EQ(modeOf(manifestPath()), 0644u);
    // The manifest must be the only entry left: a temporary file remaining after the write would
    // fail here.
    EXPECT_EQ(entriesOf(m_folder.path()), std::vector<std::string>{"VPNManifest.dat"});

    CInstalledManifestInfo again(m_folder.path());
    EXPECT_EQ(again.GetLoadStatus(), GLOBAL_SUCCESS);
    EXPECT_EQ(again.GetInstalledEntries(), (Entries{{"VPNCore", "5.1.0"}, {"Dart", ""}}));
    // GetInstalledVersion gives an empty string both for an absent id and for an empty version;
    // the type and the entry list tell the two apart.
    EXPECT_EQ(again.GetInstalledType("Dart"), 18u);
}

TEST_F(Manifest, RewriteKeepsTheModeOfTheFile)
{
    writeManifest(Image().header().record(4, "5.0", "VPNCore").bytes());
    // 0600 differs from the 0644 expected of a new file, so the check below shows that the mode
    // was taken over from the old file.
    ASSERT_EQ(::chmod(manifestPath().c_str(), 0600), 0);
    CInstalledManifestInfo manifest(m_folder.path());
    manifest.AddInstalledEntry("VPNCore", 4, "5.1");
    ASSERT_EQ(manifest.WriteFile(), GLOBAL_SUCCESS);
    EXPECT_EQ(modeOf(manifestPath()), 0600u);
    EXPECT_EQ(CInstalledManifestInfo(m_folder.path()).GetInstalledVersion("VPNCore"), "5.1");
}

TEST_F(Manifest, EmptyListRemovesTheFile)
{
    writeManifest(Image().header().record(4, "5.0", "VPNCore").bytes());
    CInstalledManifestInfo manifest(m_folder.path());
    manifest.RemoveInstalledEntry("VPNCore");
    EXPECT_EQ(manifest.WriteFile(), GLOBAL_SUCCESS);
    EXPECT_FALSE(exists(manifestPath()));
    // With the file gone and the list still empty, a second write has nothing to remove and must
    // still succeed.
    EXPECT_EQ(manifest.WriteFile(), GLOBAL_SUCCESS);  // already gone
}

// The removal that writes an empty list: a failure is logged with the error number and
// still answers success.
class ManifestRemovalLog : public CapturedLogTest
{
protected:
    // Declared again because this fixture derives from CapturedLogTest for the log, not from
    // Manifest.
    TempFolder m_folder;
};

TEST_F(ManifestRemovalLog, FailedRemovalIsLoggedAndAnswersSuccess)
{
    struct Case
    {
        const char* what;
        bool existingFile;
        bool directoryInPlace;
        int loggedError;  // 0: nothing logged
    } cases[] = {
        {"file present", true, false, 0},
        {"file missing", false, false, ENOENT},
        {"directory in its place", false, true, EISDIR},
    };
    startLog();
    const std::string path = m_folder / "VPNManifest.dat";
    for (const Case& c : cases) {
        ::unlink(path.c_str());
        ::rmdir(path.c_str());
        if (c.existingFile) {
            writeText(path, Image().header().record(4, "5.0", "VPNCore").bytes());
        }
        if (c.directoryInPlace) {
            ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << c.what;
        }
        CInstalledManifestInfo manifest(m_folder.path());
        manifest.RemoveInstalledEntry("VPNCore");
        // Drops anything logged while the object was built, so the entries checked below come from
        // WriteFile alone.
        m_store->Clear();
        EXPECT_EQ(manifest.WriteFile(), GLOBAL_SUCCESS) << c.what;
        EXPECT_EQ(exists(path), c.directoryInPlace) << c.what;
        const auto logged = entries();
        if (c.loggedError == 0) {
            EXPECT_TRUE(logged.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(logged.size(), 1u) << c.what;
        EXPECT_EQ(logged[0].Field("Invoked Function"), "remove") << c.what;
        // rfind from position 0 tests for a prefix. The " (0x" is part of it so that one error
        // number cannot match a longer one: on Linux ENOENT is 2 and EISDIR is 21.
        EXPECT_EQ(logged[0].Field("Return Code").rfind(std::to_string(c.loggedError) + " (0x", 0), 0u)
            << logged[0].text;
        EXPECT_EQ(logged[0].importance, 'E') << c.what;
    }
}

TEST_F(Manifest, WriteFailuresAreReturnedAndLeaveTheOldFile)
{
    const std::string old = Image().header().record(4, "5.0", "VPNCore").bytes();
    writeManifest(old);
    {
        CInstalledManifestInfo manifest(m_folder.path());
        // The text alone is as long as the maximum; its NUL brings the stored length one above it.
        // WriteFile must refuse what the loader would not read back.
        manifest.AddInstalledEntry("Big", 4, std::string(CInstalledManifestInfo::MAX_STRING_LENGTH, 'v'));
        EXPECT_EQ(manifest.WriteFile(), GLOBAL_ERROR_BAD_PARAMETER);
        EXPECT_EQ(readText(manifestPath()), old);
    }
    {
        // A symbolic link in place of the manifest is never written through.
        const std::string elsewhere = m_folder / "elsewhere";
        writeText(elsewhere, "keep");
        ASSERT_EQ(::unlink(manifestPath().c_str()), 0);
        ASSERT_EQ(::symlink(elsewhere.c_str(), manifestPath().c_str()), 0);
        CInstalledManifestInfo manifest(m_folder.path());
        manifest.AddInstalledEntry("VPNCore", 4, "5.1");
        // Only the failure is fixed here, not its code; what matters is that the link's target
        // keeps its text.
        EXPECT_NE(manifest.WriteFile(), GLOBAL_SUCCESS);
        EXPECT_EQ(readText(elsewhere), "keep");
    }
    {
        CInstalledManifestInfo manifest(m_folder / "no-such-folder");
        manifest.AddInstalledEntry("VPNCore", 4, "5.1");
        EXPECT_NE(manifest.WriteFile(), GLOBAL_SUCCESS);
    }
}

// Only the first line counts, its commas become dots and white space around it goes: " 4,10,5\r\n"
// gives "4.10.5". A NUL ends the text early, so the nine bytes "4,1\0junk\n" give "4.1".
TEST_F(Manifest, UpdateTxtVersion)
{
    struct Case
    {
        const char* what;
        std::string contents;
        std::string expected;
    } cases[] = {
        {"blank, commas, carriage return", " 4,10,5\r\nsecond line\n", "4.10.5"},
        {"dots without a line feed", "5.1.0.136", "5.1.0.136"},
        {"empty file", "", ""},
        {"empty first line", "\n4,10,5\n", ""},
        {"NUL ends the text", std::string("4,1\0junk\n", 9), "4.1"},
        {"tabs and form feeds", "\t\f5,0\v\n", "5.0"},
    };
    const std::string path = m_folder / "update.txt";
    for (const Case& c : cases) {
        writeText(path, c.contents);
        EXPECT_EQ(CInstalledManifestInfo::GetLocalUpdateTxtVersion(m_folder.path()), c.expected)
            << c.what;
    }
    ASSERT_EQ(::unlink(path.c_str()), 0);
    // A missing file gives the same empty answer as an empty one, so callers cannot tell them
    // apart.
    EXPECT_EQ(CInstalledManifestInfo::GetLocalUpdateTxtVersion(m_folder.path()), "");
    // A FIFO in its place answers at once instead of waiting for a writer.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(CInstalledManifestInfo::GetLocalUpdateTxtVersion(m_folder.path()), "");
}

TEST_F(Manifest, LongFirstLineOfUpdateTxtIsBounded)
{
    writeText(m_folder / "update.txt", std::string(5000, '9') + "\n");
    const std::string version = CInstalledManifestInfo::GetLocalUpdateTxtVersion(m_folder.path());
    EXPECT_FALSE(version.empty());
    // Fixes only an upper limit: the 5000 digits may be cut at any length from 1 to 1024.
    EXPECT_LE(version.size(), 1024u);
}

// The id decides, not the type: a type 4 record named "Dart" does not count. VPNCore must also
// have a version that is not empty, and a damaged manifest answers false because it loads no
// entries.
TEST_F(Manifest, LegacyInstallationIsRecognisedByItsCoreVersion)
{
    struct Case
    {
        const char* what;
        bool present;
        std::string bytes;
        bool expected;
    } cases[] = {
        {"no legacy manifest", false, "", false},
        {"core recorded", true, Image().header().record(4, "4.10.5", "VPNCore").bytes(), true},
        {"other component only", true, Image().header().record(4, "4.10.5", "Dart").bytes(), false},
        {"core with an empty version", true, Image().header().record(4, "", "VPNCore").bytes(), false},
        {"damaged manifest", true, Image().header().word(4).word(0).bytes(), false},
    };
    for (const Case& c : cases) {
        ::unlink(manifestPath().c_str());
        // The manifest of the previous case was removed just above, so a case that is not present
        // really starts without one.
        if (c.present) {
            writeManifest(c.bytes);
        }
        EXPECT_EQ(CInstalledManifestInfo::IsInstalledVersionCindralOrEarlier(m_folder.path()),
                  c.expected) << c.what;
    }
}

// Parts are compared as numbers: 5.10.0 is above 5.9.9, though as text it would sort below it.
TEST_F(Manifest, InstalledVersionComparesWithTheUpdateVersion)
{
    struct Case
    {
        const char* installed;
        const char* update;
        int expected;  // sign of update compared with installed
    } cases[] = {
        {"5.1.0", "5,1,2", 1},
        {"5.1.2.136", "5,1,2,136", 0},
        {"5.10.0", "5,9,9", -1},
    };
    for (const Case& c : cases) {
        writeManifest(Image().header().record(4, c.installed, "VPNCore").bytes());
        writeText(m_folder / "update.txt", std::string(c.update) + "\n");
        CInstalledManifestInfo manifest(m_folder.path());
        const Version installed(manifest.GetInstalledVersion("VPNCore"), ".");
        // Split at "." like the installed version, although the file holds commas, because
        // GetLocalUpdateTxtVersion has already turned them into dots.
        const Version update(CInstalledManifestInfo::GetLocalUpdateTxtVersion(m_folder.path()), ".");
        EXPECT_EQ(update.compare(installed), c.expected) << c.installed << " / " << c.update;
    }
}

// Uses no temporary folder: the objects are built on the real installation paths, and only the
// path is checked, so the result does not depend on a manifest being there.
TEST(ManifestPaths, FixedInstallationDirectories)
{
    CInstalledManifestInfo legacy(MANIFEST_DATA_PATH_LEGACY);
    EXPECT_EQ(legacy.GetManifestPath(), "/opt/vexlo/quellaport/VPNManifest.dat");
    CInstalledManifestInfo current(MANIFEST_DATA_PATH_CURRENT);
    EXPECT_EQ(current.GetManifestPath(), CStoragePath::Roots::System().installDir + "/VPNManifest.dat");
}
