// Key exchange (id 29, type 12) that sets up protected attributes: the agent sends its
// public key, the library answers with its symmetric key encrypted under that key. Read
// and answered on the IPC thread. The key material itself is the data-protection
// service's; this class only carries it.
#pragma once

#include "ipc/CIPCTLV.h"
#include "common/VpnTunnelScope.h"

class CKeyExchangeTLV : public CIPCTLV
{
public:
    enum Attribute : unsigned short {
        ATTR_PUBLIC_KEY = 1,
        ATTR_ENCRYPTED_KEY = 2,
        ATTR_VPN_TUNNEL_SCOPE = 3,
    };

    // What GetVpnTunnelScope reports when no scope was read.
    static constexpr VPN_TUNNEL_SCOPE NO_VPN_TUNNEL_SCOPE = static_cast<VPN_TUNNEL_SCOPE>(2);

    CKeyExchangeTLV(long& result, IIpcResponseCB* responseCookie);
    CKeyExchangeTLV(long& result, const CIpcResponseInfo& request);
    // Reading; the id and type are not checked (the dispatcher routed it by id).
    CKeyExchangeTLV(long& result, const CIpcMessage& message);
    ~CKeyExchangeTLV() override = default;

    long SetPublicKey(const unsigned char* key, unsigned int length);
    // Copies into the caller's buffer (capacity in length); too small: the needed length
    // and TLV_ERROR_INSUFFICIENT_BUFFER.
    long GetPublicKey(unsigned char*& buffer, unsigned int& length) const;
    long SetEncryptedKey(const unsigned char* key, unsigned int length);
    long GetEncryptedKey(unsigned char*& buffer, unsigned int& length) const;
    long SetVpnTunnelScope(VPN_TUNNEL_SCOPE scope);
    // The output is NO_VPN_TUNNEL_SCOPE unless the attribute was read.
    long GetVpnTunnelScope(VPN_TUNNEL_SCOPE& scope) const;

private:
    long setBytes(unsigned short type, const unsigned char* data, unsigned int length);
};
