// Status codes of the certificate containers: CERTPKCS7 (0x91), the PKCS#7 certificate bag,
// and CERTPKCS12 (0xB3), the PKCS#12 containers. Their name rows are in
// ErrorTablesCertPKCS.cpp.
#pragma once

#include "common/StatusCodes.h"

VPN_GENERIC_STATUS_CODES(CERTPKCS7, 0x91);
constexpr long CERTPKCS7_ERROR_OPENSSL_LIB = VPN_STATUS(0x91, 0x0A);
constexpr long CERTPKCS7_ERROR_UNSUPPORTED_PKCS7_TYPE = VPN_STATUS(0x91, 0x0B);
constexpr long CERTPKCS7_ERROR_UNKNOWN = VPN_STATUS(0x91, 0x0C);

VPN_GENERIC_STATUS_CODES(CERTPKCS12, 0xB3);
constexpr long CERTPKCS12_ERROR_OPENSSL_LIB = VPN_STATUS(0xB3, 0x0A);
constexpr long CERTPKCS12_ERROR_UNKNOWN = VPN_STATUS(0xB3, 0x0B);
