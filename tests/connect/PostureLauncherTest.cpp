// The posture module: the stand-in library loaded from a private copy whose bytes were the
// ones checked, its arguments in order, its state reports on its own thread, a library with
// a missing entry point unloaded and never called, the failures' texts, the cached module
// replaced by a fresh one when it fails; the legacy stub run through /bin/sh with one
// argument per value, its command line logged without ticket and token, and its wait ended
// by a stop.
#include "ResponsesTestSupport.h"

#include "RecordingVerifier.h"
#include "SetUidHostScope.h"
#include "ScratchFolder.h"
#include "certs/COpenSSLCertificate.h"
#include "certs/CertFixtures.h"
#include "certs/CertObj.h"
#include "common/CProcessApi.h"
#include "common/ProcessTestSupport.h"
#include "connect/PostureLauncher.h"
#include "ipc/ProxyIfc.h"
#include "platform/OpenSSLPtr.h"

#include <openssl/x509.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

namespace {

using connect_test::RecordingVerifier;
using connect_test::ScratchFolder;
using proctest::Eventually;
using proctest::Exists;

// A client certificate made by the openssl command line, and its SHA-1 thumbprint as openssl
// prints it.
std::unique_ptr<CertObj> clientCert(std::string& thumbprint)
{
    // Returns null when the fixture is missing or the certificate object reports an error, so
    // callers assert on the result before using it. The thumbprint comes from the openssl tool
    // rather than from the code under test, which gives the tests an independent value to compare
    // with.
    const certtest::CertFixture* fixture = certtest::StandardCerts().Get("rsa2048");
    if (fixture == nullptr) return nullptr;
    const unsigned char* der = fixture->der.data();
    // d2i_X509 advances the pointer it is given, so it works on the local der and the fixture's
    // own data stays as it was.
    X509Ptr x509(d2i_X509(nullptr, &der, static_cast<long>(fixture->der.size())));
    long rc = 0;
    auto cert = std::make_shared<COpenSSLCertificate>(x509.get(), rc);
    if (rc != 0) return nullptr;
    thumbprint = certtest::StandardCerts().X509Field("rsa2048", {"-fingerprint", "-sha1"});
    // openssl prints the digest as pairs parted by colons, while the posture arguments carry it
    // without them: "AB:CD" becomes "ABCD".
    thumbprint.erase(std::remove(thumbprint.begin(), thumbprint.end(), ':'), thumbprint.end());
    return std::make_unique<CertObj>(cert, CERT_OBJ_TYPE_CLIENT, false);
}

// The path contains spaces, and the expected client command lines start with it unquoted.
constexpr const char* kClientProgram = "/Applications/Vexlo/Vexlo Morrowline.app/Contents/MacOS/Vexlo Morrowline";

// Gives each test a complete attempt and an environment whose hooks lead back to the fixture's
// members. A test changes the attempt, the module, the verifier or a hook, and then reaches the
// launcher through posture().
class PostureLauncherTest : public ConnectMgrResponsesFixture
{
protected:
    void SetUp() override
    {
        ConnectMgrResponsesFixture::SetUp();
        // The stand-in library records its calls and reads its script here.
        ASSERT_EQ(::setenv("STANDIN_POSTURE_DIR", m_dir.Root().c_str(), 1), 0);
        attempt().setURL("https://gw.example.com/");
        // The group argument comes from this original URL, not from the current one: its path
        // gives "engineering", while the current URL has no path to take a group from.
        attempt().setOrigURL("https://gw.example.com/engineering");
        attempt().setServerCertThumbprint("A1B2C3");
        attempt().m_pvhToken = "TOKEN1";
        attempt().m_pvhTicket = "TICKET1";
        attempt().m_pvhStubUrl = "/b/vornstel/install/binaries/";
        attempt().m_pvhStartUrl = "/b/vornstel/install/result.htm";
        m_module = {VPN_STANDIN_POSTURE, true, true};
        // The X's are filled in for each load, so every private folder's name starts with "load";
        // noLoadFolderLeft() relies on that prefix.
        m_env.tempTemplate = m_dir.Path("loadXXXXXX");
        m_env.verifier = &m_verifier;
        m_env.waitStepMs = 10;
        // Stands in for the download. It notes whether a cached module was allowed and then picks
        // the module by that flag. The members are read when the hook runs, so a test may change
        // m_module after the environment was handed over.
        m_env.obtainModule = [this](ConnectIfcData&, bool allowCache, PostureLauncher::Module& module) {
            m_allowCache.push_back(allowCache);
            module = allowCache ? m_module : m_freshModule;
            return 0L;
        };
        // State reports can arrive on the library's own thread, which is why the flag behind this
        // hook is atomic.
        m_env.tokenPollRunning = [this] { return m_polling.load(); };
    }
    // Hands m_env over again on every call. A hook replaced in m_env therefore takes effect only
    // with the next posture() call, and a test that goes through the manager must call this once
    // beforehand.
    PostureLauncher& posture()
    {
        m_mgr->getPosture().setEnvironment(m_env);
        return m_mgr->getPosture();
    }
    std::vector<std::string> recorded() const
    {
        std::vector<std::string> lines;
        std::istringstream in(ScratchFolder::Read(m_dir.Path("record")));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    bool noLoadFolderLeft() const
    {
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.Root())) {
            // rfind with position 0 matches only at the start of the name: "loadAb12Cd" counts as
            // a leftover, "record" and "script" do not.
            if (entry.path().filename().string().rfind("load", 0) == 0) return false;
        }
        return true;
    }

    ScratchFolder m_dir;
    RecordingVerifier m_verifier;
    PostureLauncher::Environment m_env;
    PostureLauncher::Module m_module;
    PostureLauncher::Module m_freshModule{VPN_STANDIN_POSTURE, true, false};
    std::vector<bool> m_allowCache;
    // Read by the launcher through the tokenPollRunning hook; it starts as false, so user status
    // texts are not shown until a test sets it.
    std::atomic<bool> m_polling{false};
};

TEST_F(PostureLauncherTest, LibraryLoadsFromAVerifiedCopyTakesItsArgumentsAndReportsStates)
{
    // Each script line holds a status, a kind and a text. In "state 0 1 Firewall disabled" the
    // status is 0 and the kind is 1, which is logged as an error; kind 4 in the last line is
    // logged as information.
    m_dir.Write("script", "state 1 16 Scanning your system\nstate 0 1 Firewall disabled\nstate 10 4 Scan done\n");
    attempt().setPVHApiState(PVHApiStateType{1});
    // Called only to install the environment, because processPVHData() reaches the launcher
    // through the manager and not through this fixture.
    posture();
    ASSERT_TRUE(m_mgr->processPVHData()) << attempt().getPvhErrorText();
    EXPECT_EQ(attempt().getResponseType(), RESPONSE_PVH_STUB_SUCCESS);
    // The reports run beside the launch and may end after it has returned. Waiting for the last
    // line keeps the checks below from reading a half-written record; the empty test comes first
    // because back() needs at least one line.
    ASSERT_TRUE(Eventually([&] { return !recorded().empty() && recorded().back() == "reported"; }));

    const std::string url = "https://gw.example.com/";
    // The order matters as much as the values. The user data and the callback are recorded as
    // "pointer", since their addresses differ from run to run, and both are set before prelogin
    // and run, so the library can report as soon as it starts.
    EXPECT_EQ(recorded(),
              (std::vector<std::string>{
                  "init", "setarg 37 TICKET1", "setarg 34 " + url, "setarg 56 gw.example.com", "setarg 49 0",
                  "setarg 50 engineering", "setarg 53 sha1:A1B2C3", "setarg 48 langselen",
                  std::string("setarg 51 ") + kClientProgram + " -connect " + url + " -connectparam #pvhtoken=TOKEN1",
                  "setarg 52 https://gw.example.com/b/vornstel/install/result.htm", "setarg 45 pointer",
                  "setarg 30 pointer", "prelogin", "run", "reported"}));
    // The bytes checked were the library's, in a copy of it; the copy's folder is gone.
    EXPECT_EQ(m_verifier.lastSigners, (std::vector<std::string>{DownloaderLauncher::MAKER_TEAM_ID}));
    EXPECT_EQ(m_verifier.lastBytes, ScratchFolder::Read(VPN_STANDIN_POSTURE));
    // Equal bytes under a different path show that the check was made on a copy and not on the
    // named file.
    EXPECT_NE(m_verifier.lastPath, VPN_STANDIN_POSTURE);
    EXPECT_TRUE(noLoadFolderLeft());
    EXPECT_TRUE(PostureLauncher::isLibraryLoaded());

    // The reports: an error text kept, the state moved from waiting to running, the user's
    // status text not shown while no token poll runs.
    EXPECT_EQ(attempt().getVantlookText(), "Firewall disabled");
    // The state was set to 1 before the launch. The first report, with status 1, moves it to 2,
    // and it is still 2 after the reports with statuses 0 and 10.
    EXPECT_EQ(attempt().getPVHApiState(), PVHApiStateType{2});
    EXPECT_TRUE(logged("Vantlook Error: Firewall disabled"));
    EXPECT_TRUE(logged("Vantlook Information: Scan done"));
    EXPECT_EQ(noticeTexts(MSG_INFO),
              (std::vector<std::string>{"Posture Assessment: Required for access",
                                        "Posture Assessment: Checking for updates...",
                                        "Posture Assessment: Initiating...", "Posture Assessment: Active",
                                        "Posture Assessment: Initiating..."}));

    // Freeing the interface waits for the library's reporting thread.
    m_mgr->freePvhApi("test done");
    EXPECT_EQ(recorded().back(), "free");
}

TEST_F(PostureLauncherTest, AllFourteenArgumentsInStartBeforeLogonOverAnAddressWithProxyAndCertificate)
{
    // This mode adds argument 39 and the "-protection vantlook" ending of the client command line;
    // the proxy adds 42 and the client certificate adds 54.
    m_host.modes = OM_START_BEFORE_LOGON;
    ASSERT_EQ(attempt().updateHostAddresses("192.0.2.7", "192.0.2.8"), 0);
    attempt().setPort("8443");
    auto proxy = std::make_unique<ProxyIfc>(PROXY_TYPE_BASIC, false);
    proxy->m_host = "proxy.example.com";
    proxy->m_port = "3128";
    // The unique_ptr gives the object up here, so the test must not free it afterwards.
    attempt().setProxy(proxy.release());
    std::string thumbprint;
    std::unique_ptr<CertObj> cert = clientCert(thumbprint);
    ASSERT_NE(cert, nullptr);
    // The attempt gets a plain pointer while the test keeps the ownership. The pointer is taken
    // back at the end of the test, before cert is destroyed.
    attempt().setClientAuthCert(cert.get());

    std::vector<PostureLauncher::Argument> arguments;
    ASSERT_TRUE(posture().buildPvhArguments(arguments));
    std::vector<unsigned int> ids;
    for (const auto& a : arguments) ids.push_back(a.id);
    // With the user data and the callback handed after them, 14 in all.
    EXPECT_EQ(ids, (std::vector<unsigned int>{37, 39, 42, 34, 56, 49, 50, 53, 54, 48, 51, 52}));
    // The indexes follow the id list above: 1 is id 39, 2 is 42, 3 is 34, 8 is 54 and 10 is 51. An
    // argument added or left out earlier in the list shifts them.
    EXPECT_EQ(arguments[1].value, "vantlook");
    EXPECT_EQ(arguments[2].value, "proxy.example.com:3128");
    // The primary address and the port set on the attempt replace the host name of the URL, yet
    // argument 56 is still in the list because the URL itself names a host.
    EXPECT_EQ(arguments[3].value, "https://192.0.2.7:8443/");
    EXPECT_EQ(arguments[8].value, "sha1:" + thumbprint);
    EXPECT_EQ(arguments[10].value, std::string(kClientProgram) +
                                       " -connect https://192.0.2.7:8443/ -connectparam #pvhtoken=TOKEN1"
                                       " -protection vantlook");

    // The secondary address once the attempt moved to it; no host name for an address.
    attempt().m_usePeerPrimaryIPAddress = false;
    attempt().setURL("https://198.51.100.4:444/");
    // The vector still holds the first list. The checks below pass only if the builder replaces
    // its content: appended arguments would leave the old URL at index 3 and the old 56 in the
    // list.
    ASSERT_TRUE(posture().buildPvhArguments(arguments));
    EXPECT_EQ(arguments[3].value, "https://192.0.2.8:444/");
    for (const auto& a : arguments) EXPECT_NE(a.id, 56u);
    attempt().setClientAuthCert(nullptr);
}

TEST_F(PostureLauncherTest, LibraryWithAMissingEntryPointIsUnloadedAndNeverCalled)
{
    m_module.path = VPN_STANDIN_POSTURE_INCOMPLETE;
    EXPECT_FALSE(posture().doPvhLaunch(m_module));
    EXPECT_EQ(attempt().getPvhErrorText(), "PVH initialization incomplete, required function is unavailable.");
    EXPECT_FALSE(PostureLauncher::isLibraryLoaded());
    // The entry points are static members of ConnectMgr. One left set would point into a library
    // that is no longer mapped.
    EXPECT_EQ(ConnectMgr::sm_pvh_init, nullptr);
    EXPECT_EQ(ConnectMgr::sm_pvh_free, nullptr);
    EXPECT_FALSE(Exists(m_dir.Path("record")));  // not even pvh_init ran
    EXPECT_TRUE(noLoadFolderLeft());

    // A whole library loads afterwards.
    m_module.path = VPN_STANDIN_POSTURE;
    // The failed load must leave nothing behind that blocks this one, and the first line recorded
    // can only come from the whole library.
    EXPECT_TRUE(posture().doPvhLaunch(m_module));
    EXPECT_EQ(recorded().front(), "init");
}

TEST_F(PostureLauncherTest, RefusedSignatureLoadsNothing)
{
    m_verifier.accept = false;
    EXPECT_FALSE(posture().doPvhApiLaunch(VPN_STANDIN_POSTURE));
    EXPECT_EQ(attempt().getPvhErrorText(), "PVH library signature verification failed.");
    EXPECT_FALSE(PostureLauncher::isLibraryLoaded());
    EXPECT_FALSE(Exists(m_dir.Path("record")));
    EXPECT_TRUE(noLoadFolderLeft());
    // Neither a folder nor an empty file is loaded, and nothing is checked for them.
    const int checks = m_verifier.calls.load();
    // The verifier would now accept anything, so the two refusals below cannot be its doing; the
    // unchanged call count shows that they come before the check.
    m_verifier.accept = true;
    EXPECT_FALSE(posture().doPvhApiLaunch(m_dir.Root()));
    EXPECT_FALSE(posture().doPvhApiLaunch(m_dir.Write("empty", "")));
    EXPECT_EQ(m_verifier.calls.load(), checks);
}

// What the loader maps is the bytes that were checked: a writer who changes the library on
// disk right after the check (the file named and the private copy checked) does not reach it.
TEST_F(PostureLauncherTest, LibraryLoadedIsTheOneChecked)
{
    // The loaded library is shared by the whole process. One left by an earlier test would be
    // reused without a new check, and the hook below would never run.
    ASSERT_TRUE(PostureLauncher::unloadLibrary(*m_mgr, "test start"));
    const std::string library = m_dir.Path("libpvh.dylib");
    std::filesystem::copy_file(VPN_STANDIN_POSTURE, library);
    int overwritten = 0;
    // Runs once the verifier has looked at the file. It collects the named library and whatever
    // lies in the private load folder, then overwrites them all.
    m_verifier.afterCheck = [&] {
        std::vector<std::string> files{library};
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.Root())) {
            if (entry.path().filename().string().rfind("load", 0) == 0) {
                for (const auto& file : std::filesystem::directory_iterator(entry.path())) {
                    files.push_back(file.path().string());
                }
            }
        }
        for (const std::string& file : files) {
            // Truncating writes into the existing file instead of putting a new one in its place,
            // so a loader that went back to either path would find "changed" and no library.
            std::ofstream(file, std::ios::binary | std::ios::trunc) << "changed";
            ++overwritten;
        }
    };
    ASSERT_TRUE(posture().doPvhApiLaunch(library)) << attempt().getPvhErrorText();
    // A count of 1 would mean that the private copy was not found, and the test would then say
    // nothing about it.
    EXPECT_EQ(overwritten, 2);  // the library and its private copy
    EXPECT_EQ(ScratchFolder::Read(library), "changed");
    EXPECT_TRUE(PostureLauncher::isLibraryLoaded());
    // The overwritten files hold no code that could record this line, so the library that ran is
    // the one from before the change.
    EXPECT_EQ(recorded().front(), "init");
    EXPECT_TRUE(noLoadFolderLeft());
}

// An update over a library the loader cannot unmap (linked nodelete) is refused with its
// text, not taken as done; the next attempt maps the new library, not the one left in place.
TEST_F(PostureLauncherTest, UpdateOverALibraryThatCannotBeUnloadedIsRefusedAndTheNextLoadIsTheNewOne)
{
    ASSERT_TRUE(PostureLauncher::unloadLibrary(*m_mgr, "test start"));
    // This library records "init nodelete" where the ordinary one records "init", so the record
    // tells which of the two was called.
    m_module = {VPN_STANDIN_POSTURE_NODELETE, true, true};
    ASSERT_TRUE(posture().launchPVHStub()) << attempt().getPvhErrorText();
    EXPECT_EQ(recorded().front(), "init nodelete");

    // A fresh module is offered: the old one must go first, and it does not.
    m_module = m_freshModule;
    attempt().resetPvhErrorText();
    // The module is now the same whether or not the cache is allowed, so asking again for a fresh
    // one cannot get round the refusal.
    EXPECT_FALSE(posture().launchPVHStub());
    EXPECT_EQ(attempt().getResponseType(), RESPONSE_PVH_FAILED);
    EXPECT_EQ(attempt().getPvhErrorText(), "Unable to unload the PVH library for updating.");
    EXPECT_TRUE(logged("stays loaded after its unload"));
    // The launcher no longer counts the library as loaded although the loader keeps it mapped.
    // That is what makes the next attempt load the offered file instead of calling the old entry
    // points.
    EXPECT_FALSE(PostureLauncher::isLibraryLoaded());

    // The next attempt loads the offered library itself.
    std::remove(m_dir.Path("record").c_str());
    attempt().resetPvhErrorText();
    EXPECT_TRUE(posture().launchPVHStub()) << attempt().getPvhErrorText();
    // The record was removed before this attempt, so its first line belongs to it; "init" without
    // "nodelete" proves that the new library answered.
    EXPECT_EQ(recorded().front(), "init");
    m_mgr->freePvhApi("test done");
}

// A set-uid root host program would run the gateway's code as root: neither the stub nor
// the library runs.
TEST_F(PostureLauncherTest, SetUidHostRunsNoPostureModule)
{
    ASSERT_TRUE(PostureLauncher::unloadLibrary(*m_mgr, "test start"));
    // The stub does nothing but create an empty file, whose presence would show that it ran.
    const std::string stub = m_dir.Write("inst.sh", ": > '" + m_dir.Path("stub-ran") + "'\nexit 0\n");
    // Both results start as true, the failing value, so the checks pass only if the launches
    // really returned false.
    bool stubRan = true;
    bool libraryRan = true;
    {
        // The changed ids last only for this block. The checks after it, which read files and the
        // log, run with the ids restored, and leaving through the skip restores them too.
        connect_test::SetUidHostScope setUid;
        if (!setUid.ok()) GTEST_SKIP() << "needs root to take a set-uid root program's ids";
        // The first flag is false for a stub run through the shell and true for a library that is
        // loaded.
        stubRan = posture().doPvhLaunch({stub, false, true});
        libraryRan = posture().doPvhApiLaunch(VPN_STANDIN_POSTURE);
    }
    EXPECT_FALSE(stubRan);
    EXPECT_FALSE(libraryRan);
    EXPECT_FALSE(Exists(m_dir.Path("stub-ran")));
    EXPECT_FALSE(PostureLauncher::isLibraryLoaded());
    // The refusal comes before the signature check, so even a well-signed module does not run
    // here.
    EXPECT_EQ(m_verifier.calls.load(), 0);
    EXPECT_TRUE(logged("Refusing to run the PVH stub"));
    EXPECT_TRUE(logged("Refusing to run the PVH library"));
}

TEST_F(PostureLauncherTest, FailuresLeaveTheirTextAndTheLibraryStaysLoadedForTheNextAttempt)
{
    // Expected for a prelogin result of -503 only; the result 7 in the next row gives the general
    // verification text.
    const char* const slowNetwork =
        "Posture Assessment: Connection attempt has failed due to a slow network connection or network related "
        "issue. Please retry the connection.";
    // A script line names an entry point and the result it returns, so "init 3" makes pvh_init
    // fail with 3. An empty script lets every call succeed, which leaves the missing thumbprint as
    // the only cause of failure in the second row.
    const struct {
        const char* script;
        bool thumbprint;
        const char* text;  // null: success
    } cases[] = {
        {"init 3\n", true, "Vantlook Initialize error."},
        {"", false, "SSL certificate thumbprint unavailable."},
        {"prelogin -503\n", true, slowNetwork},
        {"prelogin 7\n", true, "Vantlook PVH prelogin verification failed."},
        {"run 2\n", true, "Vantlook failed to complete without errors."},
        {"", true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        m_dir.Write("script", c.script);
        // Clears the text of the previous case, which could otherwise pass for the text of this
        // one.
        attempt().resetPvhErrorText();
        attempt().setServerCertThumbprint(c.thumbprint ? "A1B2C3" : "");
        // The launch must succeed exactly where no text is given: "run 2" has a text, so false is
        // expected, while the last row has none, so true is.
        EXPECT_EQ(posture().doPvhApiLaunch(VPN_STANDIN_POSTURE), c.text == nullptr);
        if (c.text != nullptr) {
            EXPECT_EQ(attempt().getPvhErrorText(), c.text);
        }
        // Ends the library's session but leaves it loaded, so the next case starts again at
        // pvh_init.
        m_mgr->freePvhApi("next case");
    }
    // Loaded and checked once: the later attempts start at pvh_init.
    EXPECT_EQ(m_verifier.calls.load(), 1);
    attempt().m_pvhTicket.clear();
    // The last case succeeded with a thumbprint set, so the cleared ticket is the only thing that
    // can fail here.
    EXPECT_FALSE(posture().doPvhApiLaunch(VPN_STANDIN_POSTURE));
    EXPECT_EQ(attempt().getPvhErrorText(), "No PVH Ticket.");
}

TEST_F(PostureLauncherTest, FailedCachedModuleIsReplacedByAFreshOne)
{
    m_module.path = m_dir.Path("missing.so");  // the cached copy cannot be read
    EXPECT_TRUE(posture().launchPVHStub());
    // The cache is allowed on the first request only. After the failed launch the second request
    // rules it out and gets m_freshModule; the notices below show the same two rounds, with
    // "Updating..." between them.
    EXPECT_EQ(m_allowCache, (std::vector<bool>{true, false}));
    EXPECT_EQ(recorded().front(), "init");
    EXPECT_EQ(noticeTexts(MSG_INFO),
              (std::vector<std::string>{"Posture Assessment: Checking for updates...", "Posture Assessment: Initiating...",
                                        "Posture Assessment: Updating...", "Posture Assessment: Initiating...",
                                        "Posture Assessment: Active"}));

    // No version from the gateway: the attempt fails with the version text and no further
    // notice.
    const size_t before = noticeTexts(MSG_INFO).size();
    // A result other than 0 is a failure, and this one leads to the text about the version. The
    // module is left untouched, so there is nothing to launch.
    m_env.obtainModule = [](ConnectIfcData&, bool, PostureLauncher::Module&) { return 0xFE36001AL; };
    EXPECT_FALSE(posture().launchPVHStub());
    EXPECT_EQ(attempt().getResponseType(), RESPONSE_PVH_FAILED);
    EXPECT_EQ(attempt().getPvhErrorText(), "Unable to get the available PVH version from the secure gateway.");
    const std::vector<std::string> after = noticeTexts(MSG_INFO);
    // Notices pile up over the attempts. The first attempt left five, so the slice starts at index
    // 5 and holds only those of this attempt.
    EXPECT_EQ(std::vector<std::string>(after.begin() + static_cast<long>(before), after.end()),
              std::vector<std::string>{"Posture Assessment: Checking for updates..."});

    // A download that fails with its own text ends with the failure notice.
    m_env.obtainModule = [](ConnectIfcData& record, bool, PostureLauncher::Module&) {
        // The hook leaves its own text on the attempt, unlike the one before it, and here the
        // launcher does close with a failure notice.
        record.setPvhErrorText("Error locating the Vantlook PVH cache directory.");
        return 0xFE3D0009L;
    };
    EXPECT_FALSE(posture().launchPVHStub());
    EXPECT_EQ(noticeTexts(MSG_INFO).back(), "Posture Assessment: Failed");
}

TEST_F(PostureLauncherTest, StateReportsMoveTheStateAndShowStatusOnlyWhileThePollRuns)
{
    posture();
    // The callback is static and finds its manager through the user data pointer. With either
    // pointer null it logs the fact and returns.
    PostureLauncher::handlePvhApiStateCB(nullptr, nullptr);
    EXPECT_TRUE(logged("Invalid argument: ptr null"));
    PostureLauncher::handlePvhApiStateCB(m_mgr.get(), nullptr);
    EXPECT_TRUE(logged("Invalid argument: state null"));

    // From state 1, statuses 1 and 10 both lead to 2. From state 0, status 5 leads to 1 while
    // status 1 changes nothing. State 2 is kept in both of its rows, so a late report does not
    // move it back.
    const struct {
        uint32_t before;
        int32_t status;
        uint32_t after;
    } cases[] = {{1, 1, 2}, {1, 10, 2}, {0, 1, 0}, {0, 5, 1}, {2, 5, 2}, {2, 1, 2}};
    for (const auto& c : cases) {
        attempt().setPVHApiState(PVHApiStateType{c.before});
        pvh_state state{c.status, PostureModuleApi::PVH_KIND_WARNING, "w"};
        PostureLauncher::handlePvhApiStateCB(m_mgr.get(), &state);
        EXPECT_EQ(attempt().getPVHApiState(), PVHApiStateType{c.after}) << c.before << " " << c.status;
    }
    pvh_state status{0, PostureModuleApi::PVH_KIND_USER_STATUS, "Checking antivirus"};
    PostureLauncher::handlePvhApiStateCB(m_mgr.get(), &status);
    // Neither the warnings of the loop nor this status text has produced a notice so far.
    EXPECT_TRUE(noticeTexts(MSG_INFO).empty());
    // The same report is sent again with only this flag changed, so the notice that follows
    // depends on the token poll alone.
    m_polling = true;
    PostureLauncher::handlePvhApiStateCB(m_mgr.get(), &status);
    EXPECT_EQ(noticeTexts(MSG_INFO), (std::vector<std::string>{"Checking antivirus"}));
    EXPECT_EQ(attempt().getVantlookText(), "Checking antivirus");
}

// ---- the legacy stub ---------------------------------------------------------------------

class PostureStubTest : public PostureLauncherTest
{
protected:
    // A stub that writes each argument on a line of its own, then ends as told.
    std::string writeStub(const std::string& tail, const std::string& name = "inst.sh")
    {
        // The quoted "$@" keeps an argument with spaces, such as the client command line, on one
        // line, and an empty argument still gives an empty line. The tail comes last and so
        // decides the exit code.
        return m_dir.Write(name, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + m_dir.Path("argv") +
                                          "'\n" + tail);
    }
    // Blank lines are kept, so an empty argument shows up as an empty string in its place.
    std::vector<std::string> stubArgv() const
    {
        std::vector<std::string> lines;
        std::istringstream in(ScratchFolder::Read(m_dir.Path("argv")));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

TEST_F(PostureStubTest, StubGetsOneArgumentPerValueAndTheLogHidesTicketAndToken)
{
    const std::string stub = writeStub("exit 0\n");
    EXPECT_TRUE(posture().doPvhLaunch({stub, false, true}));
    const std::string client =
        std::string(kClientProgram) + " -connect https://gw.example.com/ -connectparam #pvhtoken=TOKEN1";
    // The client command line is a single element despite its spaces, and "-langselen" ends the
    // list as one word without a value.
    const std::vector<std::string> expected = {
        "-ticket", "TICKET1", "-stub", "0", "-group", "engineering", "-server-certhash", "sha1:A1B2C3", "-url",
        "https://gw.example.com/b/vornstel/install/result.htm", "-vpnclient", client, "-langselen"};
    EXPECT_EQ(stubArgv(), expected);
    // What the stub received equals what the builder returned, so nothing was split or expanded on
    // the way through the shell.
    EXPECT_EQ(posture().getStubLauncher().buildPVHStubArgs(), expected);
    // A stub is checked against two signer names, where the library is checked against the team id
    // alone.
    EXPECT_EQ(m_verifier.lastSigners, (std::vector<std::string>{DownloaderLauncher::MAKER_TEAM_ID,
                                                                DownloaderLauncher::MAKER_COMPANY_NAME}));
    bool commandLogged = false;
    for (const auto& entry : entries()) {
        // Every log entry is searched, not just the one with the command line, since other entries
        // could carry the values too.
        EXPECT_EQ(entry.text.find("TICKET1"), std::string::npos) << entry.text;
        EXPECT_EQ(entry.text.find("TOKEN1"), std::string::npos) << entry.text;
        if (entry.text.find("PVH Command Line: -ticket **** -stub 0") != std::string::npos) {
            // The mask must reach up to the closing quote of the client value, so that no part of
            // the token is left behind it.
            commandLogged = entry.text.find("#pvhtoken=****\"") != std::string::npos;
        }
    }
    EXPECT_TRUE(commandLogged);
}

TEST_F(PostureStubTest, StubArgumentsFollowTheAttempt)
{
    m_host.modes = OM_START_BEFORE_LOGON;
    attempt().setOrigURL("https://gw.example.com/");
    // Without a server thumbprint the stub's list simply lacks "-server-certhash", whereas the
    // library launch fails for the same reason.
    attempt().setServerCertThumbprint("");
    auto proxy = std::make_unique<ProxyIfc>(PROXY_TYPE_BASIC, false);
    proxy->m_host = "proxy.example.com";
    attempt().setProxy(proxy.release());
    std::string thumbprint;
    std::unique_ptr<CertObj> cert = clientCert(thumbprint);
    ASSERT_NE(cert, nullptr);
    attempt().setClientAuthCert(cert.get());
    const std::string client = std::string(kClientProgram) +
                               " -connect https://gw.example.com/ -connectparam #pvhtoken=TOKEN1 -protection vantlook";
    // An original URL without a path gives an empty group, which is still passed so that "-group"
    // keeps its value. A proxy without a port is written as the bare host, with no colon.
    EXPECT_EQ(posture().getStubLauncher().buildPVHStubArgs(),
              (std::vector<std::string>{"-ticket", "TICKET1", "-stub", "0", "-group", "", "-client-certhash",
                                        "sha1:" + thumbprint, "-url", "https://gw.example.com/b/vornstel/install/result.htm",
                                        "-vpnclient", client, "-protection", "vantlook", "-proxy",
                                        "proxy.example.com", "-langselen"}));
    attempt().setClientAuthCert(nullptr);
    // Without a ticket, or without a start URL, there is no command line.
    attempt().m_pvhStartUrl.clear();
    // An empty list is how the builder reports failure; the launch below turns it into an error
    // text and does not start the script.
    EXPECT_TRUE(posture().getStubLauncher().buildPVHStubArgs().empty());
    EXPECT_FALSE(posture().getStubLauncher().doPVHStubLaunch(writeStub("exit 0\n")));
    EXPECT_EQ(attempt().getPvhErrorText(), "Vantlook command line did not build.");
    EXPECT_FALSE(Exists(m_dir.Path("argv")));
}

TEST_F(PostureStubTest, StubFailuresAndRefusals)
{
    PostureStubLauncher& stub = posture().getStubLauncher();
    // Both scripts are written while the table is built, before the first case runs, so they need
    // different names. The refused stub has to stay last, because the check after the loop looks
    // at what the final case left.
    const struct {
        std::string path;
        bool accept;
        const char* text;
    } cases[] = {
        {"", true, "Invalid PVH stub path."},
        {"/" + std::string(1100, 'x'), true, "Invalid PVH stub path."},  // never cut to another file
        {writeStub("exit 3\n", "fails.sh"), true, "Vantlook failed to complete without errors."},
        {writeStub("exit 0\n", "refused.sh"), false, "Failed to Launch the Vantlook PVH stub."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The stub that exits with 3 does run and writes this file, which must be gone before the
        // refused one is tried.
        std::remove(m_dir.Path("argv").c_str());
        m_verifier.accept = c.accept;
        EXPECT_FALSE(stub.doPVHStubLaunch(c.path));
        EXPECT_EQ(attempt().getPvhErrorText(), c.text);
    }
    EXPECT_FALSE(Exists(m_dir.Path("argv")));  // the refused stub did not run
}

TEST_F(PostureStubTest, StopDuringTheStubEndsTheWaitAndTheStub)
{
    // exec puts sleep in the place of the shell under the same process id, so the id written by $$
    // is that of the long-running process. Its 600 seconds far exceed the wait below, so only the
    // stop can end it in time.
    const std::string stub = writeStub("echo $$ > '" + m_dir.Path("pid") + "'\nexec sleep 600\n");
    PostureStubLauncher& launcher = posture().getStubLauncher();
    // The launch blocks until the stub ends, so it needs a thread of its own while the test's
    // thread sends the stop.
    auto result = std::async(std::launch::async, [&] { return launcher.doPVHStubLaunch(stub); });
    // The shell creates the file before echo writes to it, so its existence alone does not mean
    // that the id can be read.
    ASSERT_TRUE(Eventually([&] { return Exists(m_dir.Path("pid")) && !ScratchFolder::Read(m_dir.Path("pid")).empty(); }));
    m_mgr->stopEventLoop();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // A stopped wait counts as a failed launch and leaves the same text as a stub that exits with
    // an error.
    EXPECT_FALSE(result.get());
    EXPECT_EQ(attempt().getPvhErrorText(), "Vantlook failed to complete without errors.");
    const pid_t pid = std::stoi(ScratchFolder::Read(m_dir.Path("pid")));
    // Signal 0 sends nothing and only asks whether the process exists; ESRCH says that it does
    // not, while another error such as EPERM would mean that it does.
    EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH);
}

}  // namespace
