// The downloader's arguments (id 26) of an attempt authenticated through the agent (IKEv2):
// the session and profile of the agent's authentication-complete request in their place;
// and the external browser's single-sign-on logout URL (attribute 33) in an
// aggregate-authentication attempt, only when the browser mode is external.
#include "ResponsesTestSupport.h"

#include "connect/DownloaderLauncher.h"
#include "gateway/XmlAggAuthMgr.h"
#include "ipc/CDnldrArgsTlv.h"
#include "ipc/IpcTestUtil.h"

#include <string>
#include <vector>

namespace {

// Each test sets up the attempt and calls fill, which has the manager's downloader write its
// arguments into a TLV the test made. Comparing the returned types checks both presence and order,
// and the values are then read from the same TLV.
class DownloaderArgsTest : public ConnectMgrResponsesFixture
{
protected:
    void SetUp() override
    {
        ConnectMgrResponsesFixture::SetUp();
        attempt().setURL("https://gw.example.com/");
        // The state matters: fillDnldrArgs refuses with CONNECTMGR_ERROR_UNEXPECTED while the
        // agent reports STATE_CONNECTED.
        m_agent->setCurrentState(STATE_AUTHENTICATING);
    }
    // The attribute types of the filled answer, in order.
    std::vector<unsigned short> fill(CDnldrArgsTlv& args, long expected = 0)
    {
        // EXPECT rather than ASSERT, since gtest's ASSERT macros need a function returning void; a
        // failure is recorded and the code goes on.
        EXPECT_EQ(m_mgr->getDownloader().fillDnldrArgs(args), expected);
        CIpcMessage* built = nullptr;
        EXPECT_EQ(args.getIpcMessage(built), 0);
        // The smart pointer takes over the raw message, so it is freed on return. If none was
        // built, the list comes back empty and the caller's comparison fails without a null
        // dereference.
        CIpcMessagePtr message(built);
        return message ? ipctest::attributeTypes(*message) : std::vector<unsigned short>();
    }
};

TEST_F(DownloaderArgsTest, Ikev2AttemptCarriesTheAgentsSessionAndProfile)
{
    m_mgr->setConnectionType(ConnectMgr::CONNECTION_TYPE_IKEV2);
    m_mgr->getDownloader().setIkev2Session("IKE-TOKEN", "/profiles/corp.xml", "0AF3");
    long rc = 0;
    CDnldrArgsTlv args(rc, nullptr);
    ASSERT_EQ(rc, 0);
    // Unlike the SSL attempt's list, 9 and 10 come straight after 2, and 5, 6, 8 and 11 are
    // absent.
    EXPECT_EQ(fill(args), (std::vector<unsigned short>{2, 9, 10, 4, 15, 28, 29, 14, 13, 17, 18, 32}));
    std::string text;
    EXPECT_EQ(args.GetSessionToken(text), 0);
    EXPECT_EQ(text, "IKE-TOKEN");
    EXPECT_EQ(args.GetProfileURI(text), 0);
    EXPECT_EQ(text, "/profiles/corp.xml");
    EXPECT_EQ(args.GetProfileHash(text), 0);
    EXPECT_EQ(text, "0AF3");
    EXPECT_EQ(args.GetGatewayURL(text), 0);
    EXPECT_EQ(text, "https://gw.example.com/");
    DnldrOperatingMode mode{};
    EXPECT_EQ(args.GetOperatingMode(mode), 0);
    EXPECT_EQ(mode, DNLDR_OPERATING_MODE_STANDARD);
    // The session token is a credential, so filling the arguments must not write it to the log.
    EXPECT_FALSE(logged("IKE-TOKEN"));
}

TEST_F(DownloaderArgsTest, ExternalLogoutUrlOnlyWithTheExternalBrowser)
{
    XmlAggAuthMgr reply;
    ASSERT_EQ(m_mgr->getAggAuth().processXML(
                  resp_test::completeDocument("<config client=\"vpn\" type=\"private\"></config>"), reply, true),
              0);
    attempt().m_aggAuthFlag = "1";
    m_mgr->getDownloader().setExternalSsoLogoutUrl("https://idp.example.com/logout");
    const struct {
        const char* browserMode;
        bool carried;
    } cases[] = {{"external", true}, {"embedded", false}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.browserMode);
        attempt().m_ssoBrowserMode = c.browserMode;
        long rc = 0;
        CDnldrArgsTlv args(rc, nullptr);
        const std::vector<unsigned short> types = fill(args);
        std::vector<unsigned short> expected = {1, 2, 3, 4, 15, 34, 28, 29, 14, 13, 17, 18, 32};
        // Index 5 lies between 15 and 34, so the external case expects 1, 2, 3, 4, 15, 33, 34 and
        // so on.
        if (c.carried) expected.insert(expected.begin() + 5, 33);
        EXPECT_EQ(types, expected);
        std::string url;
        EXPECT_EQ(args.GetExternalSSOLogoutUrl(url), c.carried ? 0 : TLV_ERROR_NO_ATTRIBUTE);
        EXPECT_EQ(url, c.carried ? "https://idp.example.com/logout" : "");
    }
    // No logout URL known: no attribute 33 even with the external browser.
    m_mgr->getDownloader().setExternalSsoLogoutUrl("");
    // The loop's last case left the mode empty, which alone would keep 33 out; with "external" set
    // again, only the empty URL can be the cause.
    attempt().m_ssoBrowserMode = "external";
    long rc = 0;
    CDnldrArgsTlv args(rc, nullptr);
    EXPECT_EQ(fill(args), (std::vector<unsigned short>{1, 2, 3, 4, 15, 34, 28, 29, 14, 13, 17, 18, 32}));
}

}  // namespace
