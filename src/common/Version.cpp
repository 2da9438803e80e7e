// Version numbers; see Version.h.
#include "common/Version.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace {

// atoi() of the piece (leading blanks, optional sign, digits up to the first other
// character, 0 without digits), but out-of-range values are clamped instead of
// being undefined.
int parseComponent(const std::string& piece)
{
    // strtol saturates at the limits of long when the digits overflow it, so the clamps below also
    // handle digit runs of any length.
    long value = std::strtol(piece.c_str(), nullptr, 10);
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

}  // namespace

Version::Version(const std::string& text, const std::string& separators)
{
    size_t start = 0;
    while (start < text.size() && !separators.empty()) {
        size_t found = text.find_first_of(separators, start);
        if (found == std::string::npos) {
            break;
        }
        m_components.push_back(parseComponent(text.substr(start, found - start)));
        start = found + 1;
    }
    m_components.push_back(parseComponent(start < text.size() ? text.substr(start) : std::string()));
}

int Version::compare(const Version& other) const
{
    size_t count = std::max(m_components.size(), other.m_components.size());
    for (size_t i = 0; i < count; ++i) {
        // Components compare as numbers, not as text, so 1.10 is greater than 1.9.
        int mine = i < m_components.size() ? m_components[i] : 0;
        int theirs = i < other.m_components.size() ? other.m_components[i] : 0;
        if (mine != theirs) {
            return mine > theirs ? 1 : -1;
        }
    }
    return 0;
}

// Unlike compare, this does not pad the shorter version with zeros: 1.2 and 1.2.5 have a common
// prefix although compare answers -1.
bool Version::HaveCommonPrefix(const Version& other) const
{
    size_t count = std::min(m_components.size(), other.m_components.size());
    return std::equal(m_components.begin(), m_components.begin() + static_cast<long>(count),
                      other.m_components.begin());
}

std::string Version::ToString(unsigned long first, const std::string& separator) const
{
    std::string out;
    // An index at or past the end skips the loop and yields an empty text.
    for (size_t i = first; i < m_components.size(); ++i) {
        if (i != first) {
            out += separator;
        }
        out += std::to_string(m_components[i]);
    }
    return out;
}
