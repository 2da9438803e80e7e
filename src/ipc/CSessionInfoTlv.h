// Session information (id 16, type 8): what the agent knows about the current tunnel
// session - tunnel and gateway addresses, proxy, tunnelling mode and routes per address
// family, firewall rules, operating-mode bits, Always-On and quarantine state, the gateway's
// texts and the script names. The library sends the id without attributes as a request and
// reads the agent's answer (and the agent's unsolicited updates) on the IPC thread; the
// setters are the agent's side. A message object belongs to one thread.
//
// Per-family attributes come as pairs of ids: ADDR_FAMILY_IPV6 selects the second id of the
// pair, any other family the first.
//
// Routes and firewall rules are fixed-size records, one attribute per record. Their getters
// fill a caller-owned buffer: a u16 record count at byte 0 and the records from a fixed
// offset. Ask first with a null buffer and size 0 (answer TLV_ERROR_INSUFFICIENT_BUFFER and
// the size needed), then with a buffer of that size; read the records back with RouteAt,
// DynamicRouteAt and FwRuleAt. A record value of any other size than its record's is refused
// (TLV_ERROR_INVALID_BUFFER), never read short or past.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/AgentStateTypes.h"
#include "ipc/CIPCTLV.h"
#include "net/CIPAddr.h"
#include "vpnapi/FirewallInfo.h"

// How the tunnel splits the traffic of one address family, as the agent reports it.
enum TUNNELING_MODE : uint32_t {
    TUNNELING_MODE_TUNNEL_ALL = 0,
    TUNNELING_MODE_SPLIT_INCLUDE = 1,
    TUNNELING_MODE_SPLIT_EXCLUDE = 2,
    TUNNELING_MODE_APP_TUNNEL = 3,
    TUNNELING_MODE_DROP_ALL = 4,
    TUNNELING_MODE_BYPASS_ALL = 5,
    TUNNELING_MODE_NOT_APPLICABLE = 6,
};

// Which list of dynamic split-tunnel domains: 0 the excluded ones, anything else included.
enum DYN_SPLIT_TUN_TYPE : uint32_t {
    DYN_SPLIT_TUN_EXCLUDE = 0,
    DYN_SPLIT_TUN_INCLUDE = 1,
};

enum QUARANTINE_STATE : uint32_t {
    QUARANTINE_STATE_NONE = 0,
    QUARANTINE_STATE_QUARANTINED = 1,
};

enum ALWAYS_ON_VPN : uint32_t {
    ALWAYS_ON_VPN_OFF = 0,
    ALWAYS_ON_VPN_ON = 1,
};

// A route (18 bytes, wire layout, no padding). An IPv4 network uses address bytes 0-3.
struct ROUTE {
    static constexpr uint8_t KIND_IPV6 = 1;  // any other kind is IPv4

    unsigned char address[16];
    uint8_t addressKind;
    uint8_t prefixLength;
};

// A route made for a host name (118 bytes): a ROUTE followed by the host name,
// NUL-terminated within its field.
struct DYN_ROUTE {
    static constexpr size_t HOST_NAME_SIZE = 100;

    unsigned char address[16];
    uint8_t addressKind;
    uint8_t prefixLength;
    char hostName[HOST_NAME_SIZE];
};

// A firewall rule (88 bytes, integers in host order, no padding).
struct FW_RULE {
    static constexpr size_t DST_ADDRESS_SIZE = 64;

    FW_Interface interface;
    FW_Permission permission;
    FW_Protocol protocol;
    uint16_t srcPortStart;
    uint16_t srcPortEnd;
    uint16_t dstPortStart;
    uint16_t dstPortEnd;
    char dstAddress[DST_ADDRESS_SIZE];  // NUL-terminated within the field
    uint32_t dstPrefixLength;
};

static_assert(sizeof(ROUTE) == 18 && offsetof(ROUTE, addressKind) == 16 &&
              offsetof(ROUTE, prefixLength) == 17);
static_assert(sizeof(DYN_ROUTE) == 118 && offsetof(DYN_ROUTE, hostName) == 18);
static_assert(sizeof(FW_RULE) == 88 && offsetof(FW_RULE, srcPortStart) == 12 &&
              offsetof(FW_RULE, dstAddress) == 20 && offsetof(FW_RULE, dstPrefixLength) == 84);

// Heads of the record buffers: the record count; the records follow at the offset that
// CSessionInfoTlv names (2 for routes, 4 for firewall rules).
struct ROUTES_STATUS {
    uint16_t count;
};
struct DYN_ROUTES_STATUS {
    uint16_t count;
};
struct FW_RULES_STATUS {
    uint16_t count;
    uint16_t unused;
};

class CSessionInfoTlv : public CIPCTLV
{
public:
    enum Attribute : unsigned short {
        ATTR_CLIENT_IPV4_ADDR = 1,
        ATTR_CLIENT_IPV6_ADDR = 2,
        ATTR_SG_ADDR = 3,
        ATTR_SG_HOST_NAME = 4,
        ATTR_PROXY_IP_ADDR = 5,
        ATTR_PROXY_HOST_NAME = 6,
        ATTR_PROXY_PORT = 7,
        ATTR_TUNNELING_MODE_V4 = 8,
        ATTR_TUNNELING_MODE_V6 = 9,
        ATTR_SECURE_ROUTE_V4 = 10,
        ATTR_SECURE_ROUTE_V6 = 11,
        ATTR_DYN_SECURE_ROUTE_V4 = 12,
        ATTR_DYN_SECURE_ROUTE_V6 = 13,
        ATTR_DYN_SPLIT_TUN_INCLUDE = 14,
        ATTR_APPLIED_SECURE_COUNT_V4 = 15,
        ATTR_APPLIED_SECURE_COUNT_V6 = 16,
        ATTR_NONSECURE_ROUTE_V4 = 17,
        ATTR_NONSECURE_ROUTE_V6 = 18,
        ATTR_DYN_NONSECURE_ROUTE_V4 = 19,
        ATTR_DYN_NONSECURE_ROUTE_V6 = 20,
        ATTR_DYN_SPLIT_TUN_EXCLUDE = 21,
        ATTR_APPLIED_NONSECURE_COUNT_V4 = 22,
        ATTR_APPLIED_NONSECURE_COUNT_V6 = 23,
        ATTR_CLIENT_OPERATING_MODE = 24,
        ATTR_INVOKED_BY_CODE = 25,
        ATTR_QUARANTINE_STATE = 26,
        ATTR_ALWAYS_ON_VPN = 27,
        ATTR_GQF_USER_MESSAGE = 28,
        ATTR_FW_RULE = 29,
        ATTR_VPN_PROTOCOL = 30,
        ATTR_ADMINISTRATIVE_DOMAIN = 31,
        ATTR_PROFILE_NAME = 32,
        ATTR_ON_CONNECT_SCRIPT_NAME = 33,
        ATTR_ON_DISCONNECT_SCRIPT_NAME = 34,
        ATTR_SESSION_INFO_SCOPE = 35,
        ATTR_SG_FRIENDLY_HOST_NAME = 36,
        ATTR_EXTERNAL_SSO_LOGOUT_URL = 37,
    };

    // Scope of a message: TND refreshes only the trusted-network and Always-On facts;
    // any other value (or none) is a full session update.
    enum SESSION_INFO_SCOPE : uint32_t {
        SESSION_INFO_SCOPE_FULL = 0,
        SESSION_INFO_SCOPE_TND = 1,
    };

    // Record buffers: where the records start, and the fixed part of the size asked for
    // n records (HEADER + record size * n).
    static constexpr unsigned int ROUTES_RECORD_OFFSET = 2;
    static constexpr unsigned int ROUTES_HEADER_SIZE = 8;
    static constexpr unsigned int FW_RULES_RECORD_OFFSET = 4;
    static constexpr unsigned int FW_RULES_HEADER_SIZE = 4;

    // The request: no attributes, response cookie -1 (the general receive callback).
    explicit CSessionInfoTlv(long& result);
    // The agent's answer to a request.
    CSessionInfoTlv(long& result, const CIpcResponseInfo& request);
    // Reading: id 16 and masked type 8, else TLV_ERROR_BAD_PARAMETER.
    CSessionInfoTlv(long& result, const CIpcMessage& message);
    ~CSessionInfoTlv() override = default;

    // Strings: a null C string gives TLV_ERROR_BAD_PARAMETER, a text of 65535 bytes or more
    // TLV_ERROR_MAX_VALUE_LEN_EXCEEDED.
    long setClientIPv4Addr(const std::string& address);
    long setClientIPv4Addr(const char* address);
    long getClientIPv4Addr(std::string& address) const;
    long setClientIPv6Addr(const std::string& address);
    long setClientIPv6Addr(const char* address);
    long getClientIPv6Addr(std::string& address) const;
    long setSGAddr(const std::string& address);
    long setSGAddr(const char* address);
    long getSGAddr(std::string& address) const;
    long setSGHostName(const std::string& hostName);
    long setSGHostName(const char* hostName);
    long getSGHostName(std::string& hostName) const;
    long setProxyIPAddr(const std::string& address);
    long setProxyIPAddr(const char* address);
    long getProxyIPAddr(std::string& address) const;
    long setProxyHostName(const std::string& hostName);
    long setProxyHostName(const char* hostName);
    long getProxyHostName(std::string& hostName) const;

    long setProxyPort(unsigned short port);
    // Writes the output only when the attribute was read.
    long getProxyPort(unsigned short& port) const;

    long SetTunnelingMode(ADDR_FAMILY family, TUNNELING_MODE mode);
    // The output is the value read, or 0 when it could not be read.
    long GetTunnelingMode(ADDR_FAMILY family, TUNNELING_MODE& mode) const;

    // checkTotal refuses a record that would make the message larger than a reader
    // accepts (TLV_ERROR_IPC_MSG_MAX_SIZE_EXCEEDED), so a writer can stop when it is full.
    long AddSecureRoute(ADDR_FAMILY family, const ROUTE& route, bool checkTotal);
    long GetSecureRoutes(ADDR_FAMILY family, ROUTES_STATUS* routes, unsigned int& size) const;
    long AddDynamicSecureRoute(ADDR_FAMILY family, const DYN_ROUTE& route, bool checkTotal);
    long GetDynamicSecureRoutes(ADDR_FAMILY family, DYN_ROUTES_STATUS* routes,
                                unsigned int& size) const;
    long AddNonsecureRoute(ADDR_FAMILY family, const ROUTE& route, bool checkTotal);
    long GetNonsecureRoutes(ADDR_FAMILY family, ROUTES_STATUS* routes, unsigned int& size) const;
    long AddDynamicNonsecureRoute(ADDR_FAMILY family, const DYN_ROUTE& route, bool checkTotal);
    long GetDynamicNonsecureRoutes(ADDR_FAMILY family, DYN_ROUTES_STATUS* routes,
                                   unsigned int& size) const;
    long AddFwRule(const FW_RULE& rule);
    long GetFwRules(FW_RULES_STATUS* rules, unsigned int& size) const;

    // Record index of a buffer that a getter filled, copied out; false when the record is
    // not within the count or not within size bytes.
    static bool RouteAt(const ROUTES_STATUS* routes, unsigned int size, unsigned int index,
                        ROUTE& route);
    static bool DynamicRouteAt(const DYN_ROUTES_STATUS* routes, unsigned int size,
                               unsigned int index, DYN_ROUTE& route);
    static bool FwRuleAt(const FW_RULES_STATUS* rules, unsigned int size, unsigned int index,
                         FW_RULE& rule);

    long SetDynamicSplitTunDomains(DYN_SPLIT_TUN_TYPE type, const std::string& domains);
    long GetDynamicSplitTunDomains(DYN_SPLIT_TUN_TYPE type, std::string& domains) const;

    // The output is 0 first, then the value read.
    long SetAppliedSecureRouteCount(ADDR_FAMILY family, unsigned short count);
    long GetAppliedSecureRouteCount(ADDR_FAMILY family, unsigned short& count) const;
    long SetAppliedNonsecureRouteCount(ADDR_FAMILY family, unsigned short count);
    long GetAppliedNonsecureRouteCount(ADDR_FAMILY family, unsigned short& count) const;

    // OperatingMode bits, 4 bytes; the output is written only when read.
    long SetClientOperatingMode(unsigned int mode);
    long GetClientOperatingMode(unsigned int& mode) const;

    long SetInvokedByCode(const std::string& code);
    long GetInvokedByCode(std::string& code) const;

    // The output is the value read, or 0 when it could not be read.
    long SetQuarantineState(QUARANTINE_STATE state);
    long GetQuarantineState(QUARANTINE_STATE& state) const;
    long SetAlwaysOnVPN(ALWAYS_ON_VPN alwaysOn);
    long GetAlwaysOnVPN(ALWAYS_ON_VPN& alwaysOn) const;

    // Never empty: an empty text gives TLV_ERROR_BAD_PARAMETER and adds nothing.
    long SetGQFUserMessage(const std::string& message);
    long GetGQFUserMessage(std::string& message) const;

    long SetVpnProtocol(ConnectProtocolType protocol);
    // Writes the output only when the attribute was read.
    long GetVpnProtocol(ConnectProtocolType& protocol) const;

    // Never empty, as SetGQFUserMessage.
    long SetAdministrativeDomain(const std::string& domain);
    long GetAdministrativeDomain(std::string& domain) const;
    long SetProfileName(const std::string& name);
    long GetProfileName(std::string& name) const;
    long SetOnConnectScriptName(const std::string& name);
    long GetOnConnectScriptName(std::string& name) const;
    long SetOnDisconnectScriptName(const std::string& name);
    long GetOnDisconnectScriptName(std::string& name) const;

    long SetSessionInfoScope(SESSION_INFO_SCOPE scope);
    // The output is 0 first, then the value read.
    long GetSessionInfoScope(SESSION_INFO_SCOPE& scope) const;

    // The text up to its first NUL; an empty text is sent as a lone NUL.
    long SetSGFriendlyHostName(const std::string& name);
    long GetSGFriendlyHostName(std::string& name) const;
    long SetExternalSSOLogoutUrl(const std::string& url);
    long GetExternalSSOLogoutUrl(std::string& url) const;

private:
    long setCString(unsigned short type, const char* text);
    long setNonEmptyString(unsigned short type, const std::string& text);
    long addRecord(unsigned short type, const void* record, unsigned short size, bool checkTotal);
    long getRecords(unsigned short type, unsigned int recordSize, unsigned int recordOffset,
                    unsigned int headerSize, unsigned char* buffer, unsigned int& size) const;
    long getInlineValue(unsigned short type, unsigned short& value) const;
};
