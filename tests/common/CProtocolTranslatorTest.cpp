/*
 * Checks the display names for tunnel protocols, protocol versions, ciphers and compression
 * methods against literal lists. The calls are static and keep nothing between tests, so order
 * does not matter. Each test also casts numbers outside the named values to the enum, because such
 * a number must still give a fallback name.
 */
#include "common/CProtocolTranslator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>

TEST(CProtocolTranslator, TunnelProtocolNames)
{
    EXPECT_EQ(CProtocolTranslator::ProtocolVersionToString(PROTOCOL_TYPE_SSL), "SSL");
    EXPECT_EQ(CProtocolTranslator::ProtocolVersionToString(PROTOCOL_TYPE_IPSEC), "IPsec");
    EXPECT_EQ(CProtocolTranslator::ProtocolVersionToString(PROTOCOL_TYPE_UNKNOWN), "Unknown");
    // The cast also selects the overload: 3 as a ConnectProtocolType is "Unknown", while 3 as a
    // ProtocolVersion is "DTLSv1.0".
    EXPECT_EQ(CProtocolTranslator::ProtocolVersionToString(static_cast<ConnectProtocolType>(3)), "Unknown");
}

TEST(CProtocolTranslator, ProtocolVersionNames)
{
    // The position is the enum value, so 7 is "TLSv1.2". A new name has to go at its own value,
    // and the loop bound must move with the list.
    const char* names[] = {"Unknown", "TLSv1.0", "SSL",     "DTLSv1.0", "IKEv2/IPsec", "IKEv2/IPsec NAT-T",
                           "TLSv1.1", "TLSv1.2", "DTLSv1.2", "TLSv1.3", "Unknown"};
    for (uint32_t v = 0; v <= 10; ++v) {
        EXPECT_EQ(CProtocolTranslator::ProtocolVersionToString(static_cast<ProtocolVersion>(v)), names[v]) << v;
    }
    // Minus one is below the table if read as signed and far above it if read as unsigned; neither
    // may be used as an index.
    EXPECT_EQ(CProtocolTranslator::ProtocolVersionToString(static_cast<ProtocolVersion>(-1)), "Unknown");
}

TEST(CProtocolTranslator, EveryCipherNameAndTheValuesOutsideTheTable)
{
    // Values 1 to 66 in order, typed from the product's table.
    const char* const golden[] = {
        "RSA_RC4_128_MD5", "RSA_RC4_128_SHA1", "RSA_DES_56_SHA1", "RSA_3DES_168_SHA1",
        "RSA_AES_128_SHA1", "RSA_AES_256_SHA1", "ENC_NULL_MD5", "ENC_NULL_SHA1", "RC4_128",
        "RC4_128_MD5", "RC4_128_SHA1", "DES_56", "DES_56_MD5", "DES_56_SHA1", "DES_56_SHA256",
        "DES_56_SHA384", "DES_56_SHA512", "3DES_168", "3DES_168_MD5", "3DES_168_SHA1",
        "3DES_168_SHA256", "3DES_168_SHA384", "3DES_168_SHA512", "AES_128", "AES_128_MD5",
        "AES_128_SHA1", "AES_128_SHA256", "AES_128_SHA384", "AES_128_SHA512", "AES_192", "AES_192_MD5",
        "AES_192_SHA1", "AES_192_SHA256", "AES_192_SHA384", "AES_192_SHA512", "AES_256", "AES_256_MD5",
        "AES_256_SHA1", "AES_256_SHA256", "AES_256_SHA384", "AES_256_SHA512", "AEAD_AES_128_GCM",
        "AEAD_AES_192_GCM", "AEAD_AES_256_GCM", "RSA_AES_128_SHA256", "RSA_AES_256_SHA256",
        "DHE_RSA_AES_128_SHA256", "DHE_RSA_AES_256_SHA256", "ECDHE_ECDSA_AES256_GCM_SHA384",
        "ECDHE_RSA_AES256_GCM_SHA384", "DHE_RSA_AES256_GCM_SHA384", "AES256_GCM_SHA384",
        "ECDHE_ECDSA_AES256_SHA384", "ECDHE_RSA_AES256_SHA384", "ECDHE_ECDSA_AES128_GCM_SHA256",
        "ECDHE_RSA_AES128_GCM_SHA256", "DHE_RSA_AES128_GCM_SHA256", "AES128_GCM_SHA256",
        "ECDHE_ECDSA_AES128_SHA256", "ECDHE_RSA_AES128_SHA256", "DHE_RSA_AES256_SHA",
        "DHE_RSA_AES128_SHA", "AES_128_GCM_SHA256", "AES_256_GCM_SHA384", "CHACHA20_POLY1305_SHA256",
        "AES_128_CCM_SHA256",
    };
    // Stops before the loop can read past the array. A lost comma would join two names into one
    // and show up here as 65.
    ASSERT_EQ(std::size(golden), 66u);
    for (uint32_t value = 1; value <= 66; ++value) {
        // Values start at 1 and the array at 0: value 1 is compared with golden[0] and 66 with
        // golden[65].
        EXPECT_EQ(CProtocolTranslator::ProtocolCipherToString(static_cast<ProtocolCipher>(value)), golden[value - 1])
            << value;
    }
    // These are the neighbours just outside the table and the largest signed and unsigned 32-bit
    // values.
    for (uint32_t value : {0u, 67u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        EXPECT_EQ(CProtocolTranslator::ProtocolCipherToString(static_cast<ProtocolCipher>(value)), "Unknown")
            << value;
    }
}

TEST(CProtocolTranslator, CompressionNames)
{
    EXPECT_EQ(CProtocolTranslator::CompressionToString(COMPR_DEFLATE), "Deflate");
    EXPECT_EQ(CProtocolTranslator::CompressionToString(COMPR_LZS), "LZS");
    EXPECT_EQ(CProtocolTranslator::CompressionToString(COMPR_NONE), "None");
    // Compression has no "Unknown": an unlisted value reads the same as no compression.
    EXPECT_EQ(CProtocolTranslator::CompressionToString(static_cast<COMPR_ALGORITHM>(3)), "None");
}
