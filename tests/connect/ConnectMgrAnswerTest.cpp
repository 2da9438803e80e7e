// The user's answer: GET forms append an encoded query to the form's location, POST forms
// fill the attempt's credentials (hidden fields too, never the banner), the local checks
// of new passwords and PINs with their notice texts, the response-error table, the store
// texts of multiple-certificate authentication, logout by connection type and Disconnect.
#include "FormsTestSupport.h"

#include "gateway/XmlAggAuthMgr.h"

#include <cctype>
#include <climits>

namespace {

// Drives the connection manager of the shared fixture from a user's answers to the state they
// leave behind. The table tests load a gateway document into the manager, hand it answers, and
// read the outcome from the attempt's data, the return value or the host's recorded notices. The
// form has to be loaded before the answers are given, because its method, location and hidden
// inputs decide how they are packed. The remaining tests call one manager method each and check
// its return value, the attempt or the log.
struct AnswerEntry
{
    std::string name;
    PromptType type;
    std::string value;
};

struct AnswerCase
{
    // Becomes the test's name once every character that is not a letter or digit is turned into an
    // underscore, so two rows must still differ after that replacement.
    const char* what;
    Operation operation;
    std::vector<AnswerEntry> entries;
    // Only name and value are used here; the type is there because the struct is shared. Both are
    // pasted into the form's XML unescaped, so they must not hold quotes, ampersands or angle
    // brackets.
    std::vector<AnswerEntry> hidden;  // form's hidden inputs
    std::string location;             // after the answer
    // Compared as an ordered sequence with the names the attempt returns, so a row listed in the
    // order the answers were given would fail.
    std::vector<std::pair<std::string, std::string>> credentials;  // in name order
};

class AnswerBuildTest : public ConnectMgrFormsFixture, public ::testing::WithParamInterface<AnswerCase>
{
};

TEST_P(AnswerBuildTest, BuildsQueryOrCredentials)
{
    const AnswerCase& c = GetParam();
    // The form's hidden inputs reach the manager through the form builder.
    std::string form = "<auth id=\"main\"><form action=\"/auth\" method=\"";
    // The method attribute is the only place the operation is set: nothing below calls setOpcode,
    // so generateResponse picks query or credentials from what the form builder stored.
    form += c.operation == OPERATION_GET ? "get" : "post";
    form += "\">";
    for (const auto& h : c.hidden) {
        form += "<input type=\"hidden\" name=\"" + h.name + "\" value=\"" + h.value + "\"/>";
    }
    form += "</form><message>m</message></auth>";
    ASSERT_TRUE(buildForm(form));
    m_prompt.setConnectPromptType(CREDENTIALS);
    for (const auto& e : c.entries) {
        // A combo box needs its label-to-value map at construction. The row answers with the label
        // "Engineering", and the value "eng" is what has to come out in the query or the
        // credentials.
        auto* entry = new PromptEntry(e.name, e.name, e.type, "",
                                      e.type == Prompt_Combo ? std::map<std::string, std::string>{{"Engineering", "eng"}}
                                                             : PromptEntryBase::EmptyLabelValues);
        // A banner's text comes from the gateway and not from the user, so it is passed to the
        // constructor and setValue is skipped for it.
        if (e.type == Prompt_Banner) {
            delete entry;
            entry = new PromptEntry(e.name, e.name, e.type, e.value, PromptEntryBase::EmptyLabelValues);
        } else {
            ASSERT_TRUE(entry->setValue(e.value)) << e.name;
        }
        // The prompt keeps the pointer; the test does not touch or delete the entry after this
        // call.
        m_prompt.addPromptEntry(entry);
    }

    // A reference to the manager's own record, so the location and credentials written by
    // generateResponse can be read back through it.
    ConnectIfcData& attempt = m_mgr->getConnectIfcData();
    m_mgr->generateResponse(attempt, m_prompt);

    EXPECT_EQ(attempt.getLocation(), c.location);
    std::list<std::string> names;
    attempt.getCredentialNames(names);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& name : names) got.emplace_back(name, attempt.getCredentialValue(name).c_str());
    EXPECT_EQ(got, c.credentials);
}

// In the first row "a b" becomes a%20b and "p&q=r" becomes p%26q%3Dr, while the "?", "&" and "="
// that join the pairs stay bare. The second row shows that "~", "-", "_" and "." pass unencoded.
// POST rows keep "p&q" as typed, since encoding belongs to the query only. In the last row
// username is both hidden and visible, and "alice" replaces "hidden-user".
INSTANTIATE_TEST_SUITE_P(
    Forms, AnswerBuildTest,
    ::testing::Values(
        AnswerCase{"get encodes each answer",
                   OPERATION_GET,
                   {{"username", Prompt_Input, "a b"}, {"password", Prompt_Password, "p&q=r"}},
                   {},
                   "/auth?username=a%20b&password=p%26q%3Dr",
                   {}},
        AnswerCase{"get leaves the banner and hidden fields out",
                   OPERATION_GET,
                   {{"banner", Prompt_Banner, "Welcome"}, {"answer", Prompt_Password, "~x-y_z.0"}},
                   {{"csrf", Prompt_Hidden, "t"}},
                   "/auth?answer=~x-y_z.0",
                   {}},
        AnswerCase{"get sends the option value of a combo box",
                   OPERATION_GET,
                   {{"group_list", Prompt_Combo, "Engineering"}},
                   {},
                   "/auth?group_list=eng",
                   {}},
        AnswerCase{"post fills the credentials",
                   OPERATION_POST,
                   {{"username", Prompt_Input, "a b"}, {"password", Prompt_Password, "p&q"},
                    {"banner", Prompt_Banner, "Welcome"}, {"group_list", Prompt_Combo, "Engineering"}},
                   {},
                   "/auth",
                   {{"group_list", "eng"}, {"password", "p&q"}, {"username", "a b"}}},
        AnswerCase{"post adds hidden fields and a visible answer wins",
                   OPERATION_POST,
                   {{"username", Prompt_Input, "alice"}},
                   {{"username", Prompt_Hidden, "hidden-user"}, {"csrf", Prompt_Hidden, "token-1"}},
                   "/auth",
                   {{"csrf", "token-1"}, {"username", "alice"}}}),
    [](const auto& info) {
        std::string out;
        // GoogleTest accepts only letters, digits and underscores in a parameter name. The cast
        // matters because std::isalnum is undefined for negative char values.
        for (char ch : std::string(info.param.what)) out += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return out;
    });

using ConnectMgrAnswerTest = ConnectMgrFormsFixture;

TEST_F(ConnectMgrAnswerTest, OtherPromptTypesSendNoAnswer)
{
    ConnectIfcData& attempt = m_mgr->getConnectIfcData();
    // Operation, location and entry are what a GET answer needs; with a credentials prompt the
    // location would become "/auth?username=alice". Only the prompt type differs, so an unchanged
    // location is due to that type.
    attempt.setOpcode(OPERATION_GET);
    attempt.setLocation("/auth");
    m_prompt.setConnectPromptType(STATUS_PANEL);
    m_prompt.addPromptEntry(new PromptEntry("username", "u", Prompt_Input, "alice", PromptEntryBase::EmptyLabelValues));
    m_mgr->generateResponse(attempt, m_prompt);
    EXPECT_EQ(attempt.getLocation(), "/auth");
    EXPECT_FALSE(attempt.hasCredentials());
}

TEST_F(ConnectMgrAnswerTest, ProxyPromptWithoutProxyIsLoggedAndIgnored)
{
    m_prompt.setConnectPromptType(PROXY);
    m_mgr->generateResponse(m_mgr->getConnectIfcData(), m_prompt);
    EXPECT_TRUE(logged("Gateway error: prompt type set as proxy when interface has not requested it."));
}

TEST_F(ConnectMgrAnswerTest, EnrollmentCaChoiceIsTaken)
{
    // The form has to offer the enrollment CA first; the user's choice is then carried from the
    // prompt into the attempt.
    ASSERT_TRUE(buildForm("<auth id=\"main\"><ca status=\"enabled\" href=\"/ca\"/></auth>"));
    m_prompt.setUseEnrollmentCA(true);
    m_mgr->generateResponse(m_mgr->getConnectIfcData(), m_prompt);
    EXPECT_TRUE(m_mgr->getConnectIfcData().useEnrollmentCA());
}

TEST_F(ConnectMgrAnswerTest, AnswersAreNeverLogged)
{
    ConnectIfcData& attempt = m_mgr->getConnectIfcData();
    attempt.setOpcode(OPERATION_GET);
    m_prompt.setConnectPromptType(CREDENTIALS);
    // The password is all letters and digits, which percent-encoding leaves unchanged, so the log
    // search would also find it inside a logged query. The same entry is answered once as GET and
    // once as POST to cover both ways of packing it.
    m_prompt.addPromptEntry(
        new PromptEntry("password", "p", Prompt_Password, "Sup3rSecret", PromptEntryBase::EmptyLabelValues));
    m_mgr->generateResponse(attempt, m_prompt);
    attempt.setOpcode(OPERATION_POST);
    m_mgr->generateResponse(attempt, m_prompt);
    EXPECT_FALSE(logged("Sup3rSecret"));
}

// The local checks of a password-change or new-PIN form, with the notice each failure shows.
struct CredentialCheckCase
{
    // Selects which checks apply: "main" has none, "password_new" compares and measures passwords,
    // "userpin" does so for PINs.
    const char* authId;
    std::vector<std::pair<std::string, std::string>> answers;
    bool valid;
    // Null means that no notice at all may be shown.
    const char* notice;
};

class CredentialCheckTest : public ConnectMgrFormsFixture, public ::testing::WithParamInterface<CredentialCheckCase>
{
};

TEST_P(CredentialCheckTest, ShowsTheCheckText)
{
    const CredentialCheckCase& c = GetParam();
    XmlAggAuthMgr reply;
    // The id reaches the manager only through this document, because the answer list does not
    // carry it. It must therefore be processed before userInputValid is called.
    ASSERT_EQ(m_mgr->getAggAuth().processXML(
                  std::string("<config-auth client=\"vpn\" type=\"auth-request\" aggregate-auth-version=\"2\">"
                              "<auth id=\"") + c.authId + "\"><form></form></auth></config-auth>",
                  reply, true),
              0);
    ConnectMgr::CredentialList list;
    // Limits such as password_min or pin_max travel in the same list as the answers, as decimal
    // text.
    for (const auto& a : c.answers) list.push_back(a);
    EXPECT_EQ(m_mgr->userInputValid(list), c.valid);
    if (c.notice == nullptr) {
        EXPECT_TRUE(m_host.notices().empty());
    } else {
        // Stops the test on a wrong count, so that reading element 0 below cannot run past an
        // empty list.
        ASSERT_EQ(m_host.notices().size(), 1u);
        EXPECT_EQ(m_host.notices()[0].text, c.notice);
        EXPECT_EQ(m_host.notices()[0].type, MSG_ERROR);
    }
}

// Each failing row breaks one rule only. "abc" matches its repeat but has 3 characters against a
// minimum of 8; "12" has 2 against 4; "1234567" has 7 against a maximum of 6; "12a4" holds a
// letter while pin_type is "0". The accepted password row sends no minimum, so its length is not
// limited.
INSTANTIATE_TEST_SUITE_P(
    Checks, CredentialCheckTest,
    ::testing::Values(
        CredentialCheckCase{"main", {{"password", "x"}}, true, nullptr},
        CredentialCheckCase{"password_new", {{"new_password", "abcdef"}, {"verify_password", "abcdef"}}, true, nullptr},
        CredentialCheckCase{"password_new",
                            {{"new_password", "abcdef"}, {"verify_password", "abcdeg"}},
                            false,
                            "Passwords do not match."},
        CredentialCheckCase{"password_new",
                            {{"new_password", "abc"}, {"verify_password", "abc"}, {"password_min", "8"}},
                            false,
                            "The new password is too short."},
        CredentialCheckCase{"userpin", {{"pin", "1234"}, {"verify_pin", "1243"}}, false, "The PINs do not match."},
        CredentialCheckCase{"userpin",
                            {{"pin", "12"}, {"verify_pin", "12"}, {"pin_min", "4"}},
                            false,
                            "The new PIN is too short."},
        CredentialCheckCase{"userpin",
                            {{"pin", "1234567"}, {"verify_pin", "1234567"}, {"pin_max", "6"}},
                            false,
                            "The new PIN is too long."},
        CredentialCheckCase{"userpin",
                            {{"pin", "12a4"}, {"verify_pin", "12a4"}, {"pin_type", "0"}},
                            false,
                            "The new PIN contains invalid characters."}),
    [](const auto& info) { return "row" + std::to_string(info.index); });

TEST_F(ConnectMgrAnswerTest, ResponseErrorTable)
{
    const struct
    {
        // Kept as a plain number so the table can also hold values past the last known error: 9
        // and UINT32_MAX fall back to the text and code of error 1.
        uint32_t error;
        const char* message;
        // Not a fixed offset from the error: 2 gives 1004, but 7 gives 1010. A new error needs its
        // own row.
        int code;
    } rows[] = {
        {0, "No error", 0},
        {1, "Authentication failed due to unexpected error.", 1001},
        {2, "Authentication failed due to problem verifying server certificate.", 1004},
        {3, "Authentication failed due to problem navigating to the single sign-on URL.", 1005},
        {4, "Authentication failed due to problem retrieving the single sign-on cookie.", 1006},
        {5, "Authentication failed due to navigation timeout.", 1007},
        {6, "You are missing the required libraries for the authentication method you requested.", 1008},
        {7, "Authentication failed due to problem retrieving the client certificate.", 1010},
        {8, "Authentication failed due to aborted connection.", 1011},
        {9, "Authentication failed due to unexpected error.", 1001},
        {UINT32_MAX, "Authentication failed due to unexpected error.", 1001},
    };
    for (const auto& row : rows) {
        // The stale text and -7 appear in no row, so an output left unwritten fails the
        // comparison.
        std::string message = "stale";
        int code = -7;
        m_mgr->getAuthErrInfoFromUserResponseError(static_cast<UserResponseError>(row.error), message, code);
        EXPECT_EQ(message, row.message) << row.error;
        EXPECT_EQ(code, row.code) << row.error;
    }
}

TEST_F(ConnectMgrAnswerTest, MultipleCertificateReplyNeedsAFirstCertificate)
{
    std::string xml = "old";
    EXPECT_EQ(m_mgr->createMultiCertAuthReplyXML(nullptr, xml), CONNECTMGR_ERROR_NO_CLIENT_AUTH_CERT_AVAILABLE);
    EXPECT_TRUE(logged("[MCA] First certificate for multiple certificate authentication not found."));
}

TEST_F(ConnectMgrAnswerTest, MultipleCertificateStoreTexts)
{
    const struct
    {
        // Tested as bits. Any of 0x2, 0x80, 0x800 or 0x2000 gives "1M", even beside another bit,
        // as 0x2004 shows; a value with none of them, zero included, gives "1U".
        unsigned int store;
        const char* text;
    } rows[] = {{0x2, "1M"}, {0x80, "1M"}, {0x800, "1M"}, {0x2000, "1M"}, {0x2004, "1M"},
                {0x4, "1U"}, {0x400, "1U"}, {0x1, "1U"}, {0, "1U"}};
    for (const auto& row : rows) {
        EXPECT_EQ(m_mgr->getMultiClientCertStoreId(row.store), row.text) << row.store;
    }
}

TEST_F(ConnectMgrAnswerTest, EmptyCandidateListGivesNoCertificate)
{
    EXPECT_EQ(m_mgr->nextClientCert(false), nullptr);
    EXPECT_EQ(m_mgr->getNextClientCert(), nullptr);
}

TEST_F(ConnectMgrAnswerTest, LogoutDocumentIsStoredAndAnUnknownConnectionTypeLogged)
{
    // This type's numeric value is the 1 in the expected log text. The unknown type is only
    // logged: the call still returns 0 and the document is still stored in the attempt.
    m_mgr->setConnectionType(ConnectMgr::CONNECTION_TYPE_NONE);
    EXPECT_EQ(m_mgr->sendAggAuthLogout("User canceled authentication."), 0);
    const std::string& body = m_mgr->getConnectIfcData().getAggAuthRequest();
    EXPECT_NE(body.find("logout"), std::string::npos) << body;
    EXPECT_TRUE(logged("Unknown Connection Type (1)"));
}

TEST_F(ConnectMgrAnswerTest, DisconnectOfAnSslAttemptOnlyResetsTheType)
{
    m_mgr->setConnectionType(ConnectMgr::CONNECTION_TYPE_SSL);
    EXPECT_EQ(m_mgr->Disconnect(), 0);
    EXPECT_EQ(m_mgr->getConnectionType(), ConnectMgr::CONNECTION_TYPE_NONE);
}

TEST_F(ConnectMgrAnswerTest, DisconnectOfAnIkev2AttemptAsksTheAgent)
{
    m_mgr->setConnectionType(ConnectMgr::CONNECTION_TYPE_IKEV2);
    // The agent link is not connected: the agent's state allows no request, which succeeds
    // without sending.
    EXPECT_EQ(m_mgr->Disconnect(), 0);
    // The type is reset just as for SSL, although no request went to the agent.
    EXPECT_EQ(m_mgr->getConnectionType(), ConnectMgr::CONNECTION_TYPE_NONE);
}

TEST_F(ConnectMgrAnswerTest, CredentialListTakesTheAttemptsCredentials)
{
    ConnectIfcData& attempt = m_mgr->getConnectIfcData();
    attempt.addCredential("username", SecureString<std::string>("alice"));
    attempt.addCredential("password", SecureString<std::string>("pw"));
    ConnectMgr::CredentialList list;
    list.addFrom(attempt);
    EXPECT_EQ(list.size(), 2u);
    // The password was added second yet comes first, so the list follows name order and not the
    // order of insertion.
    EXPECT_EQ(list.front(), (std::pair<std::string, std::string>{"password", "pw"}));
    EXPECT_EQ(list.back(), (std::pair<std::string, std::string>{"username", "alice"}));
}

TEST_F(ConnectMgrAnswerTest, AuthCancelledFlag)
{
    m_mgr->setAuthCancelled(true);
    EXPECT_TRUE(m_mgr->isAuthCancelled());
    // Clearing must work after a set, so the flag does not latch.
    m_mgr->setAuthCancelled(false);
    EXPECT_FALSE(m_mgr->isAuthCancelled());
}

}  // namespace
