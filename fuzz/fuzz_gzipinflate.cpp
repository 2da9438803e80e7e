// Fuzz target: the in-process inflation of a gzip file the gateway sent (the posture
// library). Input: the compressed bytes. Whatever they are: a success gives at most the
// limit's bytes and the same again (the inflation is deterministic); a failure is a status,
// never a crash or a hang.
#include "connect/GzipFileInflater.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr uint64_t kLimit = 1 << 20;
    const std::span<const uint8_t> input(data, size);
    std::string first;
    const long rc = GzipFileInflater::InflateBuffer(input, first, kLimit);
    if (rc == 0) {
        if (first.size() > kLimit) __builtin_trap();
        std::string second;
        if (GzipFileInflater::InflateBuffer(input, second, kLimit) != 0 || second != first) __builtin_trap();
    }
    return 0;
}
