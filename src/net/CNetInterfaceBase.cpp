// The derived interface queries; see CNetInterfaceBase.h.
#include "net/CNetInterfaceBase.h"

#include "common/CAppLog.h"
#include "net/CIPAddrList.h"

#include <cstdio>
#include <cstring>

namespace {

// Answers questions about the machine's own addresses by taking a list from the derived class's
// EnumerateInterfaces on each call and scanning it in order. The queries share enumerateLogged,
// which logs a failure and hands the code back, so most of them simply pass that code on. Results
// are copied or moved out of a list local to the call. The only state kept here is the caching
// flag, which this code sets but does not read; the list it concerns belongs to the derived class.
constexpr const char* BASE_ENUMERATION_CALLEE = "CNetInterface::EnumerateInterfaces";

}  // namespace

// Zero-fills the whole name buffer, so a fresh entry holds a valid empty string, and gives every
// plain member a defined value. The derived class need only fill in the index of the address's own
// family; the other stays 0.
CNetInterfaceBase::CInterfaceInfo::CInterfaceInfo()
    : m_bOperational(false),
      m_ipv4Index(0),
      m_ipv6Index(0),
      m_prefixLength(0),
      m_szName{},
      m_bPointToPoint(false),
      m_bPhysical(false),
      m_bInternalCoprocessor(false),
      m_bBridge(false)
{
}

long CNetInterfaceBase::enumerateLogged(std::vector<CInterfaceInfo>& list, bool withDns, bool excludeLoopback)
{
    const long rc = EnumerateInterfaces(list, withDns, excludeLoopback, true);
    if (rc != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, BASE_ENUMERATION_CALLEE, rc);
    return rc;
}

long CNetInterfaceBase::GetDhcpServerAddress(const CIPAddr& /*address*/, CIPAddr& /*server*/)
{
    return NETINTERFACE_ERROR_NOT_IMPLEMENTED;
}

long CNetInterfaceBase::GetPhysicalOrDhcpEnabledAdapterNames(std::vector<std::string>& /*names*/)
{
    return NETINTERFACE_ERROR_NOT_IMPLEMENTED;
}

long CNetInterfaceBase::EnumerateInterfaceAddr(CIPAddrList& addresses)
{
    // Emptied before the enumeration, so a failure leaves the caller an empty list and not an
    // earlier answer.
    addresses = CIPAddrList();
    std::vector<CInterfaceInfo> list;
    const long rc = enumerateLogged(list, false, true);
    if (rc != 0) return rc;
    for (const CInterfaceInfo& entry : list) {
        addresses.AddAddress(entry.m_ipAddress);  // an address already listed is skipped
    }
    return 0;
}

long CNetInterfaceBase::EnumeratePhysicalInterfaceIndexes(std::set<unsigned int>& indexes)
{
    indexes.clear();
    std::vector<CInterfaceInfo> list;
    const long rc = enumerateLogged(list, false, true);
    if (rc != 0) return rc;
    for (const CInterfaceInfo& entry : list) {
        // The set folds the several entries of one interface together: an IPv4 and an IPv6 address
        // on interface 2 insert 2 once.
        if (entry.m_bPhysical) indexes.insert(static_cast<unsigned int>(entry.InterfaceIndex()));
    }
    return 0;
}

long CNetInterfaceBase::GetDnsServers(const CIPAddr& address, std::vector<CIPAddr>& servers)
{
    servers.clear();
    std::vector<CInterfaceInfo> list;
    // Any enumeration failure becomes this one code, whereas the overload taking a list returns
    // the original code.
    if (enumerateLogged(list, true, true) != 0) return NETINTERFACE_ERROR_IF_ENUM_FAILED;
    for (const CInterfaceInfo& entry : list) {
        if (entry.m_ipAddress == address) {
            for (const CIPAddr& server : entry.m_dnsServers) {
                if (server.isIPv6() == address.isIPv6()) servers.push_back(server);
            }
            // The first entry carrying the address decides, even if its servers are all of the
            // other family and nothing was added.
            break;
        }
    }
    return 0;
}

long CNetInterfaceBase::GetDnsServers(const CIPAddrList& addresses, std::vector<CIPAddr>& servers)
{
    servers.clear();
    std::vector<CInterfaceInfo> list;
    const long rc = enumerateLogged(list, true, true);
    if (rc != 0) return rc;
    for (const CInterfaceInfo& entry : list) {
        // There is no early exit and no duplicate check: an interface with two listed IPv4
        // addresses and two IPv4 servers contributes four elements.
        if (!addresses.Contains(entry.m_ipAddress)) continue;
        for (const CIPAddr& server : entry.m_dnsServers) {
            if (server.isIPv6() == entry.m_ipAddress.isIPv6()) servers.push_back(server);
        }
    }
    return 0;
}

bool CNetInterfaceBase::IsValidInterface(const CIPAddr& address)
{
    std::vector<CInterfaceInfo> list;
    // A failed enumeration looks the same to the caller as an address that is not local; only the
    // log tells them apart.
    if (enumerateLogged(list, false, true) != 0) return false;
    for (const CInterfaceInfo& entry : list) {
        if (entry.m_ipAddress == address) return true;
    }
    return false;
}

bool CNetInterfaceBase::AreValidInterfaces(std::map<CIPAddr, bool>& addresses)
{
    // Cleared first because the flags double as the already-counted marks below, and so that a
    // failed enumeration leaves every key false.
    for (auto& [address, valid] : addresses) valid = false;
    std::vector<CInterfaceInfo> list;
    if (enumerateLogged(list, false, true) != 0) return false;
    size_t found = 0;
    for (const CInterfaceInfo& entry : list) {
        for (auto& [address, valid] : addresses) {
            // Testing valid counts each key once. If two interfaces carried the same address,
            // counting it twice would push found past the map's size and spoil the final
            // comparison.
            if (!valid && address == entry.m_ipAddress) {
                valid = true;
                ++found;
            }
        }
    }
    // An empty map gives 0 == 0 and so true, provided the enumeration succeeded.
    return found == addresses.size();
}

long CNetInterfaceBase::GetAdapterAddresses(unsigned int index, ADDR_FAMILY family, CIPAddrList& addresses)
{
    addresses = CIPAddrList();
    std::vector<CInterfaceInfo> list;
    const long rc = enumerateLogged(list, false, true);
    if (rc != 0) return rc;
    const bool wantIPv4 = family == ADDR_FAMILY_ANY || family == ADDR_FAMILY_IPV4;
    const bool wantIPv6 = family == ADDR_FAMILY_ANY || family == ADDR_FAMILY_IPV6;
    for (const CInterfaceInfo& entry : list) {
        const bool ipv6 = entry.m_ipAddress.isIPv6();
        // Each entry is compared through its own family's index only. The other index is 0, so
        // testing both would make index 0 match every entry.
        if ((ipv6 && wantIPv6 && entry.m_ipv6Index == index) || (!ipv6 && wantIPv4 && entry.m_ipv4Index == index)) {
            addresses.AddAddress(entry.m_ipAddress);
        }
    }
    return 0;
}

long CNetInterfaceBase::GetIndex(const CIPAddr& address, unsigned int& index)
{
    std::vector<CInterfaceInfo> list;
    const long rc = enumerateLogged(list, false, true);
    if (rc != 0) return rc;
    for (const CInterfaceInfo& entry : list) {
        if (entry.m_ipAddress == address) {
            index = static_cast<unsigned int>(entry.InterfaceIndex());
            return 0;
        }
    }
    // The caller's index is left unchanged on this path, as it is when the enumeration fails.
    return NETINTERFACE_ERROR_INTERFACE_NOT_AVAILABLE;
}

long CNetInterfaceBase::GetLoopbackInfo(unsigned int& index, std::string& name)
{
    std::vector<CInterfaceInfo> list;
    const long rc = enumerateLogged(list, false, false);
    if (rc != 0) return rc;
    // INADDR_LOOPBACK is in host byte order; htonl lays it out as the bytes 7f 00 00 01, the order
    // used in network addresses. An interface that carries only ::1 is not matched.
    const uint32_t loopback = htonl(INADDR_LOOPBACK);
    for (const CInterfaceInfo& entry : list) {
        if (!entry.m_ipAddress.isIPv6() && entry.m_ipAddress == loopback) {
            name = entry.m_szName;
            index = static_cast<unsigned int>(entry.m_ipv4Index);
            return 0;
        }
    }
    return NETINTERFACE_ERROR_IP_ADDRESS_NOT_FOUND;
}

long CNetInterfaceBase::EnumerateActiveInterfaces(std::vector<CInterfaceInfo>& interfaces)
{
    std::vector<CInterfaceInfo> list;
    const long rc = enumerateLogged(list, true, true);
    if (rc != 0) return rc;
    // Cleared only after a successful enumeration, so on failure the caller keeps its previous
    // content, unlike the queries that empty their output first.
    interfaces.clear();
    for (CInterfaceInfo& entry : list) {
        // The family test comes first so that IPv4 link-local addresses (169.254.x.x) stay in the
        // result.
        if (entry.m_ipAddress.isIPv6() && entry.m_ipAddress.IsLinkLocalAddress()) continue;
        interfaces.push_back(std::move(entry));
    }
    return 0;
}

void CNetInterfaceBase::UseCachedAdapterAddresses()
{
    m_bUseCachedAdapterAddresses = true;
}

// Does nothing because the base class holds no list; a platform class that keeps one overrides
// this.
void CNetInterfaceBase::ClearCachedAdapterAddresses() {}

bool CNetInterfaceBase::IsOSGeneratedDnsServer(const CIPAddr& address)
{
    if (!address.isIPv6()) return false;
    static const char* const wellKnown[] = {"fec0:0:0:ffff::1", "fec0:0:0:ffff::2", "fec0:0:0:ffff::3"};
    for (const char* text : wellKnown) {
        long rc = 0;
        const CIPAddr server(rc, text);
        // A text that fails to parse ends the search with false, without trying those that remain.
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CIPAddr", rc);
            return false;
        }
        if (server == address) return true;
    }
    return false;
}

void CNetInterfaceBase::convertMacCharArrayToTstring(const unsigned char* bytes, unsigned int count,
                                                     std::string& text) const
{
    text = LinkAddressText(bytes, count);
}

std::string CNetInterfaceBase::LinkAddressText(const unsigned char* bytes, size_t count)
{
    std::string text;
    if (bytes == nullptr) return text;
    for (size_t i = 0; i < count; ++i) {
        // Two digits and the terminating NUL. The bytes are unsigned, so 0xff prints as ff with no
        // sign extension; 00 1b 0a becomes "00-1b-0a". A null pointer or a count of 0 gives an
        // empty text.
        char pair[3];
        std::snprintf(pair, sizeof(pair), "%02x", bytes[i]);
        if (i != 0) text += '-';
        text += pair;
    }
    return text;
}
