// The table of tables that turns an own status code (0xFE000000 | component << 16 | index)
// into its name: entry `component` of KVNAGENT::errorTableInfo holds that component's rows.
// Constant data, read by any thread without a lock.
#pragma once

#include <array>
#include <cstdint>

namespace KVNAGENT {

struct ErrorTableEntry
{
    uint32_t count;     // number of rows; the last row is the component's "..._ERROR_UNKNOWN"
    const char** rows;  // null for an entry without rows
};

// 256 selectable components (one byte) plus three unused entries and an empty last one.
constexpr uint32_t ERROR_TABLE_COUNT = 260;

extern const std::array<ErrorTableEntry, ERROR_TABLE_COUNT> errorTableInfo;

}  // namespace KVNAGENT

// Rows 0 to 9 that every component table starts with; prefix is a string literal such as
// "TLV_". Other components write their tables as
//     const char* errorTableCTLV[] = { VPN_ERROR_TABLE_COMMON_ROWS("TLV_"), ..., "TLV_ERROR_UNKNOWN" };
#define VPN_ERROR_TABLE_COMMON_ROWS(prefix)                                                   \
    prefix "SUCCESS", prefix "ERROR_NOT_IMPLEMENTED", prefix "ERROR_BAD_PARAMETER",           \
        prefix "ERROR_BAD_HANDLE", prefix "ERROR_MEMALLOC_FAILED", prefix "ERROR_NULL_POINTER", \
        prefix "ERROR_INSUFFICIENT_BUFFER", prefix "ERROR_NOT_INITIALIZED",                   \
        prefix "ERROR_ALREADY_INITIALIZED", prefix "ERROR_UNEXPECTED"
