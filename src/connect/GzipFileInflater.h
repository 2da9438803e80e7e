// Decompresses a gzip file the gateway sent (the posture library comes compressed) in the
// process, with zlib: no outside program, no shell. The output is a new file (created
// exclusively, never through a symbolic link, mode 0600) of at most a given size, so a
// small file cannot fill the disk; a stream that is damaged or ends early fails and leaves
// no output behind. Static only; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <sys/types.h>

class GzipFileInflater
{
public:
    static constexpr uint64_t DEFAULT_MAX_OUTPUT_BYTES = 256ULL * 1024 * 1024;

    // 0, or GLOBAL_ERROR_BAD_PARAMETER for a path missing, GLOBAL_ERROR_BAD_HANDLE when a
    // file cannot be opened or written, GLOBAL_ERROR_UNEXPECTED for data that is no
    // complete gzip stream or inflates past maxBytes.
    static long InflateFile(const std::string& source, const std::string& destination,
                            uint64_t maxBytes = DEFAULT_MAX_OUTPUT_BYTES);
    // The same from memory into memory.
    static long InflateBuffer(std::span<const uint8_t> input, std::string& output, uint64_t maxBytes);

private:
    // Pulls input through read (bytes read, 0 at the end, -1 on failure) and hands every
    // inflated piece to write (false stops).
    static long inflateStream(const std::function<ssize_t(uint8_t*, size_t)>& read,
                              const std::function<bool(const uint8_t*, size_t)>& write, uint64_t maxBytes);
};
