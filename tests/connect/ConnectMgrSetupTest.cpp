// Attempt set-up: the attempt record that a profile host gives (gateway URL, location,
// protocol, IKE settings, certificate pins, the init document's group), and the rule that
// delays the start of an attempt after a recent failure or disconnect.
#include "SetupTestSupport.h"

#include "../certs/CertFixtures.h"
#include "certs/COpenSSLCertificate.h"
#include "certs/CertObj.h"
#include "gateway/ConnectIfcData.h"

#include <gtest/gtest.h>

#include <list>
#include <string>

namespace {

using setuptest::SetupTest;

std::string hostWith(const std::string& name, const std::string& address, const std::string& extra = "")
{
    return prefmgr_test::hostEntry(name, address, extra);
}

// Tests here follow one order: write the user file and load the profiles, then makeMgr, then call
// the manager. A test that skips loadProfiles does so to run without a preference manager.
class ConnectMgrSetupTest : public SetupTest
{
protected:
    // Returns the manager's own record by reference, so a test can seed a field before a call and
    // read the result after it. It needs makeMgr first.
    ConnectIfcData& record() { return m_mgr->getConnectIfcData(); }
};

TEST_F(ConnectMgrSetupTest, ProfileHostGivesGatewayUrlLocationAndProtocol)
{
    const std::string hosts =
        hostWith("Main", "vpn.example.com") + hostWith("Staff", "staff.example.com", "<UserGroup>staff</UserGroup>") +
        hostWith("Ported", "vpn.example.com:8443") +
        hostWith("Ike", "ike.example.com",
                 "<PrimaryProtocol>IPsec</PrimaryProtocol>"
                 "<AuthMethodDuringIKENegotiation>EAP-MD5</AuthMethodDuringIKENegotiation>"
                 "<IKEIdentity>me@example.com</IKEIdentity>");
    ASSERT_NE(loadProfiles("", hosts), nullptr);
    makeMgr();

    // The cases run in order on one manager, so each also shows that the set-up before it leaves
    // nothing behind: Ported must lose Staff's location, and other.example.net must go back to SSL
    // after Ike's IPsec. A UserGroup of "staff" shows up twice, as the URL's path and as the
    // location "/staff".
    const struct
    {
        const char* host;  // as the request names it
        const char* url;   // the record's gateway URL
        const char* location;
        ConnectProtocolType protocol;
        const char* defaultHost;  // what the core is told to remember
    } cases[] = {
        {"Main", "https://vpn.example.com", "", PROTOCOL_TYPE_SSL, "Main"},
        {"Staff", "https://staff.example.com/staff", "/staff", PROTOCOL_TYPE_SSL, "Staff"},
        {"Ported", "https://vpn.example.com:8443", "", PROTOCOL_TYPE_SSL, "Ported"},
        {"Ike", "https://ike.example.com", "", PROTOCOL_TYPE_IPSEC, "Ike"},
        // A host no profile names is contacted as given.
        {"other.example.net", "https://other.example.net", "", PROTOCOL_TYPE_SSL, "other.example.net"},
        // A posture token in the host is kept, whatever the profile says.
        {"Main#pvhtoken=T0K", "https://Main", "", PROTOCOL_TYPE_SSL, "Main"},
    };
    for (const auto& c : cases) {
        // Stops the test on failure, since the checks below would otherwise read the previous
        // case's record.
        ASSERT_EQ(m_mgr->setConnectionData(c.host), 0) << c.host;
        EXPECT_EQ(record().getURL(), c.url) << c.host;
        EXPECT_EQ(record().getLocation(), c.location) << c.host;
        EXPECT_EQ(record().m_protocolType, c.protocol) << c.host;
        // The remembered host is the name as requested, not the address from the profile, and a
        // posture token is cut off: "Main#pvhtoken=T0K" is remembered as "Main".
        EXPECT_EQ(m_host.defaultHost, c.defaultHost) << c.host;
        EXPECT_EQ(record().m_aggAuthFlag, "1") << c.host;
        EXPECT_EQ(record().m_vpnTunnelScope, VPN_TUNNEL_SCOPE_USER) << c.host;
        EXPECT_TRUE(record().hasAggAuthRequest()) << c.host;
    }
    // Reads what the last case left in the record, so the token case must stay at the end of the
    // table.
    EXPECT_EQ(record().m_pvhToken, "T0K");
}

TEST_F(ConnectMgrSetupTest, InitDocumentCarriesTheRequestedGroupOnceThenTheDefault)
{
    writeUserFile(prefmgr_test::preferenceFileXml("<DefaultGroup>fallback-group</DefaultGroup>", ""));
    ASSERT_NE(loadProfiles("", hostWith("Main", "vpn.example.com")), nullptr);
    makeMgr();

    m_mgr->setConnectGroup("engineering");
    ASSERT_EQ(m_mgr->setConnectionData("Main"), 0);
    EXPECT_NE(record().getAggAuthRequest().find("engineering"), std::string::npos);
    // Set-up uses up the requested group: it moves from the pending value to the cached one, which
    // is why the next set-up no longer sees it.
    EXPECT_EQ(m_mgr->getConnectGroup(), "");
    EXPECT_EQ(m_mgr->getAggAuthCachedConnectGroup(), "engineering");

    // No group is requested this time. The document must fall back to the user file's default,
    // even though "engineering" is still cached from the first set-up.
    ASSERT_EQ(m_mgr->setConnectionData("Main"), 0);
    EXPECT_EQ(record().getAggAuthRequest().find("engineering"), std::string::npos);
    EXPECT_NE(record().getAggAuthRequest().find("fallback-group"), std::string::npos);
}

TEST_F(ConnectMgrSetupTest, ProtocolSettingsFollowTheHostEntry)
{
    // The record keeps an IKE identity for the EAP case that has one, but not for the IKE-RSA and
    // IKE-ECDSA cases, even though their entries carry one. Both EAP methods are stored as
    // STANDARD_AUTH_OFF here, unlike the result of ikeAuthMethodOf, tested further down.
    const struct
    {
        const char* method;
        const char* identity;
        USER_AUTH_METHOD expected;
        const char* expectedIdentity;
    } cases[] = {
        {"IKE-RSA", "id@example.com", USER_AUTH_METHOD_IKE_RSA, ""},
        {"IKE-ECDSA", "id@example.com", USER_AUTH_METHOD_IKE_ECDSA, ""},
        {"EAP-MD5", "id@example.com", USER_AUTH_METHOD_STANDARD_AUTH_OFF, "id@example.com"},
        {"EAP-MSCHAPv2", "", USER_AUTH_METHOD_STANDARD_AUTH_OFF, ""},
    };
    std::string hosts = hostWith("Tls", "tls.example.com", "<PrimaryProtocol>SSL</PrimaryProtocol>");
    // The index ties an entry to its case: case 2 becomes host "Ike2" at ike2.example.com, and the
    // second loop asks for it by that name.
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string extra = "<PrimaryProtocol>IPsec</PrimaryProtocol><AuthMethodDuringIKENegotiation>" +
                            std::string(cases[i].method) + "</AuthMethodDuringIKENegotiation>";
        // An empty identity leaves the element out altogether, so that case covers a host entry
        // without one.
        if (*cases[i].identity != '\0') extra += "<IKEIdentity>" + std::string(cases[i].identity) + "</IKEIdentity>";
        hosts += hostWith("Ike" + std::to_string(i), "ike" + std::to_string(i) + ".example.com", extra);
    }
    ASSERT_NE(loadProfiles("", hosts), nullptr);
    makeMgr();

    for (size_t i = 0; i < std::size(cases); ++i) {
        // Cleared so that an identity stored for EAP-MD5 cannot show up in the EAP-MSCHAPv2 case,
        // which has none.
        record().m_ikeIdentity.clear();
        m_mgr->setProtocolSettings("Ike" + std::to_string(i));
        EXPECT_EQ(record().m_protocolType, PROTOCOL_TYPE_IPSEC) << cases[i].method;
        EXPECT_EQ(record().m_ikeAuthMethod, cases[i].expected) << cases[i].method;
        EXPECT_EQ(record().m_ikeIdentity, cases[i].expectedIdentity) << cases[i].method;
    }
    // Asked for after the IPsec cases, so SSL here proves that the protocol is set back and not
    // just left at a default.
    m_mgr->setProtocolSettings("Tls");
    EXPECT_EQ(record().m_protocolType, PROTOCOL_TYPE_SSL);
}

const char* const kPinnedEntry =
    "<HostEntry><HostName>Pinned</HostName><HostAddress>pinned.example.com</HostAddress>"
    "<CertificatePinList><Pin>P1</Pin><Pin>P2</Pin></CertificatePinList></HostEntry>";
const char* const kGlobalPins = "<CertificatePinList><Pin>G1</Pin></CertificatePinList>";

TEST_F(ConnectMgrSetupTest, WithPinningTheEntryPinsComeBeforeTheProfilePins)
{
    ASSERT_NE(loadProfiles(std::string("<CertificatePinning>true</CertificatePinning>") + kGlobalPins, kPinnedEntry),
              nullptr);
    makeMgr();
    // A seeded pin shows that set-up replaces the list: "OLD" must be gone, not followed by the
    // new pins.
    record().SetCertificatePins({"OLD"});
    ASSERT_EQ(m_mgr->setConnectionData("Pinned"), 0);
    EXPECT_EQ(record().m_certificatePins, (std::list<std::string>{"P1", "P2", "G1"}));
}

// The profile still has pins for the host and for all hosts. With pinning off, set-up must neither
// add them nor clear what the record holds.
TEST_F(ConnectMgrSetupTest, WithoutPinningTheRecordKeepsItsPins)
{
    ASSERT_NE(loadProfiles(std::string("<CertificatePinning>false</CertificatePinning>") + kGlobalPins, kPinnedEntry),
              nullptr);
    makeMgr();
    record().SetCertificatePins({"KEPT"});
    ASSERT_EQ(m_mgr->setConnectionData("Pinned"), 0);
    EXPECT_EQ(record().m_certificatePins, (std::list<std::string>{"KEPT"}));
}

TEST_F(ConnectMgrSetupTest, WithoutPreferencesSetUpFailsWithANotice)
{
    makeMgr();  // no preference manager in the process
    EXPECT_EQ(m_mgr->setConnectionData("Main"), PREFERENCEMGR_ERROR_NO_INSTANCE);
    EXPECT_TRUE(m_host.has("notice 0 Failed to load preferences."));
    EXPECT_TRUE(logged("CInstanceSmartPtr<PreferenceMgr>"));
}

TEST_F(ConnectMgrSetupTest, RecentFailureOrDisconnectDelaysTheStart)
{
    writeUserFile(prefmgr_test::preferenceFileXml("<DefaultHost>Main</DefaultHost>", ""));
    ASSERT_NE(loadProfiles("", hostWith("Main", "vpn.example.com")), nullptr);
    makeMgr();

    // A failure of the same host within the window delays; another host or a later start
    // does not.
    m_mgr->noteConnectFailure("Main");
    const struct
    {
        time_t after;
        const char* host;
        bool delayed;
    } failures[] = {
        {0, "Main", true}, {2, "Main", true}, {3, "Main", false}, {10, "Main", false}, {1, "Other", false},
    };
    // A fixed base keeps the offsets from adding up. It also lets the last case step back to +1,
    // inside the window, so that "Other" goes undelayed because of its name and not the time. The
    // window's end is exclusive: +2 delays, +3 does not.
    const time_t failedAt = m_now;
    for (const auto& c : failures) {
        m_now = failedAt + c.after;
        EXPECT_EQ(m_mgr->connectNeedsDelay(c.host), c.delayed) << c.host << " +" << c.after;
    }

    // A disconnect from the default host delays the next start to it once (set-up has
    // cleared the last prompt type).
    ASSERT_EQ(m_mgr->setConnectionData("Main"), 0);
    // Moves far past the failure noted above, so from here only the disconnect can cause a delay.
    m_now += 100;
    m_host.lastDisconnect = m_now - 2;
    // Asked before "Main" on purpose: a question about another host must not use up the delay that
    // the next line expects.
    EXPECT_FALSE(m_mgr->connectNeedsDelay("Other"));
    EXPECT_TRUE(m_mgr->connectNeedsDelay("Main"));
    // The delayed start moves the disconnect time back from 2 to 3 seconds ago, the edge of the
    // window, and so the same disconnect does not delay a second time.
    EXPECT_EQ(m_host.lastDisconnect.load(), m_now - 3);
    EXPECT_FALSE(m_mgr->connectNeedsDelay("Main"));

    // Not while a prompt round is under way.
    m_host.lastDisconnect = m_now - 1;
    // A disconnect 1 second ago would delay "Main" if the last prompt type were still clear.
    m_mgr->setLastConnectType(CREDENTIALS);
    EXPECT_FALSE(m_mgr->connectNeedsDelay("Main"));
}

TEST_F(ConnectMgrSetupTest, DelayWindowIsSettable)
{
    // Set before makeMgr, so that the manager starts with this window. The end is exclusive here
    // too: 9 seconds after the failure still delays, 10 does not.
    m_timings.recentFailureWindowS = 10;
    makeMgr();
    m_mgr->noteConnectFailure("Main");
    m_now += 9;
    EXPECT_TRUE(m_mgr->connectNeedsDelay("Main"));
    m_now += 1;
    EXPECT_FALSE(m_mgr->connectNeedsDelay("Main"));
}

// A start that fails is recorded on the manager's clock, so the delay rule sees it.
TEST_F(ConnectMgrSetupTest, FailedStartIsTimedByTheSettableClock)
{
    makeMgr();  // no preference manager: set-up fails
    // Nothing calls noteConnectFailure in this test, so the delay below can only come from the
    // failed start itself.
    EXPECT_NE(m_mgr->initiateConnect("Main", false), 0);
    EXPECT_TRUE(m_mgr->connectNeedsDelay("Main"));
    m_now += 3;
    EXPECT_FALSE(m_mgr->connectNeedsDelay("Main"));
}

TEST_F(ConnectMgrSetupTest, ConvertedHostKeepsPortAndLocation)
{
    makeMgr();
    // The scheme goes and so does a lone trailing slash, while a real path, an explicit port (even
    // 443) and the brackets of an IPv6 address stay.
    const struct
    {
        const char* url;
        const char* converted;
    } cases[] = {
        {"vpn.example.com", "vpn.example.com"},
        {"https://vpn.example.com:8443/staff", "vpn.example.com:8443/staff"},
        {"https://[2001:db8::1]:443/", "[2001:db8::1]:443"},
    };
    for (const auto& c : cases) {
        record().setURL(c.url);
        std::string out;
        m_mgr->getConvertedHost(out);
        EXPECT_EQ(out, c.converted) << c.url;
    }
}

TEST_F(ConnectMgrSetupTest, IkeStartParameterMethodTable)
{
    // Text that matches no method, including an empty one, gives STANDARD_AUTH_OFF with the
    // identity flag true. Only the two exact IKE names turn the flag off.
    const struct
    {
        const char* text;
        USER_AUTH_METHOD method;
        bool identity;
    } cases[] = {
        {"IKE-RSA", USER_AUTH_METHOD_IKE_RSA, false},
        {"IKE-ECDSA", USER_AUTH_METHOD_IKE_ECDSA, false},
        {"EAP-GTC", USER_AUTH_METHOD_EAP_GTC, true},
        {"EAP-MD5", USER_AUTH_METHOD_EAP_MD5, true},
        {"EAP-MSCHAPv2", USER_AUTH_METHOD_EAP_MSCHAPV2, true},
        {"", USER_AUTH_METHOD_STANDARD_AUTH_OFF, true},
        {"ike-rsa", USER_AUTH_METHOD_STANDARD_AUTH_OFF, true},  // compared exactly
    };
    for (const auto& c : cases) {
        // Starts at the opposite of the expected value, so a call that never writes the flag fails
        // the check.
        bool identity = !c.identity;
        EXPECT_EQ(ConnectMgr::ikeAuthMethodOf(c.text, identity), c.method) << c.text;
        EXPECT_EQ(identity, c.identity) << c.text;
    }
}

}  // namespace

namespace {

// A client certificate object over a certificate that ends notAfterOffset seconds from now.
std::unique_ptr<CertObj> certEndingIn(int64_t notAfterOffset)
{
    certtest::CertSpec spec;
    spec.name = "ends" + std::to_string(notAfterOffset);
    spec.notAfterOffset = notAfterOffset;
    // Starts 400 days back, so that even the certificate that ended yesterday has a start before
    // its end.
    spec.notBeforeOffset = -400 * 86400;
    const certtest::CertFixture* fixture = certtest::StandardCerts().Make(spec);
    // Failures come back as null because a gtest ASSERT cannot be used in a function that returns
    // a value; callers assert on the pointer.
    if (fixture == nullptr) return nullptr;
    long rc = 0;
    auto cert = std::make_shared<COpenSSLCertificate>(rc);
    if (rc != 0 || cert->Open(static_cast<unsigned int>(fixture->der.size()), fixture->der.data()) != 0) {
        return nullptr;
    }
    return std::make_unique<CertObj>(cert, CERT_OBJ_TYPE_CLIENT, false);
}

TEST_F(ConnectMgrSetupTest, CertificateExpiryIsJudgedFromItsRealEndAgainstTheProfileThreshold)
{
    const std::string enrollment =
        "<CertificateEnrollment><CertificateExpirationThreshold>30</CertificateExpirationThreshold>"
        "</CertificateEnrollment>";
    ASSERT_NE(loadProfiles(enrollment, hostWith("Gw", "gw.example.com")), nullptr);
    makeMgr();
    // The expiry check takes no host argument and no set-up runs here, so the test names the host
    // itself.
    m_host.defaultHost = "Gw";
    const struct {
        // Days are counted whole. The extra 3600 seconds keep the count at 10, 30 or 31 while the
        // test runs; the 200-day case has no such margin and may read 199.
        int64_t endsIn;
        bool expiring;
        long minDays;
        long maxDays;
    } cases[] = {
        {10 * 86400 + 3600, true, 10, 10},
        {30 * 86400 + 3600, true, 30, 30},  // equal counts as expiring
        {31 * 86400 + 3600, false, 31, 31},
        {200 * 86400, false, 199, 200},
        {-86400, false, -1, -1},  // expired
    };
    for (const auto& c : cases) {
        std::unique_ptr<CertObj> cert = certEndingIn(c.endsIn);
        ASSERT_TRUE(cert) << c.endsIn;
        // An unlikely start value shows that the day count is written in every case, also when the
        // answer is false.
        long days = 12345;
        EXPECT_EQ(m_mgr->isCertExpiringWithinThreshold(cert.get(), days), c.expiring) << c.endsIn;
        EXPECT_GE(days, c.minDays) << c.endsIn;
        EXPECT_LE(days, c.maxDays) << c.endsIn;
    }
    // Without a certificate the answer is false and the caller's day count is left alone.
    long untouched = 7;
    EXPECT_FALSE(m_mgr->isCertExpiringWithinThreshold(nullptr, untouched));
    EXPECT_EQ(untouched, 7);
}

TEST_F(ConnectMgrSetupTest, CertificateExpiryWithoutEnrollmentSettingsIsNeverExpiring)
{
    ASSERT_NE(loadProfiles("", hostWith("Gw", "gw.example.com")), nullptr);
    makeMgr();
    m_host.defaultHost = "Gw";
    // Two days left would fall well within the 30-day threshold of the test above, so false here
    // comes from the absent enrollment settings.
    std::unique_ptr<CertObj> cert = certEndingIn(2 * 86400);
    ASSERT_TRUE(cert);
    long days = 0;
    EXPECT_FALSE(m_mgr->isCertExpiringWithinThreshold(cert.get(), days));
    // The days are still worked out without a threshold. The bound is 1 because a moment after
    // creation less than two whole days remain.
    EXPECT_GE(days, 1);
}

}  // namespace
