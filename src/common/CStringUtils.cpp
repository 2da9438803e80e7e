// Stateless text helpers; see CStringUtils.h.
#include "common/CStringUtils.h"

#include "common/safe_string.h"

#include <cctype>
#include <cstdarg>
#include <cstring>

namespace {

const char* const kAllWhitespace = " \t\f\v\n\r";
const char* const kLineEnds = "\n\r";

// A std::string may hold NUL bytes inside it, and the trimming helpers treat the first one as the
// end, as C code would: the five bytes a, b, NUL, c, d come back as "ab".
std::string upToFirstNul(const std::string& text)
{
    size_t nul = text.find('\0');
    return nul == std::string::npos ? text : text.substr(0, nul);
}

}  // namespace

// Greedy match without backtracking: t and p mark how much of text and pattern is already settled.
// For text "abcbd" and pattern "a*b*d", 'a' matches directly, the middle segment "b" is found at
// index 1, which moves t to 2, and the last segment "d" only has to end the text, so the result is
// true.
bool CStringUtils::compareWithWildStr(const std::string& text, const std::string& pattern)
{
    size_t t = 0;
    size_t p = 0;
    while (t < text.size()) {
        if (p >= pattern.size()) {
            break;
        }
        if (pattern[p] != '*') {
            if (pattern[p] != text[t]) {
                return false;
            }
            ++t;
            ++p;
            continue;
        }
        // Neighbouring stars count as one, so "a**b" behaves like "a*b".
        p = pattern.find_first_not_of('*', p);
        if (p == std::string::npos) {
            return true;  // the pattern ends with stars: they take the rest
        }
        size_t nextStar = pattern.find('*', p);
        if (nextStar == std::string::npos) {
            // Last segment: it has to end the text, within what is not matched yet.
            size_t segLen = pattern.size() - p;
            // The segment may not reuse bytes already matched. Text "aba" against "ab*ba" has one
            // byte left for a segment of two, so it fails although the text ends in "ba". The
            // length test also runs first to keep the subtraction in the compare from wrapping.
            size_t rest = text.size() - t;
            return segLen <= rest && text.compare(text.size() - segLen, segLen, pattern, p, segLen) == 0;
        }
        // Leftmost occurrence of a middle segment leaves the most text for the rest.
        size_t segLen = nextStar - p;
        size_t found = text.find(pattern.data() + p, t, segLen);
        if (found == std::string::npos) {
            return false;
        }
        t = found + segLen;
        p = nextStar;
    }
    // Reached when either side has run out. Leftover stars match nothing, so "ab" fits "ab*" and
    // an empty text fits an empty pattern, while "abc" against "ab" fails because t stops at 2.
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return t >= text.size() && p >= pattern.size();
}

std::string CStringUtils::removeLeadingAndTrailingWhitespaces(const std::string& text)
{
    std::string work = upToFirstNul(text);
    size_t first = work.find_first_not_of(kAllWhitespace);
    // Text that is empty or all whitespace ends here; substr with npos as its start would throw.
    if (first == std::string::npos) {
        return std::string();
    }
    return removeTrailingWhitespaces(work.substr(first), false);
}

std::string CStringUtils::removeLeadingAndTrailingWhitespacesA(const std::string& text)
{
    return removeLeadingAndTrailingWhitespaces(text);
}

// With lineEndsOnly, blanks and tabs stop the trimming: "a \r\n" becomes "a " instead of "a".
std::string CStringUtils::removeTrailingWhitespaces(const std::string& text, bool lineEndsOnly)
{
    std::string work = upToFirstNul(text);
    size_t last = work.find_last_not_of(lineEndsOnly ? kLineEnds : kAllWhitespace);
    if (last == std::string::npos) {
        return std::string();
    }
    work.erase(last + 1);
    return work;
}

std::string CStringUtils::removeTrailingWhitespacesA(const std::string& text, bool lineEndsOnly)
{
    return removeTrailingWhitespaces(text, lineEndsOnly);
}

std::string CStringUtils::toLower(const std::string& text)
{
    std::string work;
    toLower(text, work);
    return work;
}

void CStringUtils::toLower(std::string_view text, std::string& out)
{
    // Without a NUL, find gives npos and substr takes the whole view. The assignment replaces
    // whatever out held, so an empty text empties it.
    out.assign(text.substr(0, text.find('\0')));
    for (char& c : out) {
        // tolower() is only defined for values of unsigned char (and EOF).
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
}

std::string CStringUtils::formatString(const char* format, ...)
{
    // Zero-filled, so the string built below is terminated even if the formatter writes nothing.
    // That string also ends at the first NUL in the output.
    char buffer[FORMAT_BUFFER_SIZE] = {};
    va_list args;
    va_start(args, format);
    safe_vsnprintfA(buffer, sizeof(buffer), format, args);
    va_end(args);
    return std::string(buffer);
}

bool CStringUtils::beginsWith(const std::string& text, const std::string& prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool CStringUtils::endsWith(const std::string& text, const std::string& suffix)
{
    // The size test must come first: for a suffix longer than the text the start position would
    // wrap around and compare would throw. An empty suffix matches any text.
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string CStringUtils::stringReplace(std::string text, const std::string& from, const std::string& to)
{
    // An empty search string is found at every position, so the loop below would insert without
    // end.
    if (from.empty() || text.empty()) {
        return text;
    }
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Stepping over the inserted text lets "a" be replaced by "aa" without looping forever.
        // Text joined by a removal is not matched across the cut either: taking "ab" out of "aabb"
        // leaves "ab".
        pos += to.size();
    }
    return text;
}

// For the in-place pass, from and to must not be views into text, since its bytes are overwritten
// while both are still being read.
void CStringUtils::replaceInPlace(std::string& text, std::string_view from, std::string_view to)
{
    if (to.size() > from.size()) {
        text = stringReplace(std::move(text), std::string(from), std::string(to));
        return;
    }
    size_t read = from.empty() ? std::string::npos : text.find(from);
    if (read == std::string::npos) {
        return;
    }
    // Each occurrence becomes its replacement and the text up to the next one moves down
    // over the bytes given up so far; the search only reads bytes not yet written.
    size_t write = read;
    // write never passes read, because the replacement is no longer than what it replaces. Turning
    // "XX" into "-" in "aXXbXXc" puts '-' at 1 and 'b' at 2, then '-' at 3 and 'c' at 4, ending
    // with write at 5 and two bytes to wipe.
    while (read != std::string::npos) {
        std::memcpy(text.data() + write, to.data(), to.size());
        write += to.size();
        read += from.size();
        const size_t next = text.find(from, read);
        const size_t end = next == std::string::npos ? text.size() : next;
        // Source and destination can overlap when the gap between them is shorter than the piece,
        // which rules out memcpy.
        std::memmove(text.data() + write, text.data() + read, end - read);
        write += end - read;
        read = next;
    }
    // Wiped before the resize, while the bytes still belong to the string. Unlike a plain memset,
    // explicit_bzero is not optimised away.
    explicit_bzero(text.data() + write, text.size() - write);
    text.resize(write);
}

std::vector<std::string> CStringUtils::tokenize(const std::string& text, char delimiter)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    size_t found;
    while ((found = text.find(delimiter, start)) != std::string::npos) {
        pieces.push_back(text.substr(start, found - start));
        start = found + 1;
    }
    // The last piece has no delimiter after it. start may equal the text's size, which gives an
    // empty piece: "a," yields "a" and "", and an empty text yields one empty piece.
    pieces.push_back(text.substr(start));
    return pieces;
}

// Existing entities are not recognised: their '&' is escaped like any other, so running this twice
// on the same text escapes it twice.
void CStringUtils::EscapeXML(std::string& text)
{
    if (text.empty()) {
        return;
    }
    size_t pos = 0;
    while ((pos = text.find_first_of("&'\"><", pos)) != std::string::npos) {
        const char* entity = nullptr;
        switch (text[pos]) {
        case '&': entity = "&amp;"; break;
        case '\'': entity = "&apos;"; break;
        case '"': entity = "&quot;"; break;
        case '>': entity = "&gt;"; break;
        // Only '<' can arrive here, as the search stops at just these five characters.
        default: entity = "&lt;"; break;
        }
        text.replace(pos, 1, entity);
        // Entities hold only letters and ';' past their '&', so resuming one character
        // in never escapes them again.
        pos += 1;
    }
}

std::string CStringUtils::VpnSessionStateToString(STATE state)
{
    // The position in this table is the numeric value of the state, so the order must follow the
    // values of STATE: 1 gives "CONNECTED".
    static const char* const kNames[] = {
        "CONNECTING",    "CONNECTED", "RECONNECTING",   "DISCONNECTING", "DISCONNECTED",
        "PAUSING",       "PAUSED",    "AUTHENTICATING", "SSOPOLLING",    "UNDEFINED",
    };
    // As an unsigned number a negative state becomes a large index, so the single comparison below
    // rejects values off both ends.
    uint32_t index = static_cast<uint32_t>(state);
    if (index < sizeof(kNames) / sizeof(kNames[0])) {
        return kNames[index];
    }
    return "UNKNOWN";
}
