/*
 * Pins down the display text of certificate store type values and the way their bits divide into
 * user and machine groups.
 */
#include "certs/CertificateTypes.h"

#include <gtest/gtest.h>


TEST(CertificateTypesTest, StoreTypeTextsAndUnknownValues)
{
    // Texts belong to whole values, not to bits found in a mask: 3 combines 0x1 and 0x2 yet gives
    // "Unknown", as do zero and 0x8000.
    const struct
    {
        uint32_t storeType;
        const char* text;
    } cases[] = {
        {0x1, "Microsoft User"},         {0x2, "Microsoft Machine"},
        {0x4, "Mac Keychain User"},      {0x8, "Firefox"},
        {0x10, "OpenSSL"},               {0x20, "OpenSSL P12"},
        {0x40, "Microsoft Smartcard User"}, {0x80, "Microsoft Smartcard Machine"},
        {0x100, "Mac Keychain Smartcard"},  {0x200, "Mac Keychain Non-Standard"},
        {0x400, "PEM File User"},        {0x800, "PEM File Machine"},
        {0x1000, "3rd Party"},           {0x2000, "Mac Keychain System"},
        {0x4000, "Windows Phone"},       {0x8000, "Unknown"},
        {0, "Unknown"},                  {3, "Unknown"},
        {0xFFFFFFFF, "Unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(CertStoreTypeText(c.storeType), c.text) << std::hex << c.storeType;
    }
}

TEST(CertificateTypesTest, StoreGroupsCoverEveryBitButTheOpenSSLOnes)
{
    EXPECT_EQ(CERT_STORE_MACHINE_STORES & CERT_STORE_USER_STORES, 0U);
    // Bit 0x8000 has no text of its own but must still fall in a group.
    EXPECT_EQ((CERT_STORE_MACHINE_STORES | CERT_STORE_USER_STORES) & 0xFFFF,
              0xFFFFU & ~(CERT_STORE_OPENSSL | CERT_STORE_OPENSSL_P12));
}
