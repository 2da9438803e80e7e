// CSocketSupport adds the platform's socket helpers to CSocketSupportBase: IPv6 text
// conversion, the IPv6 availability probes and closing a socket with logging. The socket
// transports keep one member of this class for their lifetime. All operations are static
// and re-entrant.
#pragma once

#include "net/CSocketSupportBase.h"

#include <netinet/in.h>

#include <string>
#include <vector>

class CSocketSupport : public CSocketSupportBase
{
public:
    CSocketSupport() = default;
    ~CSocketSupport() override = default;

    using CSocketSupportBase::stringToAddress;
    // IPv6 text to 16 bytes. Refused text: SOCKETSUPPORT_ERROR_STRING_TO_ADDRESS, or
    // SOCKETSUPPORT_ERROR_IPV6_NOT_SUPPORTED when no IPv6 socket can be opened at all.
    static long stringToAddress(const char* text, in6_addr& out);

    // 0 when an IPv6 stream socket can be created, else SOCKETSUPPORT_ERROR_IPV6_NOT_SUPPORTED.
    static long ipv6Installed();
    // IPv6 switched off in the kernel settings, or not installed: SOCKETSUPPORT_ERROR_IPV6_NOT_SUPPORTED.
    static long ipv6Enabled();
    static long ipv6EnabledOnVA();
    // ipv6Enabled over the given kernel setting files (a file holding '1' first disables).
    static long ipv6Enabled(const std::vector<std::string>& disableSettingFiles);

    static long CloseSocket(int descriptor);

    static const char* const IPV6_DISABLE_SETTING_ALL;
    static const char* const IPV6_DISABLE_SETTING_DEFAULT;
};
