// Status codes of the file-signature verifiers' own component, VERIFY_FILE_SIGNATURE
// (0xB7). Everything else they report comes from the certificate component (0x21), the
// signed-file container and the code-sign block. Name rows: ErrorTableVerifyFileSignature.cpp.
#pragma once

#include "common/StatusCodes.h"

VPN_GENERIC_STATUS_CODES(VERIFY_FILE_SIGNATURE, 0xB7);
constexpr long VERIFY_FILE_SIGNATURE_ERROR_UNKNOWN = VPN_STATUS(0xB7, 10);
