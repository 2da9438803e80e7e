// Names of the preference manager's status codes.
#include "prefs/ErrorTablePreferenceMgr.h"

#include "common/ErrorTables.h"

// Lists the preference manager's code names by position, so a row inserted, removed or moved
// shifts the name of each code after it; the generic rows come first, and some rows carry a
// message after a colon.
const char* errorTablePreferenceMgr[] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(PREFERENCEMGR)
    "PREFERENCEMGR_ERROR_NO_INSTANCE:A preference manager instance does not yet exist.",
    "PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND",
    "PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED",
    "PREFERENCEMGR_ERROR_NO_USER",
    "PREFERENCEMGR_ERROR_NOT_IN_PRIVILEGED_MODE",
    "PREFERENCEMGR_ERROR_NOT_ALLOWED",
    "PREFERENCEMGR_ERROR_LOCAL_POLICY_LOAD_FAILED",
    "PREFERENCEMGR_ERROR_DUPLICATE_CB_IFC:The preference manager was given a duplicate callback interface.",
    "PREFERENCEMGR_ERROR_GET_LOCAL_POLICY_LOCATION_FAILED",
    "PREFERENCEMGR_ERROR_UNKNOWN",
};

namespace {
// Constructed during static initialization, with no call needed from elsewhere.
const KVNAGENT::ErrorTableRegistration registerErrorTablePreferenceMgr(0x32, errorTablePreferenceMgr);
}  // namespace
