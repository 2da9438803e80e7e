// The prompt model: entry kinds and their values, options, tunnel groups, copies, reset,
// the diagnostic text and the wiping of values that may hold secrets.
#include "vpnapi/ConnectPromptInfo.h"

#include "common/WipeObserver.h"
#include "common/LogTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Default for the options parameter of entry() below, so a test names a map only where the labels
// or their values matter to it.
const std::map<std::string, std::string> NO_OPTIONS = PromptEntryBase::EmptyLabelValues;
// Keys are the labels a user sees and mapped values are what a choice stands for, so "A" is the
// label of "a". B is written first on purpose neutral ground: std::map sorts by key, so iteration
// gives A, then B.
const std::map<std::string, std::string> COMBO_OPTIONS{{"B", "b"}, {"A", "a"}};

// Returns an owning raw pointer. The tests hand it to a set, which then releases it, or keep it in
// a unique_ptr. The label is built as name + " label", and the expected toString texts rely on
// that wording.
PromptEntry* entry(const std::string& name, PromptType type, const std::string& value = "",
                   const std::map<std::string, std::string>& options = NO_OPTIONS)
{
    return new PromptEntry(name, name + " label", type, value, options);
}

// ---- entries ------------------------------------------------------------------------

struct SetValueCase {
    PromptType type;
    const char* value;  // what setValue is given
    bool accepted;
    const char* stored;  // the value afterwards (the initial value is "init" or the label "A")
    // Checked apart from accepted because the two do not go together: a hidden entry takes "h" and
    // is still read-only.
    bool readOnly;
};

// Empty on purpose: it only ties the case struct to the TEST_P below.
class PromptEntrySetValue : public ::testing::TestWithParam<SetValueCase>
{
};

TEST_P(PromptEntrySetValue, AcceptsWhatTheKindTakes)
{
    const SetValueCase& c = GetParam();
    // Every kind is built with the same two options, but only these two kinds may expose a list
    // afterwards; the last expectation compares against this flag.
    bool choice = c.type == Prompt_Combo || c.type == Prompt_Checkbox;
    // The starting value has to be one the kind itself takes, so that a refused call can be seen
    // to leave it alone. A combo starts at "A" and must still hold "A" after refusing "C"; a
    // checkbox starts at "false" and keeps it after "yes".
    std::string initial = c.type == Prompt_Combo ? "A" : (c.type == Prompt_Checkbox ? "false" : "init");
    PromptEntry e("n", "l", c.type, initial, COMBO_OPTIONS);
    EXPECT_EQ(e.setValue(c.value), c.accepted);
    EXPECT_EQ(e.getValue(), c.stored);
    EXPECT_EQ(e.isReadOnly(), c.readOnly);
    EXPECT_EQ(!e.getValueOptions().empty(), choice);
}

// The rows give kind, input, accepted, stored value and read-only. The last one casts a bare 8 to
// PromptType: setValue refuses it and keeps "init", yet isReadOnly answers false, so a caller
// cannot infer one answer from the other.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PromptEntrySetValue,
    ::testing::Values(SetValueCase{Prompt_Input, "alice", true, "alice", false},
                      SetValueCase{Prompt_Password, "s3cret", true, "s3cret", false},
                      SetValueCase{Prompt_Banner, "x", false, "init", true},
                      SetValueCase{Prompt_Combo, "B", true, "B", false},    // a label
                      SetValueCase{Prompt_Combo, "b", true, "B", false},    // a value, stored as its label
                      SetValueCase{Prompt_Combo, "C", false, "A", false},   // neither
                      SetValueCase{Prompt_Header, "x", false, "init", true},
                      SetValueCase{Prompt_Hidden, "h", true, "h", true},
                      SetValueCase{Prompt_Checkbox, "true", true, "true", false},
                      SetValueCase{Prompt_Checkbox, "yes", false, "false", false},
                      SetValueCase{Prompt_SSO, "token", true, "token", false},
                      SetValueCase{static_cast<PromptType>(8), "x", false, "init", false}));

// A combo stores labels but also accepts mapped values. Here "b" is no label, so it is matched
// among the values and stored as "B"; getTrueValue then goes the other way and gives "b".
TEST(PromptEntryTest, ComboListsLabelsInByteOrderAndMapsTheTrueValue)
{
    PromptEntry combo("group_list", "Group", Prompt_Combo, "", COMBO_OPTIONS);
    EXPECT_EQ(combo.getValueOptions(), (std::list<std::string>{"A", "B"}));
    ASSERT_TRUE(combo.setValue("b"));
    EXPECT_EQ(combo.getValue(), "B");
    EXPECT_EQ(combo.getTrueValue(), "b");
}

// The map passed in does not count for a checkbox. "on" is one of its keys and is refused all the
// same, because the only choices are the fixed words "false" and "true", in that order.
TEST(PromptEntryTest, CheckboxAlwaysOffersFalseThenTrue)
{
    PromptEntry box("remember", "Remember", Prompt_Checkbox, "", {{"on", "1"}, {"off", "0"}});
    EXPECT_EQ(box.getValueOptions(), (std::list<std::string>{"false", "true"}));
    EXPECT_FALSE(box.setValue("on"));
}

TEST(PromptEntryTest, OtherKindsKeepNoOptions)
{
    PromptEntry text("username", "User", Prompt_Input, "", COMBO_OPTIONS);
    EXPECT_TRUE(text.getValueOptions().empty());
    // Without options there is nothing to map, so the true value follows the plain value, which is
    // empty here.
    EXPECT_EQ(text.getTrueValue(), "");
}

TEST(PromptEntryTest, CopyIsDeepAndIndependent)
{
    PromptEntry original("group_list", "Group", Prompt_Combo, "A", COMBO_OPTIONS);
    PromptEntryBase::GroupAttributes g;
    g.userName = "bob";
    // The attributes are keyed by label, "A", not by the mapped value "a".
    original.setGroupAttributesMap({{"A", g}});
    PromptEntryBase::SingleAttributes s;
    s.startUrl = "https://sso.example/start";
    s.signOnCode = 5;
    original.setSingleAttributes(s);

    PromptEntry copy(original);
    EXPECT_EQ(copy.getValue(), "A");
    EXPECT_EQ(copy.getValueOptions(), original.getValueOptions());
    EXPECT_EQ(copy.getGroupAttributes("A").userName, "bob");
    EXPECT_EQ(copy.getSingleAttributes().startUrl, "https://sso.example/start");
    EXPECT_EQ(copy.getSingleAttributes().signOnCode, 5u);
    // Changing the copy and then reading the original shows that the two share no value storage.
    ASSERT_TRUE(copy.setValue("B"));
    EXPECT_EQ(original.getValue(), "A");
    // Compares addresses, not contents: for an unknown group the entry returns a reference to the
    // one shared default object. A version that returned a reference to a temporary or to a
    // freshly inserted map element would fail here.
    EXPECT_EQ(&PromptEntryBase::DefaultGroupAttributes, &copy.getGroupAttributes("unknown"));
}

// The result tells whether something was erased. The banner answers false because its kind keeps
// its text, the empty text entry because it has nothing to erase.
TEST(PromptEntryTest, ClearValueOnlyForSecretKinds)
{
    PromptEntry password("password", "Password", Prompt_Password, "pw", NO_OPTIONS);
    PromptEntry banner("banner", "Banner", Prompt_Banner, "Welcome", NO_OPTIONS);
    PromptEntry empty("username", "User", Prompt_Input, "", NO_OPTIONS);
    EXPECT_TRUE(password.clearValue());
    EXPECT_EQ(password.getValue(), "");
    EXPECT_FALSE(banner.clearValue());
    EXPECT_EQ(banner.getValue(), "Welcome");
    EXPECT_FALSE(empty.clearValue());
}

// ---- sets ---------------------------------------------------------------------------

TEST(ConnectPromptInfoTest, NewSetIsValidAndEmpty)
{
    ConnectPromptInfo set("Connect");
    EXPECT_TRUE(set.valid());
    EXPECT_TRUE(set.isEmpty());
    EXPECT_EQ(set.countPromptEntry(), 0u);
    EXPECT_EQ(set.getMessage(), "");
    EXPECT_EQ(set.getConnectPromptType(), NO_PROMPT);
    // A new set starts at 1; later tests store 2 so that a value carried over can be told from a
    // fresh one.
    EXPECT_EQ(set.m_deliveryMarker, 1u);
    EXPECT_EQ(set.getSubmitButtonName(), "Connect");
    // A null entry is refused through the return value and does not crash, so callers may pass on
    // a failed creation.
    EXPECT_FALSE(set.addPromptEntry(nullptr));

    // Validity depends on the type as well as on the entries: the same empty set was valid a
    // moment ago as NO_PROMPT.
    set.setConnectPromptType(CREDENTIALS);
    EXPECT_FALSE(set.valid());  // a credential form with nothing in it
}

struct EmptinessCase {
    // Printed when a case fails, since the kind alone would not tell the last two rows from the
    // first.
    const char* what;
    PromptType type;
    bool enabled;
    bool visible;
    bool empty;
};

class ConnectPromptInfoEmptiness : public ::testing::TestWithParam<EmptinessCase>
{
};

// isEmpty asks whether the user has anything to fill in, not whether the set holds entries. Each
// case adds exactly one entry, so countPromptEntry would be 1 even where isEmpty is expected to be
// true.
TEST_P(ConnectPromptInfoEmptiness, OnlyEnabledVisibleInputsCount)
{
    const EmptinessCase& c = GetParam();
    ConnectPromptInfo set("Connect");
    PromptEntry* e = entry("e", c.type);
    e->setEnabled(c.enabled);
    e->setVisible(c.visible);
    set.addPromptEntry(e);
    EXPECT_EQ(set.isEmpty(), c.empty) << c.what;
}

// The first eight rows vary the kind with both flags on. The last two take the text kind, which
// counts in the first row, and switch off one flag each, so either flag alone is enough to make
// the set empty. A checkbox on its own does not count as input.
INSTANTIATE_TEST_SUITE_P(Entries, ConnectPromptInfoEmptiness,
                         ::testing::Values(EmptinessCase{"text", Prompt_Input, true, true, false},
                                           EmptinessCase{"password", Prompt_Password, true, true, false},
                                           EmptinessCase{"combo", Prompt_Combo, true, true, false},
                                           EmptinessCase{"sso", Prompt_SSO, true, true, false},
                                           EmptinessCase{"banner", Prompt_Banner, true, true, true},
                                           EmptinessCase{"status", Prompt_Header, true, true, true},
                                           EmptinessCase{"hidden", Prompt_Hidden, true, true, true},
                                           EmptinessCase{"checkbox", Prompt_Checkbox, true, true, true},
                                           EmptinessCase{"disabled", Prompt_Input, false, true, true},
                                           EmptinessCase{"invisible", Prompt_Input, true, false, true}));

TEST(ConnectPromptInfoTest, DuplicateNamesAnswerTheLastEntry)
{
    ConnectPromptInfo set("Connect");
    set.addPromptEntry(entry("answer", Prompt_Input, "first"));
    set.addPromptEntry(entry("answer", Prompt_Input, "second"));
    // insertPromptEntry puts the entry in front, so the order becomes banner, first, second.
    set.insertPromptEntry(entry("banner", Prompt_Banner, "hi"));

    EXPECT_EQ(set.getPromptEntry("answer")->getValue(), "second");
    EXPECT_EQ(set.getPromptEntry("missing"), nullptr);
    // The list starts with an element of its own to show that getListPromptNames appends and does
    // not clear what the caller passed in.
    std::list<std::string> names{"kept"};
    set.getListPromptNames(names);
    EXPECT_EQ(names, (std::list<std::string>{"kept", "banner", "answer", "answer"}));
    // Searching by type goes from the front and finds "first", whereas searching by name answers
    // the last match, "second".
    EXPECT_EQ(set.getFirstPromptEntryOfType(Prompt_Input)->getValue(), "first");
    // Both "answer" lines show "second": the text goes by what a name resolves to, so the value of
    // the earlier duplicate does not appear. Lines are separated by a newline, with none after the
    // last.
    EXPECT_EQ(set.toString(),
              "label: banner label\tvalue: hi\ttrue value: hi\n"
              "label: answer label\tvalue: second\ttrue value: second\n"
              "label: answer label\tvalue: second\ttrue value: second");

    // Removes all entries of the kind, not just one: three entries become one.
    set.removeMatchingPromptEntry(Prompt_Input);
    EXPECT_EQ(set.countPromptEntry(), 1u);
}

TEST(ConnectPromptInfoTest, LookUpsFollowEveryChangeOfTheSet)
{
    ConnectPromptInfo set("Connect");
    set.addPromptEntry(entry("a", Prompt_Input, "a1"));
    set.addPromptEntry(entry("b", Prompt_Hidden, "b1"));
    set.addPromptEntry(entry("a", Prompt_Hidden, "a2"));
    // With the next insertion the order is c0, a0, a1, b1, a2. "a" occurs three times, and
    // inserting a0 in front must not take the name away from a2.
    set.insertPromptEntry(entry("a", Prompt_Banner, "a0"));  // before the others: not the last
    set.insertPromptEntry(entry("c", Prompt_Banner, "c0"));
    // Takes the base class so that it serves every set in this test, and turns a null result into
    // "(none)" so that a missing entry fails an expectation instead of being dereferenced.
    auto valueOf = [](const ConnectPromptInfoBase& of, const char* name) {
        const PromptEntry* found = of.getPromptEntry(name);
        return found == nullptr ? std::string("(none)") : found->getValue();
    };
    EXPECT_EQ(valueOf(set, "a"), "a2");
    EXPECT_EQ(valueOf(set, "b"), "b1");
    EXPECT_EQ(valueOf(set, "c"), "c0");

    // Removing the last "a" makes the one before it the last.
    set.removeMatchingPromptEntry(Prompt_Hidden);
    // Both hidden entries, b1 and a2, are gone. What remains is c0, a0, a1, so "a" falls back to
    // a1 and not to a0.
    EXPECT_EQ(valueOf(set, "a"), "a1");
    EXPECT_EQ(valueOf(set, "b"), "(none)");

    // A copy answers with its own entries, an assigned set with the source's names only.
    ConnectPromptInfo copy(set);
    // The pointers must differ: a copy that still pointed at the source's entries would give the
    // right values here and dangle once the source is reset.
    EXPECT_NE(copy.getPromptEntry("a"), set.getPromptEntry("a"));
    EXPECT_EQ(valueOf(copy, "a"), "a1");
    ConnectPromptInfo assigned("Connect");
    assigned.addPromptEntry(entry("z", Prompt_Input, "z1"));
    assigned = copy;
    EXPECT_EQ(valueOf(assigned, "z"), "(none)");
    EXPECT_EQ(valueOf(assigned, "c"), "c0");

    // An entry assigned over in place answers to its new name from the first look-up
    // that meets the change on.
    const std::unique_ptr<PromptEntry> renamed(entry("d", Prompt_Banner, "d0"));
    *set.getPromptEntry("c") = *renamed;
    // The assignment above wrote straight into the entry without any call on the set. A look-up
    // that relied on names remembered from before would still answer "c" and miss "d".
    EXPECT_EQ(valueOf(set, "c"), "(none)");
    EXPECT_EQ(valueOf(set, "d"), "d0");

    // Reset releases the entries, so anything remembered for look-ups has to go with them;
    // otherwise a name would lead to a destroyed entry.
    set.reset();
    EXPECT_EQ(valueOf(set, "a"), "(none)");
    EXPECT_EQ(valueOf(set, "d"), "(none)");
}

TEST(ConnectPromptInfoTest, EveryFieldOfALargeFormIsFoundInOrder)
{
    // Has to stay even, because the names are formed modulo half of it and each is meant to occur
    // exactly twice.
    constexpr int kFields = 5000;
    ConnectPromptInfo set("Connect");
    for (int i = 0; i < kFields; ++i) {
        // Numbers 0 and 2500 both become "field0", while the value keeps the full number, so the
        // two entries can be told apart.
        const std::string name = "field" + std::to_string(i % (kFields / 2));  // each name twice
        set.addPromptEntry(entry(name, Prompt_Input, std::to_string(i)));
    }
    std::list<std::string> names;
    set.getListPromptNames(names);
    ASSERT_EQ(names.size(), static_cast<size_t>(kFields));
    int i = 0;
    for (const std::string& name : names) {
        // The name list keeps duplicates and the order of adding: the sequence field0 to field2499
        // appears twice in a row.
        EXPECT_EQ(name, "field" + std::to_string(i % (kFields / 2)));
        ++i;
    }
    for (int n = 0; n < kFields / 2; ++n) {
        const PromptEntry* found = set.getPromptEntry("field" + std::to_string(n));
        // An assertion, not an expectation, because the next line dereferences the pointer.
        ASSERT_NE(found, nullptr);
        // For n = 0 the later entry was added at i = 2500, so "field0" must give "2500".
        EXPECT_EQ(found->getValue(), std::to_string(n + kFields / 2)) << "the last of the two";
    }
}

// The mask is four stars whatever the length, so neither "hunter2" nor "hiddenvalue" gives its
// length away, and it covers the true value as well as the value. The combo is printed in full,
// with its label A and its mapped value a.
TEST(ConnectPromptInfoTest, ToStringMasksPasswordHiddenAndTokenValues)
{
    ConnectPromptInfo set("Connect");
    set.addPromptEntry(entry("username", Prompt_Input, "alice"));
    set.addPromptEntry(entry("password", Prompt_Password, "hunter2"));
    set.addPromptEntry(entry("csrf", Prompt_Hidden, "hiddenvalue"));
    set.addPromptEntry(entry("sso_token", Prompt_SSO, "tok-123"));
    set.addPromptEntry(entry("group_list", Prompt_Combo, "A", COMBO_OPTIONS));
    EXPECT_EQ(set.toString(),
              "label: username label\tvalue: alice\ttrue value: alice\n"
              "label: password label\tvalue: ****\ttrue value: ****\n"
              "label: csrf label\tvalue: ****\ttrue value: ****\n"
              "label: sso_token label\tvalue: ****\ttrue value: ****\n"
              "label: group_list label\tvalue: A\ttrue value: a");
}

TEST(ConnectPromptInfoTest, ClearPasswordDataEmptiesPasswordsOnly)
{
    ConnectPromptInfo set("Connect");
    set.addPromptEntry(entry("username", Prompt_Input, "alice"));
    set.addPromptEntry(entry("password", Prompt_Password, "pw1"));
    set.addPromptEntry(entry("secondary_password", Prompt_Password, "pw2"));
    // Only the values are emptied. The entries stay in the set, which is why they can still be
    // looked up and dereferenced below.
    set.clearPasswordData();
    EXPECT_EQ(set.getPromptEntry("username")->getValue(), "alice");
    EXPECT_EQ(set.getPromptEntry("password")->getValue(), "");
    EXPECT_EQ(set.getPromptEntry("secondary_password")->getValue(), "");
}

TEST(ConnectPromptInfoTest, ResetRestoresTheSubmitTextAndKeepsAutoSubmitAndResponseError)
{
    // The constructor's text is remembered as the initial one; reset goes back to it and not to an
    // empty string.
    ConnectPromptInfo set("Connect");
    set.addPromptEntry(entry("username", Prompt_Input, "alice"));
    set.setSubmitButtonName("Continue");
    set.setMessage("Please log in");
    set.setConnectPromptType(LEGACY_SSO);
    set.setCanceled(true);
    // This flag, the response error and the delivery marker are the three fields set here that
    // must outlive the reset. Each gets a value other than its default, so a reset that cleared
    // too much would show.
    set.setAutoSubmit(true);
    set.setResponseError(UserResponseError_NavigationTimeout);
    set.setAuthenticationError(3);
    set.setAuthenticationErrorMessage("Login failed");
    set.setHasEnrollmentCA(true);
    set.setUseEnrollmentCA(true);
    set.setAgentRequest(true);
    set.m_deliveryMarker = 2;

    set.reset();
    EXPECT_EQ(set.countPromptEntry(), 0u);
    EXPECT_EQ(set.getSubmitButtonName(), "Connect");
    EXPECT_EQ(set.getMessage(), "");
    EXPECT_EQ(set.getConnectPromptType(), NO_PROMPT);
    EXPECT_FALSE(set.isCanceled());
    EXPECT_FALSE(set.hasAuthenticationError());
    EXPECT_EQ(set.getAuthenticationErrorMessage(), "");
    EXPECT_FALSE(set.hasEnrollmentCA());
    EXPECT_FALSE(set.useEnrollmentCA());
    EXPECT_FALSE(set.isAgentRequest());
    EXPECT_TRUE(set.isAutoSubmit());
    EXPECT_EQ(set.getResponseError(), UserResponseError_NavigationTimeout);
    EXPECT_EQ(set.m_deliveryMarker, 2u);
}

TEST(ConnectPromptInfoTest, CopiesAreDeepAndCarryEveryField)
{
    ConnectPromptInfo original("Connect");
    original.addPromptEntry(entry("username", Prompt_Input, "alice"));
    original.addPromptEntry(entry("password", Prompt_Password, "pw"));
    original.setMessage("Please log in");
    original.setSubmitButtonName("Log in");
    original.setConnectPromptType(CREDENTIALS);
    original.setResponseError(UserResponseError_AbortedConnection);
    original.setAutoSubmit(true);
    original.m_deliveryMarker = 2;

    ConnectPromptInfo copy(original);
    // Starts with a different submit text and an entry of its own, so the assignment has something
    // to replace and something to keep.
    ConnectPromptInfo assigned("Other");
    assigned.addPromptEntry(entry("stale", Prompt_Input, "x"));
    assigned = original;

    for (ConnectPromptInfo* c : {&copy, &assigned}) {
        ASSERT_EQ(c->countPromptEntry(), 2u);
        EXPECT_NE(c->getPromptEntry("username"), original.getPromptEntry("username"));
        EXPECT_EQ(c->getPromptEntry("password")->getValue(), "pw");
        EXPECT_EQ(c->getPromptEntry("stale"), nullptr);
        EXPECT_EQ(c->getMessage(), "Please log in");
        EXPECT_EQ(c->getSubmitButtonName(), "Log in");
        EXPECT_EQ(c->getConnectPromptType(), CREDENTIALS);
        EXPECT_EQ(c->getResponseError(), UserResponseError_AbortedConnection);
        EXPECT_TRUE(c->isAutoSubmit());
        EXPECT_EQ(c->m_deliveryMarker, 2u);
        // Changes each copy in turn; the check after the loop then proves that neither shares the
        // entry with the original.
        c->getPromptEntry("username")->setValue("mallory");
    }
    EXPECT_EQ(original.getPromptEntry("username")->getValue(), "alice");

    assigned = assigned;  // self-assignment keeps everything
    EXPECT_EQ(assigned.countPromptEntry(), 2u);
    // The copy constructor keeps the source's initial submit text; assignment keeps its own.
    copy.reset();
    assigned.reset();
    // Both showed "Log in" before the reset. The copy falls back to "Connect", taken from its
    // source, the assigned set to "Other", from its own constructor.
    EXPECT_EQ(copy.getSubmitButtonName(), "Connect");
    EXPECT_EQ(assigned.getSubmitButtonName(), "Other");
}

TEST(ConnectPromptInfoTest, AuthenticationErrorMessageTakesPrecedence)
{
    ConnectPromptInfo set("Connect");
    set.setMessage("Please log in");
    set.setAuthenticationErrorMessage("Login failed");
    EXPECT_EQ(set.getMessage(), "Please log in");  // no error number yet
    // The error text replaces the ordinary message only once an error number is set too; storing
    // the text alone changes nothing that getMessage returns.
    set.setAuthenticationError(1);
    EXPECT_EQ(set.getMessage(), "Login failed");
}

// ---- tunnel groups ------------------------------------------------------------------

class TunnelGroupTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        // The base fixture is set up before the log is started, and the log runs before any group
        // is chosen, so that a refusal can be read back through entries().
        CapturedLogTest::SetUp();
        startLog();
        PromptEntryBase::GroupAttributes certOnly;
        certOnly.credentialsRequired = false;
        certOnly.userName = "preset-user";
        certOnly.secondaryUserName = "preset-second";
        PromptEntryBase::GroupAttributes fixedUser;
        fixedUser.userNameEditable = false;
        fixedUser.userName = "fixed";
        PromptEntryBase::GroupAttributes twoFactor;
        twoFactor.secondAuthentication = true;

        // "Staff" is selected at the start and is the one option without attributes in the map
        // below, so choosing it exercises the defaults.
        auto* group = entry("group_list", Prompt_Combo, "Staff",
                            {{"CertOnly", "cert"}, {"Fixed", "fixed"}, {"Staff", "staff"}, {"TwoFactor", "2fa"}});
        group->setGroupAttributesMap({{"CertOnly", certOnly}, {"Fixed", fixedUser}, {"TwoFactor", twoFactor}});
        group->setEntryGroup(true);
        m_set.setMessage("Please log in");
        m_set.addPromptEntry(group);
        m_set.addPromptEntry(entry("username", Prompt_Input));
        m_set.addPromptEntry(entry("password", Prompt_Password));
        m_set.addPromptEntry(entry("secondary_username", Prompt_Input));
        auto* second = entry("secondary_password", Prompt_Password);
        PromptEntryBase::SingleAttributes secondAuth;
        // The same flag sits on the entry and on the group. An entry marked this way is enabled
        // only while the chosen group carries the mark as well: off for Staff, on for TwoFactor.
        secondAuth.secondAuthentication = true;
        second->setSingleAttributes(secondAuth);
        m_set.addPromptEntry(second);
        m_set.addPromptEntry(entry("banner", Prompt_Banner, "Authorised use only"));
    }

    // Gives null for an unknown name, and the tests dereference the result directly, so use only
    // names added in SetUp.
    PromptEntry* get(const char* name) { return m_set.getPromptEntry(name); }

    ConnectPromptInfo m_set{"Connect"};
};

TEST_F(TunnelGroupTest, CertificateOnlyGroupDisablesCredentialsAndShowsThePresets)
{
    get("password")->setValue("typed");
    ASSERT_TRUE(m_set.setTunnelGroup("CertOnly"));
    EXPECT_EQ(get("group_list")->getValue(), "CertOnly");
    for (const char* name : {"username", "password", "secondary_username", "secondary_password"}) {
        EXPECT_FALSE(get(name)->isEnabled()) << name;
    }
    // The two user names stay visible as information although they are disabled, and show the
    // group's presets. The passwords are hidden, and the "typed" text is erased so that it is not
    // sent or shown later.
    EXPECT_EQ(get("username")->getValue(), "preset-user");
    EXPECT_TRUE(get("username")->isVisible());
    EXPECT_EQ(get("secondary_username")->getValue(), "preset-second");
    EXPECT_EQ(get("password")->getValue(), "");
    EXPECT_FALSE(get("password")->isVisible());
    EXPECT_FALSE(get("secondary_password")->isVisible());
    EXPECT_EQ(get("banner")->getValue(), "Authorised use only");
    // The certificate notice takes the place of "Please log in", the message set in SetUp.
    EXPECT_EQ(m_set.getMessage(), "Your client certificate will be used for authentication");
}

TEST_F(TunnelGroupTest, SecondAuthenticationEntriesOnlyForGroupsThatRequireIt)
{
    ASSERT_TRUE(m_set.setTunnelGroup("Staff"));
    EXPECT_FALSE(get("secondary_password")->isEnabled());
    ASSERT_TRUE(m_set.setTunnelGroup("TwoFactor"));
    EXPECT_TRUE(get("secondary_password")->isEnabled());
    EXPECT_TRUE(get("secondary_password")->isVisible());
}

TEST_F(TunnelGroupTest, TypedUserNameSurvivesWhileTheEntryStaysEnabled)
{
    get("username")->setValue("alice");
    ASSERT_TRUE(m_set.setTunnelGroup("TwoFactor"));
    EXPECT_EQ(get("username")->getValue(), "alice");

    ASSERT_TRUE(m_set.setTunnelGroup("Fixed"));  // not editable: takes the preset
    EXPECT_EQ(get("username")->getValue(), "fixed");
    EXPECT_FALSE(get("username")->isEnabled());
    EXPECT_TRUE(get("username")->isVisible());

    ASSERT_TRUE(m_set.setTunnelGroup("Staff"));  // was disabled: takes the (empty) preset
    // The earlier "alice" does not come back: it was overwritten by "fixed", and the set does not
    // remember it.
    EXPECT_EQ(get("username")->getValue(), "");
    EXPECT_TRUE(get("username")->isEnabled());
}

TEST_F(TunnelGroupTest, OptionValueSelectsTheGroupButGetsDefaultAttributes)
{
    // The entry stores the label for "cert", but the attributes are looked up with the text as
    // passed in. "cert" is no key of that map, so the defaults apply; pass the label to get the
    // group's own attributes.
    ASSERT_TRUE(m_set.setTunnelGroup("cert"));
    EXPECT_EQ(get("group_list")->getValue(), "CertOnly");
    EXPECT_TRUE(get("username")->isEnabled());  // defaults: credentials required
    // getMessage looks up the stored label, which does map to the certificate-only group.
    EXPECT_EQ(m_set.getMessage(), "Your client certificate will be used for authentication");
}

TEST_F(TunnelGroupTest, RefusedGroupIsLoggedAndChangesNothing)
{
    // Stored first because a successful choice erases this text; finding it unchanged shows that a
    // refusal stops before that step.
    m_set.setAuthenticationErrorMessage("Login failed");
    EXPECT_FALSE(m_set.setTunnelGroup("Nope"));
    EXPECT_FALSE(m_set.setTunnelGroup(""));
    EXPECT_EQ(get("group_list")->getValue(), "Staff");
    EXPECT_EQ(m_set.getAuthenticationErrorMessage(), "Login failed");
    bool logged = false;
    for (const auto& e : entries()) {
        // Matches the function name exactly as logged, so renaming it in the log call breaks this
        // test.
        logged = logged || (e.importance == 'E' && e.Field("Invoked Function") == "PromptEntry::setValue");
    }
    EXPECT_TRUE(logged);

    ConnectPromptInfo noGroup("Connect");
    // No combo is present here, so there is no entry that could take the group and the call fails.
    noGroup.addPromptEntry(entry("username", Prompt_Input));
    EXPECT_FALSE(noGroup.setTunnelGroup("Staff"));
}

TEST_F(TunnelGroupTest, SuccessfulChoiceErasesTheAuthenticationErrorMessage)
{
    m_set.setAuthenticationErrorMessage("Login failed");
    // Staff is already selected, so choosing the current group again counts as a success and
    // erases the text too.
    ASSERT_TRUE(m_set.setTunnelGroup("Staff"));
    EXPECT_EQ(m_set.getAuthenticationErrorMessage(), "");
}

// ---- wiping -------------------------------------------------------------------------

class PromptWipeTest : public WipeObserverTest
{
};

struct SecretCase {
    const char* what;
    PromptType type;
    bool wiped;
};

// Uses WithParamInterface because WipeObserverTest already brings the test base class;
// TestWithParam would add a second one and make the class ambiguous.
class PromptWipeOnDestruction : public WipeObserverTest, public ::testing::WithParamInterface<SecretCase>
{
};

TEST_P(PromptWipeOnDestruction, SecretKindsAreZeroedBeforeRelease)
{
    const SecretCase& c = GetParam();
    // Two lengths, because std::string commonly keeps a short text inside the object and a long
    // one in a separate allocation, and both places have to be wiped.
    for (std::string value : {std::string("short"), std::string(100, 'S')}) {
        auto e = std::make_unique<PromptEntry>("n", "l", c.type, value, NO_OPTIONS);
        // Address and length are taken while the entry lives. This works because getValue refers
        // to the stored string itself; a returned copy would give the address of a temporary.
        // Afterwards the pointer serves only as an address for the observer.
        const void* buffer = e->getValue().data();
        size_t length = e->getValue().length();
        e.reset();
        EXPECT_EQ(wasWiped(buffer, length), c.wiped) << c.what << " " << length;
    }
}

// The two false rows matter as much as the others: banner and header texts are shown to the user
// and are expected not to be wiped.
INSTANTIATE_TEST_SUITE_P(Kinds, PromptWipeOnDestruction,
                         ::testing::Values(SecretCase{"text", Prompt_Input, true},
                                           SecretCase{"password", Prompt_Password, true},
                                           SecretCase{"hidden", Prompt_Hidden, true},
                                           SecretCase{"sso", Prompt_SSO, true},
                                           SecretCase{"banner", Prompt_Banner, false},
                                           SecretCase{"status", Prompt_Header, false}));

TEST_F(PromptWipeTest, ReplacedAndClearedValuesAreZeroed)
{
    PromptEntry password("password", "Password", Prompt_Password, std::string(64, 'p'), NO_OPTIONS);
    const void* first = password.getValue().data();
    // The new value is much shorter than the 64 characters it replaces. Writing it over the old
    // buffer would leave most of them readable, so the whole old length is checked.
    password.setValue("new");
    EXPECT_TRUE(wasWiped(first, 64));

    ConnectPromptInfo set("Connect");
    set.addPromptEntry(new PromptEntry("password", "Password", Prompt_Password, std::string(80, 'q'), NO_OPTIONS));
    const void* second = set.getPromptEntry("password")->getValue().data();
    // The same demand holds when the value is cleared through the set instead of the entry.
    set.clearPasswordData();
    EXPECT_TRUE(wasWiped(second, 80));
}

TEST_F(PromptWipeTest, OverwritingAnEntryByCopyZeroesTheOldSecret)
{
    PromptEntry target("password", "Password", Prompt_Password, std::string(70, 'o'), NO_OPTIONS);
    const void* old = target.getValue().data();
    PromptEntry source("password", "Password", Prompt_Password, "fresh", NO_OPTIONS);
    // Copy assignment must wipe the target's old value first: "fresh" would cover only the start
    // of the 70 characters.
    target = source;
    EXPECT_TRUE(wasWiped(old, 70));
    EXPECT_EQ(target.getValue(), "fresh");
}

TEST_F(PromptWipeTest, SetDestructionAndResetZeroValuesAndMessage)
{
    auto set = std::make_unique<ConnectPromptInfo>("Connect");
    set->addPromptEntry(new PromptEntry("sso_token", "Token", Prompt_SSO, std::string(90, 't'), NO_OPTIONS));
    set->setMessage(std::string(50, 'm'));
    const void* token = set->getPromptEntry("sso_token")->getValue().data();
    const void* message = set->getMessage().data();
    // This is the reset of the unique_ptr, so it destroys the whole set; it is not
    // ConnectPromptInfo::reset. Both addresses were taken before it for that reason.
    set.reset();
    EXPECT_TRUE(wasWiped(token, 90));
    EXPECT_TRUE(wasWiped(message, 50));
}

TEST_F(PromptWipeTest, AssignmentZeroesTheReplacedMessage)
{
    ConnectPromptInfo target("Connect");
    target.setMessage(std::string(40, 'x'));
    const void* old = target.getMessage().data();
    ConnectPromptInfo source("Connect");
    source.setMessage("next");
    // Message texts are wiped like secret values when replaced: "next" alone would leave most of
    // the 40 characters in place.
    target = source;
    EXPECT_TRUE(wasWiped(old, 40));
}

}  // namespace
