// Name rows of the status codes and the table of tables that CAppLog::LogReturnCode uses to
// describe an own code. Every component table is rows 0-9 (the shared codes), its own rows
// from 10, and "..._ERROR_UNKNOWN" last, which also describes any index past the end.
//
// The rows here are those of the runtime's components and of the components whose rows are
// kept with the runtime's; components of the higher areas register theirs next to their
// code (ErrorTableRegistration). The tables below are file-local so that a component that
// later supplies its own `const char* errorTable<Name>[]` elsewhere never clashes with them.
#include "common/ErrorTables.h"

#include "common/ErrorTableCStoragePath.h"
#include "common/HeadendSelectionStatusCodes.h"

#include <iterator>

namespace {

// Gives status codes their text through one array of count-and-rows entries, indexed by component
// number. buildErrorTables fills it at compile time: first the unassigned rows everywhere, then
// the reserved numbers and the components known here, and last an empty final slot. At run time
// ErrorTableRegistration replaces single entries, and readers see the result through the const
// reference errorTableInfo. A row's position is the number it describes, so new rows belong just
// before the unknown row, and the static_asserts pin the lengths of the component tables defined
// here.
const char* errorTableGLOBAL[] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(GLOBAL)
    "GLOBAL_ERROR_NO_INSTANCE",
    "GLOBAL_ERROR_MGMT_TUNNEL_TERMINATING:used by Agent to signal to user tunnel Downloader that start",
    "GLOBAL_ERROR_RESOURCE_NOT_ALLOCATED:Attempt to free an unheld resource.",
    "GLOBAL_ERROR_RESOURCE_NOT_AVAILABLE:Attempt to allocate or free a resource",
    "GLOBAL_ERROR_UNKNOWN",
};

// The generic rows macro brings its own trailing comma, so the own rows start at 10:
// EVENT_ERROR_WAIT_TIMEOUT is row 12 and the unknown row is 19. Text after a colon explains the
// name in front of it.
const char* errorTableCCEvent[] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(EVENT)
    "EVENT_ERROR_NO_CALLBACK:An operation requiring an event callback was attempted on an event without a callback.",
    "EVENT_ERROR_EVENT_IS_ALREADY_ON_A_LIST:Attempted to place an event on an event list while it was already on an event list.",
    "EVENT_ERROR_WAIT_TIMEOUT:A wait on an event or a list of events timed out.",
    "EVENT_ERROR_WAIT_FAILED:A wait on an event or a list of events failed.",
    "EVENT_ERROR_DUPLICATE_FAILED:An attempt to duplicate an event's OS handle failed.",
    "EVENT_ERROR_CREATE_FAILED:An attempt to create an event's OS handle failed.",
    "EVENT_ERROR_SET_FAILED:An attempt to set an event's signaled state failed.",
    "EVENT_ERROR_RESET_FAILED:An attempt to reset an event's signaled state failed.",
    "EVENT_ERROR_EVENT_TYPE_INVALID_FOR_LISTS:Attempted to place an event, with an event type that is not valid for lists, on an event list.",
    "EVENT_ERROR_UNKNOWN",
};

// Own rows 10 to 12, with the unknown row at 13. The first two mirror the event table's rows 10
// and 11, but from row 12 on the same number means something different in each.
const char* errorTableCTimer[] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(TIMER)
    "TIMER_ERROR_NO_CALLBACK:An operation requiring a timer callback was attempted on a timer without a callback.",
    "TIMER_ERROR_TIMER_IS_ALREADY_ON_A_LIST:Attempted to place a timer on a timer list while it was already on a timer list.",
    "TIMER_ERROR_TIMER_NOT_RUNNING:An operation requiring a running timer was attempted on a timer that is not running.",
    "TIMER_ERROR_UNKNOWN",
};

// Own rows 10 to 13, with the unknown row at 14.
const char* errorTableBrowserApi[] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(BROWSER_API)
    "BROWSER_API_ERROR_REGOPENKEYEX_FAILED",
    "BROWSER_API_ERROR_REGQUERYVALUEEX_FAILED",
    "BROWSER_API_ERROR_DEFAULT_BROWSER_DOES_NOT_EXIST",
    "BROWSER_API_ERROR_PROCESSAPILAUNCH_FAILED",
    "BROWSER_API_ERROR_UNKNOWN",
};

// Own rows 10 to 18, with the unknown row at 19. Some neighbours differ by one letter, such as
// NOT_TV_FIELD at 12 and NOT_TLV_FIELD at 13; the length check would not notice if they were
// swapped.
const char* errorTableCTLV[] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(TLV)
    "TLV_ERROR_INVALID_BUFFER",
    "TLV_ERROR_NO_MORE_DATA",
    "TLV_ERROR_NOT_TV_FIELD",
    "TLV_ERROR_NOT_TLV_FIELD",
    "TLV_ERROR_INVALID_TYPE",
    "TLV_ERROR_INVALID_HANDLE",
    "TLV_ERROR_NO_ATTRIBUTE",
    "TLV_ERROR_MAX_VALUE_LEN_EXCEEDED:Value field of a TLV must be less than 65K",
    "TLV_ERROR_IPC_MSG_MAX_SIZE_EXCEEDED",
    "TLV_ERROR_UNKNOWN",
};

// Own rows 10 to 47, with the unknown row at 48. Similar names describe different stages: row 24,
// TRANSPORT_TERMINATED, follows a terminate call, while row 41, TRANSPORT_CLOSED, means that close
// was called but termination is still to come. To find a row from a code, convert its low 16 bits:
// 0x26 is 38, WRITE_WOULD_BLOCK.
const char* errorTableCSocketTransport[] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(SOCKETTRANSPORT)
    "SOCKETTRANSPORT_ERROR_READ",
    "SOCKETTRANSPORT_ERROR_WRITE",
    "SOCKETTRANSPORT_ERROR_CONNECT",
    "SOCKETTRANSPORT_ERROR_EVENT_SELECT",
    "SOCKETTRANSPORT_ERROR_SOCKET_ATTRIBUTES",
    "SOCKETTRANSPORT_ERROR_SHUTDOWN_TIMEOUT",
    "SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN:The socket was shutdown by the operating system or a remote peer.",
    "SOCKETTRANSPORT_ERROR_GETSOCKNAME",
    "SOCKETTRANSPORT_ERROR_MULTIPLE_READS",
    "SOCKETTRANSPORT_ERROR_MAX_WRITES",
    "SOCKETTRANSPORT_ERROR_LISTEN",
    "SOCKETTRANSPORT_ERROR_SOCKET_ALREADY_IN_USE",
    "SOCKETTRANSPORT_ERROR_ACCEPT",
    "SOCKETTRANSPORT_ERROR_SOCKET",
    "SOCKETTRANSPORT_ERROR_TRANSPORT_TERMINATED:The socket transport's terminate connection function has been invoked.",
    "SOCKETTRANSPORT_ERROR_INVALID_SOCKET_TYPE",
    "SOCKETTRANSPORT_ERROR_SNDBUF",
    "SOCKETTRANSPORT_ERROR_RCVBUF",
    "SOCKETTRANSPORT_ERROR_ENUM_NETWORK_EVENTS",
    "SOCKETTRANSPORT_ERROR_TCPNODELAY",
    "SOCKETTRANSPORT_ERROR_LINGER",
    "SOCKETTRANSPORT_ERROR_REUSEADDR",
    "SOCKETTRANSPORT_ERROR_BIND",
    "SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE:The socket transport does not possess a valid socket handle.",
    "SOCKETTRANSPORT_ERROR_CONNECTION_PENDING",
    "SOCKETTRANSPORT_ERROR_FD_CLOEXEC",
    "SOCKETTRANSPORT_ERROR_CONNECT_TIMEOUT",
    "SOCKETTRANSPORT_ERROR_DISABLE_SIGPIPE",
    "SOCKETTRANSPORT_ERROR_WRITE_WOULD_BLOCK",
    "SOCKETTRANSPORT_ERROR_LOCAL_PROXY_CONNECT_DISALLOWED",
    "SOCKETTRANSPORT_ERROR_GET_RESULT_FAILURE:The system get result call for the socket failed.",
    "SOCKETTRANSPORT_ERROR_TRANSPORT_CLOSED:The socket transport's close connection function has been invoked but the transport has not yet been terminated.",
    "SOCKETTRANSPORT_ERROR_SHUTDOWN_FAILURE:The system shutdown call for the socket failed.",
    "SOCKETTRANSPORT_ERROR_READSTREAMSETPROPERTY_FAILED",
    "SOCKETTRANSPORT_ERROR_READSTREAMOPEN_FAILED",
    "SOCKETTRANSPORT_ERROR_CONNECT_CANCELED:An asynchronous connection has been canceled during its initiation.",
    "SOCKETTRANSPORT_ERROR_DISABLE_PMTU",
    "SOCKETTRANSPORT_ERROR_READ_CANCELLED",
    "SOCKETTRANSPORT_ERROR_UNKNOWN",
};

// Several names also occur in the socket transport's table, but on other rows: SOCKET is 17 here
// and 23 there, CONNECT 18 here and 12 there. A code's component number therefore has to be looked
// at before its row.
const char* errorTableCSocketSupport[] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(SOCKETSUPPORT)
    "SOCKETSUPPORT_ERROR_CLEANUP",
    "SOCKETSUPPORT_ERROR_STRING_TO_ADDRESS",
    "SOCKETSUPPORT_ERROR_GETADDRINFO",
    "SOCKETSUPPORT_ERROR_IPV6_NOT_SUPPORTED",
    "SOCKETSUPPORT_ERROR_GETHOSTNAME",
    "SOCKETSUPPORT_ERROR_GETNAMEINFO",
    "SOCKETSUPPORT_ERROR_IPV6_DISABLED",
    "SOCKETSUPPORT_ERROR_SOCKET",
    "SOCKETSUPPORT_ERROR_CONNECT",
    "SOCKETSUPPORT_ERROR_GETSOCKNAME",
    "SOCKETSUPPORT_ERROR_EMPTY_HOSTNAME",
    "SOCKETSUPPORT_ERROR_CLOSE_FAILURE",
    "SOCKETSUPPORT_ERROR_UNKNOWN",
};

// The longest table, with own rows 10 to 57 and the unknown row at 58. WAIT_TIMEOUT is row 45 here
// but 12 in the event table, and USER_NOT_FOUND at 49 is separate from PROCESS_NOT_FOUND at 53.
const char* errorTableCProcessApi[] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(PROCESS_API)
    "PROCESS_API_ERROR_NOTRUNNING",
    "PROCESS_API_ERROR_FILENOTFOUND",
    "PROCESS_API_ERROR_PATHNOTFOUND",
    "PROCESS_API_ERROR_INVALIDPROCESSID",
    "PROCESS_API_ERROR_PROCESS_ABORTED",
    "PROCESS_API_ERROR_NOPROCSLOTS",
    "PROCESS_API_ERROR_FAILEDOPENPIDFILE",
    "PROCESS_API_ERROR_PIDFILELOCKED",
    "PROCESS_API_ERROR_GETSYSDIR",
    "PROCESS_API_ERROR_TRUSTDLL_LOAD_FAIL",
    "PROCESS_API_ERROR_TRUSTFUNC_LOAD_FAIL",
    "PROCESS_API_ERROR_TRUSTPROV_UNKOWN",
    "PROCESS_API_ERROR_SUBJ_UNTRUST",
    "PROCESS_API_ERROR_NO_SIG",
    "PROCESS_API_ERROR_CERT_EXPIRE",
    "PROCESS_API_ERROR_UNTRUSTED_ROOT",
    "PROCESS_API_ERROR_CERT_REVOKED",
    "PROCESS_API_ERROR_UNTRUSTEDCA",
    "PROCESS_API_ERROR_WRONG_USE",
    "PROCESS_API_ERROR_ISSUERCHAINING",
    "PROCESS_API_ERROR_TRUST",
    "PROCESS_API_ERROR_UNTRUSTED_SIGNER",
    "PROCESS_API_ERROR_QUERY_OBJECT",
    "PROCESS_API_ERROR_MSG_GET_PARAM",
    "PROCESS_API_ERROR_MSG_GET_PARAM2",
    "PROCESS_API_ERROR_FIND_CERT",
    "PROCESS_API_ERROR_GET_NAME",
    "PROCESS_API_ERROR_OUT_OF_MEMORY",
    "PROCESS_API_ERROR_NO_USER_TOKEN",
    "PROCESS_API_ERROR_WINSECAPI_INSTANCE_FAILED",
    "PROCESS_API_ERROR_NO_CREATEASUSER_PROC",
    "PROCESS_API_ERROR_NO_CREATEASUSER_LIB",
    "PROCESS_API_ERROR_GET_THREAD_PRIORITY_FAILED",
    "PROCESS_API_ERROR_SET_THREAD_PRIORITY_FAILED",
    "PROCESS_API_ERROR_WAIT_INTERRUPTED",
    "PROCESS_API_ERROR_WAIT_TIMEOUT",
    "PROCESS_API_ERROR_USER_ADD_FAILED",
    "PROCESS_API_ERROR_USER_SET_PASSWORD_FAILED",
    "PROCESS_API_ERROR_USER_DELETE_FAILED",
    "PROCESS_API_ERROR_USER_NOT_FOUND",
    "PROCESS_API_ERROR_CREATE_THSNAPSHOT_FAILED",
    "PROCESS_API_ERROR_OPEN_PROCESS_FAILED",
    "PROCESS_API_ERROR_GET_PROCESS_NAME_FAILED",
    "PROCESS_API_ERROR_PROCESS_NOT_FOUND",
    "PROCESS_API_ERROR_INTEGRITY_CHECK_FAILED",
    "PROCESS_API_ERROR_INSUFFICIENT_PRIVILEGE",
    "PROCESS_API_ERROR_ENUM_FAILED",
    "PROCESS_API_ERROR_TERMINATE_FAILED",
    "PROCESS_API_ERROR_UNKNOWN",
};

// Rows named for one platform keep their places on all platforms. Without the three WIN rows, 15
// to 17, COM_INIT_FAILED would move from 18 to 15 and its code would be read under another name.
const char* errorTableCThread[] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(THREAD)
    "THREAD_ERROR_CREATE_FAILED",
    "THREAD_ERROR_INVALID_STACK_SIZE",
    "THREAD_ERROR_INVALID_CALLER",
    "THREAD_ERROR_INVALID_STATE",
    "THREAD_ERROR_POSIX_JOIN_FAILED",
    "THREAD_ERROR_WIN_GET_EXIT_CODE_THREAD_FAILED",
    "THREAD_ERROR_WIN_WAIT_FAILED",
    "THREAD_ERROR_WIN_WAIT_TIMEOUT",
    "THREAD_ERROR_COM_INIT_FAILED",
    "THREAD_ERROR_UNKNOWN",
};

// Own rows 10 to 14, with the unknown row at 15.
const char* errorTableCScriptingMgr[] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(SCRIPTINGMGR)
    "SCRIPTINGMGR_ERROR_NO_INSTANCE:The scripting manager is a singleton instance and no instance could be found.",
    "SCRIPTINGMGR_ERROR_NO_SCRIPT_FOUND:The requested script could not be found.",
    "SCRIPTINGMGR_ERROR_INSUFFICIENT_SCRIPT_DATA:The scripting manager does not have sufficient information to launch the script.",
    "SCRIPTINGMGR_ERROR_SCRIPT_IS_NOT_ENABLED:The requested script is not able to run in the current environment.",
    "SCRIPTINGMGR_ERROR_UNRECOGNIZED_SCRIPT_EVENT:The requested script event is not recognized.",
    "SCRIPTINGMGR_ERROR_UNKNOWN",
};

// The list macro calls this once per status, and each call yields one string literal with its
// comma. The index is dropped, so the order of the list alone decides the row, and the list has to
// stay sorted by index without gaps.
#define HEADENDSELECTION_STATUS_ROW_(index, name) "HEADENDSELECTION_" #name,
// Nothing is added after the list, so its last entry is also the last row of this table. A status
// added to the list changes the length checked below.
const char* errorTableCHeadendSelection[] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(HEADENDSELECTION)
    HEADENDSELECTION_OWN_STATUS_LIST(HEADENDSELECTION_STATUS_ROW_)
};
#undef HEADENDSELECTION_STATUS_ROW_

// Own rows 10 to 13, with the unknown row at 14. These are failures of the list as a whole or of a
// search in it; placing an event on a second list is row 11 of the event table.
const char* errorTableCEventList[] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(EVENTLIST)
    "EVENTLIST_ERROR_LIMIT_EXCEEDED:The maximum number of events an event list can support has been exceeded.",
    "EVENTLIST_ERROR_EVENT_NOT_FOUND:A list was searched for a specific event and was not found.",
    "EVENTLIST_ERROR_BAD_EVENT_PIPE:The event's data structure does not contain a valid OS pipe handle.",
    "EVENTLIST_ERROR_BAD_EVENT_HANDLE_TYPE:The event's data structure does not contain a valid OS handle type specifier.",
    "EVENTLIST_ERROR_UNKNOWN",
};

// One own row, 10, so the unknown row is already 11.
const char* errorTableCExecutionContext[] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(EXECUTIONCONTEXT)
    "EXECUTIONCONTEXT_ERROR_NO_INSTANCE",
    "EXECUTIONCONTEXT_ERROR_UNKNOWN",
};

// One own row, 10. Trouble with a single timer, such as one that is not running, is named in the
// timer table instead.
const char* errorTableCTimerList[] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(TIMERLIST)
    "TIMERLIST_ERROR_TIMER_NOT_FOUND:A list was searched for a specific timer and was not found.",
    "TIMERLIST_ERROR_UNKNOWN",
};

// Own rows 10 and 11, with the unknown row at 12.
const char* errorTableVPNStatsWriter[] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(VPNSTATSWRITER)
    "VPNSTATSWRITER_ERROR_STRINGSTEAM_FAILURE:* The Statistics could not be written properly */",
    "VPNSTATSWRITER_ERROR_FILE_OPEN_FAILURE:* File to write the statistics to was not open, stats could not be written */",
    "VPNSTATSWRITER_ERROR_UNKNOWN",
};

// One own row, 10, with the unknown row at 11.
const char* errorTableEventMgr[] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(EVENTMGR)
    "EVENTMGR_ERROR_SSO_LOGOUT_PENDING:Current state/prompt could not be updated due to a pending SSO logout prompt",
    "EVENTMGR_ERROR_UNKNOWN",
};

// Own rows 10 to 12 tell apart a file that cannot be read, one that cannot be opened and one that
// is not found.
const char* errorTableCAppLogCustomConfig[] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(APPLOGCUSTOMCONFIG)
    "APPLOGCUSTOMCONFIG_ERROR_CONFIG_FILE_NOT_READABLE",
    "APPLOGCUSTOMCONFIG_ERROR_UNABLE_TO_OPEN_CONFIG_FILE",
    "APPLOGCUSTOMCONFIG_ERROR_CONFIG_FILE_NOT_FOUND",
    "APPLOGCUSTOMCONFIG_ERROR_UNKNOWN",
};

// Numbers that are reserved: every code of theirs reads as this one row.
const char* errorTableDummy[] = {
    "DUMMY_ERROR_NOT_IMPLEMENTED",
};

// Numbers whose component has not supplied its table (yet): the common rows and an
// unknown row, so every code still gets a readable name.
const char* errorTableUnassigned[] = {
    VPN_ERROR_TABLE_GENERIC_ROWS(UNASSIGNED_COMPONENT)
    "UNASSIGNED_COMPONENT_ERROR_UNKNOWN",
};

// A forgotten comma makes the compiler join two neighbouring literals into one row, and every
// later name then moves up by one. The count catches that: here 10 shared rows, 4 own rows and the
// unknown row make 15. It cannot catch rows that merely changed places, so compare the order with
// the status codes as well.
static_assert(std::size(errorTableGLOBAL) == 15);
static_assert(std::size(errorTableCCEvent) == 20);
static_assert(std::size(errorTableCTimer) == 14);
static_assert(std::size(errorTableBrowserApi) == 15);
static_assert(std::size(errorTableCTLV) == 20);
static_assert(std::size(errorTableCSocketTransport) == 49);
static_assert(std::size(errorTableCSocketSupport) == 23);
static_assert(std::size(errorTableCProcessApi) == 59);
static_assert(std::size(errorTableCThread) == 20);
static_assert(std::size(errorTableCScriptingMgr) == 16);
// This length comes from the list macro: 10 shared rows and 8 from the list.
static_assert(std::size(errorTableCHeadendSelection) == 18);
static_assert(std::size(errorTableCEventList) == 15);
static_assert(std::size(errorTableCExecutionContext) == 12);
static_assert(std::size(errorTableCTimerList) == 12);
static_assert(std::size(errorTableVPNStatsWriter) == 13);
static_assert(std::size(errorTableEventMgr) == 12);
static_assert(std::size(errorTableCAppLogCustomConfig) == 14);

// Taking the array by reference keeps its length, so the count cannot drift from the rows:
// errorTableCTimer gives a count of 14. The entry points to the table without copying it, so the
// tables need static storage.
template <std::size_t N>
constexpr KVNAGENT::ErrorTableEntry entryOf(const char* (&rows)[N])
{
    return {static_cast<uint32_t>(N), rows};
}

// Written in decimal, while the assignments below use hexadecimal. None of these numbers occurs
// there, so neither step undoes the other.
constexpr unsigned int kReservedNumbers[] = {111, 125, 133, 134, 135, 136, 184, 194,
                                             195, 196, 197, 199, 201, 206, 225, 241};

// Evaluated by the compiler for the constinit array below, so a component number outside the table
// stops the build instead of writing past the end.
constexpr std::array<KVNAGENT::ErrorTableEntry, KVNAGENT::ERROR_TABLE_COUNT> buildErrorTables()
{
    std::array<KVNAGENT::ErrorTableEntry, KVNAGENT::ERROR_TABLE_COUNT> t{};
    for (auto& e : t) {
        // This has to run first, as it writes to all slots. It gives each number a table with
        // rows, so a component that never registers still has names for the shared codes 0 to 9.
        e = entryOf(errorTableUnassigned);
    }
    for (unsigned int n : kReservedNumbers) {
        // Each of these slots gets a table of length 1.
        t[n] = entryOf(errorTableDummy);
    }

    // The index is the component number, and it has to match the one used in that component's
    // status codes; a wrong index would give another component's names to the codes without any
    // compile error.
    t[0x00] = entryOf(errorTableGLOBAL);
    t[0x01] = entryOf(errorTableCCEvent);
    t[0x0F] = entryOf(errorTableCTimer);
    t[0x10] = entryOf(errorTableBrowserApi);
    t[0x11] = entryOf(errorTableCTLV);
    t[0x1E] = entryOf(errorTableCSocketTransport);
    t[0x25] = entryOf(errorTableCSocketSupport);
    t[0x2B] = entryOf(errorTableCProcessApi);
    t[0x34] = entryOf(errorTableCThread);
    t[0x39] = entryOf(errorTableCScriptingMgr);
    t[0x53] = entryOf(errorTableCHeadendSelection);
    t[0x8C] = entryOf(errorTableCEventList);
    t[0x8D] = entryOf(errorTableCExecutionContext);
    t[0x8E] = entryOf(errorTableCTimerList);
    // This table is defined in another source file. entryOf can deduce its length because the
    // header declares it with the bound 15, and only its address is needed at compile time.
    t[0x9E] = entryOf(errorTableCStoragePath);
    t[0xA7] = entryOf(errorTableVPNStatsWriter);
    t[0xD1] = entryOf(errorTableEventMgr);
    t[0xDE] = entryOf(errorTableCAppLogCustomConfig);

    // The other components' numbers read through errorTableUnassigned until their
    // registrations run.

    t[KVNAGENT::ERROR_TABLE_COUNT - 1] = {0, nullptr};
    // The last slot now has a count of 0 and a null row pointer, so a reader has to look at the
    // count before it uses the rows.
    return t;
}

// Constant-initialised, so complete before any registration of another file runs; changed
// only by registrations.
constinit std::array<KVNAGENT::ErrorTableEntry, KVNAGENT::ERROR_TABLE_COUNT> errorTables =
    buildErrorTables();

}  // namespace

namespace KVNAGENT {

// A reference to the file-local array and not a copy, so readers see later registrations, yet
// cannot change entries through it.
constinit const std::array<ErrorTableEntry, ERROR_TABLE_COUNT>& errorTableInfo = errorTables;

// Meant to be built once per component, next to that component's table. The object's work is done
// in its constructor, so it may be a static object that runs at start-up.
ErrorTableRegistration::ErrorTableRegistration(uint8_t component, uint32_t count, const char** rows)
{
    // Replaces the whole entry, and the last registration for a number wins. Only the pointer is
    // kept, so rows must live as long as codes may be described, and count must be the table's
    // real length. No lock is taken, so no other thread may be reading the entry meanwhile.
    errorTables[component] = {count, rows};
}

}  // namespace KVNAGENT
