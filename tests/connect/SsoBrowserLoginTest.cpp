// Browser single sign-on of the connection manager: the session id and its hash (checked
// against the openssl and base64 command lines), the session-bound login and logout URLs,
// the URLs the browser may be given, the browser launch through a recording opener, and the
// logout URL the agent reports.
#include "ResponsesTestSupport.h"

#include "certs/CertificateTypes.h"
#include "common/ProcessTestSupport.h"
#include "common/RecordingBrowser.h"
#include "common/TempDir.h"
#include "common/ToolRunnerSupport.h"
#include "connect/SsoBrowserLogin.h"

#include <algorithm>
#include <cctype>

namespace {

struct UrlCase {
    const char* name;
    const char* url;
    bool openable;
};

const UrlCase URL_CASES[] = {
    {"https", "https://idp.test/login?session=QUJD+/9=", true},
    {"httpsWithPort", "https://idp.test:8443/sso", true},
    {"schemeInCapitals", "HTTPS://idp.test/", true},
    {"http", "http://idp.test/login", false},
    {"leadingDash", "-https://idp.test/", false},
    {"optionLike", "--help", false},
    {"file", "file:///etc/passwd", false},
    {"javascript", "javascript:alert(1)", false},
    {"customScheme", "idp://login", false},
    {"noHost", "https:///path", false},
    {"userBeforeHost", "https://user@idp.test/", false},
    {"blank", "https://idp.test/a b", false},
    {"newline", "https://idp.test/\nfile:///etc/passwd", false},
    {"empty", "", false},
};

TEST(SsoBrowserLoginUrl, OnlyHttpsUrlsWithAHostAreOpenable)
{
    for (const UrlCase& c : URL_CASES) {
        EXPECT_EQ(SsoBrowserLogin::isOpenableUrl(c.url), c.openable) << c.name;
    }
}

// The acceptability check stops at the first NUL; the URL parser and the opener do not, so
// what follows a NUL would reach the browser unchecked.
TEST(SsoBrowserLoginUrl, AUrlWithANulInsideIsNotOpenable)
{
    using namespace std::string_literals;
    for (const std::string& url : {"https://idp.test/\0"s, "https://idp.test/a\0 b"s,
                                   "https://idp.test/\0\nfile:///etc/passwd"s, "https://idp.test\0.evil/"s}) {
        EXPECT_FALSE(SsoBrowserLogin::isOpenableUrl(url)) << url.size();
    }
}

class SsoBrowserLoginTest : public ConnectMgrResponsesFixture
{
protected:
    void SetUp() override
    {
        ConnectMgrResponsesFixture::SetUp();
        m_mgr->setBrowserOpener(m_browser.path());
    }
    std::vector<std::string> opened() const { return m_browser.opened(); }
    // The text a command-line tool prints for the content of a file.
    std::string toolOutput(std::vector<std::string> args, const std::string& input)
    {
        args.push_back(m_dir.Write("tool-input", input));
        std::string out;
        EXPECT_TRUE(tool_test::runTool(args, out)) << args[0];
        return out;
    }

    TempDir m_dir;
    RecordingBrowser m_browser{m_dir};
};

struct HashCase {
    eHashAlg algorithm;
    const char* name;
    size_t hexLength;
};

TEST_F(SsoBrowserLoginTest, LoginUrlCarriesTheBase64OfTheHashOfTheHexSessionId)
{
    const HashCase cases[] = {{HASH_ALG_SHA256, "sha256", 64}, {HASH_ALG_SHA384, "sha384", 96},
                              {HASH_ALG_SHA512, "sha512", 128}};
    for (const HashCase& c : cases) {
        SCOPED_TRACE(c.name);
        attempt().m_ssoLoginUrl = "https://idp.test/login?a=1&session={session}&again={session}";
        attempt().m_hashAlgorithm = c.algorithm;
        std::string name;
        ASSERT_EQ(m_mgr->getHashAlgorithmString(name), 0);
        EXPECT_EQ(name, c.name);

        ConnectPromptInfo unused("");
        const std::string url = m_mgr->getSsoLoginUrl(unused);

        // The session id: 64 upper-case hexadecimal characters, kept only in Base64 form.
        EXPECT_FALSE(attempt().hasSsoSessionId());
        const std::string sessionId = toolOutput({"/usr/bin/base64", "-d"}, attempt().getSsoSessionIdBase64());
        ASSERT_EQ(sessionId.size(), 64u);
        EXPECT_EQ(sessionId.find_first_not_of("0123456789ABCDEF"), std::string::npos);
        // Its digest over the 64 characters, as the openssl command line computes it.
        std::string digest = toolOutput({"/usr/bin/openssl", "dgst", std::string("-") + c.name, "-r"}, sessionId);
        digest = digest.substr(0, digest.find(' '));
        std::transform(digest.begin(), digest.end(), digest.begin(), [](unsigned char ch) { return std::toupper(ch); });
        ASSERT_EQ(digest.size(), c.hexLength);
        EXPECT_EQ(attempt().getSsoSessionIdHash(), digest);
        std::string proof = toolOutput({"/usr/bin/base64", "-w0"}, digest);
        EXPECT_EQ(attempt().getSsoSessionIdHashBase64(), proof);
        // Only the first placeholder is replaced.
        EXPECT_EQ(url, "https://idp.test/login?a=1&session=" + proof + "&again={session}");

        // A new URL is a new session.
        EXPECT_NE(m_mgr->getSsoLoginUrl(unused), url);
    }
}

TEST_F(SsoBrowserLoginTest, WithoutAnOfferedAlgorithmThereIsNoNameAndNoLoginUrl)
{
    attempt().m_ssoLoginUrl = "https://idp.test/login?session={session}";
    std::string name = "unchanged";
    EXPECT_EQ(m_mgr->getHashAlgorithmString(name), CONNECTMGR_ERROR_UNEXPECTED);
    EXPECT_EQ(name, "unchanged");
    ConnectPromptInfo unused("");
    EXPECT_EQ(m_mgr->getSsoLoginUrl(unused), "");
    EXPECT_TRUE(logged("Hash algorithm not set"));
    // Nothing of the failed session is left.
    EXPECT_TRUE(attempt().m_ssoLoginUrl.empty());
    EXPECT_FALSE(attempt().hasSsoSessionIdBase64());
    EXPECT_FALSE(attempt().hasSsoSessionIdHash());
}

TEST_F(SsoBrowserLoginTest, LoginUrlNeedsThePlaceholderLogoutUrlDoesNot)
{
    attempt().m_hashAlgorithm = HASH_ALG_SHA256;
    attempt().m_ssoLoginUrl = "https://idp.test/login";
    ConnectPromptInfo unused("");
    EXPECT_EQ(m_mgr->getSsoLoginUrl(unused), "");
    EXPECT_TRUE(logged("Invalid format of the single sign-on login url."));

    attempt().m_ssoLogoutUrl = "https://idp.test/logout";
    EXPECT_EQ(m_mgr->getSsoLogoutUrl(), "https://idp.test/logout");
    attempt().m_ssoLogoutUrl = "https://idp.test/logout/{session}";
    EXPECT_EQ(m_mgr->getSsoLogoutUrl(), "https://idp.test/logout/" + attempt().getSsoSessionIdHashBase64());
}

TEST_F(SsoBrowserLoginTest, BrowserGetsOnlyAnHttpsUrlAsItsOneArgumentAndNeverAtTheLogonScreen)
{
    EXPECT_EQ(m_mgr->launchDefaultBrowser(""), CONNECTMGR_ERROR_INVALID_SSO_LOGIN_URL);
    EXPECT_EQ(m_mgr->launchDefaultBrowser("http://idp.test/login"), CONNECTMGR_ERROR_INVALID_SSO_LOGIN_URL);
    EXPECT_EQ(m_mgr->launchDefaultBrowser("-https://idp.test/"), CONNECTMGR_ERROR_INVALID_SSO_LOGIN_URL);

    m_host.modes = OM_START_BEFORE_LOGON;
    EXPECT_EQ(m_mgr->launchDefaultBrowser("https://idp.test/login"), CONNECTMGR_ERROR_BROWSER_NOT_ALLOWED_AT_LOGON_SCREEN);
    const std::string logonScreen =
        "Web browser is needed for SSO logon but cannot be launched on logon screen. Please select a different tunnel "
        "group.";
    EXPECT_EQ(noticeTexts(MSG_ERROR), std::vector<std::string>{logonScreen});
    EXPECT_EQ(noticeTexts(MSG_INFO), std::vector<std::string>{logonScreen});

    m_host.modes = 0;
    EXPECT_EQ(m_mgr->launchDefaultBrowser("https://idp.test/login?session=QUJD+/9="), 0);
    ASSERT_TRUE(proctest::Eventually([&] { return !opened().empty(); }));
    EXPECT_EQ(opened(), std::vector<std::string>{"1\nhttps://idp.test/login?session=QUJD+/9=\n"});
}

TEST_F(SsoBrowserLoginTest, LogoutUrlFromTheAgentIsOpenedAtLogoutAndPromptedAfterABrowserLogin)
{
    // The agent's URL becomes both logout URLs of an external browser session, and the
    // last prompt type becomes single sign-on: the logout is handed to the application.
    m_mgr->setExternalSSOLogoutUrlFromAgent("https://idp.test/agent-logout");
    EXPECT_TRUE(m_mgr->isLastConnectType(SSO));
    m_mgr->handleSsoLogout();
    EXPECT_EQ(m_host.count("ssoLogoutPrompt"), 1u);
    EXPECT_TRUE(attempt().m_ssoLogoutUrl.empty());

    // A logout URL without its final page is opened in the browser.
    attempt().m_ssoLogoutUrl = "https://idp.test/logout";
    m_mgr->handleSsoLogout();
    ASSERT_TRUE(proctest::Eventually([&] { return !opened().empty(); }));
    EXPECT_EQ(opened(), std::vector<std::string>{"1\nhttps://idp.test/logout\n"});
    EXPECT_TRUE(attempt().m_ssoLogoutUrl.empty());
}

}  // namespace
