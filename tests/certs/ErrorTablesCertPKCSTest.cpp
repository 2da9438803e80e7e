// Status codes and name rows of the PKCS#7 bag and the PKCS#12 containers.
#include "common/StatusNamesTestSupport.h"

#include "certs/CertPKCSStatusCodes.h"

#include <gtest/gtest.h>

using ErrorTablesCertPKCSTest = StatusNamesTest;

// The third and fourth hex digits give the component and the low half the index: 0xFEB3000A is
// component 0xB3, index 0x0A.
TEST(CertPKCSStatusCodesTest, CodesSitAtTheirFixedIndices)
{
    // The hex literal is unsigned, so a 64-bit long holds it as a positive number, without sign
    // extension.
    EXPECT_EQ(CERTPKCS7_ERROR_BAD_PARAMETER, static_cast<long>(0xFE910002));
    EXPECT_EQ(CERTPKCS7_ERROR_OPENSSL_LIB, static_cast<long>(0xFE91000A));
    EXPECT_EQ(CERTPKCS7_ERROR_UNSUPPORTED_PKCS7_TYPE, static_cast<long>(0xFE91000B));
    EXPECT_EQ(CERTPKCS12_ERROR_NOT_INITIALIZED, static_cast<long>(0xFEB30007));
    EXPECT_EQ(CERTPKCS12_ERROR_OPENSSL_LIB, static_cast<long>(0xFEB3000A));
}

TEST_F(ErrorTablesCertPKCSTest, EachContainerConstantIsLoggedWithItsOwnName)
{
    // Rows written out in full are those whose logged text adds a description after the name.
    expectOwnNames({
        GENERIC_STATUS_NAMES(CERTPKCS7, 0x91),
        StatusName{CERTPKCS7_ERROR_OPENSSL_LIB,
                   "CERTPKCS7_ERROR_OPENSSL_LIB:An error occurred while calling into the openssl crypto API"},
        StatusName{CERTPKCS7_ERROR_UNSUPPORTED_PKCS7_TYPE,
                   "CERTPKCS7_ERROR_UNSUPPORTED_PKCS7_TYPE:The PKCS7 NID type is not supported by this class"},
        STATUS_NAME(CERTPKCS7_ERROR_UNKNOWN),
        GENERIC_STATUS_NAMES(CERTPKCS12, 0xB3),
        StatusName{CERTPKCS12_ERROR_OPENSSL_LIB,
                   "CERTPKCS12_ERROR_OPENSSL_LIB:An error occurred while calling into the openssl crypto API"},
        STATUS_NAME(CERTPKCS12_ERROR_UNKNOWN),
    });
    startLog();
    // Codes built from an index above the specific errors listed must log their own component's
    // UNKNOWN name, which still tells the two containers apart.
    EXPECT_EQ(loggedDescription(VPN_STATUS(0x91, 0x0D)), "CERTPKCS7_ERROR_UNKNOWN");
    EXPECT_EQ(loggedDescription(VPN_STATUS(0xB3, 0x0C)), "CERTPKCS12_ERROR_UNKNOWN");
}
