// CIPAddrUtil: static helpers over CIPAddr that draw a random host address inside a
// network, turn a prefix length into a mask value, and convert between a single address
// (or address text with an optional '/' and prefix length) and a NETWORK, the
// address-plus-mask record that network lists hold. No state of its own; the random
// helpers share the C library generator (srand/rand) with the rest of the process.
#pragma once

#include "net/CIPAddr.h"

// A network: its address as supplied (host bits are not cleared) and its mask as an
// address of the same family. Members of different families make a malformed record,
// which the operations refuse or never match.
struct NETWORK
{
    CIPAddr address;
    CIPAddr mask;
};

class CIPAddrUtil
{
public:
    static long randInit();
    // out in [low, high); high <= low is IPADDR_ERROR_BAD_PARAMETER with out 0.
    static long randGenerate(unsigned short low, unsigned short high, unsigned short& out);
    static long randCleanup();

    // Random host address inside network/prefixLength. The prefix must be a multiple of 16
    // (IPv6) or 8 (IPv4); random parts avoid 0 and all ones. out is reset first.
    static long GenerateRandomAddress(const CIPAddr& network, unsigned int prefixLength,
                                      CIPAddr& out);

    // IPv6 mask for ADDR_FAMILY_IPV6, IPv4 mask for every other value.
    static long ConvertPrefixLengthToMask(ADDR_FAMILY family, unsigned int prefixLength,
                                          CIPAddr& out);

    // IPv4: a host network. IPv6: the network of the address's own prefix length.
    static long ConvertAddressToNetwork(const CIPAddr& address, NETWORK& net);
    // "address" or "address/prefix" (decimal prefix, at most the family's width).
    // net is left untouched on failure.
    static long ConvertAddressToNetwork(const char* text, NETWORK& net);
    // IPv6: the address with the mask's prefix length; IPv4: the network address.
    static long ConvertNetworkToAddress(const NETWORK& net, CIPAddr& out);

    // Seed constant mixed with the clock by randInit.
    static constexpr uint32_t RAND_SEED_MIX = 0xBB40E64Eu;
};
