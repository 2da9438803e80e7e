// The hand-over of a finished login to the agent: what a failed hand-over tells the user
// and the gateway (the failure table), and the hand-over's refusals before anything is
// sent: a gateway configuration without its base element, one without the server
// certificate's hash, and a session cookie whose escapes do not decode.
#include "ResponsesTestSupport.h"

#include "connect/TunnelHandover.h"
#include "gateway/ErrorTableConnectIfc.h"
#include "gateway/XmlAggAuthMgr.h"

using resp_test::completeDocument;

namespace {

TEST(TunnelHandoverFailures, EachStatusHasItsUserTextAndLogoutReason)
{
    const char* const packageText =
        "The Vexlo Morrowline package on the secure gateway could not be located. You may be experiencing "
        "network connectivity issues. Please try connecting again.";
    const char* const packageReason = "Quellaport package on the secure gateway could not be located.";
    const struct {
        long status;
        std::string userText;
        std::string logoutReason;
    } cases[] = {
        {CONNECTMGR_ERROR_PROFILE_MISMATCH,
         "Automatic profile updates are disabled and the local VPN profile does not match the secure gateway "
         "VPN profile.  Contact your system administrator.",
         "Automatic profile updates are disabled and the local VPN profile does not match the secure gateway "
         "VPN profile."},
        {CONNECTMGR_ERROR_PROFILE_DOWNLOAD_FAILED, "Failed to download the Quellaport profile. Please retry.", ""},
        {CONNECTMGR_ERROR_NO_REMOTE_DOWNLOADER, packageText, packageReason},
        {CONNECTIFC_ERROR_DOWNLOADER_NOT_FOUND, packageText, packageReason},
        {CONNECTIFC_ERROR_FILE_DOWNLOAD_FAILED,
         "Failed accessing Vexlo Morrowline package.\nThis may be due to IE security settings that are set too "
         "high.",
         "Failed to access Quellaport package."},
        // Anything else, the tunnel that did not come up included.
        {CONNECTMGR_ERROR_UNEXPECTED,
         "Vexlo Morrowline was not able to establish a connection to the specified secure gateway. Please try "
         "connecting again.",
         "Unable to establish VPN."},
        {0,
         "Vexlo Morrowline was not able to establish a connection to the specified secure gateway. Please try "
         "connecting again.",
         "Unable to establish VPN."},
    };
    for (const auto& c : cases) {
        const TunnelHandover::Failure& failure = TunnelHandover::failureOf(c.status);
        EXPECT_EQ(failure.userText, c.userText) << std::hex << c.status;
        EXPECT_EQ(failure.logoutReason, c.logoutReason) << std::hex << c.status;
    }
}

class TunnelHandoverTest : public ConnectMgrResponsesFixture
{
protected:
    void beforePreferences() override
    {
        // The start parameters go out from this library, not through the downloader.
        writePolicy("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<QuellaportLocalPolicy qpversion=\"5.1.0.136\">\n"
                    "<BypassDownloader>true</BypassDownloader>\n"
                    "</QuellaportLocalPolicy>\n");
    }
};

TEST_F(TunnelHandoverTest, RefusalsBeforeAnythingIsSent)
{
    const std::string hash = "<server-cert-hash>0123456789ABCDEF0123456789ABCDEF01234567</server-cert-hash>";
    const struct {
        const char* name;
        std::string config;  // the gateway's configuration element (aggregate authentication)
        std::string cookie;
        long status;
    } cases[] = {
        {"no base configuration", "<config client=\"vpn\" type=\"private\"><opaque></opaque></config>", "TOK",
         CONNECTMGR_ERROR_UNEXPECTED},
        {"no server-certificate hash",
         "<config client=\"vpn\" type=\"private\"><vpn-base-config><optional-modules>x</optional-modules>"
         "</vpn-base-config></config>",
         "TOK", CONNECTMGR_ERROR_PARSING_CONFIG_XML},
        {"bad cookie escape",
         "<config client=\"vpn\" type=\"private\"><vpn-base-config>" + hash + "</vpn-base-config></config>",
         "TOK%zz@1", GLOBAL_ERROR_BAD_PARAMETER},
    };
    for (const auto& c : cases) {
        XmlAggAuthMgr reply;
        ASSERT_EQ(m_mgr->getAggAuth().processXML(completeDocument(c.config), reply, true), 0) << c.name;
        m_mgr->setAggAuthFlag("1");
        attempt().clearAuthCookie();
        attempt().setAuthCookie(c.cookie);
        EXPECT_EQ(m_mgr->initiateTunnel(), c.status) << c.name;
    }
}

}  // namespace
