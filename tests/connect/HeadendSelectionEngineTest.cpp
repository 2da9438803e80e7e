// The selection engine's rules that need no gateway: the metric of a gateway's samples, the
// reconnection rule, the host and candidate texts, which profiles take part, and a run with
// no candidate. Runs against gateways are in tests/integration.
#include "common/TempDir.h"
#include "connect/CHeadendSelection.h"
#include "connect/CSelectionCache.h"
#include "connect/IHeadendSelectionCB.h"
#include "net/CNetInterface.h"
#include "prefs/PreferenceMgrTestSupport.h"

#include <gtest/gtest.h>

namespace {

using prefmgr_test::PreferenceMgrTest;
using prefmgr_test::hostEntry;
using prefmgr_test::profileXml;

TEST(HeadendSelectionRulesTest, MetricIsTheSmallestNonZeroSampleBelowTheCeiling)
{
    const struct
    {
        std::vector<uint32_t> samples;
        uint32_t probeCount;
        uint32_t metric;
    } rows[] = {
        {{0, 0, 0}, 3, 0},         // every probe answered at once
        {{0, 0}, 3, 9999},         // cut short by the deadline
        {{0, 35, 20}, 3, 20},      {{10000, 9999}, 2, 9999},
        {{42}, 3, 42},             {{}, 3, 9999},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(CHeadendSelection::calculateRTTMetric(row.samples, row.probeCount), row.metric);
    }
}

TEST(HeadendSelectionRulesTest, ReconnectionRuleKeepsTheCurrentGatewayUnlessTheBestIsClearlyFaster)
{
    const struct
    {
        const char* name;
        std::vector<CHeadendRTT> sorted;
        uint32_t percent;
        std::vector<std::string> order;
        bool kept;
    } rows[] = {
        {"within_threshold", {{"best", 100}, {"cur", 110}, {"far", 500}}, 20, {"cur", "best", "far"}, true},
        {"at_threshold_not_kept", {{"best", 100}, {"cur", 120}}, 20, {"best", "cur"}, false},
        {"current_is_best", {{"cur", 100}, {"b", 105}}, 20, {"cur", "b"}, true},
        {"zero_best_keeps_nothing", {{"best", 0}, {"cur", 1}}, 20, {"best", "cur"}, false},
        {"current_not_measured", {{"a", 10}, {"b", 11}}, 20, {"a", "b"}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        bool kept = false;
        const auto ordered = CHeadendSelection::applyReconnectionRule(row.sorted, "cur", row.percent, kept);
        std::vector<std::string> names;
        for (const auto& h : ordered) names.push_back(h.GetHeadend());
        EXPECT_EQ(names, row.order);
        EXPECT_EQ(kept, row.kept);
    }
}

TEST(HeadendSelectionRulesTest, HostTextsAndReasonTexts)
{
    long rc = 0;
    EXPECT_EQ(CHeadendSelection::hostText(URL(rc, "GW1.example:8443")), "GW1.example:8443");
    EXPECT_EQ(CHeadendSelection::hostText(URL(rc, "https://[fd00::1]/x")), "[fd00::1]");
    EXPECT_STREQ(CHeadendSelection::ReasonText(1), "reconnection");
    EXPECT_STREQ(CHeadendSelection::ReasonText(5), "disconnect");
    EXPECT_STREQ(CHeadendSelection::ReasonText(6), "unknown");
}

class RecordingSelectionClient : public IHeadendSelectionCB
{
public:
    void AHSSelectedHost(unsigned int reason, const std::vector<std::string>& h, long s, const std::string&) override
    {
        ++calls;
        lastReason = reason;
        hosts = h;
        status = s;
    }
    int calls = 0;
    unsigned int lastReason = 0;
    std::vector<std::string> hosts;
    long status = 0;
};

class HeadendSelectionEngineTest : public PreferenceMgrTest
{
protected:
    void SetUp() override
    {
        PreferenceMgrTest::SetUp();
        m_sources.resolvConfPath = m_files.Write("resolv.conf", "nameserver 10.0.0.1\n");
        CSelectionCache::setNetInterfaceSourcesOverride(&m_sources);
    }
    void TearDown() override
    {
        CSelectionCache::setNetInterfaceSourcesOverride(nullptr);
        PreferenceMgrTest::TearDown();
    }
    PreferenceMgr* load()
    {
        PreferenceMgr* mgr = create();
        EXPECT_EQ(mgr->loadPreferences("", "a.xml", false, VPN_TUNNEL_SCOPE_USER), 0);
        return mgr;
    }
    TempDir m_files;
    NetInterfaceSources m_sources;
};

TEST_F(HeadendSelectionEngineTest, CandidatesComeFromProfilesThatTakePart)
{
    writeProfile("a.xml", profileXml("<EnableAutomaticServerSelection>true</EnableAutomaticServerSelection>",
                                     hostEntry("Beta", "GW2") + hostEntry("alpha", "gw1:8443")));
    writeProfile("b.xml", profileXml(R"(<EnableAutomaticServerSelection UserControllable="true">false)"
                                     "</EnableAutomaticServerSelection>",
                                     hostEntry("gamma", "gw3")));
    PreferenceMgr* mgr = load();
    long status = 0;
    RecordingSelectionClient client;
    CHeadendSelection selection(&client, "BETA", CHeadendSelection::REASON_CONNECTION, status);
    ASSERT_EQ(status, 0);
    std::vector<std::string> texts;
    for (const URL& url : selection.candidates()) texts.push_back(CHeadendSelection::hostText(url));
    // Host names in byte order of their lower-cased keys; b.xml takes part because the user
    // may switch the selection on. (A profile with neither takes none: the next case.)
    EXPECT_EQ(texts, (std::vector<std::string>{"gw1:8443", "GW2", "gw3"}));
    EXPECT_EQ(CHeadendSelection::hostText(selection.currentUrl()), "GW2");
    EXPECT_EQ(selection.getKnownHeadends(), "gw3;gw2;gw1:8443;");
    mgr->releaseInstance();
}

TEST_F(HeadendSelectionEngineTest, NoCandidateReportsNoHeadendsWithAnEmptyList)
{
    writeProfile("a.xml", profileXml(R"(<EnableAutomaticServerSelection UserControllable="false">false)"
                                     "</EnableAutomaticServerSelection>",
                                     hostEntry("alpha", "gw1")));
    PreferenceMgr* mgr = load();
    long status = 0;
    RecordingSelectionClient client;
    {
        CHeadendSelection selection(&client, "alpha", CHeadendSelection::REASON_PROCESS_LAUNCH, status);
        ASSERT_EQ(status, 0);
        selection.run();
    }
    EXPECT_EQ(client.calls, 1);
    EXPECT_EQ(client.status, HEADENDSELECTION_ERROR_NO_HEADENDS);
    EXPECT_TRUE(client.hosts.empty());
    EXPECT_EQ(client.lastReason, 4U);
    EXPECT_TRUE(logged("OGS has no hosts to process."));
    // The cache instance went with the run.
    CSelectionCache* cache = nullptr;
    EXPECT_EQ(CSelectionCache::createSingletonInstance(cache), 0);
    cache->releaseInstance();
    mgr->releaseInstance();
}

}  // namespace
