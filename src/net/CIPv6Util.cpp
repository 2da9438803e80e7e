// Raw IPv6 address helpers and the IPv6 capability answers.
#include "net/CIPv6Util.h"

#include "common/CAppLog.h"
#include "net/CSocketSupport.h"

#include <cstring>

namespace {

// All four answers log under one name, so a log reader finds every probe failure together.
bool ipv6EnabledAnswer()
{
    long rc = CSocketSupport::ipv6Enabled();
    // Not supported and disabled are ordinary answers and stay out of the log; any other non-zero
    // code is logged as a probe failure. The caller gets false in each of these cases.
    if (rc != 0 && rc != SOCKETSUPPORT_ERROR_IPV6_NOT_SUPPORTED &&
        rc != SOCKETSUPPORT_ERROR_IPV6_DISABLED) {
        CAppLog::LogReturnCode("IsIPv6FullCapabilitySupported", __FILE__, __LINE__,
                               Logging::IMPORTANCE_ERROR, "CSocketSupport::ipv6Enabled",
                               static_cast<unsigned int>(rc), nullptr, nullptr);
    }
    return rc == 0;
}

}  // namespace

bool CIPv6Util::IPv6SameAddress(const in6_addr& a, const in6_addr& b)
{
    return std::memcmp(a.s6_addr, b.s6_addr, 16) == 0;
}

in6_addr CIPv6Util::IPv6AndAddress(const in6_addr& a, const in6_addr& b)
{
    in6_addr result;
    for (int i = 0; i < 16; ++i) {
        // With a 32-bit prefix mask as b, 2001:db8::1 becomes 2001:db8::.
        result.s6_addr[i] = a.s6_addr[i] & b.s6_addr[i];
    }
    return result;
}

bool CIPv6Util::IPv6IsDefaultAddress(const in6_addr& a)
{
    for (unsigned char b : a.s6_addr) {
        if (b != 0) {
            return false;
        }
    }
    return true;
}

in6_addr CIPv6Util::IPv6DeriveSolicitedNodeAddress(const in6_addr& a)
{
    in6_addr result{};
    // Bytes 2 to 10 stay zero from the initialisation. An address ending in 12:3456 in its last
    // three bytes gives ff02::1:ff12:3456, so addresses that share those bytes share the group.
    result.s6_addr[0] = 0xFF;
    result.s6_addr[1] = 0x02;
    result.s6_addr[11] = 0x01;
    result.s6_addr[12] = 0xFF;
    result.s6_addr[13] = a.s6_addr[13];
    result.s6_addr[14] = a.s6_addr[14];
    result.s6_addr[15] = a.s6_addr[15];
    return result;
}

bool CIPv6Util::IsIPv6FullCapabilitySupported()
{
    return ipv6EnabledAnswer();
}

bool CIPv6Util::IsIPv6VpnConnectionSupported()
{
    return ipv6EnabledAnswer();
}

bool CIPv6Util::IsIPv6SplitTunnelingSupported()
{
    // The second probe runs only when the first one succeeds, and its failure codes are not
    // logged; every non-zero code simply means no.
    return ipv6EnabledAnswer() && CSocketSupport::ipv6EnabledOnVA() == 0;
}

bool CIPv6Util::IsIPv6ClientDnsServerSupported()
{
    return ipv6EnabledAnswer() && CSocketSupport::ipv6EnabledOnVA() == 0;
}
