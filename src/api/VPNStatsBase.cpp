// The statistics model; see vpnapi/VPNStatsBase.h. Updated on the agent link's IPC thread,
// copied and read on any thread under the class-wide sm_statsLock.
#include "vpnapi/VPNStatsBase.h"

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
