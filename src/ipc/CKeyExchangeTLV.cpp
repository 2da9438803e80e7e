// Key-exchange message. See CKeyExchangeTLV.h.
#include "ipc/CKeyExchangeTLV.h"

// Carries a public key, an encrypted key and a tunnel scope as attributes of one message. The two
// building constructors fix the id and type, while the reading one takes whatever message the base
// accepts. Both key setters go through setBytes, which checks the length before it is narrowed to
// 16 bits; the scope travels as an unsigned short instead.
CKeyExchangeTLV::CKeyExchangeTLV(long& result, IIpcResponseCB* responseCookie)
    : CIPCTLV(result, IPC_MESSAGE_ID_KEY_EXCHANGE, IPC_MESSAGE_TYPE_REQUEST, responseCookie, nullptr)
{
}

CKeyExchangeTLV::CKeyExchangeTLV(long& result, const CIpcResponseInfo& request)
    : CIPCTLV(result, IPC_MESSAGE_ID_KEY_EXCHANGE, IPC_MESSAGE_TYPE_REQUEST, request, nullptr)
{
}

CKeyExchangeTLV::CKeyExchangeTLV(long& result, const CIpcMessage& message)
    : CIPCTLV(result, message, nullptr)
{
}

long CKeyExchangeTLV::setBytes(unsigned short type, const unsigned char* data, unsigned int length)
{
    // The cast below keeps only 16 bits: a length of 0x10000 would turn into 0 and lose the whole
    // value without an error.
    if (length > 0xFFFF) return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    // A null pointer passes only together with length 0.
    if (length > 0 && !data) return TLV_ERROR_BAD_PARAMETER;
    return AddAttribute(type, static_cast<unsigned short>(length), data, false);
}

long CKeyExchangeTLV::SetPublicKey(const unsigned char* key, unsigned int length)
{
    return setBytes(ATTR_PUBLIC_KEY, key, length);
}

long CKeyExchangeTLV::GetPublicKey(unsigned char*& buffer, unsigned int& length) const
{
    return GetInfoByType(ATTR_PUBLIC_KEY, buffer, length, 0);
}

long CKeyExchangeTLV::SetEncryptedKey(const unsigned char* key, unsigned int length)
{
    return setBytes(ATTR_ENCRYPTED_KEY, key, length);
}

long CKeyExchangeTLV::GetEncryptedKey(unsigned char*& buffer, unsigned int& length) const
{
    return GetInfoByType(ATTR_ENCRYPTED_KEY, buffer, length, 0);
}

long CKeyExchangeTLV::SetVpnTunnelScope(VPN_TUNNEL_SCOPE scope)
{
    // Compared as unsigned, so a negative value becomes a huge one and is refused by the same
    // test.
    if (static_cast<unsigned int>(scope) > VPN_TUNNEL_SCOPE_MANAGEMENT) return TLV_ERROR_BAD_PARAMETER;
    return AddAttribute(ATTR_VPN_TUNNEL_SCOPE, static_cast<unsigned short>(scope));
}

long CKeyExchangeTLV::GetVpnTunnelScope(VPN_TUNNEL_SCOPE& scope) const
{
    // Set before the read, so a caller that overlooks the status does not act on a stale scope.
    scope = NO_VPN_TUNNEL_SCOPE;
    unsigned short value = 0;
    long rc = GetInfoByType(ATTR_VPN_TUNNEL_SCOPE, value, 0);
    if (rc == 0) scope = static_cast<VPN_TUNNEL_SCOPE>(value);
    return rc;
}
