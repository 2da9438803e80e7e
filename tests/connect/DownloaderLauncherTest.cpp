// The attempt's downloader: its command line, the choice between the installed and the
// gateway's downloader by version and the profile's AutoUpdate, the exit statuses (0 done, 2 fetch a new one, else a
// failure), the gateway's script run only when its signature passes and always from a
// private folder that is gone afterwards, the installed one only when root's and closed to
// others, neither in a set-uid host, a stop ending the wait, and the downloader's arguments
// (the agent's request answered only during a launch; attributes in order).
#include "ResponsesTestSupport.h"

#include "common/CProcessApi.h"
#include "common/IVerifyFileSignature.h"
#include "common/ProcessTestSupport.h"
#include "RecordingVerifier.h"
#include "ScratchFolder.h"
#include "SetUidHostScope.h"
#include "connect/DownloaderLauncher.h"
#include "crypt/ScopedProtectionKey.h"
#include "ipc/ApiIpc.h"
#include "ipc/CDnldrArgsTlv.h"
#include "gateway/ScriptedTransport.h"

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <future>
#include <string>
#include <vector>

namespace {

using proctest::Eventually;
using proctest::Exists;

using connect_test::RecordingVerifier;

class DownloaderLauncherTest : public ConnectMgrResponsesFixture
{
protected:
    void SetUp() override
    {
        ConnectMgrResponsesFixture::SetUp();
        attempt().setURL("https://gw.example.com/");
        attempt().setAuthCookie("COOKIE");
        attempt().setConfigCookie("bu:/CACHE/pkgs&sh:ABCD");
        m_mgr->setConnectionType(2);
        m_env.installDir = m_dir.Root();
        m_env.trustedOwner = ::geteuid();
        m_env.tempTemplate = m_dir.Path("vpnXXXXXX");
        m_env.verifier = &m_verifier;
        m_env.waitStepMs = 10;
        m_env.fetchOfferedVersion = [this](ConnectIfcData& record) {
            if (m_offered.empty()) return 0xFE36001AL;
            record.setResponseType(RESPONSE_UPDATE_FILE_SUCCESS);  // as the fetch leaves it
            record.setResponseString(m_offered);
            return 0L;
        };
        m_env.fetchDownloader = [this](ConnectIfcData& record) {
            m_fetchedTo = record.getDestFilePath();
            struct stat folder {};
            if (::stat(m_fetchedTo.substr(0, m_fetchedTo.rfind('/')).c_str(), &folder) == 0) {
                m_folderMode = folder.st_mode & 07777;
            }
            std::ofstream(m_fetchedTo) << m_remoteScript;
            return 0L;
        };
    }
    DownloaderLauncher& launcher()
    {
        m_mgr->getDownloader().setEnvironment(m_env);
        return m_mgr->getDownloader();
    }
    // The stand-in downloader program as the installed downloader, with its version file.
    void installCached(const std::string& version)
    {
        const std::string folder = m_dir.Root() + "/bin/skelvane.app/Contents/MacOS";
        ASSERT_TRUE(std::filesystem::create_directories(folder));
        m_cached = folder + "/skelvane";
        std::filesystem::copy_file(VPN_STANDIN_DOWNLOADER, m_cached);
        m_dir.Write("update.txt", version);
    }
    std::string marker(const std::string& name) const { return m_dir.Path(name); }
    // A script line that records its arguments in a marker file.
    std::string recordArgs(const std::string& name) const
    {
        return "printf '%s|' \"$@\" > '" + marker(name) + "'\n";
    }
    static std::string Read(const std::string& path) { return connect_test::ScratchFolder::Read(path); }

    connect_test::ScratchFolder m_dir;
    RecordingVerifier m_verifier;
    DownloaderLauncher::Environment m_env;
    std::string m_offered = "4.10.1\r\n";
    std::string m_remoteScript = "exit 0\n";
    std::string m_fetchedTo;
    std::string m_cached;
    mode_t m_folderMode = 0;
};

TEST_F(DownloaderLauncherTest, CommandLineCarriesTheInvokerCode)
{
    const struct {
        uint32_t modes;
        const char* code;
    } cases[] = {
        {OM_START_BEFORE_LOGON | OM_GUI, "vg"}, {OM_GUI | OM_CLI, "gc"}, {OM_CLI, "tc"}, {0, "mc"}};
    for (const auto& c : cases) {
        m_host.modes = c.modes;
        EXPECT_EQ(launcher().buildDownloaderCmdLine(true), std::string("\"-ipc\t") + c.code + "\t-cd\"");
        EXPECT_EQ(launcher().buildDownloaderCmdLine(false), std::string("\"-ipc\t") + c.code + "\"");
    }
    EXPECT_EQ(launcher().buildDownloaderCmdLine(true).size(), 13u);
    attempt().clearAuthCookie();
    EXPECT_EQ(launcher().buildDownloaderCmdLine(true), "");
}

TEST_F(DownloaderLauncherTest, InstalledDownloaderOnlyWhenTheGatewayOffersNothingNewer)
{
    const struct {
        const char* offered;
        const char* installed;  // null: no version file
        bool cached;
        bool autoUpdate = true;  // the profile's AutoUpdate
    } cases[] = {
        {"4.10.1", "4.9.9", false},  // components compare as numbers
        {"4.10", "4.10.0\r\n", true},
        {"4.9.9\r\n", "4.10.1", true},
        {"4.10.1", nullptr, false},
        {"", "4.10.1", false},  // nothing offered (fetch fails)
        {"\r\n", "4.10.1", false},
        // Updates off: the installed one even though the gateway offers a newer version...
        {"4.10.1", "4.9.9", true, false},
        // ...but a version that cannot be fetched still brings the gateway's.
        {"", "4.10.1", false, false},
    };
    writeProfile("no-updates.xml", prefmgr_test::profileXml("<AutoUpdate>false</AutoUpdate>\n"));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.offered) + " vs " + (c.installed ? c.installed : "none") +
                     (c.autoUpdate ? "" : ", no updates"));
        ASSERT_EQ(m_preferences->loadPreferences("", c.autoUpdate ? "" : "no-updates.xml", false,
                                                 VPN_TUNNEL_SCOPE_USER),
                  0);
        std::remove(m_dir.Path("update.txt").c_str());
        if (c.installed != nullptr) m_dir.Write("update.txt", c.installed);
        m_offered = c.offered;
        EXPECT_EQ(launcher().useCachedDownloader(), c.cached);
    }
    // Aggregate authentication without a package location: nothing to fetch, installed one.
    attempt().m_aggAuthFlag = "1";
    EXPECT_TRUE(launcher().useCachedDownloader());
}

TEST_F(DownloaderLauncherTest, CachedDownloaderExitStatusDecidesWhatFollows)
{
    m_host.modes = OM_CLI;
    installCached("9.9.9");
    m_remoteScript = recordArgs("remote") + "exit 0\n";
    const struct {
        const char* status;
        long result;
        bool remoteRan;
    } cases[] = {{"0", 0, false}, {"2", 0, true}, {"3", CONNECTMGR_ERROR_UNEXPECTED, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        std::remove(marker("remote").c_str());
        std::ofstream(m_cached + ".status") << c.status;
        EXPECT_EQ(launcher().launchDownloader(), c.result);
        EXPECT_EQ(Read(m_cached + ".argv"), "\"-ipc\ttc\t-cd\"\n");  // one argument
        EXPECT_EQ(Exists(marker("remote")), c.remoteRan);
    }
    // The installed program must carry the maker's team identifier.
    EXPECT_EQ(m_verifier.lastSigners, (std::vector<std::string>{DownloaderLauncher::MAKER_TEAM_ID}));
}

TEST_F(DownloaderLauncherTest, RemoteScriptRunsFromAPrivateFolderThatIsRemovedAfterwards)
{
    m_offered = "";  // no offered version: the gateway's downloader
    m_remoteScript = recordArgs("remote") + "exit 0\n";
    EXPECT_EQ(launcher().launchDownloader(), 0);
    EXPECT_EQ(Read(marker("remote")), "\"-ipc\tmc\"|");
    EXPECT_EQ(m_folderMode, 0700u);
    EXPECT_EQ(m_verifier.lastSigners, (std::vector<std::string>{DownloaderLauncher::MAKER_TEAM_ID,
                                                                DownloaderLauncher::MAKER_COMPANY_NAME}));
    ASSERT_FALSE(m_fetchedTo.empty());
    EXPECT_FALSE(Exists(m_fetchedTo));
    EXPECT_FALSE(Exists(m_fetchedTo.substr(0, m_fetchedTo.rfind('/'))));

    m_remoteScript = "exit 5\n";
    EXPECT_EQ(launcher().launchDownloader(), CONNECTMGR_ERROR_DOWNLOADER_ABNORMAL_EXIT);
    EXPECT_FALSE(Exists(m_fetchedTo.substr(0, m_fetchedTo.rfind('/'))));
}

TEST_F(DownloaderLauncherTest, RefusedSignatureRunsNothingAndLeavesNoFolder)
{
    m_offered = "";
    m_remoteScript = recordArgs("remote");
    m_verifier.accept = false;
    EXPECT_NE(launcher().launchDownloader(), 0);
    EXPECT_GT(m_verifier.calls.load(), 0);
    EXPECT_FALSE(Exists(marker("remote")));
    EXPECT_FALSE(Exists(m_fetchedTo.substr(0, m_fetchedTo.rfind('/'))));
}

// A set-uid root host program would run either downloader as root: the installed one and
// the gateway's script are both refused, with the same log line.
TEST_F(DownloaderLauncherTest, SetUidHostRunsNoDownloader)
{
    m_host.modes = OM_CLI;
    installCached("4.10.1");
    m_remoteScript = recordArgs("remote") + "exit 0\n";
    const struct {
        const char* name;
        const char* offered;  // the installed downloader runs unless the gateway offers newer
    } cases[] = {{"installed", "4.10.1"}, {"gateway's", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove((m_cached + ".argv").c_str());
        m_offered = c.offered;
        long rc = 0;
        {
            connect_test::SetUidHostScope setUid;
            if (!setUid.ok()) GTEST_SKIP() << "needs root to take a set-uid root program's ids";
            rc = launcher().launchDownloader();
        }
        EXPECT_NE(rc, 0);
        EXPECT_FALSE(Exists(m_cached + ".argv"));
        EXPECT_FALSE(Exists(marker("remote")));
        EXPECT_EQ(m_verifier.calls.load(), 0);
    }
    EXPECT_EQ(countLogged("Refusing to run the downloader: this program runs set-uid root"), 2u);
    EXPECT_FALSE(Exists(m_fetchedTo.substr(0, m_fetchedTo.rfind('/'))));
}

// The installed downloader runs only while nobody but root could have changed it: the
// program and every folder above it root's and writable by nobody else.
TEST_F(DownloaderLauncherTest, InstalledDownloaderRunsOnlyWhenRootsAndClosedToOthers)
{
    m_host.modes = OM_CLI;
    m_env.trustedOwner = 0;
    if (::geteuid() != 0) GTEST_SKIP() << "the installed downloader must be root's";
    installCached("4.10.1");
    const std::string folder = m_cached.substr(0, m_cached.rfind('/'));
    const std::string bundle = m_dir.Path("bin/skelvane.app");
    const struct {
        const char* name;
        std::string path;
        mode_t mode;   // 0: unchanged
        uid_t owner;   // 0: root
        bool runs;
    } cases[] = {
        {"group-writable program", m_cached, 0775, 0, false},
        {"world-writable program", m_cached, 0757, 0, false},
        {"another's program", m_cached, 0, 65534, false},
        {"world-writable folder", folder, 0777, 0, false},
        {"group-writable folder above", bundle, 0775, 0, false},
        {"another's folder above", bundle, 0, 65534, false},
        {"root's and closed", m_cached, 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove((m_cached + ".argv").c_str());
        struct stat before {};
        ASSERT_EQ(::stat(c.path.c_str(), &before), 0);
        if (c.mode != 0) {
            ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0);
        }
        if (c.owner != 0) {
            ASSERT_EQ(::chown(c.path.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        }
        const int status = launcher().launchCachedDownloader();
        EXPECT_EQ(status == 0, c.runs) << status;
        EXPECT_EQ(Exists(m_cached + ".argv"), c.runs);
        if (!c.runs) {
            EXPECT_TRUE(logged("Refusing to run the installed downloader"));
        }
        ASSERT_EQ(::chmod(c.path.c_str(), before.st_mode & 07777), 0);
        ASSERT_EQ(::chown(c.path.c_str(), 0, static_cast<gid_t>(-1)), 0);
    }
}

// Without the storage paths the gateway's downloader is not even fetched.
TEST_F(DownloaderLauncherTest, RemoteDownloaderNeedsTheStoragePaths)
{
    m_storage->releaseInstance();
    m_storage = nullptr;
    unsigned int exitStatus = 0;
    EXPECT_EQ(launcher().launchRemoteDownloader(exitStatus), CSTORAGEPATH_ERROR_NO_INSTANCE);
    EXPECT_EQ(exitStatus, 1u);
    EXPECT_TRUE(m_fetchedTo.empty());
    EXPECT_TRUE(logged("CInstanceSmartPtr<CStoragePath>"));
}

// Without a verifier of its own the launch asks the process-wide ones, each once.
TEST_F(DownloaderLauncherTest, ProcessWideVerifiersAreEachAskedOnce)
{
    m_host.modes = OM_CLI;
    installCached("9.9.9");  // unsigned: refused
    m_env.verifier = nullptr;
    EXPECT_EQ(launcher().launchCachedDownloader(), 1);
    size_t detached = 0;
    size_t embedded = 0;
    for (const auto& entry : entries()) {
        if (entry.text.find("CVerifyFileSignatureCms::loadSignature") != std::string::npos) ++detached;
        if (entry.text.find("CSignFile::Open") != std::string::npos) ++embedded;
    }
    EXPECT_EQ(detached, 1u);
    EXPECT_EQ(embedded, 1u);
}

// The agent's request for the arguments holds the launch open while it reads the attempt:
// the connect thread, done with the downloader, changes the attempt only afterwards (a race
// that the ThreadSanitizer build of this test shows).
TEST_F(DownloaderLauncherTest, ArgumentsRequestReadsTheAttemptOnlyWhileTheLaunchIsOpen)
{
    CIpcMessage* raw = nullptr;
    ASSERT_EQ(CIpcMessage::buildIpcMessage(raw, 0, IPC_MESSAGE_ID_DOWNLOADER_ARGS_REQUEST, IPC_MESSAGE_TYPE_DOWNLOADER,
                                           CIpcResponseInfo(), false),
              0);
    CIpcMessagePtr request(raw);
    // The key exchanged with the agent: the answer is built in full (without it the first
    // protected value fails and nothing more of the attempt is read).
    const ScopedProtectionKey protector;
    ASSERT_TRUE(protector.ready());
    m_agent->setCurrentState(STATE_CONNECTING);
    m_offered = "";
    m_remoteScript = ": > '" + marker("running") + "'\nwhile [ ! -e '" + marker("release") + "' ]; do sleep 0.01; done\n";
    launcher();
    std::atomic<bool> stop{false};
    std::atomic<int> built{0};
    // The IPC thread: asks again and again, during the launch and after it.
    auto asking = std::async(std::launch::async, [&] {
        while (!stop.load()) {
            if (m_mgr->getDownloader().processDnldrArgsRequest(*request) != CONNECTMGR_ERROR_UNEXPECTED) ++built;
        }
    });
    // The connect thread: the launch, then the next attempt's record, the fields the answer
    // reads first (gateway, cookie) and those it reads last (proxy).
    auto connect = std::async(std::launch::async, [&] {
        const long rc = m_mgr->getDownloader().launchDownloader();
        for (int i = 0; i < 50; ++i) {
            attempt().setURL("https://gw" + std::to_string(i) + ".example.com/");
            attempt().setAuthCookie("COOKIE" + std::to_string(i));
            attempt().setDetermineProxy(i % 2 == 0);
            attempt().setCachedProxyString("proxy" + std::to_string(i) + ".example.com:8080");
        }
        return rc;
    });
    ASSERT_TRUE(Eventually([&] { return Exists(marker("running")); }));
    ASSERT_TRUE(Eventually([&] { return built.load() > 0; }));
    m_dir.Write("release", "");
    EXPECT_EQ(connect.get(), 0);
    stop.store(true);
    asking.get();
    EXPECT_FALSE(m_mgr->getDownloader().isLaunchInProgress());
}

TEST_F(DownloaderLauncherTest, StopEndsTheWaitAndTheDownloader)
{
    m_offered = "";
    m_remoteScript = "echo $$ > '" + marker("pid") + "'\nexec sleep 600\n";
    auto result = std::async(std::launch::async, [this] { return launcher().launchDownloader(); });
    ASSERT_TRUE(Eventually([&] { return Exists(marker("pid")) && !Read(marker("pid")).empty(); }));
    m_mgr->stopEventLoop();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(result.get(), PROCESS_API_ERROR_WAIT_INTERRUPTED);
    EXPECT_FALSE(Exists(m_fetchedTo.substr(0, m_fetchedTo.rfind('/'))));
    const pid_t pid = std::stoi(Read(marker("pid")));
    EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH);
}

TEST_F(DownloaderLauncherTest, WithoutInjectedFetchesTheGatewayDialogueFetchesVersionAndScript)
{
    using dialogue_test::ScriptedTransport;
    const auto ok = [](const std::string& body, const std::string& type) {
        return ScriptedTransport::gatewayReply("200 OK", "Content-Type: " + type + "\r\n", body);
    };
    dialogue_test::ScriptedTransport* transport = nullptr;
    m_mgr->setConnectIfcFactory([&](ConnectMgr& mgr) -> std::unique_ptr<ConnectIfc> {
        dialogue_test::ScriptedDialogue made = dialogue_test::MakeScriptedDialogue(&mgr);
        transport = made.transport;
        // Package search, the offered version; package search again, the script.
        transport->m_replies = {ok("<html/>", "text/html"), ok("", "text/html"), ok("9.9.9\n", "text/plain"),
                                ok("<html/>", "text/html"), ok("", "text/html"),
                                ok(recordArgs("remote") + "exit 0\n", "application/octet-stream")};
        if (made.dialogue != nullptr) made.dialogue->setState(2);
        return std::move(made.dialogue);
    });
    attempt().setConfigCookie("bu:/CACHE/pkgs&iu:1");
    ASSERT_EQ(attempt().updateHostAddresses("10.0.0.1", ""), 0);
    m_env.fetchOfferedVersion = nullptr;
    m_env.fetchDownloader = nullptr;
    EXPECT_EQ(launcher().launchDownloader(), 0);
    ASSERT_NE(transport, nullptr);
    ASSERT_EQ(transport->m_sent.size(), 6u);
    EXPECT_EQ(transport->m_sent[2].url, "https://gw.example.com/CACHE/pkgs/1/binaries/update.txt");
    EXPECT_EQ(transport->m_sent[5].url, "https://gw.example.com/CACHE/pkgs/1/binaries/skelvane.sh");
    EXPECT_TRUE(transport->m_sent[5].toFile);
    EXPECT_EQ(Read(marker("remote")), "\"-ipc\tmc\"|");
    EXPECT_FALSE(transport->IsAbortRequested());  // the abort check went with the fetch
}

// Only the downloader of a launch under way gets the session: before the launch and after
// it the request is refused and nothing goes to the agent; during it the answer is built in
// full and handed to the agent link (which, never connected here, refuses the send).
TEST_F(DownloaderLauncherTest, ArgumentsRequestAnsweredOnlyDuringALaunch)
{
    CIpcMessage* raw = nullptr;
    ASSERT_EQ(CIpcMessage::buildIpcMessage(raw, 0, IPC_MESSAGE_ID_DOWNLOADER_ARGS_REQUEST, IPC_MESSAGE_TYPE_DOWNLOADER,
                                           CIpcResponseInfo(), false),
              0);
    CIpcMessagePtr request(raw);
    const ScopedProtectionKey protector;  // the key exchanged with the agent: answers can be built
    ASSERT_TRUE(protector.ready());
    m_agent->setCurrentState(STATE_CONNECTING);
    const auto sendsTried = [this] { return countLogged("AgentIfc::SendIpcMessageToAgent"); };

    EXPECT_FALSE(launcher().isLaunchInProgress());
    EXPECT_EQ(m_mgr->processIpcMessage(*request), CONNECTMGR_ERROR_UNEXPECTED);
    EXPECT_TRUE(logged("no downloader launch in progress"));
    EXPECT_EQ(sendsTried(), 0u);

    m_offered = "";
    m_remoteScript = ": > '" + marker("running") + "'\nwhile [ ! -e '" + marker("release") + "' ]; do sleep 0.01; done\n";
    auto launch = std::async(std::launch::async, [this] { return launcher().launchDownloader(); });
    ASSERT_TRUE(Eventually([&] { return Exists(marker("running")); }));
    EXPECT_TRUE(m_mgr->getDownloader().isLaunchInProgress());
    EXPECT_EQ(m_mgr->getDownloader().processDnldrArgsRequest(*request), APIIPC_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(sendsTried(), 1u);
    m_dir.Write("release", "");
    EXPECT_EQ(launch.get(), 0);

    EXPECT_FALSE(m_mgr->getDownloader().isLaunchInProgress());
    EXPECT_EQ(m_mgr->getDownloader().processDnldrArgsRequest(*request), CONNECTMGR_ERROR_UNEXPECTED);
    EXPECT_EQ(sendsTried(), 1u);
}

TEST_F(DownloaderLauncherTest, ArgumentsOfAnSslAttemptInOrder)
{
    ASSERT_EQ(attempt().updateHostAddresses("192.0.2.1", "192.0.2.2"), 0);
    attempt().m_usePeerPrimaryIPAddress = false;  // the attempt moved to the secondary address
    m_agent->setCurrentState(STATE_CONNECTING);
    long rc = 0;
    CDnldrArgsTlv args(rc, nullptr);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(launcher().fillDnldrArgs(args), 0);
    std::vector<unsigned short> types;
    for (unsigned int i = 0; i < args.GetAttributeCount(); ++i) {
        unsigned short type = 0;
        args.GetType(i, type);
        types.push_back(type);
    }
    EXPECT_EQ(types, (std::vector<unsigned short>{2, 4, 5, 6, 8, 9, 10, 11, 15, 28, 29, 14, 13, 17, 18, 32}));
    std::string text;
    EXPECT_EQ(args.GetSessionToken(text), 0);
    EXPECT_EQ(text, "COOKIE");
    EXPECT_EQ(args.GetBaseURI(text), 0);
    EXPECT_EQ(text, "/CACHE/pkgs");
    EXPECT_EQ(args.GetServerCertHash(text), 0);
    EXPECT_EQ(text, "ABCD");
    EXPECT_EQ(args.GetL10nURI(text), 0);
    EXPECT_EQ(text, "");
    EXPECT_EQ(args.GetGatewayPrimaryIPAddress(text), 0);
    EXPECT_EQ(text, "192.0.2.2");
    EXPECT_EQ(args.GetGatewaySecondaryIPAddress(text), 0);
    EXPECT_EQ(text, "192.0.2.1");

    // No answer while the agent reports a tunnel, nor outside an SSL or aggregate-authentication
    // attempt.
    m_agent->setCurrentState(STATE_CONNECTED);
    CDnldrArgsTlv connected(rc, nullptr);
    EXPECT_EQ(launcher().fillDnldrArgs(connected), CONNECTMGR_ERROR_UNEXPECTED);
    EXPECT_TRUE(logged("Unexpected tunnel state"));
    m_agent->setCurrentState(STATE_DISCONNECTED);
    m_mgr->setConnectionType(1);
    CDnldrArgsTlv idle(rc, nullptr);
    EXPECT_EQ(launcher().fillDnldrArgs(idle), CONNECTMGR_ERROR_UNEXPECTED);
}

}  // namespace
