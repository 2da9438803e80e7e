// Redirect (id 28, type 12): the agent sends the connection to another gateway address,
// with the gateway's primary and secondary IP addresses. Forwarded unread by the IPC thread
// to the connection manager, which reads it on its own thread.
#pragma once

#include <string>

#include "ipc/CIPCTLV.h"

class CRedirectTlv : public CIPCTLV
{
public:
    enum Attribute : unsigned short {
        ATTR_REDIRECT_ADDRESS = 1,
        ATTR_PRIMARY_IP_ADDRESS = 2,
        ATTR_SECONDARY_IP_ADDRESS = 3,
    };

    // No response expected.
    explicit CRedirectTlv(long& result);
    // Reading: id 28 and masked type 12, else TLV_ERROR_BAD_PARAMETER.
    CRedirectTlv(long& result, const CIpcMessage& message);
    ~CRedirectTlv() override = default;

    long SetRedirectAddress(const std::string& address);
    long GetRedirectAddress(std::string& address) const;
    long SetPrimaryIPAddress(const std::string& address);
    long GetPrimaryIPAddress(std::string& address) const;
    long SetSecondaryIPAddress(const std::string& address);
    long GetSecondaryIPAddress(std::string& address) const;
};
