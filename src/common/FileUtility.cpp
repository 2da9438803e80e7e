// Whole-file reads and extensions (see FileUtility.h).
#include "common/FileUtility.h"

#include "common/StatusCodes.h"
#include "platform/CWholeFileReader.h"

#include <cctype>
#include <cstdint>

namespace {

constexpr long kGlobalErrorUnknown = VPN_STATUS(StatusComponent::GLOBAL, 14);

// The whole file, however long; only a regular file is read.
template <typename Buffer>
bool readWhole(const std::string& path, Buffer& out)
{
    CWholeFileReader::Options options;
    options.maxSize = SIZE_MAX;
    if (!CWholeFileReader::Read(path, options, out).ok()) {
        out.clear();  // nothing of a file cut short by a read error
        return false;
    }
    return true;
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
