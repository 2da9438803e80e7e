// Sealed memory files. See CSealedFile.h.
#include "platform/CSealedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

int CSealedFile::Create(const char* name, std::span<const unsigned char> bytes, CScopedFd& out)
{
    out.reset();
    unsigned int flags = MFD_CLOEXEC | MFD_ALLOW_SEALING;
#ifdef MFD_EXEC
    // Where the kernel can refuse to execute memory files by default, ask for it explicitly.
    CScopedFd fd(::memfd_create(name, flags | MFD_EXEC));
    if (!fd.valid() && errno == EINVAL) fd.reset(::memfd_create(name, flags));
#else
    CScopedFd fd(::memfd_create(name, flags));
#endif
    if (!fd.valid()) return errno;
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        written += static_cast<size_t>(n);
    }
    if (::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) return errno;
    if (::lseek(fd.get(), 0, SEEK_SET) != 0) return errno;
    out = std::move(fd);
    return 0;
}

std::string CSealedFile::PathOf(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}
