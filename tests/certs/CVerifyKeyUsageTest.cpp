// The key-usage rule on plain values: digit lists, the bits they stand for, malformed
// lists and certificates without key usage.
#include "certs/CVerifyKeyUsage.h"
#include "certs/CertStatusCodes.h"

#include <gtest/gtest.h>

namespace {

// Digit lists become a bit mask in parseKU, and Verify then holds that mask against the usage bits
// of a certificate. Digits 1 to 8 stand for 1 << (digit - 1), so "8" is 0x80, while "0" stands
// apart at 0x8000. The bits are combined with OR: "8,6" gives 0x80 | 0x20 = 0xA0, and a repeated
// digit changes nothing.
TEST(CVerifyKeyUsage, DigitsStandForTheirBits)
{
    const struct {
        const char* list;
        unsigned long bits;
    } cases[] = {
        {"8", 0x80}, {"7", 0x40}, {"6", 0x20}, {"5", 0x10}, {"4", 0x08},
        {"3", 0x04}, {"2", 0x02}, {"1", 0x01}, {"0", 0x8000}, {"8,6", 0xA0},
        {"0,1,2,3,4,5,6,7,8", 0x80FF}, {"8,8", 0x80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        unsigned long bits = 0;
        ASSERT_EQ(CVerifyKeyUsage::parseKU(c.list, bits), 0);
        EXPECT_EQ(bits, c.bits);
    }
}

TEST(CVerifyKeyUsage, MalformedListsFail)
{
    // Each item must be exactly one digit from 0 to 8. Blanks are not trimmed and empty items are
    // errors, unlike in the extended-key-usage lists, where they are skipped.
    for (const char* list : {"8,", ",8", "8,,6", "10", "9", "a", " 8", "8 ", "-1", "8;6"}) {
        SCOPED_TRACE(list);
        unsigned long bits = 0;
        EXPECT_EQ(CVerifyKeyUsage::parseKU(list, bits), CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED);
        // A malformed list never passes, whatever the certificate holds.
        EXPECT_EQ(CVerifyKeyUsage::Verify(list, 0xFFFF), CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED);
    }
    unsigned long bits = 0;
    EXPECT_EQ(CVerifyKeyUsage::parseKU("", bits), CERTIFICATE_ERROR_BAD_PARAMETER);
}

TEST(CVerifyKeyUsage, EveryRequiredUsageMustBeSet)
{
    const unsigned long signAndEncipher = 0x80 | 0x20;
    // Extra bits in the certificate do no harm, but each listed one must be there: "8,5" needs
    // 0x80 | 0x10 = 0x90, and 0xA0 lacks the 0x10. A certificate value of 0 means no key usage and
    // has its own status.
    const struct {
        const char* list;
        unsigned long certificate;
        long rc;
    } cases[] = {
        {"8,6", signAndEncipher, 0},
        {"8", signAndEncipher, 0},
        {"6,8", signAndEncipher, 0},
        {"8,5", signAndEncipher, CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED},
        {"0", signAndEncipher, CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED},
        {"0", 0x8000 | 0x08, 0},
        {"8", 0, CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND},
        {"", signAndEncipher, CERTIFICATE_ERROR_BAD_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(CVerifyKeyUsage::Verify(c.list, c.certificate), c.rc);
    }
}

}  // namespace
