// Pre-tunnel notification message. See CNotifyAgentPreTunnelTlv.h.
#include "ipc/CNotifyAgentPreTunnelTlv.h"

#include <vector>

#include "ipc/TlvStatus.h"

namespace {
// Carries the data exchanged around the start of a tunnel, one message class serving several
// message ids. Constructors admit only the ids listed in validateMessageId; the accessors then go
// through setString, getString, setFlag and getFlag, or the base's numeric helpers with a
// fixed-width type. Their statuses pass through preTunnelStatus, which turns
// TLV_ERROR_NO_MORE_DATA into 0 and leaves other codes alone. A getter that returns 0 therefore
// does not prove that the attribute was in the message. MAC addresses are the one structured
// value: a map flattened into separated text and parsed back.
long preTunnelStatus(long rc)
{
    return rc == TLV_ERROR_NO_MORE_DATA ? 0 : rc;
}

// Used by the parser only; SetMacAddresses spells the same character inside its literals, so both
// places have to change together.
const char MAC_SEPARATOR = '$';
}  // namespace

// The base is built with whatever id was passed and the id is checked afterwards, so an object
// with an unlisted id does exist; result is what tells the caller not to use it.
CNotifyAgentPreTunnelTlv::CNotifyAgentPreTunnelTlv(long& result, IPC_MESSAGE_ID id)
    : CIPCTLV(result, id, IPC_MESSAGE_TYPE_TUNNEL_START, nullptr)
{
    if (result == 0) result = validateMessageId(id);
}

CNotifyAgentPreTunnelTlv::CNotifyAgentPreTunnelTlv(long& result, IPC_MESSAGE_ID id, IIpcResponseCB* responseCookie)
    : CIPCTLV(result, id, IPC_MESSAGE_TYPE_TUNNEL_START, responseCookie, nullptr)
{
    // Checked only after the base succeeded, so that a base error is not replaced by the outcome
    // of the id check.
    if (result == 0) result = validateMessageId(id);
}

CNotifyAgentPreTunnelTlv::CNotifyAgentPreTunnelTlv(long& result, IPC_MESSAGE_ID id, const CIpcResponseInfo& request)
    : CIPCTLV(result, id, IPC_MESSAGE_TYPE_TUNNEL_START, request, nullptr)
{
    if (result == 0) result = validateMessageId(id);
}

CNotifyAgentPreTunnelTlv::CNotifyAgentPreTunnelTlv(long& result, const CIpcMessage& message,
                                                   IPC_MESSAGE_ID expectedId)
    : CIPCTLV(result, message, nullptr)
{
    if (result != 0) return;
    // The message must carry a listed id and also the one the caller expects. A connect-host
    // message read with the connect-failed id as expectedId is refused although both ids are
    // listed, and an unlisted expectedId can never match.
    if (validateMessageId(GetMessageId()) != 0 || GetMessageType() != IPC_MESSAGE_TYPE_TUNNEL_START ||
        GetMessageId() != expectedId) {
        result = TLV_ERROR_BAD_PARAMETER;
    }
}

// The single list of ids this class serves, consulted by all four constructors. A new id has to be
// added here, or messages with it can be neither built nor read.
long CNotifyAgentPreTunnelTlv::validateMessageId(IPC_MESSAGE_ID id)
{
    switch (id) {
    case IPC_MESSAGE_ID_NOTIFY_CONNECT_FAILED:
    case IPC_MESSAGE_ID_NOTIFY_CONNECT_HOST:
    case IPC_MESSAGE_ID_NOTIFY_CONNECT_ABANDONED:
    case IPC_MESSAGE_ID_NOTIFY_PRE_TUNNEL_UNUSED:
    case IPC_MESSAGE_ID_SSO_TOKEN_DECODE:
    case IPC_MESSAGE_ID_NOTIFY_ACCEPTED_SERVER_CERT:
        return 0;
    default:
        return TLV_ERROR_BAD_PARAMETER;
    }
}

long CNotifyAgentPreTunnelTlv::setString(Attribute type, const std::string& value)
{
    return preTunnelStatus(addStringValue(type, value));
}

long CNotifyAgentPreTunnelTlv::getString(Attribute type, std::string& value) const
{
    // With TLV_ERROR_NO_MORE_DATA mapped to 0, callers should look at the string itself, and pass
    // in an empty one, rather than rely on the status to learn whether there was a value.
    return preTunnelStatus(getStringValue(type, value, 0));
}

// Flags are one-byte values, not the inline form.
long CNotifyAgentPreTunnelTlv::setFlag(Attribute type, bool value)
{
    return preTunnelStatus(addNumericValue<uint8_t>(type, value ? 1 : 0));
}

long CNotifyAgentPreTunnelTlv::getFlag(Attribute type, bool& value) const
{
    // Starts at 0 because the mapped status can be 0 without a value having been read; the flag
    // then comes out as false instead of being undefined.
    uint8_t raw = 0;
    long rc = preTunnelStatus(getNumericValue<uint8_t>(type, raw));
    // Any nonzero byte counts as true, though setFlag writes only 1. On a remaining error the
    // caller's value is left alone.
    if (rc == 0) value = raw != 0;
    return rc;
}

long CNotifyAgentPreTunnelTlv::SetHostAddress(const std::string& value) { return setString(ATTR_HOST_ADDRESS, value); }
long CNotifyAgentPreTunnelTlv::GetHostAddress(std::string& value) const { return getString(ATTR_HOST_ADDRESS, value); }
long CNotifyAgentPreTunnelTlv::SetHostProtocol(const std::string& value)
{
    return setString(ATTR_HOST_PROTOCOL, value);
}
long CNotifyAgentPreTunnelTlv::GetHostProtocol(std::string& value) const
{
    return getString(ATTR_HOST_PROTOCOL, value);
}

long CNotifyAgentPreTunnelTlv::SetUIProcessPID(int value)
{
    // The explicit int32_t fixes the stored width, and GetUIProcessPID has to read with the same
    // type.
    return preTunnelStatus(addNumericValue<int32_t>(ATTR_UI_PROCESS_PID, value));
}
long CNotifyAgentPreTunnelTlv::GetUIProcessPID(int& value) const
{
    // A status mapped to 0 with nothing read gives the caller 0, so 0 has to be understood as no
    // process id.
    int32_t raw = 0;
    long rc = preTunnelStatus(getNumericValue<int32_t>(ATTR_UI_PROCESS_PID, raw));
    if (rc == 0) value = raw;
    return rc;
}

long CNotifyAgentPreTunnelTlv::SetConnectContinue(bool value) { return setFlag(ATTR_CONNECT_CONTINUE, value); }
long CNotifyAgentPreTunnelTlv::GetConnectContinue(bool& value) const { return getFlag(ATTR_CONNECT_CONTINUE, value); }
long CNotifyAgentPreTunnelTlv::SetProfileName(const std::string& value) { return setString(ATTR_PROFILE_NAME, value); }
long CNotifyAgentPreTunnelTlv::GetProfileName(std::string& value) const { return getString(ATTR_PROFILE_NAME, value); }
long CNotifyAgentPreTunnelTlv::SetPrimaryHostIPAddress(const std::string& value)
{
    // The address is stored as text exactly as given; its format is not checked here.
    return setString(ATTR_PRIMARY_HOST_IP_ADDRESS, value);
}
long CNotifyAgentPreTunnelTlv::GetPrimaryHostIPAddress(std::string& value) const
{
    return getString(ATTR_PRIMARY_HOST_IP_ADDRESS, value);
}
long CNotifyAgentPreTunnelTlv::SetSecondaryHostIPAddress(const std::string& value)
{
    return setString(ATTR_SECONDARY_HOST_IP_ADDRESS, value);
}
long CNotifyAgentPreTunnelTlv::GetSecondaryHostIPAddress(std::string& value) const
{
    return getString(ATTR_SECONDARY_HOST_IP_ADDRESS, value);
}

long CNotifyAgentPreTunnelTlv::SetConnectStopReason(CONNECT_STOP_REASON value)
{
    // Stored as 32 bits whatever the enum's own underlying type is, so the reader below can rely
    // on the width.
    return preTunnelStatus(addNumericValue<uint32_t>(ATTR_CONNECT_STOP_REASON, value));
}
long CNotifyAgentPreTunnelTlv::GetConnectStopReason(CONNECT_STOP_REASON& value) const
{
    uint32_t raw = 0;
    long rc = preTunnelStatus(getNumericValue<uint32_t>(ATTR_CONNECT_STOP_REASON, raw));
    // The number is cast without a range check, so a switch over the result needs a default
    // branch. If nothing was read and the status was mapped to 0, the caller gets the reason whose
    // value is 0.
    if (rc == 0) value = static_cast<CONNECT_STOP_REASON>(raw);
    return rc;
}

long CNotifyAgentPreTunnelTlv::SetDetermineProxy(bool value) { return setFlag(ATTR_DETERMINE_PROXY, value); }
long CNotifyAgentPreTunnelTlv::GetDetermineProxy(bool& value) const { return getFlag(ATTR_DETERMINE_PROXY, value); }
long CNotifyAgentPreTunnelTlv::SetProxyString(const std::string& value) { return setString(ATTR_PROXY_STRING, value); }
long CNotifyAgentPreTunnelTlv::GetProxyString(std::string& value) const { return getString(ATTR_PROXY_STRING, value); }
long CNotifyAgentPreTunnelTlv::SetHostRequiresProxyWithAlwaysOn(bool value)
{
    // Independent of the might-require flag below: they are separate attributes, and setting one
    // neither sets nor clears the other.
    return setFlag(ATTR_HOST_REQUIRES_PROXY_WITH_ALWAYS_ON, value);
}
long CNotifyAgentPreTunnelTlv::GetHostRequiresProxyWithAlwaysOn(bool& value) const
{
    return getFlag(ATTR_HOST_REQUIRES_PROXY_WITH_ALWAYS_ON, value);
}
long CNotifyAgentPreTunnelTlv::SetHostMightRequireProxyWithAlwaysOn(bool value)
{
    return setFlag(ATTR_HOST_MIGHT_REQUIRE_PROXY_WITH_ALWAYS_ON, value);
}
long CNotifyAgentPreTunnelTlv::GetHostMightRequireProxyWithAlwaysOn(bool& value) const
{
    return getFlag(ATTR_HOST_MIGHT_REQUIRE_PROXY_WITH_ALWAYS_ON, value);
}
long CNotifyAgentPreTunnelTlv::SetDeviceUniqueID(const std::string& value)
{
    return setString(ATTR_DEVICE_UNIQUE_ID, value);
}
long CNotifyAgentPreTunnelTlv::GetDeviceUniqueID(std::string& value) const
{
    return getString(ATTR_DEVICE_UNIQUE_ID, value);
}
long CNotifyAgentPreTunnelTlv::SetPlatformVersion(const std::string& value)
{
    return setString(ATTR_PLATFORM_VERSION, value);
}
long CNotifyAgentPreTunnelTlv::GetPlatformVersion(std::string& value) const
{
    return getString(ATTR_PLATFORM_VERSION, value);
}
long CNotifyAgentPreTunnelTlv::SetDeviceType(const std::string& value) { return setString(ATTR_DEVICE_TYPE, value); }
long CNotifyAgentPreTunnelTlv::GetDeviceType(std::string& value) const { return getString(ATTR_DEVICE_TYPE, value); }

long CNotifyAgentPreTunnelTlv::SetMacAddresses(const std::map<std::string, bool>& value)
{
    std::string text;
    // The map iterates in key order, so the text does not depend on insertion order: {bb: false,
    // aa: true} becomes "aa$true$bb$false$". An address containing the separator would be split
    // when parsed back, so keys must not contain it.
    for (const auto& [address, flag] : value) {
        text += address;
        text += flag ? "$true$" : "$false$";
    }
    return setString(ATTR_MAC_ADDRESSES, text);
}

long CNotifyAgentPreTunnelTlv::GetMacAddresses(std::map<std::string, bool>& value) const
{
    // Cleared before the read, so on an error the caller gets an empty map and not the entries of
    // an earlier call.
    value.clear();
    std::string text;
    long rc = getString(ATTR_MAC_ADDRESSES, text);
    // Only a real error stops here. When the status was mapped to 0 and the text is empty, parsing
    // goes ahead and leaves the map empty.
    if (rc != 0) return rc;
    ParseMacAddresses(text, value);
    return 0;
}

// Tokens between the separators, taken in pairs (address, value). An empty address token is
// skipped, so the next token becomes the address; a pair without a value is dropped; an
// address seen before keeps its first value.
void CNotifyAgentPreTunnelTlv::ParseMacAddresses(const std::string& text, std::map<std::string, bool>& out)
{
    // The text is split completely before pairing. "aa$true$bb$false$" gives five tokens: aa,
    // true, bb, false and an empty one after the last separator.
    std::vector<std::string> tokens;
    size_t begin = 0;
    for (;;) {
        const size_t end = text.find(MAC_SEPARATOR, begin);
        if (end == std::string::npos) {
            // The rest after the last separator is kept even when empty, so there is at least one
            // token; empty text gives a single empty token, which the pairing loop skips.
            tokens.push_back(text.substr(begin));
            break;
        }
        tokens.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    size_t i = 0;
    while (i < tokens.size()) {
        // Moves on by one token, not two, which shifts the pairing: "$aa$true" splits into an
        // empty token, aa and true, and still yields aa as true.
        if (tokens[i].empty()) {
            ++i;
            continue;
        }
        const std::string& address = tokens[i];
        // The bounds test comes first because an address may be the last token, as in
        // "aa$true$bb", where bb has no value and is dropped.
        if (i + 1 < tokens.size() && !tokens[i + 1].empty()) {
            // emplace leaves an existing key untouched, which is what keeps the first value. The
            // comparison is exact and case-sensitive: "TRUE" or "1" is stored as false.
            out.emplace(address, tokens[i + 1] == "true");
        }
        // Steps over the value slot even when it was empty: "aa$$bb$true" drops aa and resumes at
        // bb. The index may pass the end by one, which the loop condition covers.
        i += 2;
    }
}

long CNotifyAgentPreTunnelTlv::SetDeviceName(const std::string& value) { return setString(ATTR_DEVICE_NAME, value); }
long CNotifyAgentPreTunnelTlv::GetDeviceName(std::string& value) const { return getString(ATTR_DEVICE_NAME, value); }
long CNotifyAgentPreTunnelTlv::SetDeviceGlobalUniqueID(const std::string& value)
{
    return setString(ATTR_DEVICE_GLOBAL_UNIQUE_ID, value);
}
long CNotifyAgentPreTunnelTlv::GetDeviceGlobalUniqueID(std::string& value) const
{
    return getString(ATTR_DEVICE_GLOBAL_UNIQUE_ID, value);
}

long CNotifyAgentPreTunnelTlv::SetVpnTunnelScope(VPN_TUNNEL_SCOPE value)
{
    // A 32-bit number here, whereas CKeyExchangeTLV stores its scope as an unsigned short, so the
    // two attributes cannot be read with each other's helper.
    return preTunnelStatus(addNumericValue<uint32_t>(ATTR_VPN_TUNNEL_SCOPE, value));
}
long CNotifyAgentPreTunnelTlv::GetVpnTunnelScope(VPN_TUNNEL_SCOPE& value) const
{
    // Unlike CKeyExchangeTLV::GetVpnTunnelScope there is no marker for a missing scope: with
    // nothing read and the status mapped to 0, the caller receives the scope whose value is 0.
    uint32_t raw = 0;
    long rc = preTunnelStatus(getNumericValue<uint32_t>(ATTR_VPN_TUNNEL_SCOPE, raw));
    if (rc == 0) value = static_cast<VPN_TUNNEL_SCOPE>(raw);
    return rc;
}

long CNotifyAgentPreTunnelTlv::SetStrapPublicKey(const std::string& value)
{
    return setString(ATTR_STRAP_PUBLIC_KEY, value);
}
long CNotifyAgentPreTunnelTlv::GetStrapPublicKey(std::string& value) const
{
    return getString(ATTR_STRAP_PUBLIC_KEY, value);
}
long CNotifyAgentPreTunnelTlv::SetStrapDHPublicKey(const std::string& value)
{
    return setString(ATTR_STRAP_DH_PUBLIC_KEY, value);
}
long CNotifyAgentPreTunnelTlv::GetStrapDHPublicKey(std::string& value) const
{
    return getString(ATTR_STRAP_DH_PUBLIC_KEY, value);
}
long CNotifyAgentPreTunnelTlv::SetEncodedSSOToken(const std::string& value)
{
    // Encoded and decoded tokens have attribute types of their own, so storing one does not touch
    // the other, and a reader must ask for the form it expects.
    return setString(ATTR_ENCODED_SSO_TOKEN, value);
}
long CNotifyAgentPreTunnelTlv::GetEncodedSSOToken(std::string& value) const
{
    return getString(ATTR_ENCODED_SSO_TOKEN, value);
}
long CNotifyAgentPreTunnelTlv::SetDecodedSSOToken(const std::string& value)
{
    return setString(ATTR_DECODED_SSO_TOKEN, value);
}
long CNotifyAgentPreTunnelTlv::GetDecodedSSOToken(std::string& value) const
{
    return getString(ATTR_DECODED_SSO_TOKEN, value);
}
