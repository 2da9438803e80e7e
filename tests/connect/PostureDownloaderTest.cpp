// The posture module's files from a scripted gateway: the offered version and the form the
// paths file names, the cache test (exact version, a regular file), the library inflated
// into the private cache and handed out only after its signature passed (the version
// recorded then), a refused signature or a damaged stream leaving nothing under the
// module's name, a fresh module announced as an update and run, a failed cached library
// replaced by a fresh download of the same choice, a cache folder of another user left
// alone for a private folder, and the in-process inflater's refusals.
#include "ResponsesTestSupport.h"

#include "RecordingVerifier.h"
#include "ScratchFolder.h"
#include "common/IVerifyFileSignature.h"
#include "common/StatusCodes.h"
#include "common/ToolRunnerSupport.h"
#include "connect/GzipFileInflater.h"
#include "connect/PostureDownloader.h"
#include "connect/PostureLauncher.h"
#include "gateway/ScriptedTransport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using dialogue_test::ScriptedTransport;
using Reply = ScriptedTransport::Reply;

using connect_test::RecordingVerifier;

Reply ok(const std::string& body, const std::string& type = "text/plain")
{
    return ScriptedTransport::gatewayReply("200 OK", "Content-Type: " + type + "\r\n", body);
}

class PostureDownloaderTest : public ConnectMgrResponsesFixture
{
protected:
    void SetUp() override
    {
        ConnectMgrResponsesFixture::SetUp();
        attempt().setURL("https://vpn.test/");
        ASSERT_EQ(attempt().updateHostAddresses("10.0.0.1", ""), 0);
        attempt().m_pvhToken = "TOKEN";
        attempt().m_pvhTicket = "TICKET";
        attempt().m_pvhStubUrl = "/CACHE/vornstel/install/binaries/inst.sh";
        attempt().m_pvhStartUrl = "/CACHE/vornstel/install/result.htm";
        m_mgr->setConnectIfcFactory([this](ConnectMgr& mgr) -> std::unique_ptr<ConnectIfc> {
            dialogue_test::ScriptedDialogue made = dialogue_test::MakeScriptedDialogue(&mgr);
            m_transport = made.transport;
            if (made.dialogue == nullptr) return nullptr;
            made.dialogue->setState(1);
            (void)m_transport->SetPeerURL("https://vpn.test/", true);
            return std::move(made.dialogue);
        });
        ASSERT_NE(m_mgr->getConnectIfc(), nullptr);
        m_cache = m_dir.Path("home/.vexlo/vpn/cache/lib64_appid/");
        PostureDownloader::Environment env;
        env.cacheDir = m_cache;
        env.tempTemplate = m_dir.Path("vpnXXXXXX");
        env.verifier = &m_verifier;
        downloader().setEnvironment(env);
    }
    PostureDownloader& downloader() { return m_mgr->getPostureDownloader(); }
    void script(std::initializer_list<Reply> replies)
    {
        for (const Reply& reply : replies) m_transport->m_replies.push_back(reply);
    }
    // The library's bytes gzip-compressed by the gzip program.
    std::string gzipped(const std::string& bytes)
    {
        const std::string path = m_dir.Write("plain.bin", bytes);
        std::string ignored;
        EXPECT_TRUE(tool_test::runTool({"/bin/gzip", "-f", "-n", path}, ignored));
        return connect_test::ScratchFolder::Read(path + ".gz");
    }
    void offerLibrary(const std::string& version)
    {
        script({ok(version), ok("other_platform:/x\ndarwin_x64_appid:/CACHE/vornstel/libpvh.dylib.gz\n")});
    }

    connect_test::ScratchFolder m_dir;
    RecordingVerifier m_verifier;
    ScriptedTransport* m_transport = nullptr;
    std::string m_cache;
};

TEST_F(PostureDownloaderTest, ThePathsFileDecidesTheFormAndTheVersionTheCache)
{
    PostureDownloader::Choice choice;
    offerLibrary("2.4.1\r\n");
    ASSERT_EQ(downloader().chooseModule(choice), 0);
    EXPECT_EQ(choice.offeredVersion, "2.4.1");
    EXPECT_TRUE(choice.library);
    EXPECT_EQ(choice.moduleName, "libpvh.dylib");
    EXPECT_TRUE(attempt().getUsePvhApi());
    EXPECT_EQ(attempt().m_pvhStubUrl, "/CACHE/vornstel/libpvh.dylib.gz");
    EXPECT_FALSE(choice.cacheCurrent);
    EXPECT_EQ(m_transport->m_sent.at(0).url, "https://vpn.test/CACHE/vornstel/install/binaries/update.txt");

    // A line without its line feed is no location: the legacy stub.
    script({ok("2.4.1"), ok("darwin_x64_appid:/CACHE/vornstel/libpvh.dylib.gz")});
    ASSERT_EQ(downloader().chooseModule(choice), 0);
    EXPECT_FALSE(choice.library);
    EXPECT_EQ(choice.moduleName, "inst.sh");
    EXPECT_FALSE(attempt().getUsePvhApi());

    // The cached copy counts only as the very same version text, and as a regular file.
    ASSERT_TRUE(std::filesystem::create_directories(m_cache));
    std::ofstream(m_cache + "update.txt") << "2.4.1";
    std::ofstream(m_cache + "inst.sh") << "#!/bin/sh\n";
    EXPECT_TRUE(downloader().useCachedPVHStub("2.4.1", "inst.sh"));
    EXPECT_FALSE(downloader().useCachedPVHStub("2.4.01", "inst.sh"));
    EXPECT_FALSE(downloader().useCachedPVHStub("", "inst.sh"));
    ASSERT_TRUE(std::filesystem::create_directories(m_cache + "libpvh.dylib"));
    EXPECT_FALSE(downloader().useCachedPVHStub("2.4.1", "libpvh.dylib"));

    // No version offered: the reason is left for the user.
    script({ok("\r\n")});
    EXPECT_NE(downloader().chooseModule(choice), 0);
    EXPECT_EQ(attempt().getPvhErrorText(), "Unable to get the available PVH version from the secure gateway.");
}

TEST_F(PostureDownloaderTest, TheLibraryIsInflatedIntoThePrivateCacheAndHandedOutOnlyAfterItsCheck)
{
    const std::string library = std::string("\x7f" "ELF posture library", 20);
    PostureDownloader::Choice choice;
    offerLibrary("2.4.1\n");
    ASSERT_EQ(downloader().chooseModule(choice), 0);
    script({ok(gzipped(library), "application/octet-stream"), ok("SIGNATURE", "application/octet-stream")});
    PostureDownloader::ModuleFile file;
    ASSERT_EQ(downloader().fetchModule(choice, file), 0);
    EXPECT_EQ(file.path(), m_cache + "libpvh.dylib");
    EXPECT_TRUE(file.isLibrary());
    EXPECT_FALSE(file.inTemporaryFolder());
    EXPECT_EQ(connect_test::ScratchFolder::Read(file.path()), library);
    EXPECT_EQ(connect_test::ScratchFolder::Read(file.path() + ".p7s"), "SIGNATURE");
    EXPECT_FALSE(std::filesystem::exists(file.path() + ".gz"));
    EXPECT_EQ(m_verifier.paths, (std::vector<std::string>{file.path()}));
    EXPECT_EQ(m_verifier.contentsSeen, (std::vector<std::string>{library}));
    EXPECT_EQ(downloader().getPVHInstalledVersion(), "2.4.1");
    struct stat st {};
    ASSERT_EQ(::stat(m_cache.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(m_transport->m_sent.at(2).url, "https://vpn.test/CACHE/vornstel/libpvh.dylib.gz");
    EXPECT_EQ(m_transport->m_sent.at(3).url, "https://vpn.test/CACHE/vornstel/libpvh.dylib.p7s");
    EXPECT_TRUE(m_transport->m_sent.at(2).hasHeader("Cookie: vornstel=TOKEN"));

    // A newer version whose signature is refused replaces nothing usable and is not recorded.
    m_verifier.accept = false;
    offerLibrary("2.5.0\n");
    ASSERT_EQ(downloader().chooseModule(choice), 0);
    script({ok(gzipped("tampered"), "application/octet-stream"), ok("SIGNATURE", "application/octet-stream")});
    EXPECT_NE(downloader().fetchModule(choice, file), 0);
    EXPECT_EQ(attempt().getPvhErrorText(), "PVH library signature verification failed.");
    EXPECT_FALSE(std::filesystem::exists(m_cache + "libpvh.dylib"));
    EXPECT_EQ(downloader().getPVHInstalledVersion(), "2.4.1");
    EXPECT_TRUE(file.path().empty());
}

TEST_F(PostureDownloaderTest, ADamagedLibraryStreamLeavesNothingBehind)
{
    PostureDownloader::Choice choice;
    offerLibrary("2.4.1\n");
    ASSERT_EQ(downloader().chooseModule(choice), 0);
    std::string damaged = gzipped(std::string(4096, 'x'));
    damaged.resize(damaged.size() / 2);
    script({ok(damaged, "application/octet-stream")});
    PostureDownloader::ModuleFile file;
    EXPECT_NE(downloader().fetchModule(choice, file), 0);
    EXPECT_EQ(attempt().getPvhErrorText(), "Error decompressing the Vantlook PVH library.");
    for (const char* name : {"libpvh.dylib", "libpvh.dylib.gz", "update.txt"}) {
        EXPECT_FALSE(std::filesystem::exists(m_cache + name)) << name;
    }
    EXPECT_TRUE(m_verifier.paths.empty());
}

TEST_F(PostureDownloaderTest, AStubTheCacheCannotTakeRunsFromAPrivateFolderThatGoesWithIt)
{
    PostureDownloader::Choice choice;
    script({ok("1.0\n"), ScriptedTransport::errorReply("404 Not Found")});
    ASSERT_EQ(downloader().chooseModule(choice), 0);
    ASSERT_FALSE(choice.library);
    // Something that is no file stands under the stub's name in the cache.
    ASSERT_TRUE(std::filesystem::create_directories(m_cache + "inst.sh"));
    const std::string stub = "#!/bin/sh\nexit 0\n";
    script({ok(stub, "application/octet-stream"), ok(stub, "application/octet-stream")});
    std::string folder;
    {
        PostureDownloader::ModuleFile file;
        ASSERT_EQ(downloader().fetchModule(choice, file), 0);
        EXPECT_TRUE(file.inTemporaryFolder());
        EXPECT_FALSE(file.isLibrary());
        EXPECT_EQ(connect_test::ScratchFolder::Read(file.path()), stub);
        EXPECT_EQ(m_verifier.paths, (std::vector<std::string>{file.path()}));
        folder = file.path().substr(0, file.path().rfind('/'));
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(downloader().getPVHInstalledVersion(), "");  // the cache's version is not touched

    // A cache folder that cannot be made is reported as such.
    std::filesystem::remove_all(m_dir.Path("home"));
    std::filesystem::create_directories(m_dir.Path("home/.vexlo/vpn/cache"));
    std::ofstream(m_dir.Path("home/.vexlo/vpn/cache/lib64_appid")) << "not a folder";
    PostureDownloader::ModuleFile file;
    EXPECT_NE(downloader().fetchModule(choice, file), 0);
    EXPECT_EQ(attempt().getPvhErrorText(), "Error locating the Vantlook PVH cache directory.");
}

// A cache folder of another user is neither read nor written: the module comes from the
// gateway into a private folder, and the other user's copy and version stay as they were.
TEST_F(PostureDownloaderTest, ACacheFolderOfAnotherUserIsNotUsedAPrivateFolderServesInstead)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the cache folder to another user";
    const std::string planted = "#!/bin/sh\nexit 0\n";
    ASSERT_TRUE(std::filesystem::create_directories(m_cache));
    std::ofstream(m_cache + "inst.sh") << planted;
    std::ofstream(m_cache + "update.txt") << "1.0";
    ASSERT_EQ(::chmod(m_cache.c_str(), 0700), 0);
    ASSERT_EQ(::chown(m_cache.c_str(), 65534, 65534), 0);
    PostureDownloader::Choice choice;
    script({ok("1.0\n"), ScriptedTransport::errorReply("404 Not Found")});
    ASSERT_EQ(downloader().chooseModule(choice), 0);
    EXPECT_FALSE(choice.cacheCurrent);
    const std::string stub = "#!/bin/sh\n# from the gateway\nexit 0\n";
    script({ok(stub, "application/octet-stream")});
    PostureDownloader::ModuleFile file;
    ASSERT_EQ(downloader().fetchModule(choice, file), 0) << attempt().getPvhErrorText();
    EXPECT_TRUE(file.inTemporaryFolder());
    EXPECT_EQ(connect_test::ScratchFolder::Read(file.path()), stub);
    EXPECT_EQ(m_verifier.paths, (std::vector<std::string>{file.path()}));
    EXPECT_EQ(connect_test::ScratchFolder::Read(m_cache + "inst.sh"), planted);
    EXPECT_EQ(connect_test::ScratchFolder::Read(m_cache + "update.txt"), "1.0");
    EXPECT_TRUE(logged("The posture cache folder belongs to another user: not used"));
}

// The whole launch over the gateway: a module the cache does not hold is announced as an
// update before it is fetched, then run.
TEST_F(PostureDownloaderTest, AFreshModuleFromTheGatewayIsAnnouncedAsAnUpdateThenRun)
{
    PostureLauncher::Environment env;
    env.tempTemplate = m_dir.Path("loadXXXXXX");
    env.verifier = &m_verifier;
    m_mgr->getPosture().setEnvironment(env);
    const std::string stub = "#!/bin/sh\n: > '" + m_dir.Path("stub-ran") + "'\nexit 0\n";
    script({ok("1.0\n"), ScriptedTransport::errorReply("404 Not Found"), ok(stub, "application/octet-stream")});
    EXPECT_TRUE(m_mgr->getPosture().launchPVHStub()) << attempt().getPvhErrorText();
    EXPECT_TRUE(std::filesystem::exists(m_dir.Path("stub-ran")));
    EXPECT_EQ(noticeTexts(MSG_INFO),
              (std::vector<std::string>{"Posture Assessment: Checking for updates...", "Posture Assessment: Updating...",
                                        "Posture Assessment: Initiating...", "Posture Assessment: Active"}));
    EXPECT_EQ(downloader().getPVHInstalledVersion(), "1.0");
}

// A cached library that fails (its signature refused, or its initialisation) is replaced in
// the same launch by a fresh download of what the first pass chose: the version is asked
// for once, beside the gateway's stub URL, never beside the module's own location. The
// next launch takes the fresh copy from the cache; when the fresh one fails too, its own
// failure is what the user reads.
TEST_F(PostureDownloaderTest, AFailedCachedLibraryIsReplacedByAFreshDownloadOfTheSameChoice)
{
    const std::string standIn = connect_test::ScratchFolder::Read(VPN_STANDIN_POSTURE);
    const std::string damaged = standIn + "damaged";
    const std::string stubUrl = attempt().m_pvhStubUrl;
    const std::string paths = "darwin_x64_appid:/CACHE/vornstel/libpvh.dylib.gz\n";
    ASSERT_EQ(::setenv("STANDIN_POSTURE_DIR", m_dir.Root().c_str(), 1), 0);
    PostureLauncher::Environment env;
    env.tempTemplate = m_dir.Path("loadXXXXXX");
    env.verifier = &m_verifier;
    m_mgr->getPosture().setEnvironment(env);
    m_verifier.acceptBytes = [&damaged](const std::string& bytes) { return bytes != damaged; };
    const auto sentSince = [this](size_t from) {
        std::vector<std::string> urls;
        for (size_t i = from; i < m_transport->m_sent.size(); ++i) urls.push_back(m_transport->m_sent[i].url);
        return urls;
    };
    const struct {
        const char* name;
        const std::string& cached;
        const char* script;
        const char* text;  // null: the fresh library runs
    } cases[] = {
        {"signature refused", damaged, "", nullptr},
        {"initialisation fails", standIn, "init 3 1\n", nullptr},
        {"the fresh one fails too", damaged, "init 3\n", "Vantlook Initialize error."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(PostureLauncher::unloadLibrary(*m_mgr, "next case"));
        std::filesystem::remove_all(m_cache);
        ASSERT_TRUE(std::filesystem::create_directories(m_cache));
        std::ofstream(m_cache + "libpvh.dylib", std::ios::binary) << c.cached;
        std::ofstream(m_cache + "libpvh.dylib.p7s") << "SIGNATURE";
        std::ofstream(m_cache + "update.txt") << "2.4.1";
        std::remove(m_dir.Path("record").c_str());
        m_dir.Write("script", c.script);
        attempt().m_pvhStubUrl = stubUrl;
        attempt().resetPvhErrorText();
        size_t sent = m_transport->m_sent.size();
        script({ok("2.4.1\n"), ok(paths), ok(gzipped(standIn), "application/octet-stream"),
                ok("SIGNATURE", "application/octet-stream")});
        EXPECT_EQ(m_mgr->getPosture().launchPVHStub(), c.text == nullptr) << attempt().getPvhErrorText() << " " << connect_test::ScratchFolder::Read(m_dir.Path("record"));
        EXPECT_EQ(sentSince(sent), (std::vector<std::string>{"https://vpn.test/CACHE/vornstel/install/binaries/update.txt",
                                                             "https://vpn.test/CACHE/vornstel/paths.txt",
                                                             "https://vpn.test/CACHE/vornstel/libpvh.dylib.gz",
                                                             "https://vpn.test/CACHE/vornstel/libpvh.dylib.p7s"}));
        EXPECT_EQ(connect_test::ScratchFolder::Read(m_cache + "libpvh.dylib"), standIn);
        EXPECT_EQ(downloader().getPVHInstalledVersion(), "2.4.1");
        if (c.text != nullptr) {
            EXPECT_EQ(attempt().getPvhErrorText(), c.text);
            EXPECT_EQ(noticeTexts(MSG_INFO).back(), "Posture Assessment: Failed");
            continue;
        }
        EXPECT_EQ(noticeTexts(MSG_INFO).back(), "Posture Assessment: Active");
        m_mgr->freePvhApi("attempt over");

        // The next launch in a new process: the fresh copy from the cache, nothing fetched.
        ASSERT_TRUE(PostureLauncher::unloadLibrary(*m_mgr, "next process"));
        attempt().m_pvhStubUrl = stubUrl;
        sent = m_transport->m_sent.size();
        const int checks = m_verifier.calls.load();
        script({ok("2.4.1\n"), ok(paths)});
        EXPECT_TRUE(m_mgr->getPosture().launchPVHStub()) << attempt().getPvhErrorText();
        EXPECT_EQ(sentSince(sent).size(), 2u);
        EXPECT_EQ(m_verifier.calls.load(), checks + 1);
        EXPECT_EQ(m_verifier.lastBytes, standIn);
        m_mgr->freePvhApi("attempt over");
    }
    ASSERT_TRUE(PostureLauncher::unloadLibrary(*m_mgr, "test done"));
}

TEST(GzipFileInflaterTest, OnlyACompleteStreamWithinItsLimitInflates)
{
    connect_test::ScratchFolder dir;
    const std::string plain = dir.Write("p", std::string(100000, 'z') + "end");
    std::string ignored;
    ASSERT_TRUE(tool_test::runTool({"/bin/gzip", "-k", "-n", plain}, ignored));
    const std::string gz = connect_test::ScratchFolder::Read(plain + ".gz");
    const struct {
        std::string input;
        uint64_t max;
        long status;
    } cases[] = {
        {gz, 1 << 20, 0},
        {gz, 1000, GLOBAL_ERROR_UNEXPECTED},                           // inflates past the limit
        {gz.substr(0, gz.size() - 4), 1 << 20, GLOBAL_ERROR_UNEXPECTED},  // ends early
        {"not gzip at all", 1 << 20, GLOBAL_ERROR_UNEXPECTED},
        {"", 1 << 20, GLOBAL_ERROR_UNEXPECTED},
    };
    for (const auto& c : cases) {
        std::string out;
        const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(c.input.data()), c.input.size());
        EXPECT_EQ(GzipFileInflater::InflateBuffer(bytes, out, c.max), c.status) << c.input.size();
        if (c.status == 0) {
            EXPECT_EQ(out, connect_test::ScratchFolder::Read(plain));
        }
    }
    // Into a new file only; a failure leaves none.
    EXPECT_EQ(GzipFileInflater::InflateFile(plain + ".gz", dir.Path("out")), 0);
    EXPECT_EQ(GzipFileInflater::InflateFile(plain + ".gz", dir.Path("out")), GLOBAL_ERROR_BAD_HANDLE);
    EXPECT_EQ(GzipFileInflater::InflateFile(plain + ".gz", dir.Path("small"), 10), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_FALSE(std::filesystem::exists(dir.Path("small")));
}

}  // namespace
