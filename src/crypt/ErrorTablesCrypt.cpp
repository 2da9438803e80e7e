// Status-code names of the obfuscation manager (0x73), data protection (0x14), digests
// (0x30), FIPS verifier (0x35) and OpenSSL utility (0x59).
#include "crypt/ErrorTablesCrypt.h"

#define COMMON_ROWS(P)                                                                          \
    #P "_SUCCESS", #P "_ERROR_NOT_IMPLEMENTED", #P "_ERROR_BAD_PARAMETER", #P "_ERROR_BAD_HANDLE", \
        #P "_ERROR_MEMALLOC_FAILED", #P "_ERROR_NULL_POINTER", #P "_ERROR_INSUFFICIENT_BUFFER",  \
        #P "_ERROR_NOT_INITIALIZED", #P "_ERROR_ALREADY_INITIALIZED", #P "_ERROR_UNEXPECTED"

const char* errorTableObfuscationMgr[] = {
    COMMON_ROWS(OBFUSCATIONMGR),
    "OBFUSCATIONMGR_ERROR_OPENSSL_LIB:An error occurred while calling into the OpenSSL crypto API",
    "OBFUSCATIONMGR_ERROR_NO_PRIVATE_KEY:This instance does not contain the private key",
    "OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND:the symmetric key referenced does not exist",
    "OBFUSCATIONMGR_ERROR_DUPLICATE_SYMMETRIC_KEY:the symmetric key already exists",
    "OBFUSCATIONMGR_ERROR_UNKNOWN",
};
const size_t errorTableObfuscationMgrSize = sizeof(errorTableObfuscationMgr) / sizeof(errorTableObfuscationMgr[0]);

const char* errorTableDataCrypt[] = {
    COMMON_ROWS(DATACRYPT),
    "DATACRYPT_ERROR_ENCRYPTING",
    "DATACRYPT_ERROR_DECRYPTING",
    "DATACRYPT_ERROR_MEMFREE",
    "DATACRYPT_ERROR_LOADLIBRARY",
    "DATACRYPT_ERROR_GETPROCADDR",
    "DATACRYPT_ERROR_UNKNOWN",
};
const size_t errorTableDataCryptSize = sizeof(errorTableDataCrypt) / sizeof(errorTableDataCrypt[0]);

const char* errorTableHash[] = {
    COMMON_ROWS(HASH),
    "HASH_ERROR_GET_DIGEST",
    "HASH_ERROR_INIT",
    "HASH_ERROR_UPDATE",
    "HASH_ERROR_GET_HASH",
    "HASH_ERROR_IO",
    "HASH_ERROR_ALGORITHM_NOT_SUPPORTED:the specified hashing algorithm is not supported by the current platform",
    "HASH_ERROR_UNKNOWN",
};
const size_t errorTableHashSize = sizeof(errorTableHash) / sizeof(errorTableHash[0]);

const char* errorTableFipsVerifier[] = {
    COMMON_ROWS(FIPSVERIFIER),
    "FIPSVERIFIER_ERROR_UNSUPPORTED_PLATFORM",
    "FIPSVERIFIER_ERROR_REGISTRY_ACCESS",
    "FIPSVERIFIER_ERROR_BAD_FIPS_MODE_REGISTRY",
    "FIPSVERIFIER_ERROR_OPENSSL_VERIFICATION_FAILED",
    "FIPSVERIFIER_ERROR_UNKNOWN",
};
const size_t errorTableFipsVerifierSize = sizeof(errorTableFipsVerifier) / sizeof(errorTableFipsVerifier[0]);

const char* errorTableOpensslUtility[] = {
    COMMON_ROWS(OPENSSLUTILITY),
    "OPENSSLUTILITY_ERROR_OPENSSL_LIBRARY",
    "OPENSSLUTILITY_ERROR_UNKNOWN",
};
const size_t errorTableOpensslUtilitySize = sizeof(errorTableOpensslUtility) / sizeof(errorTableOpensslUtility[0]);
