// Whole-file reader; see CWholeFileReader.h.
#include "platform/CWholeFileReader.h"

#include "platform/CScopedFd.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The first growth of a buffer that a file outgrew (a /proc file claims size 0).
constexpr size_t WHOLE_FILE_MIN_GROWTH = 4096;

using WholeFileResult = CWholeFileReader::Result;
using WholeFileStep = CWholeFileReader::Step;

size_t saturatingAdd(size_t a, size_t b)
{
    return a > SIZE_MAX - b ? SIZE_MAX : a + b;
}

// Wipes (when asked) and empties the buffer, which keeps its storage.
template <typename Buffer>
void discardContent(Buffer& buffer, CWholeFileReader::WipeFunction wipe)
{
    if (wipe != nullptr && buffer.size() > 0) {
        wipe(buffer.data(), buffer.size());
    }
    buffer.clear();
}

// Moves the first `used` bytes into a buffer of newSize bytes. A secret's old buffer is
// wiped before it is freed; otherwise the container grows in place where it can.
template <typename Buffer>
void growBuffer(Buffer& buffer, size_t used, size_t newSize, CWholeFileReader::WipeFunction wipe)
{
    if (wipe == nullptr) {
        buffer.resize(newSize);
        return;
    }
    Buffer larger(newSize, 0);
    if (used > 0) {
        std::memcpy(larger.data(), buffer.data(), used);
    }
    if (buffer.size() > 0) {
        wipe(buffer.data(), buffer.size());
    }
    buffer.swap(larger);
}

template <typename Buffer>
WholeFileResult readWholeInto(const std::string& path, const CWholeFileReader::Options& options,
                              Buffer& out)
{
    discardContent(out, options.wipe);
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    CScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) {
        return {errno, WholeFileStep::OPEN};
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return {errno, WholeFileStep::FSTAT};
    }
    if (!S_ISREG(st.st_mode)) {
        return {S_ISDIR(st.st_mode) ? EISDIR : EINVAL, WholeFileStep::NOT_REGULAR};
    }
    const size_t claimed = st.st_size < 0 ? 0 : static_cast<size_t>(st.st_size);
    if (claimed > options.maxSize && !options.truncate) {
        return {EFBIG, WholeFileStep::TOO_LARGE};
    }
    // One byte beyond the limit is read to notice a file that grew past it; a truncating
    // read stops at the limit.
    const size_t limit = options.truncate ? options.maxSize : saturatingAdd(options.maxSize, 1);
    size_t used = 0;
    WholeFileResult result;
    try {
        out.resize(std::min(saturatingAdd(claimed, 1), limit));
        for (;;) {
            if (used == out.size()) {
                if (used >= limit) {
                    break;
                }
                const size_t doubled = used > SIZE_MAX / 2 ? SIZE_MAX : used * 2;
                const size_t wanted = std::max(doubled, WHOLE_FILE_MIN_GROWTH);
                growBuffer(out, used, std::min(wanted, limit), options.wipe);
            }
            const ssize_t got = ::read(fd.get(), out.data() + used, out.size() - used);
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                result = {errno, WholeFileStep::READ};
                break;
            }
            if (got == 0) {
                break;
            }
            used += static_cast<size_t>(got);
        }
    } catch (const std::bad_alloc&) {
        result = {ENOMEM, WholeFileStep::NO_MEMORY};
    } catch (const std::length_error&) {
        result = {ENOMEM, WholeFileStep::NO_MEMORY};
    }
    if (result.ok() && used > options.maxSize) {
        result = {EFBIG, WholeFileStep::TOO_LARGE};
    }
    if (result.ok() || (result.step == WholeFileStep::READ && options.wipe == nullptr)) {
        // Shrinking keeps the storage: nothing is given up. Bytes past `used` were never
        // written by a read.
        out.resize(std::min(used, out.size()));
    } else {
        discardContent(out, options.wipe);
    }
    return result;
}

}  // namespace

const char* CWholeFileReader::Result::FailedCall() const
{
    switch (step) {
    case Step::OPEN: return "open";
    case Step::FSTAT: return "fstat";
    case Step::READ: return "read";
    default: return nullptr;
    }
}

CWholeFileReader::Result CWholeFileReader::Read(const std::string& path, const Options& options,
                                                std::string& out)
{
    return readWholeInto(path, options, out);
}

CWholeFileReader::Result CWholeFileReader::Read(const std::string& path, const Options& options,
                                                std::vector<unsigned char>& out)
{
    return readWholeInto(path, options, out);
}

CWholeFileReader::Result CWholeFileReader::Read(const std::string& path, const Options& options,
                                                std::vector<char>& out)
{
    return readWholeInto(path, options, out);
}

void CWholeFileReader::Zero(void* p, size_t bytes) noexcept
{
    explicit_bzero(p, bytes);
}
