// Ordered address list with set-like helpers.
#include "net/CIPAddrList.h"

#include <algorithm>

// Keeps addresses in insertion order while treating them as a set: adding refuses duplicates, and
// lookup, removal and comparison go through CIPAddr equality. IPv6 entries that differ just in
// prefix length are therefore separate members. Searches are linear, so comparing two lists takes
// time proportional to the product of their sizes.
CIPAddrList& CIPAddrList::operator=(const CIPAddrList& other)
{
    if (this != &other) {
        m_addresses = other.m_addresses;
    }
    return *this;
}

long CIPAddrList::AddAddress(const CIPAddr& address)
{
    if (Contains(address)) {
        return IPADDRLIST_ERROR_ALREADY_IN_LIST;
    }
    m_addresses.push_back(address);
    return 0;
}

bool CIPAddrList::Contains(const CIPAddr& address) const
{
    return std::find(m_addresses.begin(), m_addresses.end(), address) != m_addresses.end();
}

bool CIPAddrList::Contains(const CIPAddrList& other) const
{
    return std::all_of(other.m_addresses.begin(), other.m_addresses.end(),
                       [this](const CIPAddr& a) { return Contains(a); });
}

void CIPAddrList::RemoveAddress(const CIPAddr& address)
{
    std::erase(m_addresses, address);
}

void CIPAddrList::RemoveAddressList(const CIPAddrList& other)
{
    std::erase_if(m_addresses, [&other](const CIPAddr& a) { return other.Contains(a); });
}

void CIPAddrList::ClearMatching(ADDR_FAMILY family)
{
    switch (family) {
    case ADDR_FAMILY_ANY:
        m_addresses.clear();
        break;
    case ADDR_FAMILY_IPV4:
        std::erase_if(m_addresses, [](const CIPAddr& a) { return !a.isIPv6(); });
        break;
    case ADDR_FAMILY_IPV6:
        std::erase_if(m_addresses, [](const CIPAddr& a) { return a.isIPv6(); });
        break;
    // ADDR_FAMILY_NONE selects nothing, so the list stays as it is.
    default:
        break;
    }
}

size_t CIPAddrList::CountMatching(ADDR_FAMILY family) const
{
    if (family == ADDR_FAMILY_ANY) {
        return m_addresses.size();
    }
    bool wantIPv6 = (family == ADDR_FAMILY_IPV6);
    return static_cast<size_t>(std::count_if(m_addresses.begin(), m_addresses.end(),
                                             [wantIPv6](const CIPAddr& a) { return a.isIPv6() == wantIPv6; }));
}

// Order is ignored: {A, B} equals {B, A}.
bool CIPAddrList::operator==(const CIPAddrList& other) const
{
    return m_addresses.size() == other.m_addresses.size() && Contains(other) && other.Contains(*this);
}

std::string CIPAddrList::GetAddrListString() const
{
    std::string text;
    for (const CIPAddr& a : m_addresses) {
        // Relies on address text not being empty; the separator is skipped just for the first
        // entry.
        if (!text.empty()) {
            text += ", ";
        }
        text += a.getIPAddrStr();
    }
    return text;
}

// Going from {A, B} to {B, C} gives added {C} and removed {A}. Both outputs are cleared before the
// inputs are read, so they must be separate objects from this list and newList.
void CIPAddrList::GetDifferences(const CIPAddrList& newList, CIPAddrList& added,
                                 CIPAddrList& removed) const
{
    added.m_addresses.clear();
    removed.m_addresses.clear();
    for (const CIPAddr& a : newList.m_addresses) {
        if (!Contains(a)) {
            added.AddAddress(a);
        }
    }
    for (const CIPAddr& a : m_addresses) {
        if (!newList.Contains(a)) {
            removed.AddAddress(a);
        }
    }
}
