// Message catalogues: folders from the storage path, lookup with fallback, plural,
// formatting of arguments by our own substitution, entity decoding, character-set check,
// language choice and the locale taken from the environment.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <optional>
#include <string>

#include "CatalogFixtures.h"
#include "common/TempDir.h"
#include "common/CCaptureLogger.h"
#include "common/CAppLog.h"
#include "common/CStoragePath.h"
#include "common/CoreFoundationUtils.h"
#include "common/MsgCatalog.h"
#include "common/StatusCodes.h"
#include "common/UITranslator.h"
#include "platform/CFLocale.h"

using namespace i18ntest;

namespace {

// Serves environment variables from a table for the duration of a test.
class FakeEnvironment
{
public:
    // The reader keeps a pointer to this object, so it must not be moved or outlived by the
    // reader. There is one reader for the process: a second instance replaces the first one's
    // table.
    explicit FakeEnvironment(std::map<std::string, std::string> vars) : m_vars(std::move(vars))
    {
        CFLocaleEnvironment::SetReader([this](const std::string& name) -> std::optional<std::string> {
            auto it = m_vars.find(name);
            // An absent variable gives nullopt and not an empty string, so the tests can tell an
            // unset variable from one that is set to nothing.
            if (it == m_vars.end()) return std::nullopt;
            return it->second;
        });
    }
    ~FakeEnvironment() { CFLocaleEnvironment::SetReader({}); }

private:
    std::map<std::string, std::string> m_vars;
};

// Installs a capture back end as the process's log for its lifetime.
class CapturedLog
{
public:
    CapturedLog()
    {
        // Starts as a failure, so the check below passes only if the constructor of CAppLog has
        // stored its result.
        long rc = -1;
        m_log = std::make_unique<CAppLog>(rc, "vmr_test", new CCaptureLogger(m_store));
        // ASSERT_EQ contains a return statement with a value and does not compile in a
        // constructor, hence the non-fatal check.
        EXPECT_EQ(rc, 0);
    }
    std::vector<CCaptureLogger::Entry> entries() const { return m_store->Entries(); }

private:
    // Declared before m_log so that the store exists before the logger that uses it and is
    // destroyed after it.
    std::shared_ptr<CCaptureLogger::Store> m_store = std::make_shared<CCaptureLogger::Store>();
    std::unique_ptr<CAppLog> m_log;
};

// A storage path rooted in a test folder: the main domain's catalogues under
// <install>/l10n, the fallback domain's under the graphical client's resources,
// <install>/resources/l10n.
class MsgCatalogTest : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        // Skipping in SetUp also skips the test body, but TearDown still runs; releaseStorage
        // therefore has to cope with a null m_storage.
        if (msgfmtPath().empty()) GTEST_SKIP() << "msgfmt not installed";
        m_install = m_dir.Root() + "/install";
        const std::string ui = m_install + "/resources";
        // The test parameter is the byte order, "little" or "big", in which the catalogue is to be
        // written.
        ASSERT_TRUE(installCatalog(m_install, "de", "Quellaport", "Quellaport.de.po", GetParam()));
        ASSERT_TRUE(installCatalog(m_install, "pl", "Quellaport", "Quellaport.pl.po", GetParam()));
        ASSERT_TRUE(installCatalog(m_install, "fr", "Quellaport", "Quellaport.fr.po", GetParam()));
        // The fallback domain exists in German only, so Polish and French lookups have just the
        // main domain to draw on.
        ASSERT_TRUE(installCatalog(ui, "de", "MorrowlineDefault", "MorrowlineDefault.de.po", GetParam()));
        CStoragePath::Roots roots;
        roots.installDir = m_install;
        roots.tempDir = m_dir.Root();
        // Both ways to find a home folder report failure, so the account that runs the tests has
        // no influence on the paths.
        roots.userHome = [](const std::string&, std::string&) { return false; };
        roots.homeVariable = [](std::string&) { return false; };
        ASSERT_EQ(CStoragePath::CreateSingletonInstance(m_storage, roots), 0);
        // The storage path has to exist by now, because the catalogue folders are derived from it.
        MsgCatalog::initCatalog();
        MsgCatalog::initMsgCatalog("de-de");
    }
    void TearDown() override
    {
        // The replaced path and the selected catalogues are static state of MsgCatalog and would
        // leak into the next test if they were not reset here.
        MsgCatalog::setLocalizationPath("");
        MsgCatalog::initCatalog();
        releaseStorage();
    }
    // Setting the pointer to null allows a test to release the storage early without TearDown
    // releasing it a second time.
    void releaseStorage()
    {
        if (m_storage != nullptr) m_storage->releaseInstance();
        m_storage = nullptr;
    }
    static std::string tr(const char* msgid)
    {
        std::string out;
        MsgCatalog::getMessage(msgid, out);
        return out;
    }
    // Adds the arguments in the order of the list, which is the order their positions count from
    // 1. translate decides whether the message is looked up first or used as it stands.
    static std::string format(const char* message, std::initializer_list<const char*> args, bool translate = true)
    {
        MsgWithArg m(message);
        for (const char* a : args) m.addArgument(a);
        std::string out;
        MsgCatalog::getMessage(m, out, translate);
        return out;
    }

    TempDir m_dir;
    std::string m_install;
    CStoragePath* m_storage = nullptr;
};

TEST_P(MsgCatalogTest, FoldersComeFromTheStoragePath)
{
    std::string main, fallback;
    MsgCatalog::getLocalizationPath(main);
    MsgCatalog::getEmbeddedLocalizationPath(fallback);
    EXPECT_EQ(main, m_install + "/l10n");
    EXPECT_EQ(fallback, m_install + "/resources/l10n");
    // The replacement of the installation directory applies to the main domain only.
    MsgCatalog::setLocalizationPath(m_dir.Root() + "/other");
    MsgCatalog::getLocalizationPath(main);
    MsgCatalog::getEmbeddedLocalizationPath(fallback);
    // Only the installation directory is replaced; the l10n folder is still appended to it.
    EXPECT_EQ(main, m_dir.Root() + "/other/l10n");
    EXPECT_EQ(fallback, m_install + "/resources/l10n");
}

// Without a storage path instance the folders are empty, which is logged; binding to them
// is refused, so the domains keep the folders they were bound to before.
TEST_P(MsgCatalogTest, WithoutStoragePathTheFoldersAreEmptyAndLogged)
{
    releaseStorage();
    CapturedLog log;
    // Filled beforehand to show that a failed lookup empties the string instead of leaving it
    // alone.
    std::string main = "stale", fallback = "stale";
    MsgCatalog::getLocalizationPath(main);
    MsgCatalog::getEmbeddedLocalizationPath(fallback);
    EXPECT_EQ(main, "");
    EXPECT_EQ(fallback, "");
    std::vector<std::string> functions;
    for (const auto& e : log.entries()) {
        // Other entries may be logged as well; only those about the missing storage path count.
        if (e.Field("Invoked Function") != "CInstanceSmartPtr<StoragePath>") continue;
        EXPECT_EQ(e.importance, Logging::IMPORTANCE_ERROR);
        EXPECT_EQ(e.Field("Description"), "CSTORAGEPATH_ERROR_NO_INSTANCE");
        functions.push_back(e.Function());
    }
    // Comparing the whole list checks that each call logs the error exactly once and under its own
    // function name.
    EXPECT_EQ(functions, (std::vector<std::string>{"getLocalizationPath", "getEmbeddedLocalizationPath"}));

    MsgCatalog::initCatalog();
    MsgCatalog::initMsgCatalog("de-de");
    // One text from each domain: "Verbinden" is the main domain's wording and "Trennen" exists
    // only in the fallback, so both bindings are shown to have survived.
    EXPECT_EQ(tr("Connect"), "Verbinden");
    EXPECT_EQ(tr("Disconnect"), "Trennen");
}

TEST_P(MsgCatalogTest, LookupAndFallback)
{
    EXPECT_EQ(MsgCatalog::getCurrentLocale(), "de-de");
    EXPECT_EQ(tr("Connect"), "Verbinden");              // main domain wins
    EXPECT_EQ(tr("Disconnect"), "Trennen");             // only in the fallback
    EXPECT_EQ(tr("Same in both"), "Gleich (Ersatz)");   // translated to itself: fallback asked
    EXPECT_EQ(tr("Nowhere"), "Nowhere");                // neither: English
    EXPECT_EQ(tr(""), "");
    EXPECT_EQ(tr(nullptr), "");
    UITranslator ui;
    EXPECT_EQ(ui.translate(UITranslator::NotAvailable), "Nicht verfügbar");
}

TEST_P(MsgCatalogTest, PluralMessages)
{
    // The singular text is looked up for 1, the plural text otherwise, each with the
    // fallback domain behind the main one.
    struct Case {
        // The row's number only selects which of the two texts is looked up. With n = 3 the key is
        // "%d files", and as neither domain translates it, the English text comes back. The
        // placeholder %d is left in the result, because this call does not format.
        const char* locale;
        const char* singular;
        const char* plural;
        unsigned int n;
        const char* expected;
    } cases[] = {
        {"de-de", "%d file", "%d files", 1, "%d Datei"},
        {"de-de", "%d file", "%d files", 3, "%d files"},
        {"de-de", "%d window", "%d windows", 1, "%d Fenster"},                  // from the fallback
        {"de-de", "%d window", "%d windows", 2, "%d Fenster (eigener Eintrag)"},
        {"de-de", "%d cat", "%d cats", 2, "%d Katzen"},
        {"de-de", "%d cat", "%d cats", 1, "%d cat"},
        {"pl-pl", "%d file", "%d files", 1, "%d plik"},
        {"pl-pl", "%d file", "%d files", 5, "%d files"},
    };
    for (const auto& c : cases) {
        // Changes the language without starting the catalogue again, so the rows can switch
        // between German and Polish.
        MsgCatalog::setCurrentLocale(c.locale);
        std::string out;
        MsgCatalog::getMessage(c.singular, c.plural, c.n, out);
        EXPECT_EQ(out, c.expected) << c.locale << " " << c.singular << " n=" << c.n;
    }
    std::string out = "x";
    // A missing plural text gives an empty result, which also replaces the "x" put there before.
    MsgCatalog::getMessage("%d file", nullptr, 2, out);
    EXPECT_EQ(out, "");
}

TEST_P(MsgCatalogTest, FormattingWithArguments)
{
    // Placeholders with a position and those without are counted separately: in "%1$s %s" the
    // second one is the first without a number and takes argument 1 again, which gives "a a". The
    // conversion letter does not matter, so %n is only one more place for text: in "%d%% and %n"
    // it asks for a second argument, finds none and becomes empty. A placeholder cut off by the
    // end of the message stays as it is.
    struct Case {
        const char* message;
        std::initializer_list<const char*> args;
        bool translate;
        const char* expected;
    } cases[] = {
        {"Connecting to %s (%d%%)", {"gw", "5"}, false, "Connecting to gw (5%)"},
        {"Connecting to %s (%d%%)", {"gw", "5"}, true, "Verbinde mit gw (5%)"},
        {"%s before %s", {"A", "B"}, true, "B vor A"},           // translation reorders
        {"%2$s before %1$s", {"A", "B"}, false, "B before A"},
        {"%s %s", {"x", "y"}, false, "x y"},
        {"%s and %s", {"only"}, false, "only and "},             // missing argument: empty
        {"%1$s %s", {"a", "b"}, false, "a a"},                    // unnumbered count on their own
        {"%11$s|%0$s|%$s", {"a"}, false, "||"},                  // positions outside 1..10
        {"100%", {"a"}, false, "100%"},
        {"tail %12", {"a"}, false, "tail %12"},
        {"%s%s%s%s%s%s%s%s%s%s%s", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}, false,
         "12345678910"},                                          // at most ten arguments
        {"%s", {"&#65;"}, false, "A"},                           // entities decoded after formatting
        {"%d%% and %n", {"7"}, false, "7% and "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format(c.message, c.args, c.translate), c.expected) << c.message;
}

// The first two placeholders, %n and %s, take A and B. Those after them find no argument and
// become empty, which leaves only the blanks between them, and %1$n names the first argument again
// and ends the text with A.
TEST_P(MsgCatalogTest, HostileTranslationCannotReachMemory)
{
    // "Feindlich %n %s ... %x %p %1$n": only our arguments, never the stack.
    EXPECT_EQ(format("Hostile %s", {"A", "B"}), "Feindlich A B" + std::string(14, ' ') + "A");
}

TEST_P(MsgCatalogTest, MessageWithoutArgumentsKeepsPercent)
{
    // Without arguments there is no substitution at all, so even the doubled percent sign stays
    // doubled.
    EXPECT_EQ(format("Rate %d%%", {}), "Rate %d%%");
    // Entities are decoded also when nothing was substituted.
    EXPECT_EQ(format("Entity", {}), "Café A A");
    EXPECT_EQ(format("", {"x"}), "");
}

TEST_P(MsgCatalogTest, CharsetIsCheckedWithoutRegardToCase)
{
    // Each of the three parts starts the catalogue afresh and sets the locale before setCatalog,
    // whose result depends on the catalogue found for that locale.
    MsgCatalog::initCatalog();
    MsgCatalog::setCurrentLocale("de-de");
    EXPECT_TRUE(MsgCatalog::setCatalog("Quellaport", "MorrowlineDefault"));  // "UTF-8" from msgfmt
    MsgCatalog::initCatalog();
    MsgCatalog::setCurrentLocale("fr-fr");
    EXPECT_FALSE(MsgCatalog::setCatalog("Quellaport", "MorrowlineDefault"));  // ISO-8859-1
    // The false result is only a report: the domain stays selected, and its texts are still
    // delivered.
    EXPECT_EQ(tr("Connect"), "Connecter");  // lookups go on with it
    MsgCatalog::initCatalog();
    MsgCatalog::setCurrentLocale("en-us");
    EXPECT_TRUE(MsgCatalog::setCatalog("Quellaport", "MorrowlineDefault"));  // no catalogue at all
}

TEST_P(MsgCatalogTest, MissingCatalogueDirectory)
{
    // The main domain's folder has no catalogue; the fallback domain still answers.
    MsgCatalog::setLocalizationPath(m_dir.Root() + "/nowhere");
    MsgCatalog::initCatalog();
    MsgCatalog::initMsgCatalog("de-de");
    // The fallback has its own wording for "Connect", so the text shows which of the two domains
    // answered.
    EXPECT_EQ(tr("Connect"), "Verbinden (Ersatz)");
    UITranslator ui;
    // This text is translated in the main domain only, so without that domain the English default
    // is left.
    EXPECT_EQ(ui.translate(UITranslator::NotAvailable), "Not Available");
}

TEST_P(MsgCatalogTest, GenerationChangesWithWhatLookupsAnswer)
{
    unsigned long last = MsgCatalog::getGeneration();
    // Compares with the generation seen at the previous call and remembers the new one, so each
    // check covers only the steps since the check before it.
    auto changed = [&last] {
        const unsigned long now = MsgCatalog::getGeneration();
        const bool result = now != last;
        last = now;
        return result;
    };
    tr("Connect");
    tr("Nowhere");
    EXPECT_FALSE(changed());  // lookups change nothing
    MsgCatalog::setCurrentLocale("pl-pl");
    EXPECT_TRUE(changed());
    MsgCatalog::setLocalizationPath(m_dir.Root() + "/other");
    EXPECT_TRUE(changed());
    MsgCatalog::initCatalog();
    EXPECT_TRUE(changed());
    MsgCatalog::initMsgCatalog("de-de");
    EXPECT_TRUE(changed());
    // Selecting the same two domains again changes no answer, so whoever caches translations by
    // generation need not drop them.
    MsgCatalog::setCatalog(MsgCatalog::MAIN_DOMAIN, MsgCatalog::FALLBACK_DOMAIN);  // already selected
    EXPECT_FALSE(changed());
    // Unmapping counts as a change although the language and the folders stay the same.
    MsgCatalog::unmap();
    EXPECT_TRUE(changed());
}

TEST_P(MsgCatalogTest, LocaleFromEnvironmentSelectsCatalogue)
{
    struct Case {
        std::map<std::string, std::string> env;
        const char* expected;
    } cases[] = {
        {{{"LANG", "de_DE.UTF-8"}}, "Verbinden"},
        {{{"LANG", "de"}}, "Verbinden"},  // a language without a country
        {{{"LANG", "pl_PL.UTF-8"}}, "Połącz"},
        {{{"LANG", "C.UTF-8"}}, "Connect"},
        {{}, "Connect"},
    };
    for (const auto& c : cases) {
        // The table has to be in place before the catalogue starts, because the empty locale
        // passed below makes it ask the environment.
        FakeEnvironment env(c.env);
        MsgCatalog::initCatalog();
        MsgCatalog::initMsgCatalog("");
        EXPECT_EQ(tr("Connect"), c.expected);
    }
}

// No locale at all is the untranslated default: starting the catalogue logs no error for it.
TEST_P(MsgCatalogTest, NoLocaleIsTheDefaultNotAnError)
{
    // Three ways to have no locale: nothing set, "C", and "POSIX". In the last one LANGUAGE asks
    // for German and must be ignored.
    for (const std::map<std::string, std::string>& vars :
         {std::map<std::string, std::string>{}, {{"LANG", "C"}}, {{"LANG", "POSIX"}, {"LANGUAGE", "de"}}}) {
        FakeEnvironment env(vars);
        // Installed before the catalogue starts, so that messages from the start itself are
        // caught.
        CapturedLog log;
        MsgCatalog::initCatalog();
        MsgCatalog::initMsgCatalog("");
        EXPECT_EQ(tr("Connect"), "Connect");
        for (const auto& e : log.entries())
            EXPECT_NE(e.importance, Logging::IMPORTANCE_ERROR) << e.text;
    }
}

TEST_P(MsgCatalogTest, ConcurrentTranslationWhileUnmapping)
{
    // Four threads make 200 lookups each, and the first of them also unmaps the catalogues at
    // every twentieth step, ten times in all. A lookup that meets an unmapped catalogue has to
    // load it again rather than fall back to English. Odd steps ask for a text of the main domain,
    // even steps for one that only the fallback has.
    std::vector<std::thread> threads;
    // Atomic because all four threads may count a wrong answer at the same moment.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 200; ++i) {
                if (t == 0 && i % 20 == 0) MsgCatalog::unmap();
                const std::string got = tr(i % 2 ? "Connect" : "Disconnect");
                if (got != (i % 2 ? "Verbinden" : "Trennen")) ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Runs each test of the fixture twice, since a compiled catalogue may be stored in either byte
// order and both have to be readable.
INSTANTIATE_TEST_SUITE_P(ByteOrders, MsgCatalogTest, ::testing::Values("little", "big"));

TEST(LangCodeTest, FromEnvironmentTable)
{
    // The code is the locale in lower case with a hyphen, without character set or modifier:
    // "sr_RS@latin" gives "sr-rs". LC_ALL goes before LC_MESSAGES, and that before LANG. LANGUAGE
    // overrides them only if they name a real locale, which is why "C" or no locale fails in spite
    // of it. Of a LANGUAGE list the first entry that is not empty is taken; one with a slash is
    // rejected and LANG is used.
    struct Case {
        std::map<std::string, std::string> env;
        long rc;
        const char* code;
    } cases[] = {
        {{{"LANG", "en_US.UTF-8"}}, 0, "en-us"},
        {{{"LANG", "fr_CA"}}, 0, "fr-ca"},
        {{{"LANG", "de"}}, 0, "de"},
        {{{"LANG", "sr_RS@latin"}}, 0, "sr-rs"},
        {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "de_AT.UTF-8"}}, 0, "de-at"},
        {{{"LANG", "en_US"}, {"LC_MESSAGES", "de_AT"}, {"LC_ALL", "it_IT"}}, 0, "it-it"},
        {{{"LANG", "en_US"}, {"LC_ALL", ""}}, 0, "en-us"},               // empty counts as unset
        {{{"LANG", "en_US"}, {"LANGUAGE", "pt_BR:fr"}}, 0, "pt-br"},     // LANGUAGE first
        {{{"LANG", "en_US"}, {"LANGUAGE", "::fr"}}, 0, "fr"},
        {{{"LANG", "en_US"}, {"LANGUAGE", "bad/name"}}, 0, "en-us"},
        {{{"LANG", "C"}, {"LANGUAGE", "de"}}, GLOBAL_ERROR_UNEXPECTED, ""},  // "C" means untranslated
        {{{"LANG", "POSIX"}}, GLOBAL_ERROR_UNEXPECTED, ""},
        {{{"LANGUAGE", "de"}}, GLOBAL_ERROR_UNEXPECTED, ""},
        {{{"LANG", "../../etc"}}, GLOBAL_ERROR_UNEXPECTED, ""},
        {{}, GLOBAL_ERROR_UNEXPECTED, ""},
    };
    for (const auto& c : cases) {
        FakeEnvironment env(c.env);
        // On failure the output must be empty, not the value from before the call.
        std::string code = "stale";
        EXPECT_EQ(CoreFoundationUtils::GetLangCode(code), c.rc);
        EXPECT_EQ(code, c.code);
    }
}

TEST(LangCodeTest, PreferredLanguageKeepsCase)
{
    FakeEnvironment env({{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "pt_BR"}});
    auto_cfref<CFStringRef> lang;
    ASSERT_EQ(CoreFoundationUtils::GetPreferredLanguage(lang), 0);
    // The hyphen replaces the underscore here too, but the country stays in upper case, where
    // GetLangCode gives "pt-br".
    EXPECT_EQ(CoreFoundationUtils::CFStringToSTDString(lang.get()), "pt-BR");
    // Replaces the reader while env still exists, so from here on no variable is set.
    FakeEnvironment none({});
    EXPECT_EQ(CoreFoundationUtils::GetPreferredLanguage(lang), GLOBAL_ERROR_UNEXPECTED);
}

TEST(LangCodeTest, ChooseFromSupportedTable)
{
    // An exact match wins wherever it stands in the list; otherwise the language alone is tried,
    // so "en-us" finds "en". Chinese is special: with "zh" in the list the result is "zh-tw" or
    // "zh-cn", a code the list itself does not hold. Finding nothing is no error: the code is 0
    // and the output empty.
    struct Case {
        std::vector<std::string> supported;
        const char* locale;
        long rc;
        const char* expected;
    } cases[] = {
        {{"fr", "en", "en-gb"}, "en-us", 0, "en"},
        {{"fr", "en", "en-gb"}, "en-gb", 0, "en-gb"},
        {{"en-gb", "fr", "en"}, "en-gb", 0, "en-gb"},
        {{"zh"}, "zh-hant-tw", 0, "zh-tw"},
        {{"zh"}, "zh-hk", 0, "zh-tw"},
        {{"zh"}, "zh-cn", 0, "zh-cn"},
        {{"fr", "en"}, "en", 0, "en"},          // a language without a country
        {{"fr", "eng"}, "en-us", 0, ""},         // "eng" is not "en"
        {{"fr"}, "de-de", 0, ""},
    };
    for (const auto& c : cases) {
        std::string out = "stale";
        EXPECT_EQ(MsgCatalog::GetLangCodeFromSupportedLangs(c.supported, out, c.locale), c.rc) << c.locale;
        EXPECT_EQ(out, c.expected) << c.locale;
    }
    std::string untouched = "kept";
    // With an empty list the call succeeds and does not touch the output, unlike a list without a
    // match, which clears it.
    EXPECT_EQ(MsgCatalog::GetLangCodeFromSupportedLangs({}, untouched, "de"), 0);
    EXPECT_EQ(untouched, "kept");
    FakeEnvironment none({});
    // An empty locale means that the environment is asked, and as it names none the call fails.
    EXPECT_EQ(MsgCatalog::GetLangCodeFromSupportedLangs({"de"}, untouched, ""), GLOBAL_ERROR_UNEXPECTED);
}

TEST(EntityTest, DecodingTable)
{
    // Decoding works on its own result: "&#38;#65;" first becomes "&#65;" and then "A". One
    // invalid number keeps the whole text as it was, even entities that were valid, whereas a
    // missing final semicolon leaves only that last piece undecoded. Numbers above 127 become
    // several bytes: 321 is U+0141 and gives C5 81.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a&#38;b&#x41;", "a&bA"},
        {"&#38;#65;", "A"},              // a decoded '&' starts a new entity
        {"&&#35;65;", "A"},            // so does a decoded "#" after an "&"
        {"x&#12z;", "x&#12z;"},
        {"&#65;&#12z;", "&#65;&#12z;"},  // an invalid entity leaves the whole text
        {"&#66;&#65", "B&#65"},          // no final ';'
        {"&#321;", "\xC5\x81"},           // above 127: UTF-8
        {"&#233;", "\xC3\xA9"},
        {"&#x1F600;", "\xF0\x9F\x98\x80"},
        {"&#0;", "&#0;"},                // NUL, surrogates, beyond Unicode, signs: invalid
        {"&#xD800;", "&#xD800;"},
        {"&#1114112;", "&#1114112;"},
        {"&#-5;", "&#-5;"},
        {"&# 5;", "&# 5;"},
        {"&#x;", "&#x;"},
        {"plain", "plain"},
    };
    for (const auto& c : cases) {
        std::string text = c.in;
        MsgCatalog::translateHtmlEntities(text);
        EXPECT_EQ(text, c.out) << c.in;
    }
}

TEST(MsgFormatTest, BoundedAndNullSafe)
{
    EXPECT_EQ(MsgCatalog::msgFormat("%s-%d", "a", 5), "a-5");
    EXPECT_EQ(MsgCatalog::msgFormat(nullptr), "");
    // Longer than the limit, so both ways of formatting, the printf-like one and the substitution
    // of arguments, have to cut it to the same length.
    std::string big(5000, 'x');
    EXPECT_EQ(MsgCatalog::msgFormat("%s", big.c_str()).size(), MsgCatalog::MAX_FORMATTED_LENGTH);
    std::list<MsgWithArg::Text> args = {big};
    EXPECT_EQ(MsgCatalog::substituteArguments("%s", args).size(), MsgCatalog::MAX_FORMATTED_LENGTH);
    // A cut never splits a UTF-8 character.
    std::list<MsgWithArg::Text> wide = {std::string(2046, 'x') + "\xC3\xA9"};
    // The text has 2048 bytes, the last two of which form one character. A cut after 2047 would
    // keep half of it, so both bytes go and 2046 remain.
    EXPECT_EQ(MsgCatalog::substituteArguments("%s", wide), std::string(2046, 'x'));
}

}  // namespace
