/*
 * Runs form answers through AggAuthCredentials and checks the returned code, the debug line of a
 * failure and that pins and passwords stay out of the log. The rows of one table feed a single
 * parameterized test, whose fixture starts the captured log before the body runs, since the checks
 * search that log afterwards. Two further tests stand apart from the table: one compares texts
 * before and after masking of the session elements, the other checks the name under which each
 * failure code is logged.
 */
#include "gateway/AggAuthCredentials.h"

#include "common/LogTestSupport.h"
#include "common/StatusNamesTestSupport.h"

#include <gtest/gtest.h>

#include <list>
#include <utility>

namespace {

using Answers = std::list<std::pair<std::string, std::string>>;

// One row of the table. The answers are an ordered list of pairs and not a map, because a name may
// occur twice and the order then decides which value counts.
struct CredentialCase {
    // Becomes the last part of the test's name, so it must be unique in the table and use only
    // letters, digits and underscores, as GoogleTest demands.
    const char* name;
    // Selects the rules: password_expiring, password_new and userpin have some, while "main" and
    // the empty id get no more than the check for characters XML cannot carry.
    const char* formId;
    // Values are std::string so that a row can hold a NUL. Such a value needs its length spelled
    // out, as in the row with length 7; built from the bare literal it would end after "se".
    Answers answers;
    long rc;
    const char* logNeedle;  // debug line of a failure, null when the answers pass
};

// GoogleTest finds this function through the namespace of its argument, so it has to stay beside
// CredentialCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const CredentialCase& c, std::ostream* os)
{
    *os << c.name;
}

class CredentialChecks : public CapturedLogTest, public ::testing::WithParamInterface<CredentialCase>
{
protected:
    void SetUp() override
    {
        // GoogleTest calls just the most derived SetUp, so the base fixture's part has to be
        // called by hand.
        CapturedLogTest::SetUp();
        startLog();
    }
};

TEST_P(CredentialChecks, AnswersPassOrFailWithTheirCode)
{
    const CredentialCase& c = GetParam();
    EXPECT_EQ(AggAuthCredentials::verifyCredentials(c.formId, c.answers), c.rc);
    // A null needle means that the log is not searched for a failure line; it does not assert that
    // the log is empty.
    if (c.logNeedle != nullptr) {
        EXPECT_TRUE(logged(c.logNeedle)) << c.logNeedle;
    }
    // The answers themselves never reach the log.
    for (const auto& answer : c.answers) {
        // Values under three characters are skipped, as a text like "12" could turn up in a log
        // line by chance. The name must be exactly "pin" or contain "password", which takes in
        // new_password and verify_password. It also takes in password_min, whose value "8" is then
        // left out by the length test.
        if (answer.second.size() >= 3 && (answer.first == "pin" || answer.first.find("password") != std::string::npos)) {
            EXPECT_FALSE(logged(answer.second)) << answer.first;
        }
    }
}

// Limits are inclusive: with password_min 8, seven characters fail and eight pass; with pin_max 8,
// eight pass and nine fail. An absent maximum sets no upper limit. A minimum of "-1" acts as a
// huge number, so the pin "12" is too short. For a repeated name the last value wins: new_password
// "first" and later "second" matches verify_password "second". The lambda at the end turns the
// row's name into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Table, CredentialChecks,
    ::testing::Values(
        CredentialCase{"expiring_both_empty_keeps_old", "password_expiring", {}, 0, nullptr},
        CredentialCase{"expiring_only_repetition", "password_expiring", {{"verify_password", "abc"}},
                       AGGAUTH_ERROR_PASSWORDS_DONT_MATCH, "Passwords do not match."},
        CredentialCase{"new_both_empty_no_minimum", "password_new",
                       {{"new_password", ""}, {"verify_password", ""}}, 0, nullptr},
        CredentialCase{"new_mismatch", "password_new", {{"new_password", "secret1"}, {"verify_password", "secret2"}},
                       AGGAUTH_ERROR_PASSWORDS_DONT_MATCH, "Passwords do not match."},
        CredentialCase{"new_too_short", "password_new",
                       {{"new_password", "1234567"}, {"verify_password", "1234567"}, {"password_min", "8"}},
                       AGGAUTH_ERROR_PASSWORD_TOO_SHORT, "The new password is too short"},
        CredentialCase{"new_at_minimum", "password_new",
                       {{"new_password", "12345678"}, {"verify_password", "12345678"}, {"password_min", "8"}}, 0,
                       nullptr},
        CredentialCase{"last_value_of_a_repeated_name_counts", "password_new",
                       {{"new_password", "first"}, {"verify_password", "second"}, {"new_password", "second"}}, 0,
                       nullptr},
        CredentialCase{"pin_within_limits", "userpin",
                       {{"pin", "1234"}, {"verify_pin", "1234"}, {"pin_min", "4"}, {"pin_max", "8"}, {"pin_type", "0"}},
                       0, nullptr},
        CredentialCase{"pin_at_maximum", "userpin",
                       {{"pin", "12345678"}, {"verify_pin", "12345678"}, {"pin_min", "4"}, {"pin_max", "8"}}, 0,
                       nullptr},
        CredentialCase{"pin_mismatch", "userpin", {{"pin", "1234"}, {"verify_pin", "1235"}},
                       AGGAUTH_ERROR_PINS_DONT_MATCH, "Pins do not match."},
        CredentialCase{"pin_too_short", "userpin",
                       {{"pin", "123"}, {"verify_pin", "123"}, {"pin_min", "4"}, {"pin_max", "8"}},
                       AGGAUTH_ERROR_PIN_TOO_SHORT, "The new pin is too short"},
        CredentialCase{"pin_too_long", "userpin",
                       {{"pin", "123456789"}, {"verify_pin", "123456789"}, {"pin_min", "4"}, {"pin_max", "8"}},
                       AGGAUTH_ERROR_PIN_TOO_LONG, "The new pin is too long"},
        CredentialCase{"pin_without_maximum_has_no_upper_limit", "userpin",
                       {{"pin", "123456789012"}, {"verify_pin", "123456789012"}, {"pin_min", "4"}}, 0, nullptr},
        CredentialCase{"negative_minimum_is_huge", "userpin", {{"pin", "12"}, {"verify_pin", "12"}, {"pin_min", "-1"}},
                       AGGAUTH_ERROR_PIN_TOO_SHORT, "The new pin is too short"},
        CredentialCase{"digits_only_refuses_letter", "userpin",
                       {{"pin", "12a4"}, {"verify_pin", "12a4"}, {"pin_max", "8"}, {"pin_type", "0"}},
                       AGGAUTH_ERROR_PIN_INVALID_CHARACTERS, "The pin can contain digits only."},
        CredentialCase{"empty_type_means_digits", "userpin", {{"pin", "ab"}, {"verify_pin", "ab"}, {"pin_max", "8"}},
                       AGGAUTH_ERROR_PIN_INVALID_CHARACTERS, "The pin can contain digits only."},
        CredentialCase{"alphanumeric_accepts_letters", "userpin",
                       {{"pin", "ab12"}, {"verify_pin", "ab12"}, {"pin_max", "8"}, {"pin_type", "1"}}, 0, nullptr},
        CredentialCase{"alphanumeric_refuses_space", "userpin",
                       {{"pin", "ab 12"}, {"verify_pin", "ab 12"}, {"pin_max", "8"}, {"pin_type", "1"}},
                       AGGAUTH_ERROR_PIN_INVALID_CHARACTERS, "The pin can contain only digits and letters."},
        CredentialCase{"any_other_type_takes_anything", "userpin",
                       {{"pin", "a b!"}, {"verify_pin", "a b!"}, {"pin_max", "8"}, {"pin_type", "2"}}, 0, nullptr},
        CredentialCase{"plain_login_has_no_rules", "main",
                       {{"username", "u"}, {"password", "p"}, {"new_password", "x"}}, 0, nullptr},
        CredentialCase{"no_form_id_has_no_rules", "", {{"pin", "1"}, {"verify_pin", "2"}}, 0, nullptr},
        // Answers a document cannot carry are refused on every form, with or without rules.
        CredentialCase{"password_with_nul_refused", "main",
                       {{"username", "u"}, {"password", std::string("se\0cret", 7)}}, AGGAUTH_ERROR_ANSWER_NOT_XML,
                       "the answer 'password' holds characters XML cannot carry"},
        CredentialCase{"control_character_refused", "main", {{"username", "u\x01"}, {"password", "secret"}},
                       AGGAUTH_ERROR_ANSWER_NOT_XML, "the answer 'username' holds characters XML cannot carry"},
        CredentialCase{"invalid_utf8_refused", "password_new",
                       {{"new_password", "pa\xffss"}, {"verify_password", "pa\xffss"}}, AGGAUTH_ERROR_ANSWER_NOT_XML,
                       "holds characters XML cannot carry"},
        CredentialCase{"tab_line_feed_and_markup_pass", "main", {{"username", "a\tb\nc"}, {"password", "<&>]]>"}},
                       0, nullptr}),
    [](const ::testing::TestParamInfo<CredentialCase>& info) { return std::string(info.param.name); });

// The text between the start and end tag is replaced by four asterisks whatever its length, so
// "T0KEN", "42" and even an empty token come out alike. Other elements pass through unchanged, the
// password in the first case included.
TEST(CredentialMask, HidesSessionTokenAndIdOnly)
{
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"<config-auth type=\"auth-reply\"><session-token>T0KEN</session-token><session-id>42</session-id>"
         "<auth><password>pw</password></auth></config-auth>",
         "<config-auth type=\"auth-reply\"><session-token>****</session-token><session-id>****</session-id>"
         "<auth><password>pw</password></auth></config-auth>"},
        {"<config-auth><opaque>x</opaque></config-auth>", "<config-auth><opaque>x</opaque></config-auth>"},
        {"<session-token></session-token>", "<session-token>****</session-token>"},
        // Only the first element of each name is masked.
        {"<session-id>1</session-id><session-id>2</session-id>", "<session-id>****</session-id><session-id>2</session-id>"},
        // No closing tag: nothing to mask.
        {"<session-token>abc", "<session-token>abc"},
        {"<session-token", "<session-token"},
        {"", ""},
    };
    for (const Case& c : cases) {
        // Held in a named string so that it can be compared again after the call: masking must
        // leave its argument as it was.
        const std::string input = c.in;
        EXPECT_EQ(AggAuthCredentials::Mask(input), c.out) << c.in;
        EXPECT_EQ(input, c.in);
    }
}

using CredentialStatusNames = StatusNamesTest;

TEST_F(CredentialStatusNames, EachCheckCodeIsLoggedWithItsOwnName)
{
    // Two entries tie a fixed number to a name instead of using the constant: 0x5B with 0x0A must
    // be logged as AGGAUTH_ERROR_NOTHING_TO_PARSE, and 0x5B with 0x15 as AGGAUTH_ERROR_UNKNOWN.
    expectOwnNames({
        STATUS_NAME(AGGAUTH_ERROR_PASSWORDS_DONT_MATCH),
        STATUS_NAME(AGGAUTH_ERROR_PASSWORD_TOO_SHORT),
        STATUS_NAME(AGGAUTH_ERROR_PINS_DONT_MATCH),
        STATUS_NAME(AGGAUTH_ERROR_PIN_TOO_SHORT),
        STATUS_NAME(AGGAUTH_ERROR_PIN_TOO_LONG),
        STATUS_NAME(AGGAUTH_ERROR_PIN_INVALID_CHARACTERS),
        StatusName{VPN_STATUS(0x5B, 0x0A), "AGGAUTH_ERROR_NOTHING_TO_PARSE"},
        StatusName{VPN_STATUS(0x5B, 0x15), "AGGAUTH_ERROR_UNKNOWN"},
        STATUS_NAME(AGGAUTH_ERROR_ANSWER_NOT_XML),
    });
}

}  // namespace
