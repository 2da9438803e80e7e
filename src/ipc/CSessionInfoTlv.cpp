// Session-information message. See CSessionInfoTlv.h.
#include "ipc/CSessionInfoTlv.h"

#include <cstring>

namespace {

// Any family other than ADDR_FAMILY_IPV6 falls to the IPv4 id without an error, so a wrong family
// value reads or writes the IPv4 attribute. Setter and getter of a pair must pass the same two ids
// in the same order.
unsigned short sessionInfoFamilyAttr(ADDR_FAMILY family, unsigned short ipv4Attr,
                                     unsigned short ipv6Attr)
{
    return family == ADDR_FAMILY_IPV6 ? ipv6Attr : ipv4Attr;
}

// Copies record index out of a filled record buffer, within its count and its size.
template <typename Record>
bool sessionInfoRecordAt(const void* buffer, unsigned int size, unsigned int recordOffset,
                         unsigned int index, Record& record)
{
    // The two bytes of the count must be there before they are read. On every false return the
    // caller's record is left untouched.
    if (!buffer || size < sizeof(uint16_t)) return false;
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    uint16_t count = 0;
    // Copied with memcpy so that the buffer needs no particular alignment.
    std::memcpy(&count, bytes, sizeof count);
    if (index >= count) return false;
    // Computed in 64 bits so that a large record index cannot wrap the sum. For a route at index 2
    // the end is 2 + 18 * 3 = 56, which fits the 62 bytes getRecords asks for with three routes.
    // The count alone is not enough, because size may be smaller than the count implies.
    const uint64_t end = recordOffset + static_cast<uint64_t>(sizeof(Record)) * (index + 1);
    if (end > size) return false;
    // Route records start at offset 2 and dynamic ones are 118 bytes apart, so the records are
    // copied out rather than accessed through a cast pointer.
    std::memcpy(&record, bytes + recordOffset + sizeof(Record) * index, sizeof(Record));
    return true;
}

}  // namespace

CSessionInfoTlv::CSessionInfoTlv(long& result)
    : CIPCTLV(result, IPC_MESSAGE_ID_SESSION_INFO, IPC_MESSAGE_TYPE_SESSION_DATA,
              CIpcResponseInfo::GeneralCallbackCookie(), nullptr)
{
}

CSessionInfoTlv::CSessionInfoTlv(long& result, const CIpcResponseInfo& request)
    : CIPCTLV(result, IPC_MESSAGE_ID_SESSION_INFO, IPC_MESSAGE_TYPE_SESSION_DATA, request, nullptr)
{
}

CSessionInfoTlv::CSessionInfoTlv(long& result, const CIpcMessage& message)
    : CIPCTLV(result, message, nullptr)
{
    // Id and type are compared only when the base accepted the message, and the base's own error
    // code reaches the caller unchanged.
    if (result != 0) return;
    if (GetMessageId() != IPC_MESSAGE_ID_SESSION_INFO ||
        GetMessageType() != IPC_MESSAGE_TYPE_SESSION_DATA)
        result = TLV_ERROR_BAD_PARAMETER;
}

long CSessionInfoTlv::setCString(unsigned short type, const char* text)
{
    // Constructing a std::string from a null pointer is undefined, so null is refused first. An
    // empty C string is not refused here and goes on to addStringValue.
    if (!text) return TLV_ERROR_BAD_PARAMETER;
    return addStringValue(type, std::string(text));
}

long CSessionInfoTlv::setNonEmptyString(unsigned short type, const std::string& text)
{
    // Refused before anything is added, so the message stays as it was.
    if (text.empty()) return TLV_ERROR_BAD_PARAMETER;
    return addStringValue(type, text);
}

long CSessionInfoTlv::getInlineValue(unsigned short type, unsigned short& value) const
{
    // Index 0 asks for the first occurrence of the type, counted as in the loop of getRecords.
    return GetInfoByType(type, value, 0);
}

// The std::string overloads of the address and host-name setters hand over the text at its full
// length, embedded NULs included, while the char pointer overloads stop at the first NUL and
// refuse null through setCString. The text is not checked to be an address.
long CSessionInfoTlv::setClientIPv4Addr(const std::string& address)
{
    return addStringValue(ATTR_CLIENT_IPV4_ADDR, address);
}

long CSessionInfoTlv::setClientIPv4Addr(const char* address)
{
    return setCString(ATTR_CLIENT_IPV4_ADDR, address);
}

long CSessionInfoTlv::getClientIPv4Addr(std::string& address) const
{
    return getStringValue(ATTR_CLIENT_IPV4_ADDR, address, 0);
}

long CSessionInfoTlv::setClientIPv6Addr(const std::string& address)
{
    return addStringValue(ATTR_CLIENT_IPV6_ADDR, address);
}

long CSessionInfoTlv::setClientIPv6Addr(const char* address)
{
    return setCString(ATTR_CLIENT_IPV6_ADDR, address);
}

long CSessionInfoTlv::getClientIPv6Addr(std::string& address) const
{
    return getStringValue(ATTR_CLIENT_IPV6_ADDR, address, 0);
}

long CSessionInfoTlv::setSGAddr(const std::string& address)
{
    return addStringValue(ATTR_SG_ADDR, address);
}

long CSessionInfoTlv::setSGAddr(const char* address)
{
    return setCString(ATTR_SG_ADDR, address);
}

long CSessionInfoTlv::getSGAddr(std::string& address) const
{
    return getStringValue(ATTR_SG_ADDR, address, 0);
}

long CSessionInfoTlv::setSGHostName(const std::string& hostName)
{
    return addStringValue(ATTR_SG_HOST_NAME, hostName);
}

long CSessionInfoTlv::setSGHostName(const char* hostName)
{
    return setCString(ATTR_SG_HOST_NAME, hostName);
}

long CSessionInfoTlv::getSGHostName(std::string& hostName) const
{
    return getStringValue(ATTR_SG_HOST_NAME, hostName, 0);
}

long CSessionInfoTlv::setProxyIPAddr(const std::string& address)
{
    return addStringValue(ATTR_PROXY_IP_ADDR, address);
}

long CSessionInfoTlv::setProxyIPAddr(const char* address)
{
    return setCString(ATTR_PROXY_IP_ADDR, address);
}

long CSessionInfoTlv::getProxyIPAddr(std::string& address) const
{
    return getStringValue(ATTR_PROXY_IP_ADDR, address, 0);
}

long CSessionInfoTlv::setProxyHostName(const std::string& hostName)
{
    return addStringValue(ATTR_PROXY_HOST_NAME, hostName);
}

long CSessionInfoTlv::setProxyHostName(const char* hostName)
{
    return setCString(ATTR_PROXY_HOST_NAME, hostName);
}

long CSessionInfoTlv::getProxyHostName(std::string& hostName) const
{
    return getStringValue(ATTR_PROXY_HOST_NAME, hostName, 0);
}

// Port 0 is not refused here, so a reader has to decide what it means.
long CSessionInfoTlv::setProxyPort(unsigned short port)
{
    return AddAttribute(ATTR_PROXY_PORT, port);
}

long CSessionInfoTlv::getProxyPort(unsigned short& port) const
{
    return getInlineValue(ATTR_PROXY_PORT, port);
}

long CSessionInfoTlv::SetTunnelingMode(ADDR_FAMILY family, TUNNELING_MODE mode)
{
    // The enum is 32 bits wide but the attribute holds 16. Without this check 0x10000 would be cut
    // to 0 and sent as TUNNELING_MODE_TUNNEL_ALL. Values up to 0xFFFF that have no enumerator
    // still pass.
    if (mode > 0xFFFF) return TLV_ERROR_BAD_PARAMETER;
    return AddAttribute(
        sessionInfoFamilyAttr(family, ATTR_TUNNELING_MODE_V4, ATTR_TUNNELING_MODE_V6),
        static_cast<unsigned short>(mode));
}

long CSessionInfoTlv::GetTunnelingMode(ADDR_FAMILY family, TUNNELING_MODE& mode) const
{
    // Set before the read, so a failed read looks like a real tunnel-all mode; only the return
    // code tells them apart.
    mode = TUNNELING_MODE_TUNNEL_ALL;
    unsigned short value = 0;
    long rc = getInlineValue(
        sessionInfoFamilyAttr(family, ATTR_TUNNELING_MODE_V4, ATTR_TUNNELING_MODE_V6), value);
    // The value is not checked against the enumerators, so a mode of 7 or more arrives as it was
    // sent and callers need a default case.
    if (rc == 0) mode = static_cast<TUNNELING_MODE>(value);
    return rc;
}

// Sends the record's bytes exactly as they lie in memory. The struct layout is therefore the
// message format, and the static_asserts in the header guard it; changing a record's size makes
// getRecords refuse values from a peer with the old layout.
long CSessionInfoTlv::addRecord(unsigned short type, const void* record, unsigned short size,
                                bool checkTotal)
{
    return AddAttribute(type, size, static_cast<const unsigned char*>(record), checkTotal);
}

// Every occurrence of the type must be exactly one record: a shorter value would leave part
// of its slot unwritten, a longer one cannot be a record of this layout.
long CSessionInfoTlv::getRecords(unsigned short type, unsigned int recordSize,
                                 unsigned int recordOffset, unsigned int headerSize,
                                 unsigned char* buffer, unsigned int& size) const
{
    // Null is accepted only with size 0, the query for the needed size. On input size is the
    // buffer's capacity.
    if (!buffer && size != 0) return TLV_ERROR_BAD_PARAMETER;
    const unsigned int total = GetTypeCount(type);
    // The count field has 16 bits; 65536 records would be stored as a count of 0.
    if (total > 0xFFFF) return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    for (unsigned int n = 0; n < total; ++n) {
        unsigned int length = 0;
        // A null buffer with length 0 asks only for the length, so TLV_ERROR_INSUFFICIENT_BUFFER
        // is an expected answer here and not a failure.
        long rc = GetInfoByType(type, static_cast<unsigned char*>(nullptr), length, n);
        if (rc != 0 && rc != TLV_ERROR_INSUFFICIENT_BUFFER) return rc;
        if (length != recordSize) return TLV_ERROR_INVALID_BUFFER;
        // Measured with headerSize, not recordOffset, to agree with the size asked for below. Two
        // routes need 8 + 18 * 2 = 44 bytes although the second ends at byte 38. With a capacity
        // of 30 the first record (slot end 26) is copied, the second (44) is not, and the call
        // ends with TLV_ERROR_INSUFFICIENT_BUFFER.
        const uint64_t slotEnd = headerSize + static_cast<uint64_t>(recordSize) * (n + 1);
        if (size >= slotEnd) {
            // Here length goes in as recordSize, which the probe has just confirmed, so it states
            // the room in the slot.
            rc = GetInfoByType(type, buffer + recordOffset + recordSize * n, length, n);
            if (rc != 0) return rc;
            if (length != recordSize) return TLV_ERROR_INVALID_BUFFER;
        }
    }
    // At most 65535 records of at most 118 bytes: the size fits 32 bits.
    const unsigned int needed = headerSize + recordSize * total;
    // The capacity is saved because size is overwritten with the needed size before the
    // comparison; the caller thus learns it on success and on a short buffer alike. The earlier
    // error returns leave size unchanged.
    const unsigned int capacity = size;
    size = needed;
    if (capacity < needed) return TLV_ERROR_INSUFFICIENT_BUFFER;
    // The count is written last and only on success, so after an error the buffer must not be read
    // even if some records were copied. With no records the count is 0, yet the header size is
    // still required. Bytes after the last route, and the unused field of FW_RULES_STATUS, are not
    // written.
    const uint16_t count = static_cast<uint16_t>(total);
    std::memcpy(buffer, &count, sizeof count);
    return 0;
}

// Each call adds one attribute holding one record, so a list of routes takes one call per route.
long CSessionInfoTlv::AddSecureRoute(ADDR_FAMILY family, const ROUTE& route, bool checkTotal)
{
    return addRecord(sessionInfoFamilyAttr(family, ATTR_SECURE_ROUTE_V4, ATTR_SECURE_ROUTE_V6),
                     &route, sizeof route, checkTotal);
}

long CSessionInfoTlv::GetSecureRoutes(ADDR_FAMILY family, ROUTES_STATUS* routes,
                                      unsigned int& size) const
{
    // With no routes the size asked for is 8, not 0, so the first query answers
    // TLV_ERROR_INSUFFICIENT_BUFFER even for an empty list.
    return getRecords(sessionInfoFamilyAttr(family, ATTR_SECURE_ROUTE_V4, ATTR_SECURE_ROUTE_V6),
                      sizeof(ROUTE), ROUTES_RECORD_OFFSET, ROUTES_HEADER_SIZE,
                      reinterpret_cast<unsigned char*>(routes), size);
}

// The host name goes out as the full 100-byte field, whatever its length, so clear the struct
// before filling it or stale bytes behind the NUL are sent too.
long CSessionInfoTlv::AddDynamicSecureRoute(ADDR_FAMILY family, const DYN_ROUTE& route,
                                            bool checkTotal)
{
    return addRecord(
        sessionInfoFamilyAttr(family, ATTR_DYN_SECURE_ROUTE_V4, ATTR_DYN_SECURE_ROUTE_V6),
        &route, sizeof route, checkTotal);
}

long CSessionInfoTlv::GetDynamicSecureRoutes(ADDR_FAMILY family, DYN_ROUTES_STATUS* routes,
                                             unsigned int& size) const
{
    // Two dynamic routes need 8 + 118 * 2 = 244 bytes, with the records at bytes 2 and 120.
    return getRecords(
        sessionInfoFamilyAttr(family, ATTR_DYN_SECURE_ROUTE_V4, ATTR_DYN_SECURE_ROUTE_V6),
        sizeof(DYN_ROUTE), ROUTES_RECORD_OFFSET, ROUTES_HEADER_SIZE,
        reinterpret_cast<unsigned char*>(routes), size);
}

long CSessionInfoTlv::AddNonsecureRoute(ADDR_FAMILY family, const ROUTE& route, bool checkTotal)
{
    return addRecord(
        sessionInfoFamilyAttr(family, ATTR_NONSECURE_ROUTE_V4, ATTR_NONSECURE_ROUTE_V6), &route,
        sizeof route, checkTotal);
}

// Fills the same layout as GetSecureRoutes, so RouteAt reads both; the buffer itself does not tell
// which list it holds.
long CSessionInfoTlv::GetNonsecureRoutes(ADDR_FAMILY family, ROUTES_STATUS* routes,
                                         unsigned int& size) const
{
    return getRecords(
        sessionInfoFamilyAttr(family, ATTR_NONSECURE_ROUTE_V4, ATTR_NONSECURE_ROUTE_V6),
        sizeof(ROUTE), ROUTES_RECORD_OFFSET, ROUTES_HEADER_SIZE,
        reinterpret_cast<unsigned char*>(routes), size);
}

long CSessionInfoTlv::AddDynamicNonsecureRoute(ADDR_FAMILY family, const DYN_ROUTE& route,
                                               bool checkTotal)
{
    return addRecord(
        sessionInfoFamilyAttr(family, ATTR_DYN_NONSECURE_ROUTE_V4, ATTR_DYN_NONSECURE_ROUTE_V6),
        &route, sizeof route, checkTotal);
}

// The result is read with DynamicRouteAt; RouteAt would step 18 bytes instead of 118.
long CSessionInfoTlv::GetDynamicNonsecureRoutes(ADDR_FAMILY family, DYN_ROUTES_STATUS* routes,
                                                unsigned int& size) const
{
    return getRecords(
        sessionInfoFamilyAttr(family, ATTR_DYN_NONSECURE_ROUTE_V4, ATTR_DYN_NONSECURE_ROUTE_V6),
        sizeof(DYN_ROUTE), ROUTES_RECORD_OFFSET, ROUTES_HEADER_SIZE,
        reinterpret_cast<unsigned char*>(routes), size);
}

long CSessionInfoTlv::AddFwRule(const FW_RULE& rule)
{
    // The total-size check is switched off for rules, and the caller has no parameter to ask for
    // it as with the routes.
    return addRecord(ATTR_FW_RULE, &rule, sizeof rule, false);
}

long CSessionInfoTlv::GetFwRules(FW_RULES_STATUS* rules, unsigned int& size) const
{
    // Offset and header are both 4, so there is no slack as with routes: two rules need 4 + 88 * 2
    // = 180 bytes, with the second at byte 92.
    return getRecords(ATTR_FW_RULE, sizeof(FW_RULE), FW_RULES_RECORD_OFFSET, FW_RULES_HEADER_SIZE,
                      reinterpret_cast<unsigned char*>(rules), size);
}

bool CSessionInfoTlv::RouteAt(const ROUTES_STATUS* routes, unsigned int size, unsigned int index,
                              ROUTE& route)
{
    return sessionInfoRecordAt(routes, size, ROUTES_RECORD_OFFSET, index, route);
}

bool CSessionInfoTlv::DynamicRouteAt(const DYN_ROUTES_STATUS* routes, unsigned int size,
                                     unsigned int index, DYN_ROUTE& route)
{
    if (!sessionInfoRecordAt(routes, size, ROUTES_RECORD_OFFSET, index, route)) return false;
    // The record comes from a message, and all 100 bytes may be filled without a NUL. Ending the
    // copy here lets callers use it as a C string; a name that fills the field loses its last
    // character.
    route.hostName[sizeof route.hostName - 1] = '\0';
    return true;
}

bool CSessionInfoTlv::FwRuleAt(const FW_RULES_STATUS* rules, unsigned int size, unsigned int index,
                               FW_RULE& rule)
{
    if (!sessionInfoRecordAt(rules, size, FW_RULES_RECORD_OFFSET, index, rule)) return false;
    // Ends the 64-byte address field for the same reason as the host name in DynamicRouteAt.
    rule.dstAddress[sizeof rule.dstAddress - 1] = '\0';
    return true;
}

long CSessionInfoTlv::SetDynamicSplitTunDomains(DYN_SPLIT_TUN_TYPE type, const std::string& domains)
{
    // This choice must stay identical to the one in the getter, or a list would be written under
    // one id and looked up under the other.
    return addStringValue(type != DYN_SPLIT_TUN_EXCLUDE ? ATTR_DYN_SPLIT_TUN_INCLUDE
                                                        : ATTR_DYN_SPLIT_TUN_EXCLUDE,
                          domains);
}

long CSessionInfoTlv::GetDynamicSplitTunDomains(DYN_SPLIT_TUN_TYPE type, std::string& domains) const
{
    return getStringValue(type != DYN_SPLIT_TUN_EXCLUDE ? ATTR_DYN_SPLIT_TUN_INCLUDE
                                                        : ATTR_DYN_SPLIT_TUN_EXCLUDE,
                          domains, 0);
}

// The count is an attribute of its own; it is neither derived from nor compared with the secure
// route records in the message.
long CSessionInfoTlv::SetAppliedSecureRouteCount(ADDR_FAMILY family, unsigned short count)
{
    return AddAttribute(
        sessionInfoFamilyAttr(family, ATTR_APPLIED_SECURE_COUNT_V4, ATTR_APPLIED_SECURE_COUNT_V6),
        count);
}

long CSessionInfoTlv::GetAppliedSecureRouteCount(ADDR_FAMILY family, unsigned short& count) const
{
    // Cleared first so that the output is defined on failure; the return code separates a count of
    // 0 from one that could not be read.
    count = 0;
    return getInlineValue(
        sessionInfoFamilyAttr(family, ATTR_APPLIED_SECURE_COUNT_V4, ATTR_APPLIED_SECURE_COUNT_V6),
        count);
}

long CSessionInfoTlv::SetAppliedNonsecureRouteCount(ADDR_FAMILY family, unsigned short count)
{
    return AddAttribute(sessionInfoFamilyAttr(family, ATTR_APPLIED_NONSECURE_COUNT_V4,
                                              ATTR_APPLIED_NONSECURE_COUNT_V6),
                        count);
}

long CSessionInfoTlv::GetAppliedNonsecureRouteCount(ADDR_FAMILY family,
                                                    unsigned short& count) const
{
    count = 0;
    return getInlineValue(sessionInfoFamilyAttr(family, ATTR_APPLIED_NONSECURE_COUNT_V4,
                                                ATTR_APPLIED_NONSECURE_COUNT_V6),
                          count);
}

long CSessionInfoTlv::SetClientOperatingMode(unsigned int mode)
{
    // Stored as a full unsigned int, unlike the 16-bit enum attributes, so bits above 15 survive
    // and no range check is needed.
    return addNumericValue<unsigned int>(ATTR_CLIENT_OPERATING_MODE, mode);
}

long CSessionInfoTlv::GetClientOperatingMode(unsigned int& mode) const
{
    // There is no default here, so initialise mode before the call if the return code may be
    // ignored.
    return getNumericValue(ATTR_CLIENT_OPERATING_MODE, mode);
}

long CSessionInfoTlv::SetInvokedByCode(const std::string& code)
{
    return addStringValue(ATTR_INVOKED_BY_CODE, code);
}

long CSessionInfoTlv::GetInvokedByCode(std::string& code) const
{
    return getStringValue(ATTR_INVOKED_BY_CODE, code, 0);
}

long CSessionInfoTlv::SetQuarantineState(QUARANTINE_STATE state)
{
    // Without this check 0x10000 would be cut to 0 and sent as QUARANTINE_STATE_NONE.
    if (state > 0xFFFF) return TLV_ERROR_BAD_PARAMETER;
    return AddAttribute(ATTR_QUARANTINE_STATE, static_cast<unsigned short>(state));
}

long CSessionInfoTlv::GetQuarantineState(QUARANTINE_STATE& state) const
{
    // A failed read reports no quarantine, so check the return code where that difference matters.
    state = QUARANTINE_STATE_NONE;
    unsigned short value = 0;
    long rc = getInlineValue(ATTR_QUARANTINE_STATE, value);
    if (rc == 0) state = static_cast<QUARANTINE_STATE>(value);
    return rc;
}

long CSessionInfoTlv::SetAlwaysOnVPN(ALWAYS_ON_VPN alwaysOn)
{
    // Keeps a value such as 0x10001 from being cut to 1 and sent as ALWAYS_ON_VPN_ON.
    if (alwaysOn > 0xFFFF) return TLV_ERROR_BAD_PARAMETER;
    return AddAttribute(ATTR_ALWAYS_ON_VPN, static_cast<unsigned short>(alwaysOn));
}

long CSessionInfoTlv::GetAlwaysOnVPN(ALWAYS_ON_VPN& alwaysOn) const
{
    alwaysOn = ALWAYS_ON_VPN_OFF;
    unsigned short value = 0;
    long rc = getInlineValue(ATTR_ALWAYS_ON_VPN, value);
    if (rc == 0) alwaysOn = static_cast<ALWAYS_ON_VPN>(value);
    return rc;
}

long CSessionInfoTlv::SetGQFUserMessage(const std::string& message)
{
    return setNonEmptyString(ATTR_GQF_USER_MESSAGE, message);
}

long CSessionInfoTlv::GetGQFUserMessage(std::string& message) const
{
    return getStringValue(ATTR_GQF_USER_MESSAGE, message, 0);
}

long CSessionInfoTlv::SetVpnProtocol(ConnectProtocolType protocol)
{
    if (protocol > 0xFFFF) return TLV_ERROR_BAD_PARAMETER;
    return AddAttribute(ATTR_VPN_PROTOCOL, static_cast<unsigned short>(protocol));
}

long CSessionInfoTlv::GetVpnProtocol(ConnectProtocolType& protocol) const
{
    unsigned short value = 0;
    long rc = getInlineValue(ATTR_VPN_PROTOCOL, value);
    // Unlike the other enum getters this one sets no default, so protocol keeps the caller's
    // earlier value when the read fails.
    if (rc == 0) protocol = static_cast<ConnectProtocolType>(value);
    return rc;
}

long CSessionInfoTlv::SetAdministrativeDomain(const std::string& domain)
{
    return setNonEmptyString(ATTR_ADMINISTRATIVE_DOMAIN, domain);
}

long CSessionInfoTlv::GetAdministrativeDomain(std::string& domain) const
{
    return getStringValue(ATTR_ADMINISTRATIVE_DOMAIN, domain, 0);
}

long CSessionInfoTlv::SetProfileName(const std::string& name)
{
    return setNonEmptyString(ATTR_PROFILE_NAME, name);
}

long CSessionInfoTlv::GetProfileName(std::string& name) const
{
    return getStringValue(ATTR_PROFILE_NAME, name, 0);
}

long CSessionInfoTlv::SetOnConnectScriptName(const std::string& name)
{
    return setNonEmptyString(ATTR_ON_CONNECT_SCRIPT_NAME, name);
}

long CSessionInfoTlv::GetOnConnectScriptName(std::string& name) const
{
    return getStringValue(ATTR_ON_CONNECT_SCRIPT_NAME, name, 0);
}

long CSessionInfoTlv::SetOnDisconnectScriptName(const std::string& name)
{
    return setNonEmptyString(ATTR_ON_DISCONNECT_SCRIPT_NAME, name);
}

long CSessionInfoTlv::GetOnDisconnectScriptName(std::string& name) const
{
    return getStringValue(ATTR_ON_DISCONNECT_SCRIPT_NAME, name, 0);
}

long CSessionInfoTlv::SetSessionInfoScope(SESSION_INFO_SCOPE scope)
{
    // A cut value could change the kind of update: 0x10001 would arrive as SESSION_INFO_SCOPE_TND.
    if (scope > 0xFFFF) return TLV_ERROR_BAD_PARAMETER;
    return AddAttribute(ATTR_SESSION_INFO_SCOPE, static_cast<unsigned short>(scope));
}

long CSessionInfoTlv::GetSessionInfoScope(SESSION_INFO_SCOPE& scope) const
{
    // The default matches the meaning of a message without a scope, so a reader can use scope as a
    // full update even when the attribute is absent.
    scope = SESSION_INFO_SCOPE_FULL;
    unsigned short value = 0;
    long rc = getInlineValue(ATTR_SESSION_INFO_SCOPE, value);
    if (rc == 0) scope = static_cast<SESSION_INFO_SCOPE>(value);
    return rc;
}

long CSessionInfoTlv::SetSGFriendlyHostName(const std::string& name)
{
    // Going through c_str drops everything from the first NUL on: a five-byte string of "vpn", a
    // NUL and "x" is passed as the three bytes "vpn".
    return addStringValue(ATTR_SG_FRIENDLY_HOST_NAME, std::string(name.c_str()));
}

long CSessionInfoTlv::GetSGFriendlyHostName(std::string& name) const
{
    return getStringValue(ATTR_SG_FRIENDLY_HOST_NAME, name, 0);
}

long CSessionInfoTlv::SetExternalSSOLogoutUrl(const std::string& url)
{
    // Cut at the first NUL like the friendly host name; the URL's form is not checked.
    return addStringValue(ATTR_EXTERNAL_SSO_LOGOUT_URL, std::string(url.c_str()));
}

long CSessionInfoTlv::GetExternalSSOLogoutUrl(std::string& url) const
{
    return getStringValue(ATTR_EXTERNAL_SSO_LOGOUT_URL, url, 0);
}
