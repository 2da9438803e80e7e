// Downloads of the dialogue over a scripted transport: the package search over its slots
// (a missing platform folder moves on, a redirect only to the next slot's own index page,
// the search bounded), the downloader written into a new file only (never over a file or
// through a link), the version files, and the posture files with their cookie, kept on the
// gateway's host.
#include "ScriptedTransport.h"

#include "common/LogTestSupport.h"
#include "common/TempDir.h"
#include "gateway/ConnectIfc.h"
#include "gateway/ErrorTableConnectIfc.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace {

using dialogue_test::RecordingConnectIfcCB;
using dialogue_test::ScriptedTransport;
using dialogue_test::TestConnectIfc;
using Reply = ScriptedTransport::Reply;

// Drives the download methods of the dialogue against replies queued in advance and checks the
// requests that result. SetUp leaves an authenticated dialogue on vpn.test with a configuration
// cookie naming the package base, so a test changes only the part it is about. Each test queues
// replies in the order the dialogue will ask for them, calls one download method, and then looks
// at the result code, the record, the sent requests and the files in the temporary folder. Package
// downloads first search for a slot, which takes two requests for each slot tried: the index page
// and then the platform folder.
class ConnectIfcDownloadsTest : public CapturedLogTest
{
protected:
    // The base class is set up first because startLog relies on it. The transport pointer is kept
    // beside the dialogue so that tests can queue replies and inspect requests after the dialogue
    // has been moved into its member.
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        startLog();
        dialogue_test::ScriptedDialogue made = dialogue_test::MakeScriptedDialogue(&m_callback);
        ASSERT_NE(made.dialogue, nullptr);
        m_transport = made.transport;
        m_dialogue = std::move(made.dialogue);
        m_record.setURL("https://vpn.test/");
        ASSERT_EQ(m_record.updateHostAddresses("10.0.0.1", ""), 0);
        m_record.setAuthCookie("SESSION");
        // The part after bu: is the package base and the digit after iu: the number of the first
        // slot, so the search starts at /CACHE/pkgs/1.
        m_record.setConfigCookie("bu:/CACHE/pkgs/&iu:1");
        // State 2 is an authenticated dialogue, which the package downloads require. Tests of the
        // posture files lower it to 1.
        m_dialogue->setState(2);
        ASSERT_EQ(m_transport->SetPeerURL("https://vpn.test/", true), 0);
    }

    // Appends to the queue and does not clear it. A test that expects a request to be held back
    // has to empty m_replies itself, or the unused replies answer its next call.
    void script(std::initializer_list<Reply> replies)
    {
        for (const Reply& reply : replies) m_transport->m_replies.push_back(reply);
    }
    static Reply ok(const std::string& body = "", const std::string& type = "text/plain")
    {
        return ScriptedTransport::gatewayReply("200 OK", "Content-Type: " + type + "\r\n", body);
    }
    // Keeps the order of sending, so one comparison checks both which requests went out and their
    // sequence.
    std::vector<std::string> sentURLs() const
    {
        std::vector<std::string> urls;
        for (const auto& sent : m_transport->m_sent) urls.push_back(sent.url);
        return urls;
    }
    // The locations are paths without a host, which the dialogue completes with the gateway's own.
    // The version and path lists are looked for in the folder of the stub.
    void givePostureData()
    {
        m_record.m_pvhToken = "TOKEN";
        m_record.m_pvhTicket = "TICKET";
        m_record.m_pvhStubUrl = "/CACHE/vornstel/stub.dmg";
        m_record.m_pvhStartUrl = "/CACHE/vornstel/install/result.htm";
    }

    RecordingConnectIfcCB m_callback;
    // A plain pointer that is never deleted here; it is used only while m_dialogue exists.
    ScriptedTransport* m_transport = nullptr;
    std::unique_ptr<TestConnectIfc> m_dialogue;
    ConnectIfcData m_record;
    TempDir m_dir;
};

// Two static helpers work in opposite directions: GetPackageSlot reads a slot number out of a
// location, and getBaseURL builds a slot's URL from the cookie.
TEST_F(ConnectIfcDownloadsTest, PackageSlotsAndBasesFollowTheConfigurationCookie)
{
    const struct {
        const char* location;
        int slot;
    } slots[] = {{"", 0},  {"index.html", 0}, {"/index.html", 0}, {"https://vpn.test/CACHE/pkgs/3/index.html", 3},
                 {"/CACHE/pkgs/x/index.html", 0}, {"/12/", 12}};
    // The number is taken from the folder that holds the page: /CACHE/pkgs/3/index.html gives 3
    // and /12/ gives 12. A location without such a number, or with a name like x in its place,
    // gives 0.
    for (const auto& c : slots) EXPECT_EQ(ConnectIfc::GetPackageSlot(c.location), c.slot) << c.location;

    const struct {
        const char* cookie;
        int slot;
        const char* base;
    } bases[] = {
        {"bu:/CACHE/pkgs/&iu:1", 0, "https://vpn.test/CACHE/pkgs/1"},
        {"bu:/CACHE/pkgs/&iu:1", 2, "https://vpn.test/CACHE/pkgs/3"},
        {"bu:/CACHE/pkgs&iu:12", 0, "https://vpn.test/CACHE/pkgs"},  // more than one digit
        {"bu:/CACHE/pkgs&iu:x", 0, "https://vpn.test/CACHE/pkgs"},
        {"bu:CACHE/pkgs&iu:1", 0, "https://vpn.test/1"},  // a base without a leading "/"
    };
    for (const auto& c : bases) {
        m_record.setConfigCookie(c.cookie);
        EXPECT_EQ(ConnectIfc::getBaseURL(m_record, c.slot, true), c.base) << c.cookie;
    }
}

// A reachable index page is not enough: the platform folder must answer as well. The 404 for slot
// 1 is treated as "try the next one" and not as a failed search.
TEST_F(ConnectIfcDownloadsTest, PackageSearchMovesPastASlotWithoutThePlatformFolder)
{
    script({ok("<html/>", "text/html"), ScriptedTransport::errorReply("404 Not Found"), ok("<html/>", "text/html"),
            ok()});
    EXPECT_EQ(m_dialogue->getPackageURL(m_record), "https://vpn.test/CACHE/pkgs/2");
    EXPECT_EQ(sentURLs(), (std::vector<std::string>{
                              "https://vpn.test/CACHE/pkgs/1/index.html", "https://vpn.test/CACHE/pkgs/1/Darwin_i386",
                              "https://vpn.test/CACHE/pkgs/2/index.html", "https://vpn.test/CACHE/pkgs/2/Darwin_i386"}));
    // Holds for all four requests: each is a GET, presents no client certificate and goes to the
    // address already resolved for the gateway.
    for (const auto& sent : m_transport->m_sent) {
        EXPECT_TRUE(sent.get);
        EXPECT_EQ(sent.clientCert, nullptr);
        EXPECT_EQ(sent.peerAddress, "10.0.0.1");
    }
}

// Only a complete URL on the same host that names a numbered slot's index page is followed. Any
// other target ends the search with an empty result.
TEST_F(ConnectIfcDownloadsTest, ARedirectMovesTheSearchOnlyToTheIndexPageOfItsSlot)
{
    const struct {
        const char* location;
        const char* result;
        size_t requests;
    } cases[] = {
        {"https://vpn.test/CACHE/pkgs/3/index.html", "https://vpn.test/CACHE/pkgs/3", 3},
        {"/CACHE/pkgs/3/index.html", "", 1},  // a bare path is not the slot's own URL
        {"https://other.test/CACHE/pkgs/3/index.html", "", 1},
        {"https://vpn.test/CACHE/pkgs/index.html", "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        // Records and queue are emptied around each case so that the request counts belong to that
        // case alone.
        m_transport->m_sent.clear();
        script({ScriptedTransport::gatewayReply("302 Found", std::string("Location: ") + c.location + "\r\n"),
                ok("<html/>", "text/html"), ok()});
        EXPECT_EQ(m_dialogue->getPackageURL(m_record), c.result);
        // The accepted redirect costs three requests: the redirected page, the index page of slot
        // 3 and its platform folder. A refused one stops after the first.
        EXPECT_EQ(m_transport->m_sent.size(), c.requests);
        // A refused redirect leaves two replies unused, which would otherwise answer the next
        // case.
        m_transport->m_replies.clear();
    }
}

// With the aggregate flag set the base comes from the record and is the same for each slot, so
// moving on never reaches a new URL and only the probe limit ends the search.
TEST_F(ConnectIfcDownloadsTest, PackageSearchIsBoundedWhereTheBaseDoesNotChange)
{
    m_record.m_aggAuthFlag = "1";
    m_record.m_aggAuthBasePackageUri = "/CACHE/pkgs/7";
    for (int i = 0; i < 100; ++i) {
        // One pair of replies for one probe: the index page is found, the platform folder is not.
        script({ok("<html/>", "text/html"), ScriptedTransport::errorReply("404 Not Found")});
    }
    EXPECT_EQ(m_dialogue->getPackageURL(m_record), "");
    // Twice the limit, because each probe sends two requests.
    EXPECT_EQ(m_transport->m_sent.size(), static_cast<size_t>(2 * ConnectIfc::MAX_PACKAGE_PROBES));

    // Without a base package URI there is nothing to search: no request at all.
    m_transport->m_sent.clear();
    m_record.m_aggAuthBasePackageUri.clear();
    EXPECT_EQ(m_dialogue->getPackageURL(m_record), "");
    // A destination is set so that the error below comes from the missing package and not from the
    // missing file name.
    m_record.setDestFilePath(m_dir.Path("skelvane.sh"));
    EXPECT_EQ(m_dialogue->getDownloader(m_record), CONNECTIFC_ERROR_DOWNLOADER_NOT_FOUND);
    EXPECT_TRUE(m_transport->m_sent.empty());
}

// The destination must not exist yet. It is opened before the file itself is requested, so a
// refused destination costs no download.
TEST_F(ConnectIfcDownloadsTest, TheDownloaderGoesIntoANewFileOnly)
{
    const std::string script_ = "#!/bin/sh\nexit 0\n";
    m_record.setDestFilePath(m_dir.Path("skelvane.sh"));
    // Three replies for three requests: index page, platform folder and the file itself.
    script({ok("<html/>", "text/html"), ok(), ok(script_, "application/octet-stream")});
    ASSERT_EQ(m_dialogue->getDownloader(m_record), 0);
    EXPECT_EQ(m_record.getResponseType(), RESPONSE_DOWNLOADER_SUCCESS);
    // The record keeps the URL of the slot's index page, while the file came from the binaries
    // folder beneath the same slot.
    EXPECT_EQ(m_record.getURL(), "https://vpn.test/CACHE/pkgs/1/index.html");
    EXPECT_EQ(m_transport->m_sent.back().url, "https://vpn.test/CACHE/pkgs/1/binaries/skelvane.sh");
    EXPECT_EQ(m_transport->m_sent.back().receiveTimeout, ConnectIfc::DOWNLOADER_RECEIVE_TIMEOUT_S);
    EXPECT_TRUE(m_transport->m_sent.back().toFile);
    EXPECT_EQ(TempDir::Read(m_record.getDestFilePath()), script_);
    struct stat st {};
    ASSERT_EQ(::stat(m_record.getDestFilePath().c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions, including the set-user and
    // sticky bits, so exactly read and write for the owner remain.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The file has to be closed again after a success, or the next download would find the
    // transport still holding it.
    EXPECT_FALSE(m_transport->IsFileDownloaderOpen());

    // A file already there, or a link placed there, is never written through.
    const std::string target = m_dir.Write("target", "untouched");
    ASSERT_EQ(::symlink(target.c_str(), m_dir.Path("link.sh").c_str()), 0);
    // The first name is the file written above, the second a link to an existing file. Opening
    // either for plain writing would succeed and change the contents.
    for (const std::string& name : {std::string("skelvane.sh"), std::string("link.sh")}) {
        m_transport->m_sent.clear();
        m_record.setDestFilePath(m_dir.Path(name));
        script({ok("<html/>", "text/html"), ok(), ok("evil", "application/octet-stream")});
        EXPECT_EQ(m_dialogue->getDownloader(m_record), CONNECTIFC_ERROR_FILE_OPEN_FAILED) << name;
        // Index page and platform folder only: the third reply is never asked for, because the
        // file could not be opened.
        EXPECT_EQ(m_transport->m_sent.size(), 2u);
        m_transport->m_replies.clear();
    }
    EXPECT_EQ(TempDir::Read(target), "untouched");
    EXPECT_EQ(TempDir::Read(m_dir.Path("skelvane.sh")), script_);
}

// Goes through the refusals in turn: no destination and a wrong state end the call before anything
// is sent, while a wrong status is seen only after the search has succeeded.
TEST_F(ConnectIfcDownloadsTest, DownloaderRequestsRefusedOrFailedByTheirRules)
{
    // No destination: nothing is sent.
    EXPECT_EQ(m_dialogue->getDownloader(m_record), CONNECTIFC_ERROR_FILE_NOT_SPECIFIED);
    EXPECT_TRUE(m_transport->m_sent.empty());
    // Not authenticated.
    m_record.setDestFilePath(m_dir.Path("a.sh"));
    // No replies are queued for this call, as the state check comes before the search.
    m_dialogue->setState(1);
    EXPECT_EQ(m_dialogue->getDownloader(m_record), CONNECTIFC_ERROR_STATE_NOT_AUTHENTICATED);
    m_dialogue->setState(2);
    // A reply other than 200.
    script({ok("<html/>", "text/html"), ok(), ScriptedTransport::gatewayReply("204 No Content")});
    // 204 is a success status, but it brings no file, so nothing except 200 counts as a finished
    // download.
    EXPECT_EQ(m_dialogue->getDownloader(m_record), CONNECTIFC_ERROR_FILE_DOWNLOAD_FAILED);
    EXPECT_FALSE(m_record.getLastError().empty());
}

// The version file uses the same slot search as the downloader but ends up in the record instead
// of a file, so no destination is needed.
TEST_F(ConnectIfcDownloadsTest, ThePackageVersionFileBecomesTheResponseString)
{
    script({ok("<html/>", "text/html"), ok(), ok("4.10.1\r\n")});
    ASSERT_EQ(m_dialogue->getUpdateFileContent(m_record), 0);
    EXPECT_EQ(m_record.getResponseType(), RESPONSE_UPDATE_FILE_SUCCESS);
    // The text is kept as received, with its line ending, so a user of the version has to trim it.
    EXPECT_EQ(m_record.getResponseString(), "4.10.1\r\n");
    EXPECT_EQ(m_transport->m_sent.back().url, "https://vpn.test/CACHE/pkgs/1/binaries/update.txt");
    EXPECT_EQ(m_transport->m_sent.back().receiveTimeout, ConnectIfc::VERSION_FILE_RECEIVE_TIMEOUT_S);

    // The flag is checked on each call, so it also stops a dialogue whose previous download
    // worked.
    m_dialogue->setHttpNotAllowed(true);
    EXPECT_EQ(m_dialogue->getUpdateFileContent(m_record), CONNECTIFC_ERROR_HTTPS_NOT_ALLOWED);
}

// Posture files are fetched before the login is complete, so state 1 is enough for them, and the
// token goes along as a cookie.
TEST_F(ConnectIfcDownloadsTest, PostureFilesCarryTheTokenCookieOnlyForTheirRequest)
{
    givePostureData();
    m_dialogue->setState(1);
    script({ok("2.4.1\n"), ok("darwin_x64_appid:/CACHE/vornstel/libpvh.dylib.gz\n")});
    ASSERT_EQ(m_dialogue->getPVHUpdateFileContent(m_record), 0);
    EXPECT_EQ(m_record.getResponseString(), "2.4.1\n");
    ASSERT_EQ(m_dialogue->getPvhDllFileContent(m_record), 0);
    EXPECT_EQ(sentURLs(), (std::vector<std::string>{"https://vpn.test/CACHE/vornstel/update.txt",
                                                    "https://vpn.test/CACHE/vornstel/paths.txt"}));
    // The cookie has to be on each request separately, since it is taken away again after each
    // one.
    for (const auto& sent : m_transport->m_sent) {
        EXPECT_TRUE(sent.hasHeader("Cookie: vornstel=TOKEN"));
    }
    EXPECT_EQ(m_transport->m_sent[1].receiveTimeout, ConnectIfc::PATHS_FILE_RECEIVE_TIMEOUT_S);
    // Looks at the headers still set on the transport for later requests. Searching backwards from
    // position 0 tests only the start of the text, so it finds a header named Cookie and not the
    // word somewhere inside another one.
    for (const auto& header : m_transport->GetRequestHeaders()) {
        EXPECT_EQ(header.text.rfind("Cookie:", 0), std::string::npos) << header.text;
    }

    // The module itself goes into a new file; an idle SSL dialogue is refused.
    m_record.m_pvhStubUrl = "https://vpn.test/CACHE/vornstel/libpvh.dylib.gz";
    m_record.setDestFilePath(m_dir.Path("libpvh.dylib.gz"));
    script({ok("GZ", "application/octet-stream")});
    ASSERT_EQ(m_dialogue->getPVHStub(m_record), 0);
    EXPECT_EQ(m_record.getResponseType(), RESPONSE_PVH_STUB_SUCCESS);
    EXPECT_EQ(TempDir::Read(m_dir.Path("libpvh.dylib.gz")), "GZ");
    m_record.setDestFilePath(m_dir.Path("libpvh.dylib.p7s"));
    script({ok("SIG", "application/octet-stream")});
    ASSERT_EQ(m_dialogue->getPVHStubSignature(m_record), 0);
    // The signature's name is made from the module's by exchanging the last extension:
    // libpvh.dylib.gz becomes libpvh.dylib.p7s.
    EXPECT_EQ(m_transport->m_sent.back().url, "https://vpn.test/CACHE/vornstel/libpvh.dylib.p7s");
    // The record still names the module afterwards, so the two downloads can be repeated in either
    // order.
    EXPECT_EQ(m_record.m_pvhStubUrl, "https://vpn.test/CACHE/vornstel/libpvh.dylib.gz");
    // State 0 is the idle dialogue. The destination is a new name, so the refusal cannot come from
    // an existing file.
    m_dialogue->setState(0);
    m_record.setDestFilePath(m_dir.Path("other"));
    EXPECT_EQ(m_dialogue->getPVHStub(m_record), CONNECTIFC_ERROR_STATE_NOT_AUTHENTICATED);
}

// Scheme, host and port must all match the gateway, and each of the three URLs differs from it in
// exactly one of them. This keeps the posture token from being sent anywhere else.
TEST_F(ConnectIfcDownloadsTest, PostureLocationsOffTheGatewaysHostAreRefused)
{
    givePostureData();
    m_dialogue->setState(1);
    for (const char* url : {"https://evil.test/CACHE/vornstel/libpvh.dylib.gz",
                            "http://vpn.test/CACHE/vornstel/libpvh.dylib.gz",
                            "https://vpn.test:8443/CACHE/vornstel/libpvh.dylib.gz"}) {
        SCOPED_TRACE(url);
        m_record.m_pvhStubUrl = url;
        m_record.setDestFilePath(m_dir.Path("libpvh.dylib.gz"));
        EXPECT_EQ(m_dialogue->getPVHStub(m_record), CONNECTIFC_ERROR_NEED_PVH_DATA);
        // The version file is refused too, because its location is derived from the stub's.
        EXPECT_EQ(m_dialogue->getPVHUpdateFileContent(m_record), CONNECTIFC_ERROR_NEED_PVH_DATA);
        EXPECT_FALSE(m_record.getPvhErrorText().empty());
    }
    EXPECT_TRUE(m_transport->m_sent.empty());
    // No file appears either, so the location is checked before the destination is created.
    EXPECT_EQ(m_dir.EntryCount(), 0u);
}

}  // namespace
