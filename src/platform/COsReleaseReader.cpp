// os-release and uname reader; see COsReleaseReader.h.
#include "platform/COsReleaseReader.h"

#include "platform/CWholeFileReader.h"

#include <sys/utsname.h>

namespace {

constexpr size_t MAX_OS_RELEASE = 64 * 1024;

bool readBounded(const std::string& path, std::string& out)
{
    out.clear();
    // An empty path counts as unreadable, so Read goes on to the fallback file.
    if (path.empty()) return false;
    CWholeFileReader::Options options;
    options.maxSize = MAX_OS_RELEASE;
    options.truncate = true;
    return CWholeFileReader::Read(path, options, out).ok();
}

// Value of one assignment: unquoted, or in double quotes (backslash escapes the next
// character) or single quotes. Anything after the closing quote is ignored.
std::string unquote(const std::string& raw)
{
    // Trailing blanks and a carriage return are cut here, leading blanks are not: a value with a
    // space before its opening quote is taken as unquoted and keeps its quotes.
    if (raw.empty() || (raw[0] != '"' && raw[0] != '\'')) {
        size_t end = raw.find_last_not_of(" \t\r");
        return end == std::string::npos ? std::string() : raw.substr(0, end + 1);
    }
    char quote = raw[0];
    std::string value;
    for (size_t i = 1; i < raw.size(); ++i) {
        char c = raw[i];
        // Without a closing quote the loop simply runs to the end of the line and keeps
        // everything.
        if (c == quote) break;
        // In double quotes a\"b gives a"b: the backslash is skipped and the next character is
        // taken before it could be seen as the closing quote. A backslash that ends the line stays
        // as it is.
        if (quote == '"' && c == '\\' && i + 1 < raw.size()) {
            c = raw[++i];
        }
        value += c;
    }
    return value;
}

}  // namespace

COsReleaseReader::COsReleaseReader(std::string osReleasePath, std::string fallbackPath,
                                   std::string kernelRelease)
    : m_osReleasePath(std::move(osReleasePath)),
      m_fallbackPath(std::move(fallbackPath)),
      m_kernelRelease(std::move(kernelRelease))
{
}

bool COsReleaseReader::ParseOsRelease(const char* data, size_t size, std::string& name,
                                      std::string& versionId)
{
    name.clear();
    versionId.clear();
    if (data == nullptr) return false;
    std::string text(data, size);
    size_t start = 0;
    while (start < text.size()) {
        size_t eol = text.find('\n', start);
        // A last line without a newline ends at the end of the text; start then passes the size
        // and ends the loop.
        if (eol == std::string::npos) eol = text.size();
        std::string line = text.substr(start, eol - start);
        start = eol + 1;
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        size_t equals = line.find('=', first);
        if (equals == std::string::npos) continue;
        std::string key = line.substr(first, equals - first);
        // The key must match exactly, so "NAME =x" is ignored. When a key is repeated, the last
        // assignment wins.
        if (key == "NAME") {
            name = unquote(line.substr(equals + 1));
        } else if (key == "VERSION_ID") {
            versionId = unquote(line.substr(equals + 1));
        }
    }
    // A value ends at an embedded NUL, as any C string would.
    name.resize(name.find('\0') == std::string::npos ? name.size() : name.find('\0'));
    versionId.resize(versionId.find('\0') == std::string::npos ? versionId.size() : versionId.find('\0'));
    return !name.empty() || !versionId.empty();
}

// "22.04" gives 22, 4, 0 and "6.1.0-18-amd64" gives 6, 1, 0, since reading stops at the first
// character that is neither a digit nor a separating dot. Parts not reached stay 0.
bool COsReleaseReader::ParseVersionNumbers(const std::string& text, uint32_t& major,
                                           uint32_t& minor, uint32_t& patch)
{
    uint32_t* parts[3] = {&major, &minor, &patch};
    for (uint32_t* part : parts) *part = 0;
    size_t i = 0;
    for (int index = 0; index < 3; ++index) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9') {
            // No digit at the very start is a failure, but after a dot it only ends the version:
            // "12." gives 12, 0, 0.
            return index > 0;
        }
        uint64_t value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            value = value * 10 + static_cast<uint64_t>(text[i] - '0');
            // Held at 2^32, ten times that plus a digit still fits in 64 bits, so however many
            // digits follow the value cannot wrap back into range.
            if (value > 0xFFFFFFFFULL) value = 0xFFFFFFFFULL + 1;  // stays above the limit
            ++i;
        }
        *parts[index] = value > 0xFFFFFFFFULL ? 0xFFFFFFFFU : static_cast<uint32_t>(value);
        if (i >= text.size() || text[i] != '.') {
            return true;
        }
        ++i;
    }
    return true;
}

PlatformOsRelease COsReleaseReader::Read() const
{
    PlatformOsRelease result;
    std::string data;
    std::string versionId;
    // The fallback is read only when the first file cannot be; a first file that is readable but
    // names nothing does not lead to it.
    if (readBounded(m_osReleasePath, data) || readBounded(m_fallbackPath, data)) {
        ParseOsRelease(data.data(), data.size(), result.name, versionId);
    }

    std::string kernelName = "Linux";
    std::string kernelRelease = m_kernelRelease;
    // With a kernel release passed in, uname is not called and the name falls back to "Linux".
    if (kernelRelease.empty()) {
        struct utsname uts{};
        if (uname(&uts) == 0) {
            kernelName = uts.sysname;
            kernelRelease = uts.release;
        }
    }
    if (result.name.empty()) {
        result.name = kernelName;
    }
    // A missing or non-numeric VERSION_ID fails here. The second call sets all three numbers anew,
    // so distribution and kernel numbers never mix.
    if (!ParseVersionNumbers(versionId, result.major, result.minor, result.patch)) {
        ParseVersionNumbers(kernelRelease, result.major, result.minor, result.patch);
    }
    return result;
}
