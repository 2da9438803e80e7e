// Fuzz target for the agent link's dispatch: the input is what the agent sends once the link
// is open, and it reaches ApiIpc the way the agent's bytes always do, through the transport's
// two-step reader (header checks, payload read, response matching) into
// ApiIpc::OnIpcMessageReceived and its handlers, with an API core that records every call.
//
// Each input gets a link of its own, so inputs do not leak state into each other: an AgentIfc
// (with its ApiIpc and IPC thread) attaches to an in-process agent on a loopback port, which
// answers the negotiation with the full grant, runs the key exchange and answers the first
// state request (Connected). Then the agent writes the input, completed so that the reader
// is sure to stop at its end: a frame cut short is padded to its announced length (a header
// with 0xFF, a payload with zeros), and a header with a wrong magic follows. The input has
// been consumed when the library closes the link (its closing message, or the end of the
// stream); the agent then resets the connection, which leaves no TIME_WAIT behind to slow
// down the listener-owner check of later inputs, and the AgentIfc is destroyed, joining the
// IPC thread. The back-off is set beyond the life of an input, so no reconnection races the
// teardown. A link that does not open or close within 10 s is a hang: the harness aborts and
// names the step.
//
// Process-wide and made once: execution context 0, and one reference to the key manager so
// that its RSA key pair is generated once; its public half is also the agent's key. The
// symmetric keys each input's key exchanges add are deleted after the input.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/CExecutionContext.h"
#include "common/MsgCatalog.h"
#include "common/MsgWithArg.h"
#include "crypt/CSingletonObfuscationMgr.h"
#include "ipc/AgentIfc.h"
#include "ipc/ApiIpcTimings.h"
#include "ipc/CIpcMessage.h"
#include "ipc/CKeyExchangeTLV.h"
#include "ipc/CMessageTypeBitmapTlv.h"
#include "ipc/CStateTlv.h"
#include "ipc/IAgentClientIfc.h"
#include "vpnapi/ConnectPromptInfo.h"
#include "vpnapi/VPNStats.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int LINK_WAIT_MS = 10000;
constexpr unsigned int FULL_BITMAP = 0x151D;
constexpr size_t HEADER = CIpcMessage::HEADER_LENGTH;

[[noreturn]] void harnessFailure(const char* what)
{
    std::fprintf(stderr, "fuzz_agentdispatch: %s\n", what);
    std::abort();
}

// Waits until p has an event or the deadline passes. libFuzzer's timer signal interrupts
// poll now and then: an interrupted wait goes on with the time that is left.
bool waitFor(pollfd& p, Clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        const int n = ::poll(&p, 1, static_cast<int>(left));
        if (n > 0) return true;
        if (n == 0 || errno != EINTR) return false;
    }
}

Clock::time_point linkDeadline()
{
    return Clock::now() + std::chrono::milliseconds(LINK_WAIT_MS);
}

// The API core: every call becomes a line; notices are formatted as the application would.
class RecordingApiCore : public IAgentClientIfc
{
public:
    AgentIfc* agent = nullptr;

    void initState(VPNState state, VPNState, VPNSubState) override { record("initState", state); }
    void setState(VPNState state, VPNState, VPNSubState, bool, bool) override { record("setState", state); }
    VPNState getCurrentState() override
    {
        return agent != nullptr ? AgentIfc::convertState(agent->getCurrentState()) : STATE_UNKNOWN;
    }
    std::string getStateText(VPNState, VPNSubState, NETENV_STATE, const std::string& host) override
    {
        return "state " + host;
    }
    void setNetworkStates(NETENV_STATE environment, NETCTRL_STATE control, NETWORK_TYPE type, bool, bool) override
    {
        m_netEnv = environment;
        m_netCtrl = control;
        m_netType = type;
        record("network", environment);
    }
    NETENV_STATE getCurrentNetEnvState() override { return m_netEnv; }
    NETCTRL_STATE getCurrentNetCtrlState() override { return m_netCtrl; }
    NETWORK_TYPE getCurrentNetType() override { return m_netType; }
    void notice(const std::string& text, MessageType type, bool, bool, bool, bool) override
    {
        record("notice " + text, type);
    }
    void notice(const MsgWithArg& text, MessageType type, bool, bool, bool, bool) override
    {
        std::string formatted;
        MsgWithArg copy(text);
        MsgCatalog::getMessage(copy, formatted, false);
        record("notice " + formatted, type);
    }
    void ExitNotice(const std::string& text, int exitCode) override { record("exit " + text, exitCode); }
    void setWMHint(WMHint hint, WMHintReason) override { record("wmhint", hint); }
    void setStats(VPNStats& stats) override
    {
        VPNStats copy(stats);  // walks every list the update made
        record("stats", 0);
    }
    void deliverActiveHost(const std::string& host, ConnectProtocolType protocol, bool) override
    {
        record("host " + host, protocol);
    }
    long setUserPrompt(ConnectPromptInfo& prompt) override
    {
        record("prompt", static_cast<long>(prompt.countPromptEntry()));
        return 0;
    }
    long exportStats(const VPNStats&, const std::string& path) override
    {
        record("export " + path, 0);
        return 0;
    }
    bool handleIpcMessage(CIpcMessage* message) override
    {
        record("forward", message != nullptr ? static_cast<long>(message->getId()) : -1L);
        return false;
    }
    bool isVPNServiceReady() override { return true; }
    bool connect(std::string host, unsigned int reason) override
    {
        record("connect " + host, reason);
        return false;
    }
    std::string getDefaultHostName() override { return "default.example"; }
    bool isConnectRequestActive() override { return false; }
    void startAHS(unsigned int reason, const ProxyIfc&) override { record("ahs", reason); }
    bool isAHSHasRun() override { return true; }
    bool IsAHSCachingRestricted() override { return false; }
    void activateConnectMgrTunnelInitiationCompletionEvent() override { record("tunnelInitiationDone", 0); }
    void setExternalSSOLogoutUrlFromAgent(const std::string& url) override { record("ssoLogout " + url, 0); }
    bool isOperatingMode(OperatingMode mode) override { return (m_modes.load() & mode) != 0; }
    void setOperatingMode(OperatingMode mode) override { m_modes |= mode; }
    void unsetOperatingMode(OperatingMode mode) override { m_modes &= ~static_cast<uint32_t>(mode); }
    bool isStandaloneConnection() override { return false; }
    bool suppressConnectionErrorPopups() override { return false; }
    bool isLastConnectType(ConnectPromptType) override { return false; }
    bool CanRemediateCaptivePortal() override { return false; }
    IAgentScriptingIfc* getScriptingMgr() override { return nullptr; }

private:
    // Called on the IPC thread and on the attaching thread.
    void record(const std::string& line, long value)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_lines.push_back(line + " " + std::to_string(value));
    }

    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::atomic<uint32_t> m_modes{OM_CLI};
    std::atomic<NETENV_STATE> m_netEnv{NETENV_ACCESSIBLE};
    std::atomic<NETCTRL_STATE> m_netCtrl{NETCTRL_AVAILABLE};
    std::atomic<NETWORK_TYPE> m_netType{NETWORK_UNTRUSTED};
};

template <class Message>
std::vector<uint8_t> wireBytes(Message& message)
{
    CIpcMessage* raw = nullptr;
    if (message.getIpcMessage(raw) != 0) harnessFailure("cannot build an opening frame");
    CIpcMessagePtr owned(raw);
    return std::vector<uint8_t>(owned->getBytes(), owned->getBytes() + owned->getTotalLength());
}

// The input as written: every frame completed, then a header the reader refuses.
std::vector<uint8_t> completedInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> out(data, data + size);
    size_t at = 0;
    while (at < out.size()) {
        if (out.size() - at < HEADER) out.resize(at + HEADER, 0xFF);
        unsigned int total = 0;
        if (CIpcMessage::checkIpcHeader(out.data() + at, HEADER, total) != 0) break;
        if (out.size() - at < total) out.resize(at + total, 0);
        at += total;
    }
    const uint8_t refused[HEADER] = {'X', 'X', 'X', 'X', HEADER, 0};
    out.insert(out.end(), refused, refused + HEADER);
    return out;
}

// The agent's end of one link: accepted from the harness's listener, used by the fuzzer's
// thread only, every wait bounded.
class AgentEnd
{
public:
    explicit AgentEnd(int listener)
    {
        pollfd p{listener, POLLIN, 0};
        if (waitFor(p, linkDeadline())) m_fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (m_fd >= 0) {
            const int one = 1;
            ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            quickAck();
        }
    }
    // A reset instead of an orderly close: no TIME_WAIT on either end.
    ~AgentEnd() { reset(); }
    AgentEnd(const AgentEnd&) = delete;
    AgentEnd& operator=(const AgentEnd&) = delete;

    // Negotiation answer (full grant), key exchange, first state (Connected). Null, or the
    // step that failed.
    const char* open(const std::vector<uint8_t>& publicKey)
    {
        if (m_fd < 0) return "the library did not connect";
        CIpcMessagePtr request = readFrame(IPC_MESSAGE_ID_MESSAGE_TYPE_BITMAP);
        if (!request) return "no negotiation request";
        long rc = 0;
        CMessageTypeBitmapTlv grant(rc, FULL_BITMAP);
        if (rc != 0 || grant.SetNotificationFlag(false) != 0 || grant.SetActiveClientPolicy(0) != 0 ||
            grant.SetNumSameAppRegistration(0) != 0 || !write(wireBytes(grant))) {
            return "cannot send the grant";
        }
        CKeyExchangeTLV keyRequest(rc, CIpcResponseInfo::GeneralCallbackCookie());
        if (rc != 0 || keyRequest.SetPublicKey(publicKey.data(), static_cast<unsigned int>(publicKey.size())) != 0 ||
            keyRequest.SetVpnTunnelScope(VPN_TUNNEL_SCOPE_USER) != 0 || !write(wireBytes(keyRequest))) {
            return "cannot send the key exchange";
        }
        if (!readFrame(IPC_MESSAGE_ID_KEY_EXCHANGE)) return "no key answer";
        request = readFrame(IPC_MESSAGE_ID_STATE);
        if (!request) return "no state request";
        CStateTlv state(rc, request->getResponseInfo());
        if (rc != 0 || state.setSessionState(STATE_CONNECTED) != 0 ||
            state.setSessionSubState(VPNCON_SUBSTATE_NORMAL) != 0 || state.setNetEnvState(NETENV_ACCESSIBLE) != 0 ||
            state.setNetCtrlState(NETCTRL_AVAILABLE) != 0 || state.setNetType(NETWORK_UNTRUSTED) != 0 ||
            !write(wireBytes(state))) {
            return "cannot send the state";
        }
        return nullptr;
    }

    // Resets the connection now (the destructor's close, earlier).
    void reset()
    {
        if (m_fd < 0) return;
        const linger reset{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(m_fd);
        m_fd = -1;
    }

    // Writes the bytes while reading what the library sends meanwhile (its answers), so that
    // neither side can stall the other on a full socket buffer. Stops early when the library
    // closes.
    void feed(const std::vector<uint8_t>& bytes)
    {
        size_t done = 0;
        while (done < bytes.size() && !m_closedByLibrary) {
            pollfd p{m_fd, POLLIN | POLLOUT, 0};
            if (!waitFor(p, linkDeadline())) harnessFailure("the link stalled while the input was written");
            if ((p.revents & POLLIN) != 0) drain();
            if ((p.revents & POLLOUT) != 0 && !m_closedByLibrary) {
                const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) {
                    done += static_cast<size_t>(n);
                } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    m_closedByLibrary = true;  // reset by the library
                }
            }
            if ((p.revents & (POLLERR | POLLHUP)) != 0 && (p.revents & POLLIN) == 0) m_closedByLibrary = true;
        }
    }

    // Until the library sends its closing message or ends the stream.
    void waitForLibraryClose()
    {
        const auto deadline = linkDeadline();
        while (!m_closedByLibrary) {
            pollfd p{m_fd, POLLIN, 0};
            if (!waitFor(p, deadline)) harnessFailure("the library did not close the link after the input");
            drain();
        }
    }

private:
    // The library writes with Nagle's algorithm on: a small frame written right after
    // another waits for the acknowledgement of the first, which a delayed ACK holds back for
    // up to 40 ms. Acknowledging at once keeps each input to a millisecond or so. The kernel
    // leaves quick-ACK mode on its own, so it is asked for again before every read.
    void quickAck()
    {
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    }

    // Appends what is there to m_received; false when the library closed or reset its end.
    bool receive()
    {
        quickAck();
        uint8_t chunk[16384];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            m_closedByLibrary = true;
            return false;
        }
        if (n > 0) m_received.insert(m_received.end(), chunk, chunk + n);
        return true;
    }

    // Once the input is on its way: reads what the library sends and looks through its
    // frames for the closing message.
    void drain()
    {
        if (!receive()) return;
        while (m_received.size() >= HEADER) {
            unsigned int total = 0;
            if (CIpcMessage::checkIpcHeader(m_received.data(), HEADER, total) != 0) {
                harnessFailure("the library wrote a malformed frame");
            }
            if (m_received.size() < total) break;
            if (m_received[HEADER - 1] == IPC_MESSAGE_ID_IPC_CLOSING) m_closedByLibrary = true;
            m_received.erase(m_received.begin(), m_received.begin() + total);
        }
    }

    // The next whole frame of that id from the library (others are skipped), or null.
    CIpcMessagePtr readFrame(IPC_MESSAGE_ID id)
    {
        const auto deadline = linkDeadline();
        for (;;) {
            if (m_received.size() >= HEADER) {
                unsigned int total = 0;
                if (CIpcMessage::checkIpcHeader(m_received.data(), HEADER, total) != 0) return nullptr;
                if (m_received.size() >= total) {
                    CIpcMessage* raw = nullptr;
                    unsigned int consumed = 0;
                    if (CIpcMessage::parseIpcMessage(raw, m_received.data(), total, consumed) != 0) return nullptr;
                    CIpcMessagePtr message(raw);
                    m_received.erase(m_received.begin(), m_received.begin() + total);
                    if (message->getId() == id) return message;
                    continue;
                }
            }
            pollfd p{m_fd, POLLIN, 0};
            if (!waitFor(p, deadline) || !receive()) return nullptr;
        }
    }

    bool write(const std::vector<uint8_t>& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    int m_fd = -1;
    std::vector<uint8_t> m_received;
    bool m_closedByLibrary = false;
};

class Harness
{
public:
    Harness()
    {
        if (CExecutionContext::CreateMultitonInstance(m_context, CExecutionContext::INSTANCE_ID_IPC_THREAD) != 0) {
            harnessFailure("cannot create execution context 0");
        }
        if (CSingletonObfuscationMgr::createSingletonInstance(m_keys, nullptr, 0, false) != 0 || m_keys == nullptr) {
            harnessFailure("cannot create the key manager");
        }
        // Taken before any key exchange replaces the manager's key by the agent's.
        std::vector<uint8_t> key(4096);
        unsigned int length = static_cast<unsigned int>(key.size());
        if (m_keys->GetPublicKey(key.data(), length) != 0) harnessFailure("cannot read the public key");
        key.resize(length);
        m_publicKey = std::move(key);

        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t addressLength = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 4) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &addressLength) != 0) {
            harnessFailure("cannot listen on a loopback port");
        }
        m_port = ntohs(address.sin_port);

        m_timings.negotiationTimeoutMs = LINK_WAIT_MS;
        m_timings.firstStateTimeoutMs = LINK_WAIT_MS;
        m_timings.peerCloseTimeoutMs = LINK_WAIT_MS;
        m_timings.backoffMs.fill(600000);
    }

    void run(const uint8_t* data, size_t size)
    {
        {
            RecordingApiCore core;
            AgentIfc agent(&core, m_timings, m_port);
            core.agent = &agent;
            std::atomic<bool> attached{false};
            std::thread attacher([&] { attached = agent.AgentAttach(true, false); });
            AgentEnd end(m_listener);
            const char* failed = end.open(m_publicKey);
            if (failed != nullptr) end.reset();  // so that the attach gives up at once
            attacher.join();
            if (failed != nullptr) harnessFailure(failed);
            if (!attached.load()) harnessFailure("the attach failed after a whole opening");
            end.feed(completedInput(data, size));
            end.waitForLibraryClose();
        }  // the reset, then the IPC thread is joined
        m_keys->DeleteSymmetricKeys();
    }

private:
    CExecutionContext* m_context = nullptr;
    CSingletonObfuscationMgr* m_keys = nullptr;
    std::vector<uint8_t> m_publicKey;
    int m_listener = -1;
    unsigned short m_port = 0;
    ApiIpcTimings m_timings;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Never destroyed: the process ends with it.
    static Harness* harness = new Harness();
    harness->run(data, size);
    return 0;
}
