// Status codes of the SCEP enroller (component CERTSCEPENROLLER, 0x3E). The constants and
// the rows of its name table (ErrorTablesEnroll.cpp) come from the one list below.
#pragma once

#include "common/StatusCodes.h"

// (index, name, description or empty); the last row names every index past the end.
#define CERTSCEPENROLLER_STATUS_LIST(X)                                                        \
    X(0x0A, ERROR_POLLING_NOT_SUPPORTED, "")                                                   \
    X(0x0B, ERROR_CACERT_REQUEST_FAILED, "")                                                   \
    X(0x0C, ERROR_CERT_REQUEST_FAILED, "")                                                     \
    X(0x0D, ERROR_RESERVED_0D, "")                                                             \
    X(0x0E, ERROR_MALFORMED_REQUEST, "")                                                       \
    X(0x0F, ERROR_CA_THUMBPRINT_MISMATCH, "")                                                  \
    X(0x10, ERROR_UNKNOWN, "")

VPN_GENERIC_STATUS_CODES(CERTSCEPENROLLER, 0x3E);
#define CERTSCEPENROLLER_STATUS_CONSTANT_(index, name, text) \
    constexpr long CERTSCEPENROLLER_##name = VPN_STATUS(0x3E, index);
CERTSCEPENROLLER_STATUS_LIST(CERTSCEPENROLLER_STATUS_CONSTANT_)
#undef CERTSCEPENROLLER_STATUS_CONSTANT_
