// Which client components are installed, and in which versions, as recorded in
// "VPNManifest.dat" in the installation directory; also the version text of
// "update.txt" beside it. An object reads the manifest once, at construction; entries
// can then be added, updated and removed in memory and written back with WriteFile.
// An object belongs to one thread at a time; nothing is locked, and two processes
// writing the file at the same time are not coordinated (each write replaces the whole
// file atomically, so a reader never sees a partial one).
//
// File format (integers unsigned 32-bit little-endian, no padding): format version (0
// or 1; 1 is written), a second word (0; checked only for version 1), then records up
// to the end of the file: a type, and for the types that carry strings the version
// string and then the file id string. A string is its length including one
// terminating NUL, then that many bytes.
#pragma once

#include "common/StatusCodes.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <utility>

// Record type of a manifest entry (0 to 18); only sorted into the classes of
// IsKeptType and IsSkippedType.
using ManifestFileType = uint32_t;

// Which installation the manifest belongs to.
enum eManifestDataPath : int {
    MANIFEST_DATA_PATH_CURRENT = 0,
    MANIFEST_DATA_PATH_LEGACY = 1,  // the legacy installation directory
};

struct InstalledManifestEntry
{
    std::string fileId;  // component identifier, e.g. "VPNCore"
    ManifestFileType type = 0;
    std::string version;

    bool FileIdEquals(const std::string& id) const { return fileId == id; }
};

class CInstalledManifestInfo
{
public:
    static constexpr const char* MANIFEST_FILE_NAME = "VPNManifest.dat";
    static constexpr const char* UPDATE_TXT_FILE_NAME = "update.txt";
    static constexpr const char* LEGACY_INSTALL_DIR = "/opt/vexlo/quellaport";
    static constexpr const char* CORE_FILE_ID = "VPNCore";

    // Bounds of what the reader accepts: the whole file, and one string (its length
    // field, the NUL included). The writer refuses what the reader would refuse.
    static constexpr size_t MAX_MANIFEST_SIZE = 1024 * 1024;
    static constexpr uint32_t MAX_STRING_LENGTH = 4096;

    // The manifest of the current installation directory, or of the legacy one.
    explicit CInstalledManifestInfo(eManifestDataPath which);
    // The manifest in the given directory (tests, other roots).
    explicit CInstalledManifestInfo(const std::string& directory);
    ~CInstalledManifestInfo();

    CInstalledManifestInfo(const CInstalledManifestInfo&) = delete;
    CInstalledManifestInfo& operator=(const CInstalledManifestInfo&) = delete;

    // (Re)reads the file into the entries. A missing file gives no entries and status 0.
    // Status 0xFE000003 when the file cannot be read or exceeds MAX_MANIFEST_SIZE,
    // 0xFE000001 for an unsupported format version, 0xFE000002 for a damaged file (a
    // truncated or oversized string, an unknown record type, a short header); every
    // failure leaves no entries. A file that ends within a record's type keeps the
    // entries before it. Logged where detected.
    long loadInstalledFileData();
    long GetLoadStatus() const { return m_loadStatus; }

    // The first entry with this file id gets the type and version; otherwise a new entry
    // is appended.
    void AddInstalledEntry(const std::string& fileId, ManifestFileType type,
                           const std::string& version);
    // Removes every entry with this file id.
    void RemoveInstalledEntry(const std::string& fileId);

    // (file id, version) of every entry, in list order.
    std::list<std::pair<std::string, std::string>> GetInstalledEntries() const;
    // Of the first entry with this file id; empty / 0 when there is none.
    std::string GetInstalledVersion(const std::string& fileId) const;
    ManifestFileType GetInstalledType(const std::string& fileId) const;

    // Writes the entries of the kept types (others are passed over) as a new file that
    // replaces the old one atomically; an empty list removes the file (a failed removal,
    // a missing file included, is logged and still answers 0). Status 0; 0xFE000002 when
    // a string is longer than MAX_STRING_LENGTH - 1 (nothing written); the status of the
    // atomic writer.
    long WriteFile() const;

    const std::string& GetManifestPath() const { return m_manifestPath; }

    // Parses a manifest image. Status as for loadInstalledFileData; entries are only
    // filled on success (or a trailing partial type).
    static long ParseManifest(const unsigned char* data, size_t size,
                              std::list<InstalledManifestEntry>& entries);
    // Builds the image WriteFile writes. Status 0 or 0xFE000002 (oversized string).
    static long BuildManifest(const std::list<InstalledManifestEntry>& entries,
                              std::string& image);

    // Record types whose strings are read and kept, and those read and dropped.
    static bool IsKeptType(ManifestFileType type);
    static bool IsSkippedType(ManifestFileType type);

    // The first line of "update.txt" in the current installation directory (or the
    // given one), commas turned into dots, blanks around it removed; empty when the file
    // is missing, unreadable or empty.
    static std::string GetLocalUpdateTxtVersion();
    static std::string GetLocalUpdateTxtVersion(const std::string& directory);

    // Whether the legacy installation's manifest (or the one in the given directory)
    // records a non-empty version of "VPNCore".
    static bool IsInstalledVersionCindralOrEarlier();
    static bool IsInstalledVersionCindralOrEarlier(const std::string& legacyDirectory);

private:
    std::string m_manifestPath;
    std::list<InstalledManifestEntry> m_entries;
    long m_loadStatus = GLOBAL_SUCCESS;
};
