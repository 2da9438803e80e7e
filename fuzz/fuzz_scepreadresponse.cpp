// Fuzz target for the SCEP transport's reply reader: the input is what a server sends before
// it closes the connection, read through a socket pair with a small cap. Whatever fits the
// cap is read whole and unchanged; more is refused; nothing is read beyond the cap.
#include "enroll/ScepTransport.h"

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
constexpr size_t kReadFuzzCap = 2048;
constexpr int kReadFuzzTimeoutMs = 1000;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A socket buffer holds the whole input: cap the input well below it.
    if (size > 4 * kReadFuzzCap) return 0;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
    CScopedFd ours(pair[0]);
    CScopedFd theirs(pair[1]);
    // The first byte cuts the input into two sends, so replies also arrive in pieces.
    const size_t first = size == 0 ? 0 : std::min<size_t>(data[0] * 8u, size);
    if ((first != 0 && ::send(theirs.get(), data, first, 0) != static_cast<ssize_t>(first)) ||
        (size > first && ::send(theirs.get(), data + first, size - first, 0) != static_cast<ssize_t>(size - first)))
        std::abort();
    theirs.reset();
    std::vector<char> buffer;
    const long length = scep_read_response(ours.get(), buffer, kReadFuzzTimeoutMs, kReadFuzzCap);
    if (size > kReadFuzzCap) {
        if (length != -1 || !buffer.empty()) __builtin_trap();
        return 0;
    }
    if (size == 0) {
        if (length > 0) __builtin_trap();
        return 0;
    }
    if (length != static_cast<long>(size) || buffer.size() != size || std::memcmp(buffer.data(), data, size) != 0)
        __builtin_trap();
    return 0;
}
