// CSocketSupportBase holds the portable helpers over the BSD socket layer that the rest of
// the library uses instead of calling the resolver and socket calls directly: address text
// conversion, forward and reverse name resolution, the local host name and the local source
// address towards a destination. Every operation is static and re-entrant (no shared
// state); resolver and socket calls block the calling thread as long as the system takes.
// Sockets created here are close-on-exec.
#pragma once

#include "common/StatusCodes.h"
#include "net/CIPAddr.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <vector>

VPN_GENERIC_STATUS_CODES(SOCKETSUPPORT, 0x25);
constexpr long SOCKETSUPPORT_ERROR_CLEANUP = VPN_STATUS(0x25, 10);
constexpr long SOCKETSUPPORT_ERROR_STRING_TO_ADDRESS = VPN_STATUS(0x25, 11);
constexpr long SOCKETSUPPORT_ERROR_GETADDRINFO = VPN_STATUS(0x25, 12);
constexpr long SOCKETSUPPORT_ERROR_IPV6_NOT_SUPPORTED = VPN_STATUS(0x25, 13);
constexpr long SOCKETSUPPORT_ERROR_GETHOSTNAME = VPN_STATUS(0x25, 14);
constexpr long SOCKETSUPPORT_ERROR_GETNAMEINFO = VPN_STATUS(0x25, 15);
constexpr long SOCKETSUPPORT_ERROR_IPV6_DISABLED = VPN_STATUS(0x25, 16);
constexpr long SOCKETSUPPORT_ERROR_SOCKET = VPN_STATUS(0x25, 17);
constexpr long SOCKETSUPPORT_ERROR_CONNECT = VPN_STATUS(0x25, 18);
constexpr long SOCKETSUPPORT_ERROR_GETSOCKNAME = VPN_STATUS(0x25, 19);
constexpr long SOCKETSUPPORT_ERROR_EMPTY_HOSTNAME = VPN_STATUS(0x25, 20);
constexpr long SOCKETSUPPORT_ERROR_CLOSE_FAILURE = VPN_STATUS(0x25, 21);
constexpr long SOCKETSUPPORT_ERROR_UNKNOWN = VPN_STATUS(0x25, 22);

class CSocketSupportBase
{
public:
    // Starting and stopping socket support does nothing on this platform.
    CSocketSupportBase();
    virtual ~CSocketSupportBase();

    static long startSocketSupport();
    static long startSocketSupport(unsigned short version);
    static long stopSocketSupport();

    // Strict dotted-quad IPv4 text (four decimal parts, 0-255, no leading zeros).
    // Anything else is SOCKETSUPPORT_ERROR_STRING_TO_ADDRESS and out is not written.
    static long stringToAddress(const char* text, in_addr& out);

    // Numeric address text (no port). A family other than AF_INET6 is read as AF_INET.
    static long stringFromAddress(const sockaddr_storage& address, std::string& out);

    // First address of the requested family; an IPv4-mapped IPv6 answer is refused.
    static long getHostIPAddrByName(const char* host, CIPAddr& out, bool ipv6);

    // The two halves of getHostIPAddrByName, for a caller that looks up on one thread and
    // logs on another: the look-up logs nothing and touches nothing shared.
    struct HostAddressAnswer
    {
        long status = 0;
        int resolverError = 0;    // getaddrinfo's EAI_* code when it failed
        bool ipv4Mapped = false;  // the refused answer (in address) was IPv4-mapped
        CIPAddr address;
    };
    static HostAddressAnswer lookupHostIPAddr(const char* host, bool ipv6);
    static void logHostLookup(const char* host, const HostAddressAnswer& answer);
    // Not implemented: always SOCKETSUPPORT_ERROR_NOT_IMPLEMENTED, out untouched.
    static long getHostIPAddrByName(const char* host, std::vector<CIPAddr>& out, bool ipv6);

    static long getHostName(std::string& out);
    // Reverse lookup; a name is required.
    static long getHostName(const CIPAddr& address, unsigned short port, std::string& out);

    // The two halves of the reverse getHostName, as above.
    struct HostNameAnswer
    {
        long status = 0;
        int resolverError = 0;  // getnameinfo's EAI_* code when it failed
        std::string name;
    };
    static HostNameAnswer lookupHostName(const CIPAddr& address, unsigned short port);
    static void logHostNameLookup(const HostNameAnswer& answer);

    // First resolver answer with the port (host order in, network order stored) set.
    static long resolveAddress(const char* host, unsigned short port, sockaddr_storage& out,
                               int family, int socketType, int protocol);

    // Local address that the routing table would use towards destination. Nothing is sent.
    static long DetermineSourceAddress(const CIPAddr& destination, CIPAddr& source);

    // Port used for the route probe of DetermineSourceAddress.
    static constexpr unsigned short SOURCE_PROBE_PORT = 443;
};
