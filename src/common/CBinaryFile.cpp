// Whole binary file reader and writer (see CBinaryFile.h).
#include "common/CBinaryFile.h"

#include "common/CAppLog.h"
#include "common/CAtomicFile.h"
#include "common/StatusCodes.h"
#include "platform/CWholeFileReader.h"

#include <cstring>
#include <new>
#include <vector>

// Moves whole files between disk and memory, leaving the file access to CWholeFileReader and
// CAtomicFile and reducing their detailed results to a few status codes. Read clears both outputs
// first and sets them only after the last step that can fail, so an error never hands out a
// partial buffer. Write checks its arguments and then replaces the file in one call.
long CBinaryFile::Read(std::string path, unsigned char*& data, unsigned int& size)
{
    data = nullptr;
    size = 0;
    if (path.empty()) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "Read", GLOBAL_ERROR_BAD_PARAMETER,
                              "tstrFile empty");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    CWholeFileReader::Options options;
    options.maxSize = MAX_FILE_SIZE;
    std::vector<unsigned char> contents;
    const CWholeFileReader::Result read = CWholeFileReader::Read(path, options, contents);
    // Only NONE goes on to the copy. There is no default case, so a new failing step needs its own
    // case here or it would be treated as a successful read.
    switch (read.step) {
    case CWholeFileReader::Step::NONE:
        break;
    case CWholeFileReader::Step::OPEN:
    case CWholeFileReader::Step::FSTAT:
    case CWholeFileReader::Step::NOT_REGULAR:
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "Read", GLOBAL_ERROR_BAD_HANDLE,
                              "file.is_open");
        return GLOBAL_ERROR_BAD_HANDLE;
    case CWholeFileReader::Step::TOO_LARGE:
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "File size exceeds the limit allowed.");
        return GLOBAL_ERROR_BAD_HANDLE;
    case CWholeFileReader::Step::READ:
    case CWholeFileReader::Step::NO_MEMORY:
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "Read", GLOBAL_ERROR_BAD_HANDLE,
                              "file.read");
        return GLOBAL_ERROR_BAD_HANDLE;
    }
    // The caller's copy is an array of its own, released with delete[].
    const unsigned int length = static_cast<unsigned int>(contents.size());
    // A failed allocation gives null here instead of an exception. A length of 0 still gives a
    // non-null pointer, so an empty file is not mistaken for a lack of memory.
    unsigned char* buffer = new (std::nothrow) unsigned char[length];
    if (buffer == nullptr) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "Read", GLOBAL_ERROR_BAD_HANDLE,
                              "file.read");
        return GLOBAL_ERROR_BAD_HANDLE;
    }
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (length > 0) {
        std::memcpy(buffer, contents.data(), length);
    }
    data = buffer;
    size = length;
    return GLOBAL_SUCCESS;
}

long CBinaryFile::Write(std::string path, const unsigned char* data, unsigned int size)
{
    // Null data is accepted together with size 0, which describes an empty file.
    if (path.empty() || (data == nullptr && size != 0)) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    const long rc = CAtomicFile::WriteFile(path, data, size, CAtomicFile::MODE_MACHINE_WIDE,
                                           CAtomicFile::KEEP_EXISTING_MODE);
    // A bad parameter, such as a path that names a folder, is passed on as it is; other failures,
    // 0xFE000009 among them, become GLOBAL_ERROR_BAD_HANDLE.
    if (rc == GLOBAL_SUCCESS || rc == GLOBAL_ERROR_BAD_PARAMETER) {
        return rc;
    }
    return GLOBAL_ERROR_BAD_HANDLE;
}
