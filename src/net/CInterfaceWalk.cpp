// The walk over getifaddrs; see CInterfaceWalk.h.
#include "net/CInterfaceWalk.h"

#include "common/CAppLog.h"
#include "net/CNetInterfaceBase.h"
#include "net/NetInterfaceStatusCodes.h"
#include "platform/CInterfaceAddressReader.h"
#include "platform/CSysfsNetReader.h"

#include <cstring>
#include <map>
#include <net/if.h>
#include <sys/socket.h>

namespace {

// What sysfs says about one interface, read once per walk.
struct WalkKind
{
    // ReadLinkType's result is not checked by the walk, so the type starts out as unknown.
    unsigned int linkType = CSysfsNetReader::UNKNOWN_LINK_TYPE;
    bool device = false;
    bool bridge = false;
};

std::string walkText(const CIPAddr& address)
{
    return address.getIPAddrStr();
}

}  // namespace

CInterfaceWalk::CInterfaceWalk(const CInterfaceAddressReader& addresses, const CSysfsNetReader& sysfs)
    : m_addresses(addresses), m_sysfs(sysfs)
{
}

// A name without a colon comes back whole, because find then returns npos and substr takes
// everything.
std::string CInterfaceWalk::DeviceName(const std::string& name)
{
    // Device names never hold ':' (the kernel refuses them), so the part before it is the device.
    return name.substr(0, name.find(':'));
}

long CInterfaceWalk::Walk(std::vector<NetInterfaceRecord>& records, bool excludeLoopback) const
{
    // Cleared before reading, so a failed walk leaves an empty list and not the previous one.
    records.clear();
    std::vector<PlatformInterfaceAddress> entries;
    const int error = m_addresses.Read(entries);
    // The reader returns an errno value, which is fit for the log text but is replaced by a module
    // status code for the caller.
    if (error != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "getifaddrs", error, "errno=%s", std::strerror(error));
        return NETINTERFACE_ERROR_UNEXPECTED;
    }

    // First pass: the link-layer address of each interface (a later entry of a name wins).
    std::map<std::string, std::string> linkLevel;
    // Link-layer addresses arrive as separate AF_PACKET entries. Collecting them beforehand makes
    // the second pass independent of the order in which getifaddrs lists the families.
    for (const PlatformInterfaceAddress& entry : entries) {
        if (entry.family != AF_PACKET) continue;
        linkLevel[entry.name] = CNetInterfaceBase::LinkAddressText(entry.address.data(), entry.address.size());
    }

    std::map<std::string, WalkKind> kinds;
    for (const PlatformInterfaceAddress& entry : entries) {
        if (entry.family != AF_INET && entry.family != AF_INET6) continue;
        if (entry.address.empty() || entry.netmask.empty()) continue;
        if (excludeLoopback && (entry.flags & IFF_LOOPBACK) != 0) continue;
        // Both flags are required: IFF_UP says the interface was enabled, IFF_RUNNING that it is
        // operational. Code that consumes the records relies on this and does not test them again.
        if ((entry.flags & IFF_UP) == 0 || (entry.flags & IFF_RUNNING) == 0) continue;

        NetInterfaceRecord record;
        record.name = DeviceName(entry.name);
        record.index = ::if_nametoindex(record.name.c_str());
        record.flags = entry.flags;
        long rc = record.address.setIPAddress(entry.address.data(), static_cast<unsigned int>(entry.address.size()));
        if (rc != 0) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_WARNING, "CIPAddr::setIPAddress", rc,
                                  "invalid address for interface %s", record.name.c_str());
            continue;
        }

        // An interface with one IPv4 and two IPv6 addresses yields three entries but one set of
        // sysfs reads. The key is the device name, so eth0 and eth0:1 share it.
        auto known = kinds.find(record.name);
        if (known == kinds.end()) {
            WalkKind kind;
            m_sysfs.ReadLinkType(record.name, kind.linkType);
            kind.device = m_sysfs.HasDevice(record.name);
            kind.bridge = m_sysfs.IsBridge(record.name);
            known = kinds.emplace(record.name, kind).first;
        }
        record.linkType = known->second.linkType;
        record.bridge = known->second.bridge;

        // The flag decides how the field is to be read: getifaddrs keeps the peer and the
        // broadcast address in the same place, and only a point-to-point interface has a peer
        // there.
        if ((entry.flags & IFF_POINTOPOINT) != 0 && !entry.peer.empty()) {
            rc = record.destination.setIPAddress(entry.peer.data(), static_cast<unsigned int>(entry.peer.size()));
            if (rc != 0) {
                CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_WARNING, "CIPAddr::setIPAddress", rc,
                                      "invalid PPP destination address for interface %s address %s",
                                      record.name.c_str(), walkText(record.address).c_str());
                continue;
            }
        }

        rc = record.mask.setIPAddress(entry.netmask.data(), static_cast<unsigned int>(entry.netmask.size()));
        // The mask must be of the address's family, since its prefix length is later reported as
        // that of the address. A bad entry is skipped and the walk goes on.
        if (rc != 0 || record.mask.isIPv6() != record.address.isIPv6()) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "invalid mask for interface %s address %s", record.name.c_str(),
                          walkText(record.address).c_str());
            continue;
        }

        // The lookup uses the device name, so an entry labelled eth0:1 gets the link-layer text of
        // eth0.
        const auto link = linkLevel.find(record.name);
        if (link != linkLevel.end()) record.linkLevelText = link->second;
        // A device in sysfs is not enough: loopback and point-to-point interfaces are never
        // physical, even when they have one.
        record.physical = (entry.flags & (IFF_LOOPBACK | IFF_POINTOPOINT)) == 0 && known->second.device &&
                          !record.internalCoprocessor;
        records.push_back(std::move(record));
    }
    return 0;
}
