// The preference table, live preferences and their value and attribute rules.
#include "common/LogTestSupport.h"
#include "vpnapi/Preference.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Checks the preference table through PreferenceBase's static look-ups, then the live Preference
// objects that createPreferenceFromId builds from its rows. The first tests pin which ids are
// usable and how ids, names, scopes and parents fit together; the later ones set values and
// attributes, copy a preference and edit its child list. A created preference is a raw pointer
// that the test takes over in a unique_ptr. Expected ids, scopes, parents and defaults are written
// out as literals, so an edited row shows up as a failure here.
TEST(PreferenceTable, ExactlyTheRowsOfThisPlatformAreValid)
{
    const std::vector<int> expected = {0,  3,  5,  6,  7,  8,  9,  10, 11, 14, 20, 21, 22, 23, 24,
                                       25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39,
                                       40, 43, 44, 49, 50, 51, 52, 56, 57, 58, 59, 60, 61};
    std::vector<int> valid;
    // The scan goes on to 70, past the highest expected id of 61, so ids beyond the real rows must
    // be refused too.
    for (int i = 0; i <= 70; ++i) {
        if (PreferenceBase::isValidPreference(static_cast<PreferenceId>(i))) valid.push_back(i);
    }
    EXPECT_EQ(valid, expected);
    EXPECT_EQ(valid.size(), 43u);
    // Defined and valid are different questions: CertificateStore has a row but belongs to other
    // platforms, so it is defined and still cannot be created here.
    EXPECT_TRUE(PreferenceBase::isPreferenceDefined(CertificateStore));
    EXPECT_FALSE(PreferenceBase::isPreferenceDefined(UnknownPreference));
    EXPECT_FALSE(PreferenceBase::isValidPreference(static_cast<PreferenceId>(-1)));
}

TEST(PreferenceTable, RowIdsMatchIndexAndNamesAreUnique)
{
    // The bound is inclusive because UnknownPreference has a row of its own; only its id is
    // checked, not its name or options.
    for (int i = 0; i <= UnknownPreference; ++i) {
        const auto& row = PreferenceBase::sm_defaultPreferences[i];
        EXPECT_EQ(row.id, i);
        if (i < UnknownPreference) {
            // The round trip proves names unique: if rows 5 and 9 shared a name, the look-up could
            // answer only one of them and the other pass would fail.
            EXPECT_EQ(PreferenceBase::getPreferenceIdFromName(row.name), i) << row.name;
            EXPECT_LE(row.optionCount, PreferenceBase::MAX_PREFERENCE_OPTIONS);
            EXPECT_EQ(row.optionCount > 0, row.promptType == Prompt_Combo) << row.name;
        }
    }
}

TEST(PreferenceTable, ValidChildrenHaveValidTopLevelAncestors)
{
    for (int i = 0; i < UnknownPreference; ++i) {
        PreferenceId id = static_cast<PreferenceId>(i);
        if (!PreferenceBase::isValidPreference(id)) continue;
        // Ten steps at most: parent ids that form a loop then end in the failed check below
        // instead of hanging the test.
        int guard = 0;
        while (!PreferenceBase::isParentPreference(id) && guard++ < 10) {
            id = PreferenceBase::getParentId(id);
            // A valid child under a parent that is not valid on this platform would have no place
            // in the preference tree.
            ASSERT_TRUE(PreferenceBase::isValidPreference(id)) << "row " << i;
        }
        EXPECT_TRUE(PreferenceBase::isParentPreference(id)) << "row " << i;
    }
}

struct LookupCase
{
    // A plain int, so that a case can hold 70; it is cast to PreferenceId only when used.
    int id;
    const char* name;
    int scope;
    int parent;
    bool topLevel;
};

TEST(PreferenceTable, StaticLookups)
{
    // Ids not valid here share one answer: name "UnknownPreference", scope 2, parent 62, not top
    // level. ServiceDisable also reports parent 62, so the parent alone does not tell a top-level
    // preference from an invalid id; isParentPreference does.
    const LookupCase cases[] = {
        {ServiceDisable, "ServiceDisable", 0, 62, true},
        {CertificateStore, "UnknownPreference", 2, 62, false},  // other platforms
        {AutoReconnectBehavior, "AutoReconnectBehavior", 0, 10, false},
        {AutomaticVPNPolicy, "AutomaticVPNPolicy", 1, 62, true},
        {TrustedNetworkPolicy, "TrustedNetworkPolicy", 1, 24, false},
        {CaptivePortalRemediationTimeout, "CaptivePortalRemediationTimeout", 1, 34, false},
        {EnablePostSBLOnConnectScript, "UnknownPreference", 2, 62, false},
        {DeviceLockMaximumTimeoutMinutes, "UnknownPreference", 2, 62, false},
        {PublicProxyServerAddress, "PublicProxyServerAddress", 1, 20, false},
        {UnknownPreference, "UnknownPreference", 2, 62, false},
        {70, "UnknownPreference", 2, 62, false},
    };
    for (const auto& c : cases) {
        const auto id = static_cast<PreferenceId>(c.id);
        EXPECT_EQ(PreferenceBase::getPreferenceNameFromId(id), c.name) << c.id;
        EXPECT_EQ(PreferenceBase::getPreferenceScopeFromId(id), c.scope) << c.id;
        EXPECT_EQ(PreferenceBase::getParentId(id), c.parent) << c.id;
        EXPECT_EQ(PreferenceBase::isParentPreference(id), c.topLevel) << c.id;
    }
}

TEST(PreferenceTable, NameLookupIsExactAndIgnoresPlatform)
{
    // A name can yield an id that createPreferenceFromId then answers with nullptr, so a caller
    // that goes from name to object must check the pointer.
    EXPECT_EQ(PreferenceBase::getPreferenceIdFromName("CertificateStore"), CertificateStore);
    EXPECT_EQ(PreferenceBase::createPreferenceFromId(CertificateStore), nullptr);
    // Case and trailing spaces count. A miss returns UnknownPreference, the same answer the
    // literal name "UnknownPreference" gets.
    EXPECT_EQ(PreferenceBase::getPreferenceIdFromName("servicedisable"), UnknownPreference);
    EXPECT_EQ(PreferenceBase::getPreferenceIdFromName(""), UnknownPreference);
    EXPECT_EQ(PreferenceBase::getPreferenceIdFromName("UnknownPreference"), UnknownPreference);
    EXPECT_EQ(PreferenceBase::getPreferenceIdFromName("ServiceDisable "), UnknownPreference);
}

TEST(PreferenceTable, AttributeNames)
{
    // The order must follow the numbering of PreferenceAttribute, since the index serves as the
    // expected id.
    const char* names[] = {"Available", "UserControllable", "UserControlAllowed",
                           "PostAuthVerification"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(PreferenceBase::getAttributeIdFromName(names[i]), i);
        EXPECT_EQ(PreferenceBase::getAttributeNameFromId(static_cast<PreferenceAttribute>(i)),
                  names[i]);
    }
    EXPECT_EQ(PreferenceBase::getAttributeIdFromName("available"), UnknownPreferenceAttribute);
    EXPECT_EQ(PreferenceBase::getAttributeNameFromId(UnknownPreferenceAttribute),
              "UnknownAttribute");
}

struct DefaultCase
{
    PreferenceId id;
    const char* value;
    PromptType type;
    // Indexed by PreferenceAttribute: Available, UserControllable, UserControlAllowed,
    // PostAuthVerification.
    bool flags[4];
};

TEST(PreferenceTable, CreatedPreferencesCarryRowDefaults)
{
    const DefaultCase cases[] = {
        {ServiceDisable, "false", Prompt_Checkbox, {false, false, false, false}},
        {AutoConnectOnStart, "false", Prompt_Checkbox, {true, true, true, false}},
        {MinimizeOnConnect, "true", Prompt_Checkbox, {true, true, true, false}},
        {AutoReconnectBehavior, "ReconnectAfterResume", Prompt_Combo, {false, false, true, true}},
        {ProxySettings, "Native", Prompt_Combo, {true, true, true, false}},
        {TrustedNetworkPolicy, "Disconnect", Prompt_Combo, {false, false, false, true}},
        {CaptivePortalRemediationTimeout, "5", Prompt_Input, {false, false, false, true}},
        {AuthenticationTimeout, "30", Prompt_Input, {false, false, false, false}},
        {IPProtocolSupport, "IPv4,IPv6", Prompt_Combo, {false, false, false, false}},
        {PublicProxyServerAddress, "", Prompt_Input, {true, true, true, false}},
    };
    for (const auto& c : cases) {
        std::unique_ptr<Preference> p(PreferenceBase::createPreferenceFromId(c.id));
        ASSERT_NE(p, nullptr) << c.id;
        EXPECT_EQ(p->getPreferenceId(), c.id);
        EXPECT_EQ(p->getPreferenceValue(), c.value) << c.id;
        ASSERT_NE(p->getPromptEntry(), nullptr);
        EXPECT_EQ(p->getPromptEntry()->getPromptType(), c.type);
        EXPECT_EQ(p->getPromptEntry()->getPromptName(),
                  PreferenceBase::getPreferenceNameFromId(c.id));
        EXPECT_EQ(p->getPreferenceScope(), PreferenceBase::getPreferenceScopeFromId(c.id));
        // Parent ids in the table do not link objects; children appear only when someone adds
        // them.
        EXPECT_TRUE(p->getChildren().empty());
        for (int a = 0; a < 4; ++a) {
            EXPECT_EQ(p->getPreferenceAttribute(static_cast<PreferenceAttribute>(a)), c.flags[a])
                << c.id << " attribute " << a;
        }
    }
}

TEST(PreferenceTable, ComboBoxStoresLabelAndAnswersValue)
{
    std::unique_ptr<Preference> p(PreferenceBase::createPreferenceFromId(AutoReconnectBehavior));
    ASSERT_NE(p, nullptr);
    // The prompt entry holds the label shown to the user, and getPreferenceValue translates it
    // back: "Reconnect" is stored, "ReconnectAfterResume" is answered.
    EXPECT_EQ(p->getPromptEntry()->getValue(), "Reconnect");
    EXPECT_EQ(p->getPreferenceValue(), "ReconnectAfterResume");
    const std::list<std::string> labels = {"Do not reconnect", "Reconnect"};
    EXPECT_EQ(p->getPromptEntry()->getValueOptions(), labels);

    // The setter takes a value or its label, and both read back as the value.
    EXPECT_TRUE(p->setPreferenceValue("DisconnectOnSuspend"));
    EXPECT_EQ(p->getPreferenceValue(), "DisconnectOnSuspend");
    EXPECT_TRUE(p->setPreferenceValue("Reconnect"));
    EXPECT_EQ(p->getPreferenceValue(), "ReconnectAfterResume");
    EXPECT_TRUE(p->setPreferenceValue("Do not reconnect"));
    EXPECT_EQ(p->getPreferenceValue(), "DisconnectOnSuspend");

    // A refused text leaves the previous choice in place, so a failed set needs no undoing.
    for (const char* bad : {"disconnectonsuspend", "", "true", "ReconnectAfterResume "}) {
        EXPECT_FALSE(p->setPreferenceValue(bad)) << bad;
        EXPECT_EQ(p->getPreferenceValue(), "DisconnectOnSuspend");
    }
}

TEST(PreferenceTable, CheckboxAcceptsOnlyTrueAndFalse)
{
    std::unique_ptr<Preference> p(PreferenceBase::createPreferenceFromId(LocalLanAccess));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->setPreferenceValue("true"));
    EXPECT_EQ(p->getPreferenceValue(), "true");
    for (const char* bad : {"TRUE", "1", "yes", ""}) {
        EXPECT_FALSE(p->setPreferenceValue(bad)) << bad;
    }
    EXPECT_EQ(p->getPreferenceValue(), "true");
}

TEST(PreferenceTable, TextPreferenceAcceptsAnyText)
{
    std::unique_ptr<Preference> p(PreferenceBase::createPreferenceFromId(TrustedDNSDomains));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->setPreferenceValue("a.example,b.example"));
    EXPECT_EQ(p->getPreferenceValue(), "a.example,b.example");
    // Empty text is a real value for an input prompt, while combo boxes and checkboxes refuse it.
    EXPECT_TRUE(p->setPreferenceValue(""));
    EXPECT_EQ(p->getPreferenceValue(), "");
}

TEST(PreferenceTable, DeepCopyCopiesStateButNotChildren)
{
    std::unique_ptr<Preference> parent(PreferenceBase::createPreferenceFromId(AutoReconnect));
    // This child goes into two child lists while the unique_ptr owns it, so the lists must hold
    // plain pointers and not delete them.
    std::unique_ptr<Preference> child(
        PreferenceBase::createPreferenceFromId(AutoReconnectBehavior));
    parent->addChildPreference(child.get());
    parent->setPreferenceValue("false");
    parent->setPreferenceAttribute(Available, true);

    // The target starts with another id and a child of its own, which shows that deepCopy replaces
    // the id and empties the list rather than leaving it alone.
    std::unique_ptr<Preference> copy(PreferenceBase::createPreferenceFromId(ServiceDisable));
    copy->addChildPreference(child.get());
    copy->deepCopy(*parent);
    EXPECT_EQ(copy->getPreferenceId(), AutoReconnect);
    EXPECT_EQ(copy->getPreferenceValue(), "false");
    EXPECT_TRUE(copy->getPreferenceAttribute(Available));
    EXPECT_EQ(copy->getPreferenceScope(), parent->getPreferenceScope());
    EXPECT_TRUE(copy->getChildren().empty());
    EXPECT_NE(copy->getPromptEntry(), parent->getPromptEntry());
    // Copying onto itself must keep the state; clearing the target before reading the source would
    // lose "false".
    copy->deepCopy(*copy);
    EXPECT_EQ(copy->getPreferenceValue(), "false");
}

TEST(PreferenceTable, ChildListAddAndRemoveEveryOccurrence)
{
    std::unique_ptr<Preference> parent(PreferenceBase::createPreferenceFromId(AutoReconnect));
    std::unique_ptr<Preference> child(
        PreferenceBase::createPreferenceFromId(AutoReconnectBehavior));
    parent->addChildPreference(child.get());
    // Adding does not look for duplicates, so the list holds the child twice and one removal has
    // to take out both.
    parent->addChildPreference(child.get());
    EXPECT_EQ(parent->getChildren().size(), 2u);
    parent->removeChildPreference(child.get());
    EXPECT_TRUE(parent->getChildren().empty());

    // The constructor with a parent links the new preference.
    Preference linked(AutoReconnectBehavior, "Upon waking from sleep mode:", Prompt_Input, "x",
                      nullptr, parent.get());
    ASSERT_EQ(parent->getChildren().size(), 1u);
    EXPECT_EQ(parent->getChildren().front(), &linked);
    // linked is a local declared after parent and dies first, so it must leave the list or parent
    // would keep a dangling pointer.
    parent->removeChildPreference(&linked);
}

// A suite of its own, because GoogleTest does not let TEST and TEST_F share a suite name and only
// this test needs the captured log.
class PreferenceAttributeLogTest : public CapturedLogTest {};

TEST_F(PreferenceAttributeLogTest, AttributeOutOfRangeIsLoggedAndIgnored)
{
    startLog();
    // All four attributes of AuthenticationTimeout default to false, so an out-of-range write that
    // landed in a real slot would show up as true.
    std::unique_ptr<Preference> p(PreferenceBase::createPreferenceFromId(AuthenticationTimeout));
    p->setPreferenceAttribute(UnknownPreferenceAttribute, true);
    EXPECT_FALSE(p->getPreferenceAttribute(UnknownPreferenceAttribute));
    for (int a = 0; a < 4; ++a) {
        EXPECT_FALSE(p->getPreferenceAttribute(static_cast<PreferenceAttribute>(a)));
    }
    EXPECT_TRUE(logged("setPreferenceAttribute"));
    EXPECT_TRUE(logged("getPreferenceAttribute"));
}

}  // namespace
