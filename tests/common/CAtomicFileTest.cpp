// Atomic file replacement: modes of new and replaced files, refusal of symbolic links,
// a failed write leaving the old file, and readers never seeing a partial file.
#include "common/CAtomicFile.h"
#include "common/StatusCodes.h"

#include "StorageTestSupport.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>

using namespace storage_test;

namespace {

// Gives each test its own empty temporary folder. Working in a private folder is what allows a
// test to list every entry and notice a leftover temporary file.
class AtomicFile : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_FALSE(m_folder.path().empty()); }

    // Nothing but the named entries may be left in the folder (no temporary files).
    void expectOnlyEntries(std::vector<std::string> names)
    {
        // Directory listings come in no particular order, so both lists are sorted before they are
        // compared.
        std::vector<std::string> actual = entriesOf(m_folder.path());
        std::sort(actual.begin(), actual.end());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(actual, names);
    }

    TempFolder m_folder;
};

}  // namespace

TEST_F(AtomicFile, ModesOfNewAndReplacedFiles)
{
    // The flag matters only when a file is already there: an existing 0640 file replaced with mode
    // 0600 stays 0640 with KEEP_EXISTING_MODE, while a 0666 file replaced without it becomes 0600.
    // For a new file the given mode applies with or without the flag.
    struct Case
    {
        const char* what;
        bool existing;
        mode_t existingMode;
        mode_t newFileMode;
        unsigned int flags;
        mode_t expected;
    } cases[] = {
        {"new per-user", false, 0, CAtomicFile::MODE_PER_USER, 0, 0600},
        {"new machine-wide", false, 0, CAtomicFile::MODE_MACHINE_WIDE, 0, 0644},
        {"new, keep flag", false, 0, 0600, CAtomicFile::KEEP_EXISTING_MODE, 0600},
        {"replaced, keep flag", true, 0640, 0600, CAtomicFile::KEEP_EXISTING_MODE, 0640},
        {"replaced, mode given", true, 0666, 0600, 0, 0600},
    };
    ScopedUmask mask(0);  // the given mode is what the file gets, whatever the mask
    for (const Case& c : cases) {
        const std::string path = m_folder / "file";
        ::unlink(path.c_str());
        if (c.existing) {
            writeText(path, "old contents");
            // Sets the exact starting mode explicitly, so the case does not depend on the mode
            // writeText creates files with.
            ASSERT_EQ(::chmod(path.c_str(), c.existingMode), 0);
        }
        EXPECT_EQ(CAtomicFile::WriteFile(path, "new", 3, c.newFileMode, c.flags), 0) << c.what;
        EXPECT_EQ(readText(path), "new") << c.what;
        EXPECT_EQ(modeOf(path), c.expected) << c.what;
        expectOnlyEntries({"file"});
    }
}

TEST_F(AtomicFile, EmptyContentsGiveAnEmptyFile)
{
    const std::string path = m_folder / "empty";
    writeText(path, "something");
    // A null pointer is accepted when the length is 0. The old contents must still go: the result
    // is an empty file, not an untouched one.
    EXPECT_EQ(CAtomicFile::WriteFile(path, nullptr, 0, 0600), 0);
    EXPECT_TRUE(exists(path));
    EXPECT_EQ(readText(path), "");
}

TEST_F(AtomicFile, SymbolicLinkTargetIsRefused)
{
    const std::string victim = m_folder / "victim";
    writeText(victim, "precious");
    const std::string link = m_folder / "link";
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    // The second link points to a name that does not exist. Following it would create a file
    // there, which the check on nowhere would reveal.
    const std::string dangling = m_folder / "dangling";
    const std::string nowhere = m_folder / "nowhere";
    ASSERT_EQ(::symlink(nowhere.c_str(), dangling.c_str()), 0);

    for (const std::string& target : {link, dangling}) {
        EXPECT_EQ(CAtomicFile::WriteFile(target, "evil", 4, 0644), GLOBAL_ERROR_BAD_HANDLE)
            << target;
        struct stat st {};
        // lstat looks at the link itself. With stat the check would follow the link, so a link
        // replaced by a regular file could go unnoticed.
        ASSERT_EQ(::lstat(target.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << target;
    }
    EXPECT_EQ(readText(victim), "precious");
    EXPECT_FALSE(exists(nowhere));
    expectOnlyEntries({"victim", "link", "dangling"});
}

TEST_F(AtomicFile, TargetsThatAreNotFilesAreRefused)
{
    const std::string folder = m_folder / "folder";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // Paths without a file name (empty, or ending in a slash) are rejected as bad parameters. A
    // well-formed path that cannot be used, because it is a folder or its parent is missing, gives
    // the bad-handle error instead.
    struct Case
    {
        std::string path;
        long expected;
    } cases[] = {
        {"", GLOBAL_ERROR_BAD_PARAMETER},
        {folder + "/", GLOBAL_ERROR_BAD_PARAMETER},
        {folder, GLOBAL_ERROR_BAD_HANDLE},
        {m_folder / "missing/file", GLOBAL_ERROR_BAD_HANDLE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CAtomicFile::WriteFile(c.path, "x", 1, 0600), c.expected) << c.path;
    }
    expectOnlyEntries({"folder"});
}

TEST_F(AtomicFile, FailIfExistsKeepsTheExistingFile)
{
    const std::string path = m_folder / "file";
    writeText(path, "old");
    CAtomicFile existing;
    EXPECT_EQ(existing.Open(path, 0600, CAtomicFile::FAIL_IF_EXISTS), GLOBAL_ERROR_BAD_HANDLE);
    EXPECT_TRUE(existing.TargetExisted());
    EXPECT_EQ(CAtomicFile::WriteFile(path, "new", 3, 0600, CAtomicFile::FAIL_IF_EXISTS),
              GLOBAL_ERROR_BAD_HANDLE);
    EXPECT_EQ(readText(path), "old");

    // A file that appears between Open and Commit is not replaced either.
    const std::string late = m_folder / "late";
    CAtomicFile file;
    // Open succeeds because the name is still free. The data goes to a temporary file, so writing
    // "theirs" to the target does not collide with it until Commit.
    ASSERT_EQ(file.Open(late, 0600, CAtomicFile::FAIL_IF_EXISTS), 0);
    ASSERT_EQ(file.Write("mine", 4), 0);
    writeText(late, "theirs");
    // Still the answer from Open. Commit looks at the target again, and from then on TargetExisted
    // reports true.
    EXPECT_FALSE(file.TargetExisted());
    EXPECT_EQ(file.Commit(), GLOBAL_ERROR_BAD_HANDLE);
    EXPECT_TRUE(file.TargetExisted());
    EXPECT_EQ(readText(late), "theirs");
    expectOnlyEntries({"file", "late"});
}

TEST_F(AtomicFile, AbandonedReplacementLeavesTheOldFile)
{
    const std::string path = m_folder / "file";
    writeText(path, "old");
    {
        // The scope ends without a Commit, so the destructor has to throw the temporary file away
        // and leave the target alone.
        CAtomicFile file;
        ASSERT_EQ(file.Open(path, 0600), 0);
        ASSERT_EQ(file.Write("partial", 7), 0);
        EXPECT_EQ(readText(path), "old");
    }
    EXPECT_EQ(readText(path), "old");
    expectOnlyEntries({"file"});
}

TEST_F(AtomicFile, FailedWriteLeavesTheOldFile)
{
    const std::string path = m_folder / "file";
    const std::string old(1000, 'o');
    writeText(path, old);

    // The child may write at most 4096 bytes per file; the replacement is larger.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // Exceeding this limit raises SIGXFSZ, which would kill the child. With the signal
        // ignored, write fails with an error instead, and that error path is the one under test.
        struct rlimit limit {4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const std::string big(64 * 1024, 'n');
        const long rc = CAtomicFile::WriteFile(path, big.data(), big.size(), 0600);
        ::_exit(rc == GLOBAL_ERROR_UNEXPECTED ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write did not report its failure";
    EXPECT_EQ(readText(path), old);
    expectOnlyEntries({"file"});
}

TEST_F(AtomicFile, ReaderNeverSeesAPartialFile)
{
    const std::string path = m_folder / "shared";
    // The two contents differ in both letter and length, so a cut-off file or a mixture of the two
    // equals neither.
    const std::string first(200 * 1024, 'a');
    const std::string second(150 * 1024, 'b');
    ASSERT_EQ(CAtomicFile::WriteFile(path, first.data(), first.size(), 0600), 0);

    std::atomic<bool> writing{true};
    std::atomic<int> partial{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        // At least one read after the writer has finished, however the threads run.
        bool last = false;
        while (!last) {
            // The flag is read before the file. Once it shows that writing has ended, the loop
            // still does one more complete read and only then stops.
            last = !writing.load();
            const std::string seen = readText(path);
            ++reads;
            if (seen != first && seen != second) {
                ++partial;
            }
        }
    });
    for (int i = 0; i < 200; ++i) {
        // The file starts as first, so beginning with second makes every one of the 200 writes
        // change the contents.
        const std::string& next = (i % 2 == 0) ? second : first;
        ASSERT_EQ(CAtomicFile::WriteFile(path, next.data(), next.size(), 0600), 0);
    }
    writing = false;
    reader.join();
    EXPECT_EQ(partial.load(), 0);
    EXPECT_GT(reads.load(), 0);
    expectOnlyEntries({"shared"});
}

TEST_F(AtomicFile, RootKeepsTheOwnerOfAReplacedFile)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a file to another user";
    }
    const std::string path = m_folder / "users";
    writeText(path, "old");
    // A file newly created by root would belong to user and group 0. Finding these ids afterwards
    // shows that the owner was carried over to the replacement.
    ASSERT_EQ(::chown(path.c_str(), 4321, 4322), 0);
    ASSERT_EQ(CAtomicFile::WriteFile(path, "new", 3, 0600), 0);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321U);
    EXPECT_EQ(st.st_gid, 4322U);
    EXPECT_EQ(readText(path), "new");
}
