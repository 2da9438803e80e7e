// The statistics model; see vpnapi/VPNStatsBase.h. Updated on the agent link's IPC thread,
// copied and read on any thread under the class-wide sm_statsLock.
#include "vpnapi/VPNStatsBase.h"

#include "model/ApiUtil.h"
#include "api/ApiVersion.h"
#include "api/StateText.h"
#include "common/AgentStateTypes.h"
#include "common/CAppLog.h"
#include "common/CManualLock.h"
#include "common/MsgCatalog.h"
#include "common/MsgWithArg.h"
#include "common/UITranslator.h"
#include "ipc/CExtensibleStats.h"
#include "ipc/CSessionInfoTlv.h"
#include "ipc/CStateTlv.h"
#include "ipc/CStatisticsTlv.h"
#include "net/CIPAddr.h"
#include "vpnapi/ApiTypes.h"
#include "vpnapi/VPNStats.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

// Keeps a snapshot of the tunnel's statistics as display texts: a map of counters, a map of
// session facts, and lists of protocols, routes and firewall rules that own their elements. Agent
// messages are read and translated first, then stored in one hold of the class-wide lock, which
// copying, lookup and printing take too. State messages drop the old session facts when a
// connection starts; session information then adds its facts and replaces the route and rule
// lists. The lock is taken again inside nested calls, so it has to be recursive.
CManualLock VPNStatsBase::sm_statsLock;
// Shared by all objects and not constant: init() writes it anew whenever an object is constructed,
// so it is read under sm_statsLock.
std::string VPNStatsBase::NotAvailable;
const std::string VPNStatsBase::EmptyString;

// A row's position is its index in VPNStats.cpp. The trailing space that some rows have is part of
// the map key, so a lookup for "Bytes Sent:" without it finds nothing. A missing last row would
// leave a null pointer from which a std::string would be built.
const char* const VPNStatsBase::sm_pVpnStatsStringTable[STATS_LABEL_COUNT] = {
    "Connection State: ",
    "Time Connected: ",
    "Bytes Sent: ",
    "Bytes Received: ",
    "Packets Sent: ",
    "Packets Received: ",
    "Control Bytes Sent: ",
    "Control Bytes Received: ",
    "Control Packets Sent: ",
    "Control Packets Received: ",
    "Encrypted Bytes Sent: ",
    "Encrypted Bytes Received: ",
    "Encrypted Packets Sent: ",
    "Encrypted Packets Received: ",
    "Compressed Bytes Sent: ",
    "Compressed Bytes Received: ",
    "Compressed Packets Sent: ",
    "Compressed Packets Received: ",
    "Inbound Discarded Packets: ",
    "Outbound Discarded Packets: ",
    "Inbound Bypassed Packets: ",
    "Outbound Bypassed Packets: ",
    "Client Address (IPv4): ",
    "Server Address: ",
    "Client Address (IPv6): ",
    "Connected To: ",
    "Proxy Address: ",
    "Proxy Host Name: ",
    "Proxy Port: ",
    "Connection Mode (IPv4):",
    "Connection Mode (IPv6):",
    "Dynamic Tunnel Exclusion:",
    "Dynamic Tunnel Inclusion:",
    "Enabled",
    "Disabled",
    "Unconfirmed",
    "FIPS Mode:",
    "Trusted Network Detection:",
    "Always On:",
    "Network Status:",
    "GQF Message:",
    "Appliance:",
    "BRV Status:",
    "Administrative Domain:",
    "Profile Name:",
    "Session Disconnect: ",
    "Management Connection State: ",
};

namespace {
const char* const INDENT = "    ";

}  // namespace

VPNStatsBase::VPNStatsBase()
{
    init();
}

VPNStatsBase::VPNStatsBase(const VPNStatsBase& other)
{
    // init() takes and releases the lock before the assignment takes it again. The lists are still
    // empty at that point, so the assignment has nothing to delete.
    init();
    *this = other;
}

VPNStatsBase& VPNStatsBase::operator=(const VPNStatsBase& other)
{
    // One class-wide lock covers both objects, so two threads assigning a to b and b to a cannot
    // deadlock on a pair of locks. synchronizeLists() takes it a second time below.
    CManualLockGuard guard(sm_statsLock);
    if (this == &other) {
        return *this;
    }
    ApiUtil::ApiStringMapCopy(other.m_statsMap, m_statsMap);
    ApiUtil::ApiStringMapCopy(other.m_sessionStatsMap, m_sessionStatsMap);
    m_bHasSessionInfo = other.m_bHasSessionInfo;
    // Going through c_str() copies the characters, so the two objects share no buffer even where
    // std::string is copy-on-write. The copy ends at the first NUL.
    m_stateText = other.m_stateText.c_str();
    m_mgmtTunStateText = other.m_mgmtTunStateText.c_str();
    m_secureRouteCountV4 = other.m_secureRouteCountV4;
    m_secureRouteCountV6 = other.m_secureRouteCountV6;
    m_nonSecureRouteCountV4 = other.m_nonSecureRouteCountV4;
    m_nonSecureRouteCountV6 = other.m_nonSecureRouteCountV6;
    // The lists hold owning raw pointers. Copying them member by member would leave two objects
    // deleting the same elements, hence the element-by-element copy.
    synchronizeLists(other);
    return *this;
}

VPNStatsBase::~VPNStatsBase()
{
    CManualLockGuard guard(sm_statsLock);
    deleteAll(m_protocolInfo);
    deleteAll(m_secureRoutes);
    deleteAll(m_nonSecureRoutes);
    deleteAll(m_firewallInfo);
}

void VPNStatsBase::init()
{
    // Translated before the lock is taken: the catalogue has a lock of its own.
    std::string notAvailable = UITranslator().translate(UITranslator::NotAvailable);
    // Only the flag, the counts and the shared text are set; maps and lists are not touched, so
    // this is no way to reset an object that is in use.
    CManualLockGuard guard(sm_statsLock);
    NotAvailable = notAvailable;
    m_bHasSessionInfo = false;
    m_secureRouteCountV4 = 0;
    m_secureRouteCountV6 = 0;
    m_nonSecureRouteCountV4 = 0;
    m_nonSecureRouteCountV6 = 0;
}

template <typename T>
void VPNStatsBase::deleteAll(std::list<T*>& list)
{
    // Callers hold sm_statsLock, since a reader could otherwise walk the list while its elements
    // are deleted. Null entries do no harm here, and clearing the list leaves no pointer to a
    // deleted element behind.
    for (T* element : list) {
        delete element;
    }
    list.clear();
}

void VPNStatsBase::synchronizeLists(const VPNStatsBase& other)
{
    CManualLockGuard guard(sm_statsLock);
    // Without this check a self-assignment would delete the elements it is about to copy.
    if (this == &other) {
        return;
    }
    deleteAll(m_protocolInfo);
    for (const ProtocolInfo* info : other.m_protocolInfo) {
        // Null entries are skipped, so a copy holds only real elements and can be shorter than its
        // source.
        if (info != nullptr) {
            m_protocolInfo.push_back(new ProtocolInfo(info));
        }
    }
    deleteAll(m_secureRoutes);
    for (const RouteInfo* route : other.m_secureRoutes) {
        if (route != nullptr) {
            m_secureRoutes.push_back(new RouteInfo(route));
        }
    }
    deleteAll(m_nonSecureRoutes);
    for (const RouteInfo* route : other.m_nonSecureRoutes) {
        if (route != nullptr) {
            m_nonSecureRoutes.push_back(new RouteInfo(route));
        }
    }
    deleteAll(m_firewallInfo);
    for (const FirewallInfo* rule : other.m_firewallInfo) {
        if (rule != nullptr) {
            m_firewallInfo.push_back(new FirewallInfo(*rule));
        }
    }
}

std::string VPNStatsBase::getStatValue(const std::string& label) const
{
    CManualLockGuard guard(sm_statsLock);
    // Counters are searched before session facts, so a label present in both maps answers with the
    // counter. An empty counter text is returned as it is, while an empty fact counts as missing
    // and reads as the not-available text.
    auto stat = m_statsMap.find(label);
    if (stat != m_statsMap.end()) {
        return stat->second;
    }
    auto fact = m_sessionStatsMap.find(label);
    if (fact != m_sessionStatsMap.end() && !fact->second.empty()) {
        return fact->second;
    }
    return NotAvailable;
}

void VPNStatsBase::setStatValue(const std::string& label, std::string value)
{
    // This form writes to the counter map, which getStatValue searches first; a session fact
    // stored under the same label would be hidden by it.
    setStatValue(m_statsMap, label, std::move(value));
}

void VPNStatsBase::setStatValue(StatsMap& map, const std::string& label, std::string value)
{
    CManualLockGuard guard(sm_statsLock);
    // emplace() leaves an existing entry as it is, so without the erase a second value for a label
    // would be dropped and the first one kept.
    map.erase(label);
    map.emplace(label, std::move(value));
}

bool VPNStatsBase::hasSessionInfo() const
{
    CManualLockGuard guard(sm_statsLock);
    return m_bHasSessionInfo;
}

void VPNStatsBase::setDisconnected()
{
    CManualLockGuard guard(sm_statsLock);
    // Just the flag falls. The facts, routes and protocol records stay readable until
    // ClearVPNSessionStats() or a later message replaces them.
    m_bHasSessionInfo = false;
}

// ---- Updates from the agent's state and statistics messages ----

namespace {
namespace statsupdate {

// Texts of the remaining session time; catalogue keys.
const char* const STR_SESSION_DISCONNECT_DAY = "%u Day";
const char* const STR_SESSION_DISCONNECT_DAYS = "%u Days";
const char* const STR_SESSION_DISCONNECT_HOUR = "%u Hour";
const char* const STR_SESSION_DISCONNECT_HOURS = "%u Hours";
const char* const STR_SESSION_DISCONNECT_MINUTE = "%u Minute";
const char* const STR_SESSION_DISCONNECT_MINUTES = "%u Minutes";
const char* const STR_SESSION_DISCONNECT_SECONDS = "Less Than 1 Minute";
const char* const STR_SESSION_DISCONNECT_REMAINING = "%s Remaining";
const char* const STR_SESSION_DISCONNECT_REMAINING_2 = "%s %s Remaining";
const char* const STR_SESSION_DISCONNECT_EXPIRING = "Session Expiring";

// Counters of the aggregate subcategory that the statistics read.
constexpr StatSubCategory AGGREGATES = CExtensibleStats::AGGREGATE_SUBCATEGORY;
// This type and the next are looked up in the user-visible category, whereas the types in
// COUNTER_LABELS belong to the aggregated one. The two sets of numbers are not interchangeable.
constexpr StatType TIME_CONNECTED = 21;
constexpr StatType SESSION_DISCONNECT = 22;

struct CounterLabel
{
    StatType type;
    // A pointer, not a copy: the address is known before the label string in VPNStats.cpp has been
    // constructed, so this table does not depend on the order in which the two files are
    // initialised.
    const std::string* label;
};
// In the order they are stored.
const CounterLabel COUNTER_LABELS[] = {
    {5, &VPNStats::BytesSent},
    {6, &VPNStats::BytesReceived},
    {7, &VPNStats::PacketsSent},
    {8, &VPNStats::PacketsReceived},
    {9, &VPNStats::ControlBytesSent},
    {10, &VPNStats::ControlBytesReceived},
    {11, &VPNStats::ControlPacketsSent},
    {12, &VPNStats::ControlPacketsReceived},
    {1, &VPNStats::EncryptedBytesSent},
    {2, &VPNStats::EncryptedBytesReceived},
    {3, &VPNStats::EncryptedPacketsSent},
    {4, &VPNStats::EncryptedPacketsReceived},
    {13, &VPNStats::CompressedBytesSent},
    {14, &VPNStats::CompressedBytesReceived},
    {15, &VPNStats::CompressedPacketsSent},
    {16, &VPNStats::CompressedPacketsReceived},
    {17, &VPNStats::InboundDiscarded},
    {18, &VPNStats::OutboundDiscarded},
    {19, &VPNStats::InboundBypassed},
    {20, &VPNStats::OutboundBypassed},
};

using LabelTexts = std::vector<std::pair<const std::string*, std::string>>;

// The translated indicator texts of FIPS (0x1), trusted-network detection (0x8) and
// Always-On (0x10), in this order; made outside the statistics lock.
LabelTexts modeTexts(unsigned int modeBits)
{
    // The bits are tested one by one, so the three texts are independent: 0x11 gives enabled for
    // FIPS, disabled for trusted-network detection and enabled for Always-On. Bits other than
    // these three are ignored.
    const std::string enabled = VPNStats::getTranslatedLabel(VPNStats::Enabled);
    const std::string disabled = VPNStats::getTranslatedLabel(VPNStats::Disabled);
    return {{&VPNStats::FipsMode, (modeBits & OM_FIPS) ? enabled : disabled},
            {&VPNStats::TrustedNetworkDetectionMode, (modeBits & OM_TND) ? enabled : disabled},
            {&VPNStats::AlwaysOnMode, (modeBits & OM_ALWAYS_ON) ? enabled : disabled}};
}

// The agent's sub-state as the API shows it: a single known bit, else none.
VPNSubState apiSubState(VPNCON_SUBSTATE subState)
{
    const uint32_t bits = subState;
    // Subtracting one flips the lowest set bit and those below it, so the AND is zero only for a
    // single bit: 4 & 3 is 0 and passes, 6 & 5 is 4 and reads as VPNSS_NORMAL. The upper limit
    // below turns away bits beyond the last one the API knows.
    const bool singleBit = bits != 0 && (bits & (bits - 1)) == 0;
    return singleBit && bits <= VPNSS_OPTIMIZING_CONNECTION ? static_cast<VPNSubState>(bits) : VPNSS_NORMAL;
}

std::string upToNul(std::string text)
{
    // std::string can carry a NUL in its middle, and the rest would then be stored and printed
    // with it. A text without one comes back unchanged.
    const size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
    return text;
}

// "2 Days": the plural-aware translation with the count put in by substitution (a
// translation is never a printf format). The whole 64-bit count is shown; the plural
// form is chosen by the count clamped to 32 bits.
std::string formatSessionDisconnectFragment(uint64_t count, const char* singular, const char* plural)
{
    std::string text;
    // A plain cast would wrap: 4294967297 would become 1 and pick the singular. Clamped, it stays
    // a large number and picks the plural, while the text still shows the full count.
    const unsigned int n = count > UINT32_MAX ? UINT32_MAX : static_cast<unsigned int>(count);
    MsgCatalog::getMessage(singular, plural, n, text);
    return MsgCatalog::substituteArguments(text, std::list<std::string>{std::to_string(count)});
}

// "1 Hour 1 Minute Remaining" for the seconds until the gateway ends the session.
std::string sessionDisconnectText(uint64_t remaining)
{
    // Shows at most two neighbouring units and rounds down: 93784 seconds are 1 day, 2 hours and 3
    // minutes and read "1 Day 2 Hours Remaining". The modulo before each division removes what the
    // larger unit has already taken.
    const uint64_t days = remaining / 86400;
    const uint64_t hours = remaining % 86400 / 3600;
    const uint64_t minutes = remaining % 3600 / 60;
    std::string first;
    std::string second;
    if (days > 0) {
        first = formatSessionDisconnectFragment(days, STR_SESSION_DISCONNECT_DAY, STR_SESSION_DISCONNECT_DAYS);
        // A second unit of zero is left out, and no smaller one takes its place: 88200 seconds,
        // one day and 30 minutes, read "1 Day Remaining". The hour branch below treats its minutes
        // the same way.
        if (remaining % 86400 >= 3600)
            second = formatSessionDisconnectFragment(hours, STR_SESSION_DISCONNECT_HOUR, STR_SESSION_DISCONNECT_HOURS);
    } else if (remaining % 86400 >= 3600) {
        first = formatSessionDisconnectFragment(hours, STR_SESSION_DISCONNECT_HOUR, STR_SESSION_DISCONNECT_HOURS);
        if (remaining % 3600 >= 60)
            second = formatSessionDisconnectFragment(minutes, STR_SESSION_DISCONNECT_MINUTE,
                                                     STR_SESSION_DISCONNECT_MINUTES);
    } else if (remaining % 3600 >= 60) {
        first = formatSessionDisconnectFragment(minutes, STR_SESSION_DISCONNECT_MINUTE, STR_SESSION_DISCONNECT_MINUTES);
    } else if (remaining % 60 != 0) {
        // Reached with 1 to 59 seconds, where all larger units are zero.
        first = MsgCatalog::translate(STR_SESSION_DISCONNECT_SECONDS);
    }
    // Zero seconds matches none of the branches above and leaves the first fragment empty, which
    // stands for a session that is expiring now.
    if (first.empty()) return MsgCatalog::translate(STR_SESSION_DISCONNECT_EXPIRING);
    // The number of fragments picks the format, so that the translated sentence has as many
    // placeholders as there are units to show.
    MsgWithArg message(second.empty() ? STR_SESSION_DISCONNECT_REMAINING : STR_SESSION_DISCONNECT_REMAINING_2);
    message.addArgument(first);
    message.addArgument(second);
    std::string text;
    MsgCatalog::getMessage(message, text, true);
    return text;
}

// "01:02:05", or "01:01:01:01" with days once a day has passed.
std::string timeConnectedText(uint64_t seconds)
{
    // 3725 seconds give 1, 2 and 5, so "01:02:05"; 90061 seconds give 25 hours, so the day form
    // "01:01:01:01". 86399 seconds still read "23:59:59". Two digits are a minimum width, so 100
    // days print as 100.
    const unsigned long long hours = seconds / 3600;
    const unsigned long long minutes = seconds % 3600 / 60;
    const unsigned long long secs = seconds % 60;
    if (hours < 24) return ApiUtil::format("%02llu:%02llu:%02llu", hours, minutes, secs);
    return ApiUtil::format("%02llu:%02llu:%02llu:%02llu", hours / 24, hours % 24, minutes, secs);
}

// The connection statistics of a counter set, labelled, in the order they are stored.
LabelTexts connectionStatisticsTexts(const CExtensibleStats& stats)
{
    LabelTexts texts;
    texts.emplace_back(&VPNStats::TimeConnected,
                       timeConnectedText(stats.getStat(STAT_CATEGORY_USER_VISIBLE, AGGREGATES, TIME_CONNECTED)));
    // Presence is tested apart from the value, because a stored 0 means the session is expiring,
    // whereas an absent counter means no disconnect time was given.
    std::string disconnect =
        stats.ContainsStat(STAT_CATEGORY_USER_VISIBLE, AGGREGATES, SESSION_DISCONNECT)
            ? sessionDisconnectText(stats.getStat(STAT_CATEGORY_USER_VISIBLE, AGGREGATES, SESSION_DISCONNECT))
            : UITranslator().translate(UITranslator::SessionDisconnectNone);
    texts.emplace_back(&VPNStats::SessionDisconnect, upToNul(std::move(disconnect)));
    for (const CounterLabel& counter : COUNTER_LABELS) {
        // The labels are kept as pointers and the values as finished text, so the caller has
        // nothing left to format once it holds the lock.
        texts.emplace_back(counter.label,
                           ApiUtil::format("%llu", stats.getStat(STAT_CATEGORY_AGGREGATED, AGGREGATES, counter.type)));
    }
    return texts;
}

// The protocol records of a state report. False when the last tunnel's record could not
// be read. The count comes from the agent: only tunnels whose state is present are
// walked, so a wild count cannot make the reader spin or log without end.
bool readProtocolRecords(const CStateTlv& message, unsigned int tunnelCount,
                         std::vector<std::unique_ptr<ProtocolInfo>>& records)
{
    // No tunnels is a success with no records; the active index is not even asked for.
    if (tunnelCount == 0) return true;
    unsigned int activeIndex = 0;
    long rc = message.getActiveTunnelIndex(activeIndex);
    // The failure is logged and the walk goes on: the index serves only to mark which record is
    // active.
    if (rc != 0) CAPPLOG_RETURN_CODE('E', "CStateTlv::getActiveTunnelIndex", rc);

    // With 3 tunnels announced and 2 described, 2 are read, the shortfall is logged once after the
    // loop, and the result is false.
    const unsigned int present = std::min(tunnelCount, message.GetTypeCount(CStateTlv::ATTR_TUNNEL_STATE));
    bool lastRead = true;
    for (unsigned int n = 0; n < present; ++n) {
        STATE state = STATE_DISCONNECTED;
        ProtocolVersion version = PROTOCOL_VERSION_UNKNOWN;
        ProtocolCipher cipher = PROTOCOL_CIPHER_UNKNOWN;
        COMPR_ALGORITHM compression = COMPR_NONE;
        // Reset for every tunnel, so the result speaks for the last one alone. If tunnel 0 cannot
        // be read and tunnel 1 can, the result is true and there is one record.
        lastRead = false;
        if ((rc = message.getTunnelState(n, state)) != 0) {
            CAPPLOG_RETURN_CODE('E', "CStateTlv::getTunnelState", rc);
        } else if ((rc = message.getTunnelProtocolVersion(n, version)) != 0) {
            CAPPLOG_RETURN_CODE('E', "CStateTlv::getTunnelProtocolVersion", rc);
        } else if ((rc = message.getTunnelProtocolCipher(n, cipher)) != 0) {
            CAPPLOG_RETURN_CODE('E', "CStateTlv::getTunnelProtocolCipher", rc);
        } else if ((rc = message.getTunnelComprAlgorithm(n, compression)) != 0) {
            CAPPLOG_RETURN_CODE('E', "CStateTlv::getTunnelComprAlgorithm", rc);
        } else {
            // A record is added only after all four of its values were read, so the list never
            // holds a half-filled one.
            records.push_back(std::make_unique<ProtocolInfo>(state, version, cipher, compression, n == activeIndex));
            lastRead = true;
        }
    }
    if (present < tunnelCount) {
        CAPPLOG_RETURN_CODE_F('E', "CStateTlv::getTunnelState", TLV_ERROR_NO_ATTRIBUTE,
                              "%u tunnels announced, %u described", tunnelCount, present);
        lastRead = false;
    }
    return lastRead;
}

}  // namespace statsupdate
}  // namespace

bool VPNStatsBase::setStateInfo(const CStateTlv* message, STATE& sessionState, VPNCON_SUBSTATE& subState,
                                STATE& mgmtTunState, VPNCON_SUBSTATE& mgmtTunSubState,
                                NETENV_STATE& netEnvState, NETCTRL_STATE& netCtrlState,
                                NETWORK_TYPE& networkType)
{
    using namespace statsupdate;
    // The outputs get defaults before anything can fail, so the caller finds defined values in
    // them even after a null message.
    sessionState = STATE_DISCONNECTED;
    subState = VPNCON_SUBSTATE_NORMAL;
    mgmtTunState = STATE_DISCONNECTED;
    mgmtTunSubState = VPNCON_SUBSTATE_NORMAL;
    netEnvState = NETENV_ACCESSIBLE;
    netCtrlState = NETCTRL_AVAILABLE;
    networkType = NETWORK_UNDEFINED;
    if (message == nullptr) {
        CAPPLOG_DEBUG('E', "NULL input parameter");
        return false;
    }

    // Everything is read and every text translated first; the statistics change below in
    // one hold of the lock.
    bool startsNewSession = false;
    unsigned int tunnelCount = 0;
    long rc = message->getSessionState(sessionState);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CStateTlv::getSessionState", rc);
    } else {
        // Taken from the session's own state, before the tunnels' aggregate can replace it. A
        // connected session whose tunnels report Connecting is shown as connecting, but its facts
        // are not cleared further down.
        startsNewSession = sessionState == STATE_CONNECTING;
        if ((rc = message->getSessionSubState(subState)) != 0)
            CAPPLOG_RETURN_CODE('E', "CStateTlv::getSessionSubState", rc);
        // A connected session over tunnels that are not all up shows the tunnels' state.
        STATE aggregate = STATE_DISCONNECTED;
        // Example: session Connected and tunnels Reconnecting is reported as Reconnecting. An
        // aggregate of Disconnected does not override the session's state.
        if (message->getAggregateTunnelState(aggregate) == 0 && sessionState == STATE_CONNECTED &&
            aggregate != STATE_CONNECTED && aggregate != STATE_DISCONNECTED) {
            sessionState = aggregate;
            // The sub-state read above describes the session's state, not the tunnels' state now
            // shown, so it is dropped.
            subState = VPNCON_SUBSTATE_NORMAL;
        }
        // Read only if the session state could be. Otherwise the count stays 0, and the protocol
        // list is emptied below without counting as a failed tunnel.
        if ((rc = message->getTunnelCount(tunnelCount)) != 0)
            CAPPLOG_RETURN_CODE('E', "CStateTlv::getTunnelCount", rc);
    }
    if ((rc = message->getNetEnvState(netEnvState)) != 0) CAPPLOG_RETURN_CODE('E', "CStateTlv::getNetEnvState", rc);
    if ((rc = message->getNetCtrlState(netCtrlState)) != 0) CAPPLOG_RETURN_CODE('E', "CStateTlv::getNetCtrlState", rc);
    if ((rc = message->getNetType(networkType)) != 0) CAPPLOG_RETURN_CODE('E', "CStateTlv::getNetType", rc);

    // The host is passed empty, so the State text carries no gateway name; the management tunnel's
    // text further down does get its host.
    const std::string stateText = StateText::getStateText(StateText::convertState(sessionState),
                                                          apiSubState(subState), netEnvState, std::string());

    // A message without a management tunnel state is not logged as an error; the state then stays
    // at its Disconnected default and is shown as such.
    if (message->getMgmtTunSessionState(mgmtTunState) == 0) {
        if ((rc = message->getMgmtTunSessionSubState(mgmtTunSubState)) != 0)
            CAPPLOG_RETURN_CODE('E', "CStateTlv::getMgmtTunSessionSubState", rc);
    }
    std::string mgmtTunHost;
    rc = message->getMgmtTunSGHostName(mgmtTunHost);
    if (rc != 0 && rc != TLV_ERROR_NO_ATTRIBUTE) CAPPLOG_RETURN_CODE('E', "CStateTlv::getMgmtTunSGHostName", rc);
    const std::string mgmtTunStateText = StateText::getStateText(
        StateText::convertState(mgmtTunState), apiSubState(mgmtTunSubState), netEnvState, mgmtTunHost);

    const std::string quarantinedText = StateText::getQuarantinedStatusText();
    // Only a candidate: whether it is stored is decided under the lock, by comparing the status
    // held there with the quarantine text.
    const std::string networkStatusText = StateText::getNetworkStatusSimpleText(netEnvState, netCtrlState);

    DKV_STATUS applianceStatus = DKV_STATUS_UNKNOWN;
    (void)message->GetDKVStatus(applianceStatus);  // absent or unreadable: unconfirmed
    const std::string& statusLabel = applianceStatus == DKV_STATUS_ENABLED    ? VPNStats::Enabled
                                     : applianceStatus == DKV_STATUS_DISABLED ? VPNStats::Disabled
                                                                              : VPNStats::Unconfirmed;
    const std::string applianceStatusText = VPNStats::getTranslatedLabel(statusLabel);
    std::string applianceHost;
    rc = message->GetDKVHostAddr(applianceHost);
    // A missing host matters only for an enabled appliance. In the other cases it is passed over,
    // and the host shows as not available.
    if (rc != 0 && applianceStatus == DKV_STATUS_ENABLED) CAPPLOG_RETURN_CODE('W', "CStateTlv::GetDKVHostAddr", rc);

    std::vector<std::unique_ptr<ProtocolInfo>> records;
    // Done before the lock is taken because it logs and allocates. Its result becomes the method's
    // result, but the records that could be read are stored either way.
    const bool lastTunnelRead = readProtocolRecords(*message, tunnelCount, records);

    CManualLockGuard guard(sm_statsLock);
    // A new connection starts without the facts of the last one.
    if (startsNewSession) m_sessionStatsMap.clear();
    // Kept as a member besides the map entry, because setSessionInfo() writes the State fact again
    // from it. The management text below is kept for the same use.
    m_stateText = stateText;
    setStatValue(m_sessionStatsMap, VPNStats::State, stateText);
    m_mgmtTunStateText = mgmtTunStateText;
    setStatValue(m_sessionStatsMap, VPNStats::MgmtTunState, mgmtTunStateText);
    // The quarantine text of the session information stays while the tunnel is connected.
    if (!(sessionState == STATE_CONNECTED && getStatValue(VPNStats::NetworkStatus) == quarantinedText))
        setStatValue(m_sessionStatsMap, VPNStats::NetworkStatus, networkStatusText);
    setStatValue(m_sessionStatsMap, VPNStats::DKVStatus, applianceStatusText);
    // NotAvailable may be read directly here because the lock that guards it is held.
    setStatValue(m_sessionStatsMap, VPNStats::DKVHost, applianceHost.empty() ? NotAvailable : applianceHost);
    deleteAll(m_protocolInfo);
    // release() hands the element to the list, which deletes it later through deleteAll().
    for (auto& record : records) m_protocolInfo.push_back(record.release());
    return lastTunnelRead;
}

void VPNStatsBase::setConnectionStatistics(const CStatisticsTlv* statistics)
{
    if (statistics == nullptr) {
        CAPPLOG_DEBUG('E', "NULL input parameter");
        return;
    }
    long rc = 0;
    // The constructor reports through its argument, so rc has to be checked before the object is
    // used.
    CExtensibleStats stats(rc);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CExtensibleStats stats", rc);
        return;
    }
    rc = statistics->GetStatisticsInfo(stats);
    // Any failure returns before the map is touched, so the counters of the last good message stay
    // on show.
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CStatisticsTLV::GetStatisticsInfo", rc);
        return;
    }
    setIndividualStats(&stats);
}

void VPNStatsBase::setIndividualStats(const CExtensibleStats* stats)
{
    if (stats == nullptr) {
        CAPPLOG_DEBUG('E', "NULL input parameter");
        return;
    }
    // Formatting and translation happen before the lock. Storing in one hold then means a reader
    // sees the counters of one message, not a mix of two.
    const statsupdate::LabelTexts texts = statsupdate::connectionStatisticsTexts(*stats);
    CManualLockGuard guard(sm_statsLock);
    for (const auto& [label, text] : texts) setStatValue(m_statsMap, *label, text);
}

void VPNStatsBase::setClientOperatingMode(unsigned int modeBits)
{
    const statsupdate::LabelTexts texts = statsupdate::modeTexts(modeBits);
    CManualLockGuard guard(sm_statsLock);
    // The indicators are kept with the session facts, so setStateInfo() drops them when a new
    // connection starts and they have to be set again.
    for (const auto& [label, text] : texts) setStatValue(m_sessionStatsMap, *label, text);
}

bool VPNStatsBase::ClearConnectionStatistics()
{
    long rc = 0;
    CExtensibleStats empty(rc);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CExtensibleStats stats", rc);
        return false;
    }
    // An empty counter set goes through the normal update, so the labels stay in the map with the
    // texts such a set yields; erasing them would take the lines out of the printed output.
    setIndividualStats(&empty);
    return true;
}

bool VPNStatsBase::ClearVPNSessionStats()
{
    long rc = 0;
    CExtensibleStats empty(rc);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CExtensibleStats stats", rc);
        CAPPLOG_DEBUG('W', "Failed to clear VPN session statistics");
        return false;
    }
    // What can fail or needs translating is prepared before the lock, so a failed set-up above
    // leaves the statistics as they were.
    const statsupdate::LabelTexts texts = statsupdate::connectionStatisticsTexts(empty);
    // One disconnected record, marked active, stands in for the tunnels, so the protocol section
    // of the output is not left without an entry.
    auto disconnected = std::make_unique<ProtocolInfo>(STATE_DISCONNECTED, PROTOCOL_VERSION_UNKNOWN,
                                                       PROTOCOL_CIPHER_UNKNOWN, COMPR_NONE, true);
    // Labels that are not listed, such as State, NetworkStatus and the three mode indicators, keep
    // their text through a clear.
    static const std::string* const SESSION_FACTS[] = {
        &VPNStats::TunnelingMode,         &VPNStats::TunnelingModeV6,        &VPNStats::DynamicTunnelExclusion,
        &VPNStats::DynamicTunnelInclusion, &VPNStats::ClientAddress,          &VPNStats::ClientAddressV6,
        &VPNStats::ServerAddress,         &VPNStats::ProxyAddress,           &VPNStats::ProxyHostName,
        &VPNStats::ProxyPort,             &VPNStats::AdministrativeDomain,   &VPNStats::ProfileName,
        &VPNStats::DKVStatus,             &VPNStats::DKVHost,
    };

    CManualLockGuard guard(sm_statsLock);
    for (const auto& [label, text] : texts) setStatValue(m_statsMap, *label, text);
    // Writing the not-available text, rather than erasing the entries, keeps the labels in the
    // map.
    for (const std::string* label : SESSION_FACTS) setStatValue(m_sessionStatsMap, *label, NotAvailable);
    deleteAll(m_protocolInfo);
    m_protocolInfo.push_back(disconnected.release());
    deleteAll(m_secureRoutes);
    deleteAll(m_nonSecureRoutes);
    deleteAll(m_firewallInfo);
    return true;
}

// ---- End of the updates from the agent's state and statistics messages ----

void VPNStatsBase::clearProtocolInfo()
{
    CManualLockGuard guard(sm_statsLock);
    deleteAll(m_protocolInfo);
}

void VPNStatsBase::clearSecureRoutes()
{
    CManualLockGuard guard(sm_statsLock);
    // Empties the list and leaves the applied counts alone. writeRoutes() prints nothing for an
    // empty list, so a count left behind does not show up as a note.
    deleteAll(m_secureRoutes);
}

void VPNStatsBase::clearNonSecureRoutes()
{
    CManualLockGuard guard(sm_statsLock);
    deleteAll(m_nonSecureRoutes);
}

void VPNStatsBase::clearFirewallInfo()
{
    CManualLockGuard guard(sm_statsLock);
    deleteAll(m_firewallInfo);
}

bool VPNStatsBase::IsFirewallInfoEqual(const VPNStatsBase& other) const
{
    CManualLockGuard guard(sm_statsLock);
    // Equal sizes are also what keeps the second iterator in range, since the loop below tests
    // only the end of this object's list.
    if (m_firewallInfo.size() != other.m_firewallInfo.size()) {
        return false;
    }
    auto theirs = other.m_firewallInfo.begin();
    // Rules are compared position by position, so the same rules in another order count as
    // different.
    for (const FirewallInfo* mine : m_firewallInfo) {
        const FirewallInfo* other_rule = *theirs++;
        // Two null entries in the same place count as equal, one null against a rule as different;
        // testing this first keeps the getters below off null pointers.
        if (mine == nullptr && other_rule == nullptr) {
            continue;
        }
        if (mine == nullptr || other_rule == nullptr) {
            return false;
        }
        if (mine->getDstAddr() != other_rule->getDstAddr() ||
            mine->getDstPortRange() != other_rule->getDstPortRange() ||
            mine->getInterface() != other_rule->getInterface() ||
            mine->getPermission() != other_rule->getPermission() ||
            mine->getProtocol() != other_rule->getProtocol() ||
            mine->getSrcPortRange() != other_rule->getSrcPortRange()) {
            return false;
        }
    }
    return true;
}

std::string VPNStatsBase::getNotAvailable()
{
    CManualLockGuard guard(sm_statsLock);
    // Returned as a copy made under the lock, since another thread constructing a statistics
    // object may replace the shared text.
    return NotAvailable;
}

void VPNStatsBase::writeHeading(std::ostream& os)
{
    // Translates, so callers run it before they take sm_statsLock.
    os << UITranslator().translate(UITranslator::ClientNameVersion) << VPNAPI_VERSION << std::endl;
    os << std::endl;
    os << MsgCatalog::translate("VPN Stats") << std::endl;
}

void VPNStatsBase::writeRoutes(std::ostream& os, const char* heading, const std::list<RouteInfo*>& routes,
                               unsigned int appliedCount) const
{
    // The caller holds sm_statsLock. An empty list prints nothing, neither the heading nor the
    // note, even if the applied count is above zero.
    if (routes.empty()) {
        return;
    }
    os << INDENT << heading << std::endl;
    unsigned int listed = 0;
    for (const RouteInfo* route : routes) {
        if (route != nullptr) {
            os << INDENT << INDENT << *route << std::endl;
            ++listed;
        }
    }
    // The list can hold fewer routes than the agent applied: 200 listed with 450 applied prints
    // "Note: 200 of 450 routes shown". Null entries are not counted as listed.
    if (listed < appliedCount) {
        os << INDENT << "Note: " << listed << " of " << appliedCount << " routes shown" << std::endl;
    }
    os << std::endl;
}

void VPNStatsBase::StreamStats(std::ostream& os) const
{
    writeHeading(os);
    CManualLockGuard guard(sm_statsLock);
    // Prints the counters alone; session facts, protocols, routes and firewall rules appear only
    // in the output of operator<<.
    for (const auto& [label, value] : m_statsMap) {
        os << INDENT << label << ' ' << value << std::endl;
    }
    os << std::endl;
}

std::ostream& operator<<(std::ostream& os, const VPNStatsBase& stats)
{
    // Translations first: the catalogue's lock is never taken under the statistics lock.
    std::string protocolHeading = MsgCatalog::translate("Protocol Info");
    VPNStatsBase::writeHeading(os);

    CManualLockGuard guard(VPNStatsBase::sm_statsLock);
    const char* const INDENT2 = "        ";
    // State is a session fact and so is not met in the loop over the counters; it is fetched
    // apart. getStatValue() takes the held lock once more.
    os << INDENT << VPNStats::State << ' ' << stats.getStatValue(VPNStats::State) << std::endl;
    for (const auto& [label, value] : stats.m_statsMap) {
        os << INDENT << label << ' ' << value << std::endl;
    }
    os << INDENT << VPNStats::MgmtTunState << ' ' << stats.getStatValue(VPNStats::MgmtTunState) << std::endl;
    os << std::endl;

    os << protocolHeading << std::endl;
    for (const ProtocolInfo* info : stats.m_protocolInfo) {
        if (info == nullptr) {
            continue;
        }
        os << INDENT << (info->isActive() ? "Active Protocol" : "Inactive Protocol") << std::endl;
        for (const auto& [label, value] : info->getProtocolMap()) {
            os << INDENT2 << label << ' ' << value << std::endl;
        }
    }
    os << std::endl;

    os << "Tunnel Mode (IPv4): " << stats.getStatValue(VPNStats::TunnelingMode) << std::endl;
    os << "Tunnel Mode (IPv6): " << stats.getStatValue(VPNStats::TunnelingModeV6) << std::endl;
    os << "Dynamic Tunnel Exclusion: " << stats.getStatValue(VPNStats::DynamicTunnelExclusion) << std::endl;
    os << "Dynamic Tunnel Inclusion: " << stats.getStatValue(VPNStats::DynamicTunnelInclusion) << std::endl;
    os << std::endl;

    os << "Routes" << std::endl;
    // The list mixes both address families, so their counts are added for the comparison: 300 IPv4
    // and 20 IPv6 routes give 320.
    stats.writeRoutes(os, "Secure Routes", stats.m_secureRoutes,
                      static_cast<unsigned int>(stats.m_secureRouteCountV4) + stats.m_secureRouteCountV6);
    stats.writeRoutes(os, "Non-tunneled Routes", stats.m_nonSecureRoutes,
                      static_cast<unsigned int>(stats.m_nonSecureRouteCountV4) + stats.m_nonSecureRouteCountV6);

    os << "Firewall Rules" << std::endl;
    if (!stats.m_firewallInfo.empty()) {
        os << INDENT << "Firewall Rules" << std::endl;
        for (const FirewallInfo* rule : stats.m_firewallInfo) {
            if (rule != nullptr) {
                os << INDENT2 << *rule << std::endl;
            }
        }
        os << std::endl;
    }
    return os;
}

// ---- Updates from the agent's session-information message ----

namespace {

// Owned elements on their way into one of the statistics' lists; whatever is still held
// (the new elements when the update is abandoned, the old ones after a swap) is deleted.
template <typename T>
struct SessionInfoOwnedList {
    SessionInfoOwnedList() = default;
    // A copy would share the raw pointers, and both destructors would delete the same elements.
    SessionInfoOwnedList(const SessionInfoOwnedList&) = delete;
    SessionInfoOwnedList& operator=(const SessionInfoOwnedList&) = delete;
    ~SessionInfoOwnedList()
    {
        for (T* element : items) {
            delete element;
        }
    }
    void add(std::unique_ptr<T> element)
    {
        // The pointer goes into the list while the unique_ptr still owns it. If push_back throws,
        // the element is deleted by its owner; releasing first would leak it.
        items.push_back(element.get());
        (void)element.release();
    }
    // A plain list of the same type as the statistics' members, so that setSessionInfo() can
    // exchange the two with swap().
    std::list<T*> items;
};

// Everything one session-information message changes, read and translated before the
// statistics lock is taken.
struct SessionInfoUpdate {
    // Holds an entry only for what the message supplied; a label that is absent here keeps its
    // earlier text in the statistics.
    std::vector<std::pair<const std::string*, std::string>> facts;  // in store order
    SessionInfoOwnedList<RouteInfo> secureRoutes;
    SessionInfoOwnedList<RouteInfo> nonSecureRoutes;
    SessionInfoOwnedList<FirewallInfo> firewallRules;
    // The counts start at 0 and are stored in any case, so a message without a count resets it,
    // unlike a missing fact.
    uint16_t secureCountV4 = 0;
    uint16_t secureCountV6 = 0;
    uint16_t nonSecureCountV4 = 0;
    uint16_t nonSecureCountV6 = 0;
};

void sessionInfoLogFailure(const char* accessor, long rc)
{
    CAPPLOG_RETURN_CODE('E', accessor, rc);
}

const char* sessionInfoTunnelingModeText(TUNNELING_MODE mode)
{
    // The English texts are catalogue keys, translated by the caller. A value outside the known
    // modes reads "Undefined".
    switch (mode) {
    case TUNNELING_MODE_TUNNEL_ALL: return "Tunnel All Traffic";
    case TUNNELING_MODE_SPLIT_INCLUDE: return "Split Include";
    case TUNNELING_MODE_SPLIT_EXCLUDE: return "Split Exclude";
    case TUNNELING_MODE_APP_TUNNEL: return "Application Tunnel";
    case TUNNELING_MODE_DROP_ALL: return "Drop All Traffic";
    case TUNNELING_MODE_BYPASS_ALL: return "Bypass All Traffic";
    case TUNNELING_MODE_NOT_APPLICABLE: return "N/A";
    default: return "Undefined";
    }
}

std::string sessionInfoEnabledText(bool enabled)
{
    return VPNStats::getTranslatedLabel(enabled ? VPNStats::Enabled : VPNStats::Disabled);
}

// One list accessor in its two calls: the size query, then the read into a buffer of the
// size it answered. The records come back in the message's order; an empty result also
// stands for every failure, which is logged here (an absent attribute only when
// quietWhenAbsent is false).
template <typename Status, typename Record, typename Read, typename RecordAt>
std::vector<Record> sessionInfoReadRecords(Read read, RecordAt recordAt, const char* accessor,
                                           bool quietWhenAbsent)
{
    std::vector<Record> records;
    unsigned int size = 0;
    // Called without a buffer and with size 0, the accessor is expected to answer that the buffer
    // is too small and to put the needed size into size.
    long rc = read(static_cast<Status*>(nullptr), size);
    // Any other answer ends the read. A status of 0 here means there was nothing that needed a
    // buffer, so it gives an empty result without a log entry.
    if (rc != TLV_ERROR_INSUFFICIENT_BUFFER) {
        if (rc != 0 && !(quietWhenAbsent && rc == TLV_ERROR_NO_ATTRIBUTE)) {
            sessionInfoLogFailure(accessor, rc);
        }
        return records;
    }
    std::vector<unsigned char> buffer;
    // The size is taken from the message, so a failed allocation is turned into a logged empty
    // result; the rest of the update still goes on.
    try {
        buffer.resize(size);
    } catch (const std::bad_alloc&) {
        sessionInfoLogFailure(accessor, TLV_ERROR_MEMALLOC_FAILED);
        return records;
    }
    auto* status = reinterpret_cast<Status*>(buffer.data());
    // size goes in as the buffer's length and is then handed to recordAt along with the buffer.
    rc = read(status, size);
    if (rc != 0) {
        sessionInfoLogFailure(accessor, rc);
        return records;
    }
    Record record;
    // The loop has no count of its own: recordAt ends it by returning false for the first index
    // without a record.
    for (unsigned int i = 0; recordAt(status, size, i, record); ++i) {
        records.push_back(record);
    }
    return records;
}

// The routes of one group (static or dynamic, one family) appended in order. A record whose
// address cannot be made ends its group.
template <typename Record>
void sessionInfoAppendRoutes(const std::vector<Record>& records, SessionInfoOwnedList<RouteInfo>& routes)
{
    for (const Record& record : records) {
        long rc = 0;
        // The address length follows the record's own kind, 16 bytes for IPv6 and 4 otherwise, not
        // the family that was asked for.
        const unsigned int length = record.addressKind == ROUTE::KIND_IPV6 ? 16 : 4;
        CIPAddr address(rc, record.address, length);
        const char* text = rc == 0 ? address.getIPAddrStr() : nullptr;
        if (rc != 0 || text == nullptr) {
            sessionInfoLogFailure("CIPAddr::CIPAddr", rc != 0 ? rc : IPADDR_ERROR_CANNOT_CONVERT_ADDR_TO_STRING);
            // Earlier records of the group stay: if the third of five fails, two are kept. The
            // other groups are still read, and the applied count can then exceed the listed
            // routes, which writeRoutes() points out.
            return;
        }
        std::string prefix = std::to_string(static_cast<unsigned int>(record.prefixLength));
        // Decided at compile time because just one of the two record types has a host name; an
        // ordinary if would not compile for the other.
        if constexpr (std::is_same_v<Record, DYN_ROUTE>) {
            // The name sits in a fixed array and may fill it without a closing NUL, so the length
            // is bounded by the array's size.
            std::string hostName(record.hostName, strnlen(record.hostName, sizeof record.hostName));
            routes.add(std::make_unique<RouteInfo>(text, prefix, hostName));
        } else {
            routes.add(std::make_unique<RouteInfo>(text, prefix));
        }
    }
}

// The static and dynamic routes of both families and the applied counts of one list:
// IPv4 static, IPv4 dynamic, IPv6 static, IPv6 dynamic, each group in the agent's order.
void sessionInfoReadRouteList(const CSessionInfoTlv& message, bool secure, SessionInfoUpdate& update)
{
    // Both lists take the same path; this flag picks the target list, the accessors and the
    // counts, so the two cannot drift apart in order or error handling.
    SessionInfoOwnedList<RouteInfo>& routes = secure ? update.secureRoutes : update.nonSecureRoutes;
    for (ADDR_FAMILY family : {ADDR_FAMILY_IPV4, ADDR_FAMILY_IPV6}) {
        auto readStatic = [&](ROUTES_STATUS* status, unsigned int& size) {
            return secure ? message.GetSecureRoutes(family, status, size)
                          : message.GetNonsecureRoutes(family, status, size);
        };
        // The last argument makes a difference between the lists: absent static secure routes are
        // logged, absent static non-secure ones are passed over, as are absent dynamic routes of
        // either list.
        sessionInfoAppendRoutes(
            sessionInfoReadRecords<ROUTES_STATUS, ROUTE>(
                readStatic, CSessionInfoTlv::RouteAt,
                secure ? "CSessionInfoTlv::GetSecureRoutes" : "CSessionInfoTlv::GetNonsecureRoutes",
                !secure),
            routes);

        auto readDynamic = [&](DYN_ROUTES_STATUS* status, unsigned int& size) {
            return secure ? message.GetDynamicSecureRoutes(family, status, size)
                          : message.GetDynamicNonsecureRoutes(family, status, size);
        };
        sessionInfoAppendRoutes(
            sessionInfoReadRecords<DYN_ROUTES_STATUS, DYN_ROUTE>(
                readDynamic, CSessionInfoTlv::DynamicRouteAt,
                secure ? "CSessionInfoTlv::GetDynamicSecureRoutes"
                       : "CSessionInfoTlv::GetDynamicNonsecureRoutes",
                true),
            routes);

        const bool v6 = family == ADDR_FAMILY_IPV6;
        uint16_t& count = secure ? (v6 ? update.secureCountV6 : update.secureCountV4)
                                 : (v6 ? update.nonSecureCountV6 : update.nonSecureCountV4);
        // Declared inside the loop, so the IPv6 turn does not start with the IPv4 count. When the
        // attribute is absent the count is 0 and no shortfall note is printed.
        unsigned short applied = 0;
        long rc = secure ? message.GetAppliedSecureRouteCount(family, applied)
                         : message.GetAppliedNonsecureRouteCount(family, applied);
        if (rc != 0 && rc != TLV_ERROR_NO_ATTRIBUTE) {
            sessionInfoLogFailure(secure ? "CSessionInfoTlv::GetAppliedSecureRouteCount"
                                         : "CSessionInfoTlv::GetAppliedNonsecureRouteCount",
                                  rc);
        }
        count = applied;
    }
}

void sessionInfoReadFirewallRules(const CSessionInfoTlv& message, SessionInfoUpdate& update)
{
    auto read = [&](FW_RULES_STATUS* status, unsigned int& size) { return message.GetFwRules(status, size); };
    for (const FW_RULE& rule : sessionInfoReadRecords<FW_RULES_STATUS, FW_RULE>(
             read, CSessionInfoTlv::FwRuleAt, "CSessionInfoTlv::GetFwRules", true)) {
        // Bounded by the array's size, since the address text may fill its array without a closing
        // NUL.
        std::string address(rule.dstAddress, strnlen(rule.dstAddress, sizeof rule.dstAddress));
        update.firewallRules.add(std::make_unique<FirewallInfo>(
            rule.interface, rule.permission, rule.protocol, rule.srcPortStart, rule.srcPortEnd,
            rule.dstPortStart, rule.dstPortEnd, address, rule.dstPrefixLength));
    }
}

// FIPS (0x1), trusted-network detection (0x8) and Always-On (0x10), in this order.
void sessionInfoAddModeFacts(unsigned int modeBits, SessionInfoUpdate& update)
{
    // Shares modeTexts() with setClientOperatingMode(), so both ways of setting the indicators
    // give the same labels and texts.
    const statsupdate::LabelTexts texts = statsupdate::modeTexts(modeBits);
    update.facts.insert(update.facts.end(), texts.begin(), texts.end());
}

void sessionInfoRead(const CSessionInfoTlv& message, SessionInfoUpdate& update)
{
    auto& facts = update.facts;
    std::string text;

    // A failed read keeps the earlier text; only the gateway's address and name are missed.
    const struct {
        // The getters share one signature, so one loop can call them through member pointers; a
        // further text fact needs only another row.
        long (CSessionInfoTlv::*get)(std::string&) const;
        const std::string* label;
        const char* accessor;
        // Null marks a fact that may be missing without a log entry.
        const char* missing;
    } textFacts[] = {
        {&CSessionInfoTlv::getClientIPv4Addr, &VPNStats::ClientAddress, nullptr, nullptr},
        {&CSessionInfoTlv::getClientIPv6Addr, &VPNStats::ClientAddressV6, nullptr, nullptr},
        {&CSessionInfoTlv::getSGAddr, &VPNStats::ServerAddress, "CSessionInfoTlv::getSGAddr",
         "Server IP address not available"},
        {&CSessionInfoTlv::getSGHostName, &VPNStats::ServerHostName, "CSessionInfoTlv::getSGHostName",
         "Server host name not available"},
        {&CSessionInfoTlv::getProxyIPAddr, &VPNStats::ProxyAddress, nullptr, nullptr},
        {&CSessionInfoTlv::getProxyHostName, &VPNStats::ProxyHostName, nullptr, nullptr},
    };
    for (const auto& fact : textFacts) {
        long rc = (message.*fact.get)(text);
        if (rc == 0) {
            // text is reused for the next getter, so the fact takes a copy. A value read
            // successfully but empty is stored too, and then reads as not available.
            facts.emplace_back(fact.label, text);
        } else if (fact.missing != nullptr) {
            CAppLog::LogReturnCode(__func__, __FILE__, __LINE__, 'E', fact.accessor,
                                   static_cast<unsigned int>(rc), fact.missing, nullptr);
        }
    }
    unsigned short port = 0;
    if (message.getProxyPort(port) == 0) {
        facts.emplace_back(&VPNStats::ProxyPort, std::to_string(port));
    }

    const std::string none = UITranslator().translate(UITranslator::None);
    for (auto [type, label] : {std::pair{DYN_SPLIT_TUN_EXCLUDE, &VPNStats::DynamicTunnelExclusion},
                               std::pair{DYN_SPLIT_TUN_INCLUDE, &VPNStats::DynamicTunnelInclusion}}) {
        // Unlike the facts above, these two are set in any case: a failed read stores the
        // translated "none" text and so replaces the earlier domains.
        facts.emplace_back(label, message.GetDynamicSplitTunDomains(type, text) == 0 ? text : none);
    }

    for (auto [family, label] : {std::pair{ADDR_FAMILY_IPV4, &VPNStats::TunnelingMode},
                                 std::pair{ADDR_FAMILY_IPV6, &VPNStats::TunnelingModeV6}}) {
        TUNNELING_MODE mode = TUNNELING_MODE_TUNNEL_ALL;
        long rc = message.GetTunnelingMode(family, mode);
        if (rc != 0) {
            sessionInfoLogFailure("CSessionInfoTlv::GetTunnelingMode", rc);
            // The family whose mode cannot be read adds no fact and keeps its earlier text, while
            // the other one is still handled.
            continue;
        }
        facts.emplace_back(label, VPNStats::getTranslatedLabel(sessionInfoTunnelingModeText(mode)));
    }

    sessionInfoReadRouteList(message, true, update);
    sessionInfoReadRouteList(message, false, update);
    sessionInfoReadFirewallRules(message, update);

    // An absent operating mode with an Always-On value still sets all three indicators;
    // without the Always-On value they stay as they are.
    unsigned int modeBits = 0;
    long rc = message.GetClientOperatingMode(modeBits);
    if (rc != 0 && rc != TLV_ERROR_NO_ATTRIBUTE) {
        sessionInfoLogFailure("CSessionInfoTlv::GetClientOperatingMode", rc);
    } else {
        ALWAYS_ON_VPN alwaysOn = ALWAYS_ON_VPN_OFF;
        rc = message.GetAlwaysOnVPN(alwaysOn);
        if (rc == 0) {
            if (alwaysOn == ALWAYS_ON_VPN_ON) {
                // The value is merged into the mode bits: FIPS alone, 0x1, becomes 0x11, and an
                // absent operating mode, 0, becomes 0x10. The three texts are then derived from
                // the result.
                modeBits |= OM_ALWAYS_ON;
            }
            sessionInfoAddModeFacts(modeBits, update);
        } else if (rc != TLV_ERROR_NO_ATTRIBUTE) {
            sessionInfoLogFailure("CSessionInfoTlv::GetAlwaysOnVPN", rc);
        }
    }

    QUARANTINE_STATE quarantine = QUARANTINE_STATE_NONE;
    // Only a quarantined session writes the network status here. setStateInfo() then leaves that
    // text in place while the session is connected.
    if (message.GetQuarantineState(quarantine) == 0 && quarantine == QUARANTINE_STATE_QUARANTINED) {
        facts.emplace_back(&VPNStats::NetworkStatus, StateText::getQuarantinedStatusText());
    }

    if (message.GetGQFUserMessage(text) == 0) {
        facts.emplace_back(&VPNStats::GQFMessage, text);
    }
    if (message.GetAdministrativeDomain(text) == 0) {
        // The domain text is passed through the catalogue, whereas the profile name below is
        // stored as the message gives it.
        facts.emplace_back(&VPNStats::AdministrativeDomain, VPNStats::getTranslatedLabel(text));
    }
    if (message.GetProfileName(text) == 0) {
        facts.emplace_back(&VPNStats::ProfileName, text);
    }
}

}  // namespace

void VPNStatsBase::setSessionInfo(const CSessionInfoTlv* sessionInfo)
{
    if (sessionInfo == nullptr) {
        CAPPLOG_DEBUG('E', "NULL input parameter");
        return;
    }
    // Declared before the guard, so it is destroyed after it: locals go in reverse order, which is
    // why the old elements are deleted outside the lock.
    SessionInfoUpdate update;
    sessionInfoRead(*sessionInfo, update);

    // The replaced list elements move into update and are deleted after the lock is released.
    CManualLockGuard guard(sm_statsLock);
    m_bHasSessionInfo = true;
    // The facts may have been cleared or set apart from this message, so both state texts are
    // written again from the copies setStateInfo() keeps.
    setStatValue(m_sessionStatsMap, VPNStats::State, m_stateText);
    setStatValue(m_sessionStatsMap, VPNStats::MgmtTunState, m_mgmtTunStateText);
    // The facts are merged label by label, but the lists and counts below are replaced as a whole:
    // a message without routes empties the route lists.
    for (auto& [label, value] : update.facts) {
        setStatValue(m_sessionStatsMap, *label, std::move(value));
    }
    // swap() just exchanges the contents, with no allocation or copying while the lock is held.
    m_secureRoutes.swap(update.secureRoutes.items);
    m_secureRouteCountV4 = update.secureCountV4;
    m_secureRouteCountV6 = update.secureCountV6;
    m_nonSecureRoutes.swap(update.nonSecureRoutes.items);
    m_nonSecureRouteCountV4 = update.nonSecureCountV4;
    m_nonSecureRouteCountV6 = update.nonSecureCountV6;
    m_firewallInfo.swap(update.firewallRules.items);
}

void VPNStatsBase::setTNDInfo(const CSessionInfoTlv& sessionInfo)
{
    std::vector<std::pair<const std::string*, std::string>> facts;
    unsigned int modeBits = 0;
    // The two indicators are independent here: either can be set without the other, and the FIPS
    // text is not touched. setSessionInfo(), by contrast, writes the three together.
    if (sessionInfo.GetClientOperatingMode(modeBits) == 0) {
        facts.emplace_back(&VPNStats::TrustedNetworkDetectionMode, sessionInfoEnabledText((modeBits & OM_TND) != 0));
    }
    ALWAYS_ON_VPN alwaysOn = ALWAYS_ON_VPN_OFF;
    if (sessionInfo.GetAlwaysOnVPN(alwaysOn) == 0) {
        // Taken from the Always-On value alone; the matching bit of the operating mode is not
        // consulted.
        facts.emplace_back(&VPNStats::AlwaysOnMode, sessionInfoEnabledText(alwaysOn == ALWAYS_ON_VPN_ON));
    }
    CManualLockGuard guard(sm_statsLock);
    for (auto& [label, value] : facts) {
        setStatValue(m_sessionStatsMap, *label, std::move(value));
    }
}
