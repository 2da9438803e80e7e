// Status codes: 0 is success, values below 0xFE000000 are errno values passed through,
// and the library's own codes are 0xFE000000 | component << 16 | index. Indices 1..9 are
// the errors every component shares; the name tables live in ErrorTables.cpp.
#pragma once

#include <cstdint>

#define VPN_STATUS(component, index) \
    (static_cast<long>(0xFE000000UL | (static_cast<unsigned long>(component) << 16) | (index)))

namespace StatusIndex {
enum : unsigned int {
    SUCCESS = 0,
    ERROR_NOT_IMPLEMENTED = 1,
    ERROR_BAD_PARAMETER = 2,
    ERROR_BAD_HANDLE = 3,
    ERROR_MEMALLOC_FAILED = 4,
    ERROR_NULL_POINTER = 5,
    ERROR_INSUFFICIENT_BUFFER = 6,
    ERROR_NOT_INITIALIZED = 7,
    ERROR_ALREADY_INITIALIZED = 8,
    ERROR_UNEXPECTED = 9,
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
constexpr long GLOBAL_SUCCESS = 0;
constexpr long GLOBAL_ERROR_NOT_IMPLEMENTED = VPN_STATUS(0x00, 1);
constexpr long GLOBAL_ERROR_BAD_PARAMETER = VPN_STATUS(0x00, 2);
constexpr long GLOBAL_ERROR_BAD_HANDLE = VPN_STATUS(0x00, 3);
constexpr long GLOBAL_ERROR_MEMALLOC_FAILED = VPN_STATUS(0x00, 4);
constexpr long GLOBAL_ERROR_NULL_POINTER = VPN_STATUS(0x00, 5);
constexpr long GLOBAL_ERROR_INSUFFICIENT_BUFFER = VPN_STATUS(0x00, 6);
constexpr long GLOBAL_ERROR_NOT_INITIALIZED = VPN_STATUS(0x00, 7);
constexpr long GLOBAL_ERROR_ALREADY_INITIALIZED = VPN_STATUS(0x00, 8);
constexpr long GLOBAL_ERROR_UNEXPECTED = VPN_STATUS(0x00, 9);
constexpr long GLOBAL_ERROR_NO_INSTANCE = VPN_STATUS(0x00, 10);
constexpr long GLOBAL_ERROR_RESOURCE_NOT_ALLOCATED = VPN_STATUS(0x00, 12);
constexpr long GLOBAL_ERROR_RESOURCE_NOT_AVAILABLE = VPN_STATUS(0x00, 13);

// Threads.
constexpr long THREAD_ERROR_NOT_IMPLEMENTED = VPN_STATUS(0x34, 1);
constexpr long THREAD_ERROR_BAD_PARAMETER = VPN_STATUS(0x34, 2);
constexpr long THREAD_ERROR_CREATE_FAILED = VPN_STATUS(0x34, 10);
constexpr long THREAD_ERROR_INVALID_STACK_SIZE = VPN_STATUS(0x34, 11);
constexpr long THREAD_ERROR_INVALID_CALLER = VPN_STATUS(0x34, 12);
constexpr long THREAD_ERROR_INVALID_STATE = VPN_STATUS(0x34, 13);
constexpr long THREAD_ERROR_POSIX_JOIN_FAILED = VPN_STATUS(0x34, 14);

// Storage paths.
constexpr long CSTORAGEPATH_ERROR_BAD_PARAMETER = VPN_STATUS(0x9E, 2);
constexpr long CSTORAGEPATH_ERROR_NOT_INITIALIZED = VPN_STATUS(0x9E, 7);
constexpr long CSTORAGEPATH_ERROR_ALREADY_INITIALIZED = VPN_STATUS(0x9E, 8);
constexpr long CSTORAGEPATH_ERROR_NO_INSTANCE = VPN_STATUS(0x9E, 10);
constexpr long CSTORAGEPATH_ERROR_GETTEMPPATH_FAILED = VPN_STATUS(0x9E, 11);
constexpr long CSTORAGEPATH_ERROR_TEMPPATH_TOO_BIG = VPN_STATUS(0x9E, 12);

// Debug-log configuration.
constexpr long APPLOGCUSTOMCONFIG_ERROR_CONFIG_FILE_NOT_READABLE = VPN_STATUS(0xDE, 10);
constexpr long APPLOGCUSTOMCONFIG_ERROR_UNABLE_TO_OPEN_CONFIG_FILE = VPN_STATUS(0xDE, 11);
constexpr long APPLOGCUSTOMCONFIG_ERROR_CONFIG_FILE_NOT_FOUND = VPN_STATUS(0xDE, 12);

// Waits.
constexpr long EVENT_ERROR_WAIT_TIMEOUT = VPN_STATUS(0x01, 12);
