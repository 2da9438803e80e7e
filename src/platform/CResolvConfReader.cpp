// resolv.conf reader; see CResolvConfReader.h.
#include "platform/CResolvConfReader.h"

#include "platform/CWholeFileReader.h"

#include <string_view>
#include <utility>

namespace {

// Turns resolver configuration text into name servers, a search list and a local domain. Read
// loads the file up to MAX_FILE_SIZE and hands the bytes to Parse, which takes each line's text up
// to the first blank as its keyword and splits the rest with resolvWords. Both reset the output
// first, so a failed read leaves an empty record.
bool resolvIsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The blank-separated words of a line after its keyword.
std::vector<std::string> resolvWords(std::string_view rest)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && resolvIsBlank(rest[i])) ++i;
        const size_t start = i;
        while (i < rest.size() && !resolvIsBlank(rest[i])) ++i;
        // Trailing blanks, a carriage return included, give an empty last word, which is dropped
        // here.
        if (i > start) words.emplace_back(rest.substr(start, i - start));
    }
    return words;
}

}  // namespace

CResolvConfReader::CResolvConfReader(std::string path) : m_path(std::move(path)) {}

int CResolvConfReader::Read(PlatformResolvConf& out) const
{
    out = PlatformResolvConf();
    CWholeFileReader::Options options;
    options.maxSize = MAX_FILE_SIZE;
    options.truncate = true;
    std::string content;
    const CWholeFileReader::Result result = CWholeFileReader::Read(m_path, options, content);
    if (!result.ok()) {
        return result.error;
    }
    Parse(content.data(), content.size(), out);
    return 0;
}

void CResolvConfReader::Parse(const char* data, size_t size, PlatformResolvConf& out)
{
    out = PlatformResolvConf();
    if (data == nullptr) return;
    const std::string_view text(data, size);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        // For a last line without a newline this is one past the size, which ends the loop.
        start = end + 1;
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;

        // A line that starts with a blank gets an empty keyword and so matches no branch below.
        size_t keywordEnd = 0;
        while (keywordEnd < line.size() && !resolvIsBlank(line[keywordEnd])) ++keywordEnd;
        const std::string_view keyword = line.substr(0, keywordEnd);
        std::vector<std::string> values = resolvWords(line.substr(keywordEnd));
        if (values.empty()) continue;

        if (keyword == "nameserver") {
            out.servers.push_back(std::move(values.front()));
        } else if (keyword == "domain") {
            // Replaces the whole list: "domain c d" after "search a b" leaves just c.
            out.search.assign(1, std::move(values.front()));
        } else if (keyword == "search") {
            out.search = std::move(values);
        }
    }
    if (!out.search.empty()) out.domain = out.search.front();
}
