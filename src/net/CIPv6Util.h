// CIPv6Util holds helpers on raw 16-byte IPv6 addresses and the IPv6 capability answers
// that the preferences and certificate code ask for, built on the socket-layer probes.
// Static and re-entrant.
#pragma once

#include <netinet/in.h>

class CIPv6Util
{
public:
    static bool IPv6SameAddress(const in6_addr& a, const in6_addr& b);
    static in6_addr IPv6AndAddress(const in6_addr& a, const in6_addr& b);
    // The unspecified address ::.
    static bool IPv6IsDefaultAddress(const in6_addr& a);
    // FF02::1:FFxx:xxxx with the last three bytes of a.
    static in6_addr IPv6DeriveSolicitedNodeAddress(const in6_addr& a);

    static bool IsIPv6FullCapabilitySupported();
    static bool IsIPv6VpnConnectionSupported();
    static bool IsIPv6SplitTunnelingSupported();
    static bool IsIPv6ClientDnsServerSupported();
};
