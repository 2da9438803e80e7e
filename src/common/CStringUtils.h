// Stateless text helpers used throughout the library: wildcard comparison, trimming,
// lower case, bounded printf-style formatting, prefix/suffix tests, replacement,
// splitting, XML escaping and the display name of the agent's tunnel state.
// Nothing here logs, locks or keeps state; any thread may call it.
#pragma once

#include "common/AgentStateTypes.h"

#include <string>
#include <string_view>
#include <vector>

class CStringUtils
{
public:
    CStringUtils() = default;
    virtual ~CStringUtils() = default;

    // Whole-text match where '*' stands for any run of bytes; every other byte,
    // '?' included, matches only itself. Case-sensitive.
    static bool compareWithWildStr(const std::string& text, const std::string& pattern);

    // Trimming works on the text up to its first NUL.
    static std::string removeLeadingAndTrailingWhitespaces(const std::string& text);
    static std::string removeLeadingAndTrailingWhitespacesA(const std::string& text);
    static std::string removeTrailingWhitespaces(const std::string& text, bool lineEndsOnly);
    static std::string removeTrailingWhitespacesA(const std::string& text, bool lineEndsOnly);

    // Text up to its first NUL, each byte through tolower() of the current C locale.
    static std::string toLower(const std::string& text);
    // The same into out, whose storage is reused (no new string per call on a hot path).
    static void toLower(std::string_view text, std::string& out);

    // At most FORMAT_BUFFER_SIZE - 1 characters; longer results are cut.
    static constexpr size_t FORMAT_BUFFER_SIZE = 1024;
    static std::string formatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

    static bool beginsWith(const std::string& text, const std::string& prefix);
    static bool endsWith(const std::string& text, const std::string& suffix);

    // Every occurrence of from replaced by to; inserted text is never searched again.
    static std::string stringReplace(std::string text, const std::string& from, const std::string& to);
    // The same in place, in one pass from left to right, for a replacement no longer than
    // what it replaces (a longer one is done as stringReplace does it): the cost grows with
    // the text alone, however many occurrences it holds. The bytes the text gives up at its
    // end are overwritten with zeros, as the text may be a secret.
    static void replaceInPlace(std::string& text, std::string_view from, std::string_view to);

    // n delimiters give n + 1 pieces; empty pieces are kept.
    static std::vector<std::string> tokenize(const std::string& text, char delimiter);

    // Replaces & ' " > < by their entities in place.
    static void EscapeXML(std::string& text);

    static std::string VpnSessionStateToString(STATE state);
};
