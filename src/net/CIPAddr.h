// CIPAddr is the value type for one IPv4 or IPv6 address passed around the whole library:
// gateway, proxy and interface addresses, masks, DNS servers and list members. It parses and
// prints address text, converts from raw bytes and socket addresses, compares, orders and
// hashes, turns prefix lengths into masks and back, classifies addresses, and handles the
// interface index that BSD (KAME) kernels embed in link-local addresses.
//
// No locks: a value belongs to one thread at a time. Reading the text (getIPAddrStr) may fill
// the text cache, so even a shared value read by two threads needs outside locking.
#pragma once

#include "common/StatusCodes.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <string>

// Address-family selector shared by the whole system. The value 3 also occurs and means
// neither family (a default host locator); operations state how they treat it.
enum ADDR_FAMILY
{
    ADDR_FAMILY_ANY = 0,
    ADDR_FAMILY_IPV4 = 1,
    ADDR_FAMILY_IPV6 = 2,
    ADDR_FAMILY_NONE = 3,
};

constexpr unsigned int IPADDR_COMPONENT = 0x23;
VPN_GENERIC_STATUS_CODES(IPADDR, 0x23);
constexpr long IPADDR_ERROR_INVALID_IP_ADDRESS = VPN_STATUS(0x23, 10);
constexpr long IPADDR_ERROR_CANNOT_CONVERT_ADDR_TO_STRING = VPN_STATUS(0x23, 11);
constexpr long IPADDR_ERROR_ACQUIRE_CRYPT_CONTEXT = VPN_STATUS(0x23, 12);
constexpr long IPADDR_ERROR_UNKNOWN = VPN_STATUS(0x23, 13);

class CIPAddr
{
public:
    CIPAddr();
    CIPAddr(long& rc, const char* text);
    CIPAddr(long& rc, const void* bytes, unsigned int length);
    CIPAddr(long& rc, const sockaddr& address);
    CIPAddr(const CIPAddr& other);
    CIPAddr& operator=(const CIPAddr& other);
    virtual ~CIPAddr();

    // Writes the default state without freeing an owned text: for fresh storage only.
    void setDefaultValues();
    void freeAddressString();

    // Text: IPv6 (optionally with '/' and a decimal prefix length of at most 128) or
    // dotted-quad IPv4. Anything else is refused and leaves the default state.
    long setIPAddress(const char* text);
    // 4 bytes: IPv4, 16 bytes: IPv6, network order. The prefix length is left alone.
    long setIPAddress(const void* bytes, unsigned int length);
    // AF_INET or AF_INET6; port, flow label and scope id are not taken.
    long setIPAddress(const sockaddr& address);

    // Text form, built on first use and cached; valid until this value next changes.
    const char* getIPAddrStr() const;
    long updateAddressString() const;

    // Syntax tests, also used on host texts. IsIPv4Address accepts a dotted quad optionally
    // followed by ':' and a port part; the port part is the caller's to check.
    static bool IsIPv4Address(const char* text);
    static bool IsIPv6Address(const char* text);

    bool operator==(const CIPAddr& other) const;
    bool operator==(unsigned int networkOrderIPv4) const;
    bool operator!=(const CIPAddr& other) const { return !(*this == other); }
    bool operator<(const CIPAddr& other) const;
    bool operator>(const CIPAddr& other) const;
    uint64_t GetHashCode() const;

    // Both AND this value with the argument in place (same family only) and return it.
    CIPAddr& operator&(const CIPAddr& mask);
    CIPAddr& operator&=(const CIPAddr& mask);

    in6_addr getIPv6PrefixMask() const;
    long getIPv6PrefixMask(CIPAddr& out) const;
    static in6_addr ConvertPrefixLengthToIPv6Mask(unsigned int prefixLength);
    static uint32_t ConvertPrefixLengthToIPv4Mask(unsigned int prefixLength);
    static unsigned int ConvertIPv4MaskToPrefixLength(uint32_t networkOrderMask);
    static unsigned int ConvertIPv6MaskToPrefixLength(const in6_addr& mask);
    // Reads this value's own bytes as a mask; not m_prefixLength.
    unsigned int getPrefixLength() const;
    // Turns a subnet's network or broadcast address into its first host address.
    long SanitizeInterfaceAddress(const CIPAddr& mask);

    bool IsMulticastAddress() const;
    bool IsLinkLocalAddress() const;
    bool IsIPv6SiteLocalAddress() const;
    bool IsIPv6UniqueLocalAddress() const;
    bool IsIPv6GlobalAddress() const;
    bool IsLoopbackAddress() const;
    bool isZero() const;
    bool Is6in4TunnelingAddress() const;
    bool Is6in4IsatapAddress(CIPAddr& embeddedIPv4) const;
    bool HasSameScope(const CIPAddr& other) const;

    bool IsKameMangledAddress() const;
    long FixKameMangledAddress();
    long MakeKameMangledAddress(unsigned char scopeId);
    long updateIPv6Address(const in6_addr& bytes);
    long ExtractMacAddress(std::string& mac) const;

    bool isIPv6() const { return m_bIPv6; }
    ADDR_FAMILY getFamily() const { return m_bIPv6 ? ADDR_FAMILY_IPV6 : ADDR_FAMILY_IPV4; }
    unsigned int getIPv6PrefixLength() const { return m_prefixLength; }
    // The 16 stored bytes; an IPv4 value uses the first four.
    const in6_addr& getAddressBytes() const { return m_address; }
    unsigned int getAddressLength() const { return m_bIPv6 ? 16u : 4u; }

    static const char* const sm_pNullAddrStr;
    static const unsigned char sm_zeroAddr[16];
    static const unsigned char sm_onesAddr[16];

private:
    void reset();
    bool hasOwnedText() const { return m_addrText != nullptr; }
    bool mayCarryScopeId() const;
    static std::string canonicalText(bool ipv6, const in6_addr& bytes);

    bool m_bIPv6;
    unsigned int m_prefixLength;
    // The address text, made on demand; none yet stands for sm_pNullAddrStr.
    mutable std::unique_ptr<char[]> m_addrText;
    in6_addr m_address;
};
