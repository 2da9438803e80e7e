// Remembered answers under each preference-caching restriction of the local policy,
// recording the answers, the gateway's authentication-error ids, the notice helper and the
// copying of token-card answers between prompt sets.
#include "FormsTestSupport.h"

#include "certs/CertObj.h"
#include "prefs/PreferenceMgr.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <sstream>

namespace {

// username, secondary_username and a group list offering A and B (A chosen).
void addRememberedEntries(ConnectPromptInfo& prompt)
{
    // The typed values differ from every remembered value the tests set, so each check can tell
    // whether an entry was restored or left alone.
    prompt.addPromptEntry(new PromptEntry("username", "Username:", Prompt_Input, "typed", PromptEntryBase::EmptyLabelValues));
    prompt.addPromptEntry(
        new PromptEntry("secondary_username", "Second Username:", Prompt_Input, "typed2", PromptEntryBase::EmptyLabelValues));
    prompt.addPromptEntry(new PromptEntry("group_list", "Group:", Prompt_Combo, "A", {{"A", "A"}, {"B", "B"}}));
}

// The two user names share one expectation because a restriction on credentials covers both, while
// the group is judged separately.
struct RestrictionCase
{
    const char* restriction;  // null: no local-policy manager
    bool credentialsRestored;
    bool groupRestored;
};

class RememberedAnswersTest : public ConnectMgrFormsFixture, public ::testing::WithParamInterface<RestrictionCase>
{
};

TEST_P(RememberedAnswersTest, RestoresWhatThePolicyAllows)
{
    const RestrictionCase& c = GetParam();
    // The null row registers nothing, which leads the manager to log that it found no policy
    // instance. The last check of the test relies on that.
    if (c.restriction != nullptr) {
        setCachingRestriction(c.restriction);
    }
    UserPreferences& prefs = *m_host.preferences;
    prefs.setDefaultUser("remembered");
    prefs.setDefaultSecondUser("remembered2");
    // B has to be one of the options addRememberedEntries offers, since the combo refuses any
    // other value and the row would then look restricted.
    prefs.setDefaultGroup("B");
    addRememberedEntries(m_prompt);

    m_mgr->getAutomaticPreferences(prefs, m_prompt);

    EXPECT_EQ(m_prompt.getPromptEntry("username")->getValue(), c.credentialsRestored ? "remembered" : "typed");
    EXPECT_EQ(m_prompt.getPromptEntry("secondary_username")->getValue(), c.credentialsRestored ? "remembered2" : "typed2");
    EXPECT_EQ(m_prompt.getPromptEntry("group_list")->getValue(), c.groupRestored ? "B" : "A");
    // Compares two truth values, so it checks both directions: the message must appear in the null
    // row and must be absent in every other row.
    EXPECT_EQ(logged("Failed to get a XmlLocalQPPolMgr instance"), c.restriction == nullptr);
}

// Restrictions on credentials hold back the two user names but not the group; "All" is the one row
// that holds back the group as well. Thumbprints and automatic server selection touch neither. In
// the last row the value is a comma-separated list, and its second item is enough to block the
// user names. With no policy at all everything is restored.
INSTANTIATE_TEST_SUITE_P(Restrictions, RememberedAnswersTest,
                         ::testing::Values(RestrictionCase{nullptr, true, true},
                                           RestrictionCase{"false", true, true},
                                           RestrictionCase{"Credentials", false, true},
                                           RestrictionCase{"Thumbprints", true, true},
                                           RestrictionCase{"CredentialsAndThumbprints", false, true},
                                           RestrictionCase{"AutomaticServerSelection", true, true},
                                           RestrictionCase{"All", false, false},
                                           RestrictionCase{"Thumbprints, Credentials", false, true}),
                         [](const auto& info) {
                             // A null restriction cannot be turned into a std::string, so that row
                             // gets a name of its own. GoogleTest accepts only unique names
                             // without spaces or punctuation: "Thumbprints, Credentials" becomes
                             // ThumbprintsCredentials, which stays distinct from
                             // CredentialsAndThumbprints.
                             std::string name = info.param.restriction ? info.param.restriction : "NoPolicy";
                             std::string out;
                             for (char ch : name) {
                                 // The cast is needed because std::isalnum is undefined for a
                                 // negative char value.
                                 if (std::isalnum(static_cast<unsigned char>(ch))) out += ch;
                             }
                             return out;
                         });

using ConnectMgrRememberedTest = ConnectMgrFormsFixture;

// Where no policy manager is registered, the policy the preference manager reads from the
// installation folder counts.
TEST_F(ConnectMgrRememberedTest, PolicyOfThePreferenceManagerCounts)
{
    // The file has to be in place before the preference manager is created below, as that is what
    // reads the policy from the installation folder.
    writeTextFile(m_install + "/QuellaportLocalPolicy.xml",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                  "<QuellaportLocalPolicy qpversion=\"5.1.0.136\">\n"
                  "<RestrictPreferenceCaching>Credentials</RestrictPreferenceCaching>\n"
                  "</QuellaportLocalPolicy>\n");
    PreferenceMgr* preferences = nullptr;
    ASSERT_EQ(PreferenceMgr::createSingletonInstance(preferences, false, nullptr, VPN_TUNNEL_SCOPE_USER, true, {}), 0);
    UserPreferences& prefs = *m_host.preferences;
    prefs.setDefaultUser("remembered");
    prefs.setDefaultGroup("B");
    addRememberedEntries(m_prompt);

    m_mgr->getAutomaticPreferences(prefs, m_prompt);
    // The instance is shared by the whole process. Releasing it here keeps it from living on into
    // other tests, such as the one that expects getGlobalPreferences() to find no preference
    // service.
    preferences->releaseInstance();

    // The policy holds back credentials, so the user name stays as typed while the group is still
    // restored.
    EXPECT_EQ(m_prompt.getPromptEntry("username")->getValue(), "typed");
    EXPECT_EQ(m_prompt.getPromptEntry("group_list")->getValue(), "B");
    EXPECT_FALSE(logged("Failed to get a XmlLocalQPPolMgr instance"));
}

TEST_F(ConnectMgrRememberedTest, DisabledEntryIsNeitherRestoredNorRemembered)
{
    UserPreferences& prefs = *m_host.preferences;
    prefs.setDefaultUser("remembered");
    // The raw pointer is kept for the checks after the entry has been handed to the prompt, so it
    // may be used only as long as m_prompt holds that entry.
    auto* user = new PromptEntry("username", "Username:", Prompt_Input, "gateway-filled", PromptEntryBase::EmptyLabelValues);
    user->setEnabled(false);
    m_prompt.addPromptEntry(user);

    m_mgr->getAutomaticPreferences(prefs, m_prompt);
    EXPECT_EQ(user->getValue(), "gateway-filled");
    // The reverse direction on the same entry. The two texts differ, so a disabled entry that was
    // written back would replace "remembered" with "gateway-filled".
    m_mgr->setAutomaticPreferences(prefs, m_prompt);
    EXPECT_EQ(prefs.getDefaultUser(), "remembered");
}

TEST_F(ConnectMgrRememberedTest, GroupThatIsNoOptionAndEmptyValues)
{
    UserPreferences& prefs = *m_host.preferences;
    // No default user is set, so the user name entry shows what an empty remembered value does,
    // next to a group the list no longer offers.
    prefs.setDefaultGroup("Gone");
    addRememberedEntries(m_prompt);
    m_mgr->getAutomaticPreferences(prefs, m_prompt);
    // The combo refuses a group it does not offer; an empty remembered user is set as is.
    EXPECT_EQ(m_prompt.getPromptEntry("group_list")->getValue(), "A");
    EXPECT_EQ(m_prompt.getPromptEntry("username")->getValue(), "");
}

TEST_F(ConnectMgrRememberedTest, AnswersAreRemembered)
{
    UserPreferences& prefs = *m_host.preferences;
    addRememberedEntries(m_prompt);
    // Moves the choice away from the initial A, so the group saved below must be the entry's
    // current value and not the one it was created with.
    m_prompt.getPromptEntry("group_list")->setValue("B");
    m_prompt.addPromptEntry(new PromptEntry("password", "Password:", Prompt_Password, "secret", PromptEntryBase::EmptyLabelValues));

    m_mgr->setAutomaticPreferences(prefs, m_prompt);
    EXPECT_EQ(prefs.getDefaultUser(), "typed");
    EXPECT_EQ(prefs.getDefaultSecondUser(), "typed2");
    EXPECT_EQ(prefs.getDefaultGroup(), "B");
    // The flag by which the preferences show that something changed; setting the three defaults
    // must raise it.
    EXPECT_TRUE(prefs.hasUpdates());
}

// What each gateway error id does. Notices that go through the manager's text notice
// helper are that helper's own tests; the rows here check the prompt, the flags and the
// notices made directly.
struct AuthErrorCase
{
    const char* what;
    std::string id;
    std::string message;
    bool suppressPopups;
    // Number of certificates in the candidate list. The test makes one more object than this,
    // which serves as the attempt's current client certificate.
    size_t candidateCerts;
    bool aggAuth;
    AGGAUTH_VERSION version;
    bool tokenFlag;
    // Compared in order, and only if the list has entries or the id is 88, 9 or 112. For those
    // three ids an empty list therefore means that no notice may appear.
    std::vector<std::pair<MessageType, std::string>> directNotices;
    // Empty stands for an unchanged prompt message, that is the "before" the test puts in.
    std::string promptMessage;         // after the call
    std::string authErrorMessage;      // after the call
    // Mirrors the suppress-popups bit in the host's operating modes, which the row for
    // agent-started requests expects to be set.
    bool suppressMode;                 // 0x2000 switched on
    bool clientCertDropped;
    // The attempt starts as RESPONSE_FAILED, so any other value here means that processAuthError
    // changed it.
    ResponseType responseType;
};

class AuthErrorTest : public ConnectMgrFormsFixture, public ::testing::WithParamInterface<AuthErrorCase>
{
};

TEST_P(AuthErrorTest, ActsOnTheErrorId)
{
    const AuthErrorCase& c = GetParam();
    m_host.suppressPopups = c.suppressPopups;
    if (c.aggAuth) m_mgr->setAggAuthFlag("1");
    m_mgr->getAggAuth().SetAggAuthVersion(c.version);
    // Certificate objects without a certificate: processAuthError only counts the
    // candidates, and the list's sort reads nothing but their (empty) store type.
    std::vector<std::unique_ptr<CertObj>> objects;
    std::list<CertObj*> candidates;
    // Runs one step past the count on purpose: with 2 candidates it makes three objects, lists the
    // first two and leaves the third for the attempt. With 0 it still makes one, so objects.back()
    // is valid below.
    for (size_t i = 0; i <= c.candidateCerts; ++i) {
        objects.push_back(std::make_unique<CertObj>(std::shared_ptr<CCertificate>(), CERT_OBJ_TYPE_CLIENT, false));
        if (i < c.candidateCerts) candidates.push_back(objects.back().get());
    }
    m_mgr->setClientCertList(candidates);
    ConnectIfcData& attempt = m_mgr->getConnectIfcData();
    // The attempt gets a plain pointer, and the vector above keeps ownership. The pointer has to
    // be cleared again before the vector goes at the end of the test.
    attempt.setClientAuthCert(objects.back().get());
    attempt.setResponseType(RESPONSE_FAILED);
    // Known texts in both fields let the checks tell "left alone" from "cleared" and from
    // "replaced by the gateway's text".
    m_prompt.setMessage("before");
    m_prompt.setAuthenticationErrorMessage("previous");

    bool tokenFlag = false;
    m_mgr->processAuthError(c.id, c.message, "https://vpn.test/why", tokenFlag, m_prompt);
    // The manager outlives this function, and its list points at objects that do not. Emptying it
    // here leaves no dangling candidates for the fixture's teardown.
    m_mgr->setClientCertList({});

    EXPECT_EQ(tokenFlag, c.tokenFlag);
    std::vector<std::pair<MessageType, std::string>> direct;
    for (const auto& n : m_host.notices()) direct.emplace_back(n.type, n.text);
    // Other ids without expected notices may still show one through the text notice helper, so for
    // them the comparison is skipped instead of demanding silence.
    if (!c.directNotices.empty() || c.id == "88" || c.id == "9" || c.id == "112") {
        // ASSERT, because the loop indexes both vectors by the same position.
        ASSERT_EQ(direct.size(), c.directNotices.size());
        for (size_t i = 0; i < direct.size(); ++i) {
            EXPECT_EQ(direct[i].first, c.directNotices[i].first);
            // A URL error carries a JSON text with the message and the link, so it is parsed and
            // checked by key; the empty text in the row is not compared. Text that is not JSON
            // makes read_json throw, which also fails the test.
            if (direct[i].first == MSG_URL_ERROR) {
                boost::property_tree::ptree json;
                std::istringstream in(direct[i].second);
                boost::property_tree::read_json(in, json);
                EXPECT_EQ(json.get<std::string>("notice"), c.message);
                EXPECT_EQ(json.get<std::string>("url"), "https://vpn.test/why");
                // Pretty-printed, notice before url.
                EXPECT_LT(direct[i].second.find("notice"), direct[i].second.find("url"));
                EXPECT_NE(direct[i].second.find('\n'), std::string::npos);
            } else {
                EXPECT_EQ(direct[i].second, c.directNotices[i].second);
            }
        }
    }
    EXPECT_EQ(m_prompt.getMessage(), c.promptMessage.empty() ? std::string("before") : c.promptMessage);
    EXPECT_EQ(m_prompt.getAuthenticationErrorMessage(), c.authErrorMessage);
    // Tests the single bit, so other modes that happen to be on do not matter.
    EXPECT_EQ((m_host.modes.load() & OM_SUPPRESS_CONNECTION_ERROR_POPUPS) != 0, c.suppressMode);
    EXPECT_EQ(!attempt.hasClientAuthCert(), c.clientCertDropped);
    EXPECT_EQ(attempt.getResponseType(), c.responseType);
    attempt.clearClientAuthCert();  // the object goes with this test
}

// Ids are compared whole, so 90 is treated as an unknown id and stored, not shown like 9. Ids 9
// and 112 act only with a text. Ids 86 and 92 drop the client certificate if candidates remain;
// without aggregate authentication the response then turns into a request for another certificate,
// with it the response stays failed. Id 98 leaves the stored text alone under aggregate
// authentication version 2 but replaces it under version 1. An unknown id with an empty text still
// overwrites "previous".
INSTANTIATE_TEST_SUITE_P(
    Ids, AuthErrorTest,
    ::testing::Values(
        AuthErrorCase{"token card 88", "88", "x", false, 0, false, AGGAUTH_VERSION_2, true, {}, "", "previous", false,
                      false, RESPONSE_FAILED},
        AuthErrorCase{"token card 15", "15", "x", false, 0, false, AGGAUTH_VERSION_2, true, {}, "", "previous", false,
                      false, RESPONSE_FAILED},
        AuthErrorCase{"9 shows the text", "9", "Too many tries", false, 0, false, AGGAUTH_VERSION_2, false,
                      {{MSG_ERROR, "Too many tries"}}, "Ready to connect", "previous", false, false, RESPONSE_FAILED},
        AuthErrorCase{"9 softened for agent-started requests", "9", "Too many tries", true, 0, false, AGGAUTH_VERSION_2,
                      false, {{MSG_WARNING, "Too many tries"}}, "Ready to connect", "previous", true, false,
                      RESPONSE_FAILED},
        AuthErrorCase{"9 without text shows nothing", "9", "", false, 0, false, AGGAUTH_VERSION_2, false, {}, "",
                      "previous", false, false, RESPONSE_FAILED},
        AuthErrorCase{"112 url error", "112", "See the help page", false, 0, false, AGGAUTH_VERSION_2, false,
                      {{MSG_URL_ERROR, ""}}, "Ready to connect", "previous", false, false, RESPONSE_FAILED},
        AuthErrorCase{"112 without text shows nothing", "112", "", false, 0, false, AGGAUTH_VERSION_2, false, {}, "",
                      "previous", false, false, RESPONSE_FAILED},
        AuthErrorCase{"92 with candidates asks for a certificate again", "92", "Cert refused", false, 2, false,
                      AGGAUTH_VERSION_2, false, {}, "", "previous", false, true, RESPONSE_REQUEST_CLIENT_CERT},
        AuthErrorCase{"86 with candidates under aggregate authentication", "86", "Cert refused", false, 1, true,
                      AGGAUTH_VERSION_2, false, {}, "", "previous", false, true, RESPONSE_FAILED},
        AuthErrorCase{"92 without candidates keeps the certificate", "92", "Cert refused", false, 0, false,
                      AGGAUTH_VERSION_2, false, {}, "", "previous", false, false, RESPONSE_FAILED},
        AuthErrorCase{"98 over SSL with aggregate authentication 2 is ignored", "98", "Later", false, 0, true,
                      AGGAUTH_VERSION_2, false, {}, "", "previous", false, false, RESPONSE_FAILED},
        AuthErrorCase{"98 with aggregate authentication 1 is stored", "98", "Later", false, 0, true, AGGAUTH_VERSION_1,
                      false, {}, "", "Later", false, false, RESPONSE_FAILED},
        AuthErrorCase{"90 is not 9", "90", "Other", false, 0, false, AGGAUTH_VERSION_2, false, {}, "", "Other", false,
                      false, RESPONSE_FAILED},
        AuthErrorCase{"unknown id with empty text clears the stored text", "-1", "", false, 0, false,
                      AGGAUTH_VERSION_2, false, {}, "", "", false, false, RESPONSE_FAILED}),
    [](const auto& info) {
        std::string out;
        for (char ch : std::string(info.param.what)) {
            // Spaces and dashes become underscores instead of being dropped, which keeps the
            // descriptions readable as test names.
            out += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        }
        return out;
    });

TEST_F(ConnectMgrRememberedTest, NoticeHelperShowsInformationThenTheMessage)
{
    MsgWithArg msg("Cannot reach %s.");
    msg.addArgument("vpn.test");
    // The information text goes out first as its own notice, then the message with its argument
    // filled in. An empty information text, as in the second call below, gives no notice at all.
    m_mgr->errorNotice(msg, false, "Checking the network");
    ASSERT_EQ(m_host.notices().size(), 2u);
    EXPECT_EQ(m_host.notices()[0].type, MSG_INFO);
    EXPECT_EQ(m_host.notices()[0].text, "Checking the network");
    EXPECT_EQ(m_host.notices()[1].type, MSG_ERROR);
    EXPECT_EQ(m_host.notices()[1].text, "Cannot reach vpn.test.");
    EXPECT_EQ(m_host.modes.load(), 0u);

    // Drops the two notices of the first call, so that the count below covers the second call
    // alone.
    m_host.clearRecords();
    m_host.suppressPopups = true;
    // The second argument and the host's suppression are both on here, and together they turn the
    // error into a warning and set the mode bit. The first call had both off and left the modes at
    // 0.
    m_mgr->errorNotice(msg, true, "");
    ASSERT_EQ(m_host.notices().size(), 1u);
    EXPECT_EQ(m_host.notices()[0].type, MSG_WARNING);
    EXPECT_EQ(m_host.modes.load(), static_cast<uint32_t>(OM_SUPPRESS_CONNECTION_ERROR_POPUPS));
}

TEST_F(ConnectMgrRememberedTest, GlobalPreferencesWithoutThePreferenceServiceShowTheUnexpectedError)
{
    // The failure reaches the caller as a null pointer, after the user has already been shown the
    // notice, so a caller has to check for null but need not report the error again.
    EXPECT_EQ(m_mgr->getGlobalPreferences(), nullptr);
    EXPECT_TRUE(logged("CInstanceSmartPtr<PreferenceMgr>"));
    ASSERT_EQ(m_host.notices().size(), 1u);
    EXPECT_EQ(m_host.notices()[0].text, "Unable to proceed. Unexpected error occurred.");
    EXPECT_EQ(m_host.notices()[0].type, MSG_ERROR);
}

TEST_F(ConnectMgrRememberedTest, TokenCardAnswersAreCopiedButNeverThePassword)
{
    ConnectPromptInfo from("");
    from.addPromptEntry(new PromptEntry("username", "Username:", Prompt_Input, "alice", PromptEntryBase::EmptyLabelValues));
    from.addPromptEntry(new PromptEntry("password", "Password:", Prompt_Password, "secret", PromptEntryBase::EmptyLabelValues));
    from.addPromptEntry(
        new PromptEntry("secondary_password", "Second Password:", Prompt_Password, "two", PromptEntryBase::EmptyLabelValues));
    // This entry and secondary_password have no counterpart in the target set, which is what the
    // two calls below treat differently.
    from.addPromptEntry(new PromptEntry("answer", "Answer:", Prompt_Password, "42", PromptEntryBase::EmptyLabelValues));
    from.addPromptEntry(new PromptEntry("group_list", "Group:", Prompt_Combo, "B", {{"A", "A"}, {"B", "B"}}));

    ConnectPromptInfo to("");
    to.addPromptEntry(new PromptEntry("username", "Username:", Prompt_Input, "", PromptEntryBase::EmptyLabelValues));
    to.addPromptEntry(new PromptEntry("password", "Password:", Prompt_Password, "", PromptEntryBase::EmptyLabelValues));
    to.addPromptEntry(new PromptEntry("group_list", "Group:", Prompt_Combo, "A", {{"A", "A"}, {"B", "B"}}));

    // With false, values go only into entries the target already has. The password exists on both
    // sides and is still left empty, while the group can move to B because the target's own list
    // offers it.
    m_mgr->copySDIAttributes(from, to, false);
    EXPECT_EQ(to.getPromptEntry("username")->getValue(), "alice");
    EXPECT_EQ(to.getPromptEntry("password")->getValue(), "");
    EXPECT_EQ(to.getPromptEntry("group_list")->getValue(), "B");
    EXPECT_EQ(to.getPromptEntry("secondary_password"), nullptr);

    // With true, a secondary password the target lacks is created. This runs on the set the first
    // call has already filled in.
    m_mgr->copySDIAttributes(from, to, true);
    const PromptEntry* created = to.getPromptEntry("secondary_password");
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->getValue(), "two");
    // The new entry is labelled with its own name; the source's label "Second Password:" is not
    // taken over.
    EXPECT_EQ(created->getPromptLabel(), "secondary_password");
    EXPECT_EQ(to.getPromptEntry("answer"), nullptr);  // a password-type entry of another name
}

}  // namespace
