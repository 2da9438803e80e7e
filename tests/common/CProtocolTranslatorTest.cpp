#include "common/CProtocolTranslator.h"

#include <gtest/gtest.h>

TEST(CProtocolTranslator, TunnelProtocolNames)
{
    EXPECT_EQ(CProtocolTranslator::ProtocolVersionToString(PROTOCOL_TYPE_SSL), "SSL");
    EXPECT_EQ(CProtocolTranslator::ProtocolVersionToString(PROTOCOL_TYPE_IPSEC), "IPsec");
    EXPECT_EQ(CProtocolTranslator::ProtocolVersionToString(PROTOCOL_TYPE_UNKNOWN), "Unknown");
    EXPECT_EQ(CProtocolTranslator::ProtocolVersionToString(static_cast<ConnectProtocolType>(3)), "Unknown");
}

TEST(CProtocolTranslator, ProtocolVersionNames)
{
    const char* names[] = {"Unknown", "TLSv1.0", "SSL",     "DTLSv1.0", "IKEv2/IPsec", "IKEv2/IPsec NAT-T",
                           "TLSv1.1", "TLSv1.2", "DTLSv1.2", "TLSv1.3", "Unknown"};
    for (uint32_t v = 0; v <= 10; ++v) {
        EXPECT_EQ(CProtocolTranslator::ProtocolVersionToString(static_cast<ProtocolVersion>(v)), names[v]) << v;
    }
    EXPECT_EQ(CProtocolTranslator::ProtocolVersionToString(static_cast<ProtocolVersion>(-1)), "Unknown");
}

TEST(CProtocolTranslator, CipherNamesAtTheEdgesOfTheTable)
{
    struct Case {
        uint32_t value;
        const char* name;
    };
    const Case cases[] = {
        {0, "Unknown"},
        {1, "RSA_RC4_128_MD5"},
        {18, "3DES_168"},
        {44, "AEAD_AES_256_GCM"},
        {49, "ECDHE_ECDSA_AES256_GCM_SHA384"},
        {65, "CHACHA20_POLY1305_SHA256"},
        {66, "AES_128_CCM_SHA256"},
        {67, "Unknown"},
        {0xFFFFFFFFu, "Unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CProtocolTranslator::ProtocolCipherToString(static_cast<ProtocolCipher>(c.value)), c.name)
            << c.value;
    }
}

TEST(CProtocolTranslator, CompressionNames)
{
    EXPECT_EQ(CProtocolTranslator::CompressionToString(COMPR_DEFLATE), "Deflate");
    EXPECT_EQ(CProtocolTranslator::CompressionToString(COMPR_LZS), "LZS");
    EXPECT_EQ(CProtocolTranslator::CompressionToString(COMPR_NONE), "None");
    EXPECT_EQ(CProtocolTranslator::CompressionToString(static_cast<COMPR_ALGORITHM>(3)), "None");
}
