// Status codes: 0 is success, values below 0xFE000000 are errno values passed through,
// and the library's own codes are 0xFE000000 | component << 16 | index. Indices 1..9 are
// the errors every component shares; each component declares them, and its name table
// starts with their rows, from the one list below. The name tables live in ErrorTables.cpp
// and, for the areas above common, next to their components.
#pragma once

#include <cstdint>

#define VPN_STATUS(component, index) \
    (static_cast<long>(0xFE000000UL | (static_cast<unsigned long>(component) << 16) | (index)))

// The codes every component shares, as (index, name): the code's full name is the
// component's prefix, an underscore and this name. X is called with the prefix and the
// component number handed in, then the index and the name. This list alone makes the
// constants (VPN_GENERIC_STATUS_CODES) and rows 0..9 of the name tables
// (VPN_ERROR_TABLE_GENERIC_ROWS in ErrorTables.h), so both always agree.
#define VPN_GENERIC_STATUS_LIST(X, prefix, component) \
    X(prefix, component, 0, SUCCESS)                   \
    X(prefix, component, 1, ERROR_NOT_IMPLEMENTED)     \
    X(prefix, component, 2, ERROR_BAD_PARAMETER)       \
    X(prefix, component, 3, ERROR_BAD_HANDLE)          \
    X(prefix, component, 4, ERROR_MEMALLOC_FAILED)     \
    X(prefix, component, 5, ERROR_NULL_POINTER)        \
    X(prefix, component, 6, ERROR_INSUFFICIENT_BUFFER) \
    X(prefix, component, 7, ERROR_NOT_INITIALIZED)     \
    X(prefix, component, 8, ERROR_ALREADY_INITIALIZED) \
    X(prefix, component, 9, ERROR_UNEXPECTED)

#define VPN_GENERIC_STATUS_CONSTANT_(prefix, component, index, name) \
    constexpr long prefix##_##name = (index) == 0 ? 0L : VPN_STATUS(component, index);

// Declares a component's shared codes: VPN_GENERIC_STATUS_CODES(TLV, 0x11); gives
// TLV_SUCCESS (0), TLV_ERROR_NOT_IMPLEMENTED (0xFE110001) ... TLV_ERROR_UNEXPECTED (0xFE110009).
#define VPN_GENERIC_STATUS_CODES(prefix, component)                                \
    VPN_GENERIC_STATUS_LIST(VPN_GENERIC_STATUS_CONSTANT_, prefix, component)       \
    static_assert(true, "")

#define VPN_GENERIC_STATUS_INDEX_(prefix, component, index, name) name = index,

namespace StatusIndex {
enum : unsigned int {
    VPN_GENERIC_STATUS_LIST(VPN_GENERIC_STATUS_INDEX_, , )
    FIRST_OWN = 10,
};
}

// Component numbers (bits 16..23 of an own code).
namespace StatusComponent {
enum : unsigned int {
    GLOBAL = 0x00,
    CCEVENT = 0x01,
    CTIMER = 0x0F,
    BROWSER_API = 0x10,
    CTLV = 0x11,
    CSOCKETTRANSPORT = 0x1E,
    CSOCKETSUPPORT = 0x25,
    CPROCESSAPI = 0x2B,
    CTHREAD = 0x34,
    CSCRIPTINGMGR = 0x39,
    CHEADENDSELECTION = 0x53,
    CEVENTLIST = 0x8C,
    CEXECUTIONCONTEXT = 0x8D,
    CTIMERLIST = 0x8E,
    CSTORAGEPATH = 0x9E,
    VPNSTATSWRITER = 0xA7,
    EVENTMGR = 0xD1,
    CAPPLOGCUSTOMCONFIG = 0xDE,
};
}

// Global codes used by helpers that have no component of their own.
VPN_GENERIC_STATUS_CODES(GLOBAL, 0x00);
constexpr long GLOBAL_ERROR_NO_INSTANCE = VPN_STATUS(0x00, 10);
constexpr long GLOBAL_ERROR_RESOURCE_NOT_ALLOCATED = VPN_STATUS(0x00, 12);
constexpr long GLOBAL_ERROR_RESOURCE_NOT_AVAILABLE = VPN_STATUS(0x00, 13);
constexpr long GLOBAL_ERROR_UNKNOWN = VPN_STATUS(0x00, 14);

// Threads.
VPN_GENERIC_STATUS_CODES(THREAD, 0x34);
constexpr long THREAD_ERROR_CREATE_FAILED = VPN_STATUS(0x34, 10);
constexpr long THREAD_ERROR_INVALID_STACK_SIZE = VPN_STATUS(0x34, 11);
constexpr long THREAD_ERROR_INVALID_CALLER = VPN_STATUS(0x34, 12);
constexpr long THREAD_ERROR_INVALID_STATE = VPN_STATUS(0x34, 13);
constexpr long THREAD_ERROR_POSIX_JOIN_FAILED = VPN_STATUS(0x34, 14);

// Storage paths.
VPN_GENERIC_STATUS_CODES(CSTORAGEPATH, 0x9E);
constexpr long CSTORAGEPATH_ERROR_NO_INSTANCE = VPN_STATUS(0x9E, 10);
constexpr long CSTORAGEPATH_ERROR_GETTEMPPATH_FAILED = VPN_STATUS(0x9E, 11);
constexpr long CSTORAGEPATH_ERROR_TEMPPATH_TOO_BIG = VPN_STATUS(0x9E, 12);

// Debug-log configuration.
constexpr long APPLOGCUSTOMCONFIG_ERROR_CONFIG_FILE_NOT_READABLE = VPN_STATUS(0xDE, 10);
constexpr long APPLOGCUSTOMCONFIG_ERROR_UNABLE_TO_OPEN_CONFIG_FILE = VPN_STATUS(0xDE, 11);
constexpr long APPLOGCUSTOMCONFIG_ERROR_CONFIG_FILE_NOT_FOUND = VPN_STATUS(0xDE, 12);

// Waits.
constexpr long EVENT_ERROR_WAIT_TIMEOUT = VPN_STATUS(0x01, 12);
