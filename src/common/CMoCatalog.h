// One loaded GNU message catalogue (.mo): the file's bytes, an index of its source strings
// and translations, and its character set. Loading checks every header field,
// table and string against the image, in either byte order, so a truncated or corrupt file
// is refused with a status and never read past its end. Lookups are binary searches over
// the file's sorted source strings. Not locked: the catalogue reader's caller serialises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/StatusCodes.h"

// A catalogue file that cannot be opened, stat'ed or read.
constexpr long MOCATALOG_ERROR_READ = GLOBAL_ERROR_BAD_HANDLE;
// Not a catalogue: bad magic or revision, too large, truncated, a table or string outside
// the file or without its terminator.
constexpr long MOCATALOG_ERROR_FORMAT = GLOBAL_ERROR_BAD_PARAMETER;
constexpr long MOCATALOG_ERROR_MEMALLOC = GLOBAL_ERROR_MEMALLOC_FAILED;

class CMoCatalog
{
public:
    static constexpr uint32_t MAGIC = 0x950412DE;
    static constexpr uint32_t MAGIC_SWAPPED = 0xDE120495;
    static constexpr size_t MAX_FILE_SIZE = 0x100000;  // larger files are never loaded
    static constexpr size_t HEADER_SIZE = 20;

    CMoCatalog() = default;

    // Reads a regular file of at most MAX_FILE_SIZE bytes and indexes it. On failure the
    // catalogue is left empty.
    long loadFile(const std::string& path);
    // Indexes a copy of a catalogue image.
    long loadImage(const void* data, size_t length);
    void clear();

    bool isLoaded() const { return m_loaded; }
    uint32_t magic() const { return m_magic; }
    size_t count() const { return m_entries.size(); }
    const std::string& charset() const { return m_charset; }

    // The translation of key, or null. A plural entry is found by its singular text and
    // answers its first form. The pointer stays valid until the catalogue is cleared or
    // reloaded.
    const char* find(const char* key) const;

    // For an image in memory: stores the first word in magic and answers 0 when it is a
    // catalogue magic of either order with revision 0, -1 otherwise.
    static int checkVersionMagic(const void* data, unsigned int length, uint32_t* magic);

private:
    struct Entry {
        std::string_view key;          // source string up to its first NUL (the singular)
        std::string_view translation;  // all forms, NUL-separated, terminator excluded
    };

    long index();
    const Entry* lookup(std::string_view key) const;
    void parseHeader(std::string_view header);

    std::vector<char> m_image;
    std::vector<Entry> m_entries;
    std::string m_charset;
    uint32_t m_magic = 0;
    bool m_loaded = false;
};
