// Names of the profile manager's status codes.
#include "prefs/ErrorTableProfileMgr.h"

#include "common/ErrorTables.h"

// Lists the profile manager's code names by position, generic rows first; the order of rows must
// follow the code values.
const char* errorTableProfileMgr[] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(PROFILEMGR)
    "PROFILEMGR_ERROR_HOST_PROFILE_NOT_FOUND",
    "PROFILEMGR_ERROR_HOST_ADDRESS_NOT_FOUND_IN_ANY_PROFILE",
    "PROFILEMGR_ERROR_UNKNOWN",
};

namespace {
const KVNAGENT::ErrorTableRegistration registerErrorTableProfileMgr(0x72, errorTableProfileMgr);
}  // namespace
