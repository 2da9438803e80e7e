// Fuzz target for the wildcard matcher. The input is the text, a line feed, then the
// pattern (no line feed: all of it is the text and the pattern is empty). Every result
// is checked against a plain dynamic-programming matcher.
#include "common/CStringUtils.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

bool referenceMatch(const std::string& text, const std::string& pattern)
{
    // row[j]: the text consumed so far matches pattern[0, j).
    std::vector<char> row(pattern.size() + 1, 0);
    row[0] = 1;
    for (size_t j = 1; j <= pattern.size() && pattern[j - 1] == '*'; ++j) {
        row[j] = 1;
    }
    for (char c : text) {
        std::vector<char> next(pattern.size() + 1, 0);
        for (size_t j = 1; j <= pattern.size(); ++j) {
            if (pattern[j - 1] == '*') {
                next[j] = next[j - 1] || row[j];
            } else {
                next[j] = row[j - 1] && pattern[j - 1] == c;
            }
        }
        row.swap(next);
    }
    return row[pattern.size()] != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t split = input.find('\n');
    std::string text = input.substr(0, split);
    std::string pattern = split == std::string::npos ? std::string() : input.substr(split + 1);

    bool result = CStringUtils::compareWithWildStr(text, pattern);
    if (text.size() * pattern.size() <= (1u << 20) && result != referenceMatch(text, pattern)) {
        __builtin_trap();
    }
    return 0;
}
