// Status-code names of the obfuscation manager (0x73), data protection (0x14), digests
// (0x30), FIPS verifier (0x35) and OpenSSL utility (0x59), registered in the table of
// tables while the library loads.
#include "crypt/ErrorTablesCrypt.h"

#include "common/ErrorTables.h"

// Maps status codes of five crypto components to names by position: a row's index is the low 16
// bits of the code it names, and text after a colon describes the error. The generic rows come
// first, then the component's own in the order of their constants, so inserting, dropping or
// swapping a row renames the codes behind it. The registration objects at the end hand each table
// over with its component number.
const char* errorTableObfuscationMgr[] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(OBFUSCATIONMGR)
    "OBFUSCATIONMGR_ERROR_OPENSSL_LIB:An error occurred while calling into the OpenSSL crypto API",
    "OBFUSCATIONMGR_ERROR_NO_PRIVATE_KEY:This instance does not contain the private key",
    "OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND:the symmetric key referenced does not exist",
    "OBFUSCATIONMGR_ERROR_DUPLICATE_SYMMETRIC_KEY:the symmetric key already exists",
    "OBFUSCATIONMGR_ERROR_UNKNOWN",
};

// DATACRYPT_ERROR_ENCRYPTING is 0x0A, so the generic rows have to fill indexes 0 to 9;
// DATACRYPT_ERROR_UNKNOWN then lands on index 15, its code 0x0F.
const char* errorTableDataCrypt[] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(DATACRYPT)
    "DATACRYPT_ERROR_ENCRYPTING",
    "DATACRYPT_ERROR_DECRYPTING",
    "DATACRYPT_ERROR_MEMFREE",
    "DATACRYPT_ERROR_LOADLIBRARY",
    "DATACRYPT_ERROR_GETPROCADDR",
    "DATACRYPT_ERROR_UNKNOWN",
};

const char* errorTableHash[] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(HASH)
    "HASH_ERROR_GET_DIGEST",
    "HASH_ERROR_INIT",
    "HASH_ERROR_UPDATE",
    "HASH_ERROR_GET_HASH",
    "HASH_ERROR_IO",
    "HASH_ERROR_ALGORITHM_NOT_SUPPORTED:the specified hashing algorithm is not supported by the current platform",
    "HASH_ERROR_UNKNOWN",
};

const char* errorTableFipsVerifier[] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(FIPSVERIFIER)
    "FIPSVERIFIER_ERROR_UNSUPPORTED_PLATFORM",
    "FIPSVERIFIER_ERROR_REGISTRY_ACCESS",
    "FIPSVERIFIER_ERROR_BAD_FIPS_MODE_REGISTRY",
    "FIPSVERIFIER_ERROR_OPENSSL_VERIFICATION_FAILED",
    "FIPSVERIFIER_ERROR_UNKNOWN",
};

const char* errorTableOpensslUtility[] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(OPENSSLUTILITY)
    "OPENSSLUTILITY_ERROR_OPENSSL_LIBRARY",
    "OPENSSLUTILITY_ERROR_UNKNOWN",
};

namespace {
// The number must equal the component given to VPN_STATUS for these codes, such as 0x14 for
// DATACRYPT.
const KVNAGENT::ErrorTableRegistration registerErrorTableObfuscationMgr(0x73, errorTableObfuscationMgr);
const KVNAGENT::ErrorTableRegistration registerErrorTableDataCrypt(0x14, errorTableDataCrypt);
const KVNAGENT::ErrorTableRegistration registerErrorTableHash(0x30, errorTableHash);
const KVNAGENT::ErrorTableRegistration registerErrorTableFipsVerifier(0x35, errorTableFipsVerifier);
const KVNAGENT::ErrorTableRegistration registerErrorTableOpensslUtility(0x59, errorTableOpensslUtility);
}  // namespace
