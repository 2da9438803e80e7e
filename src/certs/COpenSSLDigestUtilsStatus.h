// Certificate-area status codes (component 0x21) and enumerations that the digest and
// signature-format helpers answer with and take: hash selector, key type, RSA padding.
#pragma once

#include <cstdint>

#include "common/StatusCodes.h"

VPN_GENERIC_STATUS_CODES(CERTIFICATE, 0x21);
constexpr long CERTIFICATE_ERROR_PROVIDER_ERROR = VPN_STATUS(0x21, 0x0A);
constexpr long CERTIFICATE_ERROR_SIGN_FAILED = VPN_STATUS(0x21, 0x0D);
constexpr long CERTIFICATE_ERROR_SIGN_VERIFY_FAILED = VPN_STATUS(0x21, 0x0E);
constexpr long CERTIFICATE_ERROR_INVALID_SIGNATURE = VPN_STATUS(0x21, 0x2F);
constexpr long CERTIFICATE_ERROR_HASH_ALGORITHM_NOT_SUPPORTED = VPN_STATUS(0x21, 0x31);
constexpr long CERTIFICATE_ERROR_VERIFY_SIGNATURE_ALGORITHM_FAILED = VPN_STATUS(0x21, 0x32);

// Digest selector: 1 is MD5 and SHA-1 concatenated (36 bytes); EC keys take 3 to 6 only.
enum eHashAlg : uint32_t {
    HASH_ALG_MD5_SHA1 = 1,
    HASH_ALG_MD5 = 2,
    HASH_ALG_SHA1 = 3,
    HASH_ALG_SHA256 = 4,
    HASH_ALG_SHA384 = 5,
    HASH_ALG_SHA512 = 6,
};

enum eCertKeyType : uint32_t {
    CERT_KEY_TYPE_RSA = 0,
    CERT_KEY_TYPE_EC = 1,
    CERT_KEY_TYPE_UNKNOWN = 2,
};

// 0: the input is already padded to the key size; 2: PSS with a salt as long as the digest.
enum eRSAPaddingType : uint32_t {
    RSA_PADDING_NONE = 0,
    RSA_PADDING_PKCS1 = 1,
    RSA_PADDING_PSS = 2,
};
