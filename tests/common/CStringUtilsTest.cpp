/*
 * Checks the string helpers of CStringUtils against tables of inputs and expected results:
 * wildcard matching, trimming, case, formatting, replacing, splitting, XML escaping and state
 * names. Most tests loop over their own table and name the failing row in the message. The tests
 * are independent, except that the lower-case test sets the process-wide character locale and does
 * not restore it.
 */
#include "common/CStringUtils.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// A star stands for any run of characters, including none. Other characters, the question mark
// too, match only themselves, and case counts. The pattern must cover the whole text.
struct WildCase {
    const char* text;
    const char* pattern;
    bool match;
};

// Pieces between stars are found from left to right and may not overlap. For "xay" with "x*a*ay",
// x and a use up the first two characters and leave "y", too short for the final "ay". "xaaay"
// leaves "aay", which ends in it. The last row fails because "mississippi" holds "ss" twice and
// the pattern asks for three.
const WildCase kWildCases[] = {
    {"", "", true},
    {"", "*", true},
    {"", "**", true},
    {"", "a", false},
    {"abc", "*", true},
    {"abc", "a*", true},
    {"abc", "*c", true},
    {"abc", "abc", true},
    {"abc", "ab", false},
    {"ab", "abc", false},
    // The last segment may only use text that the part before the star left over.
    {"abc", "ab*bc", false},
    {"abbc", "ab*bc", true},
    {"abc", "a*bc", true},
    {"abc", "abc*c", false},
    {"abc", "abc*", true},
    {"abcd", "a*c", false},
    {"aXbYc", "a*b*c", true},
    {"aXbYb", "a*b*c", false},
    {"ABC", "abc", false},
    {"abc", "a**c", true},
    {"abc", "a?c", false},
    {"a?c", "a?c", true},
    {"example.com", "*.example.com", false},
    {"a.b.example.com", "*.example.com", true},
    {"host.example.com.evil", "*.example.com", false},
    {"xaaay", "x*a*ay", true},
    {"xay", "x*a*ay", false},
    {"mississippi", "*sip*", true},
    {"mississippi", "m*iss*ppi", true},
    {"mississippi", "m*ss*ss*ss*", false},
};

}  // namespace

TEST(CStringUtils, WildcardComparisonTable)
{
    for (const auto& c : kWildCases) {
        EXPECT_EQ(CStringUtils::compareWithWildStr(c.text, c.pattern), c.match)
            << "text \"" << c.text << "\" pattern \"" << c.pattern << "\"";
    }
}

// The s suffix keeps the bytes after the NUL, so the text is three bytes long. The trimming and
// lower-casing helpers differ: they stop at the first NUL.
TEST(CStringUtils, WildcardComparesEmbeddedNulBytesAsBytes)
{
    EXPECT_TRUE(CStringUtils::compareWithWildStr("a\0b"s, "a*b"s));
    EXPECT_FALSE(CStringUtils::compareWithWildStr("a\0b"s, "a"s));
}

// With true, just carriage returns and line feeds are removed from the end, so "a \r\n" keeps its
// blank and becomes "a ". With false all trailing whitespace goes, form feeds and vertical tabs
// included.
TEST(CStringUtils, TrimmingTable)
{
    struct Case {
        std::string text;
        std::string both;       // removeLeadingAndTrailingWhitespaces
        std::string lineEnds;   // removeTrailingWhitespaces(.., true)
        std::string trailing;   // removeTrailingWhitespaces(.., false)
    };
    const Case cases[] = {
        {"", "", "", ""},
        {" \t\r\n", "", " \t", ""},
        {"\fa b\v", "a b", "\fa b\v", "\fa b"},
        {"a \r\n", "a", "a ", "a"},
        {"\n\nx\n", "x", "\n\nx", "\n\nx"},
        {"  a\0  b "s, "a", "  a", "  a"},  // stops at the first NUL
    };
    for (const auto& c : cases) {
        // PrintToString shows control characters as escapes, without which the failing row could
        // hardly be read.
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(CStringUtils::removeLeadingAndTrailingWhitespaces(c.text), c.both);
        // The variants with the suffix A must give the same result as the plain ones for every
        // row.
        EXPECT_EQ(CStringUtils::removeLeadingAndTrailingWhitespacesA(c.text), c.both);
        EXPECT_EQ(CStringUtils::removeTrailingWhitespaces(c.text, true), c.lineEnds);
        EXPECT_EQ(CStringUtils::removeTrailingWhitespacesA(c.text, true), c.lineEnds);
        EXPECT_EQ(CStringUtils::removeTrailingWhitespaces(c.text, false), c.trailing);
        EXPECT_EQ(CStringUtils::removeTrailingWhitespacesA(c.text, false), c.trailing);
    }
}

TEST(CStringUtils, ToLowerChangesOnlyAsciiLettersInTheCLocaleAndStopsAtNul)
{
    // Case conversion depends on LC_CTYPE, so the test fixes it rather than rely on what ran
    // before.
    std::setlocale(LC_CTYPE, "C");
    EXPECT_EQ(CStringUtils::toLower("AbC-XYZ 09"), "abc-xyz 09");
    EXPECT_EQ(CStringUtils::toLower("AB\0CD"s), "ab");
    // Bytes above 0x7F go through unchanged (and must not be passed to tolower as negatives).
    EXPECT_EQ(CStringUtils::toLower("\xC4\xD6Q"), "\xC4\xD6q");
}

// A result longer than 1023 characters is cut without an error: 2000 come in and 1023 come out. A
// null format gives an empty string.
TEST(CStringUtils, FormatStringCutsAt1023Characters)
{
    std::string longArg(2000, 'x');
    std::string out = CStringUtils::formatString("%s", longArg.c_str());
    EXPECT_EQ(out, std::string(1023, 'x'));
    EXPECT_EQ(CStringUtils::formatString("%d-%s", 42, "ok"), "42-ok");
    EXPECT_EQ(CStringUtils::formatString(nullptr), "");
}

// An empty affix matches any text, an affix longer than the text never does, and case counts.
TEST(CStringUtils, PrefixAndSuffixTests)
{
    struct Case {
        const char* text;
        const char* affix;
        bool begins;
        bool ends;
    };
    const Case cases[] = {
        {"abc", "", true, true},
        {"", "", true, true},
        {"", "a", false, false},
        {"abc", "ab", true, false},
        {"abc", "bc", false, true},
        {"abc", "abc", true, true},
        {"ab", "abc", false, false},
        {"abc", "ABC", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CStringUtils::beginsWith(c.text, c.affix), c.begins) << c.text << " / " << c.affix;
        EXPECT_EQ(CStringUtils::endsWith(c.text, c.affix), c.ends) << c.text << " / " << c.affix;
    }
}

// After a match the search goes on behind the inserted text, so replacing "a" by "aa" terminates
// and turns "aaa" into six letters. Matches are taken from the left without overlap: "aaaaa" gives
// two replacements and a leftover "a", hence "bba". An empty search string leaves the text as it
// is.
TEST(CStringUtils, ReplaceNeverSearchesInsertedText)
{
    struct Case {
        const char* text;
        const char* from;
        const char* to;
        const char* result;
    };
    const Case cases[] = {
        {"aaa", "a", "aa", "aaaaaa"},
        {"aaa", "", "x", "aaa"},
        {"", "a", "x", ""},
        {"a.b.c", ".", "", "abc"},
        {"abab", "ab", "b", "bb"},
        {"xyz", "q", "r", "xyz"},
        {"%s%%s", "%s", "%%s", "%%s%%%s"},
        {"<BR>", "<BR>", "\r", "\r"},
        {"<<BR>BR>x<BR><BR>", "<BR>", "\r", "<\rBR>x\r\r"},
        {"a<BR>b<BR", "<BR>", "\r", "a\rb<BR"},
        {"&#38;&#38;#38;x&#38;", "&#38;", "&", "&&#38;x&"},
        {"aaaaa", "aa", "b", "bba"},
        {"abcabc", "abc", "xyz", "xyzxyz"},
    };
    // The one-pass replacement in place gives the same text as the copying one.
    for (const auto& c : cases) {
        EXPECT_EQ(CStringUtils::stringReplace(c.text, c.from, c.to), c.result) << c.text;
        std::string inPlace = c.text;
        CStringUtils::replaceInPlace(inPlace, c.from, c.to);
        EXPECT_EQ(inPlace, c.result) << c.text;
    }
}

// There is one piece more than there are separators, so "a,,b," gives four and an empty text gives
// one empty piece, not an empty list.
TEST(CStringUtils, TokenizeKeepsEmptyPieces)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(CStringUtils::tokenize("", ','), V{""});
    EXPECT_EQ(CStringUtils::tokenize(",", ','), (V{"", ""}));
    EXPECT_EQ(CStringUtils::tokenize("a,,b,", ','), (V{"a", "", "b", ""}));
    EXPECT_EQ(CStringUtils::tokenize("abc", ','), V{"abc"});
}

// Ampersands put in by the escaping are not escaped again. Text that arrives already escaped is
// not recognised, though: "&lt;" becomes "&amp;lt;", so calling this twice changes the result.
TEST(CStringUtils, EscapeXmlEscapesEachSpecialCharacterOnce)
{
    struct Case {
        const char* text;
        const char* escaped;
    };
    const Case cases[] = {
        {"", ""},
        {"a<b & 'c'", "a&lt;b &amp; &apos;c&apos;"},
        {"\"x\">", "&quot;x&quot;&gt;"},
        {"&lt;", "&amp;lt;"},
        {"&&", "&amp;&amp;"},
        {"plain", "plain"},
    };
    for (const auto& c : cases) {
        std::string s = c.text;
        CStringUtils::EscapeXML(s);
        EXPECT_EQ(s, c.escaped);
    }
}

// A name's position in the array is its state value, so the order matters. Value 9 is a real state
// named UNDEFINED; values outside 0 to 9, such as 10 and -1, give UNKNOWN.
TEST(CStringUtils, SessionStateNames)
{
    const char* names[] = {"CONNECTING", "CONNECTED", "RECONNECTING", "DISCONNECTING", "DISCONNECTED",
                           "PAUSING",    "PAUSED",    "AUTHENTICATING", "SSOPOLLING", "UNDEFINED"};
    for (uint32_t i = 0; i < 10; ++i) {
        EXPECT_EQ(CStringUtils::VpnSessionStateToString(static_cast<STATE>(i)), names[i]);
    }
    EXPECT_EQ(CStringUtils::VpnSessionStateToString(static_cast<STATE>(10)), "UNKNOWN");
    EXPECT_EQ(CStringUtils::VpnSessionStateToString(static_cast<STATE>(-1)), "UNKNOWN");
}
