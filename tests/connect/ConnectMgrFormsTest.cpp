// Gateway authentication forms turned into prompt sets: each field type and keyword, the
// label table, banners, messages with <BR> and parameters, the page's error, group lists
// with the selected option, radio groups, hidden fields, single sign-on and the attempt
// record fields a form writes, and the forms that are refused.
#include "FormsTestSupport.h"

#include "certs/CertificateTypes.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cctype>
#include <sstream>

namespace {

// One prompt entry as the test sees it. The expected entries and those read back from the prompt
// set both use this type, so they can be compared member by member, and a failure names the member
// that differs.
struct FormEntryExpect
{
    std::string name;
    std::string label;
    PromptType type;
    std::string value;
    bool enabled;
};

// One form and the whole prompt set it must leave. The cases are initialised by position, so a new
// member or another order here means changing each case. For a refused form the members describe
// what was built before the refusal, not an empty set.
struct FormCase
{
    const char* what;
    std::string body;  // inside <auth ...>; the auth element's attributes come first
    // Only ever switches aggregate authentication on; a case with false runs with the setting the
    // fixture starts with.
    bool aggAuth;
    bool valid;
    // In the order of the prompt set, which can differ from the order in the form: radio inputs,
    // for example, are gathered into one combo box behind the other fields.
    std::vector<FormEntryExpect> entries;
    // A single blank, not an empty text, is expected where a challenge message has been moved into
    // an entry of its own.
    std::string message;
    // CREDENTIALS as soon as an input field has become an entry. Banners and messages alone leave
    // NO_PROMPT, even though a banner is an entry too.
    ConnectPromptType promptType;
    // 0 without an error element, the id of the first error if it has one, and 24 if it has none.
    int authError;
    // Stays "Connect" unless the form has a submit input named Continue. The input's name decides,
    // not its value: the case below has the value "go" and still expects "Continue".
    std::string submit;
};

// GoogleTest accepts only letters, digits and underscores in the name of a parameterised test, and
// the names must differ within a suite. Each other character becomes an underscore, so "lower-case
// br stays" turns into lower_case_br_stays. Two descriptions that differ only in punctuation would
// collide.
std::string formCaseName(const ::testing::TestParamInfo<FormCase>& info)
{
    std::string name = info.param.what;
    for (char& c : name) {
        // The cast matters because std::isalnum is undefined for negative values, which a plain
        // char can hold.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

// Adds the parameter through WithParamInterface and not TestWithParam, because the forms fixture
// already brings the GoogleTest base class and a second one would make the base ambiguous.
class FormToPromptTest : public ConnectMgrFormsFixture, public ::testing::WithParamInterface<FormCase>
{
};

TEST_P(FormToPromptTest, BuildsThePromptSet)
{
    const FormCase& c = GetParam();
    if (c.aggAuth) m_mgr->setAggAuthFlag("1");
    // The body starts inside the opening auth tag, so each case supplies the rest of that tag's
    // attributes and its closing bracket. The check does not stop the test: the remains of a
    // refused form are compared as well.
    EXPECT_EQ(buildForm("<auth " + c.body + "</auth>"), c.valid);

    std::vector<FormEntryExpect> got;
    for (const PromptEntry* e : m_prompt.getListPromptEntry()) {
        got.push_back({e->getPromptName(), e->getPromptLabel(), e->getPromptType(), e->getValue(), e->isEnabled()});
    }
    // Has to stop the test on a mismatch, since the loop below uses one index for both lists.
    ASSERT_EQ(got.size(), c.entries.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].name, c.entries[i].name);
        EXPECT_EQ(got[i].label, c.entries[i].label);
        EXPECT_EQ(got[i].type, c.entries[i].type);
        EXPECT_EQ(got[i].value, c.entries[i].value);
        EXPECT_EQ(got[i].enabled, c.entries[i].enabled);
    }
    EXPECT_EQ(m_prompt.getMessage(), c.message);
    EXPECT_EQ(m_prompt.getConnectPromptType(), c.promptType);
    EXPECT_EQ(m_prompt.getAuthenticationError(), c.authError);
    EXPECT_EQ(m_prompt.getSubmitButtonName(), c.submit);
}

// The labels differ from those in the table on purpose: "USER NAME FROM GATEWAY" must come out as
// "Username:" and "PW" as "Password:".
const std::string kUserPass =
    "<form method=\"post\" action=\"/\">"
    "<input type=\"text\" name=\"username\" label=\"USER NAME FROM GATEWAY\"/>"
    "<input type=\"password\" name=\"password\" label=\"PW\"/></form>";

// Some results need a second look. With two attributes "Hello %s, %s." gives "Hello alice, ."
// because the last attribute's value is not used, and with one attribute the %s stays. Each <BR>
// becomes one carriage return without a second scan, so "<<BR>BR>" ends as "<", a return and
// "BR>", and an unclosed "<BR" stays. An unknown field name stops the form where it stands: the
// username before it is kept, the password after it is never added.
INSTANTIATE_TEST_SUITE_P(
    Forms, FormToPromptTest,
    ::testing::Values(
        FormCase{"text and password, labels from the table",
                 "id=\"main\">" + kUserPass, false, true,
                 {{"username", "Username:", Prompt_Input, "", true}, {"password", "Password:", Prompt_Password, "", true}},
                 "", CREDENTIALS, 0, "Connect"},
        FormCase{"pre-filled field is read-only without aggregate authentication",
                 "id=\"main\"><form><input type=\"text\" name=\"answer\">42</input></form>", false, true,
                 {{"answer", "Answer:", Prompt_Input, "42", false}}, "", CREDENTIALS, 0, "Connect"},
        FormCase{"pre-filled field stays enabled with aggregate authentication",
                 "id=\"main\"><form><input type=\"text\" name=\"answer\">42</input>"
                 "<input type=\"text\" name=\"secondary_username\" disabled=\"true\"/></form>", true, true,
                 {{"answer", "Answer:", Prompt_Input, "42", true},
                  {"secondary_username", "Second Username:", Prompt_Input, "", false}},
                 "", CREDENTIALS, 0, "Connect"},
        FormCase{"connection banner", "id=\"main\"><banner>Welcome</banner>", false, true,
                 {{"banner", "Connection Banner", Prompt_Banner, "Welcome", true}}, "", NO_PROMPT, 0, "Connect"},
        FormCase{"password-expiring banner", "id=\"password_expiring\"><banner>Soon</banner>", false, true,
                 {{"banner", "Change Password", Prompt_Banner, "Soon", true}}, "", NO_PROMPT, 0, "Connect"},
        FormCase{"certificate-enrollment banner", "id=\"certenroll\"><banner>Enroll</banner>", false, true,
                 {{"banner", "Certificate Enrollment", Prompt_Banner, "Enroll", true}}, "", NO_PROMPT, 0, "Connect"},
        FormCase{"system-PIN banner becomes the message", "id=\"syspin\"><banner>Your PIN</banner>", false, true,
                 {}, "Your PIN", NO_PROMPT, 0, "Connect"},
        FormCase{"message with line breaks", "id=\"main\"><message>first&lt;BR&gt;second\n</message>", false, true,
                 {}, "first\rsecond", NO_PROMPT, 0, "Connect"},
        FormCase{"every line break, adjacent ones and one inside a broken tag",
                 "id=\"main\"><message>&lt;BR&gt;a&lt;BR&gt;&lt;BR&gt;b&lt;&lt;BR&gt;BR&gt;c&lt;BR</message>", false,
                 true, {}, "\ra\r\rb<\rBR>c<BR", NO_PROMPT, 0, "Connect"},
        FormCase{"banner with line breaks",
                 "id=\"main\"><banner>Welcome&lt;BR&gt;to&lt;BR&gt;&lt;BR&gt;work\n</banner>", false, true,
                 {{"banner", "Connection Banner", Prompt_Banner, "Welcome\rto\r\rwork", true}}, "", NO_PROMPT, 0,
                 "Connect"},
        FormCase{"lower-case br stays", "id=\"main\"><message>a&lt;br&gt;b</message>", false, true,
                 {}, "a<br>b", NO_PROMPT, 0, "Connect"},
        FormCase{"message parameters", "id=\"main\"><message param1=\"alice\" param2=\"x\">Hello %s, %s.</message>",
                 false, true, {}, "Hello alice, .", NO_PROMPT, 0, "Connect"},
        FormCase{"a single attribute is never a parameter", "id=\"main\"><message param1=\"alice\">Hi %s</message>",
                 false, true, {}, "Hi %s", NO_PROMPT, 0, "Connect"},
        FormCase{"blank message changes nothing", "id=\"main\"><message> \n\t\r</message>" + kUserPass, false, true,
                 {{"username", "Username:", Prompt_Input, "", true}, {"password", "Password:", Prompt_Password, "", true}},
                 "", CREDENTIALS, 0, "Connect"},
        FormCase{"challenge message becomes an authentication-message entry",
                 "id=\"next_passcode\"><message>Wait for the next code</message>"
                 "<form><input type=\"password\" name=\"answer\"/></form>", false, true,
                 {{"banner", "Authentication Message", Prompt_Banner, "Wait for the next code", true},
                  {"answer", "Answer:", Prompt_Password, "", true}},
                 " ", CREDENTIALS, 0, "Connect"},
        FormCase{"message beside a banner becomes the message",
                 "id=\"challenge\"><banner>B</banner><message>M</message>", false, true,
                 {{"banner", "Connection Banner", Prompt_Banner, "B", true}}, "M", NO_PROMPT, 0, "Connect"},
        FormCase{"error without id is 24", "id=\"main\"><error>Login failed.</error>", false, true, {},
                 "Login failed.", NO_PROMPT, 24, "Connect"},
        FormCase{"only the first error counts",
                 "id=\"main\"><error id=\"51\">First</error><error id=\"52\">Second</error><message>Third</message>",
                 false, true, {}, "First", NO_PROMPT, 51, "Connect"},
        FormCase{"Continue submit button",
                 "id=\"main\"><form><input type=\"submit\" name=\"Continue\" value=\"go\"/></form><message>m</message>",
                 false, true, {}, "m", NO_PROMPT, 0, "Continue"},
        FormCase{"unknown input type is ignored",
                 "id=\"main\"><form><input type=\"checkbox\" name=\"email\"/><input type=\"text\" name=\"pin\"/></form>",
                 false, true, {{"pin", "New PIN:", Prompt_Input, "", true}}, "", CREDENTIALS, 0, "Connect"},
        FormCase{"unknown field name refuses the form",
                 "id=\"main\"><form><input type=\"text\" name=\"username\"/><input type=\"text\" name=\"email\"/>"
                 "<input type=\"password\" name=\"password\"/></form>", false, false,
                 {{"username", "Username:", Prompt_Input, "", true}}, "", CREDENTIALS, 0, "Connect"},
        FormCase{"unknown select name refuses the form",
                 "id=\"main\"><form><select name=\"realm\"><option>A</option></select></form>", false, false,
                 {}, "", NO_PROMPT, 0, "Connect"},
        FormCase{"unknown method refuses the form", "id=\"main\"><form method=\"put\"/><message>m</message>", false,
                 false, {}, "", NO_PROMPT, 0, "Connect"},
        FormCase{"radio inputs make a combo box at the end",
                 "id=\"main\"><form><input type=\"radio\" name=\"whichpin\" label=\"System\" value=\"s\"/>"
                 "<input type=\"radio\" name=\"whichpin\" label=\"Mine\" value=\"u\"/>"
                 "<input type=\"password\" name=\"pin\"/></form>", false, true,
                 {{"pin", "New PIN:", Prompt_Password, "", true}, {"whichpin", "PIN Option:", Prompt_Combo, "System", true}},
                 "", CREDENTIALS, 0, "Connect"},
        FormCase{"empty form is a prompt type 0 set", "id=\"main\">", false, true, {}, "", NO_PROMPT, 0, "Connect"}),
    formCaseName);

// Every row of the label table: a text field of that name gets the row's label, whatever
// the gateway wrote.
class FormLabelTest : public ConnectMgrFormsFixture,
                      public ::testing::WithParamInterface<std::pair<const char*, const char*>>
{
};

// The gateway's label is sent along only to be ignored. Each name is used as a plain text input,
// even those such as group_list or whichpin that other forms send as a select or as radio inputs,
// so this checks the label lookup alone.
TEST_P(FormLabelTest, LabelComesFromTheTable)
{
    const auto& [name, label] = GetParam();
    ASSERT_TRUE(buildForm(std::string("<auth id=\"main\"><form><input type=\"text\" name=\"") + name +
                          "\" label=\"gateway label\"/></form></auth>"));
    const PromptEntry* entry = m_prompt.getPromptEntry(name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->getPromptLabel(), label);
}

// The string literals decay to const char* in std::pair, which gives exactly the parameter type of
// the fixture. A new row in the label table needs a new pair here.
INSTANTIATE_TEST_SUITE_P(
    Table, FormLabelTest,
    ::testing::Values(std::pair{"answer", "Answer:"}, std::pair{"group_list", "Group:"},
                      std::pair{"password", "Password:"}, std::pair{"new_password", "New Password:"},
                      std::pair{"otp_password", "OTP Password:"}, std::pair{"pin", "New PIN:"},
                      std::pair{"username", "Username:"}, std::pair{"verify_password", "Verify Password:"},
                      std::pair{"verify_pin", "Verify PIN:"}, std::pair{"whichpin", "PIN Option:"},
                      std::pair{"secondary_username", "Second Username:"},
                      std::pair{"secondary_password", "Second Password:"},
                      std::pair{"sso-token", "Single Sign-on Token:"}),
    [](const auto& info) {
        // Test names may not contain a hyphen, so "sso-token" becomes sso_token; the other names
        // come through unchanged.
        std::string name = info.param.first;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

using ConnectMgrFormsTest = ConnectMgrFormsFixture;

// The gateway's label "E" turns up in the log but does not stand in for the missing table row:
// without a row for "email" there is no label and the form is refused.
TEST_F(ConnectMgrFormsTest, UnknownFieldNameIsLogged)
{
    EXPECT_FALSE(buildForm("<auth id=\"main\"><form><input type=\"password\" name=\"email\" label=\"E\"/></form></auth>"));
    EXPECT_TRUE(logged("authentication name not found.  label value =  E, label name = email"));
    EXPECT_TRUE(logged("Empty or invalid label received."));
}

// The select element stands second in the form, yet its entry comes first in the prompt set.
// Option B is marked as selected and has no value attribute, so it becomes the entry's value and
// is also stored as the default group in the preferences.
TEST_F(ConnectMgrFormsTest, GroupListTakesTheSelectedOptionAndRemembersIt)
{
    ASSERT_TRUE(buildForm("<auth id=\"main\"><form method=\"post\" action=\"/login\">"
                          "<input type=\"text\" name=\"username\"/>"
                          "<select name=\"group_list\" label=\"GROUP\"><option>A</option>"
                          "<option selected=\"true\" noaaa=\"1\" username=\"bob\" username_editable=\"false\">B</option>"
                          "</select><input type=\"password\" name=\"password\"/></form></auth>"));
    EXPECT_EQ(entryNames(), (std::vector<std::string>{"group_list", "username", "password"}));
    const PromptEntry* group = m_prompt.getPromptEntry("group_list");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->getPromptType(), Prompt_Combo);
    EXPECT_EQ(group->getPromptLabel(), "Group:");
    EXPECT_EQ(group->getValue(), "B");
    EXPECT_TRUE(group->isEntryGroup());
    EXPECT_EQ(group->getValueOptions(), (std::list<std::string>{"A", "B"}));
    // Both options get a set of group attributes, including A, which carries no attributes in the
    // form.
    EXPECT_EQ(group->GetGroupAttributesCount(), 2u);
    // noaaa="1" on the option means that the group needs no credentials, and the user name bob
    // comes with a ban on editing it. Option A has none of this and keeps credentialsRequired at
    // true.
    const auto& b = group->getGroupAttributes("B");
    EXPECT_FALSE(b.credentialsRequired);
    EXPECT_EQ(b.userName, "bob");
    EXPECT_FALSE(b.userNameEditable);
    EXPECT_TRUE(group->getGroupAttributes("A").credentialsRequired);
    EXPECT_EQ(m_host.preferences->getDefaultGroup(), "B");
    // The form's method and action go into the attempt, so that the reply is posted to /login.
    EXPECT_EQ(m_mgr->getConnectIfcData().getOpcode(), OPERATION_POST);
    EXPECT_EQ(m_mgr->getConnectIfcData().getLocation(), "/login");
}

// B is marked as selected, but the options carry value attributes, so the first option stays the
// value and no default group is stored. Such an option has two texts: getValue gives the shown
// "A", getTrueValue the "a" from the attribute.
TEST_F(ConnectMgrFormsTest, OptionWithValueIsNeverTakenAsSelected)
{
    ASSERT_TRUE(buildForm("<auth id=\"main\"><form><select name=\"group_list\"><option value=\"a\">A</option>"
                          "<option value=\"b\" selected=\"true\">B</option></select>"
                          "<input type=\"text\" name=\"username\"/></form></auth>"));
    const PromptEntry* group = m_prompt.getPromptEntry("group_list");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->getValue(), "A");
    EXPECT_EQ(group->getTrueValue(), "a");
    EXPECT_EQ(m_host.preferences->getDefaultGroup(), "");
}

// No input follows the select here, so its entry has to be created when the form ends, and it must
// still land ahead of the username. With no option marked as selected the first one, A, is the
// value.
TEST_F(ConnectMgrFormsTest, SelectAtTheEndOfTheFormIsCreatedAtTheFront)
{
    ASSERT_TRUE(buildForm("<auth id=\"main\"><form><input type=\"text\" name=\"username\"/>"
                          "<select name=\"group_list\"><option>A</option><option>B</option></select></form></auth>"));
    EXPECT_EQ(entryNames(), (std::vector<std::string>{"group_list", "username"}));
    EXPECT_EQ(m_prompt.getPromptEntry("group_list")->getValue(), "A");
}

// The hidden field gets no prompt entry but must still go back to the gateway. generateResponse
// puts it into the attempt's credentials beside the user's answer. Its value is stored with the
// XML entities resolved, as <x&y>.
TEST_F(ConnectMgrFormsTest, HiddenFieldsAreKeptOutOfThePrompt)
{
    ASSERT_TRUE(buildForm("<auth id=\"main\"><form method=\"post\"><input type=\"hidden\" name=\"tgroup\" value=\"&lt;x&amp;y&gt;\"/>"
                          "<input type=\"text\" name=\"username\"/></form></auth>"));
    EXPECT_EQ(entryNames(), (std::vector<std::string>{"username"}));
    ASSERT_NE(m_prompt.getPromptEntry("username"), nullptr);
    m_prompt.getPromptEntry("username")->setValue("alice");
    ConnectIfcData& attempt = m_mgr->getConnectIfcData();
    m_mgr->generateResponse(attempt, m_prompt);
    EXPECT_EQ(std::string(attempt.getCredentialValue("tgroup").c_str()), "<x&y>");
    EXPECT_EQ(std::string(attempt.getCredentialValue("username").c_str()), "alice");
}

TEST_F(ConnectMgrFormsTest, ErrorIdAndUriReachTheErrorHandling)
{
    m_mgr->getConnectIfcData().setHost("vpn.test");
    ASSERT_TRUE(buildForm("<auth id=\"main\"><error id=\"112\" uri=\"/help\">Access denied.</error></auth>"));
    const auto urlErrors = noticesOfType(MSG_URL_ERROR);
    // Stops the test if there is no such notice, since the first element is read right after.
    ASSERT_EQ(urlErrors.size(), 1u);
    // The notice's text is a JSON object holding the message and the full address, so it is parsed
    // here and not compared as a string, which would depend on spacing and escaping.
    boost::property_tree::ptree json;
    std::istringstream in(urlErrors[0].text);
    boost::property_tree::read_json(in, json);
    EXPECT_EQ(json.get<std::string>("notice"), "Access denied.");
    EXPECT_EQ(json.get<std::string>("url"), "https://vpn.test/help");
    EXPECT_EQ(m_prompt.getAuthenticationError(), 112);
    EXPECT_EQ(m_prompt.getAuthenticationErrorMessage(), "Access denied.");
    EXPECT_EQ(m_prompt.getMessage(), "Access denied.");  // the error's message wins over "Ready to connect"
    EXPECT_EQ(entriesWithId(3024).size(), 1u);
}

// The prompt set still reports 24 as its error number, but the separate error message stays empty
// and the user gets no notice. Compare the test with id 112, where the same message accessor
// returns the page's text.
TEST_F(ConnectMgrFormsTest, ErrorWithoutIdHandsMinusOneToTheErrorHandling)
{
    ASSERT_TRUE(buildForm("<auth id=\"main\"><error>Login failed.</error></auth>"));
    // Id "-1" is no special id; without an id the error handling has no message of its
    // own, so nothing is shown twice and the page's text stays the prompt's message.
    EXPECT_EQ(m_prompt.getAuthenticationError(), 24);
    EXPECT_EQ(m_prompt.getAuthenticationErrorMessage(), "");
    EXPECT_EQ(m_prompt.getMessage(), "Login failed.");
    EXPECT_TRUE(m_host.notices().empty());
}

// The pvh element supplies the token and the ticket, the pvhMac element the two addresses. An
// error on the same page as a token switches the attempt to verifying the token only.
TEST_F(ConnectMgrFormsTest, ErrorOnAPostureTokenAsksToVerifyTheTokenOnly)
{
    ASSERT_TRUE(buildForm("<auth id=\"main\"><pvh token=\"T1\" ticket=\"K1\"/><pvhMac stuburl=\"/stub\" starturl=\"/start\"/>"
                          "<error id=\"51\">Posture</error></auth>"));
    const ConnectIfcData& attempt = m_mgr->getConnectIfcData();
    EXPECT_EQ(attempt.m_pvhToken, "T1");
    EXPECT_EQ(attempt.m_pvhTicket, "K1");
    EXPECT_EQ(attempt.m_pvhStubUrl, "/stub");
    EXPECT_EQ(attempt.m_pvhStartUrl, "/start");
    EXPECT_EQ(attempt.getVerifyPVHTokenOnly(), 1);
}

// Once the token counts as verified, a later form may not touch the posture data: the old token
// stays, and the stub address from the same page is not taken over either.
TEST_F(ConnectMgrFormsTest, VerifiedPostureTokenIsNotReplaced)
{
    ConnectIfcData& attempt = m_mgr->getConnectIfcData();
    attempt.m_pvhToken = "OLD";
    attempt.setPVHTokenVerified();
    ASSERT_TRUE(buildForm("<auth id=\"main\"><pvh token=\"NEW\"/><pvhMac stuburl=\"/s\"/></auth>"));
    EXPECT_EQ(attempt.m_pvhToken, "OLD");
    EXPECT_EQ(attempt.m_pvhStubUrl, "");
}

// Two forms are built one after the other on the same manager. The second prompt set must show its
// own banner, not the one from the success page before it.
TEST_F(ConnectMgrFormsTest, SuccessPageBannerIsKeptForAfterTheAuthentication)
{
    ASSERT_TRUE(buildForm("<auth id=\"success\"><banner>Welcome aboard</banner></auth>"));
    // Also shown as the page's banner entry.
    ASSERT_NE(m_prompt.getPromptEntry("banner"), nullptr);
    // A new form forgets it.
    ASSERT_TRUE(buildForm("<auth id=\"main\"><banner>Other</banner></auth>"));
    // Checked before the entry is dereferenced on the next line.
    ASSERT_NE(m_prompt.getPromptEntry("banner"), nullptr);
    EXPECT_EQ(m_prompt.getPromptEntry("banner")->getValue(), "Other");
}

// The first form has status and href and is offered as it stands. The second has two ca elements,
// one disabled and one enabled without href, and neither may leave an offer behind; each writes
// its own log line, so both are looked at.
TEST_F(ConnectMgrFormsTest, CertificateAuthorityIsOfferedWhenEnabled)
{
    ASSERT_TRUE(buildForm("<auth id=\"main\"><ca status=\"enabled\" href=\"/ca/enroll\"/></auth>"));
    EXPECT_TRUE(m_prompt.hasEnrollmentCA());
    EXPECT_EQ(m_mgr->getConnectIfcData().getEnrollmentCAHref(), "/ca/enroll");
    EXPECT_TRUE(logged("The certificate authority is enabled on the secure gateway."));

    // Set by hand, so that the false expected below shows that the second form also withdrew the
    // choice to use the authority, not just its address.
    m_mgr->getConnectIfcData().setUseEnrollmentCA(true);
    ASSERT_TRUE(buildForm("<auth id=\"main\"><ca status=\"disabled\" href=\"/ca/enroll\"/><ca status=\"enabled\"/>"
                          "<message>m</message></auth>"));
    EXPECT_FALSE(m_prompt.hasEnrollmentCA());
    EXPECT_FALSE(m_mgr->getConnectIfcData().hasEnrollmentCAHref());
    EXPECT_FALSE(m_mgr->getConnectIfcData().useEnrollmentCA());
    EXPECT_TRUE(logged("The certificate authority is disabled on the secure gateway."));
    EXPECT_TRUE(logged("Secure Gateway Local CA missing status or href tags"));
}

// An sso-login element alone makes the set LEGACY_SSO. The newer elements need an input of type
// sso as well: that input becomes an entry which is not visible to the user and which gathers the
// addresses and cookie names for the browser.
TEST_F(ConnectMgrFormsTest, SingleSignOnLoginMakesAnAutoSubmitSetThenASingleSignOnEntry)
{
    ASSERT_TRUE(buildForm("<auth id=\"main\"><sso-login>https://idp.test/login</sso-login><message>m</message></auth>"));
    EXPECT_EQ(m_prompt.getConnectPromptType(), LEGACY_SSO);

    ASSERT_TRUE(buildForm("<auth id=\"main\"><sso-v2-login>https://idp.test/v2</sso-v2-login>"
                          "<sso-v2-login-final>https://vpn.test/final</sso-v2-login-final>"
                          "<sso-v2-token-cookie-name>tok</sso-v2-token-cookie-name>"
                          "<sso-v2-error-cookie-name>err</sso-v2-error-cookie-name>"
                          "<sso-v2-browser-mode>external</sso-v2-browser-mode>"
                          "<sso-v2-logout>https://idp.test/out</sso-v2-logout>"
                          "<form><input type=\"sso\" name=\"sso-token\"/></form></auth>"));
    EXPECT_EQ(m_prompt.getConnectPromptType(), SSO);
    const PromptEntry* sso = m_prompt.getPromptEntry("sso-token");
    ASSERT_NE(sso, nullptr);
    EXPECT_EQ(sso->getPromptType(), Prompt_SSO);
    EXPECT_FALSE(sso->isVisible());
    const auto& single = sso->getSingleAttributes();
    EXPECT_EQ(single.startUrl, "https://idp.test/v2");
    EXPECT_EQ(single.finalUrl, "https://vpn.test/final");
    EXPECT_EQ(single.tokenCookieName, "tok");
    EXPECT_EQ(single.errorCookieName, "err");
    EXPECT_TRUE(single.externalBrowser);
    // No element of the form supplies a user agent, so the value has to be filled in while the
    // entry is made.
    EXPECT_FALSE(single.userAgent.empty());
    // The logout address belongs to the attempt and not to the prompt entry.
    EXPECT_EQ(m_mgr->getConnectIfcData().m_ssoLogoutUrl, "https://idp.test/out");
}

// The name sso-token is in the label table, so the refusal does not come from the name lookup but
// from the login address that is missing.
TEST_F(ConnectMgrFormsTest, SingleSignOnInputWithoutLoginUrlRefusesTheForm)
{
    EXPECT_FALSE(buildForm("<auth id=\"main\"><form><input type=\"sso\" name=\"sso-token\"/></form></auth>"));
    EXPECT_TRUE(logged("got sso input but no sso login url element."));
}

// The stronger algorithm comes first, so taking simply the last one would give SHA-256 and fail.
// The names are accepted in either case.
TEST_F(ConnectMgrFormsTest, StrongestHashAlgorithmWins)
{
    ASSERT_TRUE(buildForm("<auth id=\"main\"><sso-hash-algorithm>sha512</sso-hash-algorithm>"
                          "<sso-hash-algorithm>SHA256</sso-hash-algorithm><message>m</message></auth>"));
    EXPECT_EQ(m_mgr->getConnectIfcData().m_hashAlgorithm, HASH_ALG_SHA512);
    // An unknown algorithm does not refuse the form; it is logged, and the attempt keeps SHA-512
    // from the form before.
    ASSERT_TRUE(buildForm("<auth id=\"main\"><sso-hash-algorithm>md5</sso-hash-algorithm><message>m</message></auth>"));
    EXPECT_EQ(m_mgr->getConnectIfcData().m_hashAlgorithm, HASH_ALG_SHA512);
    EXPECT_TRUE(logged("Unsupported algorithm type md5"));
}

TEST_F(ConnectMgrFormsTest, HashAlgorithmNames)
{
    const struct
    {
        const char* name;
        eHashAlg alg;
        long rc;
    } rows[] = {{"sha256", HASH_ALG_SHA256, 0},
                {"SHA384", HASH_ALG_SHA384, 0},
                {"Sha512", HASH_ALG_SHA512, 0},
                {"sha1", HASH_ALG_INVALID, CONNECTMGR_ERROR_UNEXPECTED},
                {"", HASH_ALG_INVALID, CONNECTMGR_ERROR_UNEXPECTED}};
    for (const auto& row : rows) {
        // Starts with a value that no row expects. For a refused name the out argument must be set
        // to HASH_ALG_INVALID and not merely left alone; "sha1" is refused although the
        // enumeration has a value for it.
        eHashAlg alg = HASH_ALG_SHA1;
        EXPECT_EQ(m_mgr->getHashAlgorithmType(row.name, alg), row.rc) << row.name;
        EXPECT_EQ(alg, row.alg) << row.name;
    }
}

// The form element is still open when auth is closed. processXml is called directly here because
// its result code is what counts: anything but 0 means that the text could not be read.
TEST_F(ConnectMgrFormsTest, MalformedXmlIsLoggedAndRefused)
{
    XmlIfcMgr form;
    EXPECT_NE(m_mgr->processXml(form, "<auth><form></auth>"), 0);
    EXPECT_TRUE(logged("Unable to process response from Gateway."));
}

TEST_F(ConnectMgrFormsTest, RememberedUserIsFilledIn)
{
    // The preference has to be there before the form is built, since the user name is filled in
    // while the entries are made. The form itself carries no value for the field, so "carol" can
    // only come from the preferences.
    m_host.preferences->setDefaultUser("carol");
    ASSERT_TRUE(buildForm("<auth id=\"main\">" + kUserPass + "</auth>"));
    EXPECT_EQ(m_prompt.getPromptEntry("username")->getValue(), "carol");
}

}  // namespace
