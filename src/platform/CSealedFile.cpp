// Sealed memory files. See CSealedFile.h.
#include "platform/CSealedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

// Older C library headers lack the flags; the kernel's values.
#ifndef MFD_NOEXEC_SEAL
#define MFD_NOEXEC_SEAL 0x0008U
#endif
#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

int CSealedFile::Create(const char* name, std::span<const unsigned char> bytes, CScopedFd& out, Contents contents)
{
    out.reset();
    const unsigned int flags = MFD_CLOEXEC | MFD_ALLOW_SEALING;
    // Say whether the file is to be executable: where vm.memfd_noexec makes memory files
    // non-executable by default, a program run from one could not start, and where it
    // forbids executable ones, a file that asks for neither is refused. A kernel that does
    // not know the flags (EINVAL) has no such setting; one whose setting forbids executable
    // memory files answers EACCES for code, which the caller reports.
    CScopedFd fd(::memfd_create(name, flags | (contents == Contents::CODE ? MFD_EXEC : MFD_NOEXEC_SEAL)));
    if (!fd.valid() && errno == EINVAL) fd.reset(::memfd_create(name, flags));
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

const char* CSealedFile::DescribeError(int error)
{
    return error == EACCES ? "the kernel's vm.memfd_noexec setting forbids executable memory files (set it to 0 or 1)"
               : nullptr;
}
