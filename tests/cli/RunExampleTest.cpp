// The harness of the program's end-to-end tests (testbed/run-example) leaves the machine as it
// found it. Run as root with an ordinary user, the system log's stand-in and files and links
// placed in the private home, it gives that user what it placed there and nothing else: every
// node of /dev keeps its owner and mode. The /dev it runs over is a stand-in: a tmpfs over
// /dev in a private mount namespace of the test's, holding nodes of its own (copies of the few
// real ones the harness uses, and stand-ins of a disk, the kernel log and the tunnel device),
// so a harness at fault changes nothing of the machine's own devices. A place in the home
// that leads out of it is refused before anything is placed.
#include "ProgramRun.h"
#include "common/TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace run_example_test {

const std::string kRunner = std::string(VPN_SOURCE_DIR) + "/testbed/run-example";

bool contains(const std::string& text, const std::string& needle)
{
    return text.find(needle) != std::string::npos;
}

// Run by bash as `unshare --mount --propagation private -- bash -c SCRIPT bash LISTING
// COMMAND...`: the stand-in /dev, the listing of its nodes (owner, group, mode, type, path)
// before the command into LISTING.before and after it into LISTING.after, the command (the
// runner) between.
// Nothing runs unless the tmpfs is in place over /dev.
const char* const kOverStandInDev = R"SH(set -euo pipefail
listing="$1"; shift
mount -t tmpfs -o mode=0755 standin-dev /dev
: > /dev/.standin-dev
[ "$(stat -f -c %T /dev)" = tmpfs ] && [ -e /dev/.standin-dev ] || exit 90
# Copies of the nodes the harness and its programs open.
mknod -m 0666 /dev/null c 1 3
mknod -m 0666 /dev/zero c 1 5
mknod -m 0666 /dev/random c 1 8
mknod -m 0666 /dev/urandom c 1 9
mknod -m 0666 /dev/tty c 5 0
ln -s /proc/self/fd /dev/fd
ln -s /proc/self/fd/0 /dev/stdin
ln -s /proc/self/fd/1 /dev/stdout
ln -s /proc/self/fd/2 /dev/stderr
# Stand-ins of what an ordinary user must never be given.
mknod -m 0600 /dev/vda b 7 250
mknod -m 0600 /dev/kmsg c 1 11
mkdir -m 0755 /dev/net
mknod -m 0600 /dev/net/tun c 10 200
list() { find /dev -xdev -printf '%U:%G %m %y %p\n' | sort -k4; }
list > "$listing.before"
status=0
"$@" || status=$?
list > "$listing.after"
exit $status
)SH";

class RunExampleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0) GTEST_SKIP() << "the harness's ordinary user and the private /dev need root";
        // The ordinary user passes through the folder the harness makes HOME in.
        ASSERT_EQ(::chmod(m_dir.Root().c_str(), 0755), 0);
    }

    // The runner with its standard error on its standard output, its folders (HOME among
    // them) made in this test's folder.
    clitest::ProgramRun runner(const std::vector<std::string>& args, const std::vector<std::string>& around = {})
    {
        std::vector<std::string> command = around;
        command.insert(command.end(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", "/bin/bash", kRunner});
        command.insert(command.end(), args.begin(), args.end());
        return clitest::runCaptured(command, {"TMPDIR=" + m_dir.Root()});
    }

    TempDir m_dir;
};

TEST_F(RunExampleTest, AnOrdinaryUsersRunWithAPrivateSystemLogGivesThatUserNoNodeOfDev)
{
    const std::string note = m_dir.Write("note.xml", "<note/>\n");
    ASSERT_EQ(::chmod(note.c_str(), 0644), 0);
    for (const char* as : {"--as-user", "--as-setuid-user"}) {
        SCOPED_TRACE(as);
        const std::string listing = m_dir.Path(std::string("dev") + as);
        const clitest::ProgramRun r = runner(
            {"--home-file", note + ":.vpn/note.xml", "--home-link", note + ":.vpn/link", "--syslog",
             m_dir.Path("syslog"), "--home-owners", m_dir.Path("home-owners"), as, "--", "/bin/sh", "-c",
             "echo ran as $(id -u)"},
            {"/usr/bin/unshare", "--mount", "--propagation", "private", "--", "/bin/bash", "-c", kOverStandInDev,
             "bash", listing});
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(contains(r.out, "ran as ")) << r.out;
        EXPECT_FALSE(contains(r.out, "ran as 0\n")) << r.out;

        const std::string before = TempDir::Read(listing + ".before");
        ASSERT_TRUE(contains(before, "0:0 600 b /dev/vda\n")) << before;
        ASSERT_TRUE(contains(before, "0:0 600 c /dev/net/tun\n")) << before;
        EXPECT_EQ(TempDir::Read(listing + ".after"), before);

        // What the harness placed is the user's all the same.
        const std::string owners = "\n" + TempDir::Read(m_dir.Path("home-owners"));
        EXPECT_TRUE(contains(owners, "\nexample-user .vpn\n")) << owners;
        EXPECT_TRUE(contains(owners, "\nexample-user .vpn/note.xml\n")) << owners;
        EXPECT_TRUE(contains(owners, "\nexample-user .vpn/link\n")) << owners;
    }
}

TEST_F(RunExampleTest, APlaceInTheHomeThatLeadsOutOfItIsRefused)
{
    const std::string note = m_dir.Write("note.xml", "<note/>\n");
    for (const char* option : {"--home-file", "--home-link"}) {
        for (const char* place : {"../escape", ".vpn/../../escape", "/escape"}) {
            SCOPED_TRACE(std::string(option) + " " + place);
            const std::string source = std::string(option) == "--home-file" ? note : m_dir.Path("elsewhere");
            const clitest::ProgramRun r = runner({option, source + ":" + place, "--", "/bin/true"});
            EXPECT_EQ(r.status, 2) << r.out;
            EXPECT_TRUE(contains(r.out, std::string("run-example: ") + option +
                                            " needs a relative path inside HOME without . or ..: " + place))
                << r.out;
            struct stat st {};
            EXPECT_NE(::lstat(m_dir.Path("escape").c_str(), &st), 0) << "placed outside HOME";
        }
    }
}

}  // namespace run_example_test
