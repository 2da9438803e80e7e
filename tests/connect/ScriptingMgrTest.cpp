// Connect and disconnect scripts: the events the agent's states make, readiness (session
// information and the preferences reload, whichever comes last; the script they make due
// starts on the IPC thread's context afterwards, never on the caller's thread), the
// captive-portal slot, the end of an earlier script (terminated even when it ignores
// SIGTERM, or abandoned and reaped later), and the refusal of unsafe script names, folders
// (their parents included) and files.
#include "common/ProcessTestSupport.h"
#include "ScratchFolder.h"
#include "common/CExecutionContext.h"
#include "connect/CScriptingMgr.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using proctest::Eventually;
using proctest::Exists;

// The state letter of a process in /proc/<pid>/stat ('Z' for one that ended and was not
// reaped); 0 when there is no such process. parent receives its parent's id.
char ProcessState(pid_t pid, pid_t& parent)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const size_t close = stat.rfind(')');  // the command name may hold anything
    if (close == std::string::npos || close + 2 >= stat.size()) return 0;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    rest >> state >> parent;
    return state;
}

bool Zombie(pid_t pid)
{
    pid_t parent = 0;
    return ProcessState(pid, parent) == 'Z';
}

// This process's children that still run in folder or below (a script runs in its folder),
// or that have not yet become another program (a script just launched, not yet in its
// folder).
std::vector<pid_t> ChildrenRunningIn(const std::string& folder)
{
    std::vector<pid_t> out;
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        pid_t parent = 0;
        const char state = ProcessState(pid, parent);
        if (parent != ::getpid() || state == 0 || state == 'Z') continue;
        std::error_code linkError;
        const std::string cwd = std::filesystem::read_symlink(entry.path() / "cwd", linkError).string();
        const std::filesystem::path exe = std::filesystem::read_symlink(entry.path() / "exe", linkError);
        if (cwd.rfind(folder + "/", 0) == 0 || cwd == folder || exe == self) out.push_back(pid);
    }
    return out;
}

class ScriptingMgrTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The IPC thread's context, on whose list the queued-event event lives; this test's
        // thread runs its events (pump).
        ASSERT_EQ(CExecutionContext::CreateMultitonInstance(m_context, CExecutionContext::INSTANCE_ID_IPC_THREAD), 0);
        m_scripts = m_root.Path("script");
        m_out = m_root.Path("out");
        ASSERT_EQ(::mkdir(m_scripts.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(m_out.c_str(), 0700), 0);
        m_prefs[EnableScripting] = "true";
        m_prefs[TerminateScriptOnNextEvent] = "true";
    }
    void TearDown() override
    {
        if (m_mgr != nullptr) m_mgr->releaseInstance();
        if (m_context != nullptr) m_context->releaseInstance();
        // A script the manager left running still uses the scratch folder (its working
        // folder, its file): the folder goes only once every script has ended.
        EXPECT_TRUE(Eventually([&] { return ChildrenRunningIn(m_root.Root()).empty(); }))
            << ::testing::PrintToString(ChildrenRunningIn(m_root.Root()));
    }
    // What the IPC thread does next: runs the events signalled so far.
    void pump() { ASSERT_EQ(m_context->WaitOnTimersAndEvents(true), 0); }

    void create(bool startBeforeLogon = false)
    {
        CScriptingMgr::Options options;
        options.scriptDir = m_scripts;
        options.trustedOwner = ::geteuid();
        options.terminateGraceMs = 50;
        options.readPreference = [this](PreferenceId id, std::string& value) {
            value = m_prefs[id];
            return 0L;
        };
        ASSERT_EQ(CScriptingMgr::createSingletonInstance(m_mgr, startBeforeLogon, options), 0);
        m_mgr->SetFullAgentConnection(true);
    }
    // A script that records its name and working folder in out/<marker>.
    std::string writeScript(const std::string& name, const std::string& marker, mode_t mode = 0755)
    {
        const std::string path = m_scripts + "/" + name;
        std::ofstream(path) << "#!/bin/sh\necho \"$0 $(pwd)\" > '" << m_out << "/" << marker << ".tmp'\nmv '"
                            << m_out << "/" << marker << ".tmp' '" << m_out << "/" << marker << "'\n";
        ::chmod(path.c_str(), mode);
        return path;
    }
    void ready()
    {
        m_mgr->SetInvokedBySBL(false);
        m_mgr->PreferencesReloaded();
    }
    std::string marker(const std::string& name) const { return m_out + "/" + name; }
    // An OnConnect script in m_scripts, where open (a folder that lets others change what
    // lies below it) makes the folder untrusted: nothing runs until open is closed again.
    void expectRunsOnlyOnceClosed(const std::string& open)
    {
        writeScript("OnConnect.sh", "connect");
        create();
        ready();
        m_mgr->TunnelStateChange(STATE_CONNECTING, STATE_CONNECTED);
        EXPECT_FALSE(m_mgr->hasRunningScript(false));

        ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
        m_mgr->TunnelStateChange(STATE_CONNECTING, STATE_CONNECTED);
        EXPECT_TRUE(m_mgr->hasRunningScript(false));
        ASSERT_TRUE(Eventually([&] { return Exists(marker("connect")); }));
    }

    CExecutionContext* m_context = nullptr;
    connect_test::ScratchFolder m_root;
    std::string m_scripts;
    std::string m_out;
    std::map<PreferenceId, std::string> m_prefs;
    CScriptingMgr* m_mgr = nullptr;
};

TEST_F(ScriptingMgrTest, OnConnectWaitsForBothReadinessInputsThenOnDisconnectClearsThem)
{
    writeScript("OnConnect_vpn.sh", "connect");
    writeScript("OnDisconnect_vpn.sh", "disconnect");
    create();
    m_mgr->TunnelStateChange(STATE_CONNECTING, STATE_CONNECTED);
    EXPECT_FALSE(m_mgr->hasRunningScript(false));
    m_mgr->PreferencesReloaded();
    EXPECT_FALSE(m_mgr->hasRunningScript(false));
    m_mgr->SetInvokedBySBL(false);  // the last of the two: the pending event is due
    EXPECT_FALSE(m_mgr->hasRunningScript(false));  // not on the caller's thread
    pump();
    EXPECT_TRUE(m_mgr->hasRunningScript(false));
    ASSERT_TRUE(Eventually([&] { return Exists(marker("connect")); }));
    std::string line;
    std::getline(std::ifstream(marker("connect")), line);
    EXPECT_EQ(line, m_scripts + "/OnConnect_vpn.sh " + m_scripts);

    m_mgr->TunnelStateChange(STATE_DISCONNECTING, STATE_DISCONNECTED);
    ASSERT_TRUE(Eventually([&] { return Exists(marker("disconnect")); }));
    EXPECT_EQ(m_mgr->getReadiness(), 0);
}

// The session information completes readiness with its start-before-logon mark, and brings
// the gateway's script names with it: the script that runs is the one it names, whatever
// order the names and the mark come in.
TEST_F(ScriptingMgrTest, SessionInformationCompletingReadinessRunsTheScriptItNames)
{
    writeScript("OnConnect_default.sh", "default");
    writeScript("site-connect.sh", "named");
    create();
    m_mgr->PreferencesReloaded();
    m_mgr->TunnelStateChange(STATE_CONNECTING, STATE_CONNECTED);
    m_mgr->SetInvokedBySBL(false);
    m_mgr->SetOnConnectScriptName("site-connect.sh");
    pump();
    ASSERT_TRUE(Eventually([&] { return Exists(marker("named")); }));
    EXPECT_FALSE(Exists(marker("default")));
}

TEST_F(ScriptingMgrTest, OtherStateChangesRunNothing)
{
    writeScript("OnConnect.sh", "connect");
    writeScript("OnDisconnect.sh", "disconnect");
    create();
    ready();
    m_mgr->TunnelStateChange(STATE_RECONNECTING, STATE_CONNECTED);
    m_mgr->TunnelStateChange(STATE_CONNECTED, STATE_DISCONNECTED);
    m_mgr->TunnelStateChange(STATE_CONNECTING, STATE_AUTHENTICATING);
    EXPECT_FALSE(m_mgr->hasRunningScript(false));
}

TEST_F(ScriptingMgrTest, CaptivePortalSlotNeedsNoReadiness)
{
    writeScript("OnEnterCPRemediation.sh", "enter");
    writeScript("OnExitCPRemediation.sh", "exit");
    create();
    m_mgr->NetworkStateChange(NETENV_WEB_AUTH_REQUIRED, false);  // no remediation possible
    EXPECT_FALSE(m_mgr->hasRunningScript(true));
    m_mgr->NetworkStateChange(NETENV_WEB_AUTH_REQUIRED, true);
    ASSERT_TRUE(Eventually([&] { return Exists(marker("enter")); }));
    m_mgr->NetworkStateChange(NETENV_WEB_AUTH_REQUIRED, true);  // still there: nothing new
    m_mgr->NetworkStateChange(NETENV_ACCESSIBLE, false);
    ASSERT_TRUE(Eventually([&] { return Exists(marker("exit")); }));
}

TEST_F(ScriptingMgrTest, GatewayNamedScriptIsUsedInsteadOfThePrefixSearch)
{
    writeScript("OnConnect_default.sh", "default");
    writeScript("site-connect.sh", "named");
    create();
    m_mgr->SetOnConnectScriptName("site-connect.sh");
    ready();
    m_mgr->TunnelStateChange(STATE_UNDEFINED, STATE_CONNECTED);
    ASSERT_TRUE(Eventually([&] { return Exists(marker("named")); }));
    EXPECT_FALSE(Exists(marker("default")));
}

// Names from the gateway that are not plain file names of the folder, and files or folders
// others could change, are refused: nothing runs.
TEST_F(ScriptingMgrTest, UnsafeNamesAndPermissionsAreRefused)
{
    writeScript("OnConnect.sh", "default");
    const std::string outside = m_root.Path("outside.sh");
    std::ofstream(outside) << "#!/bin/sh\n";
    ::chmod(outside.c_str(), 0755);
    ASSERT_EQ(::symlink(outside.c_str(), (m_scripts + "/link.sh").c_str()), 0);
    writeScript("groupwritable.sh", "gw", 0775);
    writeScript("worldwritable.sh", "ww", 0757);
    create();

    for (const char* name : {"../outside.sh", "sub/OnConnect.sh", ".", "..", "link.sh", "groupwritable.sh",
                             "worldwritable.sh", "missing.sh"}) {
        SCOPED_TRACE(name);
        m_mgr->SetOnConnectScriptName(name);
        ready();
        m_mgr->TunnelStateChange(STATE_CONNECTING, STATE_CONNECTED);
        EXPECT_FALSE(m_mgr->hasRunningScript(false));
    }

    // A folder others may write to makes every script in it untrusted.
    m_mgr->SetOnConnectScriptName("");
    ASSERT_EQ(::chmod(m_scripts.c_str(), 0777), 0);
    ready();
    m_mgr->TunnelStateChange(STATE_CONNECTING, STATE_CONNECTED);
    EXPECT_FALSE(m_mgr->hasRunningScript(false));
    ASSERT_EQ(::chmod(m_scripts.c_str(), 0755), 0);
    ready();
    m_mgr->TunnelStateChange(STATE_CONNECTING, STATE_CONNECTED);
    EXPECT_TRUE(m_mgr->hasRunningScript(false));
    ASSERT_TRUE(Eventually([&] { return Exists(marker("default")); }));
}

// A folder whose parent others may change is no trusted place either: they could put
// another folder in its place.
TEST_F(ScriptingMgrTest, ScriptFolderInAFolderOthersMayChangeIsRefused)
{
    const std::string open = m_root.Path("open");
    ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    m_scripts = open + "/script";
    ASSERT_EQ(::mkdir(m_scripts.c_str(), 0755), 0);
    expectRunsOnlyOnceClosed(open);
}

// A script folder reached through a link is judged as resolved too: the link leads into a
// folder whose parent others may change, although every folder on the named way is closed.
TEST_F(ScriptingMgrTest, ScriptFolderReachedThroughALinkIsJudgedWhereItResolves)
{
    const std::string open = m_root.Path("open");
    const std::string closed = m_root.Path("closed");
    for (const std::string& folder : {open, open + "/inner", open + "/inner/script", closed}) {
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    }
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    ASSERT_EQ(::symlink((open + "/inner").c_str(), (closed + "/via").c_str()), 0);
    m_scripts = closed + "/via/script";
    expectRunsOnlyOnceClosed(open);
}

TEST_F(ScriptingMgrTest, NothingRunsWhenScriptingIsNotAllowed)
{
    writeScript("OnConnect.sh", "connect");
    struct Case {
        const char* what;
        std::string enable;
        bool fullAgent;
        bool sbl;
    } cases[] = {
        {"preference off", "false", true, false},
        {"limited agent connection", "true", false, false},
        {"start before logon", "true", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_prefs[EnableScripting] = c.enable;
        create(c.sbl);
        m_mgr->SetFullAgentConnection(c.fullAgent);
        ready();
        m_mgr->TunnelStateChange(STATE_CONNECTING, STATE_CONNECTED);
        EXPECT_FALSE(m_mgr->hasRunningScript(false));
        m_mgr->releaseInstance();
        m_mgr = nullptr;
    }
}

bool Gone(pid_t pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// A script that ignores SIGTERM and writes its process id.
std::string StubbornBody(const std::string& pidFile)
{
    return "trap '' TERM\necho $$ > '" + pidFile + ".tmp'\nmv '" + pidFile + ".tmp' '" + pidFile +
           "'\nwhile :; do :; done\n";
}

pid_t ReadPid(const std::string& path)
{
    pid_t pid = 0;
    std::ifstream(path) >> pid;
    return pid;
}

TEST_F(ScriptingMgrTest, ScriptIgnoringSigtermIsKilledAndReapedOnTheNextEvent)
{
    const std::string pidFile = marker("pid");
    std::ofstream(m_scripts + "/OnConnect.sh") << "#!/bin/sh\n" << StubbornBody(pidFile);
    ::chmod((m_scripts + "/OnConnect.sh").c_str(), 0755);
    writeScript("OnDisconnect.sh", "disconnect");
    create();
    ready();
    m_mgr->TunnelStateChange(STATE_CONNECTING, STATE_CONNECTED);
    ASSERT_TRUE(Eventually([&] { return Exists(pidFile); }));
    const pid_t pid = ReadPid(pidFile);
    ASSERT_GT(pid, 0);

    m_mgr->TunnelStateChange(STATE_DISCONNECTING, STATE_DISCONNECTED);
    EXPECT_TRUE(Gone(pid));  // killed after the grace period and reaped: not even a zombie
    EXPECT_TRUE(m_mgr->getAbandonedProcesses().empty());
    ASSERT_TRUE(Eventually([&] { return Exists(marker("disconnect")); }));
}

// A readiness input only records itself: the thread that gives it (the connect thread for
// the preferences) never waits while an earlier script is ended.
TEST_F(ScriptingMgrTest, ReadinessInputNeverWaitsForAnEarlierScriptToEnd)
{
    const std::string pidFile = marker("pid");
    writeScript("OnConnect.sh", "connect");
    std::ofstream(m_scripts + "/OnDisconnect.sh") << "#!/bin/sh\n" << StubbornBody(pidFile);
    ::chmod((m_scripts + "/OnDisconnect.sh").c_str(), 0755);
    create();
    ready();
    m_mgr->TunnelStateChange(STATE_DISCONNECTING, STATE_DISCONNECTED);  // clears the readiness
    ASSERT_TRUE(Eventually([&] { return Exists(pidFile); }));
    const pid_t pid = ReadPid(pidFile);
    ASSERT_GT(pid, 0);

    m_mgr->TunnelStateChange(STATE_CONNECTING, STATE_CONNECTED);  // waits for readiness
    m_mgr->SetInvokedBySBL(false);
    m_mgr->PreferencesReloaded();
    EXPECT_FALSE(Gone(pid));  // returned at once: the earlier script is still there
    EXPECT_FALSE(Exists(marker("connect")));

    pump();  // the IPC thread ends the earlier script and starts the new one
    EXPECT_TRUE(Gone(pid));
    ASSERT_TRUE(Eventually([&] { return Exists(marker("connect")); }));
}

TEST_F(ScriptingMgrTest, AbandonedScriptIsReapedByALaterEvent)
{
    m_prefs[TerminateScriptOnNextEvent] = "false";
    const std::string pidFile = marker("pid");
    std::ofstream(m_scripts + "/OnConnect.sh") << "#!/bin/sh\n" << StubbornBody(pidFile);
    ::chmod((m_scripts + "/OnConnect.sh").c_str(), 0755);
    writeScript("OnDisconnect.sh", "disconnect");
    create();
    ready();
    m_mgr->TunnelStateChange(STATE_CONNECTING, STATE_CONNECTED);
    ASSERT_TRUE(Eventually([&] { return Exists(pidFile); }));
    const pid_t pid = ReadPid(pidFile);
    ASSERT_GT(pid, 0);

    m_mgr->TunnelStateChange(STATE_DISCONNECTING, STATE_DISCONNECTED);
    EXPECT_FALSE(Gone(pid));  // left running
    EXPECT_EQ(m_mgr->getAbandonedProcesses(), std::vector<int>{pid});

    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(Eventually([&] {
        m_mgr->TunnelStateChange(STATE_CONNECTED, STATE_RECONNECTING);  // any change reaps first
        return m_mgr->getAbandonedProcesses().empty();
    }));
    EXPECT_TRUE(Gone(pid));
}

// A script that runs until the test creates <marker>.go, writing its process id to <marker>
// first.
std::string HeldBody(const std::string& marker)
{
    return "echo $$ > '" + marker + ".tmp'\nmv '" + marker + ".tmp' '" + marker + "'\nwhile [ ! -e '" + marker +
           ".go' ]; do sleep 0.01; done\n";
}

// The manager's end leaves running scripts running (an OnDisconnect script outlives the detach
// that follows it) but no child behind unreaped: an abandoned script that has ended is reaped
// at the end, and one still running then is reaped by the next manager once it has ended.
TEST_F(ScriptingMgrTest, ScriptsOutliveTheManagersEndAndNoneIsLeftUnreaped)
{
    m_prefs[TerminateScriptOnNextEvent] = "false";
    for (const char* event : {"OnConnect", "OnDisconnect"}) {
        const std::string path = m_scripts + "/" + event + ".sh";
        std::ofstream(path) << "#!/bin/sh\n" << HeldBody(marker(event));
        ::chmod(path.c_str(), 0755);
    }
    create();
    ready();
    m_mgr->TunnelStateChange(STATE_CONNECTING, STATE_CONNECTED);
    ASSERT_TRUE(Eventually([&] { return Exists(marker("OnConnect")); }));
    const pid_t connectPid = ReadPid(marker("OnConnect"));
    m_mgr->TunnelStateChange(STATE_DISCONNECTING, STATE_DISCONNECTED);  // abandons OnConnect
    ASSERT_TRUE(Eventually([&] { return Exists(marker("OnDisconnect")); }));
    const pid_t disconnectPid = ReadPid(marker("OnDisconnect"));
    ASSERT_GT(connectPid, 0);
    ASSERT_GT(disconnectPid, 0);
    EXPECT_EQ(m_mgr->getAbandonedProcesses(), std::vector<int>{connectPid});

    // The abandoned script ends before the manager does; the other still runs at its end.
    std::ofstream(marker("OnConnect") + ".go").close();
    ASSERT_TRUE(Eventually([&] { return Zombie(connectPid); }));
    m_mgr->releaseInstance();
    m_mgr = nullptr;
    EXPECT_TRUE(Gone(connectPid));
    EXPECT_FALSE(Gone(disconnectPid));
    EXPECT_FALSE(Zombie(disconnectPid));

    // It ends later: the next manager's first event reaps it.
    std::ofstream(marker("OnDisconnect") + ".go").close();
    ASSERT_TRUE(Eventually([&] { return Zombie(disconnectPid); }));
    create();
    EXPECT_EQ(m_mgr->getAbandonedProcesses(), std::vector<int>{disconnectPid});
    m_mgr->TunnelStateChange(STATE_CONNECTED, STATE_RECONNECTING);  // runs nothing
    EXPECT_TRUE(Gone(disconnectPid));
    EXPECT_TRUE(m_mgr->getAbandonedProcesses().empty());
}

}  // namespace
