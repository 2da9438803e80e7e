// HTTP header fields (see CHttpHeader.h).
#include "gateway/CHttpHeader.h"

#include <string.h>

#include <cctype>
#include <utility>

namespace {

// Field values may carry session cookies: their bytes are zeroed before they are dropped.
void wipeHeaderFields(std::multimap<std::string, std::string>& fields)
{
    for (auto& field : fields) {
        // The string is about to be freed, so a plain memset could be dropped as a dead store;
        // explicit_bzero is kept by the compiler.
        if (!field.second.empty()) {
            explicit_bzero(field.second.data(), field.second.size());
        }
    }
    fields.clear();
}

}  // namespace

std::string MakeLowercase(std::string text)
{
    for (char& c : text) {
        // tolower is undefined for negative arguments other than EOF, and a char may be signed:
        // the byte 0xE9 would arrive as -23 without the cast to unsigned char.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

CHttpHeader::~CHttpHeader()
{
    wipeHeaderFields(m_fields);
}

void CHttpHeader::TrimWhiteSpace(std::string& text) const
{
    // The carriage return is in the set because set() cuts lines only at LF, so a CRLF head leaves
    // one at the end of each line.
    const size_t first = text.find_first_not_of(" \r");
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    const size_t last = text.find_last_not_of(" \r");
    // For " a b \r" first is 1 and last is 3, so three characters, "a b", remain; inner blanks
    // survive.
    text = text.substr(first, last - first + 1);
}

bool CHttpHeader::splitLine(std::string line, std::string& name, std::string& value) const
{
    TrimWhiteSpace(line);
    const size_t colon = line.find(':');
    // Only a missing colon is refused. ": x" returns true with an empty name, so the callers test
    // name and value themselves before storing.
    if (line.empty() || colon == std::string::npos) {
        return false;
    }
    name = line.substr(0, colon);
    value = line.substr(colon + 1);
    TrimWhiteSpace(name);
    TrimWhiteSpace(value);
    name = MakeLowercase(std::move(name));
    return true;
}

bool CHttpHeader::set(std::string_view text)
{
    if (text.empty()) {
        return false;
    }
    std::multimap<std::string, std::string> fields;
    size_t start = 0;
    // The bound is inclusive so that a final line without LF and an empty remainder both end
    // cleanly. "A: b\n" has size 5: lines start at 0 and 5, the second is empty and is skipped,
    // then start becomes 6.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string line(text.substr(start, end - start));
        std::string name;
        std::string value;
        // Lines that fail are skipped without failing the parse; a status line such as "HTTP/1.1
        // 200 OK" drops out here for want of a colon.
        if (splitLine(line, name, value) && !name.empty() && !value.empty()) {
            fields.emplace(std::move(name), std::move(value));
        }
        // The line may hold a cookie.
        if (!line.empty()) {
            explicit_bzero(line.data(), line.size());
        }
        start = end + 1;
    }
    // The move assignment alone would release the old values without zeroing them.
    wipeHeaderFields(m_fields);
    m_fields = std::move(fields);
    return true;
}

bool CHttpHeader::addField(std::string name, std::string value)
{
    TrimWhiteSpace(name);
    TrimWhiteSpace(value);
    if (name.empty() || value.empty()) {
        return false;
    }
    m_fields.emplace(MakeLowercase(std::move(name)), std::move(value));
    return true;
}

bool CHttpHeader::addField(std::string line)
{
    std::string name;
    std::string value;
    if (!splitLine(std::move(line), name, value) || name.empty() || value.empty()) {
        return false;
    }
    m_fields.emplace(std::move(name), std::move(value));
    return true;
}

bool CHttpHeader::removeField(std::string name)
{
    TrimWhiteSpace(name);
    if (name.empty()) {
        return false;
    }
    // One call removes every field of that name, not just the first.
    const auto range = m_fields.equal_range(MakeLowercase(std::move(name)));
    if (range.first == range.second) {
        return false;
    }
    for (auto it = range.first; it != range.second; ++it) {
        explicit_bzero(it->second.data(), it->second.size());
    }
    m_fields.erase(range.first, range.second);
    return true;
}

uint32_t CHttpHeader::getFieldCount(const std::string& name) const
{
    if (name.empty()) {
        return 0;
    }
    return static_cast<uint32_t>(m_fields.count(MakeLowercase(name)));
}

std::string CHttpHeader::getFieldValueUnique(const std::string& name) const
{
    if (name.empty()) {
        return {};
    }
    const auto range = m_fields.equal_range(MakeLowercase(name));
    // The emptiness test must come first, because std::next may not step past the end of the map.
    if (range.first == range.second || std::next(range.first) != range.second) {
        return {};
    }
    return range.first->second;
}

std::list<std::string> CHttpHeader::getFieldValues(const std::string& name) const
{
    std::list<std::string> values;
    if (name.empty()) {
        return values;
    }
    const auto range = m_fields.equal_range(MakeLowercase(name));
    for (auto it = range.first; it != range.second; ++it) {
        values.push_back(it->second);
    }
    return values;
}

bool CHttpHeader::empty() const
{
    return m_fields.empty();
}

void CHttpHeader::clear()
{
    wipeHeaderFields(m_fields);
}
