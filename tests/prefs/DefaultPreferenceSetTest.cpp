// The default preference set handed to every client-initialisation section: built once
// per catalogue language and copied. Copies equal a set built afresh in every field, are
// independent of each other, and follow a change of language.
#include "common/CStoragePath.h"
#include "common/MsgCatalog.h"
#include "common/CatalogFixtures.h"
#include "prefs/XmlTestSupport.h"
#include "vpnapi/PreferenceInfo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace {

// Puts the set into a unique_ptr at once, so every test frees the set it asked for, even when an
// assertion ends it early.
std::unique_ptr<PreferenceInfo> defaultSet()
{
    return std::unique_ptr<PreferenceInfo>(PreferenceInfoBase::createDefaultPreferenceInfo());
}

// Every row valid here made afresh, translated now.
std::vector<std::unique_ptr<Preference>> freshRows()
{
    // These rows are made one by one and never pass through the shared set, which makes them an
    // independent standard to compare with. They come singly, so their child lists are not used.
    std::vector<std::unique_ptr<Preference>> rows;
    // The last id is included in the range. Numbers in between that are not valid here are
    // skipped, so the number of rows may be smaller than the range.
    for (int i = 0; i <= PreferenceBase::LAST_PREFERENCE_ID; ++i) {
        const auto id = static_cast<PreferenceId>(i);
        if (PreferenceBase::isValidPreference(id)) rows.emplace_back(PreferenceBase::createPreferenceFromId(id));
    }
    return rows;
}

std::vector<int> childIdsOf(const Preference& p)
{
    std::vector<int> out;
    for (const Preference* c : p.getChildren()) out.push_back(c->getPreferenceId());
    return out;
}

// Returns "(missing)" for an absent preference, so the comparison fails with a readable text
// instead of following a null pointer.
std::string labelOf(const PreferenceInfo& set, PreferenceId id)
{
    Preference* p = nullptr;
    return set.getPreference(id, p) ? p->getPromptEntry()->getPromptLabel() : "(missing)";
}

TEST(DefaultPreferenceSet, CopiesEqualAFreshBuildInEveryField)
{
    for (int round = 0; round < 2; ++round) {  // the first set may be the one built
        auto set = defaultSet();
        ASSERT_NE(set, nullptr);
        const auto rows = freshRows();
        // The loop below starts from the fresh rows and would not notice an extra preference in
        // the set; the count closes that gap.
        EXPECT_EQ(set->countPreferences(), rows.size());
        for (const auto& fresh : rows) {
            const PreferenceId id = fresh->getPreferenceId();
            Preference* copy = nullptr;
            ASSERT_TRUE(set->getPreference(id, copy)) << id;
            EXPECT_EQ(copy->getPreferenceScope(), fresh->getPreferenceScope()) << id;
            // Walks through all the attributes by number, so one added to the enumeration later is
            // compared without a change here.
            for (unsigned int a = 0; a < PreferenceBase::NUM_PREFERENCE_ATTRIBUTES; ++a) {
                const auto attribute = static_cast<PreferenceAttribute>(a);
                EXPECT_EQ(copy->getPreferenceAttribute(attribute), fresh->getPreferenceAttribute(attribute)) << id;
            }
            const PromptEntry* c = copy->getPromptEntry();
            const PromptEntry* f = fresh->getPromptEntry();
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(c->getPromptName(), f->getPromptName()) << id;
            EXPECT_EQ(c->getPromptLabel(), f->getPromptLabel()) << id;
            EXPECT_EQ(c->getPromptType(), f->getPromptType()) << id;
            EXPECT_EQ(c->getValue(), f->getValue()) << id;
            EXPECT_EQ(c->getTrueValue(), f->getTrueValue()) << id;
            EXPECT_EQ(c->getValueOptions(), f->getValueOptions()) << id;
            // Children in id order, as the set is built.
            std::vector<int> expected;
            // The search starts above the parent's own id, so the test relies on children having
            // higher ids than their parent. The expected order is ascending by id.
            for (int child = id + 1; child <= PreferenceBase::LAST_PREFERENCE_ID; ++child) {
                const auto childId = static_cast<PreferenceId>(child);
                if (PreferenceBase::isValidPreference(childId) && PreferenceBase::getParentId(childId) == id)
                    expected.push_back(child);
            }
            EXPECT_EQ(childIdsOf(*copy), expected) << id;
        }
    }
}

TEST(DefaultPreferenceSet, EachCallerGetsItsOwnSet)
{
    // The first set is changed in three ways: a value, an attribute and the removal of a whole
    // preference. If any of these reached the shared set, the next caller would see it.
    auto first = defaultSet();
    Preference* pref = nullptr;
    ASSERT_TRUE(first->getPreference(AutoReconnectBehavior, pref));
    ASSERT_TRUE(pref->setPreferenceValue(PreferenceBase::DisconnectOnSuspend));
    pref->setPreferenceAttribute(UserControllable, true);
    ASSERT_TRUE(first->removeAndDeletePreference(LocalLanAccess, false));

    // Requested only after the changes, so it is copied from the shared set as it stands now. From
    // here on pref points into this second set.
    auto second = defaultSet();
    ASSERT_TRUE(second->getPreference(AutoReconnectBehavior, pref));
    EXPECT_EQ(pref->getPreferenceValue(), PreferenceBase::ReconnectAfterResume);
    EXPECT_FALSE(pref->getPreferenceAttribute(UserControllable));
    EXPECT_TRUE(second->getPreference(LocalLanAccess, pref));
    // Nothing is shared between the two sets.
    for (Preference* p : second->getAllPreferences()) {
        Preference* other = nullptr;
        // LocalLanAccess was removed from the first set, so this lookup may fail. For the others
        // both the preference and its prompt entry must be separate objects; a shared entry would
        // let one caller's value show up in the other set.
        if (first->getPreference(p->getPreferenceId(), other)) {
            EXPECT_NE(other, p);
            EXPECT_NE(other->getPromptEntry(), p->getPromptEntry());
        }
    }
}

// A German catalogue for one description and one option label, under a storage path of
// the test's own.
class DefaultPreferenceSetLanguage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Skipping ends SetUp here, but TearDown still runs, and at that point m_storage is null.
        if (i18ntest::msgfmtPath().empty()) GTEST_SKIP() << "msgfmt not installed";
        const std::string install = (m_dir.Root() + "/") + "install";
        const std::string po = (m_dir.Root() + "/") + "de.po";
        // The entry with the empty msgid is the gettext header; it declares the character set.
        // Only two texts are translated, so all the others stay in English.
        std::ofstream(po) << "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                             "msgid \"Enable automatic VPN reconnect\"\nmsgstr \"Automatisch wieder verbinden\"\n\n"
                             "msgid \"Reconnect\"\nmsgstr \"Wieder verbinden\"\n";
        // This is the gettext directory layout below the install directory. The folder is called
        // "de", so the locale "de-de" used later must be led back to the plain language.
        const std::filesystem::path dir = std::filesystem::path(install) / "l10n/de/LC_MESSAGES";
        std::filesystem::create_directories(dir);
        ASSERT_TRUE(i18ntest::runMsgfmt(po, (dir / "Quellaport.mo").string(), "little"));
        CStoragePath::Roots roots;
        roots.installDir = install;
        roots.tempDir = (m_dir.Root() + "/");
        // Both home lookups report failure, so no directory of the user running the test comes
        // into play.
        roots.userHome = [](const std::string&, std::string&) { return false; };
        roots.homeVariable = [](std::string&) { return false; };
        ASSERT_EQ(CStoragePath::CreateSingletonInstance(m_storage, roots), 0);
    }
    // Resets the catalogue so that the German texts do not carry over into later tests. The
    // storage path is released only if SetUp got as far as creating it.
    void TearDown() override
    {
        MsgCatalog::initCatalog();
        if (m_storage != nullptr) m_storage->releaseInstance();
    }

    TempDir m_dir;
    CStoragePath* m_storage = nullptr;
};

TEST_F(DefaultPreferenceSetLanguage, FollowsTheCatalogueLanguage)
{
    // The steps run in order and each depends on the language before it. The second German step
    // asks again in an unchanged language. French has no catalogue, so it must return to the
    // English texts and not keep the German ones.
    struct Step {
        const char* locale;
        const char* label;
        const char* option;
    } steps[] = {
        {"en-us", "Enable automatic VPN reconnect", "Reconnect"},
        {"de-de", "Automatisch wieder verbinden", "Wieder verbinden"},
        {"de-de", "Automatisch wieder verbinden", "Wieder verbinden"},
        {"fr-fr", "Enable automatic VPN reconnect", "Reconnect"},
    };
    for (const auto& step : steps) {
        // The catalogue is reset before each locale is loaded, so a language without a catalogue
        // starts without the previous texts.
        MsgCatalog::initCatalog();
        MsgCatalog::initMsgCatalog(step.locale);
        auto set = defaultSet();
        EXPECT_EQ(labelOf(*set, AutoReconnect), step.label) << step.locale;
        Preference* behavior = nullptr;
        ASSERT_TRUE(set->getPreference(AutoReconnectBehavior, behavior));
        const auto& options = behavior->getPromptEntry()->getValueOptions();
        EXPECT_NE(std::find(options.begin(), options.end(), step.option), options.end()) << step.locale;
        // The stored value is the option label of the default value in this language.
        EXPECT_EQ(behavior->getPromptEntry()->getValue(), step.option) << step.locale;
        // The stored text changes with the language, yet it must still map back to the same enum
        // value: "Wieder verbinden" in German and "Reconnect" in English both mean
        // ReconnectAfterResume.
        EXPECT_EQ(behavior->getPreferenceValue(), PreferenceBase::ReconnectAfterResume) << step.locale;
    }
}

}  // namespace
