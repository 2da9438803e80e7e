// CIPAddrList: an ordered list of addresses with set-like helpers (add without duplicates,
// membership, removal, filters and counts by family, order-insensitive comparison, text
// form, and the two-way difference between an old and a new list). Elements match by
// CIPAddr::operator== (family and bytes, and for IPv6 the prefix length); cached texts never
// take part. No locks: a list belongs to one thread at a time, and reading its text may
// fill the elements' text caches.
#pragma once

#include "net/CIPAddr.h"

#include <cstddef>
#include <string>
#include <vector>

VPN_GENERIC_STATUS_CODES(IPADDRLIST, 0xA2);
constexpr long IPADDRLIST_ERROR_NOT_FOUND = VPN_STATUS(0xA2, 10);
constexpr long IPADDRLIST_ERROR_ALREADY_IN_LIST = VPN_STATUS(0xA2, 11);
constexpr long IPADDRLIST_ERROR_UNKNOWN = VPN_STATUS(0xA2, 12);

class CIPAddrList
{
public:
    CIPAddrList() = default;
    CIPAddrList(const CIPAddrList& other) = default;
    CIPAddrList& operator=(const CIPAddrList& other);
    ~CIPAddrList() = default;

    long AddAddress(const CIPAddr& address);
    bool Contains(const CIPAddr& address) const;
    // Every element of other has an equal element here.
    bool Contains(const CIPAddrList& other) const;
    void RemoveAddress(const CIPAddr& address);
    void RemoveAddressList(const CIPAddrList& other);

    // ANY: all; IPV4 / IPV6: that family; other values: nothing.
    void ClearMatching(ADDR_FAMILY family);
    // ANY: all; IPV6: IPv6 elements; IPV4 and every other value: IPv4 elements.
    size_t CountMatching(ADDR_FAMILY family) const;

    // Same size and membership both ways; order does not matter.
    bool operator==(const CIPAddrList& other) const;

    // Element texts joined by ", ".
    std::string GetAddrListString() const;

    // This list is the old state: added are newList's elements missing here, removed are
    // this list's elements missing in newList; both without duplicates, in source order.
    void GetDifferences(const CIPAddrList& newList, CIPAddrList& added, CIPAddrList& removed) const;

    const std::vector<CIPAddr>& GetAddresses() const { return m_addresses; }
    size_t size() const { return m_addresses.size(); }
    bool empty() const { return m_addresses.empty(); }

private:
    std::vector<CIPAddr> m_addresses;
};
