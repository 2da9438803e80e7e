// Whole binary file reader and writer (see CBinaryFile.h).
#include "common/CBinaryFile.h"

#include "common/CAppLog.h"
#include "common/CAtomicFile.h"
#include "common/StatusCodes.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

long CBinaryFile::Read(std::string path, unsigned char*& data, unsigned int& size)
{
    data = nullptr;
    size = 0;
    if (path.empty()) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "Read", GLOBAL_ERROR_BAD_PARAMETER,
                              "tstrFile empty");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) {
            ::close(fd);
        }
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "Read", GLOBAL_ERROR_BAD_HANDLE,
                              "file.is_open");
        return GLOBAL_ERROR_BAD_HANDLE;
    }
    // The size is checked in 64 bits: a file of 4 GiB or more must not pass as a small one.
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    if (fileSize > MAX_FILE_SIZE) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "File size exceeds the limit allowed.");
        ::close(fd);
        return GLOBAL_ERROR_BAD_HANDLE;
    }
    const unsigned int length = static_cast<unsigned int>(fileSize);
    unsigned char* buffer = new (std::nothrow) unsigned char[length];
    if (buffer == nullptr) {
        ::close(fd);
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "Read", GLOBAL_ERROR_BAD_HANDLE,
                              "file.read");
        return GLOBAL_ERROR_BAD_HANDLE;
    }
    unsigned int done = 0;
    while (done < length) {
        const ssize_t got = ::read(fd, buffer + done, length - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {  // an error, or the file shrank while it was read
            ::close(fd);
            delete[] buffer;
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "Read", GLOBAL_ERROR_BAD_HANDLE,
                                  "file.read");
            return GLOBAL_ERROR_BAD_HANDLE;
        }
        done += static_cast<unsigned int>(got);
    }
    ::close(fd);
    data = buffer;
    size = length;
    return GLOBAL_SUCCESS;
}

long CBinaryFile::Write(std::string path, const unsigned char* data, unsigned int size)
{
    if (path.empty() || (data == nullptr && size != 0)) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    const long rc = CAtomicFile::WriteFile(path, data, size, CAtomicFile::MODE_MACHINE_WIDE,
                                           CAtomicFile::KEEP_EXISTING_MODE);
    if (rc == GLOBAL_SUCCESS || rc == GLOBAL_ERROR_BAD_PARAMETER) {
        return rc;
    }
    return GLOBAL_ERROR_BAD_HANDLE;
}
