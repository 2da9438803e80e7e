/*
 * Checks that the status constants of the preference manager, the profile manager and the local
 * policy manager are turned into the right names in the log. The test lists each constant with its
 * expected text and leaves the comparison to the shared StatusNamesTest fixture.
 */
#include "common/StatusNamesTestSupport.h"

#include "prefs/PreferenceMgr.h"
#include "prefs/ProfileMgr.h"
#include "prefs/XmlLocalQPPolMgr.h"

#include <gtest/gtest.h>

using ErrorTablesPrefsTest = StatusNamesTest;

// The preference tables register themselves with the library as it loads; two rows of
// the preference manager carry a sentence.
TEST_F(ErrorTablesPrefsTest, EachPreferenceConstantIsLoggedWithItsOwnName)
{
    // STATUS_NAME rows expect just the constant's own name. The two rows written out in braces
    // expect the name, a colon and the sentence. A new constant needs a row here as well, or its
    // text goes unchecked.
    expectOwnNames({
        GENERIC_STATUS_NAMES(PREFERENCEMGR, 0x32),
        {PREFERENCEMGR_ERROR_NO_INSTANCE,
         "PREFERENCEMGR_ERROR_NO_INSTANCE:A preference manager instance does not yet exist."},
        STATUS_NAME(PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND),
        STATUS_NAME(PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED),
        STATUS_NAME(PREFERENCEMGR_ERROR_NO_USER),
        STATUS_NAME(PREFERENCEMGR_ERROR_NOT_IN_PRIVILEGED_MODE),
        STATUS_NAME(PREFERENCEMGR_ERROR_NOT_ALLOWED),
        STATUS_NAME(PREFERENCEMGR_ERROR_LOCAL_POLICY_LOAD_FAILED),
        {PREFERENCEMGR_ERROR_DUPLICATE_CB_IFC,
         "PREFERENCEMGR_ERROR_DUPLICATE_CB_IFC:The preference manager was given a duplicate callback interface."},
        STATUS_NAME(PREFERENCEMGR_ERROR_GET_LOCAL_POLICY_LOCATION_FAILED),
        STATUS_NAME(PREFERENCEMGR_ERROR_UNKNOWN),

        GENERIC_STATUS_NAMES(PROFILEMGR, 0x72),
        STATUS_NAME(PROFILEMGR_ERROR_HOST_PROFILE_NOT_FOUND),
        STATUS_NAME(PROFILEMGR_ERROR_HOST_ADDRESS_NOT_FOUND_IN_ANY_PROFILE),
        STATUS_NAME(PROFILEMGR_ERROR_UNKNOWN),

        GENERIC_STATUS_NAMES(XMLLOCALQPPOLMGR, 0xB6),
        STATUS_NAME(XMLLOCALQPPOLMGR_ERROR_NO_INSTANCE),
        STATUS_NAME(XMLLOCALQPPOLMGR_ERROR_UNKNOWN),
    });
}
