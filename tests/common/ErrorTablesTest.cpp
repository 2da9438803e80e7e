#include "StatusNamesTestSupport.h"

#include "common/BrowserApi.h"
#include "common/CAppLogCustomConfig.h"
#include "common/CCEvent.h"
#include "common/CEventList.h"
#include "common/CExecutionContext.h"
#include "common/CProcessApi.h"
#include "common/CStoragePath.h"
#include "common/CTimer.h"
#include "common/CTimerList.h"
#include "common/ErrorTables.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const unsigned int kReserved[] = {111, 125, 133, 134, 135, 136, 184, 194,
                                  195, 196, 197, 199, 201, 206, 225, 241};

bool isReserved(unsigned int n)
{
    for (unsigned int r : kReserved) {
        if (r == n) return true;
    }
    return false;
}

// A component number that no component of the runtime uses, filled the way a higher
// area's component fills its own while the program loads.
constexpr unsigned int kRegisteredComponent = 0xFD;
const char* errorTableRegisteredForTest[] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(REGISTERED)
    "REGISTERED_ERROR_OWN:A row of the registered component.",
    "REGISTERED_ERROR_UNKNOWN",
};
const KVNAGENT::ErrorTableRegistration registerErrorTableForTest(kRegisteredComponent,
                                                                 errorTableRegisteredForTest);

}  // namespace

using ErrorTablesTest = StatusNamesTest;

TEST_F(ErrorTablesTest, EachRuntimeConstantIsLoggedWithItsOwnName)
{
    expectOwnNames({
        GENERIC_STATUS_NAMES(GLOBAL, 0x00),
        STATUS_NAME(GLOBAL_ERROR_NO_INSTANCE),
        STATUS_NAME(GLOBAL_ERROR_RESOURCE_NOT_ALLOCATED),
        STATUS_NAME(GLOBAL_ERROR_RESOURCE_NOT_AVAILABLE),

        GENERIC_STATUS_NAMES(EVENT, 0x01),
        STATUS_NAME(EVENT_ERROR_NO_CALLBACK),
        STATUS_NAME(EVENT_ERROR_EVENT_IS_ALREADY_ON_A_LIST),
        STATUS_NAME(EVENT_ERROR_WAIT_TIMEOUT),
        STATUS_NAME(EVENT_ERROR_WAIT_FAILED),
        STATUS_NAME(EVENT_ERROR_CREATE_FAILED),
        STATUS_NAME(EVENT_ERROR_SET_FAILED),
        STATUS_NAME(EVENT_ERROR_RESET_FAILED),
        STATUS_NAME(EVENT_ERROR_EVENT_TYPE_INVALID_FOR_LISTS),

        GENERIC_STATUS_NAMES(TIMER, 0x0F),
        STATUS_NAME(TIMER_ERROR_NO_CALLBACK),
        STATUS_NAME(TIMER_ERROR_TIMER_IS_ALREADY_ON_A_LIST),
        STATUS_NAME(TIMER_ERROR_TIMER_NOT_RUNNING),

        GENERIC_STATUS_NAMES(THREAD, 0x34),
        STATUS_NAME(THREAD_ERROR_CREATE_FAILED),
        STATUS_NAME(THREAD_ERROR_INVALID_STACK_SIZE),
        STATUS_NAME(THREAD_ERROR_INVALID_CALLER),
        STATUS_NAME(THREAD_ERROR_INVALID_STATE),
        STATUS_NAME(THREAD_ERROR_POSIX_JOIN_FAILED),

        GENERIC_STATUS_NAMES(EVENTLIST, 0x8C),
        STATUS_NAME(EVENTLIST_ERROR_LIMIT_EXCEEDED),
        STATUS_NAME(EVENTLIST_ERROR_EVENT_NOT_FOUND),
        STATUS_NAME(EVENTLIST_ERROR_BAD_EVENT_PIPE),
        STATUS_NAME(EVENTLIST_ERROR_BAD_EVENT_HANDLE_TYPE),

        GENERIC_STATUS_NAMES(EXECUTIONCONTEXT, 0x8D),
        STATUS_NAME(EXECUTIONCONTEXT_ERROR_NO_INSTANCE),

        GENERIC_STATUS_NAMES(TIMERLIST, 0x8E),
        STATUS_NAME(TIMERLIST_ERROR_TIMER_NOT_FOUND),

        GENERIC_STATUS_NAMES(CSTORAGEPATH, 0x9E),
        STATUS_NAME(CSTORAGEPATH_ERROR_NO_INSTANCE),
        STATUS_NAME(CSTORAGEPATH_ERROR_GETTEMPPATH_FAILED),
        STATUS_NAME(CSTORAGEPATH_ERROR_TEMPPATH_TOO_BIG),
        STATUS_NAME(CSTORAGEPATH_ERROR_NO_HOME_DIRECTORY),

        GENERIC_STATUS_NAMES(APPLOGCUSTOMCONFIG, 0xDE),
        STATUS_NAME(APPLOGCUSTOMCONFIG_ERROR_CONFIG_FILE_NOT_READABLE),
        STATUS_NAME(APPLOGCUSTOMCONFIG_ERROR_UNABLE_TO_OPEN_CONFIG_FILE),
        STATUS_NAME(APPLOGCUSTOMCONFIG_ERROR_CONFIG_FILE_NOT_FOUND),

        GENERIC_STATUS_NAMES(BROWSER_API, 0x10),
        STATUS_NAME(BROWSER_API_ERROR_PROCESSAPILAUNCH_FAILED),

        GENERIC_STATUS_NAMES(PROCESS_API, 0x2B),
        STATUS_NAME(PROCESS_API_ERROR_NOTRUNNING),
        STATUS_NAME(PROCESS_API_ERROR_FILENOTFOUND),
        STATUS_NAME(PROCESS_API_ERROR_PROCESS_ABORTED),
        STATUS_NAME(PROCESS_API_ERROR_GET_THREAD_PRIORITY_FAILED),
        STATUS_NAME(PROCESS_API_ERROR_SET_THREAD_PRIORITY_FAILED),
        STATUS_NAME(PROCESS_API_ERROR_WAIT_INTERRUPTED),
        STATUS_NAME(PROCESS_API_ERROR_WAIT_TIMEOUT),
        STATUS_NAME(PROCESS_API_ERROR_USER_NOT_FOUND),
        STATUS_NAME(PROCESS_API_ERROR_PROCESS_NOT_FOUND),
        STATUS_NAME(PROCESS_API_ERROR_ENUM_FAILED),
        STATUS_NAME(PROCESS_API_ERROR_TERMINATE_FAILED),
        STATUS_NAME(PROCESS_API_ERROR_UNKNOWN),
    });
}

// Rows kept with the runtime's whose components have no constants here (yet), and rows
// that carry a sentence: the log prints the whole row.
TEST_F(ErrorTablesTest, RowsAreLoggedWholeWithTheirSentences)
{
    expectOwnNames({
        {VPN_STATUS(0x1E, 16),
         "SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN:The socket was shutdown by the operating system or a remote peer."},
        {VPN_STATUS(0x1E, 47), "SOCKETTRANSPORT_ERROR_READ_CANCELLED"},
        {VPN_STATUS(0x11, 17), "TLV_ERROR_MAX_VALUE_LEN_EXCEEDED:Value field of a TLV must be less than 65K"},
        {VPN_STATUS(0x10, 13), "BROWSER_API_ERROR_PROCESSAPILAUNCH_FAILED"},
        {VPN_STATUS(0x2B, 57), "PROCESS_API_ERROR_TERMINATE_FAILED"},
        {VPN_STATUS(0x39, 10),
         "SCRIPTINGMGR_ERROR_NO_INSTANCE:The scripting manager is a singleton instance and no instance could be found."},
        {VPN_STATUS(0x53, 16), "HEADENDSELECTION_ERROR_ADDED_TO_CACHE"},
        {VPN_STATUS(0xA7, 10), "VPNSTATSWRITER_ERROR_STRINGSTEAM_FAILURE:* The Statistics could not be written properly */"},
        {VPN_STATUS(0xD1, 10),
         "EVENTMGR_ERROR_SSO_LOGOUT_PENDING:Current state/prompt could not be updated due to a pending SSO logout prompt"},
        {VPN_STATUS(0x00, 11),
         "GLOBAL_ERROR_MGMT_TUNNEL_TERMINATING:used by Agent to signal to user tunnel Downloader that start"},
        {EVENT_ERROR_WAIT_TIMEOUT,
         "EVENT_ERROR_WAIT_TIMEOUT:A wait on an event or a list of events timed out."},
        {CSTORAGEPATH_ERROR_NO_HOME_DIRECTORY,
         "CSTORAGEPATH_ERROR_NO_HOME_DIRECTORY:No home directory is known for the user."},
        // Past a table's end: its last row.
        {VPN_STATUS(0x2B, 59), "PROCESS_API_ERROR_UNKNOWN"},
    });
}

TEST_F(ErrorTablesTest, ARegisteredComponentIsLoggedWithItsRows)
{
    expectOwnNames({
        {VPN_STATUS(kRegisteredComponent, 2), "REGISTERED_ERROR_BAD_PARAMETER"},
        {VPN_STATUS(kRegisteredComponent, 10), "REGISTERED_ERROR_OWN:A row of the registered component."},
        {VPN_STATUS(kRegisteredComponent, 11), "REGISTERED_ERROR_UNKNOWN"},
        {VPN_STATUS(kRegisteredComponent, 500), "REGISTERED_ERROR_UNKNOWN"},
    });
}

TEST(ErrorTables, ReservedNumbersHoldTheDummyRowOnly)
{
    for (unsigned int n : kReserved) {
        const KVNAGENT::ErrorTableEntry& e = KVNAGENT::errorTableInfo[n];
        ASSERT_EQ(e.count, 1u) << n;
        EXPECT_STREQ(e.rows[0], "DUMMY_ERROR_NOT_IMPLEMENTED") << n;
    }
}

TEST(ErrorTables, EveryOtherSelectableNumberEndsWithAnUnknownRow)
{
    ASSERT_EQ(KVNAGENT::errorTableInfo.size(), 260u);
    for (unsigned int n = 0; n < 259; ++n) {
        if (isReserved(n)) continue;
        const KVNAGENT::ErrorTableEntry& e = KVNAGENT::errorTableInfo[n];
        ASSERT_NE(e.rows, nullptr) << n;
        ASSERT_GE(e.count, 11u) << n;
        for (uint32_t i = 0; i < e.count; ++i) {
            ASSERT_NE(e.rows[i], nullptr) << n << "/" << i;
        }
        std::string last = e.rows[e.count - 1];
        EXPECT_EQ(last.substr(last.size() - 13), "ERROR_UNKNOWN") << n;
    }
    EXPECT_EQ(KVNAGENT::errorTableInfo[259].count, 0u);
    EXPECT_EQ(KVNAGENT::errorTableInfo[259].rows, nullptr);
}
