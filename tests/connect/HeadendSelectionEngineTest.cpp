// The selection engine's rules that need no gateway: the metric of a gateway's samples, the
// reconnection rule, the host and candidate texts, which profiles take part, and a run with
// no candidate; and runs against loopback servers for the paths the stand-in gateways do not
// take: a proxy challenge to the test probe, a gateway that stops taking connections, a
// gateway whose name does not resolve, and the overall timer firing during the test probe.
// Runs against gateways are in tests/integration.
#include "common/LoopbackServers.h"
#include "common/TempDir.h"
#include "connect/CAHSSettings.h"
#include "connect/CHeadendSelection.h"
#include "connect/CSelectionCache.h"
#include "connect/IHeadendSelectionCB.h"
#include "ipc/ProxyIfc.h"
#include "net/CNetInterface.h"
#include "net/NetnsTestSupport.h"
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
    void AHSSelectedHost(unsigned int reason, const std::vector<std::string>& h, long s, const std::string& r) override
    {
        ++calls;
        lastReason = reason;
        hosts = h;
        status = s;
        realm = r;
    }
    int calls = 0;
    unsigned int lastReason = 0;
    std::vector<std::string> hosts;
    long status = 0;
    std::string realm;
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

class HeadendSelectionProbeTest : public HeadendSelectionEngineTest
{
protected:
    void SetUp() override
    {
        HeadendSelectionEngineTest::SetUp();
        m_defaults.selectionTimerMs = 20000;
        m_defaults.probeTimeoutMs = 10000;
        m_defaults.testProbeTimeoutMs = 10000;
        m_defaults.probeCount = 3;
        CAHSSettings::setDefaultsOverride(&m_defaults);
    }
    void TearDown() override
    {
        CAHSSettings::setDefaultsOverride(nullptr);
        HeadendSelectionEngineTest::TearDown();
    }
    // One run over the one gateway at port, which is the last headend; the probes are plain
    // HTTP (a direct connection's proxy description).
    void runOver(int port, RecordingSelectionClient& client)
    {
        runOverHosts(hostEntry("gw", "127.0.0.1:" + std::to_string(port)), client);
    }
    // The same over the profile's host entries; the one named "gw" is the last headend.
    void runOverHosts(const std::string& hosts, RecordingSelectionClient& client)
    {
        writeProfile("a.xml", profileXml("<EnableAutomaticServerSelection>true</EnableAutomaticServerSelection>",
                                         hosts));
        PreferenceMgr* mgr = load();
        {
            long status = 0;
            CHeadendSelection selection(&client, "gw", CHeadendSelection::REASON_CONNECTION, status);
            ASSERT_EQ(status, 0);
            selection.SetProxy(new ProxyIfc(PROXY_TYPE_DIRECT, false));
            selection.run();
        }
        mgr->releaseInstance();
    }
    HS_SETTINGS m_defaults;
};

const char* const kChallenge =
    "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"corp-proxy\"\r\n"
    "Content-Length: 0\r\nConnection: close\r\n\r\n";
const char* const kAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

TEST_F(HeadendSelectionProbeTest, ProxyChallengeToTheTestProbeReportsItsRealmAndProbesNoGateway)
{
    looptest::FixedAnswerServer proxy(kChallenge);
    ASSERT_NE(proxy.port, 0);
    RecordingSelectionClient client;
    runOver(proxy.port, client);
    EXPECT_EQ(client.calls, 1);
    EXPECT_EQ(client.status, HEADENDSELECTION_ERROR_AUTH_PROXY_DETECTED);
    EXPECT_TRUE(client.hosts.empty());
    EXPECT_EQ(client.realm, "\"corp-proxy\"");  // the realm parameter as the proxy sent it, quotes kept
    EXPECT_EQ(proxy.answered.load(), 1);
    EXPECT_TRUE(logged("OGS: Encountered an auth proxy"));
    EXPECT_FALSE(logged("OGS starting thread named"));
}

// The test probe and the first probe are answered, then the port refuses: the second failed
// connect removes the gateway, and the answer it gave counts for nothing.
TEST_F(HeadendSelectionProbeTest, GatewayThatFailsToConnectTwiceHasNoResultEvenAfterAnAnswer)
{
    looptest::FixedAnswerServer gateway(kAnswer, false, 2);
    ASSERT_NE(gateway.port, 0);
    RecordingSelectionClient client;
    runOver(gateway.port, client);
    const std::string host = "127.0.0.1:" + std::to_string(gateway.port);
    EXPECT_EQ(client.calls, 1);
    EXPECT_EQ(client.status, HEADENDSELECTION_ERROR_SELECTION_FAILURE);
    EXPECT_EQ(client.hosts, std::vector<std::string>{host});  // only the current gateway
    EXPECT_EQ(countLogged("OGS ping timeout or couldn't connect: " + host), 2U);
    EXPECT_FALSE(logged("OGS ping results for"));
}

// A gateway whose name does not resolve is dropped at its first probe, with no result;
// the gateway that answers is the whole list. Runs in a network namespace of its own whose
// name server is a loopback port nobody serves, so the name fails without any query
// leaving the namespace (".invalid" is a reserved domain besides).
TEST_F(HeadendSelectionProbeTest, GatewayWhoseNameDoesNotResolveIsDroppedAtOnce)
{
    if (!nettest::RunInOwnNamespaces()) return;
    nettest::NamespaceRoot root;
    root.Overlay("/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
    looptest::FixedAnswerServer gateway(kAnswer);
    ASSERT_NE(gateway.port, 0);
    RecordingSelectionClient client;
    runOverHosts(hostEntry("gw", "127.0.0.1:" + std::to_string(gateway.port)) +
                     hostEntry("lost", "gw-lost.invalid:8443"),
                 client);
    const std::string host = "127.0.0.1:" + std::to_string(gateway.port);
    EXPECT_EQ(client.calls, 1);
    EXPECT_EQ(client.status, HEADENDSELECTION_ERROR_ADDED_TO_CACHE);
    EXPECT_EQ(client.hosts, std::vector<std::string>{host});
    // Once: the first failed look-up ends the gateway's probing.
    EXPECT_EQ(countLogged("OGS: DNS error for gw-lost.invalid:8443, time: "), 1U);
    EXPECT_EQ(countLogged("OGS ping results for gw-lost.invalid"), 0U);
    EXPECT_EQ(countLogged("OGS ping error for gw-lost.invalid"), 0U);
    EXPECT_EQ(countLogged("OGS ping results for " + host), 1U);
}

// The overall timer fires while the test probe waits for its answer: the run reports at once
// with only the current gateway, and no gateway thread starts.
TEST_F(HeadendSelectionProbeTest, TimerFiringDuringTheTestProbeReportsOnlyTheCurrentGateway)
{
    m_defaults.selectionTimerMs = 200;
    looptest::FixedAnswerServer held(kAnswer, true);
    ASSERT_NE(held.port, 0);
    RecordingSelectionClient client;
    runOver(held.port, client);
    EXPECT_EQ(client.calls, 1);
    EXPECT_EQ(client.status, HEADENDSELECTION_ERROR_SELECTION_FAILURE);
    EXPECT_EQ(client.hosts, std::vector<std::string>{"127.0.0.1:" + std::to_string(held.port)});
    EXPECT_TRUE(logged("OGS timer expired"));
    EXPECT_TRUE(logged("OGS timer expired before any servers could be pinged."));
    EXPECT_FALSE(logged("OGS starting thread named"));
}

}  // namespace
