/*
 * Checks how a cookie text of name:value pieces joined by '&' becomes stored values and a list of
 * modules. The table cases parse one text on a fresh CConfigCookie and look up one id, while the
 * single tests follow one object through one or more parses to show what is kept, added to or
 * refused. The fixture starts log capture before the test body, because some expectations read
 * what the parse wrote. Unescaping is also tested by itself, without the fixture.
 */
#include "gateway/CConfigCookie.h"

#include "common/LogTestSupport.h"
#include "common/StatusCodes.h"

#include <gtest/gtest.h>

#include <list>
#include <vector>

namespace {

class ConfigCookieTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        startLog();
    }
};

struct CookieCase {
    const char* name;
    const char* cookie;
    KVN_CFG_COOKIE_NAME id;
    const char* expected;  // value stored for id; "" when absent
    const char* logNeedle;  // a log line the parse must write, or null for none
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CookieCase. Without it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const CookieCase& c, std::ostream* os)
{
    *os << c.name;
}

// Uses WithParamInterface because the fixture already brings in testing::Test; TestWithParam would
// add a second Test base.
class ConfigCookieTable : public ConfigCookieTest, public ::testing::WithParamInterface<CookieCase> {};

TEST_P(ConfigCookieTable, StoresTheDecodedValue)
{
    const CookieCase& c = GetParam();
    CConfigCookie cookie;
    // The result is 0 in the malformed cases too: a bad piece costs only its own value, not the
    // whole parse.
    ASSERT_EQ(cookie.ParseConfigCookie(c.cookie), 0);
    EXPECT_EQ(cookie.GetCfgCookieValue(c.id), c.expected);
    if (c.logNeedle != nullptr) {
        EXPECT_TRUE(logged(c.logNeedle)) << c.logNeedle;
    } else {
        // A null needle also demands that no return-code entry was logged, which shows that
        // unknown names and pieces without a colon are passed over silently.
        EXPECT_TRUE(entriesWithId(Logging::MID_DEBUG_RETURN_CODE).empty());
    }
}

// The value starts after the first colon, so lu:a:b stores a:b. Hex digits work in either case, so
// %2Fpath%2fx becomes /path/x. An escape needs two hex digits after the percent sign: %4, %G1 and
// ab% leave fu empty and log the unescape call.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfigCookieTable,
    ::testing::Values(
        CookieCase{"plain", "bu:/pkg&sh:ABCD", KVN_CFG_COOKIE_SH, "ABCD", nullptr},
        CookieCase{"percent_escaped", "bu:%2Fpath%2fx&sh:1", KVN_CFG_COOKIE_BU, "/path/x", nullptr},
        CookieCase{"whole_text_quoted", "\"bu:/a&fh:HASH\"", KVN_CFG_COOKIE_FH, "HASH", nullptr},
        CookieCase{"value_quoted", "fu:\"/profile.xml\"", KVN_CFG_COOKIE_FU, "/profile.xml", nullptr},
        CookieCase{"escaped_quotes_stripped_after_decoding", "ch:%22abc%22", KVN_CFG_COOKIE_CH, "abc", nullptr},
        CookieCase{"later_value_replaces_earlier", "sh:1&sh:2", KVN_CFG_COOKIE_SH, "2", nullptr},
        CookieCase{"value_keeps_further_colons", "lu:a:b", KVN_CFG_COOKIE_LU, "a:b", nullptr},
        CookieCase{"empty_pieces_skipped", "&&iu:x&&", KVN_CFG_COOKIE_IU, "x", nullptr},
        CookieCase{"plus_stays_plus", "p:a+b", KVN_CFG_COOKIE_P, "a+b", nullptr},
        CookieCase{"escaped_zero_ends_value", "lh:ab%00cd", KVN_CFG_COOKIE_LH, "ab", nullptr},
        CookieCase{"names_are_case_sensitive", "SH:1", KVN_CFG_COOKIE_SH, "", nullptr},
        CookieCase{"unknown_name_ignored", "zz:1&sh:2", KVN_CFG_COOKIE_SH, "2", nullptr},
        CookieCase{"piece_without_colon_ignored", "shABCD&fu:/x", KVN_CFG_COOKIE_SH, "", nullptr},
        CookieCase{"empty_value_logged", "fu:&sh:1", KVN_CFG_COOKIE_FU, "", "No value for name: fu"},
        CookieCase{"escape_cut_short", "fu:%4", KVN_CFG_COOKIE_FU, "", "CConfigCookie::UnescapeCookie"},
        CookieCase{"escape_not_hex", "fu:%G1", KVN_CFG_COOKIE_FU, "", "CConfigCookie::UnescapeCookie"},
        CookieCase{"escape_in_last_but_one_place", "fu:ab%", KVN_CFG_COOKIE_FU, "", "CConfigCookie::UnescapeCookie"}),
    [](const ::testing::TestParamInfo<CookieCase>& info) { return std::string(info.param.name); });

TEST_F(ConfigCookieTest, ModuleListFromEveryModuleEntryInOrder)
{
    CConfigCookie cookie;
    ASSERT_EQ(cookie.ParseConfigCookie("bu:%2Fpath&sh:ABCD&m:sbl,x y"), 0);
    EXPECT_EQ(cookie.GetCfgCookieValue(KVN_CFG_COOKIE_BU), "/path");
    // The stored value keeps its separators; only the module list is split, at commas and at
    // blanks alike.
    EXPECT_EQ(cookie.GetCfgCookieValue(KVN_CFG_COOKIE_M), "sbl,x y");
    EXPECT_EQ(cookie.GetModuleList(), (std::list<std::string>{"sbl", "x", "y"}));
    EXPECT_TRUE(cookie.HasModule("sbl"));
    EXPECT_TRUE(cookie.HasModule("y"));
    EXPECT_FALSE(cookie.HasModule("quarnel"));  // the alias works one way only
    EXPECT_TRUE(logged("Module: 'y' (3)"));

    // A second module entry, in the same or a later parse, adds to the list.
    ASSERT_EQ(cookie.ParseConfigCookie("m:%20z,,&fu:/f"), 0);
    // %20z,, decodes to a blank, z and two commas; the separators around z make no empty entries,
    // so one module is appended.
    EXPECT_EQ(cookie.GetModuleList(), (std::list<std::string>{"sbl", "x", "y", "z"}));
    EXPECT_EQ(cookie.GetCfgCookieValue(KVN_CFG_COOKIE_SH), "ABCD");  // kept from the first parse
}

TEST_F(ConfigCookieTest, ModuleAliasAnswersForSbl)
{
    CConfigCookie cookie;
    EXPECT_FALSE(cookie.HasModule("sbl"));
    ASSERT_EQ(cookie.ParseConfigCookie("m:quarnel"), 0);
    EXPECT_TRUE(cookie.HasModule("sbl"));
    EXPECT_TRUE(cookie.HasModule("quarnel"));
    // Names are compared whole, so a prefix of a listed module is not a match.
    EXPECT_FALSE(cookie.HasModule("quarn"));
}

TEST_F(ConfigCookieTest, EmptyCookieIsRefusedAndChangesNothing)
{
    CConfigCookie cookie;
    ASSERT_EQ(cookie.ParseConfigCookie("sh:1"), 0);
    // The refusal comes before the stored text is replaced, so both the text and the values of the
    // first parse survive.
    EXPECT_EQ(cookie.ParseConfigCookie(""), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(cookie.GetCookieText(), "sh:1");
    EXPECT_EQ(cookie.GetCfgCookieValue(KVN_CFG_COOKIE_SH), "1");
    EXPECT_EQ(cookie.GetCfgCookieValue(KVN_CFG_COOKIE_CH), "");
}

TEST(ConfigCookieUnescape, LeavesTheValueUnchangedOnFailure)
{
    struct Case {
        const char* in;
        long rc;
        const char* out;
    };
    const Case cases[] = {
        {"a%41%6a", 0, "aAj"}, {"100%", GLOBAL_ERROR_BAD_PARAMETER, "100%"}, {"%4", GLOBAL_ERROR_BAD_PARAMETER, "%4"},
        {"%zz", GLOBAL_ERROR_BAD_PARAMETER, "%zz"}, {"", 0, ""},
    };
    for (const Case& c : cases) {
        // UnescapeCookie rewrites its argument in place, so it gets a copy. The empty string
        // succeeds here, although ParseConfigCookie refuses an empty cookie.
        std::string value = c.in;
        EXPECT_EQ(CConfigCookie::UnescapeCookie(value), c.rc) << c.in;
        EXPECT_EQ(value, c.out) << c.in;
    }
}

}  // namespace
