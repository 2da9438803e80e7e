// Status codes of headend selection (component 0x53): the constants and the rows of its
// name table (ErrorTables.cpp) come from the one list below.
#pragma once

#include "common/StatusCodes.h"

// X(index, name): the code's name is "HEADENDSELECTION_" name.
#define HEADENDSELECTION_OWN_STATUS_LIST(X) \
    X(0x0A, ERROR_AUTH_PROXY_DETECTED)      \
    X(0x0B, ERROR_TIMEOUT)                  \
    X(0x0C, ERROR_CACHE_FAILURE)            \
    X(0x0D, ERROR_NO_HEADENDS)              \
    X(0x0E, ERROR_PROBE_FAILURE)            \
    X(0x0F, ERROR_SELECTION_FAILURE)        \
    X(0x10, ERROR_ADDED_TO_CACHE)           \
    X(0x11, ERROR_UNKNOWN)

VPN_GENERIC_STATUS_CODES(HEADENDSELECTION, 0x53);
#define HEADENDSELECTION_STATUS_CONSTANT_(index, name) \
    constexpr long HEADENDSELECTION_##name = VPN_STATUS(StatusComponent::CHEADENDSELECTION, index);
HEADENDSELECTION_OWN_STATUS_LIST(HEADENDSELECTION_STATUS_CONSTANT_)
#undef HEADENDSELECTION_STATUS_CONSTANT_
