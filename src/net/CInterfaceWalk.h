// One walk over the machine's interface addresses for the interface enumerator
// (CNetInterface): the getifaddrs entries of interfaces that are up and running, each
// completed with its mask, point-to-point peer, interface index, flags and link-layer
// address text, and classified from sysfs (physical: backed by a device; bridge). The
// sources are the platform readers the enumerator was built with, so tests can inject
// them. Used by the thread of its enumerator; holds nothing between walks.
#pragma once

#include "net/CIPAddr.h"

#include <cstdint>
#include <string>
#include <vector>

class CInterfaceAddressReader;
class CSysfsNetReader;

// One interface address as the walk found it.
struct NetInterfaceRecord
{
    std::string name;         // the interface's name (an IPv4 address label such as "eth0:1" is not kept)
    CIPAddr address;
    CIPAddr mask;
    CIPAddr destination;      // the peer of a point-to-point interface; the default address otherwise
    uint64_t index = 0;       // if_nametoindex of the name, 0 when it has none
    uint32_t flags = 0;       // IFF_* of the interface
    std::string linkLevelText;  // link-layer address as text; empty when the interface has none
    unsigned int linkType = 0xFFFFFFFFu;  // ARPHRD_* from sysfs; 0xFFFFFFFF when unknown
    bool internalCoprocessor = false;  // no such link on Linux; kept for the record's users
    bool bridge = false;
    bool physical = false;
};

class CInterfaceWalk
{
public:
    CInterfaceWalk(const CInterfaceAddressReader& addresses, const CSysfsNetReader& sysfs);

    // Replaces records with the interface addresses in getifaddrs order: IPv4 and IPv6
    // addresses with a mask, of interfaces that are up and running, loopback interfaces
    // only when excludeLoopback is false. 0 or NETINTERFACE_ERROR_UNEXPECTED (logged).
    long Walk(std::vector<NetInterfaceRecord>& records, bool excludeLoopback) const;

    // The device name of a getifaddrs name: an IPv4 address label "eth0:1" names eth0.
    static std::string DeviceName(const std::string& name);

private:
    const CInterfaceAddressReader& m_addresses;
    const CSysfsNetReader& m_sysfs;
};
