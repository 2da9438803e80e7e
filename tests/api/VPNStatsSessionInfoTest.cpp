// The statistics that the agent's session information produces: the session facts and what
// an absent fact leaves, the tunnelling-mode texts, the route lists in group order with
// their applied counts, the firewall rules, the three mode indicators, the quarantine text,
// a malformed record group, and the trusted-network refresh.
#include "ipc/CSessionInfoTlv.h"
#include "vpnapi/VPNStats.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <sstream>

namespace {

// Opens up the parts of VPNStats that the tests must plant or read directly: the two state texts,
// the map of facts and the four applied route counts. The statistics under test still come from
// the inherited code, since nothing is overridden here.
class SessionStats : public VPNStats
{
public:
    // Sets the members, not the map. A State fact that shows up after the map was cleared must
    // therefore have been written again from these members by setSessionInfo.
    void setStateTexts(const std::string& state, const std::string& mgmt)
    {
        m_stateText = state;
        m_mgmtTunStateText = mgmt;
    }
    // Plants a known text before a message is applied, so that a later check can tell a fact that
    // was left alone from one that was written.
    void preset(const std::string& label, const std::string& value)
    {
        setStatValue(getSessionStatsMap(), label, value);
    }
    // Looks up with find because operator[] would insert the missing label and so change the map
    // being checked. The "<absent>" marker keeps a label that was never set distinct from one set
    // to an empty text.
    std::string fact(const std::string& label) const
    {
        auto it = m_sessionStatsMap.find(label);
        return it == m_sessionStatsMap.end() ? "<absent>" : it->second;
    }
    uint16_t secureCount(bool v6) const { return v6 ? m_secureRouteCountV6 : m_secureRouteCountV4; }
    uint16_t nonSecureCount(bool v6) const { return v6 ? m_nonSecureRouteCountV6 : m_nonSecureRouteCountV4; }
};

using Build = std::function<void(CSessionInfoTlv&)>;

// The message as the IPC thread receives it: written by the agent, serialised, read back.
std::unique_ptr<CSessionInfoTlv> sessionInfoMessage(const Build& build)
{
    // Starts at a failure value, so the check for 0 below passes only if the constructor really
    // reported success through rc.
    long rc = -1;
    CSessionInfoTlv written(rc, CIpcResponseInfo(CIpcResponseInfo::GeneralCallbackCookie(), 1, 0));
    EXPECT_EQ(rc, 0);
    // The build step runs here, before this function returns, so lambdas that capture a test's
    // loop variables by reference are still valid when they are called.
    build(written);
    CIpcMessage* raw = nullptr;
    EXPECT_EQ(written.getIpcMessage(raw), 0);
    CIpcMessagePtr msg(raw);
    // The second object is built from the serialised message alone, so what the tests read has
    // gone through both the writer and the parser. A mismatch between the two shows up as a wrong
    // fact.
    auto received = std::make_unique<CSessionInfoTlv>(rc, *msg);
    EXPECT_EQ(rc, 0);
    return received;
}

// The same from a raw body, for records no writer would make.
std::unique_ptr<CSessionInfoTlv> sessionInfoBody(const std::vector<unsigned char>& body)
{
    // Sizes the payload from the body and then copies the bytes in unchanged. This avoids the
    // typed setters, which is how a record of the wrong length can get into a message.
    CIpcMessage* raw = nullptr;
    EXPECT_EQ(CIpcMessage::buildIpcMessage(raw, static_cast<unsigned int>(body.size()), IPC_MESSAGE_ID_SESSION_INFO,
                                           IPC_MESSAGE_TYPE_SESSION_DATA, CIpcResponseInfo(), true),
              0);
    CIpcMessagePtr msg(raw);
    // An empty vector may return a null data pointer, and memcpy must not be given null even for
    // zero bytes, hence the guard.
    if (!body.empty()) std::memcpy(msg->getPayload(), body.data(), body.size());
    long rc = -1;
    auto received = std::make_unique<CSessionInfoTlv>(rc, *msg);
    EXPECT_EQ(rc, 0);
    return received;
}

// Fills the first four address bytes in network order and leaves the remaining ones zero apart
// from the marker in the last. The kind is a parameter so that a test can pass a value other than
// 0 and still expect IPv4 text.
ROUTE route4(unsigned char a, unsigned char b, unsigned char c, unsigned char d, uint8_t prefix, uint8_t kind = 0)
{
    ROUTE r{};
    r.address[0] = a;
    r.address[1] = b;
    r.address[2] = c;
    r.address[3] = d;
    r.address[15] = 0x99;  // beyond an IPv4 address: never read
    r.addressKind = kind;
    r.prefixLength = prefix;
    return r;
}

// Builds an address under 2001:db8::/32, the range reserved for documentation, with one free final
// byte. For example, last 0x10 with prefix 128 is expected to read 2001:DB8:0:0:0:0:0:10/128.
ROUTE route6(unsigned char last, uint8_t prefix)
{
    ROUTE r{};
    const unsigned char prefixBytes[] = {0x20, 0x01, 0x0D, 0xB8};
    std::memcpy(r.address, prefixBytes, sizeof prefixBytes);
    r.address[15] = last;
    r.addressKind = ROUTE::KIND_IPV6;
    r.prefixLength = prefix;
    return r;
}

// Copies the fields one by one because a dynamic route is a separate record type with a host name
// added. The record starts zeroed and strncpy stops one byte short of the field, so the name stays
// terminated even when it is cut.
DYN_ROUTE dynamic(const ROUTE& base, const char* host)
{
    DYN_ROUTE r{};
    std::memcpy(r.address, base.address, sizeof r.address);
    r.addressKind = base.addressKind;
    r.prefixLength = base.prefixLength;
    std::strncpy(r.hostName, host, sizeof r.hostName - 1);
    return r;
}

std::vector<std::string> routeTexts(const std::list<RouteInfo*>& routes)
{
    std::vector<std::string> out;
    for (const RouteInfo* r : routes) {
        std::string text = r->getNetwork() + "/" + r->getSubnet();
        if (!r->getHostNames().empty()) text += " " + r->getHostNames();
        out.push_back(text);
    }
    return out;
}

}  // namespace

// Applies three messages to one object. The first fills the lists, the second shows what a sparse
// message writes, empties or leaves absent, and the third shows which facts survive from before.
TEST(VPNStatsSessionInfo, MessageWithOnlyTheClientAddressAndHost)
{
    SessionStats stats;
    stats.setStateTexts("Connected", "Disconnected");
    // The temporary message is destroyed at the end of this statement, while the lists are read
    // afterwards. The statistics must therefore hold their own copies of everything they take from
    // it.
    stats.setSessionInfo(sessionInfoMessage([](CSessionInfoTlv& m) {
                             m.setProxyIPAddr("192.0.2.8");
                             m.setProxyHostName("proxy.example.com");
                             m.setProxyPort(3128);
                             m.AddSecureRoute(ADDR_FAMILY_IPV4, route4(10, 0, 0, 0, 8), false);
                             m.AddNonsecureRoute(ADDR_FAMILY_IPV4, route4(192, 168, 0, 0, 16), false);
                             FW_RULE rule{};
                             m.AddFwRule(rule);
                         }).get());
    // These are assertions that stop the test, because the later checks for empty lists would
    // prove nothing if the lists had not been filled first.
    ASSERT_EQ(stats.getSecureRoutes().size(), 1u);
    ASSERT_EQ(stats.getFirewallInfo().size(), 1u);
    // Clearing the map removes the facts but not the routes or firewall rules, which are held
    // apart from it. Their disappearance further down is thus the work of the second message.
    stats.getSessionStatsMap().clear();  // as a Connecting state does

    stats.setSessionInfo(sessionInfoMessage([](CSessionInfoTlv& m) {
                             m.setClientIPv4Addr("10.10.0.5");
                             m.setSGHostName("vpn.example.com");
                         }).get());
    EXPECT_TRUE(stats.hasSessionInfo());
    // The table separates two kinds of missing value: the dynamic tunnel domains are given the
    // text "None", while the server address, tunnelling mode and FIPS mode get no entry at all.
    // Labels are held by pointer so that a failure can print which one was wrong.
    const struct {
        const std::string* label;
        const char* expected;
    } facts[] = {
        {&VPNStats::State, "Connected"},
        {&VPNStats::MgmtTunState, "Disconnected"},
        {&VPNStats::ClientAddress, "10.10.0.5"},
        {&VPNStats::ServerHostName, "vpn.example.com"},
        {&VPNStats::DynamicTunnelExclusion, "None"},
        {&VPNStats::DynamicTunnelInclusion, "None"},
        {&VPNStats::ServerAddress, "<absent>"},
        {&VPNStats::TunnelingMode, "<absent>"},
        {&VPNStats::FipsMode, "<absent>"},
    };
    for (const auto& f : facts) {
        EXPECT_EQ(stats.fact(*f.label), f.expected) << *f.label;
    }
    EXPECT_TRUE(stats.getSecureRoutes().empty());
    EXPECT_TRUE(stats.getNonsecureRoutes().empty());
    EXPECT_TRUE(stats.getFirewallInfo().empty());

    // Facts that a message lacks keep their earlier text.
    stats.preset(VPNStats::ProxyAddress, "192.0.2.8");
    // This message carries just a new client address. The host name from the second message and
    // the planted proxy address must both outlive it, in contrast to the route and rule lists,
    // which are emptied when a message has none.
    stats.setSessionInfo(sessionInfoMessage([](CSessionInfoTlv& m) { m.setClientIPv4Addr("10.10.0.6"); }).get());
    EXPECT_EQ(stats.fact(VPNStats::ProxyAddress), "192.0.2.8");
    EXPECT_EQ(stats.fact(VPNStats::ServerHostName), "vpn.example.com");
    EXPECT_EQ(stats.fact(VPNStats::ClientAddress), "10.10.0.6");
}

// Sends a message with each text fact set and checks that it arrives under its own label. Distinct
// values make a swap visible, for instance between the excluded and included domains. The port
// varies over an ordinary value and both ends of its range.
TEST(VPNStatsSessionInfo, TextFactsAndTheProxyPort)
{
    // Port 0 must be shown as "0" and not be taken for a missing port, and 65535 would come out as
    // a negative number if it passed through a signed 16-bit type.
    const struct {
        unsigned short port;
        const char* expected;
    } ports[] = {{8080, "8080"}, {0, "0"}, {65535, "65535"}};
    for (const auto& p : ports) {
        // A fresh object for each port, since facts persist between messages and an earlier port's
        // text could otherwise remain and hide or confuse a failure.
        SessionStats stats;
        stats.setSessionInfo(sessionInfoMessage([&](CSessionInfoTlv& m) {
                                 m.setClientIPv6Addr("2001:db8::5");
                                 m.setSGAddr("198.51.100.7");
                                 m.setProxyIPAddr("192.0.2.8");
                                 m.setProxyHostName("proxy.example.com");
                                 m.setProxyPort(p.port);
                                 m.SetDynamicSplitTunDomains(DYN_SPLIT_TUN_EXCLUDE, "out.example.com");
                                 m.SetDynamicSplitTunDomains(DYN_SPLIT_TUN_INCLUDE, "in.example.com");
                                 m.SetGQFUserMessage("Please update.");
                                 m.SetAdministrativeDomain("example");
                                 m.SetProfileName("corp.xml");
                             }).get());
        EXPECT_EQ(stats.fact(VPNStats::ProxyPort), p.expected);
        EXPECT_EQ(stats.fact(VPNStats::ClientAddressV6), "2001:db8::5");
        EXPECT_EQ(stats.fact(VPNStats::ServerAddress), "198.51.100.7");
        EXPECT_EQ(stats.fact(VPNStats::ProxyAddress), "192.0.2.8");
        EXPECT_EQ(stats.fact(VPNStats::ProxyHostName), "proxy.example.com");
        EXPECT_EQ(stats.fact(VPNStats::DynamicTunnelExclusion), "out.example.com");
        EXPECT_EQ(stats.fact(VPNStats::DynamicTunnelInclusion), "in.example.com");
        EXPECT_EQ(stats.fact(VPNStats::GQFMessage), "Please update.");
        EXPECT_EQ(stats.fact(VPNStats::AdministrativeDomain), "example");
        EXPECT_EQ(stats.fact(VPNStats::ProfileName), "corp.xml");
    }
}

// Covers modes 0 to 6 and the unknown value 9, spread over the two address families. Each row uses
// different modes for IPv4 and IPv6, so mixing up the families would fail.
TEST(VPNStatsSessionInfo, TunnelingModeTexts)
{
    // Modes are plain integers here and are cast when the message is built, which lets the table
    // include 9, expected to read "Undefined". Mode 6 has a text of its own, "N/A".
    const struct {
        unsigned int v4, v6;
        const char* expectedV4;
        const char* expectedV6;
    } cases[] = {
        {2, 6, "Split Exclude", "N/A"},
        {9, 0, "Undefined", "Tunnel All Traffic"},
        {1, 3, "Split Include", "Application Tunnel"},
        {4, 5, "Drop All Traffic", "Bypass All Traffic"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.v4);
        SessionStats stats;
        stats.setSessionInfo(sessionInfoMessage([&](CSessionInfoTlv& m) {
                                 m.SetTunnelingMode(ADDR_FAMILY_IPV4, static_cast<TUNNELING_MODE>(c.v4));
                                 m.SetTunnelingMode(ADDR_FAMILY_IPV6, static_cast<TUNNELING_MODE>(c.v6));
                             }).get());
        EXPECT_EQ(stats.fact(VPNStats::TunnelingMode), c.expectedV4);
        EXPECT_EQ(stats.fact(VPNStats::TunnelingModeV6), c.expectedV6);
    }
    // A mode the message lacks keeps the earlier text.
    SessionStats stats;
    // "earlier" is not a text expected for any mode in the table, so finding it afterwards shows
    // that the missing IPv6 mode was skipped and not replaced by a default.
    stats.preset(VPNStats::TunnelingModeV6, "earlier");
    stats.setSessionInfo(sessionInfoMessage([](CSessionInfoTlv& m) {
                             m.SetTunnelingMode(ADDR_FAMILY_IPV4, TUNNELING_MODE_SPLIT_EXCLUDE);
                         }).get());
    EXPECT_EQ(stats.fact(VPNStats::TunnelingModeV6), "earlier");
}

// Checks the order of the merged lists, that the applied counts come from the message and not from
// the list sizes, and that a second message starts both afresh.
TEST(VPNStatsSessionInfo, RouteListsInGroupOrderWithTheirCounts)
{
    SessionStats stats;
    // Added out of group order: the list is ordered by family, then static before dynamic.
    stats.setSessionInfo(sessionInfoMessage([](CSessionInfoTlv& m) {
                             m.AddDynamicSecureRoute(ADDR_FAMILY_IPV6, dynamic(route6(0x10, 128), "app.example.com"),
                                                     false);
                             m.AddSecureRoute(ADDR_FAMILY_IPV4, route4(10, 1, 0, 0, 16), false);
                             m.AddSecureRoute(ADDR_FAMILY_IPV4, route4(172, 16, 0, 0, 12, 2), false);
                             m.AddSecureRoute(ADDR_FAMILY_IPV6, route6(0, 32), false);
                             m.AddDynamicSecureRoute(ADDR_FAMILY_IPV4, dynamic(route4(203, 0, 113, 9, 32), "www.example.com"),
                                                     false);
                             // Three IPv4 secure routes are added in this message but 5 is
                             // declared as applied, so a count computed from the list would fail
                             // the check below.
                             m.SetAppliedSecureRouteCount(ADDR_FAMILY_IPV4, 5);
                             m.SetAppliedSecureRouteCount(ADDR_FAMILY_IPV6, 0);
                             m.AddNonsecureRoute(ADDR_FAMILY_IPV4, route4(192, 168, 1, 0, 24), false);
                             m.AddDynamicNonsecureRoute(ADDR_FAMILY_IPV4, dynamic(route4(198, 51, 100, 1, 32), "local.example.com"),
                                                        false);
                             // An IPv6 count with no IPv6 non-secure route in the message: the
                             // count must be stored on its own, without depending on any route
                             // being present.
                             m.SetAppliedNonsecureRouteCount(ADDR_FAMILY_IPV6, 7);
                         }).get());
    EXPECT_EQ(routeTexts(stats.getSecureRoutes()),
              (std::vector<std::string>{"10.1.0.0/16", "172.16.0.0/12", "203.0.113.9/32 www.example.com",
                                        "2001:DB8:0:0:0:0:0:0/32",
                                        "2001:DB8:0:0:0:0:0:10/128 app.example.com"}));
    EXPECT_EQ(routeTexts(stats.getNonsecureRoutes()),
              (std::vector<std::string>{"192.168.1.0/24", "198.51.100.1/32 local.example.com"}));
    EXPECT_EQ(stats.secureCount(false), 5);
    EXPECT_EQ(stats.secureCount(true), 0);
    EXPECT_EQ(stats.nonSecureCount(false), 0);
    EXPECT_EQ(stats.nonSecureCount(true), 7);

    // The next message rebuilds the lists and replaces the counts.
    stats.setSessionInfo(sessionInfoMessage([](CSessionInfoTlv& m) {
                             // Has no non-secure routes and no count for them, so the earlier list
                             // must empty and the IPv6 count must fall from 7 to 0. Counts do not
                             // persist the way text facts do.
                             m.AddSecureRoute(ADDR_FAMILY_IPV4, route4(10, 2, 0, 0, 16), false);
                             m.AddSecureRoute(ADDR_FAMILY_IPV4, route4(10, 3, 0, 0, 16), false);
                             m.SetAppliedSecureRouteCount(ADDR_FAMILY_IPV4, 5);
                         }).get());
    EXPECT_EQ(routeTexts(stats.getSecureRoutes()), (std::vector<std::string>{"10.2.0.0/16", "10.3.0.0/16"}));
    EXPECT_TRUE(stats.getNonsecureRoutes().empty());
    EXPECT_EQ(stats.nonSecureCount(true), 0);
    std::ostringstream report;
    // With two routes listed and 5 declared as applied, the printed report must say that the list
    // is incomplete.
    report << stats;
    EXPECT_NE(report.str().find("Note: 2 of 5 routes shown"), std::string::npos);
}

// Sends hand-made records, some with a wrong length, and expects a bad record to cost its whole
// group, including the good records before it, while other groups and text facts in the same
// message are still read.
TEST(VPNStatsSessionInfo, MalformedRecordDropsOnlyItsGroup)
{
    // IPv4 secure routes: one good record and one of 17 bytes; IPv6 secure route and an
    // IPv4 non-secure route are good.
    std::vector<unsigned char> body;
    // Appends one attribute: two bytes of type, two bytes of length, both high byte first, then
    // the value. A length of 17, for example, is written as 00 11.
    auto add = [&](unsigned short type, const void* value, unsigned short length) {
        const unsigned char head[] = {static_cast<unsigned char>(type >> 8), static_cast<unsigned char>(type),
                                      static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
        body.insert(body.end(), head, head + 4);
        body.insert(body.end(), static_cast<const unsigned char*>(value),
                    static_cast<const unsigned char*>(value) + length);
    };
    const ROUTE good = route4(10, 1, 0, 0, 16);
    const ROUTE v6 = route6(0, 48);
    const ROUTE outside = route4(192, 168, 1, 0, 24);
    add(CSessionInfoTlv::ATTR_SECURE_ROUTE_V4, &good, sizeof good);
    // The header states the same shortened length that is really appended, so the framing stays
    // intact and the parser can find the next attribute. Just the size of this record is wrong for
    // a route.
    add(CSessionInfoTlv::ATTR_SECURE_ROUTE_V4, &good, sizeof good - 1);
    add(CSessionInfoTlv::ATTR_SECURE_ROUTE_V6, &v6, sizeof v6);
    add(CSessionInfoTlv::ATTR_NONSECURE_ROUTE_V4, &outside, sizeof outside);
    FW_RULE rule{};
    add(CSessionInfoTlv::ATTR_FW_RULE, &rule, sizeof rule + 0);
    // Follows a full-size rule with one cut to 40 bytes, so the expected empty firewall list shows
    // that the valid rule is discarded as well.
    add(CSessionInfoTlv::ATTR_FW_RULE, &rule, 40);
    const char host[] = "vpn.example.com";
    // Placed after the malformed records to show that reading goes on past them. The length
    // includes the terminating zero, which must not appear in the resulting host name.
    add(CSessionInfoTlv::ATTR_SG_HOST_NAME, host, sizeof host);

    SessionStats stats;
    stats.setSessionInfo(sessionInfoBody(body).get());
    EXPECT_EQ(routeTexts(stats.getSecureRoutes()), (std::vector<std::string>{"2001:DB8:0:0:0:0:0:0/48"}));
    EXPECT_EQ(routeTexts(stats.getNonsecureRoutes()), (std::vector<std::string>{"192.168.1.0/24"}));
    EXPECT_TRUE(stats.getFirewallInfo().empty());
    EXPECT_EQ(stats.fact(VPNStats::ServerHostName), "vpn.example.com");
}

// Sends two rules that differ in every field and checks that each comes back in order with its
// interface, permission, protocol, ports and address unchanged.
TEST(VPNStatsSessionInfo, FirewallRulesKeepTheirNumbers)
{
    SessionStats stats;
    stats.setSessionInfo(sessionInfoMessage([](CSessionInfoTlv& m) {
                             const struct {
                                 FW_Interface interface;
                                 FW_Permission permission;
                                 FW_Protocol protocol;
                                 uint16_t src0, src1, dst0, dst1;
                                 const char* address;
                                 uint32_t prefix;
                             } rules[] = {
                                 {FW_INTERFACE_PUBLIC, FW_PERMISSION_ALLOW, FW_PROTOCOL_TCP, 0, 65535, 443, 443, "10.1.2.0", 24},
                                 {FW_INTERFACE_PRIVATE, FW_PERMISSION_DENY, FW_PROTOCOL_UDP, 53, 53, 1000, 2000, "0.0.0.0", 0},
                             };
                             for (const auto& r : rules) {
                                 // Each rule starts zeroed, which also terminates the address
                                 // text, because the copy below leaves the last byte of the field
                                 // untouched.
                                 FW_RULE rule{};
                                 rule.interface = r.interface;
                                 rule.permission = r.permission;
                                 rule.protocol = r.protocol;
                                 rule.srcPortStart = r.src0;
                                 rule.srcPortEnd = r.src1;
                                 rule.dstPortStart = r.dst0;
                                 rule.dstPortEnd = r.dst1;
                                 std::strncpy(rule.dstAddress, r.address, sizeof rule.dstAddress - 1);
                                 rule.dstPrefixLength = r.prefix;
                                 m.AddFwRule(rule);
                             }
                         }).get());
    // Stops the test on a wrong size, since front and back on an empty list would be undefined
    // behaviour.
    ASSERT_EQ(stats.getFirewallInfo().size(), 2u);
    const FirewallInfo* first = stats.getFirewallInfo().front();
    const FirewallInfo* second = stats.getFirewallInfo().back();
    // The expected rules are built directly from the same numbers, and both sides are then
    // compared through the getters. The enumerated fields can so be checked without repeating
    // their display texts.
    const FirewallInfo expectedFirst(FW_INTERFACE_PUBLIC, FW_PERMISSION_ALLOW, FW_PROTOCOL_TCP, 0, 65535, 443, 443,
                                     "10.1.2.0", 24);
    const FirewallInfo expectedSecond(FW_INTERFACE_PRIVATE, FW_PERMISSION_DENY, FW_PROTOCOL_UDP, 53, 53, 1000, 2000,
                                      "0.0.0.0", 0);
    for (const auto& [got, want] : {std::pair{first, &expectedFirst}, std::pair{second, &expectedSecond}}) {
        EXPECT_EQ(got->getInterface(), want->getInterface());
        EXPECT_EQ(got->getPermission(), want->getPermission());
        EXPECT_EQ(got->getProtocol(), want->getProtocol());
        EXPECT_EQ(got->getSrcPortRange(), want->getSrcPortRange());
        EXPECT_EQ(got->getDstPortRange(), want->getDstPortRange());
        EXPECT_EQ(got->getDstAddr(), want->getDstAddr());
    }
    // Literal texts complement the comparison above, which would still pass if both sides were
    // formatted wrongly in the same way. A range whose ends are equal, 443 to 443, collapses to
    // the single number "443".
    EXPECT_EQ(first->getSrcPortRange(), "0-65535");
    EXPECT_EQ(first->getDstPortRange(), "443");
    EXPECT_EQ(first->getDstAddr(), "10.1.2.0/24");
}

// Shows how the operating mode and the Always-On value depend on each other in a full session
// message: without a readable Always-On value none of the three indicators changes, even if the
// mode itself is present.
TEST(VPNStatsSessionInfo, ModeIndicators)
{
    const char* const KEEP = "earlier";
    // Each row gives the text expected for the three indicators, where KEEP means that the message
    // must leave the planted text alone. A missing mode counts as no bits set and gives
    // "Disabled", provided that Always-On is present.
    const struct {
        const char* name;
        Build build;
        const char* fips;
        const char* tnd;
        const char* alwaysOn;
    } cases[] = {
        {"0x19 with Always-On 1",
         [](CSessionInfoTlv& m) {
             // 0x19 contains both 0x1, which by itself turns on just the FIPS indicator in a later
             // row, and 0x8, which turns on the trusted-network indicator in the refresh test.
             m.SetClientOperatingMode(0x19);
             m.SetAlwaysOnVPN(ALWAYS_ON_VPN_ON);
         },
         "Enabled", "Enabled", "Enabled"},
        {"0x19 without Always-On", [](CSessionInfoTlv& m) { m.SetClientOperatingMode(0x19); }, KEEP, KEEP, KEEP},
        {"no mode with Always-On 1", [](CSessionInfoTlv& m) { m.SetAlwaysOnVPN(ALWAYS_ON_VPN_ON); }, "Disabled",
         "Disabled", "Enabled"},
        {"FIPS only with Always-On 0",
         [](CSessionInfoTlv& m) {
             // With only 0x1 set, trusted-network detection must read "Disabled". An Always-On
             // value of off still counts as present, so all three indicators are written.
             m.SetClientOperatingMode(0x1);
             m.SetAlwaysOnVPN(ALWAYS_ON_VPN_OFF);
         },
         "Enabled", "Disabled", "Disabled"},
        {"mode of the wrong size",
         [](CSessionInfoTlv& m) {
             // Writes the mode as a two-byte number, which the reader is expected to reject.
             // Unlike a missing mode, this leaves all three indicators unchanged, although the
             // Always-On value beside it is valid.
             m.addNumericValue<unsigned short>(CSessionInfoTlv::ATTR_CLIENT_OPERATING_MODE, 0x19);
             m.SetAlwaysOnVPN(ALWAYS_ON_VPN_ON);
         },
         KEEP, KEEP, KEEP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionStats stats;
        for (const std::string* label : {&VPNStats::FipsMode, &VPNStats::TrustedNetworkDetectionMode,
                                         &VPNStats::AlwaysOnMode}) {
            stats.preset(*label, KEEP);
        }
        stats.setSessionInfo(sessionInfoMessage(c.build).get());
        EXPECT_EQ(stats.fact(VPNStats::FipsMode), c.fips);
        EXPECT_EQ(stats.fact(VPNStats::TrustedNetworkDetectionMode), c.tnd);
        EXPECT_EQ(stats.fact(VPNStats::AlwaysOnMode), c.alwaysOn);
    }
}

// State 1 replaces the planted network status with "Remediation Required". States 0 and 2 must end
// with "Network Accessible", so being nonzero is not enough to count as quarantined.
TEST(VPNStatsSessionInfo, QuarantineTextOnlyWhenQuarantined)
{
    const struct {
        unsigned int state;
        const char* expected;
    } cases[] = {{1, "Remediation Required"}, {0, "Network Accessible"}, {2, "Network Accessible"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        SessionStats stats;
        stats.preset(VPNStats::NetworkStatus, "Network Accessible");
        stats.setSessionInfo(sessionInfoMessage([&](CSessionInfoTlv& m) {
                                 m.SetQuarantineState(static_cast<QUARANTINE_STATE>(c.state));
                             }).get());
        EXPECT_EQ(stats.fact(VPNStats::NetworkStatus), c.expected);
    }
}

// Exercises setTNDInfo, where the two indicators are independent: a message with just the mode or
// just Always-On updates the one it carries. This differs from setSessionInfo, which changes none
// of the indicators when Always-On is missing.
TEST(VPNStatsSessionInfo, TrustedNetworkRefreshChangesOnlyItsTwoIndicators)
{
    const struct {
        const char* name;
        Build build;
        const char* tnd;
        const char* alwaysOn;
    } cases[] = {
        {"mode 0, Always-On 1",
         [](CSessionInfoTlv& m) {
             // A mode of 0 that is present gives "Disabled", whereas the last row, which has no
             // mode, must keep "earlier".
             m.SetClientOperatingMode(0);
             m.SetAlwaysOnVPN(ALWAYS_ON_VPN_ON);
         },
         "Disabled", "Enabled"},
        {"mode 0x8 only", [](CSessionInfoTlv& m) { m.SetClientOperatingMode(0x8); }, "Enabled", "earlier"},
        {"Always-On 0 only", [](CSessionInfoTlv& m) { m.SetAlwaysOnVPN(ALWAYS_ON_VPN_OFF); }, "earlier", "Disabled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionStats stats;
        stats.preset(VPNStats::FipsMode, "earlier");
        stats.preset(VPNStats::TrustedNetworkDetectionMode, "earlier");
        stats.preset(VPNStats::AlwaysOnMode, "earlier");
        stats.preset(VPNStats::ClientAddress, "10.10.0.5");
        auto message = sessionInfoMessage([&](CSessionInfoTlv& m) {
            m.SetSessionInfoScope(CSessionInfoTlv::SESSION_INFO_SCOPE_TND);
            m.setClientIPv4Addr("10.99.0.1");
            c.build(m);
        });
        stats.setTNDInfo(*message);
        EXPECT_EQ(stats.fact(VPNStats::TrustedNetworkDetectionMode), c.tnd);
        EXPECT_EQ(stats.fact(VPNStats::AlwaysOnMode), c.alwaysOn);
        EXPECT_EQ(stats.fact(VPNStats::FipsMode), "earlier");
        EXPECT_EQ(stats.fact(VPNStats::ClientAddress), "10.10.0.5");
        // A refresh must not make the object claim that it has received session information,
        // because the rest of the session facts were not taken.
        EXPECT_FALSE(stats.hasSessionInfo());
    }
}

// A null pointer must be ignored entirely: the planted fact stays, and the object still reports
// that no session information has arrived.
TEST(VPNStatsSessionInfo, NullMessageChangesNothing)
{
    SessionStats stats;
    stats.preset(VPNStats::ClientAddress, "10.10.0.5");
    stats.setSessionInfo(nullptr);
    EXPECT_FALSE(stats.hasSessionInfo());
    EXPECT_EQ(stats.fact(VPNStats::ClientAddress), "10.10.0.5");
}
