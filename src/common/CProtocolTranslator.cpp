// Display names of the agent's tunnel protocol facts; see CProtocolTranslator.h.
#include "common/CProtocolTranslator.h"

#include <cstdint>
#include <iterator>

namespace {

// Turns the agent's numeric protocol facts into display strings by two routes. Protocol versions
// and ciphers are cast to an unsigned number and looked up by position in a table through
// nameFromOne, while the connection type and the compression go through a switch. Position is the
// only link between a table entry and its enum value, so a new name belongs at the slot its value
// dictates. No call reports failure: a value without a name gets a fallback text.
const char* const kUnknown = "Unknown";

// Indexed by the value minus 1.
const char* const kProtocolVersionNames[] = {
    "TLSv1.0", "SSL",      "DTLSv1.0", "IKEv2/IPsec", "IKEv2/IPsec NAT-T",
    "TLSv1.1", "TLSv1.2",  "DTLSv1.2", "TLSv1.3",
};

// Indexed by the value minus 1.
const char* const kCipherNames[] = {
    "RSA_RC4_128_MD5",
    "RSA_RC4_128_SHA1",
    "RSA_DES_56_SHA1",
    "RSA_3DES_168_SHA1",
    "RSA_AES_128_SHA1",
    "RSA_AES_256_SHA1",
    "ENC_NULL_MD5",
    "ENC_NULL_SHA1",
    "RC4_128",
    "RC4_128_MD5",
    "RC4_128_SHA1",
    "DES_56",
    "DES_56_MD5",
    "DES_56_SHA1",
    "DES_56_SHA256",
    "DES_56_SHA384",
    "DES_56_SHA512",
    "3DES_168",
    "3DES_168_MD5",
    "3DES_168_SHA1",
    "3DES_168_SHA256",
    "3DES_168_SHA384",
    "3DES_168_SHA512",
    "AES_128",
    "AES_128_MD5",
    "AES_128_SHA1",
    "AES_128_SHA256",
    "AES_128_SHA384",
    "AES_128_SHA512",
    "AES_192",
    "AES_192_MD5",
    "AES_192_SHA1",
    "AES_192_SHA256",
    "AES_192_SHA384",
    "AES_192_SHA512",
    "AES_256",
    "AES_256_MD5",
    "AES_256_SHA1",
    "AES_256_SHA256",
    "AES_256_SHA384",
    "AES_256_SHA512",
    "AEAD_AES_128_GCM",
    "AEAD_AES_192_GCM",
    "AEAD_AES_256_GCM",
    "RSA_AES_128_SHA256",
    "RSA_AES_256_SHA256",
    "DHE_RSA_AES_128_SHA256",
    "DHE_RSA_AES_256_SHA256",
    "ECDHE_ECDSA_AES256_GCM_SHA384",
    "ECDHE_RSA_AES256_GCM_SHA384",
    "DHE_RSA_AES256_GCM_SHA384",
    "AES256_GCM_SHA384",
    "ECDHE_ECDSA_AES256_SHA384",
    "ECDHE_RSA_AES256_SHA384",
    "ECDHE_ECDSA_AES128_GCM_SHA256",
    "ECDHE_RSA_AES128_GCM_SHA256",
    "DHE_RSA_AES128_GCM_SHA256",
    "AES128_GCM_SHA256",
    "ECDHE_ECDSA_AES128_SHA256",
    "ECDHE_RSA_AES128_SHA256",
    "DHE_RSA_AES256_SHA",
    "DHE_RSA_AES128_SHA",
    "AES_128_GCM_SHA256",
    "AES_256_GCM_SHA384",
    "CHACHA20_POLY1305_SHA256",
    "AES_128_CCM_SHA256",
};
// Catches an added or dropped entry, but not two swapped ones. The last name answers to value 66.
static_assert(std::size(kCipherNames) == 66);

// N comes from the array itself, so the bound follows the table. With the 9 version names, 1 gives
// "TLSv1.0", 9 gives "TLSv1.3", and 0 or 10 gives kUnknown.
template <size_t N>
std::string nameFromOne(const char* const (&names)[N], uint32_t value)
{
    // Zero must be ruled out before the subtraction, which would wrap around in unsigned
    // arithmetic.
    if (value >= 1 && value <= N) {
        return names[value - 1];
    }
    return kUnknown;
}

}  // namespace

std::string CProtocolTranslator::ProtocolVersionToString(ConnectProtocolType type)
{
    switch (type) {
    case PROTOCOL_TYPE_SSL: return "SSL";
    case PROTOCOL_TYPE_IPSEC: return "IPsec";
    default: return kUnknown;
    }
}

std::string CProtocolTranslator::ProtocolVersionToString(ProtocolVersion version)
{
    return nameFromOne(kProtocolVersionNames, static_cast<uint32_t>(version));
}

std::string CProtocolTranslator::ProtocolCipherToString(ProtocolCipher cipher)
{
    return nameFromOne(kCipherNames, static_cast<uint32_t>(cipher));
}

std::string CProtocolTranslator::CompressionToString(COMPR_ALGORITHM compression)
{
    switch (compression) {
    case COMPR_DEFLATE: return "Deflate";
    case COMPR_LZS: return "LZS";
    // Unlike the other translations, an unrecognized value reads as "None" here, not as kUnknown.
    default: return "None";
    }
}
