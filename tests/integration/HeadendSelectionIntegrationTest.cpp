// Headend selection end to end against three stand-in gateways, each on its own loopback
// address of the test's network namespace and each holding connections for its own time
// before the TLS handshake (the probes end at the server certificate). The profiles, the
// preference files and the cache are real; the network key comes from a resolv.conf the test
// writes, over one listed interface. Checks the order by delay, the reconnection rule, the
// second run answered from the cache (no connection reaches a gateway), a changed DNS
// configuration probing again, a damaged cache text recovering, and a stopped run ending
// promptly without a report.
#include "common/TempDir.h"
#include "connect/CAHSSettings.h"
#include "connect/CHeadendSelection.h"
#include "connect/CSelectionCache.h"
#include "connect/IHeadendSelectionCB.h"
#include "integration/StandInGateway.h"
#include "ipc/ProxyIfc.h"
#include "net/CNetInterface.h"
#include "platform/CInterfaceAddressReader.h"
#include "prefs/PreferenceMgrTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <net/if.h>
#include <sys/socket.h>
#include <thread>

using gateway_test::StandInGateway;

namespace {

class OneInterface : public CInterfaceAddressReader
{
public:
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

// The application's side: the one report of a run.
class RecordingClient : public IHeadendSelectionCB
{
public:
    void AHSSelectedHost(unsigned int reason, const std::vector<std::string>& hosts, long status,
                         const std::string& realm) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++calls;
        lastReason = reason;
        lastHosts = hosts;
        lastStatus = status;
        lastRealm = realm;
    }
    int callCount()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return calls;
    }

    int calls = 0;
    unsigned int lastReason = 99;
    std::vector<std::string> lastHosts;
    long lastStatus = -1;
    std::string lastRealm;

private:
    std::mutex m_lock;
};

struct GatewaySpec
{
    const char* name;
    const char* address;
    int delayMs;
};

class HeadendSelectionIntegrationTest : public prefmgr_test::PreferenceMgrTest
{
protected:
    void SetUp() override
    {
        PreferenceMgrTest::SetUp();
        m_defaults.selectionTimerMs = 8000;
        m_defaults.reconnectTimerMs = 8000;
        m_defaults.probeTimeoutMs = 3000;
        m_defaults.testProbeTimeoutMs = 3000;
        m_defaults.probeCount = 2;
        CAHSSettings::setDefaultsOverride(&m_defaults);
        m_sources.addresses = &m_interface;
        m_sources.sysfsNetRoot = m_files.Path("sys");
        setResolvConf("10.0.0.53");
        CSelectionCache::setNetInterfaceSourcesOverride(&m_sources);
    }
    void TearDown() override
    {
        CSelectionCache::setNetInterfaceSourcesOverride(nullptr);
        CAHSSettings::setDefaultsOverride(nullptr);
        PreferenceMgrTest::TearDown();
    }

    void setResolvConf(const std::string& server)
    {
        m_sources.resolvConfPath = m_files.Write("resolv.conf", "domain corp.example\nnameserver " + server + "\n");
    }

    // Starts the gateways and writes a profile naming them; answers their host texts.
    std::vector<std::string> startGateways(const std::vector<GatewaySpec>& specs, const std::string& extraInit = "")
    {
        std::string hosts;
        std::vector<std::string> texts;
        for (const GatewaySpec& spec : specs) {
            auto gateway = std::make_unique<StandInGateway>(m_dir, R"({"default": {"body": "hi"}})", spec.name);
            EXPECT_TRUE(gateway->start("server", {"--host", spec.address, "--accept-delay-ms",
                                                  std::to_string(spec.delayMs)}));
            const std::string text = std::string(spec.address) + ":" + std::to_string(gateway->port());
            hosts += prefmgr_test::hostEntry(spec.name, text);
            texts.push_back(text);
            m_gateways.push_back(std::move(gateway));
        }
        writeProfile("ogs.xml", prefmgr_test::profileXml("<EnableAutomaticServerSelection>true" + extraInit +
                                                             "</EnableAutomaticServerSelection>",
                                                         hosts));
        loadPreferences();
        return texts;
    }

    void loadPreferences()
    {
        m_mgr = create(true);
        ASSERT_NE(m_mgr, nullptr);
        ASSERT_EQ(m_mgr->loadPreferences("", "ogs.xml", false, VPN_TUNNEL_SCOPE_USER), 0);
    }

    size_t connectionsSoFar() const
    {
        size_t n = 0;
        for (const auto& gateway : m_gateways) n += gateway->records("accept").size();
        return n;
    }

    // One whole run, as the API makes it (a proxy description of type 0: HTTPS probes).
    void runSelection(RecordingClient& client, const std::string& lastHeadend, unsigned int reason)
    {
        long status = 0;
        CHeadendSelection selection(&client, lastHeadend, reason, status);
        ASSERT_EQ(status, 0);
        selection.SetProxy(new ProxyIfc(PROXY_TYPE_BASIC, false));
        selection.run();
    }

    std::shared_ptr<UserPreferences> global()
    {
        std::shared_ptr<UserPreferences> file;
        EXPECT_EQ(m_mgr->getParsedPreferenceFile(GlobalPreferenceScope, file), 0);
        return file;
    }

    TempDir m_dir;
    TempDir m_files;
    HS_SETTINGS m_defaults;
    OneInterface m_interface;
    NetInterfaceSources m_sources;
    std::vector<std::unique_ptr<StandInGateway>> m_gateways;
    PreferenceMgr* m_mgr = nullptr;
};

TEST_F(HeadendSelectionIntegrationTest, GatewaysComeOrderedByDelayThenFromTheCacheUntilTheNetworkChanges)
{
    const auto hosts = startGateways({{"gw-slow", "127.0.0.2", 600}, {"gw-fast", "127.0.0.3", 0},
                                      {"gw-middle", "127.0.0.4", 250}});
    const std::vector<std::string> byDelay = {hosts[1], hosts[2], hosts[0]};

    RecordingClient first;
    runSelection(first, "gw-slow", CHeadendSelection::REASON_CONNECTION);
    ASSERT_EQ(first.calls, 1);
    EXPECT_EQ(first.lastHosts, byDelay);
    EXPECT_EQ(first.lastStatus, HEADENDSELECTION_ERROR_ADDED_TO_CACHE);
    EXPECT_EQ(first.lastReason, 0U);
    EXPECT_TRUE(logged("Selected '" + hosts[1] + "' as the optimal server."));
    EXPECT_NE(global()->getAHSCacheXML().find("<DNS>corp.example|10.0.0.53;</DNS>"), std::string::npos);

    // The cache survives the preference service: written to the global file and read back.
    ASSERT_EQ(m_mgr->savePreferences(GlobalPreferenceScope), 0);
    m_mgr->releaseInstance();
    loadPreferences();
    const size_t before = connectionsSoFar();
    RecordingClient second;
    runSelection(second, "gw-slow", CHeadendSelection::REASON_CONNECTION);
    EXPECT_EQ(second.lastHosts, byDelay);
    EXPECT_EQ(second.lastStatus, 0);
    EXPECT_EQ(connectionsSoFar(), before);
    EXPECT_TRUE(logged("Results obtained from OGS cache. No ping tests were performed."));

    // Another DNS server is another network: probed again.
    setResolvConf("10.0.0.54");
    RecordingClient third;
    runSelection(third, "gw-slow", CHeadendSelection::REASON_CONNECTION);
    EXPECT_EQ(third.lastHosts, byDelay);
    EXPECT_EQ(third.lastStatus, HEADENDSELECTION_ERROR_ADDED_TO_CACHE);
    EXPECT_GT(connectionsSoFar(), before);
    m_mgr->releaseInstance();
}

TEST_F(HeadendSelectionIntegrationTest, DamagedCacheTextIsDroppedThenRewritten)
{
    const auto hosts = startGateways({{"gw-a", "127.0.0.2", 0}, {"gw-b", "127.0.0.3", 300}});
    global()->setAHSCacheXML("<SelectionEntry><DNS>corp.example|10.0.0.53;</DNS><HeadendRTTInfo>");
    RecordingClient first;
    runSelection(first, "gw-a", CHeadendSelection::REASON_CONNECTION);
    EXPECT_EQ(first.lastStatus, HEADENDSELECTION_ERROR_ADDED_TO_CACHE);
    EXPECT_TRUE(logged("Unable to parse OGS cache xml"));
    EXPECT_EQ(first.lastHosts, (std::vector<std::string>{hosts[0], hosts[1]}));

    const size_t before = connectionsSoFar();
    RecordingClient second;
    runSelection(second, "gw-a", CHeadendSelection::REASON_CONNECTION);
    EXPECT_EQ(second.lastStatus, 0);
    EXPECT_EQ(second.lastHosts, first.lastHosts);
    EXPECT_EQ(connectionsSoFar(), before);
    m_mgr->releaseInstance();
}

TEST_F(HeadendSelectionIntegrationTest, ReconnectionKeepsTheCurrentGatewayUnlessAnotherIsClearlyFaster)
{
    // With a 200 % threshold the current gateway stays first unless the best is three times faster.
    const auto hosts = startGateways({{"gw-current", "127.0.0.2", 200}, {"gw-best", "127.0.0.3", 100},
                                      {"gw-far", "127.0.0.4", 800}},
                                     "<AutoServerSelectionImprovement>200</AutoServerSelectionImprovement>");
    RecordingClient kept;
    runSelection(kept, "gw-current", CHeadendSelection::REASON_RECONNECTION);
    EXPECT_EQ(kept.lastHosts, (std::vector<std::string>{hosts[0], hosts[1], hosts[2]}));
    EXPECT_EQ(kept.lastReason, 1U);
    EXPECT_TRUE(logged("Retained the last server to maximize the user experience."));

    // gw-far is the current one now, and much slower: the order is by metric.
    global()->setAHSCacheXML("");
    RecordingClient replaced;
    runSelection(replaced, "gw-far", CHeadendSelection::REASON_RECONNECTION);
    EXPECT_EQ(replaced.lastHosts, (std::vector<std::string>{hosts[1], hosts[0], hosts[2]}));
    m_mgr->releaseInstance();
}

TEST_F(HeadendSelectionIntegrationTest, StoppedRunEndsPromptlyWithoutReport)
{
    m_defaults.selectionTimerMs = 20000;
    m_defaults.probeTimeoutMs = 15000;
    startGateways({{"gw-hung", "127.0.0.2", 15000}});
    RecordingClient client;
    long status = 0;
    CHeadendSelection selection(&client, "gw-hung", CHeadendSelection::REASON_CONNECTION, status);
    ASSERT_EQ(status, 0);
    selection.SetProxy(new ProxyIfc(PROXY_TYPE_BASIC, false));
    std::thread runner([&] { selection.run(); });
    // Wait until the run's first probe is under way (held by the gateway), then stop.
    ASSERT_TRUE(StandInAgent::waitUntil([&] { return !m_gateways[0]->records("accept").empty(); }));
    const auto start = std::chrono::steady_clock::now();
    selection.Stop();
    runner.join();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(5000));
    EXPECT_EQ(client.callCount(), 0);
    m_mgr->releaseInstance();
}

TEST_F(HeadendSelectionIntegrationTest, TimerFinishesWithWhatWasMeasured)
{
    m_defaults.selectionTimerMs = 1500;
    m_defaults.probeCount = 1;
    const auto hosts = startGateways({{"gw-quick", "127.0.0.2", 0}, {"gw-hung", "127.0.0.3", 10000}});
    RecordingClient client;
    const auto start = std::chrono::steady_clock::now();
    runSelection(client, "gw-quick", CHeadendSelection::REASON_CONNECTION);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(8000));
    EXPECT_EQ(client.lastHosts, (std::vector<std::string>{hosts[0]}));
    EXPECT_EQ(client.lastStatus, HEADENDSELECTION_ERROR_ADDED_TO_CACHE);
    EXPECT_TRUE(logged("OGS timer expired"));
    m_mgr->releaseInstance();
}

}  // namespace
