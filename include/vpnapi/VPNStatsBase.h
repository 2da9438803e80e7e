// The library's picture of the tunnel as the VPN agent reports it: named statistics stored
// as display texts under their untranslated labels, the secure and non-secure routes, one
// protocol record per tunnel and the firewall rules. The agent link keeps one object
// current on its IPC thread; every other thread works on copies.
//
// One class-wide recursive lock, sm_statsLock, guards every object: lookups, stores,
// copies, comparisons, both reports and the destructor take it. getStatValue answers a copy.
// The map and list getters hand out references into the object: use them only on the
// thread that changes the object, or on a private copy.
#pragma once

#include "vpnapi/ApiTypes.h"
#include "vpnapi/Export.h"
#include "vpnapi/FirewallInfo.h"
#include "vpnapi/ProtocolInfo.h"
#include "vpnapi/RouteInfo.h"

#include <cstdint>
#include <list>
#include <map>
#include <ostream>
#include <string>

class CManualLock;
class CExtensibleStats;
class CSessionInfoTlv;
class CStateTlv;
class CStatisticsTlv;

// Values of the agent's state message; their enumerators are internal to the library.
enum STATE : uint32_t;
enum VPNCON_SUBSTATE : uint32_t;

class VPNStatsBase;
// The full statistics report (a friend of the class).
VPNAPI_EXPORT std::ostream& operator<<(std::ostream& os, const VPNStatsBase& stats);

class VPNAPI_EXPORT VPNStatsBase
{
public:
    using StatsMap = std::map<std::string, std::string>;

    static constexpr unsigned int STATS_LABEL_COUNT = 47;

    VPNStatsBase();
    VPNStatsBase(const VPNStatsBase& other);
    VPNStatsBase& operator=(const VPNStatsBase& other);
    virtual ~VPNStatsBase();

    void init();
    void synchronizeLists(const VPNStatsBase& other);

    static const char* const* getVpnStatsStringTable() { return sm_pVpnStatsStringTable; }

    // The value stored under the label: the statistics map's entry even when empty, else a
    // non-empty session fact, else the translated "Not Available".
    std::string getStatValue(const std::string& label) const;
    void setStatValue(const std::string& label, std::string value);
    // Stores into the given map under sm_statsLock; replaces an earlier value.
    static void setStatValue(StatsMap& map, const std::string& label, std::string value);

    // Updates from the agent's messages, made on the agent link's thread. Each applies all
    // its changes in one hold of sm_statsLock, so a copy sees all or none of them; texts
    // are translated before the lock is taken.
    // The state report: stores the user and management tunnel state texts, the network
    // status, the appliance facts and one protocol record per tunnel, and gives the values
    // the agent link mirrors (defaults: Disconnected, 0, Disconnected, 0, accessible,
    // available, undefined). False when the report is null or the last tunnel's record
    // could not be read.
    bool setStateInfo(const CStateTlv* state, STATE& sessionState, VPNCON_SUBSTATE& subState,
                      STATE& mgmtTunState, VPNCON_SUBSTATE& mgmtTunSubState,
                      NETENV_STATE& netEnvState, NETCTRL_STATE& netCtrlState,
                      NETWORK_TYPE& networkType);
    // The statistics message: time connected, session disconnect and the twenty counters.
    // A message that cannot be read leaves every statistic as it was.
    void setConnectionStatistics(const CStatisticsTlv* statistics);
    void setIndividualStats(const CExtensibleStats* stats);
    // FIPS (0x1), trusted-network detection (0x8) and Always-On (0x10) as the translated
    // Enabled or Disabled.
    void setClientOperatingMode(unsigned int modeBits);
    // Counters 0, time connected 00:00:00, session disconnect "None".
    bool ClearConnectionStatistics();
    // The same, and the session facts of the ended tunnel read "Not Available"; one
    // protocol record (Disconnected, active) remains, the route and rule lists are emptied.
    bool ClearVPNSessionStats();
    // The session information (message id 16), full scope: the session facts, the three
    // mode indicators, the route lists with their applied counts and the firewall rules.
    // The lists are rebuilt; facts the message lacks keep their text. Null changes nothing.
    void setSessionInfo(const CSessionInfoTlv* sessionInfo);
    // The session information of the trusted-network scope: only the trusted-network
    // detection and Always-On indicators, each when the message carries it.
    void setTNDInfo(const CSessionInfoTlv& sessionInfo);

    StatsMap& getStatsMap() { return m_statsMap; }
    StatsMap& getSessionStatsMap() { return m_sessionStatsMap; }
    std::list<RouteInfo*>& getSecureRoutes() { return m_secureRoutes; }
    std::list<RouteInfo*>& getNonsecureRoutes() { return m_nonSecureRoutes; }
    std::list<ProtocolInfo*>& getProtocolInfo() { return m_protocolInfo; }
    std::list<FirewallInfo*>& getFirewallInfo() { return m_firewallInfo; }

    bool hasSessionInfo() const;
    void setDisconnected();

    void clearProtocolInfo();
    void clearSecureRoutes();
    void clearNonSecureRoutes();
    void clearFirewallInfo();

    // Same rules in the same order.
    bool IsFirewallInfoEqual(const VPNStatsBase& other) const;

    // The short connection-statistics report (the connection statistics only).
    void StreamStats(std::ostream& os) const;
    // The full statistics report.
    friend std::ostream& operator<<(std::ostream& os, const VPNStatsBase& stats);

    // The translated "Not Available" of the last construction.
    static std::string getNotAvailable();

    static const std::string EmptyString;
    static const char* const sm_pVpnStatsStringTable[STATS_LABEL_COUNT];

    static CManualLock sm_statsLock;

private:
    static void writeHeading(std::ostream& os);
    void writeRoutes(std::ostream& os, const char* heading, const std::list<RouteInfo*>& routes,
                     unsigned int appliedCount) const;

    template <typename T>
    static void deleteAll(std::list<T*>& list);

    // Replaced by every construction; guarded by sm_statsLock.
    static std::string NotAvailable;

protected:
    StatsMap m_statsMap;
    StatsMap m_sessionStatsMap;
    std::string m_stateText;
    std::string m_mgmtTunStateText;
    bool m_bHasSessionInfo = false;
    // The four lists own their elements; they hold raw pointers because the getters hand
    // these very lists to the application. deleteAll releases them.
    std::list<RouteInfo*> m_secureRoutes;
    uint16_t m_secureRouteCountV4 = 0;
    uint16_t m_secureRouteCountV6 = 0;
    std::list<RouteInfo*> m_nonSecureRoutes;
    uint16_t m_nonSecureRouteCountV4 = 0;
    uint16_t m_nonSecureRouteCountV6 = 0;
    std::list<ProtocolInfo*> m_protocolInfo;
    std::list<FirewallInfo*> m_firewallInfo;
};
