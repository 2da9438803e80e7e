// Kernel TCP tables (/proc/net/tcp, tcp6): any local process adds rows by opening sockets,
// and the row parser and the table search take arbitrary bytes. Every row of an open socket that
// parses must also be found by the search for its own ends.
#include "platform/CTcpSocketOwner.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    const char* end = text + size;
    const char* line = text;
    while (line < end) {
        const void* newline = std::memchr(line, '\n', static_cast<size_t>(end - line));
        const char* stop = newline != nullptr ? static_cast<const char*>(newline) : end;
        CTcpSocketOwner::Entry entry{};
        if (CTcpSocketOwner::ParseLine(line, static_cast<size_t>(stop - line), entry) &&
            CTcpSocketOwner::IsOwnedState(entry.state) && stop - line <= 512) {
            uid_t uid = 0;
            if (!CTcpSocketOwner::FindInTable(text, size, entry.local, entry.remote, uid)) {
                __builtin_trap();
            }
        }
        line = stop + 1;
    }
    return 0;
}
