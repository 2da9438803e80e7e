// CNetworkList: an ordered list of networks (address and mask) used for the always-on
// allowed-hosts and split-exclude lists. Adding a network whose address is already listed
// widens that entry's mask when the new one is wider instead of adding a second entry;
// networks with different addresses are never merged. Also removal by network, filters
// and counts by family, containment, order-insensitive equality, replacement that reports
// what went away, and a text form. No locks: a list belongs to one thread at a time, and
// ToString fills the entries' text caches.
#pragma once

#include "net/CIPAddrList.h"
#include "net/CIPAddrUtil.h"

#include <cstddef>
#include <list>
#include <memory>
#include <string>

VPN_GENERIC_STATUS_CODES(NETWORKLIST, 0x48);
constexpr long NETWORKLIST_ERROR_ALREADY_IN_LIST = VPN_STATUS(0x48, 10);
constexpr long NETWORKLIST_ERROR_IPADDR_AND_MASK_DIFF_TYPES = VPN_STATUS(0x48, 11);
constexpr long NETWORKLIST_ERROR_UNKNOWN = VPN_STATUS(0x48, 12);

class CNetworkList
{
public:
    CNetworkList() = default;
    CNetworkList(const CNetworkList& other);
    CNetworkList& operator=(const CNetworkList& other);
    ~CNetworkList() = default;

    // NETWORKLIST_ERROR_ALREADY_IN_LIST when an entry has the same address (after widening
    // it to the new mask if that is wider); callers loading lists treat it as success. Any
    // number of all-zero address / all-ones mask entries (the local-LAN entry) may be added.
    long AddNetwork(const CIPAddr& address, const CIPAddr& mask);
    long AddNetwork(const char* address, const char* mask);
    // Each address as a host network (IPv6: the network of its prefix length).
    long AddAddressList(const CIPAddrList& addresses);

    // Removes every entry on the same network as {address, mask}.
    long RemoveNetwork(const CIPAddr& address, const CIPAddr& mask);
    long RemoveNetwork(const char* address, const char* mask);

    bool ContainsNetwork(const NETWORK& net) const;
    bool ContainsNetworkList(const CNetworkList& other) const;
    bool ContainsLocalLanSplitExcludeNetwork() const;

    size_t CountMatching(ADDR_FAMILY family) const;
    void ClearMatching(ADDR_FAMILY family);

    // The entry at a zero-based position, or null past the end; the list keeps ownership.
    const NETWORK* GetNetworkFromList(unsigned int index) const;
    void ResetNetworkList();

    // Installs newList's records here (newList is emptied); removed receives this list's
    // former records that newList lacked.
    void ReplaceWith(CNetworkList& newList, CNetworkList& removed);

    bool operator==(const CNetworkList& other) const;
    std::string ToString() const;

    static bool IsSameNet(const NETWORK& a, const NETWORK& b);
    // a is a strictly smaller network inside b.
    static bool IsSubnet(const NETWORK& a, const NETWORK& b);
    static bool IsSupernet(const NETWORK& a, const NETWORK& b);

    size_t size() const { return m_networks.size(); }

private:
    std::list<std::unique_ptr<NETWORK>> m_networks;
};
