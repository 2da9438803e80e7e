// Attach latency against the stand-in agent (testbed/agent), side by side with its floor,
// and the IPC thread's wake-ups on an idle attached link.
//
// BM_AttachFloor is the least any client can do (AttachFloor.h): plain sockets and OpenSSL,
// frames written by hand, from the connect to the state response. BM_AttachLibrary does the
// same through the library: AgentIfc::AgentAttach returns once the first state has been
// mirrored. Both are timed from their start to the first state; the closing of the link is
// outside the timing. BM_AttachSideBySide runs the two in alternating order within each
// round, so both meet the same load. BM_ExampleStateProcess runs the command-line program's `example state`
// as a whole process (start to exit) against the same agent. Beside it run two floors as
// whole processes: BM_AttachFloorProcess is the plain client as a program of its own
// (attach_floor, which links libcrypto and nothing else), the like-with-like comparison of
// the two programs; BM_AttachFloorProcessWithLibraries is this program again with
// --floor-once, which does the same exchange but loads every shared library `example` loads
// (libvpnapi and what it links), so what is left between it and `example state` is the
// library's own start-up and work. The library's result carries the ratio library / floor as
// a counter, and the program prints it again at the end with what each ratio includes: the
// in-process ratio covers the listener-owner check (one sock_diag lookup), the IPC thread's
// start and the negotiation, key exchange and first state; the closing of the link (its
// linger and the thread's join) is outside it, as the floor does not close either. The
// process ratios cover everything from process start to exit on both sides; the start of
// each program alone (`example` with no command, attach_floor --start-only) is printed as
// well. The owner check's cost is printed on its own (the kernel lookup and the TCP tables
// it replaced), as is a thread's start to its first run. Last come the wake-ups of the IPC
// thread's main loop during a quiet stretch of an attached link (10 s; --idle_seconds=N
// changes it, 0 skips it).
//
// The program starts one stand-in agent for the whole run (its RSA key takes long to make;
// --ready-file tells when it listens) and stops it with SIGTERM at the end. The agent's port
// is fixed: run the program through bench/run-agent-bench, which gives it a network
// namespace of its own.
#include <benchmark/benchmark.h>

#include "AttachFloor.h"

#include "common/CExecutionContext.h"
#include "ipc/AgentIfc.h"
#include "ipc/ApiIpc.h"
#include "ipc/IAgentClientIfc.h"
#include "platform/CTcpSocketOwner.h"
#include "platform/OpenSSLPtr.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto AGENT_START_LIMIT = std::chrono::seconds(30);
constexpr auto AGENT_STOP_LIMIT = std::chrono::seconds(10);

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---------------------------------------------------------------------------------------
// The stand-in agent process

class StandInAgent
{
public:
    StandInAgent() = default;
    ~StandInAgent() { stop(); }
    StandInAgent(const StandInAgent&) = delete;
    StandInAgent& operator=(const StandInAgent&) = delete;

    // Starts the agent and waits (with a deadline) until it listens.
    bool start(std::string& error)
    {
        char pattern[] = "/tmp/agentbench.XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            error = "mkdtemp failed: " + std::string(std::strerror(errno));
            return false;
        }
        m_dir = pattern;
        const std::string ready = m_dir + "/ready";
        std::vector<std::string> args = {AGENT_BENCH_PYTHON3, AGENT_BENCH_AGENT_PY, "--scenario",
                                         AGENT_BENCH_SCENARIO, "--ready-file", ready};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = ::posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ);
        if (rc != 0) {
            m_pid = -1;
            error = "posix_spawn " + args[0] + ": " + std::strerror(rc);
            return false;
        }
        const auto deadline = Clock::now() + AGENT_START_LIMIT;
        while (Clock::now() < deadline) {
            struct stat st{};
            if (::stat(ready.c_str(), &st) == 0) return true;
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                error = "the stand-in agent ended before it listened";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        error = "the stand-in agent did not listen within 30 s";
        return false;
    }

    // SIGTERM, then a bounded wait for the exit (SIGKILL past it).
    void stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            const auto deadline = Clock::now() + AGENT_STOP_LIMIT;
            int status = 0;
            while (::waitpid(m_pid, &status, WNOHANG) == 0) {
                if (Clock::now() >= deadline) {
                    ::kill(m_pid, SIGKILL);
                    ::waitpid(m_pid, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            m_pid = -1;
        }
        if (!m_dir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(m_dir, ec);
            m_dir.clear();
        }
    }

private:
    pid_t m_pid = -1;
    std::string m_dir;
};


// ---------------------------------------------------------------------------------------
// The library: an API core that records nothing but the mirrored state

class QuietApiCore : public IAgentClientIfc
{
public:
    AgentIfc* agent = nullptr;

    void initState(VPNState, VPNState, VPNSubState) override {}
    void setState(VPNState, VPNState, VPNSubState, bool, bool) override {}
    VPNState getCurrentState() override
    {
        return agent != nullptr ? AgentIfc::convertState(agent->getCurrentState()) : STATE_UNKNOWN;
    }
    std::string getStateText(VPNState, VPNSubState, NETENV_STATE, const std::string&) override { return {}; }
    void setNetworkStates(NETENV_STATE environment, NETCTRL_STATE control, NETWORK_TYPE type, bool, bool) override
    {
        m_netEnv = environment;
        m_netCtrl = control;
        m_netType = type;
    }
    NETENV_STATE getCurrentNetEnvState() override { return m_netEnv; }
    NETCTRL_STATE getCurrentNetCtrlState() override { return m_netCtrl; }
    NETWORK_TYPE getCurrentNetType() override { return m_netType; }
    void notice(const std::string&, MessageType, bool, bool, bool, bool) override {}
    void notice(const MsgWithArg&, MessageType, bool, bool, bool, bool) override {}
    void ExitNotice(const std::string&, int) override {}
    void setWMHint(WMHint, WMHintReason) override {}
    void setStats(VPNStats&) override {}
    void deliverActiveHost(const std::string&, ConnectProtocolType, bool) override {}
    long setUserPrompt(ConnectPromptInfo&) override { return 0; }
    long exportStats(const VPNStats&, const std::string&) override { return 0; }
    bool handleIpcMessage(CIpcMessage*) override { return false; }
    bool isVPNServiceReady() override { return true; }
    bool connect(std::string, unsigned int) override { return false; }
    std::string getDefaultHostName() override { return {}; }
    bool isConnectRequestActive() override { return false; }
    void startAHS(unsigned int, const ProxyIfc&) override {}
    bool isAHSHasRun() override { return true; }
    bool IsAHSCachingRestricted() override { return false; }
    void activateConnectMgrTunnelInitiationCompletionEvent() override {}
    void setExternalSSOLogoutUrlFromAgent(const std::string&) override {}
    // The command-line program: the link is negotiated as "cli", like the floor's.
    bool isOperatingMode(OperatingMode mode) override { return mode == OM_CLI; }
    void setOperatingMode(OperatingMode) override {}
    void unsetOperatingMode(OperatingMode) override {}
    bool isStandaloneConnection() override { return false; }
    bool suppressConnectionErrorPopups() override { return false; }
    bool isLastConnectType(ConnectPromptType) override { return false; }
    bool CanRemediateCaptivePortal() override { return false; }
    IAgentScriptingIfc* getScriptingMgr() override { return nullptr; }

private:
    std::atomic<NETENV_STATE> m_netEnv{NETENV_ACCESSIBLE};
    std::atomic<NETCTRL_STATE> m_netCtrl{NETCTRL_AVAILABLE};
    std::atomic<NETWORK_TYPE> m_netType{NETWORK_UNTRUSTED};
};

// True once the first state the agent sent (Connected in the bench scenario) is mirrored.
bool attachLibrary(AgentIfc& agent)
{
    return agent.AgentAttach(true, false) && agent.getCurrentState() == STATE_CONNECTED;
}

// ---------------------------------------------------------------------------------------
// Results kept for the closing lines

struct Samples
{
    std::vector<double> seconds;
    double median() const
    {
        if (seconds.empty()) return 0;
        std::vector<double> v = seconds;
        std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
        return v[v.size() / 2];
    }
};
Samples g_floor;
Samples g_library;
Samples g_example;
Samples g_floorProcess;
Samples g_floorProcessWithLibraries;

void BM_AttachFloor(benchmark::State& state)
{
    std::string error;
    for (auto _ : state) {
        const std::optional<double> seconds = floorlink::attach(error);
        if (!seconds) {
            state.SkipWithError(("floor attach failed: " + error).c_str());
            break;
        }
        state.SetIterationTime(*seconds);
        g_floor.seconds.push_back(*seconds);
    }
}
BENCHMARK(BM_AttachFloor)->UseManualTime()->Unit(benchmark::kMicrosecond);

// One library attach up to the mirrored first state; empty when it did not get there.
std::optional<double> timeLibraryAttach()
{
    QuietApiCore core;
    AgentIfc agent(&core);
    core.agent = &agent;
    const auto start = Clock::now();
    const bool mirrored = attachLibrary(agent);
    const double seconds = secondsSince(start);
    if (!mirrored) return std::nullopt;
    return seconds;
}  // the destruction (closing exchange, join) is not timed

void BM_AttachLibrary(benchmark::State& state)
{
    for (auto _ : state) {
        const std::optional<double> seconds = timeLibraryAttach();
        if (!seconds) {
            state.SkipWithError("library attach did not mirror the first state");
            break;
        }
        state.SetIterationTime(*seconds);
        g_library.seconds.push_back(*seconds);
    }
    if (!g_floor.seconds.empty() && !g_library.seconds.empty()) {
        state.counters["median_ratio_to_floor"] = g_library.median() / g_floor.median();
    }
}
BENCHMARK(BM_AttachLibrary)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The two side by side, one of each per round, so that both meet the same load: on a busy
// machine the load changes between two benchmarks that run one after the other. Which one
// goes first alternates, so each follows the other's closing equally often (the agent may
// still be busy with the previous connection's end).
Samples g_pairFloor;
Samples g_pairLibrary;
Samples g_pairRatio;

void BM_AttachSideBySide(benchmark::State& state)
{
    std::string error;
    bool floorFirst = true;
    for (auto _ : state) {
        std::optional<double> floorSeconds;
        std::optional<double> librarySeconds;
        if (floorFirst) {
            floorSeconds = floorlink::attach(error);
            if (floorSeconds) librarySeconds = timeLibraryAttach();
        } else {
            librarySeconds = timeLibraryAttach();
            if (librarySeconds) floorSeconds = floorlink::attach(error);
        }
        floorFirst = !floorFirst;
        if (!floorSeconds || !librarySeconds) {
            state.SkipWithError(!librarySeconds ? "library attach did not mirror the first state"
                                                : ("floor attach failed: " + error).c_str());
            break;
        }
        state.SetIterationTime(*librarySeconds);
        g_pairFloor.seconds.push_back(*floorSeconds);
        g_pairLibrary.seconds.push_back(*librarySeconds);
        g_pairRatio.seconds.push_back(*librarySeconds / *floorSeconds);
    }
    if (!g_pairRatio.seconds.empty()) {
        state.counters["median_ratio_to_floor"] = g_pairLibrary.median() / g_pairFloor.median();
    }
}
BENCHMARK(BM_AttachSideBySide)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// A program run as a whole process, output to /dev/null, timed from the spawn to its exit;
// empty, with what failed in error, unless it exits with 0.
std::optional<double> timeProcess(std::vector<std::string> args, char* const* envp, std::string& error)
{
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        error = "cannot start " + args[0] + ": " + std::strerror(spawned);
        return std::nullopt;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const double seconds = secondsSince(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = args[0] + " " + args[1] + " did not succeed (status " + std::to_string(status) + ")";
        return std::nullopt;
    }
    return seconds;
}

// `example state` as a whole process (start, attach, first state, print, detach, exit)
// against the same agent; HOME is a fresh folder so the run leaves nothing behind.
std::optional<double> runExampleState(const std::string& home, std::string& error)
{
    std::string homeVar = "HOME=" + home;
    char* const envp[] = {homeVar.data(), nullptr};
    return timeProcess({AGENT_BENCH_EXAMPLE, "state"}, envp, error);
}

void BM_ExampleStateProcess(benchmark::State& state)
{
    char folder[] = "/tmp/vpnbench.XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        state.SkipWithError("cannot make a HOME folder");
        return;
    }
    std::string error;
    for (auto _ : state) {
        const std::optional<double> seconds = runExampleState(folder, error);
        if (!seconds) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.SetIterationTime(*seconds);
        g_example.seconds.push_back(*seconds);
    }
    std::filesystem::remove_all(folder);
    if (!g_floor.seconds.empty() && !g_example.seconds.empty()) {
        state.counters["median_ratio_to_floor"] = g_example.median() / g_floor.median();
    }
}
BENCHMARK(BM_ExampleStateProcess)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The plain client as a program of its own (libcrypto only).
void BM_AttachFloorProcess(benchmark::State& state)
{
    std::string error;
    for (auto _ : state) {
        const std::optional<double> seconds = timeProcess({AGENT_BENCH_FLOOR}, environ, error);
        if (!seconds) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.SetIterationTime(*seconds);
        g_floorProcess.seconds.push_back(*seconds);
    }
    if (!g_floorProcess.seconds.empty() && !g_example.seconds.empty()) {
        state.counters["example_state_ratio"] = g_example.median() / g_floorProcess.median();
    }
}
BENCHMARK(BM_AttachFloorProcess)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same exchange from this program again (--floor-once), which loads every library
// `example` loads.
void BM_AttachFloorProcessWithLibraries(benchmark::State& state)
{
    std::string error;
    for (auto _ : state) {
        const std::optional<double> seconds = timeProcess({"/proc/self/exe", "--floor-once"}, environ, error);
        if (!seconds) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.SetIterationTime(*seconds);
        g_floorProcessWithLibraries.seconds.push_back(*seconds);
    }
}
BENCHMARK(BM_AttachFloorProcessWithLibraries)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Each program's start alone: `example` with no command (its usage line), the plain client
// with --start-only.
void printProcessStarts()
{
    constexpr int ROUNDS = 20;
    Samples example;
    Samples floor;
    std::string error;
    for (int i = 0; i < ROUNDS; ++i) {
        const std::optional<double> e = timeProcess({AGENT_BENCH_EXAMPLE}, environ, error);
        const std::optional<double> f = timeProcess({AGENT_BENCH_FLOOR, "--start-only"}, environ, error);
        if (!e || !f) {
            std::printf("process start: %s\n", error.c_str());
            return;
        }
        example.seconds.push_back(*e);
        floor.seconds.push_back(*f);
    }
    std::printf("process start alone, median of %d: example %.2f ms, plain client %.2f ms\n", ROUNDS,
                example.median() * 1e3, floor.median() * 1e3);
    if (!g_example.seconds.empty() && !g_floorProcess.seconds.empty() &&
        g_example.median() > example.median() && g_floorProcess.median() > floor.median()) {
        std::printf("as processes with each start subtracted: example state %.2f ms, plain client %.2f ms, "
                    "ratio %.2f\n",
                    (g_example.median() - example.median()) * 1e3, (g_floorProcess.median() - floor.median()) * 1e3,
                    (g_example.median() - example.median()) / (g_floorProcess.median() - floor.median()));
    }
}

// What the in-process ratio includes, measured on its own: the owner check on a live
// loopback connection (kernel lookup, and the tables it replaced), and a thread's start to
// its first run.
void printAttachParts()
{
    constexpr int ROUNDS = 200;
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage bound{};
    auto& v4 = reinterpret_cast<sockaddr_in&>(bound);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(sockaddr_in);
    sockaddr_storage clientEnd{};
    socklen_t clientLength = sizeof clientEnd;
    if (listener >= 0 && client >= 0 && ::bind(listener, reinterpret_cast<sockaddr*>(&bound), length) == 0 &&
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length) == 0 && ::listen(listener, 1) == 0 &&
        ::connect(client, reinterpret_cast<sockaddr*>(&bound), sizeof(sockaddr_in)) == 0 &&
        ::getsockname(client, reinterpret_cast<sockaddr*>(&clientEnd), &clientLength) == 0) {
        CTcpSocketOwner::Endpoint own{};
        CTcpSocketOwner::Endpoint peer{};
        CTcpSocketOwner::ToEndpoint(bound, own);
        CTcpSocketOwner::ToEndpoint(clientEnd, peer);
        CTcpSocketOwner owner;
        Samples kernel;
        Samples tables;
        for (int i = 0; i < ROUNDS; ++i) {
            uid_t uid = 0;
            auto start = Clock::now();
            const int k = owner.QueryKernel(own, peer, uid);
            kernel.seconds.push_back(secondsSince(start));
            start = Clock::now();
            const int t = owner.ReadTables(own, peer, uid);
            tables.seconds.push_back(secondsSince(start));
            if (k != 0 || t != 0) {
                std::printf("owner check: the lookups failed (kernel %d, tables %d)\n", k, t);
                kernel.seconds.clear();
                break;
            }
        }
        if (!kernel.seconds.empty()) {
            std::printf("owner check, median of %d: kernel lookup (sock_diag, used) %.1f us, TCP tables (fallback) "
                        "%.1f us\n",
                        ROUNDS, kernel.median() * 1e6, tables.median() * 1e6);
        }
    }
    if (client >= 0) ::close(client);
    if (listener >= 0) ::close(listener);

    Samples start;
    for (int i = 0; i < ROUNDS; ++i) {
        std::atomic<bool> ran{false};
        const auto before = Clock::now();
        Clock::time_point first;
        std::thread t([&] {
            first = Clock::now();
            ran.store(true);
        });
        t.join();
        start.seconds.push_back(std::chrono::duration<double>(first - before).count());
    }
    std::printf("thread start to its first run, median of %d: %.1f us\n", ROUNDS, start.median() * 1e6);
}

// Wake-ups of the IPC thread's main loop: during a settling second right after attach
// (the tail of the opening), then during the quiet stretch.
void measureIdleWakeUps(int idleSeconds)
{
    QuietApiCore core;
    AgentIfc agent(&core);
    core.agent = &agent;
    if (!attachLibrary(agent) || agent.getApiIpc() == nullptr) {
        std::printf("idle wake-ups: attach failed\n");
        return;
    }
    const ApiIpc& ipc = *agent.getApiIpc();
    const unsigned long atAttach = ipc.getWakeUpCount();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const unsigned long settled = ipc.getWakeUpCount();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const unsigned long after = ipc.getWakeUpCount();
    std::printf("idle wake-ups of the IPC thread: %lu in the first second after attach, %lu during %d s of an "
                "idle attached link\n",
                settled - atAttach, after - settled, idleSeconds);
}

// Takes --idle_seconds=N out of the arguments.
int takeIdleSeconds(int& argc, char** argv)
{
    int idleSeconds = 10;
    const std::string flag = "--idle_seconds=";
    int kept = 0;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i > 0 && arg.rfind(flag, 0) == 0) {
            idleSeconds = std::max(0, std::atoi(arg.c_str() + flag.size()));
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return idleSeconds;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--floor-once") == 0) {
        std::string error;
        if (!floorlink::attach(error)) {
            std::fprintf(stderr, "floor attach failed: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    const int idleSeconds = takeIdleSeconds(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    // The IPC thread's execution context, which the API core makes in a program.
    CExecutionContext* context = nullptr;
    if (CExecutionContext::CreateMultitonInstance(context, CExecutionContext::INSTANCE_ID_IPC_THREAD) != 0) {
        std::fprintf(stderr, "cannot create the IPC thread's execution context\n");
        return 1;
    }
    StandInAgent agent;
    std::string error;
    if (!agent.start(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        context->releaseInstance();
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    if (!g_floor.seconds.empty() && !g_library.seconds.empty()) {
        std::printf("attach latency (connect to first state), median: floor %.1f us, library %.1f us, "
                    "ratio library / floor %.2f\n",
                    g_floor.median() * 1e6, g_library.median() * 1e6, g_library.median() / g_floor.median());
    }
    if (!g_pairRatio.seconds.empty()) {
        std::printf("side by side (one of each per round, %zu rounds), median: floor %.1f us, library %.1f us, "
                    "ratio library / floor %.2f (median of the rounds' own ratios %.2f; target <= 1.5)\n",
                    g_pairRatio.seconds.size(), g_pairFloor.median() * 1e6, g_pairLibrary.median() * 1e6,
                    g_pairLibrary.median() / g_pairFloor.median(), g_pairRatio.median());
    }
    if (!g_floor.seconds.empty() && !g_example.seconds.empty()) {
        std::printf("example state as a whole process, median: %.1f us, ratio to the in-process floor %.2f\n",
                    g_example.median() * 1e6, g_example.median() / g_floor.median());
    }
    if (!g_floorProcess.seconds.empty() && !g_example.seconds.empty()) {
        std::printf("as processes (start to exit, both sides): example state %.2f ms, plain client (libcrypto "
                    "only) %.2f ms, ratio %.2f (target <= 1.5)\n",
                    g_example.median() * 1e3, g_floorProcess.median() * 1e3,
                    g_example.median() / g_floorProcess.median());
    }
    if (!g_floorProcessWithLibraries.seconds.empty() && !g_example.seconds.empty()) {
        std::printf("as processes, the plain client loading every library example loads: %.2f ms, ratio %.2f\n",
                    g_floorProcessWithLibraries.median() * 1e3,
                    g_example.median() / g_floorProcessWithLibraries.median());
    }
    printProcessStarts();
    std::printf("the in-process ratio includes the owner check, the IPC thread's start, negotiation, key "
                "exchange and first state; not the link's closing. Their parts:\n");
    printAttachParts();
    if (idleSeconds > 0) measureIdleWakeUps(idleSeconds);
    benchmark::Shutdown();
    agent.stop();
    context->releaseInstance();
    return 0;
}
