// Loading and lookup of one message catalogue. The file is read into memory rather than
// mapped, so a file truncated by someone else while it is in use cannot fault the process.
#include "common/CMoCatalog.h"

#include <cstring>

#include "common/CAppLog.h"
#include "platform/CWholeFileReader.h"

namespace {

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
    m_plural = CPluralExpression();
    m_pluralCount = 2;
}

int CMoCatalog::checkVersionMagic(const void* data, unsigned int length, uint32_t* magic)
{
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
        if (offset > size || length >= size - offset || base[offset + length] != '\0') return false;
        out = std::string_view(base + offset, static_cast<size_t>(length));
        return true;
    };
    for (uint64_t i = 0; i < count; ++i) {
        std::string_view source, translation;
        if (!stringAt(sourceTable, i, source) || !stringAt(translationTable, i, translation))
            return MOCATALOG_ERROR_FORMAT;
        Entry& e = m_entries[static_cast<size_t>(i)];
        e.key = source.substr(0, source.find('\0'));
        e.translation = translation;
    }
    m_magic = magic;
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
    // "Plural-Forms: nplurals=3; plural=EXPRESSION;"
    static constexpr std::string_view formsName = "Plural-Forms:";
    const size_t f = header.find(formsName);
    if (f == std::string_view::npos) return;
    std::string_view line = header.substr(f + formsName.size());
    line = line.substr(0, line.find('\n'));
    const size_t np = line.find("nplurals=");
    const size_t pl = line.find("plural=", np == std::string_view::npos ? 0 : np + 9);
    if (np == std::string_view::npos || pl == std::string_view::npos) return;
    unsigned long count = 0;
    for (size_t i = np + 9; i < line.size() && line[i] >= '0' && line[i] <= '9' && count < 1000; ++i)
        count = count * 10 + static_cast<unsigned long>(line[i] - '0');
    std::string_view expression = line.substr(pl + 7);
    expression = expression.substr(0, expression.find(';'));
    CPluralExpression rule;
    if (count == 0 || !rule.parse(expression)) return;  // keep "n != 1"
    m_plural = rule;
    m_pluralCount = count;
}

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

const char* CMoCatalog::findPlural(const char* key, unsigned long n) const
{
    if (key == nullptr) return nullptr;
    const Entry* e = lookup(key);
    if (e == nullptr) return nullptr;
    unsigned long form = m_plural.evaluate(n);
    if (form >= m_pluralCount) form = 0;
    // Walk to the chosen form; each form ends with a NUL inside the entry or its terminator.
    std::string_view rest = e->translation;
    for (unsigned long i = 0; i < form; ++i) {
        const size_t end = rest.find('\0');
        if (end == std::string_view::npos) return e->translation.data();  // form missing
        rest.remove_prefix(end + 1);
    }
    return rest.data();
}
