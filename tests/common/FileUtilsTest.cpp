// Directory chains, copies and installs of files, and paths built from names.
#include "common/FileUtils.h"

#include "StorageTestSupport.h"

#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace storage_test;

namespace {

class FileHelpers : public ::testing::Test
{
protected:
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test goes on to
    // build its paths from an empty folder name.
    void SetUp() override { ASSERT_FALSE(m_folder.path().empty()); }
    TempFolder m_folder;
};

}  // namespace

TEST_F(FileHelpers, DirectoryChainAcceptsOnlyAbsolutePaths)
{
    // A regular file in the place of a folder: it serves below both as a middle link of a chain
    // and as its last one.
    writeText(m_folder / "plain", "x");
    struct Case
    {
        const char* what;
        const char* path;
        bool expected;
    } cases[] = {
        {"null", nullptr, false},
        {"empty", "", false},
        {"relative", "relative/dir", false},
        {"root", "/", true},
        {"runs of slashes", "//", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MakeSureDirectoryPathExists(c.path, 0700), c.expected) << c.what;
    }
    // The refused relative path must not have left a folder in the working directory on the way to
    // the refusal.
    EXPECT_FALSE(exists("relative"));

    // The chain has to pass through a regular file, where no folder can be made, so the call has
    // to report the failure.
    const std::string throughFile = m_folder / "plain/below/deeper";
    EXPECT_FALSE(MakeSureDirectoryPathExists(throughFile.c_str(), 0700));
    EXPECT_FALSE(exists(m_folder / "plain/below"));
    // That the last name exists is not enough: it must be a folder, and here it is the regular
    // file.
    EXPECT_FALSE(MakeSureDirectoryPathExists((m_folder / "plain").c_str(), 0700));
}

TEST_F(FileHelpers, DirectoryChainIsCreatedWithTheGivenMode)
{
    // With a umask of 0 the mode bits reach the disk as they were asked for. Under a umask such as
    // 022 the result would depend on the environment the tests run in.
    ScopedUmask mask(0);
    struct Case
    {
        const char* name;
        mode_t mode;
    } cases[] = {{"machine", DIRECTORY_MODE_MACHINE_WIDE}, {"user", DIRECTORY_MODE_PER_USER}};
    for (const Case& c : cases) {
        const std::string top = m_folder / c.name;
        // Repeated and trailing slashes count as one separator, so this path names just three
        // folders: top, top/a and top/a/b.
        const std::string path = top + "//a///b/";
        ASSERT_TRUE(MakeSureDirectoryPathExists(path.c_str(), c.mode)) << c.name;
        // The levels in between are checked as well as the last one, because the mode has to apply
        // to each folder the call creates.
        for (const std::string& dir : {top, top + "/a", top + "/a/b"}) {
            EXPECT_EQ(modeOf(dir), c.mode) << dir;
        }
        // An existing chain is accepted as it is.
        EXPECT_TRUE(MakeSureDirectoryPathExists(path.c_str(), c.mode));
    }
    // Without a mode, the process decides: privileged processes create machine-wide folders.
    const std::string chosen = m_folder / "chosen";
    ASSERT_TRUE(MakeSureDirectoryPathExists(chosen.c_str()));
    // The umask is still 0 here, since mask lives until the end of the test, so 0755 or 0700 is
    // the function's own choice by effective user.
    EXPECT_EQ(modeOf(chosen), ::geteuid() == 0 ? 0755 : 0700);
}

TEST_F(FileHelpers, CopyRespectsFailIfExists)
{
    const std::string source = m_folder / "source";
    const std::string destination = m_folder / "destination";
    writeText(source, "new contents");
    writeText(destination, "old");

    // With the last argument true an existing destination makes the copy fail, and its old
    // contents must survive the attempt.
    EXPECT_FALSE(FileCopy(source, destination, true));
    EXPECT_EQ(readText(destination), "old");

    EXPECT_TRUE(FileCopy(source, destination, false));
    EXPECT_EQ(readText(destination), "new contents");

    const std::string fresh = m_folder / "fresh";
    // The same flag does no harm when the name is still free.
    EXPECT_TRUE(FileCopy(source, fresh, true));
    EXPECT_EQ(readText(fresh), "new contents");
    // The three entries are source, destination and fresh. A fourth would be something that the
    // refused copy or one of the two successful ones left behind.
    EXPECT_EQ(entriesOf(m_folder.path()).size(), 3U);  // no temporary files left
}

TEST_F(FileHelpers, CopyOfEmptyAndMultiBlockFiles)
{
    // The sizes are 0, 4096 and 3 * 4096 + 17 + 8 = 12313 bytes. The last text also holds NUL
    // bytes, a carriage return and trailing blanks, so a copy that treated the data as a C string
    // or as lines of text would show up.
    struct Case
    {
        const char* name;
        std::string contents;
    } cases[] = {
        {"empty", ""},
        {"one block", std::string(4096, 'x')},
        {"several blocks", std::string(3 * 4096 + 17, '\0') + "tail\r\n \t"},
    };
    for (const Case& c : cases) {
        const std::string source = m_folder / (std::string(c.name) + ".src");
        const std::string destination = m_folder / (std::string(c.name) + ".dst");
        writeText(source, c.contents);
        ASSERT_TRUE(FileCopy(source, destination, false)) << c.name;
        // Reading back an empty string does not by itself prove that an empty file was made, so
        // existence is checked separately.
        EXPECT_TRUE(exists(destination)) << c.name;
        EXPECT_EQ(readText(destination), c.contents) << c.name;
    }
}

TEST_F(FileHelpers, FailedCopyLeavesTheDestination)
{
    const std::string destination = m_folder / "destination";
    writeText(destination, "old");
    // The source cannot be opened, and the destination must not have been emptied before that is
    // found out.
    EXPECT_FALSE(FileCopy(m_folder / "missing", destination, false));
    EXPECT_EQ(readText(destination), "old");
    // A folder cannot be read as a file.
    const std::string folder = m_folder / "folder";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // On Linux a folder can be opened for reading and only the read itself fails, so this failure
    // can come later than that of a missing source, and the old contents must still be there.
    EXPECT_FALSE(FileCopy(folder, destination, false));
    EXPECT_EQ(readText(destination), "old");
}

TEST_F(FileHelpers, CopyRefusesASymlinkedDestination)
{
    const std::string source = m_folder / "source";
    const std::string victim = m_folder / "victim";
    const std::string link = m_folder / "link";
    writeText(source, "evil");
    writeText(victim, "precious");
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    // The value false is the harder case: overwriting is allowed, yet the copy must neither follow
    // the link nor write to the file behind it.
    for (bool failIfExists : {false, true}) {
        EXPECT_FALSE(FileCopy(source, link, failIfExists));
        EXPECT_EQ(readText(victim), "precious");
    }
}

TEST_F(FileHelpers, CopyModes)
{
    // A umask of 0 makes sure that the bits missing from the expected modes were removed by
    // FileCopy and not by the process.
    ScopedUmask mask(0);
    struct Case
    {
        // The expected mode of a new file is the source's mode limited to 0644: 0777 gives 0644,
        // while 0600 stays 0600. destinationMode is used only when destinationExists is set; the 0
        // in the other rows is a filler.
        const char* what;
        mode_t sourceMode;
        bool destinationExists;
        mode_t destinationMode;
        mode_t expected;
    } cases[] = {
        {"private source", 0600, false, 0, 0600},
        {"shared source", 0644, false, 0, 0644},
        {"writable, executable source", 0777, false, 0, 0644},
        {"replaced destination keeps its mode", 0600, true, 0640, 0640},
    };
    for (const Case& c : cases) {
        const std::string source = m_folder / "source";
        // The rounds share their file names, and a replaced destination keeps its mode. The one
        // from the round before is therefore removed first, or its mode would carry over into this
        // round.
        const std::string destination = m_folder / "destination";
        ::unlink(destination.c_str());
        writeText(source, "data");
        ASSERT_EQ(::chmod(source.c_str(), c.sourceMode), 0);
        if (c.destinationExists) {
            writeText(destination, "old");
            // 0640 differs from the source's 0600 and from 0644, so the result shows that the mode
            // came from the replaced file.
            ASSERT_EQ(::chmod(destination.c_str(), c.destinationMode), 0);
        }
        ASSERT_TRUE(FileCopy(source, destination, false)) << c.what;
        EXPECT_EQ(modeOf(destination), c.expected) << c.what;
    }
}

// A file taken over from a folder another user controls: only that user's own regular file,
// never through a link or from a FIFO (which would block), and private before it has its
// name; whatever is refused leaves nothing behind.
TEST_F(FileHelpers, CopyOfAnOwnedFileTakesOnlyThatOwnersPlainFile)
{
    ScopedUmask mask(0);
    const uid_t self = ::geteuid();
    const std::string secret = m_folder / "secret";
    writeText(secret, "not yours");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    struct Case
    {
        const char* what;
        std::function<void(const std::string&)> make;
        // The owner that the call is told to accept, not the one the file gets. The files are all
        // made by this process, so passing self + 1 makes a file foreign without the privilege
        // that chown would need.
        uid_t owner;
        bool copied;
    };
    // The table lives in the same scope as secret, so the lambda that captures it by reference
    // stays valid for the whole loop.
    const Case cases[] = {
        {"the owner's file, readable by all", [](const std::string& p) {
             writeText(p, "mine");
             ::chmod(p.c_str(), 0644);
         }, self, true},
        {"a link to another file", [&](const std::string& p) { ::symlink(secret.c_str(), p.c_str()); }, self, false},
        {"a FIFO", [](const std::string& p) { ::mkfifo(p.c_str(), 0644); }, self, false},
        {"a folder", [](const std::string& p) { ::mkdir(p.c_str(), 0755); }, self, false},
        {"a file of another owner", [](const std::string& p) { writeText(p, "theirs"); }, self + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string source = m_folder / "source";
        const std::string destination = m_folder / "destination";
        // The source of the last round may be a folder, which unlink cannot remove. remove_all
        // does not follow a symbolic link, so the secret outlives the round with the link.
        std::filesystem::remove_all(source);
        ::unlink(destination.c_str());
        c.make(source);
        EXPECT_EQ(FileCopyOwnedBy(source, destination, c.owner, 0600, true), c.copied);
        EXPECT_EQ(exists(destination), c.copied);
        if (c.copied) {
            EXPECT_EQ(readText(destination), "mine");
            // The source is 0644, so 0600 can only come from the mode argument.
            EXPECT_EQ(modeOf(destination), 0600U);
        }
        // Nothing but the source, the secret and the copy is left in the folder.
        EXPECT_EQ(entriesOf(m_folder.path()).size(), c.copied ? 3U : 2U);
    }
    // An existing destination is kept.
    writeText(m_folder / "kept", "old");
    EXPECT_FALSE(FileCopyOwnedBy(m_folder / "destination", m_folder / "kept", self, 0600, true));
    EXPECT_EQ(readText(m_folder / "kept"), "old");
}

TEST_F(FileHelpers, MoveInstallsWithModeAndCreatesTheFolder)
{
    ScopedUmask mask(0);
    const std::string source = m_folder / "package.bin";
    // Neither opt nor opt/bin exists yet, so the move has to create both before it can install the
    // file.
    const std::string destination = m_folder / "opt/bin/program";
    writeText(source, "program");
    // With the last argument false the source stays in place, which is checked below.
    ASSERT_TRUE(FileMove(source, destination, 0750, false));
    EXPECT_EQ(readText(destination), "program");
    EXPECT_EQ(modeOf(destination), 0750);
    EXPECT_TRUE(exists(source));

    // -1 keeps the installed file's mode; the source goes when asked.
    ASSERT_EQ(::chmod(destination.c_str(), 0700), 0);
    // The new text differs from the first install, so a destination that was not replaced would be
    // noticed.
    writeText(source, "program v2");
    ASSERT_TRUE(FileMove(source, destination, -1, true));
    EXPECT_EQ(readText(destination), "program v2");
    // The file was first installed with 0750 and then changed to 0700, so 0700 proves that the
    // mode was read from the file being replaced.
    EXPECT_EQ(modeOf(destination), 0700);
    EXPECT_FALSE(exists(source));
}

TEST_F(FileHelpers, MoveFailures)
{
    const std::string source = m_folder / "source";
    writeText(source, "data");
    // The destination has no folder part and is refused. Although removal was asked for, the
    // source must outlive this failure, since the checks below still use it.
    EXPECT_FALSE(FileMove(source, "no-folder", 0644, true));
    EXPECT_FALSE(FileMove(m_folder / "missing", m_folder / "dest", 0644, true));
    EXPECT_FALSE(exists(m_folder / "dest"));
    // Onto itself with removal would lose the file: refused, the file stays.
    EXPECT_FALSE(FileMove(source, source, 0644, true));
    EXPECT_EQ(readText(source), "data");
    EXPECT_TRUE(exists(source));
    // A folder in the way of the destination's folder.
    writeText(m_folder / "blocker", "x");
    // blocker is a regular file, so the destination's folder can neither be found nor created.
    EXPECT_FALSE(FileMove(source, m_folder / "blocker/dest", 0644, false));
}

TEST_F(FileHelpers, MoveGivesTheFileToRootOnlyWhenPrivileged)
{
    const std::string source = m_folder / "source";
    writeText(source, "data");
    // Only root can give files away, so without privilege the test checks the caller's ownership
    // and ends here.
    if (::geteuid() != 0) {
        // An unprivileged install succeeds with the caller as owner.
        ASSERT_TRUE(FileMove(source, m_folder / "installed", 0644, false));
        struct stat st {};
        ASSERT_EQ(::stat((m_folder / "installed").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, ::geteuid());
        return;
    }

    // Root: the installed file belongs to root even when it replaced someone else's.
    const std::string destination = m_folder / "installed";
    writeText(destination, "old");
    // The old file gets a foreign owner and group, so finding 0 for both afterwards shows that the
    // install does not inherit them from what it replaces.
    ASSERT_EQ(::chown(destination.c_str(), 4321, 4321), 0);
    // Linux clears the set-user-ID bit of an executable when its owner changes, so a mode set
    // before the chown would end up as 0755 instead of 04755.
    ASSERT_TRUE(FileMove(source, destination, 04755, false));
    struct stat st {};
    ASSERT_EQ(::stat(destination.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0U);
    EXPECT_EQ(st.st_gid, 0U);
    EXPECT_EQ(st.st_mode & 07777, 04755U);  // the mode is applied after the owner change

    // An unprivileged process installs its own file and does not fail on ownership.
    const std::string userFolder = m_folder / "user";
    ASSERT_EQ(::mkdir(userFolder.c_str(), 0700), 0);
    // The child below runs as 65534. It needs a folder of its own to write to, read access to the
    // source, and search permission on the test folder above both.
    ASSERT_EQ(::chown(userFolder.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(source.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(m_folder.path().c_str(), 0755), 0);
    // Giving up root cannot be undone, so it happens in a child process and the parent keeps its
    // privileges.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit status, because a failed expectation in it would not
    // reach the parent: 2 means the identity could not be changed, 1 a wrong result, 0 success.
    // _exit skips destructors and exit handlers, so the fixture is not torn down twice.
    if (child == 0) {
        // The group has to go first: once the user ID is dropped, the process may no longer change
        // its group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(2);
        }
        const bool moved = FileMove(source, userFolder + "/sub/file", 0600, false);
        struct stat info {};
        const bool ownedByCaller = ::stat((userFolder + "/sub/file").c_str(), &info) == 0 &&
                                   info.st_uid == 65534 && (info.st_mode & 07777) == 0600;
        ::_exit(moved && ownedByCaller ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit status has a meaning only after a normal exit; a child killed by a signal fails
    // here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(FileNames, PathsBuiltFromNamesStayInTheirFolder)
{
    struct Case
    {
        std::string folder;
        // A std::string rather than a C string, so that a name can carry a NUL byte: the row with
        // length 3 would otherwise shrink to the harmless name "a".
        std::string name;
        bool ok;
        std::string expected;
    } cases[] = {
        {"/opt/x/l10n", "fr.mo", true, "/opt/x/l10n/fr.mo"},
        {"/opt/x/l10n/", ".hidden", true, "/opt/x/l10n/.hidden"},
        {"/opt/x", "..", false, ""},
        {"/opt/x", ".", false, ""},
        {"/opt/x", "", false, ""},
        {"/opt/x", "../etc/passwd", false, ""},
        {"/opt/x", "a/b", false, ""},
        {"/opt/x", "/etc/passwd", false, ""},
        {"/opt/x", std::string("a\0b", 3), false, ""},
        {"", "name", false, ""},
    };
    for (const Case& c : cases) {
        // The junk shows that a refusal clears the output instead of leaving what the caller had
        // in it.
        std::string out = "junk";
        EXPECT_EQ(BuildPathInFolder(c.folder, c.name, out), c.ok) << c.folder << " + " << c.name;
        EXPECT_EQ(out, c.expected);
    }
}
