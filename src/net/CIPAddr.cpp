// IP address value: parsing, text form, comparison, masks and classification.
#include "net/CIPAddr.h"

#include "common/CAppLog.h"
#include "net/CIPv6Util.h"
#include "net/CSocketSupport.h"
#include "common/safe_string.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <new>

// Holds one address as sixteen network-order bytes with a family flag and an IPv6 prefix length,
// and keeps its text form beside them as a cache. Setters for text, raw bytes and socket addresses
// fill the same members; comparison, hashing, mask arithmetic and classification then work on the
// bytes. An IPv4 value occupies the first four bytes, so the other twelve mean nothing for it.
// Whatever changes the bytes must also drop or replace the cached text, or getIPAddrStr would go
// on returning the old address.
const char* const CIPAddr::sm_pNullAddrStr = "0.0.0.0";
const unsigned char CIPAddr::sm_zeroAddr[16] = {};
const unsigned char CIPAddr::sm_onesAddr[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

namespace {

constexpr unsigned int MAX_IPV6_PREFIX = 128;
constexpr size_t FORMAT_BUFFER_SIZE = 256;
constexpr size_t MAX_IPV4_TEXT = 15;
// Eight groups of four hex digits and seven colons make 8 * 4 + 7 = 39 characters; a suffix such
// as "/128" adds up to four more, which gives the 43 of MAX_IPV6_TEXT.
constexpr size_t MAX_IPV6_TEXT_BEFORE_PREFIX = 39;
constexpr size_t MAX_IPV6_TEXT = 43;

// A terminated copy of length bytes of text; null without memory.
std::unique_ptr<char[]> duplicateText(const char* text, size_t length)
{
    std::unique_ptr<char[]> copy(new (std::nothrow) char[length + 1]);
    if (copy != nullptr) {
        std::memcpy(copy.get(), text, length);
        copy[length] = '\0';
    }
    return copy;
}

bool isHex(char c)
{
    // The cast is needed because isxdigit has undefined behaviour for negative values other than
    // EOF, and a plain char may be negative.
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Four decimal parts 0-255 separated by '.', no signs, blanks or leading zeros: the form
// inet_pton accepts, so the syntax test and the conversion never disagree.
bool isStrictDottedQuad(const char* text, size_t length)
{
    size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= length || text[pos] != '.') {
                return false;
            }
            ++pos;
        }
        size_t start = pos;
        unsigned int value = 0;
        // Stopping after three digits holds value to 999 at most, so it cannot overflow before the
        // range test.
        while (pos < length && isDigit(text[pos]) && pos - start < 3) {
            value = value * 10 + static_cast<unsigned int>(text[pos] - '0');
            ++pos;
        }
        size_t digits = pos - start;
        // A lone "0" passes, but "01", "256" and the empty part in "1..2.3" are refused.
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) {
            return false;
        }
        if (pos < length && isDigit(text[pos])) {
            return false;  // a fourth digit
        }
    }
    return pos == length;
}

// Prefix-length suffix of IPv6 text: 1 to 3 decimal digits, at most 128.
bool parsePrefixLength(const char* text, unsigned int& out)
{
    size_t length = std::strlen(text);
    // The length limit bounds value to 999 before the range test. Leading zeros are accepted, so
    // "064" gives 64, and out stays untouched on failure.
    if (length == 0 || length > 3) {
        return false;
    }
    unsigned int value = 0;
    for (size_t i = 0; i < length; ++i) {
        if (!isDigit(text[i])) {
            return false;
        }
        value = value * 10 + static_cast<unsigned int>(text[i] - '0');
    }
    if (value > MAX_IPV6_PREFIX) {
        return false;
    }
    out = value;
    return true;
}

// Counts from the top bit down to the first clear bit: 0xF0 gives 4, and so does 0xF5, whose lower
// set bits are not reached.
int leadingOnes(unsigned char b)
{
    int n = 0;
    while (n < 8 && (b & (0x80 >> n)) != 0) {
        ++n;
    }
    return n;
}

// Each step is reversible, the multiplier being odd, so different inputs give different results.
// Zero maps to zero, hence the nonzero constant GetHashCode adds before mixing.
uint64_t hashMix(uint64_t x)
{
    constexpr uint64_t m = 0x0E9846AF9B1A615DULL;
    x ^= x >> 32;
    x *= m;
    x ^= x >> 32;
    x *= m;
    x ^= x >> 28;
    return x;
}

// Bits are numbered in network order, bit 0 being the top bit of the first byte: index 10 tests
// mask 0x20 of bytes[1]. The caller keeps index within the array.
bool getBit(const unsigned char* bytes, unsigned int index)
{
    return (bytes[index / 8] & (0x80 >> (index % 8))) != 0;
}

}  // namespace

CIPAddr::CIPAddr()
{
    setDefaultValues();
}

CIPAddr::CIPAddr(long& rc, const char* text)
{
    setDefaultValues();
    rc = (text == nullptr) ? IPADDR_ERROR_BAD_PARAMETER : setIPAddress(text);
}

CIPAddr::CIPAddr(long& rc, const void* bytes, unsigned int length)
{
    // Defaults must come first: the byte setter leaves the prefix length alone, and for IPv4
    // writes four of the sixteen bytes, so the rest would be indeterminate.
    setDefaultValues();
    if (bytes == nullptr || length == 0) {
        rc = IPADDR_ERROR_BAD_PARAMETER;
        return;
    }
    rc = setIPAddress(bytes, length);
    if (rc == IPADDR_ERROR_INVALID_IP_ADDRESS) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_WARNING, "CIPAddr::setIPAddress", rc,
                              "unexpected address length %u", length);
    }
}

CIPAddr::CIPAddr(long& rc, const sockaddr& address)
{
    setDefaultValues();
    rc = setIPAddress(address);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_WARNING, "CIPAddr::setIPAddress", rc,
                              "unsupported address family %d", address.sa_family);
    }
}

CIPAddr::CIPAddr(const CIPAddr& other)
{
    setDefaultValues();
    *this = other;
}

CIPAddr& CIPAddr::operator=(const CIPAddr& other)
{
    // Without this test, self-assignment would free the text below and then find nothing left to
    // copy.
    if (this == &other) {
        return *this;
    }
    freeAddressString();
    m_bIPv6 = other.m_bIPv6;
    m_prefixLength = other.m_prefixLength;
    m_address = other.m_address;
    if (other.hasOwnedText()) {
        // Without memory for the copy the text is simply rebuilt on demand.
        m_addrText = duplicateText(other.m_addrText.get(), std::strlen(other.m_addrText.get()));
    }
    return *this;
}

CIPAddr::~CIPAddr() = default;

void CIPAddr::setDefaultValues()
{
    m_bIPv6 = false;
    m_prefixLength = MAX_IPV6_PREFIX;
    m_addrText.reset();
    std::memset(&m_address, 0, sizeof(m_address));
}

void CIPAddr::freeAddressString()
{
    m_addrText.reset();
}

void CIPAddr::reset()
{
    freeAddressString();
    setDefaultValues();
}

long CIPAddr::setIPAddress(const char* text)
{
    if (text == nullptr || *text == '\0') {
        reset();
        return IPADDR_ERROR_BAD_PARAMETER;
    }

    bool ipv6;
    if (IsIPv6Address(text)) {
        ipv6 = true;
    } else if (IsIPv4Address(text)) {
        ipv6 = false;
    } else {
        reset();
        return IPADDR_ERROR_INVALID_IP_ADDRESS;
    }

    size_t length = std::strlen(text);
    std::unique_ptr<char[]> upper = duplicateText(text, length);
    if (upper == nullptr) {
        reset();
        return IPADDR_ERROR_MEMALLOC_FAILED;
    }
    // Upper case matches the hex digits canonicalText prints. The text is otherwise cached as
    // given, so "fe80::1/64" is returned as "FE80::1/64", with neither the zero groups expanded
    // nor the suffix removed.
    for (size_t i = 0; i < length; ++i) {
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
    }

    in6_addr bytes = m_address;
    unsigned int prefixLength = m_prefixLength;
    if (ipv6) {
        // The address must be cut at '/' before conversion, so this is done on a second copy;
        // upper keeps the suffix for the cache.
        std::unique_ptr<char[]> work = duplicateText(upper.get(), length);
        if (work == nullptr) {
            reset();
            return IPADDR_ERROR_MEMALLOC_FAILED;
        }
        char* slash = std::strchr(work.get(), '/');
        if (slash != nullptr) {
            *slash = '\0';
            if (!parsePrefixLength(slash + 1, prefixLength)) {
                reset();
                return IPADDR_ERROR_INVALID_IP_ADDRESS;
            }
        }
        long rc = CSocketSupport::stringToAddress(work.get(), bytes);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CSocketSupport::stringToAddress", rc);
            reset();
            return rc;
        }
    } else {
        // The syntax test lets a ':' and port part through for host texts; an address value
        // never carries one, so such text is refused here.
        in_addr v4{};
        if (CSocketSupportBase::stringToAddress(upper.get(), v4) != 0) {
            reset();
            return IPADDR_ERROR_INVALID_IP_ADDRESS;
        }
        std::memcpy(&bytes, &v4, 4);
    }

    // The old text is released only now, after the input has been copied and converted, so a
    // caller may pass this object's own getIPAddrStr() result.
    freeAddressString();
    m_bIPv6 = ipv6;
    m_address = bytes;
    m_prefixLength = prefixLength;
    m_addrText = std::move(upper);
    return 0;
}

long CIPAddr::setIPAddress(const void* bytes, unsigned int length)
{
    freeAddressString();
    if (bytes == nullptr || length == 0) {
        reset();
        return IPADDR_ERROR_BAD_PARAMETER;
    }
    if (length == 16) {
        m_bIPv6 = true;
        std::memcpy(&m_address, bytes, 16);
    } else if (length == 4) {
        m_bIPv6 = false;
        // The remaining twelve bytes keep their old content; equality, ordering, hashing and
        // isZero therefore limit themselves to four bytes for IPv4.
        std::memcpy(&m_address, bytes, 4);
    } else {
        reset();
        return IPADDR_ERROR_INVALID_IP_ADDRESS;
    }
    return 0;
}

// The family field decides which larger structure the reference is read as, so the caller's
// storage must really hold a full sockaddr_in6 or sockaddr_in. An unsupported family returns an
// error and leaves the present value as it was, whereas the text and byte setters reset it.
long CIPAddr::setIPAddress(const sockaddr& address)
{
    if (address.sa_family == AF_INET6) {
        const auto& sin6 = reinterpret_cast<const sockaddr_in6&>(address);
        freeAddressString();
        m_bIPv6 = true;
        std::memcpy(&m_address, &sin6.sin6_addr, 16);
        return 0;
    }
    if (address.sa_family == AF_INET) {
        const auto& sin = reinterpret_cast<const sockaddr_in&>(address);
        freeAddressString();
        m_bIPv6 = false;
        std::memcpy(&m_address, &sin.sin_addr, 4);
        return 0;
    }
    return IPADDR_ERROR_BAD_PARAMETER;
}

// Prints all eight groups without "::" and without a prefix length: the bytes of FE80::1 become
// "FE80:0:0:0:0:0:0:1". Text cached by the text setter can therefore differ from text rebuilt here
// for the same address.
std::string CIPAddr::canonicalText(bool ipv6, const in6_addr& bytes)
{
    char buffer[FORMAT_BUFFER_SIZE];
    const unsigned char* b = bytes.s6_addr;
    if (ipv6) {
        unsigned int g[8];
        for (int i = 0; i < 8; ++i) {
            g[i] = (static_cast<unsigned int>(b[2 * i]) << 8) | b[2 * i + 1];
        }
        safe_snprintfA(buffer, sizeof(buffer), "%X:%X:%X:%X:%X:%X:%X:%X", g[0], g[1], g[2], g[3],
                       g[4], g[5], g[6], g[7]);
    } else {
        safe_snprintfA(buffer, sizeof(buffer), "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    }
    return buffer;
}

// Const because the cache is mutable, yet it replaces the buffer, so a pointer obtained earlier
// from getIPAddrStr becomes invalid.
long CIPAddr::updateAddressString() const
{
    std::string text = canonicalText(m_bIPv6, m_address);
    m_addrText = duplicateText(text.c_str(), text.size());
    return m_addrText != nullptr ? 0 : IPADDR_ERROR_MEMALLOC_FAILED;
}

const char* CIPAddr::getIPAddrStr() const
{
    if (!hasOwnedText()) {
        long rc = updateAddressString();
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CIPAddr::updateAddressString", rc);
        }
    }
    return m_addrText != nullptr ? m_addrText.get() : sm_pNullAddrStr;
}

bool CIPAddr::IsIPv4Address(const char* text)
{
    if (text == nullptr || *text == '\0') {
        return false;
    }
    const char* colon = std::strchr(text, ':');
    size_t n = (colon != nullptr) ? static_cast<size_t>(colon - text) : std::strlen(text);
    if (n < 1 || n > MAX_IPV4_TEXT) {
        return false;
    }
    return isStrictDottedQuad(text, n);
}

// Scans once, counting colons, the current colon run and the digits of the current group. It tests
// shape, not the final value: setIPAddress still has to parse the prefix length and convert the
// address.
bool CIPAddr::IsIPv6Address(const char* text)
{
    if (text == nullptr || *text == '\0') {
        return false;
    }
    if (text[0] != ':' && !isHex(text[0])) {
        return false;
    }
    size_t colons = 0;
    size_t doubleColons = 0;
    size_t colonRun = 0;
    size_t digits = 0;
    bool seenSlash = false;
    size_t i = 0;
    for (; text[i] != '\0'; ++i) {
        char c = text[i];
        if (i >= MAX_IPV6_TEXT) {
            return false;
        }
        // Index 39 is the first position past the longest address, so the one character allowed
        // there is the '/' that starts the suffix.
        if (!seenSlash && i >= MAX_IPV6_TEXT_BEFORE_PREFIX && c != '/') {
            return false;
        }
        if (c == '/') {
            if (seenSlash) {
                return false;
            }
            seenSlash = true;
            digits = 0;
            colonRun = 0;
        } else if (c == ':') {
            if (seenSlash) {
                return false;
            }
            ++colons;
            ++colonRun;
            digits = 0;
            if (colonRun > 2) {
                return false;
            }
            // The counter goes up just when a run reaches two colons, so a second "::" is refused;
            // it would leave the number of omitted groups ambiguous.
            if (colonRun == 2 && ++doubleColons > 1) {
                return false;
            }
        } else if (isHex(c)) {
            // After the slash this counter also covers the suffix, so "1::/FFFF" passes here and
            // is refused later by parsePrefixLength.
            if (++digits > 4) {
                return false;
            }
            colonRun = 0;
        } else {
            return false;
        }
    }
    if (colons < 2) {
        return false;
    }
    // A text may end in "::", as "FE80::" does, but a single trailing colon would leave its last
    // group empty.
    if (text[i - 1] == ':' && colonRun == 1) {
        return false;
    }
    // Eight written groups need exactly seven colons. With "::" standing for omitted groups there
    // may be fewer: "FE80::1" has two.
    return doubleColons == 0 ? colons == 7 : colons <= 7;
}

bool CIPAddr::operator==(const CIPAddr& other) const
{
    if (m_bIPv6 != other.m_bIPv6) {
        return false;
    }
    if (!m_bIPv6) {
        return std::memcmp(&m_address, &other.m_address, 4) == 0;
    }
    return std::memcmp(&m_address, &other.m_address, 16) == 0 &&
           m_prefixLength == other.m_prefixLength;
}

bool CIPAddr::operator==(unsigned int networkOrderIPv4) const
{
    // Zero matches an unset address of either family, so an IPv6 "::" also equals 0; other values
    // can match IPv4 alone.
    if (networkOrderIPv4 == 0) {
        return isZero();
    }
    if (m_bIPv6) {
        return false;
    }
    uint32_t word;
    std::memcpy(&word, &m_address, 4);
    return word == networkOrderIPv4;
}

// Ordered as equality compares: the family, the address bytes, and for IPv6 the prefix
// length, so that values that are not equal never fall together as keys of a set or map.
bool CIPAddr::operator<(const CIPAddr& other) const
{
    if (m_bIPv6 != other.m_bIPv6) {
        return !m_bIPv6;
    }
    const int order = std::memcmp(&m_address, &other.m_address, getAddressLength());
    if (order != 0 || !m_bIPv6) {
        return order < 0;
    }
    return m_prefixLength < other.m_prefixLength;
}

bool CIPAddr::operator>(const CIPAddr& other) const
{
    return other < *this;
}

// Hashes exactly what operator== compares, so equal values get equal hashes: four bytes for IPv4,
// sixteen plus the prefix length for IPv6. Building words byte by byte keeps the result
// independent of host byte order.
uint64_t CIPAddr::GetHashCode() const
{
    const unsigned char* b = m_address.s6_addr;
    uint64_t seed = 0;
    unsigned int words = m_bIPv6 ? 4 : 1;
    for (unsigned int i = 0; i < words; ++i) {
        uint64_t word = static_cast<uint64_t>(b[4 * i]) | (static_cast<uint64_t>(b[4 * i + 1]) << 8) |
                        (static_cast<uint64_t>(b[4 * i + 2]) << 16) |
                        (static_cast<uint64_t>(b[4 * i + 3]) << 24);
        seed = hashMix(seed + 0x9E3779B9ULL + word);
    }
    if (m_bIPv6) {
        seed = hashMix(seed + 0x9E3779B9ULL + m_prefixLength);
    }
    return seed;
}

CIPAddr& CIPAddr::operator&=(const CIPAddr& mask)
{
    // ANDing a value with itself changes nothing. A mask of the other family is ignored without
    // any error, so callers that need to know must compare families first.
    if (&mask == this || mask.m_bIPv6 != m_bIPv6) {
        return *this;
    }
    if (m_bIPv6) {
        m_address = CIPv6Util::IPv6AndAddress(m_address, mask.m_address);
    } else {
        for (int i = 0; i < 4; ++i) {
            m_address.s6_addr[i] &= mask.m_address.s6_addr[i];
        }
    }
    freeAddressString();
    return *this;
}

CIPAddr& CIPAddr::operator&(const CIPAddr& mask)
{
    return *this &= mask;
}

in6_addr CIPAddr::ConvertPrefixLengthToIPv6Mask(unsigned int prefixLength)
{
    in6_addr mask;
    std::memset(&mask, 0xFF, sizeof(mask));
    if (prefixLength < 128) {
        unsigned int index = prefixLength / 8;
        unsigned int rest = prefixLength % 8;
        // For prefix length 20, index is 2 and rest is 4: bytes 0 and 1 stay 0xFF, byte 2 becomes
        // 0xF0 and the others are cleared. Lengths of 128 or more skip this and give all ones.
        mask.s6_addr[index] = (rest == 0) ? 0 : static_cast<unsigned char>(0xFF << (8 - rest));
        for (unsigned int i = index + 1; i < 16; ++i) {
            mask.s6_addr[i] = 0;
        }
    }
    return mask;
}

in6_addr CIPAddr::getIPv6PrefixMask() const
{
    return ConvertPrefixLengthToIPv6Mask(m_prefixLength);
}

long CIPAddr::getIPv6PrefixMask(CIPAddr& out) const
{
    in6_addr mask = getIPv6PrefixMask();
    return out.setIPAddress(&mask, 16);
}

uint32_t CIPAddr::ConvertPrefixLengthToIPv4Mask(unsigned int prefixLength)
{
    if (prefixLength == 0) {
        return 0;
    }
    if (prefixLength >= 32) {
        return 0xFFFFFFFFu;
    }
    return htonl(0xFFFFFFFFu << (32 - prefixLength));
}

unsigned int CIPAddr::ConvertIPv4MaskToPrefixLength(uint32_t networkOrderMask)
{
    unsigned char octets[4];
    std::memcpy(octets, &networkOrderMask, 4);
    unsigned int length = 0;
    for (unsigned char octet : octets) {
        if (octet != 0xFF) {
            return length + static_cast<unsigned int>(leadingOnes(octet));
        }
        length += 8;
    }
    return length;
}

unsigned int CIPAddr::ConvertIPv6MaskToPrefixLength(const in6_addr& mask)
{
    unsigned int length = 0;
    for (unsigned char b : mask.s6_addr) {
        length += static_cast<unsigned int>(leadingOnes(b));
    }
    return length;
}

unsigned int CIPAddr::getPrefixLength() const
{
    if (m_bIPv6) {
        return ConvertIPv6MaskToPrefixLength(m_address);
    }
    uint32_t word;
    std::memcpy(&word, &m_address, 4);
    return ConvertIPv4MaskToPrefixLength(word);
}

long CIPAddr::SanitizeInterfaceAddress(const CIPAddr& mask)
{
    if (mask.m_bIPv6 != m_bIPv6) {
        return IPADDR_ERROR_BAD_PARAMETER;
    }
    unsigned int width = m_bIPv6 ? 128 : 32;
    unsigned int p = mask.getPrefixLength();
    // A full-length mask leaves no host bits, and getBit below would read past the address width.
    if (p >= width) {
        return 0;
    }
    unsigned char bytes[16];
    std::memcpy(bytes, &m_address, 16);
    bool first = getBit(bytes, p);
    for (unsigned int i = p + 1; i < width; ++i) {
        if (getBit(bytes, i) != first) {
            return 0;
        }
    }
    for (unsigned int i = p; i < width; ++i) {
        bytes[i / 8] &= static_cast<unsigned char>(~(0x80 >> (i % 8)));
    }
    bytes[width / 8 - 1] |= 0x01;
    // Storing through the setter also drops the cached text of the old address.
    long rc = setIPAddress(bytes, width / 8);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CIPAddr::setIPAddress", rc);
    }
    return rc;
}

bool CIPAddr::IsMulticastAddress() const
{
    const unsigned char* b = m_address.s6_addr;
    return m_bIPv6 ? b[0] == 0xFF : (b[0] >= 224 && b[0] <= 239);
}

bool CIPAddr::IsLinkLocalAddress() const
{
    const unsigned char* b = m_address.s6_addr;
    if (m_bIPv6) {
        // The top ten bits decide, FE80::/10, so a second byte from 0x80 to 0xBF matches;
        // site-local is the neighbouring range from 0xC0 to 0xFF.
        return b[0] == 0xFE && (b[1] & 0xC0) == 0x80;
    }
    return b[0] == 169 && b[1] == 254;
}

bool CIPAddr::IsIPv6SiteLocalAddress() const
{
    const unsigned char* b = m_address.s6_addr;
    return m_bIPv6 && b[0] == 0xFE && (b[1] & 0xC0) == 0xC0;
}

bool CIPAddr::IsIPv6UniqueLocalAddress() const
{
    const unsigned char* b = m_address.s6_addr;
    return m_bIPv6 && (b[0] == 0xFC || b[0] == 0xFD);
}

bool CIPAddr::IsIPv6GlobalAddress() const
{
    // Excludes first bytes 0x00-0x0F and 0xF0-0xFF, and with them ::1 as well as the unique-local,
    // link-local, site-local and multicast ranges.
    unsigned int nibble = m_address.s6_addr[0] >> 4;
    return m_bIPv6 && nibble >= 1 && nibble <= 14;
}

bool CIPAddr::IsLoopbackAddress() const
{
    const unsigned char* b = m_address.s6_addr;
    if (!m_bIPv6) {
        return b[0] == 127;
    }
    // ::1, and FE80::1, which the system gives its loopback interface as link-local address.
    static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const unsigned char loopbackLinkLocal[16] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0,
                                                        0,    0,    0, 0, 0, 0, 0, 1};
    // The prefix length must be 128, so ::1/64 does not count as loopback.
    return m_prefixLength == MAX_IPV6_PREFIX &&
           (std::memcmp(b, loopback, 16) == 0 || std::memcmp(b, loopbackLinkLocal, 16) == 0);
}

bool CIPAddr::isZero() const
{
    return std::memcmp(&m_address, sm_zeroAddr, getAddressLength()) == 0;
}

bool CIPAddr::Is6in4TunnelingAddress() const
{
    if (!m_bIPv6) {
        return false;
    }
    const unsigned char* b = m_address.s6_addr;
    // ISATAP is recognised by the interface identifier 0000:5EFE or 0200:5EFE ahead of the IPv4
    // address, Teredo by the prefix 2001:0000::/32. The 6to4 test also wants the IPv4 address
    // after 2002 repeated in the last four bytes.
    bool isatap = b[8] == 0x00 && (b[9] == 0x00 || b[9] == 0x02) && b[10] == 0x5E && b[11] == 0xFE;
    bool teredo = b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x00 && b[3] == 0x00;
    bool sixToFour = b[0] == 0x20 && b[1] == 0x02 && std::memcmp(b + 2, b + 12, 4) == 0;
    return isatap || teredo || sixToFour;
}

bool CIPAddr::Is6in4IsatapAddress(CIPAddr& embeddedIPv4) const
{
    embeddedIPv4.reset();
    const unsigned char* b = m_address.s6_addr;
    if (!(b[8] == 0x00 && (b[9] == 0x00 || b[9] == 0x02) && b[10] == 0x5E && b[11] == 0xFE)) {
        return false;
    }
    embeddedIPv4.setIPAddress(b + 12, 4);
    return true;
}

// For two IPv4 values the three IPv6-specific tests are false on both sides, so link-local,
// multicast and loopback decide.
bool CIPAddr::HasSameScope(const CIPAddr& other) const
{
    return m_bIPv6 == other.m_bIPv6 &&
           IsIPv6UniqueLocalAddress() == other.IsIPv6UniqueLocalAddress() &&
           IsIPv6SiteLocalAddress() == other.IsIPv6SiteLocalAddress() &&
           IsIPv6GlobalAddress() == other.IsIPv6GlobalAddress() &&
           IsLinkLocalAddress() == other.IsLinkLocalAddress() &&
           IsMulticastAddress() == other.IsMulticastAddress() &&
           IsLoopbackAddress() == other.IsLoopbackAddress();
}

bool CIPAddr::mayCarryScopeId() const
{
    return m_bIPv6 && (IsLinkLocalAddress() || m_address.s6_addr[0] == 0xFF);
}

bool CIPAddr::IsKameMangledAddress() const
{
    return mayCarryScopeId() && (m_address.s6_addr[2] != 0 || m_address.s6_addr[3] != 0);
}

long CIPAddr::FixKameMangledAddress()
{
    if (!mayCarryScopeId()) {
        return 0;
    }
    in6_addr bytes = m_address;
    bytes.s6_addr[2] = 0;
    bytes.s6_addr[3] = 0;
    long rc = updateIPv6Address(bytes);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "CIPAddr::updateIPv6Address", rc);
    }
    return rc;
}

// Writes the interface index into the second group, where KAME kernels embed it: FE80::1 with
// scopeId 5 becomes FE80:5:0:0:0:0:0:1. FixKameMangledAddress clears the same two bytes. Addresses
// that carry no scope are left unchanged with result 0.
long CIPAddr::MakeKameMangledAddress(unsigned char scopeId)
{
    if (!mayCarryScopeId()) {
        return 0;
    }
    in6_addr bytes = m_address;
    bytes.s6_addr[2] = 0;
    bytes.s6_addr[3] = scopeId;
    long rc = updateIPv6Address(bytes);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "CIPAddr::updateIPv6Address", rc);
    }
    return rc;
}

long CIPAddr::updateIPv6Address(const in6_addr& bytes)
{
    if (!m_bIPv6) {
        return IPADDR_ERROR_UNEXPECTED;
    }
    const char* current = getIPAddrStr();
    std::string text = canonicalText(true, bytes);
    // The new text replaces the cached one, so a suffix shown before, even "/128", has to be added
    // again to survive; a shorter prefix length is written out in any case.
    if (std::strchr(current, '/') != nullptr || m_prefixLength < MAX_IPV6_PREFIX) {
        text += "/" + std::to_string(m_prefixLength);
    }
    long rc = setIPAddress(text.c_str());
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CIPAddr::setIPAddress", rc);
    }
    return rc;
}

// Reverses the EUI-64 form, in which FF FE sits in the middle of the MAC address and the 0x02 bit
// of its first byte is flipped. An identifier 0211:22FF:FE33:4455 gives 00:11:22:33:44:55. On
// failure mac is left empty.
long CIPAddr::ExtractMacAddress(std::string& mac) const
{
    mac.clear();
    const unsigned char* b = m_address.s6_addr;
    if (!m_bIPv6 || b[11] != 0xFF || b[12] != 0xFE) {
        return IPADDR_ERROR_UNEXPECTED;
    }
    char buffer[32];
    safe_snprintfA(buffer, sizeof(buffer), "%02X:%02X:%02X:%02X:%02X:%02X",
                   static_cast<unsigned int>(b[8] ^ 0x02), b[9], b[10], b[13], b[14], b[15]);
    mac = buffer;
    return 0;
}
