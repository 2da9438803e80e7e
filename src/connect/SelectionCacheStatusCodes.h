// Status codes of the headend-selection cache (component 0x51): the constants and the rows
// of its name table (ErrorTableCSelectionCache.cpp) come from the one list below.
#pragma once

#include "common/StatusCodes.h"

constexpr unsigned int SELECTIONCACHE_COMPONENT = 0x51;

// X(index, name): the code's name is "SELECTIONCACHE_" name.
#define SELECTIONCACHE_OWN_STATUS_LIST(X)       \
    X(0x0A, ERROR_NO_INSTANCE)                  \
    X(0x0B, ERROR_INSTANCE_ALREADY_EXISTS)      \
    X(0x0C, ERROR_UNABLE_TO_READ_PREFS)         \
    X(0x0D, ERROR_UNABLE_TO_WRITE_PREFS)        \
    X(0x0E, ERROR_UNABLE_TO_GET_DNS_INFO)       \
    X(0x0F, ERROR_CACHE_ENTRY_HAS_EXPIRED)      \
    X(0x10, ERROR_UNABLE_TO_READ_LOCAL_POLICY)  \
    X(0x11, ERROR_UNKNOWN)

VPN_GENERIC_STATUS_CODES(SELECTIONCACHE, 0x51);
#define SELECTIONCACHE_STATUS_CONSTANT_(index, name) \
    constexpr long SELECTIONCACHE_##name = VPN_STATUS(SELECTIONCACHE_COMPONENT, index);
SELECTIONCACHE_OWN_STATUS_LIST(SELECTIONCACHE_STATUS_CONSTANT_)
#undef SELECTIONCACHE_STATUS_CONSTANT_
