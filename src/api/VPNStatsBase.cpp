// The statistics model; see vpnapi/VPNStatsBase.h. Updated on the agent link's IPC thread,
// copied and read on any thread under the class-wide sm_statsLock.
#include "vpnapi/VPNStatsBase.h"

#include "common/CAppLog.h"
#include "ipc/CSessionInfoTlv.h"
#include "net/CIPAddr.h"
#include "vpnapi/ApiTypes.h"

#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "model/ApiUtil.h"
#include "api/ApiVersion.h"
#include "common/CManualLock.h"
#include "common/MsgCatalog.h"
#include "common/UITranslator.h"
#include "vpnapi/VPNStats.h"

CManualLock VPNStatsBase::sm_statsLock;
std::string VPNStatsBase::NotAvailable;
const std::string VPNStatsBase::EmptyString;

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
    init();
    *this = other;
}

VPNStatsBase& VPNStatsBase::operator=(const VPNStatsBase& other)
{
    CManualLockGuard guard(sm_statsLock);
    if (this == &other) {
        return *this;
    }
    ApiUtil::ApiStringMapCopy(other.m_statsMap, m_statsMap);
    ApiUtil::ApiStringMapCopy(other.m_sessionStatsMap, m_sessionStatsMap);
    m_bHasSessionInfo = other.m_bHasSessionInfo;
    m_stateText = other.m_stateText.c_str();
    m_mgmtTunStateText = other.m_mgmtTunStateText.c_str();
    m_secureRouteCountV4 = other.m_secureRouteCountV4;
    m_secureRouteCountV6 = other.m_secureRouteCountV6;
    m_nonSecureRouteCountV4 = other.m_nonSecureRouteCountV4;
    m_nonSecureRouteCountV6 = other.m_nonSecureRouteCountV6;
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
    for (T* element : list) {
        delete element;
    }
    list.clear();
}

void VPNStatsBase::synchronizeLists(const VPNStatsBase& other)
{
    CManualLockGuard guard(sm_statsLock);
    if (this == &other) {
        return;
    }
    deleteAll(m_protocolInfo);
    for (const ProtocolInfo* info : other.m_protocolInfo) {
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
    setStatValue(m_statsMap, label, std::move(value));
}

void VPNStatsBase::setStatValue(StatsMap& map, const std::string& label, std::string value)
{
    CManualLockGuard guard(sm_statsLock);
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
    m_bHasSessionInfo = false;
}

void VPNStatsBase::clearProtocolInfo()
{
    CManualLockGuard guard(sm_statsLock);
    deleteAll(m_protocolInfo);
}

void VPNStatsBase::clearSecureRoutes()
{
    CManualLockGuard guard(sm_statsLock);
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
    if (m_firewallInfo.size() != other.m_firewallInfo.size()) {
        return false;
    }
    auto theirs = other.m_firewallInfo.begin();
    for (const FirewallInfo* mine : m_firewallInfo) {
        const FirewallInfo* other_rule = *theirs++;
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
    return NotAvailable;
}

void VPNStatsBase::writeHeading(std::ostream& os)
{
    os << UITranslator().translate(UITranslator::ClientNameVersion) << VPNAPI_VERSION << std::endl;
    os << std::endl;
    os << MsgCatalog::translate("VPN Stats") << std::endl;
}

void VPNStatsBase::writeRoutes(std::ostream& os, const char* heading, const std::list<RouteInfo*>& routes,
                               unsigned int appliedCount) const
{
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
    if (listed < appliedCount) {
        os << INDENT << "Note: " << listed << " of " << appliedCount << " routes shown" << std::endl;
    }
    os << std::endl;
}

void VPNStatsBase::StreamStats(std::ostream& os) const
{
    writeHeading(os);
    CManualLockGuard guard(sm_statsLock);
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
        items.push_back(element.get());
        (void)element.release();
    }
    std::list<T*> items;
};

// Everything one session-information message changes, read and translated before the
// statistics lock is taken.
struct SessionInfoUpdate {
    std::vector<std::pair<const std::string*, std::string>> facts;  // in store order
    SessionInfoOwnedList<RouteInfo> secureRoutes;
    SessionInfoOwnedList<RouteInfo> nonSecureRoutes;
    SessionInfoOwnedList<FirewallInfo> firewallRules;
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
    long rc = read(static_cast<Status*>(nullptr), size);
    if (rc != TLV_ERROR_INSUFFICIENT_BUFFER) {
        if (rc != 0 && !(quietWhenAbsent && rc == TLV_ERROR_NO_ATTRIBUTE)) {
            sessionInfoLogFailure(accessor, rc);
        }
        return records;
    }
    std::vector<unsigned char> buffer;
    try {
        buffer.resize(size);
    } catch (const std::bad_alloc&) {
        sessionInfoLogFailure(accessor, TLV_ERROR_MEMALLOC_FAILED);
        return records;
    }
    auto* status = reinterpret_cast<Status*>(buffer.data());
    rc = read(status, size);
    if (rc != 0) {
        sessionInfoLogFailure(accessor, rc);
        return records;
    }
    Record record;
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
        const unsigned int length = record.addressKind == ROUTE::KIND_IPV6 ? 16 : 4;
        CIPAddr address(rc, record.address, length);
        const char* text = rc == 0 ? address.getIPAddrStr() : nullptr;
        if (rc != 0 || text == nullptr) {
            sessionInfoLogFailure("CIPAddr::CIPAddr", rc != 0 ? rc : IPADDR_ERROR_CANNOT_CONVERT_ADDR_TO_STRING);
            return;
        }
        std::string prefix = std::to_string(static_cast<unsigned int>(record.prefixLength));
        if constexpr (std::is_same_v<Record, DYN_ROUTE>) {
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
    SessionInfoOwnedList<RouteInfo>& routes = secure ? update.secureRoutes : update.nonSecureRoutes;
    for (ADDR_FAMILY family : {ADDR_FAMILY_IPV4, ADDR_FAMILY_IPV6}) {
        auto readStatic = [&](ROUTES_STATUS* status, unsigned int& size) {
            return secure ? message.GetSecureRoutes(family, status, size)
                          : message.GetNonsecureRoutes(family, status, size);
        };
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
        std::string address(rule.dstAddress, strnlen(rule.dstAddress, sizeof rule.dstAddress));
        update.firewallRules.add(std::make_unique<FirewallInfo>(
            rule.interface, rule.permission, rule.protocol, rule.srcPortStart, rule.srcPortEnd,
            rule.dstPortStart, rule.dstPortEnd, address, rule.dstPrefixLength));
    }
}

// FIPS (0x1), trusted-network detection (0x8) and Always-On (0x10), in this order.
void sessionInfoAddModeFacts(unsigned int modeBits, SessionInfoUpdate& update)
{
    update.facts.emplace_back(&VPNStats::FipsMode, sessionInfoEnabledText((modeBits & OM_FIPS) != 0));
    update.facts.emplace_back(&VPNStats::TrustedNetworkDetectionMode,
                              sessionInfoEnabledText((modeBits & OM_TND) != 0));
    update.facts.emplace_back(&VPNStats::AlwaysOnMode, sessionInfoEnabledText((modeBits & OM_ALWAYS_ON) != 0));
}

void sessionInfoRead(const CSessionInfoTlv& message, SessionInfoUpdate& update)
{
    auto& facts = update.facts;
    std::string text;

    // A failed read keeps the earlier text; only the gateway's address and name are missed.
    const struct {
        long (CSessionInfoTlv::*get)(std::string&) const;
        const std::string* label;
        const char* accessor;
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
        facts.emplace_back(label, message.GetDynamicSplitTunDomains(type, text) == 0 ? text : none);
    }

    for (auto [family, label] : {std::pair{ADDR_FAMILY_IPV4, &VPNStats::TunnelingMode},
                                 std::pair{ADDR_FAMILY_IPV6, &VPNStats::TunnelingModeV6}}) {
        TUNNELING_MODE mode = TUNNELING_MODE_TUNNEL_ALL;
        long rc = message.GetTunnelingMode(family, mode);
        if (rc != 0) {
            sessionInfoLogFailure("CSessionInfoTlv::GetTunnelingMode", rc);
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
                modeBits |= OM_ALWAYS_ON;
            }
            sessionInfoAddModeFacts(modeBits, update);
        } else if (rc != TLV_ERROR_NO_ATTRIBUTE) {
            sessionInfoLogFailure("CSessionInfoTlv::GetAlwaysOnVPN", rc);
        }
    }

    QUARANTINE_STATE quarantine = QUARANTINE_STATE_NONE;
    if (message.GetQuarantineState(quarantine) == 0 && quarantine == QUARANTINE_STATE_QUARANTINED) {
        facts.emplace_back(&VPNStats::NetworkStatus, MsgCatalog::translate("Remediation Required"));
    }

    if (message.GetGQFUserMessage(text) == 0) {
        facts.emplace_back(&VPNStats::GQFMessage, text);
    }
    if (message.GetAdministrativeDomain(text) == 0) {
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
    SessionInfoUpdate update;
    sessionInfoRead(*sessionInfo, update);

    // The replaced list elements move into update and are deleted after the lock is released.
    CManualLockGuard guard(sm_statsLock);
    m_bHasSessionInfo = true;
    setStatValue(m_sessionStatsMap, VPNStats::State, m_stateText);
    setStatValue(m_sessionStatsMap, VPNStats::MgmtTunState, m_mgmtTunStateText);
    for (auto& [label, value] : update.facts) {
        setStatValue(m_sessionStatsMap, *label, std::move(value));
    }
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
    if (sessionInfo.GetClientOperatingMode(modeBits) == 0) {
        facts.emplace_back(&VPNStats::TrustedNetworkDetectionMode, sessionInfoEnabledText((modeBits & OM_TND) != 0));
    }
    ALWAYS_ON_VPN alwaysOn = ALWAYS_ON_VPN_OFF;
    if (sessionInfo.GetAlwaysOnVPN(alwaysOn) == 0) {
        facts.emplace_back(&VPNStats::AlwaysOnMode, sessionInfoEnabledText(alwaysOn == ALWAYS_ON_VPN_ON));
    }
    CManualLockGuard guard(sm_statsLock);
    for (auto& [label, value] : facts) {
        setStatValue(m_sessionStatsMap, *label, std::move(value));
    }
}
