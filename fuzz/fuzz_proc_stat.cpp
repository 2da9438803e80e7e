// Process records from /proc: the command name in stat is chosen by whoever started the
// process, so the stat and status parsers take arbitrary bytes.
#include "platform/CProcessTable.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    kinfo_proc record{};
    if (CProcessTable::ParseStat(text, size, record)) {
        // The name is always terminated within its field.
        if (strnlen(record.p_comm, sizeof(record.p_comm)) >= sizeof(record.p_comm)) __builtin_trap();
    }
    CProcessTable::ParseStatusUids(text, size, record);
    return 0;
}
