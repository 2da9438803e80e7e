// Process launching against real programs: exit codes, signals told apart from time-outs,
// termination of a program that ignores SIGTERM, the launcher's bookkeeping of reaped
// children, the signature check on the very file that runs, the user switch, and the
// process queries against the test's own children.
#include "common/CProcessApi.h"

#include "common/CCEvent.h"
#include "common/IVerifyFileSignature.h"
#include "common/LogTestSupport.h"
#include "common/ProcessTestSupport.h"
#include "net/NetnsTestSupport.h"
#include "platform/CProcessTable.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <memory>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using proctest::Eventually;

// Launches argv and waits for it without a time-out.
long runAndWait(std::vector<const char*> argv, unsigned int& exitCode,
                CProcessApi::ProcessAttributes attributes = {})
{
    // The pid is read from this function's own copy of attributes, so the caller never sees it,
    // and the wait has to use the object that did the launch. A refused launch returns before
    // exitCode is written.
    CProcessApi api;
    long rc = api.Launch(attributes, argv);
    if (rc != 0) return rc;
    return api.WaitForProcess(attributes.processId, exitCode, nullptr, false, CProcessApi::INFINITE_TIMEOUT);
}

// A failed launch is recorded but does not stop the caller, so check the returned pid before
// handing it to kill. The caller must also end the sleeper, or it outlives the test by up to 600
// seconds.
int launchSleep(CProcessApi& api, const char* seconds = "600")
{
    CProcessApi::ProcessAttributes attributes;
    std::vector<const char*> argv{"/bin/sleep", seconds};
    EXPECT_EQ(api.Launch(attributes, argv), 0);
    return attributes.processId;
}

// The status is what WaitForProcess answers and exitCode is what it writes. For a child ended by a
// signal the second holds the signal number, so SIGKILL gives 9 beside the aborted status.
struct ExitCase {
    const char* name;
    std::vector<const char*> argv;
    long status;
    unsigned int exitCode;
};

class CProcessApiExit : public ::testing::TestWithParam<ExitCase>
{
};

TEST_P(CProcessApiExit, WaitReportsHowTheProgramEnded)
{
    // No row expects 12345, so a wait that forgets to write exitCode fails in each case.
    unsigned int exitCode = 12345;
    EXPECT_EQ(runAndWait(GetParam().argv, exitCode), GetParam().status);
    EXPECT_EQ(exitCode, GetParam().exitCode);
}

// A program that cannot be started still counts as launched and ended: the status is 0 and only
// the exit code tells, 238 for a missing path and 239 for a file without execute permission. The
// last argument turns the row's name into the test name, which is why the names have no spaces or
// dashes.
INSTANTIATE_TEST_SUITE_P(
    Programs, CProcessApiExit,
    ::testing::Values(ExitCase{"true", {"/bin/true"}, 0, 0}, ExitCase{"false", {"/bin/false"}, 0, 1},
                      ExitCase{"exitStatus", {"/bin/sh", "-c", "exit 7"}, 0, 7},
                      ExitCase{"missingProgram", {"/nonexistent/program"}, 0, 238},
                      ExitCase{"notExecutable", {"/etc/hostname"}, 0, 239},
                      // Killed by its own SIGKILL: the signal, not a time-out.
                      ExitCase{"killedBySigkill", {"/bin/sh", "-c", "kill -KILL $$"},
                               PROCESS_API_ERROR_PROCESS_ABORTED, SIGKILL}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CProcessApi, RefusesWhatItCannotLaunchSafely)
{
    CProcessApi api;
    CProcessApi::ProcessAttributes attributes;
    // A stale pid is planted so that the refusal has to reset it to 0; otherwise a caller could
    // signal a process it did not start.
    attributes.processId = 99;
    std::vector<const char*> empty;
    EXPECT_EQ(api.Launch(attributes, empty), PROCESS_API_ERROR_BAD_PARAMETER);
    EXPECT_EQ(attributes.processId, 0);
    std::vector<const char*> relative{"true"};  // never searched along PATH
    EXPECT_EQ(api.Launch(attributes, relative), PROCESS_API_ERROR_BAD_PARAMETER);
    std::vector<const char*> argv{"/bin/true"};
    // The null pointer ends the list. The one entry has no equals sign, and that alone must refuse
    // the launch, since argv is valid by now.
    const char* badEnv[] = {"NOEQUALS", nullptr};
    attributes.ppExtraEnv = badEnv;
    EXPECT_EQ(api.Launch(attributes, argv), PROCESS_API_ERROR_BAD_PARAMETER);
    EXPECT_EQ(api.SetVerifyFileSignature(nullptr), PROCESS_API_ERROR_BAD_PARAMETER);
}

TEST(CProcessApi, VariadicLaunchAndDirectoryArguments)
{
    TempDir dir;
    CProcessApi api;
    CProcessApi::ProcessAttributes attributes;
    // With a directory given, the bare name "sh" is accepted and found in /bin, whereas the bare
    // "true" in the test above is refused.
    attributes.pExeDir = "/bin";
    attributes.pWorkingDir = dir.Root().c_str();
    // The expected directory travels in the extra environment, so one script proves both settings.
    // If either comparison fails the shell ends with 1, so 3 is reached only when both hold.
    std::string want = "WANT_DIR=" + dir.Root();
    const char* extra[] = {want.c_str(), "EXTRA=1", nullptr};
    attributes.ppExtraEnv = extra;
    ASSERT_EQ(api.Launch(attributes, "sh", "-c", "test \"$(pwd)\" = \"$WANT_DIR\" && test \"$EXTRA\" = 1 && exit 3",
                         static_cast<const char*>(nullptr)),
              0);
    unsigned int exitCode = 0;
    EXPECT_EQ(api.WaitForProcess(attributes.processId, exitCode, nullptr, false, CProcessApi::INFINITE_TIMEOUT), 0);
    EXPECT_EQ(exitCode, 3u);
}

TEST(CProcessApi, DescriptorsWithoutCloseOnExecStayBehind)
{
    int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(leaked, 0);
    // The shell looks at its own descriptor table. If leaked is 5, the script is "test ! -e
    // /proc/self/fd/5", which ends with 0 when the child does not have descriptor 5 and with 1
    // when it was inherited.
    std::string check = "test ! -e /proc/self/fd/" + std::to_string(leaked);
    unsigned int exitCode = 1;
    EXPECT_EQ(runAndWait({"/bin/sh", "-c", check.c_str()}, exitCode), 0);
    EXPECT_EQ(exitCode, 0u);
    ::close(leaked);
}

TEST(CProcessApi, SigkillDuringATimedWaitIsNotATimeout)
{
    CProcessApi api;
    int pid = launchSleep(api);
    // The test must stop here on a bad pid: kill with 0 would signal the test's whole process
    // group, and with -1 every process it may signal.
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    unsigned int exitCode = 0;
    // The time limit is far away, so the answer has to come from the child's wait status. SIGKILL
    // is also how Terminate ends a stubborn program, so the signal alone must not be read as a
    // time-out.
    EXPECT_EQ(api.WaitForProcess(pid, exitCode, nullptr, false, 60000), PROCESS_API_ERROR_PROCESS_ABORTED);
    EXPECT_EQ(exitCode, static_cast<unsigned int>(SIGKILL));
}

TEST(CProcessApi, TimeoutLeavesTheProgramRunning)
{
    CProcessApi api;
    int pid = launchSleep(api);
    unsigned int exitCode = 0;
    EXPECT_EQ(api.WaitForProcess(pid, exitCode, nullptr, false, 20), PROCESS_API_ERROR_WAIT_TIMEOUT);
    // After a time-out exitCode is 1, the same value /bin/false ends with, so it means nothing
    // until the returned status has been checked.
    EXPECT_EQ(exitCode, 1u);
    // IsRunning answers a status, not a truth value: 0 means the child is running.
    EXPECT_EQ(api.IsRunning(pid), 0);
    EXPECT_EQ(api.Terminate(pid), 0);
    EXPECT_EQ(api.IsRunning(pid), PROCESS_API_ERROR_NOTRUNNING);
}

TEST(CProcessApi, AbortEventInterruptsTheWait)
{
    CProcessApi api;
    int pid = launchSleep(api);
    long rc = -1;
    // The constructor reports its result through rc, which starts at -1 so that an unwritten
    // result fails the assertion below.
    CCEvent abort(rc, -1, CCEvent::EVENT_HANDLE_NONE, "abort");
    ASSERT_EQ(rc, 0);
    // The signal may come before or after the wait begins, and both orders must interrupt it, so
    // no sleep is needed to line the threads up.
    std::thread signaller([&abort] { abort.Signal(); });
    unsigned int exitCode = 0;
    EXPECT_EQ(api.WaitForProcess(pid, exitCode, &abort, false, CProcessApi::INFINITE_TIMEOUT),
              PROCESS_API_ERROR_WAIT_INTERRUPTED);
    // Join before the event goes out of scope, because the thread holds a reference to it.
    // Destroying a std::thread that is still joinable would also end the whole test program.
    signaller.join();
    EXPECT_EQ(api.IsRunning(pid), 0);
    EXPECT_EQ(api.Terminate(pid), 0);
}

TEST(CProcessApi, SuspendedWaitTimerNeverExpiresUntilResumed)
{
    CProcessApi api;
    int pid = launchSleep(api);
    // The timer is suspended before the wait starts, so the limit of 10 cannot run out in between.
    api.ResetWaitTimer(true);
    // The async policy is required: a deferred call would not start until get(), and wait_for
    // would answer deferred instead of timeout.
    auto wait = std::async(std::launch::async, [&api, pid] {
        unsigned int exitCode = 0;
        return api.WaitForProcess(pid, exitCode, nullptr, false, 10);
    });
    // Many time-outs' worth later the wait is still on.
    EXPECT_EQ(wait.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // Resuming lets the limit count again. If it did not, get() would block until the sleeper
    // ended by itself.
    api.ResetWaitTimer(false);
    EXPECT_EQ(wait.get(), PROCESS_API_ERROR_WAIT_TIMEOUT);
    EXPECT_EQ(api.Terminate(pid), 0);
}

TEST(CProcessApi, TerminateKillsAProgramThatIgnoresSigterm)
{
    TempDir dir;
    std::string ready = dir.Path("ready");
    // The ready file is created after the trap is set, so once it exists SIGTERM can no longer end
    // the script. An ignored signal stays ignored across exec, and exec keeps the pid, so the
    // sleep that replaces the shell is just as stubborn.
    std::string script = proctest::WriteScript(
        dir, "stubborn.sh", "trap '' TERM\n" + proctest::ReadyFileCommand(ready) + "\nexec /bin/sleep 600\n");
    CProcessApi api;
    CProcessApi::ProcessAttributes attributes;
    std::vector<const char*> argv{script.c_str()};
    ASSERT_EQ(api.Launch(attributes, argv), 0);
    int pid = attributes.processId;
    // Terminating before this point could reach the shell while SIGTERM still has its default
    // effect, and the path to SIGKILL would not be tested.
    ASSERT_TRUE(Eventually([&] { return proctest::Exists(ready); }));

    api.SetTerminateGracePeriod(50);
    EXPECT_EQ(api.Terminate(pid), 0);  // SIGTERM ignored, SIGKILL after the grace period
    EXPECT_EQ(api.IsRunning(pid), PROCESS_API_ERROR_NOTRUNNING);
    EXPECT_FALSE(api.ProcessIsAlive(pid));
    // Reaped: it is never signalled again, and its status is gone.
    EXPECT_EQ(api.Terminate(pid), PROCESS_API_ERROR_NOTRUNNING);
    unsigned int exitCode = 0;
    // The wait must return although its time-out is infinite, since no child is left that could
    // end it.
    EXPECT_EQ(api.WaitForProcess(pid, exitCode, nullptr, false, CProcessApi::INFINITE_TIMEOUT),
              PROCESS_API_ERROR_UNKNOWN);
}

TEST(CProcessApi, IsRunningAfterReaping)
{
    CProcessApi api;
    CProcessApi::ProcessAttributes attributes;
    std::vector<const char*> argv{"/bin/true"};
    ASSERT_EQ(api.Launch(attributes, argv), 0);
    int pid = attributes.processId;
    unsigned int exitCode = 1;
    ASSERT_EQ(api.WaitForProcess(pid, exitCode, nullptr, false, CProcessApi::INFINITE_TIMEOUT), 0);
    EXPECT_EQ(api.IsRunning(pid), PROCESS_API_ERROR_NOTRUNNING);
    // The question is repeated because a child's wait status can be collected only once; the
    // second answer has to come from what the object remembers.
    EXPECT_EQ(api.IsRunning(pid), PROCESS_API_ERROR_NOTRUNNING);
    EXPECT_EQ(api.Terminate(pid), PROCESS_API_ERROR_NOTRUNNING);

    // Reaped by IsRunning: a later wait has no status to give.
    ASSERT_EQ(api.Launch(attributes, argv), 0);
    pid = attributes.processId;
    // Polling with IsRunning is what collects the child here, so the exit status is used up before
    // WaitForProcess asks for it.
    ASSERT_TRUE(Eventually([&] { return api.IsRunning(pid) != 0; }));
    EXPECT_EQ(api.IsRunning(pid), PROCESS_API_ERROR_NOTRUNNING);
    EXPECT_EQ(api.WaitForProcess(pid, exitCode, nullptr, false, 1000), PROCESS_API_ERROR_UNKNOWN);
}

TEST(CProcessApi, ProcessQueriesSeeTheTestsOwnChild)
{
    TempDir dir;
    // A name longer than the kernel keeps.
    std::string program = dir.Path("averyveryverylongname");
    // The test runs a copy of sleep under its own name, so path and name can be matched to this
    // child. The single quotes keep the shell from splitting a path with spaces.
    ASSERT_EQ(std::system(("cp /bin/sleep '" + program + "'").c_str()), 0);
    CProcessApi api;
    CProcessApi::ProcessAttributes attributes;
    std::vector<const char*> argv{program.c_str(), "600"};
    ASSERT_EQ(api.Launch(attributes, argv), 0);
    int pid = attributes.processId;
    CProcessTable table;
    std::string exe;
    // Launch can answer before the new program is in place, as the missing-program case shows.
    // Until exec is done the child still carries the test program's path and name, so the queries
    // below have to wait for it.
    ASSERT_TRUE(Eventually([&] { return table.ReadExePath(pid, exe) == 0 && exe == program; }));

    char name[64] = {};
    EXPECT_EQ(api.GetProcessPathName(pid, name, sizeof(name)), 0);
    EXPECT_STREQ(name, "averyveryverylo");  // the kernel keeps 15 characters
    // Five bytes hold four characters and the terminator. The kept name "averyveryverylo" is
    // therefore cut to "aver", and the cut is still answered with success.
    char shortBuffer[5];
    EXPECT_EQ(api.GetProcessPathName(pid, shortBuffer, sizeof(shortBuffer)), 0);
    EXPECT_STREQ(shortBuffer, "aver");
    kinfo_proc* info = nullptr;
    ASSERT_TRUE(api.GetProcessInfo(&info, pid));
    // The caller owns the record that GetProcessInfo returns. Holding it here also lets info be
    // passed again below without losing the first record.
    std::unique_ptr<kinfo_proc> owned(info);
    EXPECT_EQ(info->p_pid, pid);
    EXPECT_EQ(info->p_ppid, ::getpid());
    EXPECT_EQ(info->p_ruid, ::getuid());
    EXPECT_TRUE(api.ProcessIsAlive(pid));

    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    // The stop takes effect some time after kill returns, so the state is polled.
    EXPECT_TRUE(Eventually([&] { return !api.ProcessIsAlive(pid); }));  // stopped is not alive
    // SIGTERM stays pending while a process is stopped, but SIGKILL ends it even then. Terminate
    // therefore has to sit out the whole grace period, which is kept short.
    api.SetTerminateGracePeriod(20);
    EXPECT_EQ(api.Terminate(pid), 0);  // a stopped process does not act on SIGTERM
    EXPECT_EQ(api.GetProcessPathName(pid, name, sizeof(name)), PROCESS_API_ERROR_PROCESS_NOT_FOUND);
    EXPECT_FALSE(api.GetProcessInfo(&info, pid));
    // A null output pointer is refused even though the pid, the test's own, certainly exists.
    EXPECT_FALSE(api.GetProcessInfo(nullptr, ::getpid()));
}

TEST(CProcessApi, ZombieIsNotAlive)
{
    CProcessApi api;
    CProcessApi::ProcessAttributes attributes;
    std::vector<const char*> argv{"/bin/true"};
    ASSERT_EQ(api.Launch(attributes, argv), 0);
    int pid = attributes.processId;
    // Poll with ProcessIsAlive and not IsRunning: IsRunning would collect the child, and the
    // zombie this test needs would be gone.
    ASSERT_TRUE(Eventually([&] { return !api.ProcessIsAlive(pid); }));
    kinfo_proc* info = nullptr;
    // A zombie keeps its process entry until its parent collects it, so the query succeeds and
    // shows the state.
    ASSERT_TRUE(api.GetProcessInfo(&info, pid));
    EXPECT_EQ(info->p_stat, SZOMB);
    delete info;
    unsigned int exitCode = 1;
    // Neither query used up the exit status, so the wait can still report it.
    EXPECT_EQ(api.WaitForProcess(pid, exitCode, nullptr, false, CProcessApi::INFINITE_TIMEOUT), 0);
    EXPECT_EQ(exitCode, 0u);
}

TEST(CProcessApi, TerminateProcessByNameKillsEveryInstance)
{
    TempDir dir;
    // The name has 16 characters, one more than the kernel keeps, so the kept name reads
    // "vpn-test-sleepe". A search that compared only that with the full name would find nothing.
    std::string program = dir.Path("vpn-test-sleeper");
    ASSERT_EQ(std::system(("cp /bin/sleep '" + program + "'").c_str()), 0);
    CProcessApi api;
    std::vector<int> pids;
    // Two instances make a search that stops at its first match fail the count.
    for (int i = 0; i < 2; ++i) {
        CProcessApi::ProcessAttributes attributes;
        std::vector<const char*> argv{program.c_str(), "600"};
        ASSERT_EQ(api.Launch(attributes, argv), 0);
        pids.push_back(attributes.processId);
    }
    CProcessTable table;
    // Both children must have reached exec before the search; one that still shows the test
    // program's path would not match, and the count would fall short of 2.
    for (int pid : pids) {
        std::string exe;
        ASSERT_TRUE(Eventually([&] { return table.ReadExePath(pid, exe) == 0 && exe == program; }));
    }
    unsigned long count = 0;
    EXPECT_EQ(api.TerminateProcessByName(program.c_str(), count), 0);
    EXPECT_EQ(count, 2u);
    for (int pid : pids) EXPECT_EQ(api.IsRunning(pid), PROCESS_API_ERROR_NOTRUNNING);
    EXPECT_EQ(api.TerminateProcessByName(nullptr, count), PROCESS_API_ERROR_BAD_PARAMETER);
}

TEST(CProcessApi, DetachedLaunchIsNotTheCallersChild)
{
    TempDir dir;
    std::string record = dir.Path("parent");
    // The shell writes to a temporary name and then renames it. The record thus appears with its
    // content complete; reading it half made could give an empty string, on which std::stoi
    // throws.
    std::string command = "echo $PPID > '" + record + ".tmp' && mv '" + record + ".tmp' '" + record + "'";
    CProcessApi api;
    CProcessApi::ProcessAttributes attributes;
    attributes.bDetach = true;
    std::vector<const char*> argv{"/bin/sh", "-c", command.c_str()};
    ASSERT_EQ(api.Launch(attributes, argv), 0);
    // A detached launch hands back no pid, so the caller cannot wait for the program and the
    // record file is the only sign that it ran.
    EXPECT_EQ(attributes.processId, 0);
    ASSERT_TRUE(Eventually([&] { return proctest::Exists(record); }));
    // Which process adopts the program depends on the system, so the test asks only that it is not
    // the caller.
    EXPECT_NE(std::stoi(TempDir::Read(record)), ::getpid());
}

TEST(CProcessApi, PriorityRoundTrip)
{
    CProcessApi api;
    errno = 0;
    int current = ::getpriority(PRIO_PROCESS, 0);
    // Setting the value already in force works without privileges, while raising the priority
    // would not for an ordinary user.
    int priority = current;
    EXPECT_EQ(api.SetThreadPriority(priority), 0);
    EXPECT_EQ(priority, current);
    EXPECT_EQ(CProcessApi::GetCurrentProcessId(), ::getpid());
}

class CProcessApiLogged : public CapturedLogTest
{
};

TEST_F(CProcessApiLogged, BrowserHelperLookupAnswersNoneAndSaysSoOnce)
{
    startLog();
    CProcessApi api;
    EXPECT_EQ(api.GetWebKitProcessForBrowser(::getpid()), 0);
    EXPECT_EQ(api.GetWebKitProcessForBrowser(1), 0);
    // Zero is accepted too, so the test also holds when the message was already given earlier in
    // the same process.
    EXPECT_LE(countLogged("No browser networking helper"), 1u);
}

// Run as another user: only a root test run can switch.
TEST(CProcessApi, RunAsUserSwitchesForGoodWithOnlyTheExtraEnvironment)
{
    if (::geteuid() != 0) GTEST_SKIP() << "switching users needs root";
    passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
    // getpwnam answers a pointer to static storage that a later lookup may overwrite, so the ids
    // are copied into strings before Launch is called.
    std::string wantUid = "WANT_UID=" + std::to_string(nobody->pw_uid);
    std::string wantGid = "WANT_GID=" + std::to_string(nobody->pw_gid);
    const char* extra[] = {wantUid.c_str(), wantGid.c_str(), nullptr};
    CProcessApi::ProcessAttributes attributes;
    attributes.bRunAsUser = true;
    attributes.pUserName = "nobody";
    attributes.ppExtraEnv = extra;
    // Exit code 4 means a wrong effective or real user, a wrong group, or a HOME that is still
    // set; 5 means group 0 was kept. The spaces around the group list make the pattern match whole
    // numbers: " 100 65534 " does not contain " 0 ". The full path to id avoids relying on PATH,
    // which is not in the extra environment.
    const char* check =
        "test \"$(/usr/bin/id -u)\" = \"$WANT_UID\" && test \"$(/usr/bin/id -ru)\" = \"$WANT_UID\" &&"
        " test \"$(/usr/bin/id -g)\" = \"$WANT_GID\" && test -z \"$HOME\" || exit 4;"
        " case \" $(/usr/bin/id -G) \" in *\" 0 \"*) exit 5;; esac";
    unsigned int exitCode = 99;
    EXPECT_EQ(runAndWait({"/bin/sh", "-c", check}, exitCode, attributes), 0);
    EXPECT_EQ(exitCode, 0u);

    attributes.pUserName = "no-such-user-here";
    CProcessApi api;
    std::vector<const char*> argv{"/bin/true"};
    // An unknown user is reported by Launch itself, unlike a missing program, which shows only in
    // the exit code.
    EXPECT_EQ(api.Launch(attributes, argv), PROCESS_API_ERROR_USER_NOT_FOUND);
}

// A verifier that records what it was asked and can swap the file at its original path
// while it checks, as an attacker racing the launch would.
class RecordingVerifier : public IVerifyFileSignature
{
public:
    // This overload records nothing, so a launch that used it would fail the tests that compare
    // the recorded signers and contents.
    long IsValid(const char*, const char*, unsigned long long, const char*, const char*) override
    {
        return 0;
    }
    long IsValid(const char* path, std::vector<const char*> signers, unsigned long long killDate,
                 const char* originalName, const char*) override
    {
        // The contents are read before the swap or rewrite below, so they are the bytes the check
        // was made on.
        checkedContents = TempDir::Read(path);
        checkedPath = path;
        // The names are copied into strings because the pointers belong to the caller. The
        // parameter hides the member of the same name, hence this->.
        for (const char* s : signers) this->signers.emplace_back(s);
        this->killDate = killDate;
        this->originalName = originalName != nullptr ? originalName : "";
        // The two changes differ in kind. A rename puts another file at the path, and a descriptor
        // opened earlier still reads the old bytes; the rewrite below changes the same file, so
        // such a descriptor would read the new ones. Both happen before the verdict is returned,
        // between check and start.
        if (!swapFrom.empty()) ::rename(swapFrom.c_str(), swapTo.c_str());
        if (!rewriteFile.empty()) std::ofstream(rewriteFile, std::ios::binary | std::ios::trunc) << rewriteWith;
        return result;
    }
    long GetTimestamp(const char*, unsigned long long& time) override
    {
        time = 0;
        return 0;
    }

    // Zero accepts the file; another value refuses it and is expected back from Launch unchanged.
    long result = 0;
    std::string swapFrom, swapTo;
    std::string rewriteFile, rewriteWith;  // rewritten in place (same file) after the check
    std::string checkedContents, checkedPath, originalName;
    std::vector<std::string> signers;
    unsigned long long killDate = 0;
};

TEST(CProcessApiVerify, WithoutAVerifierNothingLaunches)
{
    CProcessApi api;
    CProcessApi::ProcessAttributes attributes;
    attributes.bVerifySignature = true;
    std::vector<const char*> argv{"/bin/true"};
    // Asking for a check with no verifier set must be an error and not fall back to an unchecked
    // launch, which /bin/true would pass.
    EXPECT_EQ(api.Launch(attributes, argv), PROCESS_API_ERROR_BAD_HANDLE);
    EXPECT_EQ(attributes.processId, 0);
}

TEST(CProcessApiVerify, RefusedFileIsNotLaunched)
{
    TempDir dir;
    std::string marker = dir.Path("ran");
    std::string script = proctest::WriteScript(dir, "tool.sh", proctest::ReadyFileCommand(marker) + "\n");
    RecordingVerifier verifier;
    verifier.result = 0xFE21000E;
    CProcessApi api;
    ASSERT_EQ(api.SetVerifyFileSignature(&verifier), 0);
    CProcessApi::ProcessAttributes attributes;
    attributes.bVerifySignature = true;
    attributes.pSignerNameA = "Signer A";
    attributes.pSignerNameB = "Signer B";
    attributes.pRequiredName = "tool";
    std::vector<const char*> argv{script.c_str()};
    EXPECT_EQ(api.Launch(attributes, argv), 0xFE21000E);
    EXPECT_EQ(attributes.processId, 0);
    EXPECT_EQ(verifier.signers, (std::vector<std::string>{"Signer A", "Signer B"}));
    // The test sets no such value, so the number is supplied on the launcher's side.
    EXPECT_EQ(verifier.killDate, 1337659200ULL);
    EXPECT_EQ(verifier.originalName, "tool");
    EXPECT_EQ(verifier.checkedContents, TempDir::Read(script));
}

TEST(CProcessApiVerify, ShellLaunchChecksTheScriptNotTheShell)
{
    TempDir dir;
    std::string script = dir.Write("connect.sh", "exit 6\n");
    RecordingVerifier verifier;
    CProcessApi api;
    api.SetVerifyFileSignature(&verifier);
    CProcessApi::ProcessAttributes attributes;
    attributes.bVerifySignature = true;
    attributes.pSignerNameB = "only B";
    std::vector<const char*> argv{"/BIN/SH", script.c_str()};
    // The shell's name is compared without regard to case; the program path itself is not.
    ASSERT_EQ(api.Launch(attributes, argv), 0);
    unsigned int exitCode = 0;
    EXPECT_EQ(api.WaitForProcess(attributes.processId, exitCode, nullptr, false, CProcessApi::INFINITE_TIMEOUT), 0);
    // 238 is the missing-program code: "/BIN/SH" was recognised as a shell, so the script was
    // checked, but no such program exists, so the script's own 6 is not seen.
    EXPECT_EQ(exitCode, 238u);
    EXPECT_EQ(verifier.checkedContents, "exit 6\n");
    // Only the second signer was set, and the list holds that one name with no empty entry for the
    // first.
    EXPECT_EQ(verifier.signers, std::vector<std::string>{"only B"});
}

// The file that runs is the one that was checked, even when the path is swapped meanwhile.
struct SwapCase {
    const char* name;
    // True hands the script to /bin/sh as an argument; false runs it as the program, through its
    // own first line.
    bool throughShell;
};

class CProcessApiVerifySwap : public ::testing::TestWithParam<SwapCase>
{
protected:
    // Launches the script after the verifier's check (through the shell or not) and answers
    // its exit code.
    unsigned int runChecked(RecordingVerifier& verifier, const std::string& script)
    {
        CProcessApi api;
        api.SetVerifyFileSignature(&verifier);
        CProcessApi::ProcessAttributes attributes;
        attributes.bVerifySignature = true;
        std::vector<const char*> argv;
        if (GetParam().throughShell) argv.push_back("/bin/sh");
        argv.push_back(script.c_str());
        unsigned int exitCode = 0;
        const long launched = api.Launch(attributes, argv);
        if (launched != 0) {
            // ASSERT macros work only in functions returning void, so the failure is added by
            // hand. The value returned lies outside the exit codes 0 to 255, so the caller's
            // comparison fails too.
            ADD_FAILURE() << "Launch answered " << launched;
            return ~0u;
        }
        EXPECT_EQ(api.WaitForProcess(attributes.processId, exitCode, nullptr, false, CProcessApi::INFINITE_TIMEOUT), 0);
        return exitCode;
    }
};

TEST_P(CProcessApiVerifySwap, TheCheckedFileRuns)
{
    TempDir dir;
    std::string script = proctest::WriteScript(dir, "tool.sh", "exit 3\n");
    std::string other = proctest::WriteScript(dir, "other.sh", "exit 4\n");
    RecordingVerifier verifier;
    verifier.swapFrom = other;
    verifier.swapTo = script;
    // An answer of 4 would mean that the path was opened again after the check.
    EXPECT_EQ(runChecked(verifier, script), 3u);
    EXPECT_EQ(TempDir::Read(script), "#!/bin/sh\nexit 4\n");  // the swap did happen
}

// A writer who changes the checked file in place (the same file, not another one put at
// its path) after the check does not reach what runs: the checked bytes run.
TEST_P(CProcessApiVerifySwap, AFileRewrittenInPlaceAfterTheCheckRunsAsChecked)
{
    TempDir dir;
    std::string script = proctest::WriteScript(dir, "tool.sh", "exit 3\n");
    RecordingVerifier verifier;
    verifier.rewriteFile = script;
    verifier.rewriteWith = "#!/bin/sh\nexit 4\n";
    EXPECT_EQ(runChecked(verifier, script), 3u);
    EXPECT_EQ(TempDir::Read(script), "#!/bin/sh\nexit 4\n");  // the rewrite did happen
}

INSTANTIATE_TEST_SUITE_P(Launches, CProcessApiVerifySwap,
                         ::testing::Values(SwapCase{"program", false}, SwapCase{"shellScript", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CProcessApiVerify, SymbolicLinkIsNotFollowed)
{
    TempDir dir;
    std::string script = proctest::WriteScript(dir, "tool.sh", "exit 0\n");
    std::string link = dir.Path("link.sh");
    // The link leads to a script the verifier would accept, so being a link is the only ground for
    // refusal.
    ASSERT_EQ(::symlink(script.c_str(), link.c_str()), 0);
    RecordingVerifier verifier;
    CProcessApi api;
    api.SetVerifyFileSignature(&verifier);
    CProcessApi::ProcessAttributes attributes;
    attributes.bVerifySignature = true;
    std::vector<const char*> argv{link.c_str()};
    EXPECT_EQ(api.Launch(attributes, argv), PROCESS_API_ERROR_UNKNOWN);
    // The empty path shows that the refusal came before the verifier was asked.
    EXPECT_TRUE(verifier.checkedPath.empty());
    std::vector<const char*> missing{"/bin/sh", "/nonexistent/tool.sh"};
    // With the check on, a missing script is found by Launch itself and not reported later through
    // an exit code.
    EXPECT_EQ(api.Launch(attributes, missing), PROCESS_API_ERROR_FILENOTFOUND);
}

// The kernel's vm.memfd_noexec, set in a pid namespace of the test's own: at 1 memory files
// are non-executable unless asked for as executable, and a checked program still runs; at 2
// executable memory files are refused, and the launch fails saying which setting refused,
// while a checked script the shell reads still runs.
class CProcessApiMemfdNoexec : public CapturedLogTest
{
protected:
    static constexpr const char* SETTING = "/proc/sys/vm/memfd_noexec";
};

TEST_F(CProcessApiMemfdNoexec, CheckedProgramRunsAtOneIsRefusedByNameAtTwoWhereScriptsStillRun)
{
    if (::access(SETTING, F_OK) != 0) GTEST_SKIP() << "this kernel has no vm.memfd_noexec";
    // The setting is changed only inside the test's own pid namespace; a false answer ends the
    // test before the writes below.
    if (!nettest::RunInOwnNamespaces(nettest::NETNS_CHILD_LIMIT, {"--pid", "--fork"})) return;
    startLog();
    TempDir dir;
    const std::string program = proctest::WriteScript(dir, "tool.sh", "exit 3\n");
    RecordingVerifier verifier;
    CProcessApi api;
    ASSERT_EQ(api.SetVerifyFileSignature(&verifier), 0);

    ASSERT_TRUE(static_cast<bool>(std::ofstream(SETTING) << "1\n"));
    // The stream is tested while the text may still be in its buffer, so a write the kernel
    // rejects might not show there. Reading the setting back proves it took effect.
    ASSERT_EQ(TempDir::Read(SETTING), "1\n");
    CProcessApi::ProcessAttributes attributes;
    attributes.bVerifySignature = true;
    std::vector<const char*> argv{program.c_str()};
    ASSERT_EQ(api.Launch(attributes, argv), 0);
    unsigned int exitCode = 0;
    EXPECT_EQ(api.WaitForProcess(attributes.processId, exitCode, nullptr, false, CProcessApi::INFINITE_TIMEOUT), 0);
    EXPECT_EQ(exitCode, 3u);

    ASSERT_TRUE(static_cast<bool>(std::ofstream(SETTING) << "2\n"));
    attributes = CProcessApi::ProcessAttributes();
    attributes.bVerifySignature = true;
    std::vector<const char*> again{program.c_str()};
    // The status is a general one, so the log line checked below is what tells the user which
    // setting stood in the way.
    EXPECT_EQ(api.Launch(attributes, again), PROCESS_API_ERROR_UNKNOWN);
    EXPECT_EQ(attributes.processId, 0);
    EXPECT_TRUE(logged("vm.memfd_noexec setting forbids executable memory files"));

    // A script the shell reads needs no executable file: it still runs.
    attributes = CProcessApi::ProcessAttributes();
    attributes.bVerifySignature = true;
    std::vector<const char*> shell{"/bin/sh", program.c_str()};
    ASSERT_EQ(api.Launch(attributes, shell), 0);
    EXPECT_EQ(api.WaitForProcess(attributes.processId, exitCode, nullptr, false, CProcessApi::INFINITE_TIMEOUT), 0);
    EXPECT_EQ(exitCode, 3u);
}

}  // namespace
