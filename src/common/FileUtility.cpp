// Whole-file reads and extensions (see FileUtility.h).
#include "common/FileUtility.h"

#include "common/StatusCodes.h"

#include <cctype>
#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr long kGlobalErrorUnknown = VPN_STATUS(StatusComponent::GLOBAL, 14);
constexpr size_t kReadBlockSize = 65536;

// Reads until the end of the file rather than trusting the size it claims, which is
// wrong for files that change meanwhile and for special files.
template <typename Buffer>
bool readWholeUnchecked(const std::string& path, Buffer& out)
{
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return false;
    }
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
        out.reserve(static_cast<size_t>(st.st_size));
    }
    size_t used = 0;
    for (;;) {
        out.resize(used + kReadBlockSize);
        const ssize_t got = ::read(fd, out.data() + used, kReadBlockSize);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            ::close(fd);
            out.clear();
            return false;
        }
        if (got == 0) {
            break;
        }
        used += static_cast<size_t>(got);
    }
    out.resize(used);
    ::close(fd);
    return true;
}

template <typename Buffer>
bool readWhole(const std::string& path, Buffer& out)
{
    try {
        return readWholeUnchecked(path, out);
    } catch (const std::exception&) {  // no memory for the file
        Buffer().swap(out);
        return false;
    }
}

}  // namespace

FileUtility::FileUtility(const std::string& path) : m_path(path) {}

std::vector<unsigned char> FileUtility::readBytes(long& status) const
{
    std::vector<unsigned char> bytes;
    status = readWhole(m_path, bytes) ? GLOBAL_SUCCESS : GLOBAL_ERROR_BAD_HANDLE;
    return bytes;
}

std::string FileUtility::readString(long& status) const
{
    std::string text;
    status = readWhole(m_path, text) ? GLOBAL_SUCCESS : kGlobalErrorUnknown;
    return text;
}

std::string FileUtility::getFileExtension(const std::string& path)
{
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) {
        return std::string();
    }
    std::string extension = path.substr(dot + 1);
    for (char& c : extension) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return extension;
}
