// Token-card pages: labels, notices and token-type bookkeeping per page, group changes,
// preference failures, and a software token answering the passcode page.
#include "common/LogTestSupport.h"
#include "gateway/ISDIMgrHost.h"
#include "gateway/SDIMgr.h"
#include "prefs/LocalQPPolicyInfo.h"
#include "prefs/PreferenceMgr.h"
#include "vpnapi/ConnectPromptInfo.h"
#include "vpnapi/PromptEntry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// One recorded call of the host's notice method, kept with its type and its sensitive flag so that
// tests can check how a text was to be shown as well as the text.
struct SdiNotice
{
    std::string text;
    MessageType type;
    bool sensitive;
};

// Stands in for the manager's owner: it records notices and answers the two preference questions
// from public fields, which a test may change between pages.
class FakeSDIHost : public ISDIMgrHost
{
public:
    FakeSDIHost()
    {
        LocalQPPolicyInfo policy;
        // The preferences are made with no caching restriction, so the policy does not limit what
        // the tests store and read back, such as the token type.
        policy.RestrictPrefCaching(RESTRICT_PREF_CACHING_NONE);
        preferences = std::make_shared<UserPreferences>(UserPreferenceScope, policy.RestrictPrefCaching(), "");
    }
    void notice(const std::string& text, MessageType type, bool sensitive) override
    {
        notices.push_back({text, type, sensitive});
    }
    long getUserPreferences(std::shared_ptr<UserPreferences>& out) override
    {
        // A non-zero failure is returned before the output is touched, so the caller gets no
        // preferences object along with the error.
        if (preferencesFailure != 0) {
            return preferencesFailure;
        }
        out = preferences;
        return 0;
    }
    long getRSASecurIDIntegration(std::string& value) override
    {
        value = integration;
        return 0;
    }

    std::shared_ptr<UserPreferences> preferences;
    std::string integration = "Automatic";
    long preferencesFailure = 0;
    std::vector<SdiNotice> notices;
};

// A software token whose passcode is the PIN followed by "123456".
std::unique_ptr<CRSASecurIDSDI> softwareToken()
{
    // Value-initialised, so a function that is not set below is null and not a random address.
    RSASecurIDFunctions f{};
    f.OpenTokenService = [](intptr_t* handle) {
        *handle = 1;
        return 1;
    };
    // Reports one token through the count and leaves the other outputs unwritten.
    f.EnumToken = [](intptr_t, uint64_t* count, uint64_t*, unsigned char*, uint32_t*) {
        *count = 1;
        return 1;
    };
    f.GetPasscode = [](intptr_t, const char* pin, char* passcode, char* nextPasscode, char* tokenCode,
                       char* nextTokenCode) {
        const std::string code = std::string(pin) + "123456";
        // Copies size() + 1 bytes so that the terminating zero goes along; the fixed lengths below
        // count it too, as in 5 for "next" and 7 for "123456".
        std::memcpy(passcode, code.c_str(), code.size() + 1);
        std::memcpy(nextPasscode, "next", 5);
        std::memcpy(tokenCode, "123456", 7);
        std::memcpy(nextTokenCode, "654321", 7);
        return 1;
    };
    f.CloseTokenService = [](intptr_t) { return 1; };
    f.SetTokenTime = [](intptr_t, int64_t) { return 1; };
    long rc = -1;
    // The two callables at the end are stubs: one returns the same number on each call and the
    // other does nothing, so neither brings outside state into the token.
    auto token = std::make_unique<CRSASecurIDSDI>(
        rc, f, true, [] { return int64_t{1'800'000'000}; }, [](unsigned int) {});
    return token;
}

// Gives each test its own host, entries and message over a captured log.
class SDIMgrTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        startLog();
        // The used passcodes are forgotten through a static call, so they do not belong to one
        // token object and would otherwise carry over from test to test. They are cleared before
        // and after each test.
        CRSASecurIDSDI::ForgetUsedPasscodes();
    }
    void TearDown() override
    {
        CRSASecurIDSDI::ForgetUsedPasscodes();
        CapturedLogTest::TearDown();
    }

    // Sends one page through the manager with the fixture's own entries and message. These are
    // passed on to be changed, so a label or message set by one page is still there at the next
    // call unless the test resets it.
    long page(SDIMgr& sdi, const std::string& pageId, const std::string& authType, bool authFailed = false)
    {
        return sdi.ProcessPromptData(authFailed, pageId, authType, &m_user, &m_answer, m_message, m_prompts);
    }

    FakeSDIHost m_host;
    PromptEntry m_user{"username", "Username:", Prompt_Input, "alice", PromptEntryBase::EmptyLabelValues};
    PromptEntry m_answer{"password", "Password:", Prompt_Password, "", PromptEntryBase::EmptyLabelValues};
    ConnectPromptInfo m_prompts{"Connect"};
    std::string m_message = "Enter your passcode";
};

// Builds the group list with the given choice. Tokens and Tokens2 have equal attributes, so a
// change between them differs in name only, while Plain has default attributes and no token
// authentication.
PromptEntry groupList(const std::string& chosen)
{
    PromptEntry groups("group_list", "Group:", Prompt_Combo, chosen,
                       {{"Tokens", "Tokens"}, {"Tokens2", "Tokens2"}, {"Plain", "Plain"}});
    PromptEntryBase::GroupAttributes token;
    token.tokenAuthentication = true;
    groups.setGroupAttributesMap({{"Tokens", token}, {"Tokens2", token}, {"Plain", {}}});
    return groups;
}

}  // namespace

// The comparison is case-sensitive, and an empty type is not token based.
TEST_F(SDIMgrTest, AuthTypeIsExact)
{
    EXPECT_TRUE(SDIMgr::IsAuthTypeSDI("sdi"));
    EXPECT_TRUE(SDIMgr::IsAuthTypeSDI("sdi-via-proxy"));
    EXPECT_FALSE(SDIMgr::IsAuthTypeSDI("SDI"));
    EXPECT_FALSE(SDIMgr::IsAuthTypeSDI(""));
}

TEST_F(SDIMgrTest, MainPageLabelsThePasscodeAndWaitsForTheUser)
{
    SDIMgr sdi(m_host);
    ASSERT_EQ(page(sdi, "main", "sdi"), 0);
    EXPECT_TRUE(sdi.m_pageActive);
    EXPECT_EQ(sdi.pageKind(), SDIMgr::PAGE_MAIN);
    EXPECT_EQ(m_answer.getPromptLabel(), "Passcode:");
    EXPECT_EQ(m_message, "Awaiting user input.");
    // With the software missing, the automatic setting settles on a hardware token.
    EXPECT_EQ(m_host.preferences->getSDITokenType(), SDI_TOKEN_TYPE_HARDWARE);
    EXPECT_TRUE(logged("RSA Token software not available"));

    // After a refused answer the gateway's message stays.
    m_message = "Invalid passcode";
    // The last argument marks the previous answer as refused; without it the page would replace
    // the message with its own text, as seen above.
    ASSERT_EQ(page(sdi, "main", "sdi-via-proxy", true), 0);
    EXPECT_EQ(m_message, "Invalid passcode");
}

TEST_F(SDIMgrTest, SoftwareTokenSettingWithoutTheSoftwareStillAsksForAPasscode)
{
    m_host.integration = "SoftwareToken";
    SDIMgr sdi(m_host);
    ASSERT_EQ(page(sdi, "main", "sdi"), 0);
    EXPECT_EQ(sdi.authenticationMode(), RSA_AUTH_MODE_SOFTWARE);
    // A "PIN:" label would post the PIN as the passcode: no token is there to turn it into one.
    EXPECT_EQ(m_answer.getPromptLabel(), "Passcode:");
}

TEST_F(SDIMgrTest, UpperCaseAuthTypeIsNotTokenBased)
{
    SDIMgr sdi(m_host);
    // The first page makes the exchange active, so the checks after the second one show a real
    // reset and not just the initial state.
    ASSERT_EQ(page(sdi, "main", "sdi"), 0);
    ASSERT_EQ(page(sdi, "main", "SDI"), 0);
    EXPECT_FALSE(sdi.m_pageActive);
    EXPECT_EQ(sdi.pageKind(), SDIMgr::PAGE_NONE);
    EXPECT_EQ(m_host.preferences->getSDITokenType(), SDI_TOKEN_TYPE_NONE);
    EXPECT_TRUE(logged("Authentication is not token based (OTP)."));
}

TEST_F(SDIMgrTest, FollowUpPagesTable)
{
    struct Case {
        const char* pageId;
        SDIMgr::PageKind kind;
        const char* label;  // expected label of the answer entry
    };
    const Case cases[] = {
        {"next_passcode", SDIMgr::PAGE_NEXT_PASSCODE, "Passcode:"},
        {"next_tokencode", SDIMgr::PAGE_NEXT_TOKENCODE, "Token code:"},
        {"userpin", SDIMgr::PAGE_USER_PIN, "untouched"},
        {"pin", SDIMgr::PAGE_PIN_CHOICE, "untouched"},
        {"success", SDIMgr::PAGE_NONE, "untouched"},
        {"bogus", SDIMgr::PAGE_NONE, "untouched"},
    };
    for (const Case& c : cases) {
        // Each row gets a new manager, but the host and the entries are shared. The label is
        // therefore overwritten after the main page, and "untouched" afterwards proves that the
        // follow-up page left it alone.
        SDIMgr sdi(m_host);
        ASSERT_EQ(page(sdi, "main", "sdi"), 0);
        m_answer.setPromptLabel("untouched");
        EXPECT_EQ(page(sdi, c.pageId, "sdi"), 0) << c.pageId;
        EXPECT_EQ(sdi.pageKind(), c.kind) << c.pageId;
        EXPECT_EQ(m_answer.getPromptLabel(), c.label) << c.pageId;
        // The exchange stays active even after "success" and an unknown page ID, although both set
        // the kind to PAGE_NONE.
        EXPECT_TRUE(sdi.m_pageActive) << c.pageId;
    }
    EXPECT_TRUE(logged("Unknown RSA token authentication page ID \"bogus\""));
}

// A next-passcode page counts only as the continuation of a main page. On its own it returns 0 but
// leaves no active exchange and sets the token type to none.
TEST_F(SDIMgrTest, NextPasscodeWithoutAMainPageResetsAndLabelsNothing)
{
    SDIMgr sdi(m_host);
    m_answer.setPromptLabel("untouched");
    ASSERT_EQ(page(sdi, "next_passcode", "sdi"), 0);
    EXPECT_EQ(m_answer.getPromptLabel(), "untouched");
    EXPECT_FALSE(sdi.m_pageActive);
    EXPECT_EQ(m_host.preferences->getSDITokenType(), SDI_TOKEN_TYPE_NONE);

    ASSERT_EQ(page(sdi, "main", "sdi"), 0);
    // Now a main page has come first, so the missing answer entry is what fails. The page kind has
    // already moved on by then, so an error return does not mean that the state is unchanged.
    EXPECT_EQ(sdi.ProcessPromptData(false, "next_passcode", "sdi", &m_user, nullptr, m_message, m_prompts),
              SDIMGR_ERROR_BAD_PARAMETER);
    EXPECT_EQ(sdi.pageKind(), SDIMgr::PAGE_NEXT_PASSCODE);
}

TEST_F(SDIMgrTest, SystemPinIsShownAsASensitiveAlertWithoutAnAutomaticAnswer)
{
    SDIMgr sdi(m_host);
    ASSERT_EQ(page(sdi, "main", "sdi"), 0);
    m_message = "Your new PIN is 8812";
    // Emptied first, so the check below can tell that the PIN in the message was not filled in as
    // the answer.
    m_answer.setValue("");
    ASSERT_EQ(page(sdi, "syspin", "sdi"), 0);
    ASSERT_EQ(m_host.notices.size(), 1u);
    EXPECT_EQ(m_host.notices[0].text, "Your new PIN is 8812");
    EXPECT_EQ(m_host.notices[0].type, MSG_ALERT);
    EXPECT_TRUE(m_host.notices[0].sensitive);
    EXPECT_EQ(m_answer.getValue(), "");
    EXPECT_EQ(sdi.pageKind(), SDIMgr::PAGE_SYSTEM_PIN);
}

TEST_F(SDIMgrTest, GroupChoiceKeepsOrResetsTheTokenType)
{
    SDIMgr sdi(m_host);
    const PromptEntry tokens = groupList("Tokens");
    // This overload takes the group list in place of a page ID and authentication type, and finds
    // out from the chosen group's attributes whether tokens are used.
    ASSERT_EQ(sdi.ProcessPromptData(false, tokens, &m_user, &m_answer, m_message, m_prompts), 0);
    EXPECT_TRUE(sdi.m_pageActive);
    // Set to a type other than the hardware default, so that keeping it and resetting it give
    // different results in the next two steps.
    m_host.preferences->setSDITokenType(SDI_TOKEN_TYPE_SOFTWARE);

    // The same token group again keeps the stored type.
    ASSERT_EQ(sdi.UpdateSDIState(tokens), 0);
    EXPECT_EQ(m_host.preferences->getSDITokenType(), SDI_TOKEN_TYPE_SOFTWARE);

    // Another token group starts over with a hardware token.
    ASSERT_EQ(sdi.UpdateSDIState(groupList("Tokens2")), 0);
    EXPECT_EQ(m_host.preferences->getSDITokenType(), SDI_TOKEN_TYPE_HARDWARE);
    EXPECT_TRUE(logged("Group selection has been changed, resetting token type to default setting"));

    // A group without token authentication ends the exchange.
    ASSERT_EQ(sdi.UpdateSDIState(groupList("Plain")), 0);
    EXPECT_EQ(m_host.preferences->getSDITokenType(), SDI_TOKEN_TYPE_NONE);
    EXPECT_FALSE(sdi.m_pageActive);
}

TEST_F(SDIMgrTest, PreferenceFailuresAreShownAndReturned)
{
    // One manager serves both rows, so the second failure is also met after an earlier one.
    SDIMgr sdi(m_host);
    struct Case {
        long failure;
        const char* notice;
    };
    const Case cases[] = {
        {PREFERENCEMGR_ERROR_NO_INSTANCE, "Unable to proceed. Unexpected error occurred."},
        {PREFERENCEMGR_ERROR_UNEXPECTED, "Unable to proceed. Unable to get preferences."},
    };
    for (const Case& c : cases) {
        m_host.preferencesFailure = c.failure;
        // Emptied per row so that exactly one notice belongs to the failure under test. The code
        // itself must come back unchanged, next to the text shown to the user.
        m_host.notices.clear();
        EXPECT_EQ(page(sdi, "main", "sdi"), c.failure);
        ASSERT_EQ(m_host.notices.size(), 1u);
        EXPECT_EQ(m_host.notices[0].text, c.notice);
        EXPECT_EQ(m_host.notices[0].type, MSG_ERROR);
    }
}

TEST_F(SDIMgrTest, AvailableSoftwareTokenTurnsThePinIntoAPasscode)
{
    m_host.integration = "SoftwareToken";
    SDIMgr sdi(m_host, softwareToken());
    // Checked first, because without a usable token the label would be "Passcode:" and the PIN
    // would stay as typed.
    ASSERT_TRUE(sdi.IsRSATokenSoftwareAvailable());
    ASSERT_EQ(page(sdi, "main", "sdi"), 0);
    EXPECT_EQ(m_answer.getPromptLabel(), "PIN:");
    m_answer.setValue("4321");
    ASSERT_EQ(sdi.ProcessInputData(&m_answer, nullptr, &m_user), 0);
    // The entry's value is replaced in place: PIN "4321" followed by the token's "123456" gives
    // "4321123456", which is what gets posted.
    EXPECT_EQ(m_answer.getValue(), "4321123456");
    // The count is asserted before the notices are indexed; their order shows that the passcode is
    // acquired before the validation is announced.
    ASSERT_EQ(m_host.notices.size(), 2u);
    EXPECT_EQ(m_host.notices[0].text, "Acquiring passcode. Please wait.");
    EXPECT_EQ(m_host.notices[1].text, "Validating credentials.");
}
