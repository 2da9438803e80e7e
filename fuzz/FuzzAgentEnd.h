// Shared by the fuzz targets that talk to the library as the agent does, over a real agent
// link: the agent's end of one link on a loopback listener of the harness's (it answers the
// opening - the negotiation with the full grant, the key exchange, the first state - then
// reads and writes whole frames), and what every such harness makes once for the process
// (execution context 0, the key manager whose RSA key pair is also the agent's, the listener
// and the link timings). Every wait is bounded: a link that stalls for 10 s is a hang, and the
// harness aborts naming the step. Used from the fuzzer's thread only.
#pragma once

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/CExecutionContext.h"
#include "crypt/CSingletonObfuscationMgr.h"
#include "ipc/AgentIfc.h"
#include "ipc/ApiIpcTimings.h"
#include "ipc/CIpcMessage.h"
#include "ipc/CKeyExchangeTLV.h"
#include "ipc/CMessageTypeBitmapTlv.h"
#include "ipc/CStateTlv.h"

namespace fuzzagent {

using Clock = std::chrono::steady_clock;

constexpr int LINK_WAIT_MS = 10000;
constexpr unsigned int FULL_BITMAP = 0x151D;
constexpr size_t HEADER = CIpcMessage::HEADER_LENGTH;

[[noreturn]] inline void harnessFailure(const char* what)
{
    std::fprintf(stderr, "agent link: %s\n", what);
    std::abort();
}

// Waits until p has an event or the deadline passes. libFuzzer's timer signal interrupts
// poll now and then: an interrupted wait goes on with the time that is left.
inline bool waitFor(pollfd& p, Clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        const int n = ::poll(&p, 1, static_cast<int>(left));
        if (n > 0) return true;
        if (n == 0 || errno != EINTR) return false;
    }
}

inline Clock::time_point linkDeadline()
{
    return Clock::now() + std::chrono::milliseconds(LINK_WAIT_MS);
}

template <class Message>
std::vector<uint8_t> wireBytes(Message& message)
{
    CIpcMessage* raw = nullptr;
    if (message.getIpcMessage(raw) != 0) harnessFailure("cannot build a frame");
    CIpcMessagePtr owned(raw);
    return std::vector<uint8_t>(owned->getBytes(), owned->getBytes() + owned->getTotalLength());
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

    int m_fd = -1;
    std::vector<uint8_t> m_received;
    bool m_closedByLibrary = false;
};

// Made once per process by a harness: execution context 0, one reference to the key manager
// (so that its RSA key pair is generated once; its public half is also the agent's key), the
// loopback listener the library connects to, and link timings whose back-off outlives an
// input, so that no reconnection races the teardown.
class LinkSetup
{
public:
    LinkSetup()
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
        publicKey = std::move(key);

        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t addressLength = sizeof address;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 4) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &addressLength) != 0) {
            harnessFailure("cannot listen on a loopback port");
        }
        port = ntohs(address.sin_port);

        timings.negotiationTimeoutMs = LINK_WAIT_MS;
        timings.firstStateTimeoutMs = LINK_WAIT_MS;
        timings.peerCloseTimeoutMs = LINK_WAIT_MS;
        timings.backoffMs.fill(600000);
    }

    // The symmetric keys an input's key exchanges added.
    void forgetInputKeys() { m_keys->DeleteSymmetricKeys(); }

    std::vector<uint8_t> publicKey;
    int listener = -1;
    unsigned short port = 0;
    ApiIpcTimings timings;

private:
    CExecutionContext* m_context = nullptr;
    CSingletonObfuscationMgr* m_keys = nullptr;
};

// Attaches agent to an agent end on the harness's listener: the attach runs on a thread of
// its own while the end answers the opening. Aborts naming the step that failed.
inline std::unique_ptr<AgentEnd> attachThrough(AgentIfc& agent, const LinkSetup& link)
{
    std::atomic<bool> attached{false};
    std::thread attacher([&] { attached = agent.AgentAttach(true, false); });
    auto end = std::make_unique<AgentEnd>(link.listener);
    const char* failed = end->open(link.publicKey);
    if (failed != nullptr) end->reset();  // so that the attach gives up at once
    attacher.join();
    if (failed != nullptr) harnessFailure(failed);
    if (!attached.load()) harnessFailure("the attach failed after a whole opening");
    return end;
}

}  // namespace fuzzagent
