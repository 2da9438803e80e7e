// Loading and lookup of one message catalogue. The file is read into memory rather than
// mapped, so a file truncated by someone else while it is in use cannot fault the process.
#include "common/CMoCatalog.h"

#include <cstring>

#include "common/CAppLog.h"
#include "platform/CWholeFileReader.h"

namespace {

// Turns the bytes of a catalogue into a searchable index and answers lookups from it. Both loaders
// empty the object, fill m_image and hand over to index, which checks the tables, builds one Entry
// per message and then reads the character set from the header entry. Entries are views into
// m_image, so the image must not change while they exist, and a failed load ends with nothing
// kept. Header and table fields are copied out word by word, since their position promises no
// alignment, and byte-swapped when the magic shows the other order.
uint32_t readWord(const char* p, bool swapped)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return swapped ? __builtin_bswap32(v) : v;
}

}  // namespace

void CMoCatalog::clear()
{
    m_loaded = false;
    m_magic = 0;
    m_entries.clear();
    m_image.clear();
    m_image.shrink_to_fit();
    m_charset.clear();
}

int CMoCatalog::checkVersionMagic(const void* data, unsigned int length, uint32_t* magic)
{
    // Two words of 4 bytes are read below, so 7 bytes or fewer are refused before the first
    // access.
    if (data == nullptr || length <= 7 || magic == nullptr) return -1;
    const char* p = static_cast<const char*>(data);
    *magic = readWord(p, false);
    if (*magic != MAGIC && *magic != MAGIC_SWAPPED) return -1;
    return readWord(p + 4, *magic == MAGIC_SWAPPED) == 0 ? 0 : -1;
}

long CMoCatalog::loadFile(const std::string& path)
{
    clear();
    CWholeFileReader::Options options;
    options.maxSize = MAX_FILE_SIZE;
    long rc = 0;
    switch (CWholeFileReader::Read(path, options, m_image).step) {
    case CWholeFileReader::Step::NONE: break;
    case CWholeFileReader::Step::NOT_REGULAR:
    case CWholeFileReader::Step::TOO_LARGE: rc = MOCATALOG_ERROR_FORMAT; break;
    case CWholeFileReader::Step::NO_MEMORY: rc = MOCATALOG_ERROR_MEMALLOC; break;
    default: rc = MOCATALOG_ERROR_READ; break;
    }
    if (rc == 0) rc = index();
    if (rc != 0) clear();
    return rc;
}

long CMoCatalog::loadImage(const void* data, size_t length)
{
    clear();
    // A null pointer with length 0 passes as an empty image, which index then refuses as shorter
    // than the header.
    if (data == nullptr && length != 0) return MOCATALOG_ERROR_FORMAT;
    if (length > MAX_FILE_SIZE) return MOCATALOG_ERROR_FORMAT;
    try {
        m_image.assign(static_cast<const char*>(data), static_cast<const char*>(data) + length);
    } catch (...) {
        return MOCATALOG_ERROR_MEMALLOC;
    }
    long rc = index();
    if (rc != 0) clear();
    return rc;
}

long CMoCatalog::index()
{
    const size_t size = m_image.size();
    const char* base = m_image.data();
    if (size < HEADER_SIZE) return MOCATALOG_ERROR_FORMAT;
    uint32_t magic = 0;
    if (checkVersionMagic(base, static_cast<unsigned int>(size), &magic) != 0) return MOCATALOG_ERROR_FORMAT;
    const bool swapped = magic == MAGIC_SWAPPED;
    const uint64_t count = readWord(base + 8, swapped);
    const uint64_t sourceTable = readWord(base + 12, swapped);
    const uint64_t translationTable = readWord(base + 16, swapped);
    // 64-bit arithmetic: 32-bit fields cannot overflow it.
    for (uint64_t table : {sourceTable, translationTable}) {
        // The offset is checked first so that size - table cannot wrap. With size 100 and a table
        // at 28, 9 entries of 8 bytes just fit in the 72 left; 10 need 80 and are refused.
        if (table > size || count * 8 > size - table) return MOCATALOG_ERROR_FORMAT;
    }
    try {
        m_entries.resize(static_cast<size_t>(count));
    } catch (...) {
        return MOCATALOG_ERROR_MEMALLOC;
    }
    // Each string lies inside the file and is followed by its terminator.
    auto stringAt = [&](uint64_t table, uint64_t i, std::string_view& out) {
        const uint64_t length = readWord(base + table + i * 8, swapped);
        const uint64_t offset = readWord(base + table + i * 8 + 4, swapped);
        // The >= keeps one byte for the terminator: with size 100 and offset 90, length 9 puts it
        // at byte 99, while length 10 would read byte 100.
        if (offset > size || length >= size - offset || base[offset + length] != '\0') return false;
        out = std::string_view(base + offset, static_cast<size_t>(length));
        return true;
    };
    for (uint64_t i = 0; i < count; ++i) {
        std::string_view source, translation;
        if (!stringAt(sourceTable, i, source) || !stringAt(translationTable, i, translation))
            return MOCATALOG_ERROR_FORMAT;
        Entry& e = m_entries[static_cast<size_t>(i)];
        // A plural source such as "file", NUL, "files" is indexed as "file", the text that callers
        // look up.
        e.key = source.substr(0, source.find('\0'));
        e.translation = translation;
    }
    m_magic = magic;
    // lookup answers null until this is set, so it must come before the header entry is looked up.
    m_loaded = true;
    if (const Entry* header = lookup(std::string_view())) parseHeader(header->translation);
    return 0;
}

void CMoCatalog::parseHeader(std::string_view header)
{
    header = header.substr(0, header.find('\0'));
    static constexpr std::string_view charsetName = "charset=";
    const size_t c = header.find(charsetName);
    if (c != std::string_view::npos) {
        std::string_view value = header.substr(c + charsetName.size());
        value = value.substr(0, value.find('\n'));
        try {
            m_charset.assign(value);
        } catch (...) {
            m_charset.clear();
        }
    }
}

// Binary search in ascending byte order. The order is the file's own: index keeps the entries as
// they stand and does not sort them.
const CMoCatalog::Entry* CMoCatalog::lookup(std::string_view key) const
{
    if (!m_loaded) return nullptr;
    size_t lo = 0, hi = m_entries.size();
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        const int cmp = key.compare(m_entries[mid].key);
        if (cmp == 0) return &m_entries[mid];
        if (cmp < 0) hi = mid;
        else lo = mid + 1;
    }
    return nullptr;
}

const char* CMoCatalog::find(const char* key) const
{
    if (key == nullptr) return nullptr;
    const Entry* e = lookup(key);
    return e ? e->translation.data() : nullptr;  // NUL-terminated after its first form
}
