// The statistics model: lookups, stores, deep copies, firewall-list equality, the two
// reports as golden texts, and concurrent use under the class-wide lock.
#include "common/AgentStateTypes.h"
#include "vpnapi/VPNStats.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// Gives the tests the applied-route counts that the session-information update sets.
class TestStats : public VPNStats
{
public:
    // Writes straight into the four counters inherited from VPNStats. They are independent of the
    // route lists, so a test can make the number of applied routes differ from the number listed,
    // which is what brings out the "Note:" line of the report.
    void setRouteCounts(uint16_t secureV4, uint16_t secureV6, uint16_t nonSecureV4, uint16_t nonSecureV6)
    {
        m_secureRouteCountV4 = secureV4;
        m_secureRouteCountV6 = secureV6;
        m_nonSecureRouteCountV4 = nonSecureV4;
        m_nonSecureRouteCountV6 = nonSecureV6;
    }
};

// Renders the full report through the stream operator. The parameter is the base class, so plain
// VPNStats objects, TestStats and copies all go through the same path.
std::string report(const VPNStatsBase& stats)
{
    std::ostringstream os;
    os << stats;
    return os.str();
}

// Renders the short report, which has the version header and the connection statistics but no
// session facts, protocols, routes or firewall rules.
std::string shortReport(const VPNStatsBase& stats)
{
    std::ostringstream os;
    stats.StreamStats(os);
    return os.str();
}

// The statistics stored in the connection-statistics map, and a value for each.
const std::vector<std::pair<const std::string*, const char*>> CONNECTION_STATS{
    {&VPNStats::TimeConnected, "01:02:03"},
    {&VPNStats::BytesSent, "1000"},
    {&VPNStats::BytesReceived, "2000"},
    {&VPNStats::PacketsSent, "10"},
    {&VPNStats::PacketsReceived, "20"},
    {&VPNStats::ControlBytesSent, "300"},
    {&VPNStats::ControlBytesReceived, "400"},
    {&VPNStats::ControlPacketsSent, "3"},
    {&VPNStats::ControlPacketsReceived, "4"},
    {&VPNStats::EncryptedBytesSent, "1100"},
    {&VPNStats::EncryptedBytesReceived, "2100"},
    {&VPNStats::EncryptedPacketsSent, "11"},
    {&VPNStats::EncryptedPacketsReceived, "21"},
    {&VPNStats::CompressedBytesSent, "0"},
    {&VPNStats::CompressedBytesReceived, "0"},
    {&VPNStats::CompressedPacketsSent, "0"},
    {&VPNStats::CompressedPacketsReceived, "0"},
    {&VPNStats::InboundDiscarded, "1"},
    {&VPNStats::OutboundDiscarded, "2"},
    {&VPNStats::InboundBypassed, "5"},
    {&VPNStats::OutboundBypassed, "6"},
    {&VPNStats::SessionDisconnect, "None"},
};

// The session facts, and a value for each.
const std::vector<std::pair<const std::string*, const char*>> SESSION_FACTS{
    {&VPNStats::State, "Connected"},
    {&VPNStats::ClientAddress, "10.10.0.5"},
    {&VPNStats::ServerAddress, "198.51.100.7"},
    {&VPNStats::ClientAddressV6, "2001:db8::5"},
    {&VPNStats::ServerHostName, "vpn.example.com"},
    {&VPNStats::ProxyAddress, "192.0.2.8"},
    {&VPNStats::ProxyHostName, "proxy.example.com"},
    {&VPNStats::ProxyPort, "3128"},
    {&VPNStats::TunnelingMode, "Split Include"},
    {&VPNStats::TunnelingModeV6, "Tunnel All Traffic"},
    {&VPNStats::DynamicTunnelExclusion, "None"},
    {&VPNStats::DynamicTunnelInclusion, "*.corp.example"},
    {&VPNStats::FipsMode, "Disabled"},
    {&VPNStats::TrustedNetworkDetectionMode, "Enabled"},
    {&VPNStats::AlwaysOnMode, "Disabled"},
    {&VPNStats::NetworkStatus, "Network Accessible"},
    {&VPNStats::GQFMessage, "none"},
    {&VPNStats::DKVHost, "brv.example.com"},
    {&VPNStats::DKVStatus, "Unconfirmed"},
    {&VPNStats::AdministrativeDomain, "example.com"},
    {&VPNStats::ProfileName, "corp.xml"},
    {&VPNStats::MgmtTunState, "Disconnected (user tunnel active)"},
};

// Builds the state behind the golden report, so a change to any value here must be carried over to
// the expected texts and to the copy test. Protocols, routes and rules are handed over as raw
// pointers, and no test deletes them itself.
void populate(TestStats& stats)
{
    // The member setStatValue stores into the statistics map, the only one of the two maps that
    // the short report prints.
    for (const auto& [label, value] : CONNECTION_STATS) {
        stats.setStatValue(*label, value);
    }
    // Session facts go into their own map through the static overload. Storing them with the
    // member function instead would add their lines to the short report and change how empty
    // values are looked up.
    for (const auto& [label, value] : SESSION_FACTS) {
        VPNStatsBase::setStatValue(stats.getSessionStatsMap(), *label, value);
    }
    // The connected entry, with true as its last argument, is printed under "Active Protocol". The
    // one after it, disconnected and with false, is printed under "Inactive Protocol".
    stats.getProtocolInfo().push_back(new ProtocolInfo(STATE_CONNECTED, PROTOCOL_VERSION_TLS1_2,
                                                       PROTOCOL_CIPHER_ECDHE_RSA_AES256_GCM_SHA384, COMPR_NONE,
                                                       true));
    // The unknown cipher and LZS make the second block differ from the first in every line, so a
    // report that mixed up the two entries would not match.
    stats.getProtocolInfo().push_back(
        new ProtocolInfo(STATE_DISCONNECTED, PROTOCOL_VERSION_DTLS1_2, PROTOCOL_CIPHER_UNKNOWN, COMPR_LZS, false));
    stats.getSecureRoutes().push_back(new RouteInfo("10.0.0.0", "8"));
    // A null between two real routes shows that copying and reporting pass over it without losing
    // the route behind it.
    stats.getSecureRoutes().push_back(nullptr);
    // The third argument is the host name text, which the report adds in parentheses after the
    // prefix length. Routes without it end at the prefix length.
    stats.getSecureRoutes().push_back(new RouteInfo("172.16.0.0", "12", "git.corp.example"));
    stats.getNonsecureRoutes().push_back(new RouteInfo("192.168.1.0", "24"));
    // Two forms of port range are covered: equal ends, 53 to 53, print as "53", while 0 to 65535
    // prints as "0-65535".
    stats.getFirewallInfo().push_back(new FirewallInfo(FW_INTERFACE_PRIVATE, FW_PERMISSION_ALLOW, FW_PROTOCOL_UDP, 0,
                                                       65535, 53, 53, "10.0.0.0", 8));
    stats.getFirewallInfo().push_back(new FirewallInfo(FW_INTERFACE_PUBLIC, FW_PERMISSION_DENY, FW_PROTOCOL_ANY, 0,
                                                       65535, 0, 65535, "0.0.0.0", 0));
    // Secure routes: 3 + 1 = 4 applied against two real ones listed, so the report notes "2 of 4".
    // Non-secure routes: 1 + 0 = 1 applied and one listed, so no note follows them.
    stats.setRouteCounts(3, 1, 1, 0);
}

TEST(VPNStatsTest, TheFortySevenLabelsMatchTheirTable)
{
    const char* const* table = VPNStatsBase::getVpnStatsStringTable();
    // The order must be that of the string table, since the loop below compares the two by index.
    // A new label has to be inserted at the same position in both.
    const std::string* constants[] = {
        &VPNStats::State, &VPNStats::TimeConnected, &VPNStats::BytesSent, &VPNStats::BytesReceived,
        &VPNStats::PacketsSent, &VPNStats::PacketsReceived, &VPNStats::ControlBytesSent,
        &VPNStats::ControlBytesReceived, &VPNStats::ControlPacketsSent, &VPNStats::ControlPacketsReceived,
        &VPNStats::EncryptedBytesSent, &VPNStats::EncryptedBytesReceived, &VPNStats::EncryptedPacketsSent,
        &VPNStats::EncryptedPacketsReceived, &VPNStats::CompressedBytesSent, &VPNStats::CompressedBytesReceived,
        &VPNStats::CompressedPacketsSent, &VPNStats::CompressedPacketsReceived, &VPNStats::InboundDiscarded,
        &VPNStats::OutboundDiscarded, &VPNStats::InboundBypassed, &VPNStats::OutboundBypassed,
        &VPNStats::ClientAddress, &VPNStats::ServerAddress, &VPNStats::ClientAddressV6, &VPNStats::ServerHostName,
        &VPNStats::ProxyAddress, &VPNStats::ProxyHostName, &VPNStats::ProxyPort, &VPNStats::TunnelingMode,
        &VPNStats::TunnelingModeV6, &VPNStats::DynamicTunnelExclusion, &VPNStats::DynamicTunnelInclusion,
        &VPNStats::Enabled, &VPNStats::Disabled, &VPNStats::Unconfirmed, &VPNStats::FipsMode,
        &VPNStats::TrustedNetworkDetectionMode, &VPNStats::AlwaysOnMode, &VPNStats::NetworkStatus,
        &VPNStats::GQFMessage, &VPNStats::DKVHost, &VPNStats::DKVStatus, &VPNStats::AdministrativeDomain,
        &VPNStats::ProfileName, &VPNStats::SessionDisconnect, &VPNStats::MgmtTunState};
    // Stops the build when a label is added to the table's count but not to this list. Without it,
    // the loop would leave the extra table entries unchecked.
    static_assert(std::size(constants) == VPNStatsBase::STATS_LABEL_COUNT);
    for (size_t i = 0; i < std::size(constants); ++i) {
        EXPECT_EQ(*constants[i], table[i]) << i;
    }
    // Literal texts are needed too, because constants and table could change together and still
    // agree. The endings differ: "Bytes Sent: " carries a trailing blank, "BRV Status:" does not.
    // With the one blank the report adds, the first prints as "Bytes Sent:  1000", with two.
    EXPECT_EQ(VPNStats::BytesSent, "Bytes Sent: ");
    EXPECT_EQ(VPNStats::TunnelingMode, "Connection Mode (IPv4):");
    EXPECT_EQ(VPNStats::DKVStatus, "BRV Status:");
    EXPECT_EQ(VPNStats::MgmtTunState, "Management Connection State: ");
    // The translated label equals the untranslated text in the test environment, which the golden
    // reports below rely on.
    EXPECT_EQ(VPNStats::getTranslatedLabel(VPNStats::BytesSent), "Bytes Sent: ");
}

TEST(VPNStatsTest, FreshObjectAnswersNotAvailable)
{
    VPNStats stats;
    // Walks the whole table, including Enabled, Disabled and Unconfirmed, which serve as values
    // rather than as keys. A lookup that finds nothing answers with the placeholder, so callers
    // can't tell a known label without a value from an unknown one.
    for (unsigned int i = 0; i < VPNStatsBase::STATS_LABEL_COUNT; ++i) {
        EXPECT_EQ(stats.getStatValue(VPNStatsBase::getVpnStatsStringTable()[i]), "Not Available");
    }
    EXPECT_EQ(stats.getStatValue("no such label"), "Not Available");
    EXPECT_FALSE(stats.hasSessionInfo());
    EXPECT_TRUE(stats.getSecureRoutes().empty());
    EXPECT_TRUE(stats.getNonsecureRoutes().empty());
    EXPECT_TRUE(stats.getProtocolInfo().empty());
    EXPECT_TRUE(stats.getFirewallInfo().empty());
}

TEST(VPNStatsTest, LookupPrefersStatisticsEvenEmptyButSkipsEmptySessionFacts)
{
    VPNStats stats;
    // The two maps treat an empty value differently. In the statistics map it counts as stored and
    // comes back as "". In the session map it counts as absent, so the lookup goes on to "Not
    // Available".
    stats.setStatValue(VPNStats::BytesSent, "");
    VPNStatsBase::setStatValue(stats.getSessionStatsMap(), VPNStats::ServerHostName, "");
    EXPECT_EQ(stats.getStatValue(VPNStats::BytesSent), "");
    EXPECT_EQ(stats.getStatValue(VPNStats::ServerHostName), "Not Available");

    // Storing under a label already present replaces its value: after "", "1" and "2" the map
    // still has one entry, and it reads "2".
    stats.setStatValue(VPNStats::BytesSent, "1");
    stats.setStatValue(VPNStats::BytesSent, "2");
    EXPECT_EQ(stats.getStatsMap().size(), 1u);
    EXPECT_EQ(stats.getStatValue(VPNStats::BytesSent), "2");
}

TEST(VPNStatsTest, EveryLabelReadsBackWhatWasStored)
{
    TestStats stats;
    populate(stats);
    // The two lists hold 22 labels each. Together with the three value words Enabled, Disabled and
    // Unconfirmed they make up the 47 labels of the table.
    for (const auto* list : {&CONNECTION_STATS, &SESSION_FACTS}) {
        for (const auto& [label, value] : *list) {
            // The lookup searches both maps, so the reader need not know which one a label was
            // stored in.
            EXPECT_EQ(stats.getStatValue(*label), value) << *label;
        }
    }
}

TEST(VPNStatsTest, CopiesAreDeepAndIndependent)
{
    // The source lives on the heap so that it can be destroyed before the copies are read. A copy
    // that shared its pointers would then read freed memory.
    auto source = std::make_unique<TestStats>();
    populate(*source);
    VPNStats copy(*source);
    VPNStats assigned;
    // Gives the target a value the source lacks. Assignment has to replace the old contents, not
    // merge into them, so this label must be gone afterwards.
    assigned.setStatValue("stale", "x");
    assigned = *source;
    // Kept for comparing addresses only; it dangles after the reset below and must not be
    // dereferenced.
    const RouteInfo* sourceRoute = source->getSecureRoutes().front();
    source.reset();

    for (VPNStats* c : {&copy, &assigned}) {
        ASSERT_EQ(c->getSecureRoutes().size(), 2u);  // the null route is not copied
        // Both copies were made while the source route still existed, so an equal address could
        // only mean that the pointer was shared, not that its memory had been reused.
        EXPECT_NE(c->getSecureRoutes().front(), sourceRoute);
        EXPECT_EQ(c->getSecureRoutes().back()->getHostNames(), "git.corp.example");
        EXPECT_EQ(c->getNonsecureRoutes().size(), 1u);
        EXPECT_EQ(c->getProtocolInfo().size(), 2u);
        EXPECT_EQ(c->getFirewallInfo().size(), 2u);
        EXPECT_EQ(c->getStatValue(VPNStats::BytesSent), "1000");
        EXPECT_EQ(c->getStatValue(VPNStats::ProfileName), "corp.xml");
        EXPECT_EQ(c->getStatValue("stale"), "Not Available");
    }
    std::string before = report(assigned);
    // Self-assignment must leave the object as it was. An operator that cleared its lists before
    // copying from the other side would empty them here, and the report would lose its routes and
    // rules.
    assigned = assigned;
    EXPECT_EQ(report(assigned), before);
    EXPECT_EQ(report(copy), before);
}

TEST(VPNStatsTest, FirewallListEquality)
{
    VPNStats a;
    VPNStats b;
    EXPECT_TRUE(a.IsFirewallInfoEqual(b));

    FirewallInfo dns(FW_INTERFACE_PRIVATE, FW_PERMISSION_ALLOW, FW_PROTOCOL_UDP, 0, 65535, 53, 53, "10.0.0.0", 8);
    FirewallInfo web(FW_INTERFACE_PUBLIC, FW_PERMISSION_ALLOW, FW_PROTOCOL_TCP, 0, 65535, 443, 443, "0.0.0.0", 0);
    // Each list gets its own FirewallInfo objects, so the comparison has to go by content;
    // comparing pointers would fail for equal rules.
    a.getFirewallInfo() = {new FirewallInfo(dns), new FirewallInfo(web)};
    b.getFirewallInfo() = {new FirewallInfo(web), new FirewallInfo(dns)};
    EXPECT_FALSE(a.IsFirewallInfoEqual(b));  // same rules, other order
    // The list holds raw pointers, and assigning over it would delete none of them. It is
    // therefore cleared through the object before it gets new contents.
    b.clearFirewallInfo();
    b.getFirewallInfo() = {new FirewallInfo(dns), new FirewallInfo(web)};
    EXPECT_TRUE(a.IsFirewallInfoEqual(b));
    // Lengths are now 2 and 3. The extra null counts as an entry, so the lists differ although
    // their real rules agree.
    b.getFirewallInfo().push_back(nullptr);
    EXPECT_FALSE(a.IsFirewallInfoEqual(b));  // other length
    a.getFirewallInfo().push_back(nullptr);
    EXPECT_TRUE(a.IsFirewallInfoEqual(b));   // a pair of nulls is passed over
    // Both lists now have four entries, so length no longer decides. The first pair is a null
    // against a rule, and a null on one side only is a mismatch.
    a.getFirewallInfo().push_front(nullptr);
    b.getFirewallInfo().push_front(new FirewallInfo(dns));
    EXPECT_FALSE(a.IsFirewallInfoEqual(b));  // exactly one null
}

TEST(VPNStatsTest, DisconnectClearsOnlyTheSessionFlag)
{
    TestStats stats;
    populate(stats);
    stats.setDisconnected();
    EXPECT_FALSE(stats.hasSessionInfo());
    // The counters outlive the disconnect, so final statistics can still be read once the session
    // flag is gone.
    EXPECT_EQ(stats.getStatValue(VPNStats::BytesSent), "1000");
}

TEST(VPNStatsTest, ReportOfAFreshObject)
{
    VPNStats stats;
    // The two state lines, the four tunnel lines and the section headings are printed even without
    // values, with the placeholder where a value belongs. Connection statistics have no such
    // fallback: their map is empty, so no line appears between the two states.
    EXPECT_EQ(report(stats),
              "Vexlo Morrowline Version 5.1.0.136\n"
              "\n"
              "VPN Stats\n"
              "    Connection State:  Not Available\n"
              "    Management Connection State:  Not Available\n"
              "\n"
              "Protocol Info\n"
              "\n"
              "Tunnel Mode (IPv4): Not Available\n"
              "Tunnel Mode (IPv6): Not Available\n"
              "Dynamic Tunnel Exclusion: Not Available\n"
              "Dynamic Tunnel Inclusion: Not Available\n"
              "\n"
              "Routes\n"
              "Firewall Rules\n");
    EXPECT_EQ(shortReport(stats),
              "Vexlo Morrowline Version 5.1.0.136\n"
              "\n"
              "VPN Stats\n"
              "\n");
}

TEST(VPNStatsTest, ReportOfAPopulatedObject)
{
    TestStats stats;
    populate(stats);
    // The lines come in label order, not in the order populate() stored them: "Bytes Received"
    // precedes "Bytes Sent", and "Time Connected", stored first, is last. Both reports contain
    // this same block, so it is written once and used in each expected text.
    const std::string statLines =
        "    Bytes Received:  2000\n"
        "    Bytes Sent:  1000\n"
        "    Compressed Bytes Received:  0\n"
        "    Compressed Bytes Sent:  0\n"
        "    Compressed Packets Received:  0\n"
        "    Compressed Packets Sent:  0\n"
        "    Control Bytes Received:  400\n"
        "    Control Bytes Sent:  300\n"
        "    Control Packets Received:  4\n"
        "    Control Packets Sent:  3\n"
        "    Encrypted Bytes Received:  2100\n"
        "    Encrypted Bytes Sent:  1100\n"
        "    Encrypted Packets Received:  21\n"
        "    Encrypted Packets Sent:  11\n"
        "    Inbound Bypassed Packets:  5\n"
        "    Inbound Discarded Packets:  1\n"
        "    Outbound Bypassed Packets:  6\n"
        "    Outbound Discarded Packets:  2\n"
        "    Packets Received:  20\n"
        "    Packets Sent:  10\n"
        "    Session Disconnect:  None\n"
        "    Time Connected:  01:02:03\n";
    // The connection state goes before the statistics and the management state after them.
    // Networks are padded to a common column so that prefix lengths line up. Each firewall line
    // ends in a blank, which belongs to the expected text and must survive editing.
    EXPECT_EQ(report(stats),
              "Vexlo Morrowline Version 5.1.0.136\n"
              "\n"
              "VPN Stats\n"
              "    Connection State:  Connected\n" +
                  statLines +
                  "    Management Connection State:  Disconnected (user tunnel active)\n"
                  "\n"
                  "Protocol Info\n"
                  "    Active Protocol\n"
                  "        Protocol Cipher:  ECDHE_RSA_AES256_GCM_SHA384\n"
                  "        Protocol Compression:  None\n"
                  "        Protocol State:  Connected\n"
                  "        Protocol:  TLSv1.2\n"
                  "    Inactive Protocol\n"
                  "        Protocol Cipher:  Unknown\n"
                  "        Protocol Compression:  LZS\n"
                  "        Protocol State:  Disconnected\n"
                  "        Protocol:  DTLSv1.2\n"
                  "\n"
                  "Tunnel Mode (IPv4): Split Include\n"
                  "Tunnel Mode (IPv6): Tunnel All Traffic\n"
                  "Dynamic Tunnel Exclusion: None\n"
                  "Dynamic Tunnel Inclusion: *.corp.example\n"
                  "\n"
                  "Routes\n"
                  "    Secure Routes\n"
                  "        10.0.0.0                                8\n"
                  "        172.16.0.0                              12  (git.corp.example)\n"
                  "    Note: 2 of 4 routes shown\n"
                  "\n"
                  "    Non-tunneled Routes\n"
                  "        192.168.1.0                             24\n"
                  "\n"
                  "Firewall Rules\n"
                  "    Firewall Rules\n"
                  "        Private Allow UDP 0-65535 10.0.0.0/8 53 \n"
                  "        Public Deny ANY 0-65535 0.0.0.0/0 0-65535 \n"
                  "\n");
    // Same object, but the session facts are left out: neither of the two state lines appears,
    // although both have values.
    EXPECT_EQ(shortReport(stats),
              "Vexlo Morrowline Version 5.1.0.136\n"
              "\n"
              "VPN Stats\n" +
                  statLines + "\n");
}

TEST(VPNStatsTest, NoteOnlyWhenFewerRoutesAreListedThanApplied)
{
    TestStats stats;
    stats.getSecureRoutes().push_back(new RouteInfo("10.0.0.0", "8"));
    stats.getSecureRoutes().push_back(new RouteInfo("10.1.0.0", "16"));
    // Applied routes are the sum of both address families: 1 + 1 = 2, equal to the two listed, so
    // no note.
    stats.setRouteCounts(1, 1, 0, 0);
    EXPECT_EQ(report(stats).find("Note:"), std::string::npos);
    // 3 + 1 = 4 applied against two listed. The lists did not change, so the counts alone bring
    // out the note.
    stats.setRouteCounts(3, 1, 0, 0);
    EXPECT_NE(report(stats).find("    Note: 2 of 4 routes shown\n"), std::string::npos);
}

// The IPC thread updates the live object while other threads take copies and read values;
// under the class-wide lock no reader ever sees a torn value.
TEST(VPNStatsTest, ConcurrentUpdatesAndCopies)
{
    VPNStats live;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            // Every stored value ends in forty x characters, for example "17xxx...", which lets a
            // reader recognise a complete value. The length also exceeds the inline buffer of
            // common std::string implementations, so the text sits on the heap, where an unguarded
            // read would be most likely to show.
            live.setStatValue(VPNStats::BytesSent, std::to_string(i) + std::string(40, 'x'));
            VPNStatsBase::setStatValue(live.getSessionStatsMap(), VPNStats::ServerHostName,
                                       "host-" + std::to_string(i));
        }
    });
    std::vector<std::thread> readers;
    std::atomic<int> torn{0};
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                // Copies the whole object while the writer changes both of its maps. The copy
                // belongs to this thread alone, so streaming it below competes with the writer for
                // nothing but class-wide state.
                VPNStats copy(live);
                std::string sent = live.getStatValue(VPNStats::BytesSent);
                // "Not Available" is a legitimate answer as long as the writer has not stored its
                // first value; anything else must contain the full marker.
                if (sent != "Not Available" && sent.find(std::string(40, 'x')) == std::string::npos) {
                    ++torn;
                }
                std::ostringstream os;
                os << copy;
                VPNStats fresh;  // re-translates the class-wide "Not Available"
                (void)fresh.getStatValue(VPNStats::BytesReceived);
            }
        });
    }
    // The readers are joined while the writer still runs, so their 3 x 500 rounds are not left to
    // run against an idle object.
    for (auto& t : readers) {
        t.join();
    }
    // Must come before the join: the writer loops until it sees the flag, so joining first would
    // never return.
    stop = true;
    writer.join();
    EXPECT_EQ(torn, 0);
}

}  // namespace
