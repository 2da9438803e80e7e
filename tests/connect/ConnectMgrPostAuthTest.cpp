// Checks after authentication: the profile the gateway configures (from its configuration
// element or cookie) and the refusal of profile names that are not plain file names, the
// local profile's hash, the server-certificate hash, the client-services port and the
// certificate-password prompt.
#include "ResponsesTestSupport.h"

#include "gateway/ConnectIfc.h"
#include "gateway/XmlAggAuthMgr.h"

#include <fstream>
#include <latch>
#include <thread>

using resp_test::completeDocument;

namespace {

// The three output strings are fixture members, so they carry over from one profileOnGateway()
// call to the next within a test. gatewayConfig() feeds a configuration document into the manager,
// while the cookie tests set the cookie on the attempt instead and then ask the same questions.
class PostAuthTest : public ConnectMgrResponsesFixture
{
protected:
    // The gateway's complete document with this configuration element, read as the
    // response processing reads it.
    void gatewayConfig(const std::string& config)
    {
        // This object dies when the helper returns, so the later getters depend on what processXML
        // leaves in the manager's own aggregate-authentication object.
        XmlAggAuthMgr reply;
        // A failed ASSERT leaves just this helper, not the calling test: the flag below then stays
        // unset and the test goes on to its own checks.
        ASSERT_EQ(m_mgr->getAggAuth().processXML(completeDocument(config), reply, true), 0);
        m_mgr->setAggAuthFlag("1");
    }

    long profileOnGateway()
    {
        return m_mgr->getProfileConfiguredOnSG(m_name, m_hash, m_uri);
    }

    // Each output starts with a value no gateway sends here, so a call that leaves an output
    // untouched is told apart from one that clears it.
    std::string m_name = "stale";
    std::string m_hash = "stale";
    std::string m_uri = "stale";
};

TEST_F(PostAuthTest, ProfileFileNamesFromTheGatewayArePlainXmlNames)
{
    struct Case
    {
        const char* name;
        bool kept;
    };
    // The extension is matched in exactly this case, so "corp.XML" is refused. A single inner dot
    // is fine (a.b.xml), but ".xml" has no stem, and two dots in a row are refused even without a
    // separator (corp..xml). Both slash directions count as path separators on every platform.
    for (const Case& c : {Case{"corp.xml", true}, Case{"a.b.xml", true}, Case{".xml", false}, Case{"corp.XML", false},
                          Case{"corp.txt", false}, Case{"../corp.xml", false}, Case{"sub/corp.xml", false},
                          Case{"..\\corp.xml", false}, Case{"corp..xml", false}, Case{"", false}}) {
        // Refusal is reported as an empty string, not an error code, so a caller has to test for
        // empty before building a path from the result. An accepted name comes back unchanged.
        EXPECT_EQ(ConnectMgr::safeProfileFileName(c.name), c.kept ? std::string(c.name) : std::string()) << c.name;
    }
}

TEST_F(PostAuthTest, ProfileFromTheGatewayConfiguration)
{
    // The management profile comes first on purpose of the check: taking the first file of type
    // "profile" would yield mgmt.xml. The entry with service-type "user" has to win, and its name
    // is the last path part of its uri, corp.xml.
    gatewayConfig("<config client=\"vpn\" type=\"private\"><vpn-profile-manifest>"
                  "<file type=\"profile\" service-type=\"vpn-mgmt\"><uri>/CACHE/mgmt.xml</uri><hash>11</hash></file>"
                  "<file type=\"profile\" service-type=\"user\"><uri>/CACHE/profiles/corp.xml</uri><hash>ABCD</hash>"
                  "</file></vpn-profile-manifest></config>");
    ASSERT_EQ(profileOnGateway(), 0);
    EXPECT_EQ(m_name, "corp.xml");
    EXPECT_EQ(m_hash, "ABCD");
    EXPECT_EQ(m_uri, "/CACHE/profiles/corp.xml");
    ASSERT_EQ(entriesWithId(3022).size(), 1u);
}

TEST_F(PostAuthTest, ManagementOnlyManifestGivesNoProfileToAUserTunnel)
{
    gatewayConfig("<config client=\"vpn\" type=\"private\"><vpn-profile-manifest>"
                  "<file type=\"profile\" service-type=\"vpn-mgmt\"><uri>/CACHE/mgmt.xml</uri></file>"
                  "</vpn-profile-manifest></config>");
    EXPECT_EQ(profileOnGateway(), CONNECTMGR_ERROR_UNEXPECTED);
    // The name started as "stale", so this shows that a failed lookup clears the output instead of
    // leaving an old profile name for the caller.
    EXPECT_TRUE(m_name.empty());
    EXPECT_TRUE(logged("VPN Profile entry not present"));
}

TEST_F(PostAuthTest, ProfileFromTheConfigurationCookie)
{
    struct Case
    {
        const char* cookie;
        long rc;
        const char* name;
        const char* uri;
    };
    // The bu and fu values are joined with exactly one slash: "/CACHE" plus "profiles/corp.xml"
    // and "/CACHE/" plus "corp.xml" both come out well formed, and without bu the uri is
    // "/corp.xml". A cookie without fu is still a success, with an empty name and the bare base as
    // uri. A refused file name fails and empties both outputs.
    for (const Case& c : {Case{"bu:/CACHE&fu:profiles/corp.xml&fh:AB12", 0, "corp.xml", "/CACHE/profiles/corp.xml"},
                          Case{"bu:/CACHE/&fu:corp.xml&fh:AB12", 0, "corp.xml", "/CACHE/corp.xml"},
                          Case{"fu:corp.xml", 0, "corp.xml", "/corp.xml"},
                          Case{"bu:/CACHE/", 0, "", "/CACHE/"},
                          Case{"bu:/CACHE/&fu:..\\..\\evil.xml", CONNECTMGR_ERROR_UNEXPECTED, "", ""},
                          Case{"bu:/CACHE/&fu:profiles/evil.sh", CONNECTMGR_ERROR_UNEXPECTED, "", ""}}) {
        // The outputs still hold the previous row's values here, so the rows that expect empty
        // strings also prove that these are overwritten.
        attempt().setConfigCookie(c.cookie);
        EXPECT_EQ(profileOnGateway(), c.rc) << c.cookie;
        EXPECT_EQ(m_name, c.name) << c.cookie;
        EXPECT_EQ(m_uri, c.uri) << c.cookie;
    }
    // Counted over all six calls of the loop, so a second row starting to log this id would fail
    // the test.
    EXPECT_EQ(entriesWithId(3014).size(), 1u);
}

TEST_F(PostAuthTest, LocalProfileHashComparesExactly)
{
    {
        // The inner scope closes the stream, which puts the three bytes on disk before
        // verifyProfileHash reads the file.
        std::ofstream file(m_profileDir + "corp.xml", std::ios::binary);
        file << "abc";
    }
    const std::string sha1 = "A9993E364706816ABA3E25717850C26C9CD0D89D";  // SHA-1 of "abc"
    struct Case
    {
        const char* name;
        std::string hash;
        long rc;
    };
    // An empty name or an empty hash means there is nothing to compare and passes. Otherwise the
    // text must match exactly: lower-case digits or one extra character are a mismatch. A file
    // that does not exist gives the same code, and so does a name with a path in it, even with the
    // right hash.
    for (const Case& c : {Case{"corp.xml", sha1, 0}, Case{"corp.xml", "", 0}, Case{"", "0000", 0},
                          Case{"corp.xml", "a9993e364706816aba3e25717850c26c9cd0d89d", CONNECTMGR_ERROR_PROFILE_MISMATCH},
                          Case{"corp.xml", sha1 + "0", CONNECTMGR_ERROR_PROFILE_MISMATCH},
                          Case{"missing.xml", sha1, CONNECTMGR_ERROR_PROFILE_MISMATCH},
                          Case{"../profile/corp.xml", sha1, CONNECTMGR_ERROR_PROFILE_MISMATCH}}) {
        EXPECT_EQ(m_mgr->verifyProfileHash(c.name, c.hash), c.rc) << c.name << " " << c.hash;
    }
}

TEST_F(PostAuthTest, ServerCertificateHashFromConfigurationOrCookie)
{
    std::string hash;
    attempt().setConfigCookie("bu:/CACHE/&sh:5E4F");
    EXPECT_EQ(m_mgr->getServerCertHashFromSGConfig(hash), 0);
    EXPECT_EQ(hash, "5E4F");

    // This cookie replaces the first one as a whole and has no sh part, so the hash of the earlier
    // cookie must not be found again.
    attempt().setConfigCookie("bu:/CACHE/");
    EXPECT_EQ(m_mgr->getServerCertHashFromSGConfig(hash), CONNECTMGR_ERROR_UNEXPECTED);
    EXPECT_TRUE(logged("unexpected empty server cert hash"));

    // The cookie without sh is still set on the attempt, so 9A8B can have come from the
    // configuration element alone.
    gatewayConfig("<config client=\"vpn\" type=\"private\"><vpn-base-config><server-cert-hash>9A8B"
                  "</server-cert-hash></vpn-base-config></config>");
    EXPECT_EQ(m_mgr->getServerCertHashFromSGConfig(hash), 0);
    EXPECT_EQ(hash, "9A8B");
}

TEST_F(PostAuthTest, ClientServicesPortOfAnIkev2Gateway)
{
    struct Case
    {
        const char* port;
        const char* expectedPort;
        bool httpRefused;
        bool warned;
    };
    // Port 443 is accepted but leaves the attempt's port empty, and "0" turns HTTP off without a
    // warning. Everything that is not wholly a number in range warns and changes nothing. 65979 is
    // 65536 + 443, so cutting it to 16 bits would make it look like the silent 443 case.
    for (const Case& c : {Case{"443", "", false, false}, Case{"8443", "8443", false, false},
                          Case{"0", "", true, false}, Case{"abc", "", false, true},
                          Case{"70000", "", false, true}, Case{"-1", "", false, true},
                          Case{"65979", "", false, true},  // not wrapped to 443
                          Case{"8443x", "", false, true}}) {
        m_mgr->setConnectionType(ConnectMgr::CONNECTION_TYPE_IKEV2);
        // One manager serves all rows, so the port is emptied first; otherwise the 8443 of the
        // second row would show up in the rows that expect none.
        attempt().setPort("");
        // The log grows over the whole loop. Remembering its length lets the scan below look at
        // the entries of this row alone.
        const size_t before = entries().size();
        m_mgr->handleClientServicesPort(c.port);
        EXPECT_EQ(attempt().getPort(), c.expectedPort) << c.port;
        ConnectIfc* dialogue = m_mgr->getConnectIfc();
        ASSERT_NE(dialogue, nullptr);
        EXPECT_EQ(dialogue->isHttpNotAllowed(), c.httpRefused) << c.port;
        bool warned = false;
        const auto all = entries();
        for (size_t i = before; i < all.size(); ++i) {
            warned |= all[i].text.find("Invalid Client Services port") != std::string::npos;
        }
        EXPECT_EQ(warned, c.warned) << c.port;
        // Row "0" switches this on, and the flag belongs to the shared dialogue object, so it is
        // put back before the next row.
        dialogue->setHttpNotAllowed(false);
    }
}

TEST_F(PostAuthTest, ClientServicesPortIsIgnoredOverSsl)
{
    m_mgr->setConnectionType(ConnectMgr::CONNECTION_TYPE_SSL);
    // The same value that an IKEv2 connection stores as its port, so the connection type alone
    // makes the difference.
    m_mgr->handleClientServicesPort("8443");
    EXPECT_EQ(attempt().getPort(), "");
}

TEST_F(PostAuthTest, CertificatePasswordPrompts)
{
    const ConnectPromptInfo import = m_mgr->getCertPasswordRequestPrompts(true);
    EXPECT_EQ(import.getConnectPromptType(), CERT_IMPORT_PASSWORD);
    EXPECT_EQ(import.getMessage(), "Please enter the password for certificate import.");
    EXPECT_EQ(import.getSubmitButtonName(), "Import");
    // Checked with ASSERT because the next line dereferences the entry.
    ASSERT_NE(import.getPromptEntry(PromptEntry::Password), nullptr);
    EXPECT_EQ(import.getPromptEntry(PromptEntry::Password)->getPromptType(), Prompt_Password);

    const ConnectPromptInfo store = m_mgr->getCertPasswordRequestPrompts(false);
    EXPECT_EQ(store.getConnectPromptType(), CREDENTIALS);
    EXPECT_EQ(store.getMessage(), "Please enter your Certificate store password.");
    EXPECT_EQ(store.countPromptEntry(), 1u);
    EXPECT_NE(store.getPromptEntry("certstorepswd"), nullptr);
}

TEST_F(PostAuthTest, ConnectFailureNoticeToAnUnreachableAgentReportsTheSendFailure)
{
    // Any non-zero code will do here; the log entry below is what ties the failure to the send
    // step.
    EXPECT_NE(m_mgr->notifyAgentConnectFailed("vpn.test", false), 0);
    EXPECT_TRUE(logged("AgentIfc::sendPreTunnelNotification"));
}

// The API asks whether automatic enrollment is due on the threads of the agent's state and
// messages while the attempt's thread marks the certificate failure and resets the attempt:
// what it reads of the attempt goes through the manager's lock. Under ThreadSanitizer an
// unguarded read is reported as a data race.
TEST_F(PostAuthTest, EnrollmentQuestionOfAnotherThreadWhileTheAttemptIsReset)
{
    // The question reads the flags only for a host whose profile the service has.
    m_host.preferencesFrom = RecordingConnectHost::Preferences::SERVICE;
    constexpr int kRounds = 200;
    // Both threads count down and wait, so neither loop starts before the other thread is running.
    // Without it the main loop could be over before the agent thread has begun, and the two would
    // hardly overlap.
    std::latch start(2);
    std::thread agentThread([&] {
        start.arrive_and_wait();
        for (int i = 0; i < kRounds; ++i) m_mgr->ShouldAutoSCEPEnroll(false);
    });
    start.arrive_and_wait();
    for (int i = 0; i < kRounds; ++i) {
        // Marking comes before resetting in each round, so the last thing done to the flag is the
        // reset. The final check for false relies on that order.
        m_mgr->markCertAuthFailed();
        m_mgr->resetConnection(false);
    }
    // Joining has to come before the check: the flag is read there directly, without the manager's
    // lock, and a std::thread destroyed while still joinable ends the program.
    agentThread.join();
    EXPECT_FALSE(attempt().m_certAuthFailed);
}

}  // namespace
