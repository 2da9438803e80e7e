// Proxy authentication message. See CProxyAuthentication.h.
#include "ipc/CProxyAuthentication.h"

// Carries both halves of a proxy credential exchange under one id and one type, so the two
// building constructors differ just in the routing given to the base: a callback cookie for a
// request, the received request's routing for an answer. Text fields use the base's string
// helpers, while credentials travel as counted bytes through setBytes and GetInfoByType. No method
// ties a field to one half, so a reader relies on each getter's return code.
CProxyAuthentication::CProxyAuthentication(long& result, IIpcResponseCB* responseCookie)
    : CIPCTLV(result, IPC_MESSAGE_ID_PROXY_AUTHENTICATION, IPC_MESSAGE_TYPE_REQUEST,
              responseCookie, nullptr)
{
}

CProxyAuthentication::CProxyAuthentication(long& result, const CIpcResponseInfo& request)
    : CIPCTLV(result, IPC_MESSAGE_ID_PROXY_AUTHENTICATION, IPC_MESSAGE_TYPE_REQUEST, request,
              nullptr)
{
}

CProxyAuthentication::CProxyAuthentication(long& result, const CIpcMessage& message)
    : CIPCTLV(result, message, nullptr)
{
    // The base's own error is passed on unchanged; only an accepted message has its id and type
    // compared.
    if (result != 0) return;
    if (GetMessageId() != IPC_MESSAGE_ID_PROXY_AUTHENTICATION ||
        GetMessageType() != IPC_MESSAGE_TYPE_REQUEST)
        result = TLV_ERROR_BAD_PARAMETER;
}

long CProxyAuthentication::SetServerName(const std::string& name)
{
    return addStringValue(ATTR_SERVER_NAME, name);
}

long CProxyAuthentication::GetServerName(std::string& name) const
{
    return getStringValue(ATTR_SERVER_NAME, name, 0);
}

long CProxyAuthentication::SetRealm(const std::string& realm)
{
    return addStringValue(ATTR_REALM, realm);
}

long CProxyAuthentication::GetRealm(std::string& realm) const
{
    return getStringValue(ATTR_REALM, realm, 0);
}

long CProxyAuthentication::SetScheme(const std::string& scheme)
{
    return addStringValue(ATTR_SCHEME, scheme);
}

long CProxyAuthentication::GetScheme(std::string& scheme) const
{
    return getStringValue(ATTR_SCHEME, scheme, 0);
}

long CProxyAuthentication::SetErrorMessage(const std::string& message)
{
    return addStringValue(ATTR_ERROR_MESSAGE, message);
}

long CProxyAuthentication::GetErrorMessage(std::string& message) const
{
    return getStringValue(ATTR_ERROR_MESSAGE, message, 0);
}

long CProxyAuthentication::SetSGDomainName(const std::string& name)
{
    return addStringValue(ATTR_SG_DOMAIN_NAME, name);
}

long CProxyAuthentication::GetSGDomainName(std::string& name) const
{
    return getStringValue(ATTR_SG_DOMAIN_NAME, name, 0);
}

// Shared by the three credential setters, so the same length limits hold for each of them.
long CProxyAuthentication::setBytes(unsigned short type, const unsigned char* data,
                                    unsigned int length)
{
    if (!data || length == 0) return TLV_ERROR_BAD_PARAMETER;
    // Has to come before the narrowing cast below: 65536 would become 0 and 65537 would become 1,
    // storing a cut value. 65535 still fits.
    if (length > 0xFFFF) return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    return AddAttribute(type, static_cast<unsigned short>(length), data, false);
}

long CProxyAuthentication::SetEnPrincipal(const unsigned char* data, unsigned int length)
{
    return setBytes(ATTR_EN_PRINCIPAL, data, length);
}

// The length is both input and output, so it must be set to the buffer's capacity again before
// each call. With a 64-byte buffer and a 20-byte value it comes back as 20, and reusing it would
// announce only 20 bytes for the next field.
long CProxyAuthentication::GetEnPrincipal(unsigned char* buffer, unsigned int& length) const
{
    return GetInfoByType(ATTR_EN_PRINCIPAL, buffer, length, 0);
}

long CProxyAuthentication::SetEnPassword(const unsigned char* data, unsigned int length)
{
    return setBytes(ATTR_EN_PASSWORD, data, length);
}

// The setter stores exactly the bytes given and adds no terminator, so the returned length, not a
// string function, tells where the value ends.
long CProxyAuthentication::GetEnPassword(unsigned char* buffer, unsigned int& length) const
{
    return GetInfoByType(ATTR_EN_PASSWORD, buffer, length, 0);
}

long CProxyAuthentication::SetEnAuthority(const unsigned char* data, unsigned int length)
{
    return setBytes(ATTR_EN_AUTHORITY, data, length);
}

long CProxyAuthentication::GetEnAuthority(unsigned char* buffer, unsigned int& length) const
{
    return GetInfoByType(ATTR_EN_AUTHORITY, buffer, length, 0);
}
