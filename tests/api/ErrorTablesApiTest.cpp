#include "common/StatusNamesTestSupport.h"

#include "api/EventMgr.h"
#include "api/VPNStatsWriter.h"

#include <gtest/gtest.h>

using ErrorTablesApiTest = StatusNamesTest;

// These rows are kept with the runtime's; the constants live here.
TEST_F(ErrorTablesApiTest, EachApiConstantIsLoggedWithItsOwnName)
{
    expectOwnNames({
        GENERIC_STATUS_NAMES(EVENTMGR, 0xD1),
        STATUS_NAME(EVENTMGR_ERROR_SSO_LOGOUT_PENDING),

        GENERIC_STATUS_NAMES(VPNSTATSWRITER, 0xA7),
        STATUS_NAME(VPNSTATSWRITER_ERROR_STRINGSTEAM_FAILURE),
        STATUS_NAME(VPNSTATSWRITER_ERROR_FILE_OPEN_FAILURE),
    });
}
