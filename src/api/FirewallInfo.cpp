// Firewall-rule records; see vpnapi/FirewallInfo.h.
#include "vpnapi/FirewallInfo.h"

#include "common/safe_string.h"

// Holds one firewall rule as plain values and turns it into report text on demand. The constructor
// stores what it is given without checking it, so an unlisted enum value only shows up later, as
// the fallback text of its getter. The stream operator builds its line from those same getters, so
// a change to one getter's wording also changes the printed rule.
FirewallInfo::FirewallInfo(FW_Interface interface, FW_Permission permission, FW_Protocol protocol,
                           unsigned short srcPortStart, unsigned short srcPortEnd, unsigned short dstPortStart,
                           unsigned short dstPortEnd, std::string dstAddress, unsigned int dstPrefixLength)
    : m_interface(interface),
      m_permission(permission),
      m_protocol(protocol),
      m_srcPortStart(srcPortStart),
      m_srcPortEnd(srcPortEnd),
      m_dstPortStart(dstPortStart),
      m_dstPortEnd(dstPortEnd),
      m_dstAddress(dstAddress.c_str()),
      m_dstPrefixLength(dstPrefixLength)
{
}

// "Uknown" and "UKNOWN" are the texts the reports have always shown; readers may match them.
std::string FirewallInfo::getInterface() const
{
    switch (m_interface) {
    case FW_INTERFACE_PUBLIC: return "Public";
    case FW_INTERFACE_PRIVATE: return "Private";
    default: return "Uknown";
    }
}

std::string FirewallInfo::getPermission() const
{
    switch (m_permission) {
    case FW_PERMISSION_ALLOW: return "Allow";
    case FW_PERMISSION_DENY: return "Deny";
    default: return "Uknown";
    }
}

std::string FirewallInfo::getProtocol() const
{
    switch (m_protocol) {
    case FW_PROTOCOL_TCP: return "TCP";
    case FW_PROTOCOL_UDP: return "UDP";
    case FW_PROTOCOL_ICMP: return "ICMP";
    case FW_PROTOCOL_ANY: return "ANY";
    default: return "UKNOWN";
    }
}

std::string FirewallInfo::portRange(uint32_t start, uint32_t end)
{
    // Sized for two 16-bit ports, which is what the constructor accepts: "65535-65535" is 11
    // characters plus the terminator. Wider values would need a larger buffer.
    char buffer[12];
    if (start == end) {
        safe_snprintfA(buffer, sizeof(buffer), "%u", start);
    } else {
        safe_snprintfA(buffer, sizeof(buffer), "%u-%u", start, end);
    }
    return buffer;
}

std::string FirewallInfo::getSrcPortRange() const
{
    return portRange(m_srcPortStart, m_srcPortEnd);
}

std::string FirewallInfo::getDstPortRange() const
{
    return portRange(m_dstPortStart, m_dstPortEnd);
}

std::string FirewallInfo::getDstAddr() const
{
    // Fits the largest 32-bit value, "/4294967295", with its terminator. The prefix is appended
    // even to an empty address, giving "/0" for length 0.
    char prefix[12];
    safe_snprintfA(prefix, sizeof(prefix), "/%u", m_dstPrefixLength);
    return m_dstAddress + prefix;
}

std::ostream& operator<<(std::ostream& os, const FirewallInfo& rule)
{
    os << rule.getInterface() << ' ' << rule.getPermission() << ' ' << rule.getProtocol() << ' '
       << rule.getSrcPortRange() << ' ' << rule.getDstAddr() << ' ' << rule.getDstPortRange() << ' ';
    return os;
}
