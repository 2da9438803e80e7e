// Headend-selection settings, results and cache: the preferences that tune a selection, the
// network keys and the stored key, the candidate-set rule, the expiry rule on a clock the
// test moves, the stored text read back, damaged texts and the local policy's restriction.
// The preference service is real (a private installation root); the machine's interfaces
// come from a listed reader and resolv.conf from a test file.
#include "common/TempDir.h"
#include "connect/CAHSSettings.h"
#include "connect/CCacheEntry.h"
#include "connect/CSelectionCache.h"
#include "net/CNetInterface.h"
#include "platform/CInterfaceAddressReader.h"
#include "prefs/PreferenceMgrTestSupport.h"

#include <gtest/gtest.h>

#include <net/if.h>
#include <sys/socket.h>

namespace {

using prefmgr_test::PreferenceMgrTest;
using prefmgr_test::hostEntry;
using prefmgr_test::profileXml;

// One Ethernet interface, up and running, with 192.0.2.10.
class OneInterface : public CInterfaceAddressReader
{
public:
    // The assignment at the end replaces whatever the caller's vector held, so the list is exactly
    // this one entry however often it is read.
    int Read(std::vector<PlatformInterfaceAddress>& out) const override
    {
        PlatformInterfaceAddress entry;
        entry.name = "eth0";
        entry.flags = IFF_UP | IFF_RUNNING;
        entry.family = AF_INET;
        entry.address = {192, 0, 2, 10};
        entry.netmask = {255, 255, 255, 0};
        out = {entry};
        return 0;
    }
};

// A plain global, because the clock override takes a function pointer that can carry no state of
// its own. The start value equals the Expiration number in the stored texts below, so those
// entries have age zero when a test begins.
uint64_t g_now = 1700000000;
uint64_t testClock() { return g_now; }

// Shared set-up for the cache tests: the base class supplies the preference manager, this class
// the network sources and the clock. The cache takes both through static overrides, so they hold
// for the whole process and must be undone after each test.
class HeadendSelectionCacheTest : public PreferenceMgrTest
{
protected:
    void SetUp() override
    {
        PreferenceMgrTest::SetUp();
        // The sources keep a pointer to a fixture member, so the reader has to live as long as the
        // override is in place.
        m_sources.addresses = &m_interfaces;
        m_sources.sysfsNetRoot = m_files.Path("sys");
        setResolvConf("domain corp.example\nnameserver 10.0.0.1\nnameserver 10.0.0.2\n");
        CSelectionCache::setNetInterfaceSourcesOverride(&m_sources);
        CSelectionCache::setClockOverride(&testClock);
        // A test that moved the clock leaves it moved, so each one starts again from the same
        // second.
        g_now = 1700000000;
    }
    void TearDown() override
    {
        // The override points into this fixture, which is destroyed after TearDown. Left set, it
        // would dangle in the next user of the cache.
        CSelectionCache::setNetInterfaceSourcesOverride(nullptr);
        CSelectionCache::setClockOverride(nullptr);
        PreferenceMgrTest::TearDown();
    }

    // Rewrites the one file and points the sources at it. A test that needs another network calls
    // this before it creates its cache instance.
    void setResolvConf(const std::string& text) { m_sources.resolvConfPath = m_files.Write("resolv.conf", text); }

    // Writes a.xml with the single host gw1, and a policy only when one is given, before the
    // manager is created and loads them. The caller releases the returned manager. The check is an
    // EXPECT because an ASSERT may stand only in a function that returns void.
    PreferenceMgr* loadWith(const std::string& clientInit, const std::string& policy = "")
    {
        writeProfile("a.xml", profileXml(clientInit, hostEntry("gw1", "gw1.example")));
        if (!policy.empty()) writePolicy(policy);
        PreferenceMgr* mgr = create(true);
        EXPECT_EQ(mgr->loadPreferences("", "a.xml", false, VPN_TUNNEL_SCOPE_USER), 0);
        return mgr;
    }

    // Gives the record that holds the cache text. Tests set that text here before they create an
    // instance, and read back here what AddEntry wrote.
    std::shared_ptr<UserPreferences> global(PreferenceMgr* mgr)
    {
        std::shared_ptr<UserPreferences> file;
        EXPECT_EQ(mgr->getParsedPreferenceFile(GlobalPreferenceScope, file), 0);
        return file;
    }

    // A timestamp of 0 leaves the stamping to AddEntry, which puts in the clock's time: an entry
    // added with 0 is stored with 1700000000. A non-zero stamp is judged as given, which is how
    // the lookup test offers an entry that is already too old.
    static CCacheEntry entryOf(std::vector<CHeadendRTT> headends, const std::string& known, uint64_t timestamp)
    {
        CCacheEntry entry(headends);
        entry.SetKnownHeadends(known);
        entry.SetTimestamp(timestamp);
        return entry;
    }

    // A fresh instance over the current preference record, released at the end of the test.
    CSelectionCache* instance()
    {
        CSelectionCache* cache = nullptr;
        // Only one instance may exist at a time, and the new one is created before m_held lets go
        // of the old. A test that wants a second instance must therefore call m_held.reset()
        // first, or this fails.
        EXPECT_EQ(CSelectionCache::createSingletonInstance(cache), 0);
        m_held.reset(cache);
        return cache;
    }

    // The instance is given back through releaseInstance, not deleted. unique_ptr does not call
    // this for a null pointer, so a failed creation needs no special case.
    struct Release
    {
        void operator()(CSelectionCache* c) const { c->releaseInstance(); }
    };
    std::unique_ptr<CSelectionCache, Release> m_held;
    TempDir m_files;
    OneInterface m_interfaces;
    NetInterfaceSources m_sources;
};

TEST_F(HeadendSelectionCacheTest, SettingsTakeValidPreferencesOnlyWhenSelectionIsEnabled)
{
    // The first row gives 50 and 6 yet expects the defaults 20 and 4, since a disabled selection
    // ignores both. An improvement of 10 is taken and 9 falls back to 20, which fixes the lower
    // bound. The text abc falls back to 4 and is logged as the value 0. A null logged text means
    // no message is looked for.
    const struct
    {
        const char* name;
        const char* clientInit;
        bool enabled;
        uint32_t improvement;
        uint32_t suspend;
        const char* logged;
    } rows[] = {
        {"disabled_ignores_others",
         "<EnableAutomaticServerSelection>false<AutoServerSelectionImprovement>50</AutoServerSelectionImprovement>"
         "<AutoServerSelectionSuspendTime>6</AutoServerSelectionSuspendTime></EnableAutomaticServerSelection>",
         false, 20, 4, nullptr},
        {"taken", "<EnableAutomaticServerSelection>true<AutoServerSelectionImprovement>10</AutoServerSelectionImprovement>"
                  "<AutoServerSelectionSuspendTime>6</AutoServerSelectionSuspendTime></EnableAutomaticServerSelection>",
         true, 10, 6, nullptr},
        {"improvement_below_ten", "<EnableAutomaticServerSelection>true<AutoServerSelectionImprovement>9"
                                  "</AutoServerSelectionImprovement></EnableAutomaticServerSelection>",
         true, 20, 4, "Invalid value 9 for preference AutoServerSelectionImprovement"},
        {"suspend_not_a_number", "<EnableAutomaticServerSelection>true<AutoServerSelectionSuspendTime>abc"
                                 "</AutoServerSelectionSuspendTime></EnableAutomaticServerSelection>",
         true, 20, 4, "Invalid value 0 for preference AutoServerSelectionSuspendTime"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PreferenceMgr* mgr = loadWith(row.clientInit);
        HS_SETTINGS settings;
        CAHSSettings().GetSettings(settings);
        EXPECT_EQ(settings.enabled, row.enabled);
        EXPECT_EQ(settings.improvementPercent, row.improvement);
        EXPECT_EQ(settings.suspendTime, row.suspend);
        // None of the preferences in the rows touches the overall timer, so it keeps its default
        // throughout.
        EXPECT_EQ(settings.selectionTimerMs, 7000U);
        if (row.logged != nullptr) {
            EXPECT_TRUE(logged(row.logged));
        }
        // Released in each round so that the next row loads its own profile; after the last row no
        // manager is left, which the check below relies on.
        mgr->releaseInstance();
    }
    // Without a preference manager GetSettings still returns, with the selection disabled and the
    // failed acquisition logged.
    HS_SETTINGS none;
    CAHSSettings().GetSettings(none);
    EXPECT_FALSE(none.enabled);
    EXPECT_TRUE(logged("PreferenceMgr::acquireInstance failed"));
}

TEST_F(HeadendSelectionCacheTest, TextFormsOfResultsAndEntries)
{
    EXPECT_EQ(CCacheEntry().toString(), "headend list: \ntimestamp: 0\n");
    EXPECT_EQ(entryOf({{"gw1", 20}, {"[fd00::1]:8443", 9999}}, "", 5).toString(),
              "headend list: \n\theadend: gw1, rtt: 20\n\theadend: [fd00::1]:8443, rtt: 9999\ntimestamp: 5\n");
}

TEST_F(HeadendSelectionCacheTest, KeysAndStoredKeyCompareWhole)
{
    long rc = 0;
    CNetInterfaceBase::CInterfaceInfo entry;
    entry.m_dnsDomain = "d";
    // The site-local address fec0::1 in the middle yields no key, and the servers around it keep
    // their order.
    entry.m_dnsServers = {CIPAddr(rc, "10.0.0.1"), CIPAddr(rc, "fec0::1"), CIPAddr(rc, "10.0.0.2")};
    std::vector<std::string> keys;
    CSelectionCache::keysFromInterfaces({entry}, keys);
    EXPECT_EQ(keys, (std::vector<std::string>{"d|10.0.0.1", "d|10.0.0.2"}));
    EXPECT_EQ(CSelectionCache::buildStoredKey(keys), "d|10.0.0.2;d|10.0.0.1;");
    // A key that is part of an earlier one is still a key of its own; repeats count once.
    EXPECT_EQ(CSelectionCache::buildStoredKey({"d|10.0.0.12", "d|10.0.0.1", "d|10.0.0.12", ""}),
              "d|10.0.0.1;d|10.0.0.12;");

    // A piece counts only when its separator follows. From "a;b" only a is taken, because b has no
    // end; ";;" gives two empty pieces and an empty text gives none.
    const struct
    {
        const char* text;
        std::vector<std::string> pieces;
    } splits[] = {{"a;b;", {"a", "b"}}, {"a;b", {"a"}}, {";;", {"", ""}}, {"", {}}};
    for (const auto& s : splits) {
        std::vector<std::string> out;
        CSelectionCache::splitString(s.text, ';', out);
        EXPECT_EQ(out, s.pieces) << s.text;
    }
    // Order and letter case do not matter, but both lists must name the same hosts: the two checks
    // below fail with one host too many on the left and with one too few.
    EXPECT_TRUE(CSelectionCache::sameCandidates("GW2;gw1:8443;", "gw1:8443;gw2;"));
    EXPECT_FALSE(CSelectionCache::sameCandidates("gw2;gw1;gw3;", "gw1;gw2;"));
    EXPECT_FALSE(CSelectionCache::sameCandidates("gw2;", "gw1;gw2;"));
}

TEST_F(HeadendSelectionCacheTest, StoredTextReadsBackAndLineFeedsAreNoValues)
{
    PreferenceMgr* mgr = loadWith("<EnableAutomaticServerSelection>true</EnableAutomaticServerSelection>");
    CSelectionCache* cache = instance();
    EXPECT_EQ(cache->currentKeys(), (std::vector<std::string>{"corp.example|10.0.0.1", "corp.example|10.0.0.2"}));
    // No key is passed, so the entry is stored under the key built from the current network's two
    // servers.
    ASSERT_EQ(cache->AddEntry(entryOf({{"h1", 20}, {"h&<2", 9999}}, "h1;h&<2;", 0)), 0);
    const std::string text = global(mgr)->getAHSCacheXML();
    // The DNS element holds the keys last first. Values with & or < are wrapped in CDATA while h1
    // stays plain. Despite its name, Expiration holds the time the entry was stamped, not the end
    // of its life: 1700000000 is the clock's value at AddEntry.
    EXPECT_EQ(text, "\n<SelectionEntry>\n<DNS>corp.example|10.0.0.2;corp.example|10.0.0.1;</DNS>"
                    "\n<HeadendRTTInfo>\n<Headend>h1</Headend>\n<RTT>20</RTT></HeadendRTTInfo>"
                    "\n<HeadendRTTInfo>\n<Headend><![CDATA[h&<2]]></Headend>\n<RTT>9999</RTT></HeadendRTTInfo>"
                    "\n<KnownHeadends><![CDATA[h1;h&<2;]]></KnownHeadends>\n<Expiration>1700000000</Expiration>"
                    "</SelectionEntry>");
    EXPECT_TRUE(global(mgr)->hasUpdates());
    // The first instance has to go before another can be created; the second then has only the
    // text in the preference record to read from.
    m_held.reset();

    CSelectionCache* again = instance();
    ASSERT_EQ(again->entries().size(), 1U);
    const CCacheEntry& read = again->entries().begin()->second;
    // The stored text has line feeds before many of its tags. An exact match of the key, and of
    // the values below, shows that none of them was read as part of a value.
    EXPECT_EQ(again->entries().begin()->first, "corp.example|10.0.0.2;corp.example|10.0.0.1;");
    ASSERT_EQ(read.GetListSize(), 2U);
    EXPECT_EQ(read.headends()[1].GetHeadend(), "h&<2");
    EXPECT_EQ(read.headends()[1].GetRTT(), 9999U);
    EXPECT_EQ(read.GetKnownHeadends(), "h1;h&<2;");
    EXPECT_EQ(read.GetTimestamp(), 1700000000U);
    mgr->releaseInstance();
}

TEST_F(HeadendSelectionCacheTest, LookupMatchesAnyKeyTheSameCandidatesAndUnexpiredEntriesOnly)
{
    PreferenceMgr* mgr = loadWith("<EnableAutomaticServerSelection>true</EnableAutomaticServerSelection>");
    CSelectionCache* cache = instance();
    // Fourteen days, 1209600 seconds, counted from the entry's timestamp.
    constexpr uint64_t lifetime = 14 * 86400;
    // Another network that shares one DNS server; a third one that shares none.
    ASSERT_EQ(cache->AddEntry(entryOf({{"a", 1}}, "a;b;", g_now), "corp.example|10.0.0.2;other|10.9.9.9;"), 0);
    // This entry has the same candidates as the first, so only its foreign key keeps the lookup
    // from returning z.
    ASSERT_EQ(cache->AddEntry(entryOf({{"z", 1}}, "a;b;", g_now), "elsewhere|10.8.8.8;"), 0);
    CCacheEntry hit;
    // One shared key is enough: the entry's other key belongs to no server of this network. The
    // candidates match although their order and case differ.
    EXPECT_TRUE(cache->IsInCache("B;a;", hit));
    EXPECT_EQ(hit.headends()[0].GetHeadend(), "a");
    // A candidate more: no hit, and the entry stays for the candidates it was measured for.
    EXPECT_FALSE(cache->IsInCache("a;b;c;", hit));
    EXPECT_EQ(cache->entries().size(), 2U);

    // At an age of 1209599 seconds the entry is still found; two seconds later, at 1209601, it is
    // not. The age of exactly 1209600 is not tested.
    g_now += lifetime - 1;
    EXPECT_TRUE(cache->IsInCache("a;b;", hit));
    g_now += 2;
    EXPECT_FALSE(cache->IsInCache("a;b;", hit));
    // The failed lookup removed the expired entry it had matched. The entry for the other network
    // is just as old but stays, because its key was not looked up.
    EXPECT_EQ(cache->entries().size(), 1U);
    // An entry that has expired already is refused.
    EXPECT_EQ(cache->AddEntry(entryOf({{"a", 1}}, "a;", g_now - lifetime - 1), "k;"),
              SELECTIONCACHE_ERROR_CACHE_ENTRY_HAS_EXPIRED);
    mgr->releaseInstance();
}

TEST_F(HeadendSelectionCacheTest, DamagedTextsAreDroppedAndRewritten)
{
    PreferenceMgr* mgr = loadWith("<EnableAutomaticServerSelection>true</EnableAutomaticServerSelection>");
    const std::string good = "<SelectionEntry><DNS>k1;</DNS><HeadendRTTInfo><Headend>g</Headend><RTT>5</RTT>"
                             "</HeadendRTTInfo><KnownHeadends>g;</KnownHeadends><Expiration>1700000000</Expiration>"
                             "</SelectionEntry>";
    // Each row gives the number of entries that survive. A damaged entry costs only itself,
    // whether it stands before the good one or after it, while text that is not XML yields nothing
    // at all.
    const struct
    {
        const char* name;
        std::string text;
        size_t entries;
    } rows[] = {
        {"not_xml", "<SelectionEntry><DNS>k</SelectionEntry", 0},
        {"second_entry_lacks_its_key_and_does_not_borrow_it",
         good + "<SelectionEntry><HeadendRTTInfo><Headend>x</Headend><RTT>1</RTT></HeadendRTTInfo>"
                "<KnownHeadends>x;</KnownHeadends><Expiration>1700000000</Expiration></SelectionEntry>",
         1},
        {"metric_not_a_number", "<SelectionEntry><DNS>k2;</DNS><HeadendRTTInfo><Headend>g</Headend><RTT>fast</RTT>"
                                "</HeadendRTTInfo><KnownHeadends>g;</KnownHeadends><Expiration>1700000000"
                                "</Expiration></SelectionEntry>" + good,
         1},
        {"no_expiration", "<SelectionEntry><DNS>k3;</DNS><HeadendRTTInfo><Headend>g</Headend><RTT>1</RTT>"
                          "</HeadendRTTInfo><KnownHeadends>g;</KnownHeadends></SelectionEntry>",
         0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The text must be in place before the instance is created, as the cache reads it then.
        global(mgr)->setAHSCacheXML(row.text);
        CSelectionCache* cache = instance();
        EXPECT_EQ(cache->entries().size(), row.entries);
        if (row.entries == 1) {
            EXPECT_EQ(cache->entries().begin()->first, "k1;");
        }
        // This entry goes under the current network's key, so it stands beside a kept k1 entry and
        // does not replace it.
        ASSERT_EQ(cache->AddEntry(entryOf({{"n", 3}}, "n;", 0)), 0);
        // The next write replaces the damaged text with what was kept.
        const std::string rewritten = global(mgr)->getAHSCacheXML();
        EXPECT_NE(rewritten.find("<Headend>n</Headend>"), std::string::npos);
        EXPECT_EQ(rewritten.find("fast"), std::string::npos);
        EXPECT_EQ(rewritten.find("<DNS>k3;"), std::string::npos);
        // The good entry must be in the rewritten text exactly when the row expects it to survive.
        EXPECT_EQ(rewritten.find("<DNS>k1;") != std::string::npos, row.entries == 1);
        m_held.reset();
    }
    mgr->releaseInstance();
}

TEST_F(HeadendSelectionCacheTest, LocalPolicyRestrictionEmptiesTheTextAndIgnoresTheStoredOne)
{
    // Well formed, unexpired and keyed to a server of this network, so the entry would be loaded
    // if the policy did not forbid it.
    const std::string stored = "<SelectionEntry><DNS>corp.example|10.0.0.1;</DNS><HeadendRTTInfo><Headend>g"
                               "</Headend><RTT>5</RTT></HeadendRTTInfo><KnownHeadends>g;</KnownHeadends>"
                               "<Expiration>1700000000</Expiration></SelectionEntry>";
    for (const char* option : {"AutomaticServerSelection", "All"}) {
        SCOPED_TRACE(option);
        PreferenceMgr* mgr = loadWith("<EnableAutomaticServerSelection>true</EnableAutomaticServerSelection>",
                                      std::string("<?xml version=\"1.0\"?><QuellaportLocalPolicy><RestrictPreferenceCaching>") +
                                          option + "</RestrictPreferenceCaching></QuellaportLocalPolicy>");
        global(mgr)->setAHSCacheXML(stored);
        CSelectionCache* cache = instance();
        EXPECT_TRUE(cache->entries().empty());
        EXPECT_TRUE(logged("Local policy setting restricts using automatic headend selection cache information."));
        // Under the restriction AddEntry still reports success; the difference shows only in the
        // record, whose text is emptied, the earlier stored entry included.
        ASSERT_EQ(cache->AddEntry(entryOf({{"n", 3}}, "n;", 0)), 0);
        EXPECT_EQ(global(mgr)->getAHSCacheXML(), "");
        // Cache and manager are both released so that the next option is loaded from a newly
        // written policy.
        m_held.reset();
        mgr->releaseInstance();
    }
}

TEST_F(HeadendSelectionCacheTest, NetworkWithoutDnsServersHasNoKeysAndCachesNothing)
{
    PreferenceMgr* mgr = loadWith("<EnableAutomaticServerSelection>true</EnableAutomaticServerSelection>");
    // The only server is a site-local address, which makes no key, so this network counts as one
    // without DNS servers.
    setResolvConf("nameserver fec0::53\n");
    CSelectionCache* cache = instance();
    EXPECT_TRUE(cache->currentKeys().empty());
    CCacheEntry hit;
    // Without keys a lookup is a plain miss, while adding an entry reports an error of its own.
    EXPECT_FALSE(cache->IsInCache("a;", hit));
    EXPECT_EQ(cache->AddEntry(entryOf({{"n", 3}}, "n;", 0)), SELECTIONCACHE_ERROR_UNABLE_TO_GET_DNS_INFO);
    // One instance at a time.
    CSelectionCache* second = nullptr;
    // The instance from above is still held, so a second creation is refused with an error and
    // does not share the first.
    EXPECT_EQ(CSelectionCache::createSingletonInstance(second), SELECTIONCACHE_ERROR_ALREADY_INITIALIZED);
    mgr->releaseInstance();
}

}  // namespace
