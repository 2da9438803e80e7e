// One full login dialogue against the stand-in gateway (testbed/gateway), side by side with
// the same requests made by the curl command line.
//
// BM_LoginLibrary: a fresh dialogue (ConnectIfc over the libcurl transport, TLS with the
// test CA, vpn.test pinned to 127.0.0.1) posts the init document, reads the auth-request
// form, posts the answer and reads the complete document with the session and
// configuration cookies: init -> form -> answer -> complete. Construction is inside the
// timing, as each attempt of the connection manager makes its own dialogue.
// BM_LoginCurlCommand: one curl process makes the same two POSTs with the same headers and
// bodies (--next between them, --resolve for the pinning, --cacert for the CA), from the
// start of the process to its exit. --no-sessionid keeps curl from resuming the first TLS
// session on the second connection, which the library does not do either.
// BM_CurlProcessStart: `curl --version`, the cost of starting the curl process and loading
// its libraries, with no request. The program prints two ratios at the end: library / curl
// (the curl figure includes its process start) and library / (curl - its process start),
// which compares the dialogues alone.
//
// The program makes the test PKI with testbed/gateway/make-test-pki (openssl command line)
// and starts one stand-in gateway on a free port of 127.0.0.1 for the whole run; no
// namespace is needed. The preference manager holds the default preferences under a
// private storage root, as in a program.
//
//   cmake --preset bench && cmake --build --preset bench --target bench_gateway_login
//   build/bench/bench/bench_gateway_login
#include <benchmark/benchmark.h>

#include "BenchStorageRoot.h"
#include "gateway/COpenSSLServerCertVerifier.h"
#include "gateway/CTransportCurlStatic.h"
#include "gateway/ConnectIfc.h"
#include "gateway/IConnectIfcCB.h"
#include "prefs/PreferenceMgr.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const char* const INIT_DOC = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config-auth client=\"vpn\" "
                             "type=\"init\"><version who=\"vpn\">5.1.0.136</version></config-auth>";
const char* const ANSWER_DOC = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config-auth client=\"vpn\" "
                               "type=\"auth-reply\"><auth><username>me</username><password>pw</password></auth>"
                               "</config-auth>";
const char* const SCENARIO = R"({"name": "login", "rules": [
  {"method": "POST", "body_contains": "type=\"init\"",
   "responses": [{"doc": {"type": "auth-request", "groups": ["Employees"]}, "aggregate_auth_header": "1"}]},
  {"method": "POST", "body_contains": "type=\"auth-reply\"",
   "responses": [{"doc": {"type": "complete", "session_token": "TOK", "config": true}, "aggregate_auth_header": "1",
                  "set_cookies": ["sarnelt=TOK; path=/; secure", "sarneltc=bu:/CACHE/&iu:1; path=/; secure"]}]}]})";

struct Samples
{
    std::vector<double> seconds;
    double median() const
    {
        std::vector<double> sorted = seconds;
        std::sort(sorted.begin(), sorted.end());
        return sorted.empty() ? 0.0 : sorted[sorted.size() / 2];
    }
};
Samples g_library;
Samples g_curl;
Samples g_curlStart;

// Runs a program with an argument vector, output to /dev/null; its exit status or -1.
int runQuietly(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

class StandInGateway
{
public:
    ~StandInGateway() { stop(); }

    bool start(std::string& error)
    {
        char pattern[] = "/tmp/gatewaybench.XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            error = "mkdtemp failed";
            return false;
        }
        m_dir = pattern;
        if (runQuietly({"/bin/bash", GATEWAY_BENCH_MAKE_PKI, m_dir + "/pki"}) != 0) {
            error = "make-test-pki failed";
            return false;
        }
        std::ofstream(m_dir + "/scenario.json") << SCENARIO;
        std::ofstream(m_dir + "/init.xml", std::ios::binary) << INIT_DOC;
        std::ofstream(m_dir + "/answer.xml", std::ios::binary) << ANSWER_DOC;
        const std::string ready = m_dir + "/ready";
        std::vector<std::string> args = {GATEWAY_BENCH_PYTHON3, GATEWAY_BENCH_GATEWAY_PY,
                                         "--cert", pki("server.pem"), "--key", pki("server.key"),
                                         "--scenario", m_dir + "/scenario.json", "--ready-file", ready};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            m_pid = -1;
            error = "cannot start the stand-in gateway";
            return false;
        }
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < deadline) {
            std::ifstream in(ready);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const size_t at = text.find("\"port\": ");
            if (at != std::string::npos && text.find('}') != std::string::npos) {
                m_port = std::atoi(text.c_str() + at + 8);
                return m_port != 0;
            }
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                error = "the stand-in gateway ended before it listened";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling the ready file
        }
        error = "the stand-in gateway did not listen in time";
        return false;
    }

    void stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
        if (!m_dir.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_dir, ignored);
            m_dir.clear();
        }
    }

    std::string pki(const std::string& name) const { return m_dir + "/pki/" + name; }
    std::string file(const std::string& name) const { return m_dir + "/" + name; }
    std::string url() const { return "https://vpn.test:" + std::to_string(m_port) + "/"; }
    int port() const { return m_port; }

private:
    std::string m_dir;
    pid_t m_pid = -1;
    int m_port = 0;
};
StandInGateway g_gateway;

class QuietCB : public IConnectIfcCB
{
public:
    long OnPeerCertVerificationError(const std::string&, uint32_t, const std::vector<uint8_t>&) override { return -1; }
    long NotifyAgentOfConnectHostCB(const std::string&, bool) override { return 0; }
    long NotifyAgentOfAcceptableServerCert(const CIPAddr&) override { return 0; }
    std::string GetCaptivePortalDetectedMsg() override { return std::string(); }
};

bool loginThroughLibrary()
{
    static QuietCB callback;
    long rc = -1;
    auto transport = std::make_unique<CTransportCurlStatic>(rc);
    if (rc != 0) return false;
    transport->SetServerCertVerifier(std::make_shared<COpenSSLServerCertVerifier>(g_gateway.pki("ca.pem")));
    ConnectIfc dialogue(rc, std::move(transport), &callback);
    if (rc != 0) return false;
    ConnectIfcData record;
    record.setURL(g_gateway.url());
    if (record.updateHostAddresses("127.0.0.1", "") != 0) return false;
    record.m_aggAuthFlag = "1";
    record.setAggAuthRequest(INIT_DOC);
    if (dialogue.connect(record) != 0 || record.getResponseType() != RESPONSE_CONNECTED) return false;
    record.setAggAuthRequest(ANSWER_DOC);
    return dialogue.send(record) == 0 && record.getResponseType() == RESPONSE_USER_AUTHENTICATED &&
           dialogue.getState() == 2;
}

bool loginThroughCurlCommand()
{
    const std::string resolve = "vpn.test:" + std::to_string(g_gateway.port()) + ":127.0.0.1";
    const std::string url = g_gateway.url();
    std::vector<std::string> args = {GATEWAY_BENCH_CURL, "-sS", "--fail", "--no-sessionid",
                                     "--cacert", g_gateway.pki("ca.pem"), "--resolve", resolve, "-A", "Quellaport Darwin_i386 5.1.0.136",
                                     "-H", "X-Lumivance-Version: 1", "-H", "X-Aggregate-Auth: 1",
                                     "-H", "Connection: close", "-H", "Expect:",
                                     "--data-binary", "@" + g_gateway.file("init.xml"), "-o", "/dev/null", url,
                                     "--next", "--no-sessionid", "--cacert", g_gateway.pki("ca.pem"),
                                     "--resolve", resolve,
                                     "-A", "Quellaport Darwin_i386 5.1.0.136", "-H", "X-Lumivance-Version: 1",
                                     "-H", "X-Aggregate-Auth: 1", "-H", "Expect:",
                                     "--data-binary", "@" + g_gateway.file("answer.xml"), "-o", "/dev/null", url};
    return runQuietly(args) == 0;
}

// Times each iteration of one way of doing the work into samples; stops at a failure.
template <typename Work>
void timeEach(benchmark::State& state, Samples& samples, Work work, const char* failure)
{
    for (auto _ : state) {
        const auto start = Clock::now();
        const bool ok = work();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!ok) {
            state.SkipWithError(failure);
            break;
        }
        state.SetIterationTime(seconds);
        samples.seconds.push_back(seconds);
    }
}

void BM_LoginCurlCommand(benchmark::State& state)
{
    timeEach(state, g_curl, loginThroughCurlCommand, "the curl command's login failed");
}
BENCHMARK(BM_LoginCurlCommand)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_CurlProcessStart(benchmark::State& state)
{
    timeEach(state, g_curlStart, [] { return runQuietly({GATEWAY_BENCH_CURL, "--version"}) == 0; },
             "curl --version failed");
}
BENCHMARK(BM_CurlProcessStart)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_LoginLibrary(benchmark::State& state)
{
    timeEach(state, g_library, loginThroughLibrary, "the library's login failed");
    if (!g_curl.seconds.empty() && !g_library.seconds.empty()) {
        state.counters["median_ratio_to_curl"] = g_library.median() / g_curl.median();
    }
}
BENCHMARK(BM_LoginLibrary)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    BenchStorageRoot root(true);
    PreferenceMgr* preferences = nullptr;
    if (PreferenceMgr::createSingletonInstance(preferences, false, nullptr, VPN_TUNNEL_SCOPE_USER, true, {}) != 0 ||
        preferences->loadPreferences("", "", false, VPN_TUNNEL_SCOPE_USER) != 0) {
        std::fprintf(stderr, "cannot load the default preferences\n");
        return 1;
    }
    std::string error;
    if (!g_gateway.start(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        preferences->releaseInstance();
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    if (!g_curl.seconds.empty() && !g_library.seconds.empty()) {
        std::printf("login dialogue (init, form, answer, complete), median: curl command %.2f ms, library %.2f ms, "
                    "ratio library / curl %.2f\n",
                    g_curl.median() * 1e3, g_library.median() * 1e3, g_library.median() / g_curl.median());
        const double start = g_curlStart.median();
        if (!g_curlStart.seconds.empty() && g_curl.median() > start) {
            std::printf("curl process start (curl --version), median %.2f ms; ratio library / (curl - its start) "
                        "%.2f\n",
                        start * 1e3, g_library.median() / (g_curl.median() - start));
        }
    }
    benchmark::Shutdown();
    g_gateway.stop();
    preferences->releaseInstance();
    return 0;
}
