// The machine's interface addresses from getifaddrs, copied into plain records: the IPv4
// and IPv6 addresses with their masks and point-to-point peers, and the link-layer address
// of each interface (AF_PACKET entries), at its real length. Read is virtual so tests can
// inject a list; Convert turns a getifaddrs list (or one a test built) into records.
// Answers errno values; the caller logs. Stateless; any thread may use it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ifaddrs;

struct PlatformInterfaceAddress
{
    std::string name;             // as getifaddrs gives it (an IPv4 label such as "eth0:1" included)
    unsigned int flags = 0;       // IFF_* of the interface
    int family = 0;               // AF_INET, AF_INET6 or AF_PACKET
    std::vector<uint8_t> address;  // 4 or 16 bytes; for AF_PACKET the link-layer address
    std::vector<uint8_t> netmask;  // 4 or 16 bytes; empty when the entry has none
    std::vector<uint8_t> peer;     // the point-to-point peer, 4 or 16 bytes; empty when none (or itself)
};

class CInterfaceAddressReader
{
public:
    CInterfaceAddressReader() = default;
    virtual ~CInterfaceAddressReader() = default;

    // Every entry of the system's list with an AF_INET, AF_INET6 or AF_PACKET address, in
    // getifaddrs order. 0 or the errno value of getifaddrs.
    virtual int Read(std::vector<PlatformInterfaceAddress>& out) const;

    // Appends the records of a getifaddrs list. Entries of other families, and addresses
    // whose length does not fit their family, are left out.
    static void Convert(const ifaddrs* list, std::vector<PlatformInterfaceAddress>& out);

    // glibc's getifaddrs keeps link-layer addresses in a sockaddr_ll whose address field
    // holds up to this many bytes (InfiniBand uses 20); sll_halen gives the real length.
    static constexpr unsigned int MAX_LINK_ADDRESS = 24;
};
