// Catalogue reader: lookups in real catalogues of both byte orders, locale search with its
// language fallback, the key chosen for plural lookups, bindings, a catalogue installed after
// a lookup found none, and refusal of corrupt, truncated and oversized files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "CatalogFixtures.h"
#include "common/TempDir.h"
#include "common/CMoCatalog.h"
#include "common/vmr_gettext.h"

using namespace i18ntest;

namespace {

class CatalogReaderTest : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        if (msgfmtPath().empty()) GTEST_SKIP() << "msgfmt not installed";
        ASSERT_FALSE(m_dir.Root().empty());
        ASSERT_TRUE(installCatalog(m_dir.Root(), "de", "Quellaport", "Quellaport.de.po", GetParam()));
        ASSERT_TRUE(installCatalog(m_dir.Root(), "pl", "Quellaport", "Quellaport.pl.po", GetParam()));
        ASSERT_NE(vmr_bindtextdomain("Quellaport", l10n().c_str()), nullptr);
        vmr_textdomain("Quellaport");
    }
    std::string l10n() const { return m_dir.Root() + "/l10n"; }
    std::string moPath(const char* locale) const
    {
        return l10n() + "/" + locale + "/LC_MESSAGES/Quellaport.mo";
    }
    static std::string tr(const char* msgid, const char* locale)
    {
        const char* t = vmr_gettextl(msgid, locale);
        return t ? t : "(null)";
    }

    TempDir m_dir;
};

TEST_P(CatalogReaderTest, FindsFirstLastAndNotBetween)
{
    EXPECT_EQ(tr("Aardvark", "de"), "Erdferkel");
    EXPECT_EQ(tr("Zebra", "de"), "Zebra (de)");
    EXPECT_EQ(tr("Connect", "de"), "Verbinden");
    EXPECT_EQ(tr("Not Available", "de"), "Nicht verfügbar");
    // Sorts between two entries, and before the first / after the last.
    EXPECT_EQ(tr("Bobcat", "de"), "Bobcat");
    EXPECT_EQ(tr("AAA", "de"), "AAA");
    EXPECT_EQ(tr("zzz", "de"), "zzz");
}

TEST_P(CatalogReaderTest, HeaderGivesCharset)
{
    tr("Connect", "de");
    EXPECT_STREQ(getCharset(), "UTF-8");
}

TEST_P(CatalogReaderTest, LocaleSearchTable)
{
    struct Case {
        const char* locale;
        const char* expected;
    } cases[] = {
        {"de", "Verbinden"},
        {"de-at", "Verbinden"},        // falls back to the language
        {"pl", "Połącz"},
        {"fr:pl", "Połącz"},           // first locale of the list with a catalogue
        {"de-at:pl", "Połącz"},        // the whole list before the fallback
        {"fr-ca:de", "Verbinden"},
        {"de-at:fr", "Verbinden"},     // the list cut at its first '-': "de"
        {"fr-ca:de-de", "Connect"},    // cut to "fr", which has none
        {"pl:de-at", "Połącz"},
        {"en-us", "Connect"},          // no catalogue: the English key
        {"C", "Connect"},
        {"POSIX:de", "Connect"},       // "C"/"POSIX" end the search
        {"", "Connect"},
        {"../l10n/de", "Connect"},     // never leaves the catalogue directory
        {"..", "Connect"},
        {"de", "Verbinden"},           // and back again after misses
    };
    for (const auto& c : cases) EXPECT_EQ(tr("Connect", c.locale), c.expected) << c.locale;
}

TEST_P(CatalogReaderTest, PluralLookupChoosesTheKeyByCount)
{
    // The key is the singular text for 1 and the plural text otherwise; an entry is found
    // by its singular text and answers its first form.
    struct Case {
        const char* locale;
        const char* singular;
        const char* plural;
        unsigned long n;
        const char* expected;
    } cases[] = {
        {"de", "%d file", "%d files", 1, "%d Datei"},
        {"de", "%d file", "%d files", 2, "%d files"},  // no entry has "%d files" as its key
        {"de", "%d file", "%d files", 0, "%d files"},
        {"pl", "%d file", "%d files", 1, "%d plik"},
        {"pl", "%d file", "%d files", 5, "%d files"},
        {"de", "%d cat", "%d cats", 2, "%d Katzen"},   // the plural text's own entry
        {"de", "%d cat", "%d cats", 1, "%d cat"},
        {"en", "%d file", "%d files", 3, "%d files"},
        {"de", "Connect", nullptr, 1, "Verbinden"},
    };
    for (const auto& c : cases) {
        const char* t = vmr_dcngettext(nullptr, c.singular, c.plural, c.n, VMR_LC_MESSAGES, c.locale);
        ASSERT_NE(t, nullptr) << c.singular << " n=" << c.n;
        EXPECT_STREQ(t, c.expected) << c.locale << " " << c.singular << " n=" << c.n;
    }
    // A missing key answers null.
    EXPECT_EQ(vmr_dcngettext(nullptr, "Connect", nullptr, 2, VMR_LC_MESSAGES, "de"), nullptr);
    EXPECT_STREQ(vmr_dcngettext(nullptr, nullptr, "%d cats", 2, VMR_LC_MESSAGES, "de"), "%d Katzen");
    // The lookup-free variants only choose between the English texts.
    EXPECT_STREQ(vmr_ngettext("%d file", "%d files", 2), "%d files");
    EXPECT_STREQ(vmr_ngettext("%d file", "%d files", 1), "%d file");
    EXPECT_STREQ(vmr_dngettext("Quellaport", "%d cat", "%d cats", 2), "%d cats");
}

TEST_P(CatalogReaderTest, RefusedBindingLeavesTheEarlierOne)
{
    EXPECT_EQ(tr("Connect", "de"), "Verbinden");
    for (const char* directory : {"l10n", "", "relative/l10n"}) {
        EXPECT_EQ(vmr_bindtextdomain("Quellaport", directory), nullptr) << directory;
        EXPECT_EQ(tr("Connect", "de"), "Verbinden") << directory;
    }
    const std::string tooLong = "/" + std::string(VMR_MAX_PATH, 'x');
    EXPECT_EQ(vmr_bindtextdomain("Quellaport", tooLong.c_str()), nullptr);
    EXPECT_EQ(vmr_bindtextdomain("Quellaport", nullptr), nullptr);
    EXPECT_EQ(tr("Connect", "de"), "Verbinden");
    // A domain never bound stays unbound after a refusal and answers the key.
    EXPECT_EQ(vmr_bindtextdomain("NeverBound", "l10n"), nullptr);
    EXPECT_STREQ(vmr_dcngettext("NeverBound", "Connect", nullptr, 1, VMR_LC_MESSAGES, "de"), "Connect");
}

// A request that found no catalogue searches again at its next lookup: a catalogue installed
// meanwhile, for the locale or for its language, is used at once.
TEST_P(CatalogReaderTest, CatalogueInstalledAfterALookupThatFoundNoneIsUsed)
{
    EXPECT_EQ(tr("Connect", "it"), "Connect");
    // An Italian catalogue appears (a copy of the German one).
    const std::filesystem::path it = l10n() + "/it/LC_MESSAGES";
    std::filesystem::create_directories(it);
    std::filesystem::copy_file(moPath("de"), it / "Quellaport.mo");
    EXPECT_EQ(tr("Connect", "it"), "Verbinden");
    // A country's locale with neither its own nor its language's catalogue, then the
    // language's.
    EXPECT_EQ(tr("Connect", "es-mx"), "Connect");
    EXPECT_EQ(tr("Connect", "es-mx"), "Connect");
    std::filesystem::create_directories(l10n() + "/es/LC_MESSAGES");
    std::filesystem::copy_file(moPath("pl"), l10n() + "/es/LC_MESSAGES/Quellaport.mo");
    EXPECT_EQ(tr("Connect", "es-mx"), "Połącz");
}

TEST_P(CatalogReaderTest, UnmapAndRebindLoadAgain)
{
    EXPECT_EQ(tr("Connect", "de"), "Verbinden");
    unmapdb("Quellaport");
    EXPECT_STREQ(getCharset(), "");
    EXPECT_EQ(tr("Connect", "de"), "Verbinden");
    EXPECT_EQ(vmr_bindtextdomain("", "/x"), nullptr);
    // Bound to another folder, the domain answers from there.
    ASSERT_NE(vmr_bindtextdomain("Quellaport", (m_dir.Root() + "/elsewhere").c_str()), nullptr);
    EXPECT_EQ(tr("Connect", "de"), "Connect");
    ASSERT_NE(vmr_bindtextdomain("Quellaport", l10n().c_str()), nullptr);
    EXPECT_EQ(tr("Connect", "de"), "Verbinden");
}

TEST_P(CatalogReaderTest, UnboundDomainAnswersTheKey)
{
    EXPECT_STREQ(vmr_dcngettext("NoSuchDomain", "Connect", nullptr, 1, VMR_LC_MESSAGES, "de"), "Connect");
    EXPECT_STREQ(vmr_dcngettext(nullptr, "Connect", nullptr, 1, 7, "de"), "Connect");
    EXPECT_EQ(vmr_dcngettext(nullptr, nullptr, nullptr, 1, VMR_LC_MESSAGES, "de"), nullptr);
}

TEST_P(CatalogReaderTest, CorruptFileOnDiskIsRefused)
{
    std::vector<char> bytes = readFile(moPath("de"));
    ASSERT_GT(bytes.size(), 100u);
    bytes.resize(bytes.size() / 2);
    writeFile(moPath("de"), bytes);
    unmapdb("Quellaport");
    EXPECT_EQ(tr("Connect", "de"), "Connect");
    EXPECT_EQ(tr("Connect", "de"), "Connect");  // remembered, not read again
}

TEST_P(CatalogReaderTest, SizeLimitIsOneMebibyte)
{
    std::vector<char> bytes = readFile(moPath("de"));
    CMoCatalog catalog;
    bytes.resize(CMoCatalog::MAX_FILE_SIZE, '\0');  // padding after the tables is harmless
    writeFile(moPath("de"), bytes);
    EXPECT_EQ(catalog.loadFile(moPath("de")), 0);
    bytes.push_back('\0');
    writeFile(moPath("de"), bytes);
    EXPECT_NE(catalog.loadFile(moPath("de")), 0);
    EXPECT_FALSE(catalog.isLoaded());
    unmapdb("Quellaport");
    EXPECT_EQ(tr("Connect", "de"), "Connect");
}

// Every kind of damage to a real catalogue is refused with a status, in either order.
TEST_P(CatalogReaderTest, DamagedImagesAreRefused)
{
    const std::vector<char> good = readFile(moPath("de"));
    const bool big = std::strcmp(GetParam(), "big") == 0;
    auto word = [&](const std::vector<char>& b, size_t at) {
        uint32_t v;
        std::memcpy(&v, b.data() + at, 4);
        return big ? __builtin_bswap32(v) : v;
    };
    auto put = [&](std::vector<char>& b, size_t at, uint32_t v) {
        v = big ? __builtin_bswap32(v) : v;
        std::memcpy(b.data() + at, &v, 4);
    };
    CMoCatalog catalog;
    ASSERT_EQ(catalog.loadImage(good.data(), good.size()), 0);
    EXPECT_EQ(catalog.magic(), big ? CMoCatalog::MAGIC_SWAPPED : CMoCatalog::MAGIC);
    const uint32_t count = word(good, 8);
    const uint32_t sources = word(good, 12);
    const uint32_t translations = word(good, 16);
    const uint32_t firstLength = word(good, sources + 8);  // entry 1: entry 0 is the header
    const uint32_t firstOffset = word(good, sources + 12);

    struct Case {
        const char* what;
        std::function<void(std::vector<char>&)> damage;
    } cases[] = {
        {"empty", [](auto& b) { b.clear(); }},
        {"magic only", [](auto& b) { b.resize(4); }},
        {"header cut", [](auto& b) { b.resize(19); }},
        {"half", [](auto& b) { b.resize(b.size() / 2); }},
        {"last terminator cut", [](auto& b) { b.pop_back(); }},
        {"bad magic", [&](auto& b) { put(b, 0, 0x12345678); }},
        {"revision 1", [&](auto& b) { put(b, 4, 1); }},
        {"huge count", [&](auto& b) { put(b, 8, 0xFFFFFFFF); }},
        {"count one too many", [&](auto& b) { put(b, 8, count + static_cast<uint32_t>((b.size() - sources) / 8)); }},
        {"source table at end", [&](auto& b) { put(b, 12, static_cast<uint32_t>(b.size())); }},
        {"translation table wraps", [&](auto& b) { put(b, 16, 0xFFFFFFF0); }},
        {"string past end", [&](auto& b) { put(b, sources + 12, static_cast<uint32_t>(b.size() - 2)); }},
        {"string offset beyond", [&](auto& b) { put(b, translations + 4, 0xFFFFFFFF); }},
        {"huge length", [&](auto& b) { put(b, sources + 8, 0xFFFFFFFF); }},
        {"no terminator", [&](auto& b) { b[firstOffset + firstLength] = 'X'; }},
    };
    for (auto& c : cases) {
        std::vector<char> bytes = good;
        c.damage(bytes);
        EXPECT_NE(catalog.loadImage(bytes.data(), bytes.size()), 0) << c.what;
        EXPECT_FALSE(catalog.isLoaded()) << c.what;
        EXPECT_EQ(catalog.find("Connect"), nullptr) << c.what;
    }
}

TEST_P(CatalogReaderTest, CheckVersionMagic)
{
    const std::vector<char> good = readFile(moPath("de"));
    uint32_t magic = 0;
    EXPECT_EQ(check_ver_magic(good.data(), static_cast<unsigned int>(good.size()), &magic), 0);
    EXPECT_TRUE(magic == CMoCatalog::MAGIC || magic == CMoCatalog::MAGIC_SWAPPED);
    EXPECT_EQ(check_ver_magic(good.data(), 7, &magic), -1);
    EXPECT_EQ(check_ver_magic(good.data(), 8, nullptr), -1);
    const char junk[8] = {1, 2, 3, 4, 0, 0, 0, 0};
    EXPECT_EQ(check_ver_magic(junk, 8, &magic), -1);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, CatalogReaderTest, ::testing::Values("little", "big"));

}  // namespace
