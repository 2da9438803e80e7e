// Derived preference queries: Always-On settings, supported IP protocols, certificate
// pins, administrative domain and the automatic values.
#include "prefs/PreferenceMgrTestSupport.h"

#include "net/CNetworkList.h"

using namespace prefmgr_test;

namespace {

// The timeout element sits inside AllowCaptivePortalRemediation, after that element's own text
// "true", and ConnectFailurePolicy likewise mixes text with child elements. Both arguments are
// inserted unchanged, so tests can pass malformed numbers and host lists.
std::string alwaysOn(const std::string& allowedHosts, const std::string& timeout)
{
    return "<AlwaysOn>true<ConnectFailurePolicy>Open"
           "<AllowCaptivePortalRemediation>true<CaptivePortalRemediationTimeout>" + timeout +
           "</CaptivePortalRemediationTimeout></AllowCaptivePortalRemediation>"
           "<ApplyLastVPNLocalResourceRules>true</ApplyLastVPNLocalResourceRules>"
           "</ConnectFailurePolicy><AllowedHosts>" + allowedHosts + "</AllowedHosts></AlwaysOn>\n";
}

// The remediation timeout and host names the manager reports for its current profile.
void readAlwaysOn(PreferenceMgr& mgr, unsigned long& timeout, std::list<std::string>& names)
{
    // The other outputs are required by the call but dropped here, for tests that look only at the
    // timeout and the names.
    bool open = false, applyLast = false, remediation = false;
    CNetworkList networks;
    mgr.GetAlwaysOnPreferences(open, applyLast, remediation, timeout, names, networks);
}

}  // namespace

TEST_F(PreferenceMgrTest, AlwaysOnAllowedHostsAreSplitIntoNamesAndNetworks)
{
    // Of the five items, the first is trimmed and lower-cased to "example.com", the network is
    // kept once although given twice, the empty item vanishes, and "not_a_host!" reaches neither
    // list but is logged.
    writeProfile("a.xml", profileXml(alwaysOn(" Example.COM ,10.1.0.0/16,,10.1.0.0/16,not_a_host!", "12abc")));
    PreferenceMgr* mgr = create();
    ASSERT_EQ(mgr->loadPreferences("", "a.xml", false, VPN_TUNNEL_SCOPE_USER), 0);
    bool open = false, applyLast = false, remediation = false;
    // The outputs start with a wrong timeout, a stale name and an unrelated network. The exact
    // checks below therefore prove that the call replaces old content instead of appending to it.
    unsigned long timeout = 99;
    std::list<std::string> names = {"stale"};
    CNetworkList networks;
    networks.AddNetwork("192.168.0.0", "255.255.0.0");
    mgr->GetAlwaysOnPreferences(open, applyLast, remediation, timeout, names, networks);
    EXPECT_TRUE(open);
    EXPECT_TRUE(applyLast);
    EXPECT_TRUE(remediation);
    EXPECT_EQ(timeout, 12u);
    EXPECT_EQ(names, std::list<std::string>{"example.com"});
    ASSERT_EQ(networks.size(), 1u);
    const NETWORK* net = networks.GetNetworkFromList(0);
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(std::string(net->address.getIPAddrStr()), "10.1.0.0");
    // The /16 prefix length comes back as a dotted mask: 16 one bits give 255.255.0.0.
    EXPECT_EQ(std::string(net->mask.getIPAddrStr()), "255.255.0.0");
    EXPECT_EQ(countLoggedBoth("CIPAddrUtil::ConvertAddressToNetwork", "not_a_host!"), 1u);
}

TEST_F(PreferenceMgrTest, AlwaysOnRemediationTimeoutReadLikeAtoi)
{
    // Leading blanks and a sign are accepted and reading stops at the first non-digit, so "12abc"
    // gives 12 and "abc" gives 0. "-1" is read as a signed number and then converted, which yields
    // the largest unsigned long. "99999999999" is held at 2147483647, the largest 32-bit signed
    // value.
    const struct { const char* text; unsigned long expected; } cases[] = {
        {"12abc", 12u}, {"abc", 0u}, {"-1", ~0ul}, {"  +7", 7u}, {"99999999999", 2147483647u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        writeProfile("a.xml", profileXml(alwaysOn("", c.text)));
        PreferenceMgr* mgr = create();
        ASSERT_EQ(mgr->loadPreferences("", "a.xml", false, VPN_TUNNEL_SCOPE_USER), 0);
        unsigned long timeout = 0;
        std::list<std::string> names;
        readAlwaysOn(*mgr, timeout, names);
        EXPECT_EQ(timeout, c.expected);
        // Given back in each round, so the next create() does not meet a manager that loaded the
        // previous a.xml. If an ASSERT leaves the loop early, TearDown releases the instance
        // instead.
        mgr->releaseInstance();
    }
}

TEST_F(PreferenceMgrTest, AlwaysOnHostListIsCappedAt500)
{
    std::string hosts;
    // All 600 names differ, so dropping duplicates cannot shorten the list and only the cap can.
    for (int i = 0; i < 600; ++i) hosts += (i ? "," : "") + std::string("h") + std::to_string(i) + ".example.com";
    writeProfile("a.xml", profileXml(alwaysOn(hosts, "5")));
    PreferenceMgr* mgr = create();
    ASSERT_EQ(mgr->loadPreferences("", "a.xml", false, VPN_TUNNEL_SCOPE_USER), 0);
    unsigned long timeout = 0;
    std::list<std::string> names;
    readAlwaysOn(*mgr, timeout, names);
    EXPECT_EQ(names.size(), PreferenceMgr::MAX_ALLOWED_HOSTS);
    // The cap keeps the front of the list in its written order: h0 to h499 make 500 names.
    EXPECT_EQ(names.back(), "h499.example.com");
}

TEST_F(PreferenceMgrTest, IPProtocolSupportMapping)
{
    // Without IPv6 support every row ends at IPv4 with no secondary, and the two flags tell what
    // was lost: v6OnlyOverridden for a plain "IPv6", fallbackDropped for a pair. With support, the
    // order in the text decides primary and secondary. Matching is case-sensitive: "ipv4" is not
    // taken as "IPv4" and, when supported, gives IPv4 with IPv6 as secondary.
    const struct {
        const char* value;
        bool supported;
        ADDR_FAMILY primary, secondary;
        bool v6OnlyOverridden, fallbackDropped;
    } cases[] = {
        {"IPv6", false, ADDR_FAMILY_IPV4, ADDR_FAMILY_NONE, true, false},
        {"IPv6,IPv4", false, ADDR_FAMILY_IPV4, ADDR_FAMILY_NONE, false, true},
        {"IPv4,IPv6", false, ADDR_FAMILY_IPV4, ADDR_FAMILY_NONE, false, true},
        {"IPv4", false, ADDR_FAMILY_IPV4, ADDR_FAMILY_NONE, false, false},
        {"IPv6,IPv4", true, ADDR_FAMILY_IPV6, ADDR_FAMILY_IPV4, false, false},
        {"IPv4,IPv6", true, ADDR_FAMILY_IPV4, ADDR_FAMILY_IPV6, false, false},
        {"IPv6", true, ADDR_FAMILY_IPV6, ADDR_FAMILY_NONE, false, false},
        {"ipv4", true, ADDR_FAMILY_IPV4, ADDR_FAMILY_IPV6, false, false},
        {"ipv4", false, ADDR_FAMILY_IPV4, ADDR_FAMILY_NONE, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.value) + (c.supported ? " supported" : " unsupported"));
        // No row expects ADDR_FAMILY_ANY, and the flags start as true, so an output the mapping
        // failed to write would show up as a mismatch.
        ADDR_FAMILY primary = ADDR_FAMILY_ANY, secondary = ADDR_FAMILY_ANY;
        bool overridden = true, dropped = true;
        EXPECT_EQ(PreferenceMgr::MapIPProtocolSupport(c.value, c.supported, primary, secondary, overridden,
                                                      dropped),
                  0);
        EXPECT_EQ(primary, c.primary);
        EXPECT_EQ(secondary, c.secondary);
        EXPECT_EQ(overridden, c.v6OnlyOverridden);
        EXPECT_EQ(dropped, c.fallbackDropped);
    }
}

TEST_F(PreferenceMgrTest, SupportedIPProtocolsBeforeAnyLoadKeepDefaults)
{
    PreferenceMgr* mgr = create();
    ADDR_FAMILY primary = ADDR_FAMILY_ANY, secondary = ADDR_FAMILY_ANY;
    bool overridden = true, dropped = true;
    // The error code does not mean the outputs are left alone: the defaults are written even
    // though nothing has been loaded, and the starting values must be gone.
    EXPECT_EQ(mgr->GetSupportedIPProtocols(primary, secondary, overridden, dropped),
              PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED);
    EXPECT_EQ(primary, ADDR_FAMILY_IPV4);
    // Either result is accepted, so the test does not depend on which secondary family is chosen.
    // Both flags must be clear in either case.
    EXPECT_TRUE(secondary == ADDR_FAMILY_IPV6 || secondary == ADDR_FAMILY_NONE);
    EXPECT_FALSE(overridden);
    EXPECT_FALSE(dropped);
}

namespace {

// Alpha has two pins of its own and Beta has none, so one profile covers both the combined list
// and the profile-only list.
const std::string kPinnedHosts =
    hostEntry("Alpha", "alpha.example.com",
              "<CertificatePinList><Pin>host-pin-1</Pin><Pin>host-pin-2</Pin></CertificatePinList>") +
    hostEntry("Beta", "beta.example.com");

// The profile's pin is present even when pinning is "false". An empty result then comes from the
// switch and not from a lack of pins.
std::string pinningInit(const char* enabled)
{
    return std::string("<CertificatePinning>") + enabled +
           "</CertificatePinning><CertificatePinList><Pin>profile-pin</Pin></CertificatePinList>\n";
}

}  // namespace

TEST_F(PreferenceMgrTest, CertificatePinsHostFirstThenProfile)
{
    writeProfile("a.xml", profileXml(pinningInit("true"), kPinnedHosts));
    PreferenceMgr* mgr = create();
    ASSERT_EQ(mgr->loadPreferences("", "a.xml", false, VPN_TUNNEL_SCOPE_USER), 0);
    // List comparison depends on order, so this also fixes the sequence: the host's pins as
    // written in the profile, then the profile's own.
    const std::list<std::string> pins = mgr->GetCertificatePins("alpha.example.com", PROTOCOL_TYPE_SSL);
    EXPECT_EQ(pins, (std::list<std::string>{"host-pin-1", "host-pin-2", "profile-pin"}));
    // A host without its own pins still gets the profile's.
    EXPECT_EQ(mgr->GetCertificatePins("beta.example.com", PROTOCOL_TYPE_SSL),
              std::list<std::string>{"profile-pin"});
    // An address no entry of the profile serves: logged, profile pins only.
    EXPECT_EQ(mgr->GetCertificatePins("gamma.example.com", PROTOCOL_TYPE_SSL),
              std::list<std::string>{"profile-pin"});
    EXPECT_EQ(countLogged("Host entry gamma.example.com not found"), 1u);
}

TEST_F(PreferenceMgrTest, CertificatePinsWithoutCurrentProfileOrWhenDisabled)
{
    writeProfile("a.xml", profileXml(pinningInit("true"), kPinnedHosts));
    writeProfile("b.xml", profileXml(pinningInit("false"),
                                     hostEntry("Delta", "delta.example.com",
                                               "<CertificatePinList><Pin>d</Pin></CertificatePinList>")));
    PreferenceMgr* mgr = create();
    // Empty names load the preferences without selecting a profile, so the lookups below have to
    // search a.xml and b.xml by address. For alpha the three pins are its own two plus the
    // profile's one.
    ASSERT_EQ(mgr->loadPreferences("", "", false, VPN_TUNNEL_SCOPE_USER), 0);
    // No current profile: the profile serving the address is found.
    EXPECT_EQ(mgr->GetCertificatePins("alpha.example.com", PROTOCOL_TYPE_SSL).size(), 3u);
    // Delta is found in b.xml, which has a host pin and a profile pin, but pinning is off there,
    // so neither is returned.
    EXPECT_TRUE(mgr->GetCertificatePins("delta.example.com", PROTOCOL_TYPE_SSL).empty());
    // With a current profile an unknown address still got the profile's pins. Here no profile can
    // be tied to the address, so the list is empty and the miss is logged.
    EXPECT_TRUE(mgr->GetCertificatePins("nowhere.example.com", PROTOCOL_TYPE_SSL).empty());
    EXPECT_EQ(countLogged("Server address nowhere.example.com not found in any profile."), 1u);
}

// The management tunnel's profile lives in its own folder; its pins are found there.
TEST_F(PreferenceMgrTest, CertificatePinsOfTheManagementTunnel)
{
    storage_test::writeText(m_mgmtProfileDir + "VpnMgmtTunProfile.xml",
                            profileXml(pinningInit("true"), kPinnedHosts));
    PreferenceMgr* mgr = nullptr;
    // Called directly because create() passes true for the fifth argument and this case needs
    // false. No loadPreferences call follows, so the pins must be found without an explicit load.
    ASSERT_EQ(PreferenceMgr::createSingletonInstance(mgr, false, nullptr, VPN_TUNNEL_SCOPE_MANAGEMENT, false, {}), 0);
    EXPECT_EQ(mgr->GetCertificatePins("alpha.example.com", PROTOCOL_TYPE_SSL),
              (std::list<std::string>{"host-pin-1", "host-pin-2", "profile-pin"}));
}

TEST_F(PreferenceMgrTest, AdministrativeDomainFromPolicy)
{
    PreferenceMgr* mgr = create();
    EXPECT_EQ(mgr->GetAdministrativeDomain(), "Undefined");
    // The only acquisition is given back before the policy is written, so the create() below does
    // not reuse the manager that answered "Undefined".
    mgr->releaseInstance();

    // One ServerName in the AuthorizedServerList is enough to change the answer to "Admin
    // Defined".
    writePolicy("<?xml version=\"1.0\"?>\n<QuellaportLocalPolicy><UpdatePolicy><AuthorizedServerList>"
                "<ServerName>vpn.example.com</ServerName></AuthorizedServerList></UpdatePolicy>"
                "</QuellaportLocalPolicy>\n");
    mgr = create();
    EXPECT_EQ(mgr->GetAdministrativeDomain(), "Admin Defined");
}

TEST_F(PreferenceMgrTest, AutomaticValues)
{
    PreferenceMgr* mgr = create();
    std::string value = "untouched";
    // The combined scope is accepted with code 0 even before a load, but it writes nothing, so
    // success alone does not mean that value was filled. A single scope fails until preferences
    // are loaded, for reading and writing alike.
    EXPECT_EQ(mgr->getAutomaticPreferenceValue(UserAndGlobalPreferenceScope,
                                               AUTO_PREFERENCE_HEADEND_SELECTION_CACHE, value), 0);
    EXPECT_EQ(value, "untouched");
    EXPECT_EQ(mgr->getAutomaticPreferenceValue(UserPreferenceScope, AUTO_PREFERENCE_HEADEND_SELECTION_CACHE, value),
              PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED);
    EXPECT_EQ(mgr->setAutomaticPreferenceValue(GlobalPreferenceScope, AUTO_PREFERENCE_HEADEND_SELECTION_CACHE, "x"),
              PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED);

    ASSERT_EQ(mgr->loadPreferences("", "", false, VPN_TUNNEL_SCOPE_USER), 0);
    // The value is itself an XML fragment and has to come back from the global scope unchanged,
    // tags included.
    const std::string cache = "<SelectionEntry>a</SelectionEntry>";
    EXPECT_EQ(mgr->setAutomaticPreferenceValue(GlobalPreferenceScope, AUTO_PREFERENCE_HEADEND_SELECTION_CACHE, cache), 0);
    EXPECT_EQ(mgr->getAutomaticPreferenceValue(GlobalPreferenceScope, AUTO_PREFERENCE_HEADEND_SELECTION_CACHE, value), 0);
    EXPECT_EQ(value, cache);
    // The value still holds the global text at this point. Success with an empty string shows that
    // the scopes are kept apart, and that an unset automatic value clears the output instead of
    // leaving it alone.
    EXPECT_EQ(mgr->getAutomaticPreferenceValue(UserPreferenceScope, AUTO_PREFERENCE_HEADEND_SELECTION_CACHE, value), 0);
    EXPECT_EQ(value, "");
    EXPECT_FALSE(mgr->FipsModeModifiedOnDisk());
}
