// In-process gzip decompression. See GzipFileInflater.h.
#include "connect/GzipFileInflater.h"

#include "common/CAppLog.h"
#include "common/StatusCodes.h"
#include "platform/CScopedFd.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace {

// zlib's stream, ended on every path.
class InflateStream
{
public:
    InflateStream()
    {
        // 15 window bits plus 16: a gzip wrapper only (its header and CRC checked).
        m_ok = inflateInit2(&m_stream, 15 + 16) == Z_OK;
    }
    ~InflateStream()
    {
        // The stream may be ended only if its initialization succeeded.
        if (m_ok) inflateEnd(&m_stream);
    }
    // A copy would share zlib's internal state with the original, and both destructors would end
    // it.
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;
    bool ok() const { return m_ok; }
    z_stream& get() { return m_stream; }

private:
    // Zeroed because inflateInit2 reads the allocator and input fields; null allocators select
    // zlib's defaults.
    z_stream m_stream{};
    bool m_ok = false;
};

}  // namespace

long GzipFileInflater::inflateStream(const std::function<ssize_t(uint8_t*, size_t)>& read,
                                     const std::function<bool(const uint8_t*, size_t)>& write, uint64_t maxBytes)
{
    InflateStream stream;
    if (!stream.ok()) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "inflateInit2", GLOBAL_ERROR_UNEXPECTED);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    z_stream& z = stream.get();
    std::array<uint8_t, 16384> in{};
    std::array<uint8_t, 65536> out{};
    uint64_t total = 0;
    int zrc = Z_OK;
    // Runs until zlib reports the end of the first gzip member. Bytes after that member are not
    // decoded.
    while (zrc != Z_STREAM_END) {
        // Input is fetched only once the last block is used up, since a small block can expand to
        // more than one output buffer.
        if (z.avail_in == 0) {
            const ssize_t n = read(in.data(), in.size());
            if (n < 0) return GLOBAL_ERROR_BAD_HANDLE;
            // The stream has not ended yet at this point, so the input is truncated or empty.
            if (n == 0) {
                CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "gzip data ends before its stream does");
                return GLOBAL_ERROR_UNEXPECTED;
            }
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(n);
        }
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        zrc = inflate(&z, Z_NO_FLUSH);
        if (zrc != Z_OK && zrc != Z_STREAM_END) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "inflate failed: %d", zrc);
            return GLOBAL_ERROR_UNEXPECTED;
        }
        const size_t produced = out.size() - z.avail_out;
        total += produced;
        // Checked before the write, so the writer never gets more than maxBytes. With a limit of
        // 100000, a first full block of 65536 is written, and a second would make 131072 and is
        // refused. Reaching the limit exactly is allowed.
        if (total > maxBytes) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "inflated data larger than %llu bytes",
                          static_cast<unsigned long long>(maxBytes));
            return GLOBAL_ERROR_UNEXPECTED;
        }
        // A round may produce nothing, for example while the header is read. The checksum is
        // verified only at the stream's end, so blocks already written must be discarded when the
        // call fails.
        if (produced != 0 && !write(out.data(), produced)) return GLOBAL_ERROR_BAD_HANDLE;
    }
    return 0;
}

long GzipFileInflater::InflateBuffer(std::span<const uint8_t> input, std::string& output, uint64_t maxBytes)
{
    output.clear();
    size_t offset = 0;
    return inflateStream(
        [&](uint8_t* buffer, size_t size) {
            // Offset never passes the input's size, so the subtraction cannot wrap. At the end n
            // is 0, which inflateStream takes as the end of input. On failure the output may hold
            // a partial result.
            const size_t n = std::min(size, input.size() - offset);
            if (n != 0) std::memcpy(buffer, input.data() + offset, n);
            offset += n;
            return static_cast<ssize_t>(n);
        },
        [&](const uint8_t* data, size_t size) {
            output.append(reinterpret_cast<const char*>(data), size);
            return true;
        },
        maxBytes);
}

long GzipFileInflater::InflateFile(const std::string& source, const std::string& destination, uint64_t maxBytes)
{
    if (source.empty() || destination.empty()) return GLOBAL_ERROR_BAD_PARAMETER;
    CScopedFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in) {
        // Saved at once, because the logging call may change errno.
        const int error = errno;
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "open of %s failed: %s", source.c_str(), strerror(error));
        return GLOBAL_ERROR_BAD_HANDLE;
    }
    // O_EXCL refuses an existing destination, and this early return leaves that file in place.
    CScopedFd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) {
        const int error = errno;
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "open of %s failed: %s", destination.c_str(), strerror(error));
        return GLOBAL_ERROR_BAD_HANDLE;
    }
    long rc = inflateStream(
        [&](uint8_t* buffer, size_t size) {
            ssize_t n = 0;
            do {
                n = ::read(in.get(), buffer, size);
            } while (n < 0 && errno == EINTR);
            return n;
        },
        [&](const uint8_t* data, size_t size) {
            size_t done = 0;
            while (done < size) {
                const ssize_t n = ::write(out.get(), data + done, size - done);
                if (n < 0 && errno == EINTR) continue;
                // A write of 0 bytes counts as a failure; otherwise the loop could run forever.
                if (n <= 0) return false;
                done += static_cast<size_t>(n);
            }
            return true;
        },
        maxBytes);
    // Some file systems report a failed write only at close, so success is declared after it.
    if (rc == 0 && out.close() != 0) rc = GLOBAL_ERROR_BAD_HANDLE;
    if (rc != 0) {
        // No partial output is left for anyone to load.
        (void)::unlink(destination.c_str());
    }
    return rc;
}
