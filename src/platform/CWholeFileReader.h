// Reads one regular file whole into memory, within a size limit, for the library's many
// small readers (configuration, catalogues, preference and profile files, /proc records).
// Only a regular file is read: opening is non-blocking, so a FIFO or device put in a file's
// place is refused instead of blocking the caller or reading forever. The file is read
// until its end rather than trusting the size it claims (wrong for /proc files and for a
// file that changes meanwhile); a file found larger than the limit is refused, or cut at
// the limit when the caller asks for its beginning only.
//
// For a secret file every buffer the reader gives up (a smaller one it outgrew, the whole
// content on failure) is zeroed through the caller's wipe function, so nothing of the file
// is left in freed memory.
//
// Answers errno values, as the host calls do; the caller turns them into its own status
// and log lines. Static only; any thread may call it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class CWholeFileReader
{
public:
    // The stage at which a read stopped.
    enum class Step {
        NONE,         // read whole
        OPEN,         // open failed (errno of open)
        FSTAT,        // fstat failed (errno of fstat)
        NOT_REGULAR,  // not a regular file: EISDIR for a folder, EINVAL otherwise
        TOO_LARGE,    // larger than the limit: EFBIG
        READ,         // read failed (errno of read)
        NO_MEMORY,    // no memory for the content: ENOMEM
    };

    struct Result {
        int error = 0;  // 0, or an errno value
        Step step = Step::NONE;

        bool ok() const { return error == 0; }
        // "open", "fstat" or "read" when that call failed; null otherwise.
        const char* FailedCall() const;
    };

    // Zeroes a buffer before it is given up; must not be dropped by the optimiser.
    using WipeFunction = void (*)(void* p, size_t bytes);

    struct Options {
        size_t maxSize = 0;  // largest content accepted, in bytes
        // A larger file yields its first maxSize bytes instead of TOO_LARGE.
        bool truncate = false;
        // Non-null for a secret: every buffer given up is zeroed by it.
        WipeFunction wipe = nullptr;
    };

    // Replaces out with the file's content. On failure out is empty, except after a read
    // error without wipe, where it holds the bytes read before the error.
    static Result Read(const std::string& path, const Options& options, std::string& out);
    static Result Read(const std::string& path, const Options& options,
                       std::vector<unsigned char>& out);
    static Result Read(const std::string& path, const Options& options, std::vector<char>& out);

    // A wipe function for secrets that need no other treatment (explicit_bzero).
    static void Zero(void* p, size_t bytes) noexcept;
};
