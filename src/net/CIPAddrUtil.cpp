// Address utilities: random addresses, masks and address/network conversions.
#include "net/CIPAddrUtil.h"

#include "common/CAppLog.h"
#include "common/CStringUtils.h"
#include "common/SysUtils.h"
#include "common/safe_string.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Decimal prefix length: 1 to 3 digits, nothing else.
bool parseDecimalPrefix(const std::string& text, unsigned int& out)
{
    // Three digits at most keep the value at or below 999, so the multiplication cannot overflow;
    // the caller still has to compare it with the family's width.
    if (text.empty() || text.size() > 3) {
        return false;
    }
    unsigned int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned int>(c - '0');
    }
    // Written only on success, so a failed parse leaves the caller's value as it was.
    out = value;
    return true;
}

// Keeps the low 16 bits of rand, a value from 0 to 65535, which callers reduce with a modulo and
// shift by an offset.
unsigned int lowRand()
{
    return static_cast<unsigned int>(std::rand()) & 0xFFFFu;
}

}  // namespace

long CIPAddrUtil::randInit()
{
    // Restarts the sequence for every user of rand in the process; two calls within the same
    // millisecond start the same sequence.
    std::srand(GetCurrentTimeMillis() ^ RAND_SEED_MIX);
    return 0;
}

long CIPAddrUtil::randGenerate(unsigned short low, unsigned short high, unsigned short& out)
{
    out = 0;
    if (high <= low) {
        return IPADDR_ERROR_BAD_PARAMETER;
    }
    // The upper bound is exclusive: low 10 and high 20 give 10 + (0 to 9), so 10 to 19.
    out = static_cast<unsigned short>(low + lowRand() % static_cast<unsigned int>(high - low));
    return 0;
}

long CIPAddrUtil::randCleanup()
{
    return 0;
}

long CIPAddrUtil::GenerateRandomAddress(const CIPAddr& network, unsigned int prefixLength,
                                        CIPAddr& out)
{
    // The reset comes before network is read, so out must be a different object from network.
    out.freeAddressString();
    out.setDefaultValues();
    randInit();

    const unsigned char* b = network.getAddressBytes().s6_addr;
    unsigned int width = network.isIPv6() ? 128 : 32;
    // An address is composed of whole text parts, 16-bit groups for IPv6 and 8-bit octets for
    // IPv4. A prefix that ends inside a part is refused because a part is either copied or drawn,
    // never mixed.
    unsigned int step = network.isIPv6() ? 16 : 8;
    if (prefixLength % step != 0) {
        return IPADDR_ERROR_BAD_PARAMETER;
    }
    if (prefixLength > width) {
        // Too many fixed parts for the family: no address can be composed.
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "CIPAddr::setIPAddress",
                            IPADDR_ERROR_INVALID_IP_ADDRESS);
        return IPADDR_ERROR_INVALID_IP_ADDRESS;
    }

    std::string text;
    char part[8];
    // For IPv4 with prefix 16, fixed is 2 and parts is 4: the first two octets come from network
    // and the last two are random. A prefix equal to the width copies the whole address.
    unsigned int fixed = prefixLength / step;
    unsigned int parts = width / step;
    for (unsigned int i = 0; i < parts; ++i) {
        if (network.isIPv6()) {
            // A random group lies between 8191 and 8191 + 49152 = 57343, that is 1FFF to DFFF in
            // hex.
            unsigned int group = (i < fixed)
                                     ? ((static_cast<unsigned int>(b[2 * i]) << 8) | b[2 * i + 1])
                                     : lowRand() % 49153u + 8191u;
            safe_snprintfA(part, sizeof(part), "%04X", group);
            text += (i > 0 ? ":" : "");
        } else {
            // A random octet lies between 31 and 31 + 192 = 223.
            unsigned int value = (i < fixed) ? b[i] : lowRand() % 193u + 31u;
            safe_snprintfA(part, sizeof(part), "%u", value);
            text += (i > 0 ? "." : "");
        }
        text += part;
    }

    long rc = out.setIPAddress(text.c_str());
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "CIPAddr::setIPAddress", rc);
    }
    return rc;
}

long CIPAddrUtil::ConvertPrefixLengthToMask(ADDR_FAMILY family, unsigned int prefixLength,
                                            CIPAddr& out)
{
    if (family == ADDR_FAMILY_IPV6) {
        in6_addr mask = CIPAddr::ConvertPrefixLengthToIPv6Mask(prefixLength);
        out.setIPAddress(&mask, 16);
    } else {
        uint32_t mask = CIPAddr::ConvertPrefixLengthToIPv4Mask(prefixLength);
        out.setIPAddress(&mask, 4);
    }
    return 0;
}

long CIPAddrUtil::ConvertAddressToNetwork(const CIPAddr& address, NETWORK& net)
{
    if (address.isIPv6()) {
        // Only the bytes are copied, so the address's own prefix length ends up in the mask and
        // not in net.address as well.
        net.address.setIPAddress(&address.getAddressBytes(), 16);
        in6_addr mask = CIPAddr::ConvertPrefixLengthToIPv6Mask(address.getIPv6PrefixLength());
        net.mask.setIPAddress(&mask, 16);
    } else {
        net.address = address;
        net.mask.setIPAddress(CIPAddr::sm_onesAddr, 4);
    }
    return 0;
}

long CIPAddrUtil::ConvertAddressToNetwork(const char* text, NETWORK& net)
{
    if (text == nullptr) {
        return IPADDR_ERROR_BAD_PARAMETER;
    }
    std::vector<std::string> pieces = CStringUtils::tokenize(text, '/');
    if (pieces.empty() || pieces.size() > 2) {
        return IPADDR_ERROR_BAD_PARAMETER;
    }

    CIPAddr address;
    long rc = address.setIPAddress(pieces[0].c_str());
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CIPAddr", rc, "%s", text);
        return rc;
    }

    unsigned int width = address.isIPv6() ? 128 : 32;
    // Text without a prefix means a single host, so the prefix defaults to the full width.
    unsigned int prefix = width;
    if (pieces.size() == 2) {
        // Only a decimal number: "/x" must not read as /0, the whole address space.
        if (!parseDecimalPrefix(pieces[1], prefix) || prefix > width) {
            return IPADDR_ERROR_BAD_PARAMETER;
        }
    }

    // The mask is built in a local and net is assigned only after the last check, which keeps net
    // untouched on failure.
    CIPAddr mask;
    ConvertPrefixLengthToMask(address.getFamily(), prefix, mask);
    net.address = address;
    net.mask = mask;
    return 0;
}

long CIPAddrUtil::ConvertNetworkToAddress(const NETWORK& net, CIPAddr& out)
{
    out.freeAddressString();
    out.setDefaultValues();
    if (net.address.isIPv6() != net.mask.isIPv6()) {
        return IPADDR_ERROR_BAD_PARAMETER;
    }

    if (net.address.isIPv6()) {
        // An address parsed with its own '/' suffix is composed from its canonical text, so
        // the result never carries two suffixes.
        std::string text = net.address.getIPAddrStr();
        if (text.find('/') != std::string::npos) {
            CIPAddr bare;
            bare.setIPAddress(&net.address.getAddressBytes(), 16);
            text = bare.getIPAddrStr();
        }
        // Host bits survive here: 2001:db8::1 with a 64-bit mask becomes 2001:db8::1/64.
        text += "/" + std::to_string(net.mask.getPrefixLength());
        long rc = out.setIPAddress(text.c_str());
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CIPAddr::setIPAddress", rc);
        }
        return rc;
    }

    out.setIPAddress(&net.address.getAddressBytes(), 4);
    out &= net.mask;
    return 0;
}
