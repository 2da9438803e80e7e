// Installed-package manifest and "update.txt" (see CInstalledManifestInfo.h).
#include "common/CInstalledManifestInfo.h"

#include "common/CAppLog.h"
#include "common/CAtomicFile.h"
#include "common/CBinaryFile.h"
#include "common/CStoragePath.h"
#include "common/CStringUtils.h"
#include "platform/CWholeFileReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace {

// The writer stamps this version and the parser accepts nothing above it, so files of version 0
// and 1 are readable. Raising it also widens what ParseManifest accepts, so the parser has to
// understand the new layout first.
constexpr uint32_t kWrittenFormatVersion = 1;
// Longest first line of "update.txt" that is read; a version is a few characters.
constexpr size_t kMaxUpdateTxtLine = 1024;

std::string currentInstallDir()
{
    return CStoragePath::Roots::System().installDir;
}

std::string manifestPathIn(const std::string& directory)
{
    return directory + "/" + CInstalledManifestInfo::MANIFEST_FILE_NAME;
}

// Reads the manifest image front to back; every read is bounded by what is left.
class ManifestReader
{
public:
    // Borrows the buffer without copying, so the bytes must outlive the reader. ParseManifest uses
    // one reader for its whole run, and each read continues where the last one stopped.
    ManifestReader(const unsigned char* data, size_t size) : m_data(data), m_size(size) {}

    // The offset moves only after a bounds check, so it never passes m_size and this unsigned
    // subtraction cannot wrap.
    size_t left() const { return m_size - m_offset; }

    // Words are little-endian whatever the host's byte order: 01 02 00 00 reads as 0x0201, which
    // is 513. With fewer than four bytes left, neither the offset nor value changes.
    bool readWord(uint32_t& value)
    {
        if (left() < 4) {
            return false;
        }
        const unsigned char* p = m_data + m_offset;
        value = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
        m_offset += 4;
        return true;
    }

    // One string: its length (NUL included) and its bytes. The last byte stands for the
    // NUL whatever it holds; the text ends at the first NUL.
    bool readString(std::string& text)
    {
        uint32_t length = 0;
        if (!readWord(length)) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "ManifestReader::readWord",
                                  GLOBAL_ERROR_BAD_PARAMETER, "file ends before a string's length");
            return false;
        }
        // The length counts the NUL, so an empty string is stored as length 1 and 0 is never
        // valid; letting 0 through would wrap length - 1 below. The comparison with left() keeps
        // the text and the skip inside the buffer.
        if (length == 0 || length > CInstalledManifestInfo::MAX_STRING_LENGTH ||
            length > left()) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "ManifestReader::readString",
                                  GLOBAL_ERROR_BAD_PARAMETER,
                                  "string length %u invalid, %zu bytes left", length, left());
            return false;
        }
        const char* begin = reinterpret_cast<const char*>(m_data + m_offset);
        const size_t usable = length - 1;
        // With length 4 and the bytes 'a' 'b' NUL 'x', the text is "ab", yet the offset still
        // moves by 4, so the next record starts at the right place.
        text.assign(begin, ::strnlen(begin, usable));
        m_offset += length;
        return true;
    }

private:
    const unsigned char* m_data;
    size_t m_size;
    size_t m_offset = 0;
};

// Counterpart of readWord, lowest byte first: 513 is written as 01 02 00 00.
void putWord(std::string& image, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8) {
        image.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

// Counterpart of readString: "7.1" becomes the word 4, its three characters and a NUL. The size
// must be below MAX_STRING_LENGTH, which BuildManifest checks first, or readString would refuse
// the result.
void putString(std::string& image, const std::string& text)
{
    putWord(image, static_cast<uint32_t>(text.size() + 1));
    image.append(text);
    image.push_back('\0');
}

}  // namespace

// Any value other than MANIFEST_DATA_PATH_LEGACY selects the current install directory.
CInstalledManifestInfo::CInstalledManifestInfo(eManifestDataPath which)
    : CInstalledManifestInfo(which == MANIFEST_DATA_PATH_LEGACY ? std::string(LEGACY_INSTALL_DIR)
                                                                : currentInstallDir())
{
}

// Loads at once. A constructor returns no status, so the outcome stays in m_loadStatus, and a
// failed load leaves an object with no entries.
CInstalledManifestInfo::CInstalledManifestInfo(const std::string& directory)
    : m_manifestPath(manifestPathIn(directory))
{
    loadInstalledFileData();
}

CInstalledManifestInfo::~CInstalledManifestInfo() = default;

// Types stored as entries and written back. Together with IsSkippedType this decides how a record
// is parsed: a type in neither list stops the whole parse, so a new type must be added to one of
// the two.
bool CInstalledManifestInfo::IsKeptType(ManifestFileType type)
{
    switch (type) {
    case 1: case 2: case 4: case 13: case 17: case 18:
        return true;
    default:
        return false;
    }
}

// Types whose records have the same two strings, which are read only to reach the next record.
// They never become entries, so a later WriteFile does not carry them over.
bool CInstalledManifestInfo::IsSkippedType(ManifestFileType type)
{
    switch (type) {
    case 3: case 5: case 8: case 9: case 10: case 11:
        return true;
    default:
        return false;
    }
}

// Layout: two header words, then records of a type word, a version string and a file id string. On
// any failure entries is left empty, because records are collected in a local list and handed over
// only at the end.
long CInstalledManifestInfo::ParseManifest(const unsigned char* data, size_t size,
                                           std::list<InstalledManifestEntry>& entries)
{
    entries.clear();
    if (data == nullptr && size != 0) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    ManifestReader reader(data, size);
    uint32_t formatVersion = 0;
    uint32_t secondWord = 0;
    if (!reader.readWord(formatVersion) || !reader.readWord(secondWord)) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "ManifestReader::readWord",
                              GLOBAL_ERROR_BAD_PARAMETER, "file ends inside the header");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    // Version 0 is accepted with any second word, version 1 only with a second word of 0, and
    // version 2 or higher is refused.
    if (formatVersion > kWrittenFormatVersion ||
        (formatVersion == kWrittenFormatVersion && secondWord != 0)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Unsupported manifest version");
        return GLOBAL_ERROR_NOT_IMPLEMENTED;
    }

    std::list<InstalledManifestEntry> parsed;
    // Where each file id stands, so a repeated id updates its entry without a search.
    std::unordered_map<std::string, std::list<InstalledManifestEntry>::iterator> byId;
    while (reader.left() != 0) {
        uint32_t type = 0;
        if (!reader.readWord(type)) {
            break;  // fewer than four bytes left over: the records before them stand
        }
        if (!IsKeptType(type) && !IsSkippedType(type)) {
            // Nothing tells how long this record is, so nothing after it can be read.
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unknown file type %d", static_cast<int>(type));
            return GLOBAL_ERROR_BAD_PARAMETER;
        }
        std::string version;
        std::string fileId;
        if (!reader.readString(version) || !reader.readString(fileId)) {
            return GLOBAL_ERROR_BAD_PARAMETER;  // logged by the reader
        }
        if (!IsKeptType(type)) {
            continue;
        }
        // For a repeated id the later record wins but the entry keeps its first position: A=1,
        // B=1, A=2 gives A=2, B=1.
        auto found = byId.find(fileId);
        if (found != byId.end()) {
            found->second->type = type;
            found->second->version = std::move(version);
        } else {
            // The id is copied here because the next line moves it into the map. List iterators
            // stay valid as the list grows, which the map relies on; a vector's would not.
            parsed.push_back(InstalledManifestEntry{fileId, type, std::move(version)});
            byId.emplace(std::move(fileId), std::prev(parsed.end()));
        }
    }
    entries = std::move(parsed);
    return GLOBAL_SUCCESS;
}

long CInstalledManifestInfo::loadInstalledFileData()
{
    m_entries.clear();
    m_loadStatus = GLOBAL_SUCCESS;

    struct stat st {};
    if (::stat(m_manifestPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        // Whatever made stat fail, and anything other than a regular file at the path, counts as
        // success with an empty list.
        return m_loadStatus;  // not installed: no entries
    }
    if (static_cast<uint64_t>(st.st_size) > MAX_MANIFEST_SIZE) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "stat", GLOBAL_ERROR_BAD_HANDLE,
                              "manifest of %lld bytes is too large",
                              static_cast<long long>(st.st_size));
        m_loadStatus = GLOBAL_ERROR_BAD_HANDLE;
        return m_loadStatus;
    }
    unsigned char* data = nullptr;
    unsigned int size = 0;
    long rc = CBinaryFile::Read(m_manifestPath, data, size);
    // Takes ownership before the status is looked at, so the buffer is released on every path
    // below.
    const std::unique_ptr<unsigned char[]> owned(data);
    if (rc == GLOBAL_SUCCESS && size > MAX_MANIFEST_SIZE) {  // grew since the stat
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CBinaryFile::Read", GLOBAL_ERROR_BAD_HANDLE);
        rc = GLOBAL_ERROR_BAD_HANDLE;
    } else if (rc == GLOBAL_SUCCESS) {
        rc = ParseManifest(data, size, m_entries);
    }
    m_loadStatus = rc;
    return rc;
}

// Changes only the list in memory; WriteFile makes it lasting. An entry already there is updated
// in place, so the order of the file is kept.
void CInstalledManifestInfo::AddInstalledEntry(const std::string& fileId, ManifestFileType type,
                                               const std::string& version)
{
    auto found = std::find_if(m_entries.begin(), m_entries.end(),
                              [&](const InstalledManifestEntry& e) { return e.FileIdEquals(fileId); });
    if (found != m_entries.end()) {
        found->type = type;
        found->version = version;
        return;
    }
    m_entries.push_back(InstalledManifestEntry{fileId, type, version});
}

void CInstalledManifestInfo::RemoveInstalledEntry(const std::string& fileId)
{
    m_entries.remove_if([&](const InstalledManifestEntry& e) { return e.FileIdEquals(fileId); });
}

std::list<std::pair<std::string, std::string>> CInstalledManifestInfo::GetInstalledEntries() const
{
    std::list<std::pair<std::string, std::string>> result;
    for (const InstalledManifestEntry& e : m_entries) {
        result.emplace_back(e.fileId, e.version);
    }
    return result;
}

// An empty result means either no such entry or an entry whose version is empty.
std::string CInstalledManifestInfo::GetInstalledVersion(const std::string& fileId) const
{
    for (const InstalledManifestEntry& e : m_entries) {
        if (e.FileIdEquals(fileId)) {
            return e.version;
        }
    }
    return std::string();
}

// 0 stands for "no such entry"; it is not a kept type, so a parsed entry never has it.
ManifestFileType CInstalledManifestInfo::GetInstalledType(const std::string& fileId) const
{
    for (const InstalledManifestEntry& e : m_entries) {
        if (e.FileIdEquals(fileId)) {
            return e.type;
        }
    }
    return 0;
}

long CInstalledManifestInfo::BuildManifest(const std::list<InstalledManifestEntry>& entries,
                                           std::string& image)
{
    image.clear();
    putWord(image, kWrittenFormatVersion);
    putWord(image, 0);
    for (const InstalledManifestEntry& e : entries) {
        // AddInstalledEntry accepts any type, so this filter keeps out of the file types that the
        // parser would skip or stop at.
        if (!IsKeptType(e.type)) {
            continue;
        }
        // A record is written whole or not at all; an oversized string would make the
        // file unreadable, so the whole write is refused instead.
        if (e.version.size() >= MAX_STRING_LENGTH || e.fileId.size() >= MAX_STRING_LENGTH) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR,
                                  "CInstalledManifestInfo::BuildManifest",
                                  GLOBAL_ERROR_BAD_PARAMETER, "string of entry too long");
            image.clear();
            return GLOBAL_ERROR_BAD_PARAMETER;
        }
        putWord(image, e.type);
        putString(image, e.version);
        putString(image, e.fileId);
    }
    // Same limit as in loadInstalledFileData, so a manifest written here is never too large to
    // load again.
    if (image.size() > MAX_MANIFEST_SIZE) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR,
                              "CInstalledManifestInfo::BuildManifest",
                              GLOBAL_ERROR_BAD_PARAMETER, "manifest too large");
        image.clear();
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    return GLOBAL_SUCCESS;
}

long CInstalledManifestInfo::WriteFile() const
{
    if (m_entries.empty()) {
        // An empty list is written by removing the file. A removal that fails, a missing
        // file included, is only logged: there is nothing left to write either way.
        if (::unlink(m_manifestPath.c_str()) != 0) {
            const int error = errno;
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "remove", error);
        }
        return GLOBAL_SUCCESS;
    }
    std::string image;
    // The image is complete before the file is touched, so a refused build leaves the existing
    // manifest as it was.
    long rc = BuildManifest(m_entries, image);
    if (rc != GLOBAL_SUCCESS) {
        return rc;
    }
    rc = CAtomicFile::WriteFile(m_manifestPath, image.data(), image.size(),
                                CAtomicFile::MODE_MACHINE_WIDE, CAtomicFile::KEEP_EXISTING_MODE);
    return rc;  // a failure is logged by the writer
}

std::string CInstalledManifestInfo::GetLocalUpdateTxtVersion()
{
    return GetLocalUpdateTxtVersion(currentInstallDir());
}

std::string CInstalledManifestInfo::GetLocalUpdateTxtVersion(const std::string& directory)
{
    const std::string path = directory + "/" + UPDATE_TXT_FILE_NAME;
    // Only the beginning of a regular file is read: a FIFO in its place cannot hang the
    // caller. A file that cannot be read gives an empty line; a read cut short by an error
    // still gives what came before it.
    CWholeFileReader::Options options;
    options.maxSize = kMaxUpdateTxtLine;
    options.truncate = true;
    std::string line;
    CWholeFileReader::Read(path, options, line);
    // Without a newline, find gives npos and the whole text stays. "5,0,1 \nabc" becomes "5,0,1 "
    // here, then "5.0.1 " after the replacement, and "5.0.1" once trimmed.
    line = line.substr(0, line.find('\n'));
    line = line.substr(0, line.find('\0'));
    std::replace(line.begin(), line.end(), ',', '.');
    return CStringUtils::removeLeadingAndTrailingWhitespaces(line);
}

bool CInstalledManifestInfo::IsInstalledVersionCindralOrEarlier()
{
    return IsInstalledVersionCindralOrEarlier(LEGACY_INSTALL_DIR);
}

bool CInstalledManifestInfo::IsInstalledVersionCindralOrEarlier(const std::string& legacyDirectory)
{
    CInstalledManifestInfo legacy(legacyDirectory);
    // False as well when the legacy manifest is absent or fails to load, since the list is then
    // empty.
    return !legacy.GetInstalledVersion(CORE_FILE_ID).empty();
}
