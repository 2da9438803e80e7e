// The content check of a verifier that knows paths only. See IVerifyFileSignature.h.
#include "common/IVerifyFileSignature.h"

#include "common/CAppLog.h"
#include "common/StatusCodes.h"
#include "platform/CSealedFile.h"
#include "platform/CWholeFileReader.h"

// Lets a verifier that takes only a path vouch for bytes: the file is read once, up to
// MAX_CHECKED_FILE_SIZE, the bytes go into a sealed memory file, and IsValid runs on that file's
// path. The caller thus gets in content the same bytes that were checked, even if the file at path
// changes meanwhile. content is filled only when IsValid returns 0.
long IVerifyFileSignature::IsValidContent(const char* path, std::vector<const char*> expectedSigners,
                                          unsigned long long killDate, const char* originalName,
                                          const char* fileVersion, std::vector<unsigned char>& content)
{
    content.clear();
    if (path == nullptr) return GLOBAL_ERROR_BAD_PARAMETER;
    CWholeFileReader::Options options;
    options.maxSize = MAX_CHECKED_FILE_SIZE;
    std::vector<unsigned char> bytes;
    const CWholeFileReader::Result read = CWholeFileReader::Read(path, options, bytes);
    if (!read.ok()) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, read.FailedCall() ? read.FailedCall() : "CWholeFileReader",
                              read.error, "%s", path);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    CScopedFd sealed;
    const int error = CSealedFile::Create("verified", bytes, sealed, CSealedFile::Contents::DATA);
    if (error != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "memfd_create", error);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // The path is derived from the open descriptor, so sealed has to stay open until IsValid
    // returns.
    const long rc = IsValid(CSealedFile::PathOf(sealed.get()).c_str(), std::move(expectedSigners), killDate,
                            originalName, fileVersion);
    if (rc == 0) content = std::move(bytes);
    return rc;
}
