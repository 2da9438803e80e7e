// Ordered network list with same-address widening.
#include "net/CNetworkList.h"

#include "common/CAppLog.h"
#include "net/CIPv6Util.h"

#include <algorithm>
#include <cstring>

namespace {

// Keeps address and mask pairs in insertion order, each owned by the list through a unique_ptr.
// Adding an address that is already present changes at most its mask, while the all-zero address
// with an all-ones mask is handled apart and may repeat. Two kinds of comparison are used:
// ContainsNetwork, equality and ReplaceWith want address and mask identical, whereas RemoveNetwork
// goes through IsSameNet, which ignores host bits. The text overloads parse first and then call
// the binary ones.
bool wellFormed(const NETWORK& n)
{
    return n.address.isIPv6() == n.mask.isIPv6();
}

// Compares only as many bytes as the address's family has, so one constant array serves both IPv4
// and IPv6.
bool bytesEqual(const CIPAddr& a, const unsigned char* bytes)
{
    return std::memcmp(&a.getAddressBytes(), bytes, a.getAddressLength()) == 0;
}

// The local-LAN entry: all-zero address with an all-ones mask.
bool isLocalLanEntry(const CIPAddr& address, const CIPAddr& mask)
{
    return address.isIPv6() == mask.isIPv6() && bytesEqual(address, CIPAddr::sm_zeroAddr) &&
           bytesEqual(mask, CIPAddr::sm_onesAddr);
}

// (a AND mask) == (b AND mask) over the family's bytes.
bool agreeUnderMask(const CIPAddr& a, const CIPAddr& b, const CIPAddr& mask)
{
    const unsigned char* pa = a.getAddressBytes().s6_addr;
    const unsigned char* pb = b.getAddressBytes().s6_addr;
    const unsigned char* pm = mask.getAddressBytes().s6_addr;
    for (unsigned int i = 0; i < a.getAddressLength(); ++i) {
        if ((pa[i] & pm[i]) != (pb[i] & pm[i])) {
            return false;
        }
    }
    return true;
}

// The text forms of an address and its mask.
long parseNetwork(const char* addressText, const char* maskText, CIPAddr& address, CIPAddr& mask)
{
    long rc = address.setIPAddress(addressText);
    if (rc == 0) {
        rc = mask.setIPAddress(maskText);
    }
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CIPAddr::setIPAddress", rc);
    }
    return rc;
}

}  // namespace

CNetworkList::CNetworkList(const CNetworkList& other)
{
    *this = other;
}

CNetworkList& CNetworkList::operator=(const CNetworkList& other)
{
    // Without this test, self-assignment would clear the very list it is about to copy.
    if (this == &other) {
        return *this;
    }
    ResetNetworkList();
    for (const auto& n : other.m_networks) {
        // Allocates a new NETWORK for each entry, so widening a mask in one list cannot change the
        // other.
        m_networks.push_back(std::make_unique<NETWORK>(*n));
    }
    return *this;
}

long CNetworkList::AddNetwork(const CIPAddr& address, const CIPAddr& mask)
{
    if (address.isIPv6() != mask.isIPv6()) {
        return NETWORKLIST_ERROR_IPADDR_AND_MASK_DIFF_TYPES;
    }
    if (!isLocalLanEntry(address, mask)) {
        NETWORK candidate{address, mask};
        for (auto& entry : m_networks) {
            if (isLocalLanEntry(entry->address, entry->mask) || !(entry->address == address)) {
                continue;
            }
            if (IsSubnet(*entry, candidate)) {
                entry->mask = mask;
            }
            return NETWORKLIST_ERROR_ALREADY_IN_LIST;
        }
    }
    m_networks.push_back(std::make_unique<NETWORK>(NETWORK{address, mask}));
    return 0;
}

long CNetworkList::AddNetwork(const char* addressText, const char* maskText)
{
    CIPAddr address;
    CIPAddr mask;
    long rc = parseNetwork(addressText, maskText, address, mask);
    if (rc != 0) {
        return rc;
    }
    rc = AddNetwork(address, mask);
    // An address already listed is an expected outcome: it is not logged, but the caller still
    // receives the code.
    if (rc != 0 && rc != NETWORKLIST_ERROR_ALREADY_IN_LIST) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CNetworkList::AddNetwork", rc);
    }
    return rc;
}

long CNetworkList::AddAddressList(const CIPAddrList& addresses)
{
    for (const CIPAddr& a : addresses.GetAddresses()) {
        NETWORK net;
        CIPAddrUtil::ConvertAddressToNetwork(a, net);
        long rc = AddNetwork(net.address, net.mask);
        if (rc != 0 && rc != NETWORKLIST_ERROR_ALREADY_IN_LIST) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CNetworkList::AddNetwork", rc);
            // Stops at the first real error; networks added before it stay in the list.
            return rc;
        }
    }
    return 0;
}

long CNetworkList::RemoveNetwork(const CIPAddr& address, const CIPAddr& mask)
{
    if (address.isIPv6() != mask.isIPv6()) {
        return NETWORKLIST_ERROR_IPADDR_AND_MASK_DIFF_TYPES;
    }
    // A copy, so the arguments may refer to an entry that the removal destroys.
    NETWORK target{address, mask};
    m_networks.remove_if([&target](const std::unique_ptr<NETWORK>& n) { return IsSameNet(*n, target); });
    return 0;
}

long CNetworkList::RemoveNetwork(const char* addressText, const char* maskText)
{
    CIPAddr address;
    CIPAddr mask;
    long rc = parseNetwork(addressText, maskText, address, mask);
    if (rc != 0) {
        return rc;
    }
    rc = RemoveNetwork(address, mask);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CNetworkList::RemoveNetwork", rc);
    }
    return rc;
}

bool CNetworkList::ContainsNetwork(const NETWORK& net) const
{
    return std::any_of(m_networks.begin(), m_networks.end(), [&net](const std::unique_ptr<NETWORK>& n) {
        return n->address == net.address && n->mask == net.mask;
    });
}

bool CNetworkList::ContainsNetworkList(const CNetworkList& other) const
{
    // An empty other list is contained in every list.
    return std::all_of(other.m_networks.begin(), other.m_networks.end(),
                       [this](const std::unique_ptr<NETWORK>& n) { return ContainsNetwork(*n); });
}

bool CNetworkList::ContainsLocalLanSplitExcludeNetwork() const
{
    return std::any_of(m_networks.begin(), m_networks.end(), [](const std::unique_ptr<NETWORK>& n) {
        if (!wellFormed(*n) || !n->address.isZero()) {
            return false;
        }
        unsigned int width = n->mask.isIPv6() ? 128u : 32u;
        return n->mask.getPrefixLength() == width;
    });
}

size_t CNetworkList::CountMatching(ADDR_FAMILY family) const
{
    if (family == ADDR_FAMILY_ANY) {
        return m_networks.size();
    }
    // Any value other than ANY and IPV6 counts the IPv4 entries, while ClearMatching leaves the
    // list alone for values it does not know.
    bool wantIPv6 = (family == ADDR_FAMILY_IPV6);
    return static_cast<size_t>(std::count_if(m_networks.begin(), m_networks.end(),
                                             [wantIPv6](const std::unique_ptr<NETWORK>& n) {
                                                 return n->address.isIPv6() == wantIPv6;
                                             }));
}

void CNetworkList::ClearMatching(ADDR_FAMILY family)
{
    switch (family) {
    case ADDR_FAMILY_ANY:
        m_networks.clear();
        break;
    case ADDR_FAMILY_IPV4:
    case ADDR_FAMILY_IPV6: {
        bool dropIPv6 = (family == ADDR_FAMILY_IPV6);
        m_networks.remove_if(
            [dropIPv6](const std::unique_ptr<NETWORK>& n) { return n->address.isIPv6() == dropIPv6; });
        break;
    }
    default:
        break;
    }
}

const NETWORK* CNetworkList::GetNetworkFromList(unsigned int index) const
{
    if (index >= m_networks.size()) {
        return nullptr;
    }
    auto it = m_networks.begin();
    std::advance(it, index);
    // The list keeps ownership: the pointer is valid until its entry is destroyed, and a later
    // AddNetwork may widen the mask behind it.
    return it->get();
}

void CNetworkList::ResetNetworkList()
{
    m_networks.clear();
}

void CNetworkList::ReplaceWith(CNetworkList& newList, CNetworkList& removed)
{
    // Emptied before anything is read, so removed must be a different object from both newList and
    // this list.
    removed.ResetNetworkList();
    // Replacing a list with itself changes nothing; going on would clear the entries it is meant
    // to take over.
    if (&newList == this) {
        return;
    }
    for (auto it = m_networks.begin(); it != m_networks.end();) {
        // Taken before the splice, because afterwards the node belongs to removed and its
        // successor would be looked up there.
        auto next = std::next(it);
        if (!newList.ContainsNetwork(**it)) {
            removed.m_networks.splice(removed.m_networks.end(), m_networks, it);
        }
        it = next;
    }
    // What is left here is also in newList, so it can be dropped and newList's nodes taken over in
    // their own order. With {A, B} replaced by {B, C}, removed gets {A}, this list becomes {B, C}
    // and newList ends up empty.
    m_networks.clear();
    m_networks.splice(m_networks.end(), newList.m_networks);
}

bool CNetworkList::operator==(const CNetworkList& other) const
{
    // Order does not matter. Containment is tested both ways because the local-LAN entry L may
    // repeat: {L, A} contains all of {L, L} and has the same size, yet differs.
    return m_networks.size() == other.m_networks.size() && ContainsNetworkList(other) &&
           other.ContainsNetworkList(*this);
}

std::string CNetworkList::ToString() const
{
    std::string text;
    bool first = true;
    for (const auto& n : m_networks) {
        if (!first) {
            text += ", ";
        }
        first = false;
        text += n->address.getIPAddrStr();
        unsigned int width = n->mask.isIPv6() ? 128u : 32u;
        unsigned int prefix = n->mask.getPrefixLength();
        if (prefix < width) {
            text += "/" + std::to_string(prefix);
        }
    }
    return text;
}

bool CNetworkList::IsSameNet(const NETWORK& a, const NETWORK& b)
{
    if (!wellFormed(a) || !wellFormed(b) || a.address.isIPv6() != b.address.isIPv6()) {
        return false;
    }
    if (a.address.isIPv6()) {
        return CIPv6Util::IPv6SameAddress(a.mask.getAddressBytes(), b.mask.getAddressBytes()) &&
               CIPv6Util::IPv6SameAddress(
                   CIPv6Util::IPv6AndAddress(a.address.getAddressBytes(), a.mask.getAddressBytes()),
                   CIPv6Util::IPv6AndAddress(b.address.getAddressBytes(), b.mask.getAddressBytes()));
    }
    // The masks must be identical before the addresses are compared, so using a's mask for both is
    // enough.
    return std::memcmp(&a.mask.getAddressBytes(), &b.mask.getAddressBytes(), 4) == 0 &&
           agreeUnderMask(a.address, b.address, a.mask);
}

bool CNetworkList::IsSubnet(const NETWORK& a, const NETWORK& b)
{
    if (!wellFormed(a) || !wellFormed(b) || a.address.isIPv6() != b.address.isIPv6()) {
        return false;
    }
    if (b.mask.isZero() && !b.address.isZero()) {
        return false;
    }
    unsigned int length = a.mask.getAddressLength();
    const unsigned char* am = a.mask.getAddressBytes().s6_addr;
    const unsigned char* bm = b.mask.getAddressBytes().s6_addr;
    // Equal masks are refused, which makes the relation strict: a network is not a subnet of
    // itself.
    if (std::memcmp(am, bm, length) == 0) {
        return false;
    }
    for (unsigned int i = 0; i < length; ++i) {
        if ((am[i] & bm[i]) != bm[i]) {
            return false;
        }
    }
    return agreeUnderMask(a.address, b.address, b.mask);
}

bool CNetworkList::IsSupernet(const NETWORK& a, const NETWORK& b)
{
    return IsSubnet(b, a);
}
