// Status codes of the API's SCEP handler (component SCEPIFC, 0x6E). The constants and the
// rows of its name table (ErrorTablesSCEPIfc.cpp) come from the one list below.
#pragma once

#include "common/StatusCodes.h"

// (index, name); the last row names every index past the end.
#define SCEPIFC_STATUS_LIST(X)                     \
    X(0x0A, ERROR_BAD_IPC_MESSAGE)                 \
    X(0x0B, ERROR_IMPORT_FAILED)                   \
    X(0x0C, ERROR_IMPORT_DECLINED)                 \
    X(0x0D, ERROR_USER_PROMPT_FAILED)              \
    X(0x0E, ERROR_INSUFFICIENT_ENROLLMENT_DATA)    \
    X(0x0F, ERROR_PROFILE_NOT_CONFIGURED)          \
    X(0x10, ERROR_UNKNOWN_DISPLAY_STATUS)          \
    X(0x11, ERROR_VANTLOOK_MACHINE_ID_FAILED)      \
    X(0x12, ERROR_RESERVED_12)                     \
    X(0x13, ERROR_NO_SCEP_DATA)                    \
    X(0x14, ERROR_UNKNOWN)

VPN_GENERIC_STATUS_CODES(SCEPIFC, 0x6E);
#define SCEPIFC_STATUS_CONSTANT_(index, name) constexpr long SCEPIFC_##name = VPN_STATUS(0x6E, index);
SCEPIFC_STATUS_LIST(SCEPIFC_STATUS_CONSTANT_)
#undef SCEPIFC_STATUS_CONSTANT_
