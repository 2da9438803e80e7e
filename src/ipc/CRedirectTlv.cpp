// Redirect message. See CRedirectTlv.h.
#include "ipc/CRedirectTlv.h"

// Carries a redirect target as three independent text attributes, each written and read through
// the base's string helpers. The sending constructor gives the base no callback cookie, and the
// reading one accepts just the redirect id with the request type. Addresses are passed on as text
// without a format check, so parsing them is left to the reader.
CRedirectTlv::CRedirectTlv(long& result)
    : CIPCTLV(result, IPC_MESSAGE_ID_REDIRECT, IPC_MESSAGE_TYPE_REQUEST, nullptr)
{
}

CRedirectTlv::CRedirectTlv(long& result, const CIpcMessage& message)
    : CIPCTLV(result, message, nullptr)
{
    // Keeps the base's error code instead of replacing it.
    if (result != 0) return;
    if (GetMessageId() != IPC_MESSAGE_ID_REDIRECT || GetMessageType() != IPC_MESSAGE_TYPE_REQUEST)
        result = TLV_ERROR_BAD_PARAMETER;
}

long CRedirectTlv::SetRedirectAddress(const std::string& address)
{
    return addStringValue(ATTR_REDIRECT_ADDRESS, address);
}

long CRedirectTlv::GetRedirectAddress(std::string& address) const
{
    return getStringValue(ATTR_REDIRECT_ADDRESS, address, 0);
}

long CRedirectTlv::SetPrimaryIPAddress(const std::string& address)
{
    return addStringValue(ATTR_PRIMARY_IP_ADDRESS, address);
}

long CRedirectTlv::GetPrimaryIPAddress(std::string& address) const
{
    return getStringValue(ATTR_PRIMARY_IP_ADDRESS, address, 0);
}

long CRedirectTlv::SetSecondaryIPAddress(const std::string& address)
{
    return addStringValue(ATTR_SECONDARY_IP_ADDRESS, address);
}

long CRedirectTlv::GetSecondaryIPAddress(std::string& address) const
{
    return getStringValue(ATTR_SECONDARY_IP_ADDRESS, address, 0);
}
