// The table of tables that turns an own status code (0xFE000000 | component << 16 | index)
// into its name: entry `component` of KVNAGENT::errorTableInfo holds that component's rows.
// The runtime's own components are in the table from the start (constant initialisation);
// a component of a higher area adds its rows with an ErrorTableRegistration while the
// library loads, so common links and runs without the areas above it. After loading the
// table does not change and any thread reads it without a lock.
#pragma once

#include "common/StatusCodes.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace KVNAGENT {

struct ErrorTableEntry
{
    uint32_t count;     // number of rows; the last row is the component's "..._ERROR_UNKNOWN"
    const char** rows;  // null for an entry without rows
};

// 256 selectable components (one byte) plus three unused entries and an empty last one.
constexpr uint32_t ERROR_TABLE_COUNT = 260;

extern const std::array<ErrorTableEntry, ERROR_TABLE_COUNT>& errorTableInfo;

// Installs the rows of one component of a higher area in errorTableInfo. The component
// defines one at namespace scope, next to its rows:
//     const KVNAGENT::ErrorTableRegistration registerErrorTableHash(0x30, errorTableHash);
// Registrations run during the library's dynamic initialisation: after the table's own
// (constant) initialisation, whatever the order of the files, and before any thread of
// ours exists. A registration replaces whatever the entry held before.
class ErrorTableRegistration
{
public:
    template <std::size_t N>
    ErrorTableRegistration(uint8_t component, const char* (&rows)[N])
        : ErrorTableRegistration(component, static_cast<uint32_t>(N), rows)
    {
    }

private:
    ErrorTableRegistration(uint8_t component, uint32_t count, const char** rows);
};

}  // namespace KVNAGENT

#define VPN_ERROR_TABLE_ROW_(prefix, component, index, name) #prefix "_" #name,

// Rows 0 to 9 that every component table starts with, each followed by a comma, from the
// same list as the constants (StatusCodes.h). A table reads
//     const char* errorTableCTLV[] = {
//         VPN_ERROR_TABLE_GENERIC_ROWS(TLV)
//         "TLV_ERROR_INVALID_BUFFER", ..., "TLV_ERROR_UNKNOWN"};
#define VPN_ERROR_TABLE_GENERIC_ROWS(prefix) \
    VPN_GENERIC_STATUS_LIST(VPN_ERROR_TABLE_ROW_, prefix, )
