// The statistics update from the agent's state and statistics messages: the values given
// back to the agent link, the labels stored (tables of cases), the protocol records read
// by tunnel occurrence, the connection statistics and the resets after a disconnect.
// Messages are built with the message classes and read back from their wire form, as the
// agent link receives them. The catalogue has no translations here: texts are English.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "common/AgentStateTypes.h"
#include "ipc/CExtensibleStats.h"
#include "ipc/CStateTlv.h"
#include "ipc/CStatisticsTlv.h"
#include "vpnapi/VPNStats.h"

namespace {

// A state report as received: built by fill, then read from its wire form.
std::unique_ptr<CStateTlv> receivedState(const std::function<void(CStateTlv&)>& fill)
{
    // Starts at -1 so that the check below fails if the constructor does not store a result.
    long rc = -1;
    CStateTlv built(rc);
    EXPECT_EQ(rc, 0);
    fill(built);
    CIpcMessage* raw = nullptr;
    EXPECT_EQ(built.getIpcMessage(raw), 0);
    // The smart pointer takes the raw message at once, so that every return below releases it.
    CIpcMessagePtr msg(raw);
    // The checks above are EXPECT because an ASSERT needs a function returning void. A missing
    // message is therefore returned as null, and the caller has to test the pointer before using
    // it.
    if (!msg) return nullptr;
    auto received = std::make_unique<CStateTlv>(rc, *msg);
    EXPECT_EQ(rc, 0);
    return received;
}

// The counterpart of receivedState for statistics: the counters are packed into a message and
// parsed again, so a test also covers what the wire form keeps of them. It returns null if no
// message could be built.
std::unique_ptr<CStatisticsTlv> receivedStatistics(CExtensibleStats& stats)
{
    long rc = -1;
    CStatisticsTlv built(rc);
    EXPECT_EQ(built.SetStatisticsInfo(stats), 0);
    CIpcMessage* raw = nullptr;
    EXPECT_EQ(built.getIpcMessage(raw), 0);
    CIpcMessagePtr msg(raw);
    if (!msg) return nullptr;
    auto received = std::make_unique<CStatisticsTlv>(rc, *msg);
    EXPECT_EQ(rc, 0);
    return received;
}

// Collects what setStateInfo hands back. The starting values, such as 0xBAD, 9 and an environment
// of 0, are ones that no test here expects, so an output that was never written shows up as a
// mismatch instead of passing by chance.
struct StateOut
{
    STATE state = STATE_UNDEFINED;
    VPNCON_SUBSTATE subState = static_cast<VPNCON_SUBSTATE>(0xBAD);
    STATE mgmtState = STATE_UNDEFINED;
    VPNCON_SUBSTATE mgmtSubState = static_cast<VPNCON_SUBSTATE>(0xBAD);
    NETENV_STATE env = static_cast<NETENV_STATE>(0);
    NETCTRL_STATE ctrl = static_cast<NETCTRL_STATE>(9);
    NETWORK_TYPE type = static_cast<NETWORK_TYPE>(9);
    bool result = false;
};

// Passes the message on unchecked, null included, since one test relies on that to see how a
// missing report is refused.
StateOut applyState(VPNStatsBase& stats, const CStateTlv* message)
{
    StateOut out;
    out.result = stats.setStateInfo(message, out.state, out.subState, out.mgmtState, out.mgmtSubState, out.env,
                                    out.ctrl, out.type);
    return out;
}

// Looks the label up with find, because operator[] would insert a missing one and so change the
// map that a test goes on to inspect. "<absent>" keeps a label that was never stored apart from
// one stored with a default text.
std::string sessionFact(VPNStatsBase& stats, const std::string& label)
{
    auto& map = stats.getSessionStatsMap();
    auto it = map.find(label);
    return it == map.end() ? "<absent>" : it->second;
}

// The same lookup in the map of traffic and time statistics, which is separate from the session
// facts and is cleared at other moments.
std::string statistic(VPNStatsBase& stats, const std::string& label)
{
    auto& map = stats.getStatsMap();
    auto it = map.find(label);
    return it == map.end() ? "<absent>" : it->second;
}

}  // namespace

TEST(StatsUpdate, StateReportGivesTheSessionStateAndItsText)
{
    // Marks an attribute that the message shall not carry at all, as opposed to one carrying an
    // odd value.
    constexpr uint32_t ABSENT = 0xFFFFFFFF;
    // An aggregate state of 2 turns a connected session into a reconnecting one, and the sub-state
    // is then dropped: session 1, aggregate 2, sub-state 2 gives "Reconnecting" with sub-state 0.
    // An aggregate of 4 changes nothing, and neither does 2 on a session that is disconnecting.
    // Sub-state 12 combines the bits 8 and 4: it is handed back as it came, but the text carries
    // no note. State 7 is also returned unchanged although its text reads "Disconnected".
    const struct {
        const char* what;
        uint32_t session, aggregate, subState;
        STATE state;
        uint32_t outSubState;
        const char* text;
    } cases[] = {
        {"connected over tunnels reconnecting", 1, 2, 2, STATE_RECONNECTING, 0, "Reconnecting"},
        {"connected, aggregate disconnected", 1, 4, 2, STATE_CONNECTED, 2, "Connected (session expiring soon)"},
        {"connected, aggregate connected", 1, 1, 0, STATE_CONNECTED, 0, "Connected"},
        {"connected, no aggregate", 1, ABSENT, 0, STATE_CONNECTED, 0, "Connected"},
        {"aggregate only replaces Connected", 3, 2, 0, STATE_DISCONNECTING, 0, "Disconnecting"},
        {"disconnected, trusted network", 4, ABSENT, 8, STATE_DISCONNECTED, 8, "Disconnected (trusted network)"},
        {"sub-state of several bits is not shown", 4, ABSENT, 12, STATE_DISCONNECTED, 12, "Disconnected"},
        {"authenticating reads as disconnected", 7, ABSENT, 0, STATE_AUTHENTICATING, 0, "Disconnected"},
        {"no session state", ABSENT, 2, 8, STATE_DISCONNECTED, 0, "Disconnected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto message = receivedState([&](CStateTlv& m) {
            if (c.session != ABSENT) m.setSessionState(static_cast<STATE>(c.session));
            if (c.aggregate != ABSENT) m.setAggregateTunnelState(static_cast<STATE>(c.aggregate));
            // The sub-state is always sent. The last row depends on this: without a session state,
            // neither the 8 sent here nor the aggregate is taken over, and the defaults remain.
            m.setSessionSubState(static_cast<VPNCON_SUBSTATE>(c.subState));
        });
        ASSERT_TRUE(message);
        VPNStats stats;
        const StateOut out = applyState(stats, message.get());
        EXPECT_TRUE(out.result);
        EXPECT_EQ(out.state, c.state);
        EXPECT_EQ(out.subState, c.outSubState);
        EXPECT_EQ(sessionFact(stats, VPNStats::State), c.text);
        // The same text must be reachable through the general lookup and not just through the
        // session map.
        EXPECT_EQ(stats.getStatValue(VPNStats::State), c.text);
    }
}

TEST(StatsUpdate, NetworkValuesDefaultAndFeedTheNetworkStatus)
{
    constexpr uint32_t ABSENT = 0xFFFFFFFF;
    // Absent values default to accessible, available and undefined. The stored status is the short
    // environment text while control is available, so 8/2 gives "Web Auth"; otherwise the control
    // text replaces it, so 1/1 gives "Network Access: Blocked" and not the missing connectivity.
    // Environment 128 is passed back unchanged and merely has no text of its own.
    const struct {
        uint32_t env, ctrl, type;
        NETENV_STATE outEnv;
        NETCTRL_STATE outCtrl;
        NETWORK_TYPE outType;
        const char* status;
    } cases[] = {
        {ABSENT, ABSENT, ABSENT, NETENV_ACCESSIBLE, NETCTRL_AVAILABLE, NETWORK_UNDEFINED, "Available"},
        {8, 2, 0, NETENV_WEB_AUTH_REQUIRED, NETCTRL_AVAILABLE, NETWORK_TRUSTED, "Web Auth"},
        {4, 2, 1, NETENV_LIMITED_DNS_FAILURE, NETCTRL_AVAILABLE, NETWORK_UNTRUSTED, "No DNS"},
        {32, 0, 1, NETENV_ACCESSIBLE, NETCTRL_RESTRICTED, NETWORK_UNTRUSTED, "Network Access: Restricted"},
        {1, 1, 2, NETENV_NO_CONNECTIVITY, NETCTRL_BLOCKED, NETWORK_UNDEFINED, "Network Access: Blocked"},
        {128, 2, 2, static_cast<NETENV_STATE>(128), NETCTRL_AVAILABLE, NETWORK_UNDEFINED, "Unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.env << "/" << c.ctrl << "/" << c.type);
        auto message = receivedState([&](CStateTlv& m) {
            m.setSessionState(STATE_DISCONNECTED);
            if (c.env != ABSENT) m.setNetEnvState(static_cast<NETENV_STATE>(c.env));
            if (c.ctrl != ABSENT) m.setNetCtrlState(static_cast<NETCTRL_STATE>(c.ctrl));
            if (c.type != ABSENT) m.setNetType(static_cast<NETWORK_TYPE>(c.type));
        });
        ASSERT_TRUE(message);
        // A new object per row, so that a label left by an earlier row cannot satisfy the check.
        VPNStats stats;
        const StateOut out = applyState(stats, message.get());
        EXPECT_EQ(out.env, c.outEnv);
        EXPECT_EQ(out.ctrl, c.outCtrl);
        EXPECT_EQ(out.type, c.outType);
        EXPECT_EQ(sessionFact(stats, VPNStats::NetworkStatus), c.status);
    }
}

TEST(StatsUpdate, QuarantineStatusStaysOnlyWhileConnected)
{
    // The message carries no network values, so a recalculated status would be "Available".
    // Finding "Remediation Required" after a connected report means the stored status was
    // deliberately kept; any other state listed overwrites it.
    const struct {
        STATE state;
        const char* status;
    } cases[] = {{STATE_CONNECTED, "Remediation Required"}, {STATE_RECONNECTING, "Available"},
                 {STATE_DISCONNECTED, "Available"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        VPNStats stats;
        // Writes straight into the map to stand for a quarantine noted before this report arrived.
        VPNStatsBase::setStatValue(stats.getSessionStatsMap(), VPNStats::NetworkStatus, "Remediation Required");
        auto message = receivedState([&](CStateTlv& m) { m.setSessionState(c.state); });
        ASSERT_TRUE(message);
        applyState(stats, message.get());
        EXPECT_EQ(sessionFact(stats, VPNStats::NetworkStatus), c.status);
    }
}

TEST(StatsUpdate, ConnectingStartsTheSessionFactsAfresh)
{
    VPNStats stats;
    // Two session facts and one traffic counter are seeded, in two different maps, to see which of
    // them a new connection wipes.
    VPNStatsBase::setStatValue(stats.getSessionStatsMap(), VPNStats::ClientAddress, "10.0.0.5");
    VPNStatsBase::setStatValue(stats.getSessionStatsMap(), VPNStats::FipsMode, "Enabled");
    VPNStatsBase::setStatValue(stats.getStatsMap(), VPNStats::BytesSent, "7");

    // Reconnecting continues the same session, so the client address has to survive. This runs
    // before the connecting report, which would have removed the address already.
    auto reconnecting = receivedState([](CStateTlv& m) { m.setSessionState(STATE_RECONNECTING); });
    applyState(stats, reconnecting.get());
    EXPECT_EQ(sessionFact(stats, VPNStats::ClientAddress), "10.0.0.5");

    // Connecting empties the session facts first and then stores those of the report itself. What
    // remains is exactly the labels that a state report writes, even with nothing but a session
    // state in it; the address and the FIPS mode are gone.
    auto connecting = receivedState([](CStateTlv& m) { m.setSessionState(STATE_CONNECTING); });
    applyState(stats, connecting.get());
    std::vector<std::string> labels;
    for (const auto& [label, value] : stats.getSessionStatsMap()) labels.push_back(label);
    std::vector<std::string> expected{VPNStats::State, VPNStats::MgmtTunState, VPNStats::NetworkStatus,
                                      VPNStats::DKVStatus, VPNStats::DKVHost};
    // The labels were collected in the key order of the map, so the expected list is sorted by
    // label text before the two are compared.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(labels, expected);
    EXPECT_EQ(sessionFact(stats, VPNStats::State), "Connecting");
    // The counters live in the other map and are not reset by a connecting report.
    EXPECT_EQ(statistic(stats, VPNStats::BytesSent), "7");
}

TEST(StatsUpdate, ApplianceStatusAndHost)
{
    constexpr uint32_t ABSENT = 0xFFFFFFFF;
    // Status 1 and 2 have texts of their own; any other value listed, and a missing one, reads
    // "Unconfirmed". The host is handled independently: it is stored even when the status is
    // absent, and an enabled status without a host does not invent one.
    const struct {
        uint32_t status;
        const char* host;
        const char* statusText;
        const char* hostText;
    } cases[] = {
        {1, "dkv.example.com", "Enabled", "dkv.example.com"},
        {2, nullptr, "Disabled", nullptr},
        {7, nullptr, "Unconfirmed", nullptr},
        {ABSENT, "dkv.example.com", "Unconfirmed", "dkv.example.com"},
        {1, nullptr, "Enabled", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.status << " " << (c.host ? c.host : "-"));
        // No session state is set here, so these rows also show that the appliance values are read
        // without one.
        auto message = receivedState([&](CStateTlv& m) {
            if (c.status != ABSENT) m.SetDKVStatus(static_cast<DKV_STATUS>(c.status));
            if (c.host) m.SetDKVHostAddr(c.host);
        });
        ASSERT_TRUE(message);
        VPNStats stats;
        applyState(stats, message.get());
        EXPECT_EQ(sessionFact(stats, VPNStats::DKVStatus), c.statusText);
        // A null hostText stands for the not-available text, which is asked from the class so that
        // the table need not repeat it.
        EXPECT_EQ(sessionFact(stats, VPNStats::DKVHost), c.hostText ? c.hostText : VPNStatsBase::getNotAvailable());
    }
}

TEST(StatsUpdate, ManagementTunnelStateAndText)
{
    constexpr uint32_t ABSENT = 0xFFFFFFFF;
    // The management tunnel uses the same wording as the session but adds its gateway: sub-state 2
    // with a host gives both in one pair of brackets. The last row sends sub-state 4 without a
    // state; it must not turn into "Disconnected (disabled)", because the sub-state is read only
    // together with its state.
    const struct {
        const char* what;
        uint32_t state, subState;
        const char* host;
        STATE outState;
        uint32_t outSubState;
        const char* text;
    } cases[] = {
        {"connected with its gateway", 1, 0, "mgmt.example.com", STATE_CONNECTED, 0, "Connected (mgmt.example.com)"},
        {"expiring", 1, 2, "mgmt.example.com", STATE_CONNECTED, 2, "Connected (mgmt.example.com - session expiring soon)"},
        {"disabled", 4, 4, nullptr, STATE_DISCONNECTED, 4, "Disconnected (disabled)"},
        {"sub-state without state is not read", ABSENT, 4, nullptr, STATE_DISCONNECTED, 0, "Disconnected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto message = receivedState([&](CStateTlv& m) {
            // The user session stays connected in every row, so that the final check can tell
            // whether the management state leaks into it, for example in the row where the
            // management tunnel is disconnected.
            m.setSessionState(STATE_CONNECTED);
            if (c.state != ABSENT) m.setMgmtTunSessionState(static_cast<STATE>(c.state));
            m.setMgmtTunSessionSubState(static_cast<VPNCON_SUBSTATE>(c.subState));
            if (c.host) m.setMgmtTunSGHostName(c.host);
        });
        ASSERT_TRUE(message);
        VPNStats stats;
        const StateOut out = applyState(stats, message.get());
        EXPECT_EQ(out.mgmtState, c.outState);
        EXPECT_EQ(out.mgmtSubState, c.outSubState);
        EXPECT_EQ(sessionFact(stats, VPNStats::MgmtTunState), c.text);
        EXPECT_EQ(out.state, STATE_CONNECTED);
    }
}

TEST(StatsUpdate, ProtocolRecordsAreReadPerTunnelOccurrence)
{
    using Fill = std::function<void(CStateTlv&)>;
    // Describes one tunnel by adding one occurrence of each attribute. Nothing in the message
    // links the four; the reader pairs them by position, the second cipher with the second state
    // and so on. A tunnel that leaves one out therefore has to come last, or later values would
    // move up to the wrong tunnel.
    const auto tunnel = [](CStateTlv& m, STATE s, ProtocolVersion v, ProtocolCipher c, COMPR_ALGORITHM z) {
        m.addTunnelState(s);
        m.addTunnelProtocolVersion(v);
        m.addTunnelProtocolCipher(c);
        m.addTunnelComprAlgorithm(z);
    };
    // A tunnel with a missing attribute ends the reading with a false result, but the records made
    // before it stay. A tunnel whose attribute is present but unreadable is just skipped: the
    // result stays true and the next tunnel keeps its own number. Where no active index is sent,
    // the first tunnel counts as active.
    const struct {
        const char* what;
        Fill fill;
        bool result;
        std::vector<std::pair<const char*, bool>> records;  // protocol text, active
    } cases[] = {
        {"no tunnel", [](CStateTlv&) {}, true, {}},
        {"two tunnels, the second active",
         [&](CStateTlv& m) {
             m.setTunnelCount(2);
             m.setActiveTunnelIndex(1);
             tunnel(m, STATE_CONNECTED, PROTOCOL_VERSION_TLS1_2, PROTOCOL_CIPHER_AES_256_SHA1, COMPR_NONE);
             tunnel(m, STATE_CONNECTED, PROTOCOL_VERSION_DTLS1_2, PROTOCOL_CIPHER_AES_128_SHA1, COMPR_DEFLATE);
         },
         true,
         {{"TLSv1.2", false}, {"DTLSv1.2", true}}},
        {"the second tunnel's cipher missing",
         [&](CStateTlv& m) {
             // Two tunnels are announced, but the second has no cipher. Only the TLS record is
             // expected, marked active because the message names no index.
             m.setTunnelCount(2);
             tunnel(m, STATE_CONNECTED, PROTOCOL_VERSION_TLS1_2, PROTOCOL_CIPHER_AES_256_SHA1, COMPR_NONE);
             m.addTunnelState(STATE_CONNECTED);
             m.addTunnelProtocolVersion(PROTOCOL_VERSION_DTLS1_2);
             m.addTunnelComprAlgorithm(COMPR_NONE);
         },
         false,
         {{"TLSv1.2", true}}},
        {"the first tunnel's cipher unreadable",
         [&](CStateTlv& m) {
             m.setTunnelCount(2);
             m.setActiveTunnelIndex(1);
             // Two bytes are too short to be read as a cipher.
             const unsigned char shortCipher[2] = {5, 0};
             // The typed call cannot produce a malformed value, so the attribute is added raw. It
             // has to precede the proper cipher to become occurrence 0. The second tunnel must
             // then still find its cipher at occurrence 1 and match active index 1.
             m.AddAttribute(CStateTlv::ATTR_TUNNEL_PROTOCOL_CIPHER, 2, shortCipher, false);
             m.addTunnelProtocolCipher(PROTOCOL_CIPHER_AES_128_SHA1);
             // The attributes are grouped by kind here instead of by tunnel. Only the order within
             // one kind decides which tunnel a value belongs to.
             m.addTunnelState(STATE_CONNECTED);
             m.addTunnelState(STATE_CONNECTED);
             m.addTunnelProtocolVersion(PROTOCOL_VERSION_TLS1_2);
             m.addTunnelProtocolVersion(PROTOCOL_VERSION_DTLS1_2);
             m.addTunnelComprAlgorithm(COMPR_NONE);
             m.addTunnelComprAlgorithm(COMPR_NONE);
         },
         true,
         {{"DTLSv1.2", true}}},
        {"a count far beyond the tunnels described",
         [&](CStateTlv& m) {
             // The count comes from the message and may be nonsense. Reading has to stop at the
             // first tunnel that is not described, here after one record, and must not run or
             // reserve memory for the announced four billion.
             m.setTunnelCount(0xFFFFFFFF);
             tunnel(m, STATE_CONNECTED, PROTOCOL_VERSION_TLS1_3, PROTOCOL_CIPHER_AES_256_SHA1, COMPR_NONE);
         },
         false,
         {{"TLSv1.3", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto message = receivedState([&](CStateTlv& m) {
            m.setSessionState(STATE_CONNECTED);
            c.fill(m);
        });
        ASSERT_TRUE(message);
        VPNStats stats;
        // A leftover record from an earlier report. It has to disappear in every row, including
        // the one without tunnels, where an empty list is expected. The test hands the pointer
        // over and does not delete it.
        stats.getProtocolInfo().push_back(
            new ProtocolInfo(STATE_DISCONNECTED, PROTOCOL_VERSION_SSL, PROTOCOL_CIPHER_UNKNOWN, COMPR_NONE, true));
        const StateOut out = applyState(stats, message.get());
        EXPECT_EQ(out.result, c.result);
        // This has to be an ASSERT: the loop below advances through the expected records without
        // checking for their end, so a longer list would read past it.
        ASSERT_EQ(stats.getProtocolInfo().size(), c.records.size());
        auto expected = c.records.begin();
        for (const ProtocolInfo* record : stats.getProtocolInfo()) {
            EXPECT_EQ(record->getProtocolValue(ProtocolInfo::Protocol), expected->first);
            EXPECT_EQ(record->isActive(), expected->second);
            // The leftover record was created as disconnected, so this also tells a fresh record
            // from the old one.
            EXPECT_EQ(record->getProtocolValue(ProtocolInfo::State), "Connected");
            ++expected;
        }
    }
}

// A missing report returns false, yet every output is still set to its default, so a caller that
// ignores the result does not work with uninitialised values. The session map stays empty: no
// label is stored, not even a default text.
TEST(StatsUpdate, NullStateReportIsRefusedWithTheDefaults)
{
    VPNStats stats;
    const StateOut out = applyState(stats, nullptr);
    EXPECT_FALSE(out.result);
    EXPECT_EQ(out.state, STATE_DISCONNECTED);
    EXPECT_EQ(out.subState, VPNCON_SUBSTATE_NORMAL);
    EXPECT_EQ(out.mgmtState, STATE_DISCONNECTED);
    EXPECT_EQ(out.mgmtSubState, VPNCON_SUBSTATE_NORMAL);
    EXPECT_EQ(out.env, NETENV_ACCESSIBLE);
    EXPECT_EQ(out.ctrl, NETCTRL_AVAILABLE);
    EXPECT_EQ(out.type, NETWORK_UNDEFINED);
    EXPECT_TRUE(stats.getSessionStatsMap().empty());
}

TEST(StatsUpdate, TimeConnectedText)
{
    // Each field has at least two digits, and the days appear only from 86400 seconds on: 3725 is
    // 1 hour, 2 minutes and 5 seconds, while 90061 is one of each unit. The day field may grow, as
    // with 100 days. The largest 64-bit value leaves 25215 seconds after its whole days, which is
    // 07:00:15, so nothing may be narrowed to 32 bits on the way.
    const struct {
        uint64_t seconds;
        const char* text;
    } cases[] = {
        {0, "00:00:00"},           {3725, "01:02:05"},        {86399, "23:59:59"},
        {86400, "01:00:00:00"},    {90061, "01:01:01:01"},    {100 * 86400ULL, "100:00:00:00"},
        {UINT64_MAX, "213503982334601:07:00:15"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        long rc = -1;
        CExtensibleStats counters(rc);
        // The seconds connected are read from the user-visible entry 7/21.
        ASSERT_EQ(counters.SetUserVisibleStat(7, 21, c.seconds), 0);
        auto message = receivedStatistics(counters);
        ASSERT_TRUE(message);
        VPNStats stats;
        stats.setConnectionStatistics(message.get());
        EXPECT_EQ(statistic(stats, VPNStats::TimeConnected), c.text);
    }
}

TEST(StatsUpdate, SessionDisconnectText)
{
    // One below the maximum, because the maximum itself is a row in the table.
    constexpr uint64_t ABSENT = UINT64_MAX - 1;
    // At most two neighbouring units are shown and the rest is cut off, not rounded: 3599 seconds
    // is 59 minutes. With days, only hours may follow, so 172860 seconds, two days and one minute,
    // reads "2 Days Remaining". A unit of zero is left out and a unit of one is singular. Zero
    // seconds means expiring, which differs from having no value at all.
    const struct {
        uint64_t seconds;
        const char* text;
    } cases[] = {
        {ABSENT, "None"},
        {0, "Session Expiring"},
        {30, "Less Than 1 Minute Remaining"},
        {60, "1 Minute Remaining"},
        {120, "2 Minutes Remaining"},
        {3599, "59 Minutes Remaining"},
        {3600, "1 Hour Remaining"},
        {3660, "1 Hour 1 Minute Remaining"},
        {7322, "2 Hours 2 Minutes Remaining"},
        {86400, "1 Day Remaining"},
        {90000, "1 Day 1 Hour Remaining"},
        {172860, "2 Days Remaining"},
        {UINT64_MAX, "213503982334601 Days 7 Hours Remaining"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        long rc = -1;
        CExtensibleStats counters(rc);
        // Without entry 7/22 there is no limit to report, and the label still gets a text, "None".
        if (c.seconds != ABSENT) {
            ASSERT_EQ(counters.SetUserVisibleStat(7, 22, c.seconds), 0);
        }
        VPNStats stats;
        // The counters go in directly here, without passing through a message as in the time
        // connected test.
        stats.setIndividualStats(&counters);
        EXPECT_EQ(statistic(stats, VPNStats::SessionDisconnect), c.text);
    }
}

TEST(StatsUpdate, CountersFillTheirLabels)
{
    // Pairs each counter type with the label it must fill. The table is used twice: to pick the
    // counter that is set, and to check every label after that.
    const struct {
        unsigned int type;
        const std::string* label;
    } cases[] = {
        {1, &VPNStats::EncryptedBytesSent},       {2, &VPNStats::EncryptedBytesReceived},
        {3, &VPNStats::EncryptedPacketsSent},     {4, &VPNStats::EncryptedPacketsReceived},
        {5, &VPNStats::BytesSent},                {6, &VPNStats::BytesReceived},
        {7, &VPNStats::PacketsSent},              {8, &VPNStats::PacketsReceived},
        {9, &VPNStats::ControlBytesSent},         {10, &VPNStats::ControlBytesReceived},
        {11, &VPNStats::ControlPacketsSent},      {12, &VPNStats::ControlPacketsReceived},
        {13, &VPNStats::CompressedBytesSent},     {14, &VPNStats::CompressedBytesReceived},
        {15, &VPNStats::CompressedPacketsSent},   {16, &VPNStats::CompressedPacketsReceived},
        {17, &VPNStats::InboundDiscarded},        {18, &VPNStats::OutboundDiscarded},
        {19, &VPNStats::InboundBypassed},         {20, &VPNStats::OutboundBypassed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(*c.label);
        // The agent's user-visible counter of this type, aggregated, plus a plain counter
        // of the same type that must not count.
        long rc = -1;
        CExtensibleStats counters(rc);
        // Two user-visible entries of one type are summed by Aggregate: UINT64_MAX - 5 plus 5 is
        // exactly UINT64_MAX, the largest total without overflow. If the plain 99 were added as
        // well, the sum would wrap to 98 and the text would differ.
        ASSERT_EQ(counters.AddUserVisibleStat(3, c.type, UINT64_MAX - 5), 0);
        ASSERT_EQ(counters.AddUserVisibleStat(4, c.type, 5), 0);
        ASSERT_EQ(counters.AddStat(7, c.type, 99), 0);
        // Has to run after the entries are added and before the message is built, since the
        // message carries the counters as they stand at that moment.
        ASSERT_EQ(counters.Aggregate(), 0);
        auto message = receivedStatistics(counters);
        ASSERT_TRUE(message);
        VPNStats stats;
        stats.setConnectionStatistics(message.get());
        // Checks the other labels too, so that a counter written to two labels or to the wrong one
        // is noticed.
        for (const auto& other : cases) {
            EXPECT_EQ(statistic(stats, *other.label), other.type == c.type ? "18446744073709551615" : "0")
                << *other.label;
        }
    }
}

TEST(StatsUpdate, UnreadableStatisticsLeaveEveryStatistic)
{
    long rc = -1;
    CExtensibleStats counters(rc);
    // First gives the object a real value, since leaving everything unchanged would prove nothing
    // on statistics that still hold their defaults.
    ASSERT_EQ(counters.SetUserVisibleStat(7, 21, 60), 0);
    auto first = receivedStatistics(counters);
    VPNStats stats;
    stats.setConnectionStatistics(first.get());
    // A copy, not a reference; a reference would follow later changes and the final comparison
    // could not fail.
    const VPNStatsBase::StatsMap before = stats.getStatsMap();
    ASSERT_EQ(statistic(stats, VPNStats::TimeConnected), "00:01:00");

    // A message without SetStatisticsInfo is well formed but has no statistics in it. Parsing it
    // succeeds, as the check of rc shows, so the gap is met only when the statistics are read from
    // it.
    CStatisticsTlv empty(rc);
    CIpcMessage* raw = nullptr;
    ASSERT_EQ(empty.getIpcMessage(raw), 0);
    CIpcMessagePtr msg(raw);
    CStatisticsTlv noAttribute(rc, *msg);
    ASSERT_EQ(rc, 0);
    // Three kinds of unreadable input in a row: a message without statistics, no message, and no
    // counters. None of them may reset a label to zero.
    stats.setConnectionStatistics(&noAttribute);
    stats.setConnectionStatistics(nullptr);
    stats.setIndividualStats(nullptr);
    EXPECT_EQ(stats.getStatsMap(), before);
}

TEST(StatsUpdate, ClientOperatingModeIndicators)
{
    // Bit 0x1 is FIPS, 0x8 trusted network detection and 0x10 always-on, so 0x19 enables all
    // three. Bits 0x2 and 0x4 affect none of these labels. A cleared bit stores "Disabled" and
    // does not leave the label out.
    const struct {
        unsigned int bits;
        const char *fips, *tnd, *alwaysOn;
    } cases[] = {
        {0x19, "Enabled", "Enabled", "Enabled"},
        {0x0, "Disabled", "Disabled", "Disabled"},
        {0x8, "Disabled", "Enabled", "Disabled"},
        {0x1 | 0x2 | 0x4, "Enabled", "Disabled", "Disabled"},
        {0x10, "Disabled", "Disabled", "Enabled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        VPNStats stats;
        stats.setClientOperatingMode(c.bits);
        EXPECT_EQ(sessionFact(stats, VPNStats::FipsMode), c.fips);
        EXPECT_EQ(sessionFact(stats, VPNStats::TrustedNetworkDetectionMode), c.tnd);
        EXPECT_EQ(sessionFact(stats, VPNStats::AlwaysOnMode), c.alwaysOn);
    }
}

TEST(StatsUpdate, ClearVPNSessionStatsResetsTheEndedSession)
{
    VPNStats stats;
    // The facts that belong to one session. Each is filled with "x" below, so that a label the
    // reset forgets is found still holding it.
    const std::string* const resetFacts[] = {
        &VPNStats::TunnelingMode,  &VPNStats::TunnelingModeV6, &VPNStats::DynamicTunnelExclusion,
        &VPNStats::DynamicTunnelInclusion, &VPNStats::ClientAddress, &VPNStats::ClientAddressV6,
        &VPNStats::ServerAddress,  &VPNStats::ProxyAddress,    &VPNStats::ProxyHostName,
        &VPNStats::ProxyPort,      &VPNStats::AdministrativeDomain, &VPNStats::ProfileName,
        &VPNStats::DKVStatus,      &VPNStats::DKVHost,
    };
    for (const std::string* label : resetFacts) VPNStatsBase::setStatValue(stats.getSessionStatsMap(), *label, "x");
    // The server name, the network status and the operating mode describe more than the ended
    // session and are set to show that the reset spares them.
    VPNStatsBase::setStatValue(stats.getSessionStatsMap(), VPNStats::ServerHostName, "vpn.example.com");
    VPNStatsBase::setStatValue(stats.getSessionStatsMap(), VPNStats::NetworkStatus, "Available");
    stats.setClientOperatingMode(0x1);
    long rc = -1;
    CExtensibleStats counters(rc);
    ASSERT_EQ(counters.SetUserVisibleStat(7, 21, 3725), 0);
    ASSERT_EQ(counters.SetUserVisibleStat(7, 22, 60), 0);
    // Gives BytesSent a total other than zero once it is aggregated; without it the later check
    // for "0" would pass even if nothing were reset.
    ASSERT_EQ(counters.AddUserVisibleStat(1, 5, 10), 0);
    ASSERT_EQ(counters.Aggregate(), 0);
    stats.setIndividualStats(&counters);
    // The record is connected and inactive, the opposite in both respects of the one expected
    // after the reset.
    stats.getProtocolInfo().push_back(
        new ProtocolInfo(STATE_CONNECTED, PROTOCOL_VERSION_TLS1_2, PROTOCOL_CIPHER_UNKNOWN, COMPR_NONE, false));
    // The routes are allocated here and passed on to the lists; the test frees none of them.
    stats.getSecureRoutes().push_back(new RouteInfo("10.0.0.0", "8"));
    stats.getNonsecureRoutes().push_back(new RouteInfo("192.168.0.0", "16"));

    // The results below split in three: statistics return to their starting texts, session facts
    // become not available, and the lists are emptied.
    ASSERT_TRUE(stats.ClearVPNSessionStats());
    EXPECT_EQ(statistic(stats, VPNStats::TimeConnected), "00:00:00");
    EXPECT_EQ(statistic(stats, VPNStats::SessionDisconnect), "None");
    EXPECT_EQ(statistic(stats, VPNStats::BytesSent), "0");
    for (const std::string* label : resetFacts)
        EXPECT_EQ(sessionFact(stats, *label), VPNStatsBase::getNotAvailable()) << *label;
    EXPECT_EQ(sessionFact(stats, VPNStats::ServerHostName), "vpn.example.com");
    EXPECT_EQ(sessionFact(stats, VPNStats::NetworkStatus), "Available");
    EXPECT_EQ(sessionFact(stats, VPNStats::FipsMode), "Enabled");
    // The protocol list is not left empty: one record remains, active and disconnected, so a
    // reader of the list still finds a current entry. The size is asserted because front() on an
    // empty list is undefined.
    ASSERT_EQ(stats.getProtocolInfo().size(), 1u);
    EXPECT_TRUE(stats.getProtocolInfo().front()->isActive());
    EXPECT_EQ(stats.getProtocolInfo().front()->getProtocolValue(ProtocolInfo::State), "Disconnected");
    EXPECT_TRUE(stats.getSecureRoutes().empty());
    EXPECT_TRUE(stats.getNonsecureRoutes().empty());
    EXPECT_TRUE(stats.getFirewallInfo().empty());

    // Called on statistics that were already reset, so it must also succeed when there is nothing
    // left to clear.
    ASSERT_TRUE(stats.ClearConnectionStatistics());
    EXPECT_EQ(statistic(stats, VPNStats::OutboundBypassed), "0");
}
