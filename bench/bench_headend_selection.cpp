// One headend-selection run over N stand-in gateways (N = 1, 4, 16), against the slowest
// single probe. Each gateway listens on its own loopback address (127.0.0.2, .3, ...) and
// holds every connection for its own time before the TLS handshake (30 ms up to 180 ms);
// the run probes all of them, one thread per gateway, one probe each, and the result is
// ordered. A run costs about its slowest probe when the gateways are probed side by side;
// it would grow with N if they were not.
//
// BM_SelectionRun/N: the whole run (construction with the profile's candidates, the probes,
// ordering, the report on the results thread), timed from construction to the return of
// run(). BM_ConnectionRun/N: the same for a run made for a connect, which first sends its
// serial test probe to the last gateway and only then probes the gateways side by side.
// BM_SlowestSingleProbe: one probe of the slowest gateway alone. The program prints
// run / slowest probe for each N at the end. The network has no DNS server (an empty
// resolv.conf), so no result is cached and every run probes.
//
//   cmake --preset bench && cmake --build --preset bench --target bench_headend_selection
//   build/bench/bench/bench_headend_selection
#include <benchmark/benchmark.h>

#include "BenchStorageRoot.h"
#include "connect/CAHSSettings.h"
#include "connect/CHeadendSelection.h"
#include "connect/CSelectionCache.h"
#include "connect/IHeadendSelectionCB.h"
#include "gateway/HttpProbe.h"
#include "ipc/ProxyIfc.h"
#include "net/CNetInterface.h"
#include "prefs/PreferenceMgr.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSlowestDelayMs = 180;

std::string g_pki;
std::map<int, double> g_runMs;
std::map<int, double> g_connectionRunMs;
double g_slowestProbeMs = 0;

int delayOf(int index, int count)
{
    return count == 1 ? kSlowestDelayMs : 30 + (kSlowestDelayMs - 30) * index / (count - 1);
}

int spawn(std::vector<std::string> args, const std::string& output)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// N gateways and a profile naming them, for the life of one benchmark.
class GatewayFarm
{
public:
    GatewayFarm(const std::string& dir, int count) : m_dir(dir)
    {
        std::string hosts;
        for (int i = 0; i < count; ++i) {
            const std::string address = "127.0.0." + std::to_string(2 + i);
            const std::string ready = dir + "/gw" + std::to_string(i) + ".ready";
            std::remove(ready.c_str());
            m_pids.push_back(spawn({"/usr/bin/python3", GATEWAY_BENCH_GATEWAY_PY, "--cert", g_pki + "/server.pem",
                                    "--key", g_pki + "/server.key", "--host", address, "--accept-delay-ms",
                                    std::to_string(delayOf(i, count)), "--ready-file", ready},
                                   dir + "/gw" + std::to_string(i) + ".out"));
            const int port = waitForPort(ready);
            if (port == 0) std::abort();
            hosts += "<HostEntry><HostName>gw" + std::to_string(i) + "</HostName><HostAddress>" + address + ":" +
                     std::to_string(port) + "</HostAddress></HostEntry>";
            if (i == count - 1) m_slowest = address + ":" + std::to_string(port);
        }
        m_profile = "<?xml version=\"1.0\"?><Profile><ClientInitialization><EnableAutomaticServerSelection>true"
                    "</EnableAutomaticServerSelection></ClientInitialization><ServerList>" + hosts +
                    "</ServerList></Profile>";
    }
    ~GatewayFarm()
    {
        for (pid_t pid : m_pids) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    }
    const std::string& profile() const { return m_profile; }
    const std::string& slowest() const { return m_slowest; }

private:
    static int waitForPort(const std::string& ready)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < deadline) {
            std::ifstream in(ready);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const size_t at = text.find("\"port\": ");
            if (at != std::string::npos && text.find('}') != std::string::npos) return std::atoi(text.c_str() + at + 8);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }

    std::string m_dir;
    std::vector<pid_t> m_pids;
    std::string m_profile;
    std::string m_slowest;
};

class CountingClient : public IHeadendSelectionCB
{
public:
    void AHSSelectedHost(unsigned int, const std::vector<std::string>& hosts, long, const std::string&) override
    {
        count = hosts.size();
    }
    size_t count = 0;
};

struct Environment
{
    explicit Environment(int count) : root(false), farm(root.profiles(), count)
    {
        std::ofstream(root.profiles() + "bench.xml") << farm.profile();
        std::ofstream(root.profiles() + "resolv.conf") << "# no DNS servers: no network key, nothing cached\n";
        sources.resolvConfPath = root.profiles() + "resolv.conf";
        CSelectionCache::setNetInterfaceSourcesOverride(&sources);
        settings.reconnectTimerMs = 10000;
        settings.selectionTimerMs = 10000;
        settings.testProbeTimeoutMs = 5000;
        settings.probeTimeoutMs = 5000;
        settings.probeCount = 1;
        CAHSSettings::setDefaultsOverride(&settings);
        if (PreferenceMgr::createSingletonInstance(mgr, false, nullptr, VPN_TUNNEL_SCOPE_USER, true, {}) != 0 ||
            mgr->loadPreferences("", "bench.xml", false, VPN_TUNNEL_SCOPE_USER) != 0) {
            std::abort();
        }
    }
    ~Environment()
    {
        mgr->releaseInstance();
        CAHSSettings::setDefaultsOverride(nullptr);
        CSelectionCache::setNetInterfaceSourcesOverride(nullptr);
    }
    BenchStorageRoot root;
    GatewayFarm farm;
    NetInterfaceSources sources;
    HS_SETTINGS settings;
    PreferenceMgr* mgr = nullptr;
};

// Runs of one reason over count gateways; the mean time of a run goes into results.
void timeRuns(benchmark::State& state, unsigned int reason, std::map<int, double>& results)
{
    const int count = static_cast<int>(state.range(0));
    Environment env(count);
    double totalMs = 0;
    for (auto _ : state) {
        CountingClient client;
        const auto start = Clock::now();
        {
            long status = 0;
            CHeadendSelection run(&client, "gw0", reason, status);
            run.SetProxy(new ProxyIfc(PROXY_TYPE_BASIC, false));
            run.run();
        }
        totalMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (client.count != static_cast<size_t>(count)) {
            state.SkipWithError("not every gateway was measured");
            return;
        }
    }
    results[count] = totalMs / static_cast<double>(state.iterations());
}

// A reconnection run: no test probe before the gateways are probed side by side.
void BM_SelectionRun(benchmark::State& state)
{
    timeRuns(state, CHeadendSelection::REASON_RECONNECTION, g_runMs);
}

// A connection run: first the serial test probe of the last gateway (gw0, the fastest),
// then the gateways side by side; it costs about that probe plus the slowest one.
void BM_ConnectionRun(benchmark::State& state)
{
    timeRuns(state, CHeadendSelection::REASON_CONNECTION, g_connectionRunMs);
}

void BM_SlowestSingleProbe(benchmark::State& state)
{
    Environment env(1);
    double totalMs = 0;
    const std::string slowest = env.farm.slowest();
    const std::string host = slowest.substr(0, slowest.find(':'));
    const auto port = static_cast<uint16_t>(std::atoi(slowest.c_str() + slowest.find(':') + 1));
    for (auto _ : state) {
        HttpProbe::HTTP_PROBE_RESULTS results;
        const auto start = Clock::now();
        HttpProbe::SendHttpProbe(host, true, false, port, "", 5000, PROXY_DATA{}, 0x0E, results);
        totalMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    g_slowestProbeMs = totalMs / static_cast<double>(state.iterations());
}

BENCHMARK(BM_SlowestSingleProbe)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SelectionRun)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ConnectionRun)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv)
{
    g_pki = (std::filesystem::temp_directory_path() / "vpnbench-ahs-pki").string();
    if (!std::filesystem::exists(g_pki + "/server.pem")) {
        const pid_t pid = spawn({"/bin/bash", GATEWAY_BENCH_MAKE_PKI, g_pki}, "/dev/null");
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nslowest single probe: %.1f ms\n", g_slowestProbeMs);
    for (const auto& [count, ms] : g_runMs) {
        std::printf("N = %2d: run %.1f ms, %.2f x the slowest probe\n", count, ms,
                    g_slowestProbeMs > 0 ? ms / g_slowestProbeMs : 0.0);
    }
    for (const auto& [count, ms] : g_connectionRunMs) {
        std::printf("N = %2d: connection run (test probe first) %.1f ms, %.2f x the slowest probe\n", count, ms,
                    g_slowestProbeMs > 0 ? ms / g_slowestProbeMs : 0.0);
    }
    return 0;
}
