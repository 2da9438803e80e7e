// The short messages (type 1) that the library and the agent exchange before a tunnel
// exists: a failed attempt (id 21), the host about to be contacted and the agent's view of
// it (id 23, both ways), an abandoned attempt (id 32), an unused id (37), single-sign-on
// token decoding (id 43, both ways) and a server address whose certificate the user accepted
// (id 44). The id tells which; one attribute table serves them all. Built on the connect
// thread or the caller's, read on the IPC thread; an object is used by one thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "common/VpnTunnelScope.h"
#include "ipc/CIPCTLV.h"

class CNotifyAgentPreTunnelTlv : public CIPCTLV
{
public:
    enum Attribute : unsigned short {
        ATTR_HOST_ADDRESS = 1,
        ATTR_HOST_PROTOCOL = 2,
        ATTR_UI_PROCESS_PID = 3,
        ATTR_CONNECT_CONTINUE = 4,
        ATTR_PROFILE_NAME = 5,
        ATTR_PRIMARY_HOST_IP_ADDRESS = 6,
        ATTR_SECONDARY_HOST_IP_ADDRESS = 7,
        ATTR_CONNECT_STOP_REASON = 8,
        ATTR_DETERMINE_PROXY = 9,
        ATTR_PROXY_STRING = 13,
        ATTR_HOST_REQUIRES_PROXY_WITH_ALWAYS_ON = 14,
        ATTR_HOST_MIGHT_REQUIRE_PROXY_WITH_ALWAYS_ON = 15,
        ATTR_DEVICE_UNIQUE_ID = 16,
        ATTR_PLATFORM_VERSION = 17,
        ATTR_DEVICE_TYPE = 18,
        ATTR_MAC_ADDRESSES = 19,
        ATTR_DEVICE_NAME = 20,
        ATTR_DEVICE_GLOBAL_UNIQUE_ID = 21,
        ATTR_VPN_TUNNEL_SCOPE = 22,
        ATTR_STRAP_PUBLIC_KEY = 23,
        ATTR_STRAP_DH_PUBLIC_KEY = 24,
        ATTR_ENCODED_SSO_TOKEN = 25,
        ATTR_DECODED_SSO_TOKEN = 26,
    };

    // Why the agent stops a connect attempt (its meaning belongs to the gateway dialogue).
    enum CONNECT_STOP_REASON : uint32_t {
        CONNECT_STOP_REASON_INVALID = 0,
        CONNECT_STOP_REASON_INTERNAL_ERROR = 1,
        CONNECT_STOP_REASON_DNS_RESOLUTION_FAILED = 2,
        CONNECT_STOP_REASON_IPV4_REQUIRED_ONLY_IPV6_RESOLVED = 3,
        CONNECT_STOP_REASON_IPV6_REQUIRED_ONLY_IPV4_RESOLVED = 4,
        CONNECT_STOP_REASON_NO_ROUTABLE_IPV4_ADDRESS = 5,
        CONNECT_STOP_REASON_NO_ROUTABLE_IPV6_ADDRESS = 6,
        CONNECT_STOP_REASON_NO_ROUTABLE_ADDRESS = 7,
        CONNECT_STOP_REASON_IPV6_NOT_SUPPORTED = 8,
        CONNECT_STOP_REASON_NO_NETWORK_CONNECTIVITY = 9,
        CONNECT_STOP_REASON_CAPTIVE_PORTAL = 10,
        CONNECT_STOP_REASON_LOCAL_PROXY_NOT_ALLOWED = 11,
        CONNECT_STOP_REASON_OTHER_CONNECTION_PENDING = 12,
        CONNECT_STOP_REASON_MGMT_TUNNEL_TERMINATING = 13,
    };

    // Each constructor checks the id (21, 23, 32, 37, 43 or 44, else TLV_ERROR_BAD_PARAMETER).
    // A notification that expects no answer.
    CNotifyAgentPreTunnelTlv(long& result, IPC_MESSAGE_ID id);
    // A request; this library passes the general callback cookie.
    CNotifyAgentPreTunnelTlv(long& result, IPC_MESSAGE_ID id, IIpcResponseCB* responseCookie);
    // The answer to a received request, with its routing.
    CNotifyAgentPreTunnelTlv(long& result, IPC_MESSAGE_ID id, const CIpcResponseInfo& request);
    // Reading: the id must be one of the six and equal expectedId, the masked type 1.
    CNotifyAgentPreTunnelTlv(long& result, const CIpcMessage& message, IPC_MESSAGE_ID expectedId);
    ~CNotifyAgentPreTunnelTlv() override = default;

    static long validateMessageId(IPC_MESSAGE_ID id);

    long SetHostAddress(const std::string& value);
    long GetHostAddress(std::string& value) const;
    long SetHostProtocol(const std::string& value);
    long GetHostProtocol(std::string& value) const;
    long SetUIProcessPID(int value);
    long GetUIProcessPID(int& value) const;
    long SetConnectContinue(bool value);
    long GetConnectContinue(bool& value) const;
    long SetProfileName(const std::string& value);
    long GetProfileName(std::string& value) const;
    long SetPrimaryHostIPAddress(const std::string& value);
    long GetPrimaryHostIPAddress(std::string& value) const;
    long SetSecondaryHostIPAddress(const std::string& value);
    long GetSecondaryHostIPAddress(std::string& value) const;
    long SetConnectStopReason(CONNECT_STOP_REASON value);
    long GetConnectStopReason(CONNECT_STOP_REASON& value) const;
    long SetDetermineProxy(bool value);
    long GetDetermineProxy(bool& value) const;
    long SetProxyString(const std::string& value);
    long GetProxyString(std::string& value) const;
    long SetHostRequiresProxyWithAlwaysOn(bool value);
    long GetHostRequiresProxyWithAlwaysOn(bool& value) const;
    long SetHostMightRequireProxyWithAlwaysOn(bool value);
    long GetHostMightRequireProxyWithAlwaysOn(bool& value) const;
    long SetDeviceUniqueID(const std::string& value);
    long GetDeviceUniqueID(std::string& value) const;
    long SetPlatformVersion(const std::string& value);
    long GetPlatformVersion(std::string& value) const;
    long SetDeviceType(const std::string& value);
    long GetDeviceType(std::string& value) const;
    // One text: each address followed by "$true$" or "$false$", in key order.
    long SetMacAddresses(const std::map<std::string, bool>& value);
    long GetMacAddresses(std::map<std::string, bool>& value) const;
    long SetDeviceName(const std::string& value);
    long GetDeviceName(std::string& value) const;
    long SetDeviceGlobalUniqueID(const std::string& value);
    long GetDeviceGlobalUniqueID(std::string& value) const;
    long SetVpnTunnelScope(VPN_TUNNEL_SCOPE value);
    long GetVpnTunnelScope(VPN_TUNNEL_SCOPE& value) const;
    long SetStrapPublicKey(const std::string& value);
    long GetStrapPublicKey(std::string& value) const;
    long SetStrapDHPublicKey(const std::string& value);
    long GetStrapDHPublicKey(std::string& value) const;
    long SetEncodedSSOToken(const std::string& value);
    long GetEncodedSSOToken(std::string& value) const;
    long SetDecodedSSOToken(const std::string& value);
    long GetDecodedSSOToken(std::string& value) const;

    // The reader of attribute 19, for any text.
    static void ParseMacAddresses(const std::string& text, std::map<std::string, bool>& out);

private:
    long setString(Attribute type, const std::string& value);
    long getString(Attribute type, std::string& value) const;
    long setFlag(Attribute type, bool value);
    long getFlag(Attribute type, bool& value) const;
};
