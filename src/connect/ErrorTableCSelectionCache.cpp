// Names of the headend-selection cache's status codes (component 0x51).
#include "connect/SelectionCacheStatusCodes.h"

#include "common/ErrorTables.h"

#include <iterator>

namespace {

// Builds the table of status names, the generic rows first and the cache's own after them, and
// registers it for its component during static initialization.
#define SELECTIONCACHE_STATUS_ROW_(index, name) "SELECTIONCACHE_" #name,

const char* errorTableCSelectionCache[] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(SELECTIONCACHE)
    SELECTIONCACHE_OWN_STATUS_LIST(SELECTIONCACHE_STATUS_ROW_)
};
#undef SELECTIONCACHE_STATUS_ROW_
// A new status code must raise this count: 0x12 means 18 rows.
static_assert(std::size(errorTableCSelectionCache) == 0x12, "one row per index, none missing");

const KVNAGENT::ErrorTableRegistration registerErrorTableCSelectionCache(SELECTIONCACHE_COMPONENT,
                                                                         errorTableCSelectionCache);

}  // namespace
