// Attach latency of the agent link (connect -> first state mirrored) against the stand-in
// agent (testbed/agent/agent.py on a free loopback port), side by side with its floor: a
// minimal client on plain sockets and OpenSSL that makes the same exchange (negotiation,
// key answer, state request, state). BM_AttachRatio prints library / floor. BM_IdleWakeUps
// counts the IPC thread's wake-ups during 10 s of an idle attached link; the target is none
// beyond the timers the link itself runs.
#include <benchmark/benchmark.h>

#include "common/CExecutionContext.h"
#include "ipc/AgentIfc.h"
#include "ipc/ApiIpc.h"
#include "ipc/IAgentClientIfc.h"
#include "vpnapi/ConnectPromptInfo.h"
#include "vpnapi/VPNStats.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// An API core that takes every report and answers every query with a default.
class QuietClient : public IAgentClientIfc
{
public:
    AgentIfc* agent = nullptr;
    void initState(VPNState, VPNState, VPNSubState) override {}
    void setState(VPNState, VPNState, VPNSubState, bool, bool) override {}
    VPNState getCurrentState() override { return agent ? AgentIfc::convertState(agent->getCurrentState()) : STATE_UNKNOWN; }
    std::string getStateText(VPNState, VPNSubState, NETENV_STATE, const std::string&) override { return ""; }
    void setNetworkStates(NETENV_STATE, NETCTRL_STATE, NETWORK_TYPE, bool, bool) override {}
    NETENV_STATE getCurrentNetEnvState() override { return NETENV_ACCESSIBLE; }
    NETCTRL_STATE getCurrentNetCtrlState() override { return NETCTRL_AVAILABLE; }
    NETWORK_TYPE getCurrentNetType() override { return NETWORK_UNDEFINED; }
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
    std::string getDefaultHostName() override { return ""; }
    bool isConnectRequestActive() override { return false; }
    void startAHS(unsigned int, const ProxyIfc&) override {}
    bool isAHSHasRun() override { return true; }
    bool IsAHSCachingRestricted() override { return false; }
    void activateConnectMgrTunnelInitiationCompletionEvent() override {}
    void setExternalSSOLogoutUrlFromAgent(const std::string&) override {}
    bool isOperatingMode(OperatingMode mode) override { return mode == OM_CLI; }
    void setOperatingMode(OperatingMode) override {}
    void unsetOperatingMode(OperatingMode) override {}
    bool isStandaloneConnection() override { return false; }
    bool suppressConnectionErrorPopups() override { return false; }
    bool isLastConnectType(ConnectPromptType) override { return false; }
    bool CanRemediateCaptivePortal() override { return false; }
    IAgentScriptingIfc* getScriptingMgr() override { return nullptr; }
};

// The stand-in agent on a free port, for the whole run.
class Agent
{
public:
    Agent()
    {
        char pattern[] = "/tmp/vpnbench.XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return;
        m_dir = pattern;
        const std::string ready = m_dir + "/ready";
        std::vector<std::string> args = {"/usr/bin/python3", std::string(VPN_SOURCE_DIR) + "/testbed/agent/agent.py",
                                         "--port", "0", "--ready-file", ready};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(ready);
            std::stringstream text;
            text << in.rdbuf();
            const std::string s = text.str();
            const size_t at = s.find("\"port\": ");
            if (at != std::string::npos) {
                port = static_cast<unsigned short>(std::atoi(s.c_str() + at + 8));
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // polling the ready file
        }
    }
    ~Agent()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (!m_dir.empty()) {
            ::unlink((m_dir + "/ready").c_str());
            ::rmdir(m_dir.c_str());
        }
    }
    unsigned short port = 0;

private:
    pid_t m_pid = -1;
    std::string m_dir;
};

Agent& agent()
{
    static Agent instance;
    return instance;
}

CExecutionContext* ipcContext()
{
    static CExecutionContext* context = [] {
        CExecutionContext* created = nullptr;
        CExecutionContext::CreateMultitonInstance(created, CExecutionContext::INSTANCE_ID_IPC_THREAD);
        return created;
    }();
    return context;
}

std::atomic<double> g_libraryNs{0};
std::atomic<double> g_floorNs{0};

ApiIpcTimings benchTimings()
{
    ApiIpcTimings timings;
    timings.peerCloseTimeoutMs = 200;  // the agent closes on our closing message
    return timings;
}

void BM_AttachLibrary(benchmark::State& state)
{
    if (agent().port == 0 || ipcContext() == nullptr) {
        state.SkipWithError("no stand-in agent");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QuietClient client;
        auto link = std::make_unique<AgentIfc>(&client, benchTimings(), agent().port);
        client.agent = link.get();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const bool attached = link->AgentAttach(true, false);
        total += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        if (!attached) state.SkipWithError("attach failed");
        link.reset();
        state.ResumeTiming();
    }
    g_libraryNs = total / static_cast<double>(state.iterations());
}

// --- The floor: the same exchange written directly on a socket. ---

void putU16(std::vector<unsigned char>& b, uint16_t v) { b.push_back(static_cast<unsigned char>(v >> 8)); b.push_back(static_cast<unsigned char>(v)); }

void addAttribute(std::vector<unsigned char>& payload, uint16_t type, const void* data, uint16_t length)
{
    putU16(payload, type);
    putU16(payload, length);
    const auto* p = static_cast<const unsigned char*>(data);
    payload.insert(payload.end(), p, p + length);
}

std::vector<unsigned char> frame(unsigned char id, unsigned char typeByte, uint64_t cookie, uint32_t requestId,
                                 uint32_t transportId, const std::vector<unsigned char>& payload)
{
    std::vector<unsigned char> out(26);
    std::memcpy(out.data(), "ONRZ", 4);
    const uint16_t headerLength = 26;
    const auto payloadLength = static_cast<uint16_t>(payload.size());
    std::memcpy(&out[4], &headerLength, 2);
    std::memcpy(&out[6], &payloadLength, 2);
    std::memcpy(&out[8], &cookie, 8);
    std::memcpy(&out[16], &requestId, 4);
    std::memcpy(&out[20], &transportId, 4);
    out[24] = typeByte;
    out[25] = id;
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

bool sendAll(int fd, const std::vector<unsigned char>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool recvAll(int fd, unsigned char* out, size_t count)
{
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::recv(fd, out + done, count - done, 0);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads frames until one with that id; false on a broken link.
bool readUntil(int fd, unsigned char id, std::vector<unsigned char>& frameOut)
{
    for (;;) {
        unsigned char header[26];
        if (!recvAll(fd, header, sizeof header)) return false;
        uint16_t headerLength = 0, payloadLength = 0;
        std::memcpy(&headerLength, header + 4, 2);
        std::memcpy(&payloadLength, header + 6, 2);
        frameOut.assign(header, header + 26);
        frameOut.resize(26u + payloadLength);
        if (payloadLength > 0 && !recvAll(fd, frameOut.data() + 26, payloadLength)) return false;
        if (header[25] == id) return true;
    }
}

bool floorAttach(unsigned short port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;

    std::vector<unsigned char> payload;
    const uint32_t bitmap = 0x151D;
    const int32_t pid = static_cast<int32_t>(::getpid());
    const uint32_t mode = 0;
    addAttribute(payload, 1, &bitmap, 4);
    addAttribute(payload, 2, "cli", 4);
    addAttribute(payload, 4, &pid, 4);
    addAttribute(payload, 5, &mode, 4);
    ok = ok && sendAll(fd, frame(0, 0x05, 0, 0, 0, payload));

    std::vector<unsigned char> in;
    ok = ok && readUntil(fd, 29, in);  // the key exchange (the negotiation answer comes first)
    EVP_PKEY* key = nullptr;
    if (ok) {
        // Attribute 1 of the key exchange: the agent's public key.
        size_t at = 26;
        while (at + 4 <= in.size()) {
            const uint16_t type = static_cast<uint16_t>(in[at] << 8 | in[at + 1]);
            if (type & 0x8000) {
                at += 4;
                continue;
            }
            const uint16_t length = static_cast<uint16_t>(in[at + 2] << 8 | in[at + 3]);
            if (type == 1) {
                const unsigned char* der = &in[at + 4];
                key = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &der, length);
            }
            at += 4u + length;
        }
    }
    std::vector<unsigned char> encrypted(512);
    size_t encryptedLength = encrypted.size();
    if (key != nullptr) {
        unsigned char keyData[36];
        ok = RAND_bytes(keyData, sizeof keyData) == 1;
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
        ok = ok && ctx != nullptr && EVP_PKEY_encrypt_init(ctx) > 0 &&
             EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
             EVP_PKEY_encrypt(ctx, encrypted.data(), &encryptedLength, keyData, sizeof keyData) > 0;
        EVP_PKEY_CTX_free(ctx);
        EVP_PKEY_free(key);
    } else {
        ok = false;
    }
    if (ok) {
        uint64_t cookie = 0;
        uint32_t requestId = 0, transportId = 0;
        std::memcpy(&cookie, &in[8], 8);
        std::memcpy(&requestId, &in[16], 4);
        std::memcpy(&transportId, &in[20], 4);
        std::vector<unsigned char> answer;
        addAttribute(answer, 2, encrypted.data(), static_cast<uint16_t>(encryptedLength));
        putU16(answer, 0x8003);
        putU16(answer, 0);  // scope: user tunnel
        ok = sendAll(fd, frame(29, 0x8C, cookie, requestId, transportId, answer));
        ok = ok && sendAll(fd, frame(15, 0x04, ~0ULL, 1, 0, {}));
        ok = ok && readUntil(fd, 15, in);
    }
    ::close(fd);
    return ok;
}

void BM_AttachFloor(benchmark::State& state)
{
    if (agent().port == 0) {
        state.SkipWithError("no stand-in agent");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!floorAttach(agent().port)) state.SkipWithError("exchange failed");
        total += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    }
    g_floorNs = total / static_cast<double>(state.iterations());
}

void BM_AttachRatio(benchmark::State& state)
{
    for (auto _ : state) {
    }
    const double floorNs = g_floorNs.load();
    const double ratio = floorNs > 0 ? g_libraryNs.load() / floorNs : 0;
    state.counters["library_over_floor"] = ratio;
    std::printf("attach latency: library %.3f ms, floor %.3f ms, ratio %.2f\n", g_libraryNs.load() / 1e6,
                floorNs / 1e6, ratio);
}

void BM_IdleWakeUps(benchmark::State& state)
{
    if (agent().port == 0 || ipcContext() == nullptr) {
        state.SkipWithError("no stand-in agent");
        return;
    }
    for (auto _ : state) {
        QuietClient client;
        AgentIfc link(&client, benchTimings(), agent().port);
        client.agent = &link;
        if (!link.AgentAttach(true, false)) state.SkipWithError("attach failed");
        const unsigned long before = link.getApiIpc()->getWakeUpCount();
        std::this_thread::sleep_for(std::chrono::seconds(10));  // the idle period measured
        state.counters["wakeups_in_10s"] = static_cast<double>(link.getApiIpc()->getWakeUpCount() - before);
    }
}

}  // namespace

BENCHMARK(BM_AttachLibrary)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();
BENCHMARK(BM_AttachFloor)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();
BENCHMARK(BM_AttachRatio)->Iterations(1);
BENCHMARK(BM_IdleWakeUps)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
