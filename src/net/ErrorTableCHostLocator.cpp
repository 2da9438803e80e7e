// Names of the host locator's status codes (component 0x55), made from the list of its codes.
#include "net/CHostLocator.h"

#include "common/ErrorTables.h"

#include <iterator>

namespace {

#define HOSTLOCATOR_STATUS_ROW_(index, name) "HOSTLOCATOR_" #name,

const char* errorTableCHostLocator[] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(HOSTLOCATOR)
    HOSTLOCATOR_OWN_STATUS_LIST(HOSTLOCATOR_STATUS_ROW_)
};
#undef HOSTLOCATOR_STATUS_ROW_
static_assert(std::size(errorTableCHostLocator) == 0x0D, "one row per index, none missing");

const KVNAGENT::ErrorTableRegistration registerErrorTableCHostLocator(HOSTLOCATOR_COMPONENT, errorTableCHostLocator);

}  // namespace
