// Status-code names of the PKCS#7 bag (0x91) and the PKCS#12 containers (0xB3), registered
// in the table of tables while the library loads.
#include "certs/ErrorTablesCertPKCS.h"

#include "common/ErrorTables.h"

const char* errorTableCertPKCS7[13] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(CERTPKCS7)
    "CERTPKCS7_ERROR_OPENSSL_LIB:An error occurred while calling into the openssl crypto API",
    "CERTPKCS7_ERROR_UNSUPPORTED_PKCS7_TYPE:The PKCS7 NID type is not supported by this class",
    "CERTPKCS7_ERROR_UNKNOWN",
};

const char* errorTableCertPKCS12[12] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(CERTPKCS12)
    "CERTPKCS12_ERROR_OPENSSL_LIB:An error occurred while calling into the openssl crypto API",
    "CERTPKCS12_ERROR_UNKNOWN",
};

namespace {
const KVNAGENT::ErrorTableRegistration registerErrorTableCertPKCS7(0x91, errorTableCertPKCS7);
const KVNAGENT::ErrorTableRegistration registerErrorTableCertPKCS12(0xB3, errorTableCertPKCS12);
}  // namespace
