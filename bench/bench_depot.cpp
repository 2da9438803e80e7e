// Requests per second through the IPC depot against a plain echo over the same kind of
// socket: a loopback TCP client sends a 26-byte-header request and waits for its answer,
// once to the depot on its fixed port (negotiation, routing by type to an echoing handler
// on the depot's thread, a response routed back by transport id) and once to a bare
// poll(2) echo that sends the same bytes back with the response flag set. One client and
// eight at once. The depot needs the agent's port: the program runs itself again inside a
// network namespace of its own (testbed/run-in-netns) unless it already is in one.
#include "common/CExecutionContext.h"
#include "ipc/CIpcDepot.h"
#include "ipc/CIpcMessage.h"
#include "ipc/CMessageTypeBitmapTlv.h"
#include "ipc/IIpcDepotMessageCB.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Runs two servers in this process, the depot and a bare echo, and drives both with the same
// client loop so that the difference between the two results is the depot's own cost. Frame builds
// a request by hand, RoundTrips sends it and blocks in ReadMessage until the answer is in. Both
// servers start in main before the benchmarks run and work on their own threads. The type number
// 12 ties the parts together: the handler's registration, the client's negotiation and the framed
// requests must agree on it.
constexpr auto DEPOT_CONTEXT = static_cast<CExecutionContext::INSTANCE_ID>(45);
constexpr const char* INSIDE_ENV = "VPN_DEPOT_BENCH_IN_NAMESPACE";
constexpr uint64_t GENERAL_COOKIE = ~static_cast<uint64_t>(0);

// Lays out the header in host byte order: 4 bytes of tag, 2 of header length, 2 of payload length,
// 8 of cookie, 4 of request id, 4 of zero, then the type byte at offset 24 and the id at offset
// 25, 26 in all. ReadMessage, the echo and RoundTrips index these offsets directly, so a change
// here must be made there too. The payload length is cast to 16 bits, so a payload must stay
// within 65535 bytes.
std::string Frame(unsigned int id, unsigned int typeByte, const std::string& payload, uint64_t cookie,
                  uint32_t requestId)
{
    std::string out("ONRZ", 4);
    // Appends as many bytes as the argument's type has, so the casts in the calls below fix the
    // field widths.
    auto put = [&out](const auto& v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); };
    put(static_cast<uint16_t>(26));
    put(static_cast<uint16_t>(payload.size()));
    put(cookie);
    put(requestId);
    put(static_cast<uint32_t>(0));
    out.push_back(static_cast<char>(typeByte));
    out.push_back(static_cast<char>(id));
    return out + payload;
}

// A stream socket may deliver a message in pieces, so this loops until n bytes are in. A closed
// connection and a socket error both give false; n = 0 succeeds without touching the socket, which
// is what a message without payload needs.
bool RecvAll(int fd, char* buffer, size_t n)
{
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::recv(fd, buffer + got, n - got, 0);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// One whole message; false when the connection ended.
bool ReadMessage(int fd, std::string& out)
{
    char header[26];
    if (!RecvAll(fd, header, sizeof header)) return false;
    uint16_t payload = 0;
    // Offset 6 is the payload length that Frame writes: 12 for kBody, so the whole message is 38
    // bytes. The tag and the header length are not checked.
    std::memcpy(&payload, header + 6, 2);
    out.assign(header, sizeof header);
    out.resize(sizeof header + payload);
    return RecvAll(fd, out.data() + sizeof header, payload);
}

// Returns a connected loopback socket that the caller must close, or -1 with nothing left open.
int Connect(unsigned short port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    // Without this, Nagle's algorithm could hold back small writes and the round trip would
    // measure that delay.
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

class EchoHandler : public IIpcDepotMessageCB
{
public:
    explicit EchoHandler(CIpcDepot& depot) : m_depot(depot) {}
    void OnIpcDepotMessage(CIpcMessage& request, bool, bool, bool, bool& incapable) override
    {
        incapable = false;
        CIpcMessage* raw = nullptr;
        // The reply takes over the request's id, type and response info; the last is what leads it
        // back to the client that asked.
        if (CIpcMessage::buildIpcMessage(raw, request.getPayloadLength(), request.getId(), request.getType(),
                                         request.getResponseInfo(), true) != 0) {
            return;
        }
        CIpcMessagePtr reply(raw);
        std::memcpy(reply->getPayload(), request.getPayload(), request.getPayloadLength());
        m_depot.writeIpc(*reply, CIpcDepot::APP_FILTER_ALL, nullptr, nullptr);
    }
    void OnMasterAppRegistered(CMessageTypeBitmapTlv&) override {}
    void OnMasterAppDeregistered() override {}
    void OnMgmtAppRegistered(CMessageTypeBitmapTlv&) override {}
    void OnMgmtAppDeregistered() override {}
    void QueryActiveClientPolicy(unsigned int& policy) override { policy = 0; }

private:
    CIpcDepot& m_depot;
};

// The depot and its owner's loop, for the whole run.
class DepotServer
{
public:
    DepotServer()
    {
        CExecutionContext::CreateMultitonInstance(m_context, DEPOT_CONTEXT);
        CIpcDepot::CreateSingletonInstance(m_depot);
        m_echo = std::make_unique<EchoHandler>(*m_depot);
        // Registered before listening starts, so a request of type 12 finds its handler from the
        // first connection on.
        m_depot->registerMessageCBInterface(1U << 12, m_echo.get());
        ok = m_depot->initiateIpcListening(DEPOT_CONTEXT, IPCDEPOT_ID_VPN_AGENT) == 0;
        // Started last, when the context and depot pointers it uses are set. It starts even if
        // listening failed, so the destructor can join it in either case.
        m_thread = std::thread([this] {
            while (!m_stop.load()) {
                m_context->WaitOnTimersAndEvents(20, false);
                CIpcDepot::cleanupDepot();
            }
        });
    }
    ~DepotServer()
    {
        // The loop sees the flag once its current wait returns. The join comes before the releases
        // because the thread still uses the context and the depot; m_echo is destroyed after this
        // body, so it outlives the depot's use of it.
        m_stop.store(true);
        m_thread.join();
        m_depot->terminateIpcListening();
        m_depot->releaseInstance();
        m_context->releaseInstance();
    }
    bool ok = false;

private:
    CExecutionContext* m_context = nullptr;
    CIpcDepot* m_depot = nullptr;
    std::unique_ptr<EchoHandler> m_echo;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A bare echo: every message comes back unchanged but for the response flag.
class PlainEcho
{
public:
    PlainEcho()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is left at 0, so the kernel picks a free one and getsockname reports it. This
        // happens before the thread starts, so port is fixed once the constructor returns.
        socklen_t length = sizeof a;
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_listener, 64);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
        ::pipe2(m_wake, O_CLOEXEC);
        m_thread = std::thread([this] { loop(); });
    }
    ~PlainEcho()
    {
        ::write(m_wake[1], "x", 1);
        m_thread.join();
        for (int fd : {m_listener, m_wake[0], m_wake[1]}) ::close(fd);
    }
    unsigned short port = 0;

private:
    void loop()
    {
        // Owned by this thread alone, so it needs no lock.
        std::vector<int> clients;
        for (;;) {
            // Rebuilt on every pass, with the clients from index 2 on. A client accepted in this
            // pass is polled from the next.
            std::vector<pollfd> fds{{m_wake[0], POLLIN, 0}, {m_listener, POLLIN, 0}};
            for (int c : clients) fds.push_back({c, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[0].revents != 0) break;
            if (fds[1].revents != 0) {
                const int c = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                int on = 1;
                if (c >= 0) ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                if (c >= 0) clients.push_back(c);
            }
            for (size_t i = 2; i < fds.size(); ++i) {
                if (fds[i].revents == 0) continue;
                std::string m;
                if (!ReadMessage(fds[i].fd, m)) {
                    ::close(fds[i].fd);
                    // Found by value, since an earlier removal in the same pass shifts clients
                    // against fds.
                    clients.erase(std::find(clients.begin(), clients.end(), fds[i].fd));
                    continue;
                }
                // Offset 24 is the type byte: 12 (0x0c) goes back as 0x8c.
                m[24] = static_cast<char>(m[24] | 0x80);
                ::send(fds[i].fd, m.data(), m.size(), MSG_NOSIGNAL);
            }
        }
        for (int c : clients) ::close(c);
    }

    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
};

DepotServer* g_depot = nullptr;
// Benchmark functions receive just their State, so main passes the server through this pointer.
PlainEcho* g_echo = nullptr;

// The explicit length keeps the zero bytes, at which a plain C string would end.
const std::string kBody = std::string("\x00\x01\x00\x08", 4) + std::string(8, 'r');

void RoundTrips(benchmark::State& state, int fd)
{
    uint32_t requestId = 0;
    std::string answer;
    for (auto _ : state) {
        const std::string request = Frame(22, 12, kBody, GENERAL_COOKIE, ++requestId);
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
            state.SkipWithError("send failed");
            break;
        }
        // Skips the notices of other clients' negotiation.
        do {
            if (!ReadMessage(fd, answer)) {
                state.SkipWithError("connection ended");
                break;
            }
        } while (static_cast<unsigned char>(answer[25]) == 0);
        benchmark::DoNotOptimize(answer);
    }
    state.counters["requests/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DepotRequest(benchmark::State& state)
{
    const int fd = Connect(CIpcTransport::VPN_AGENT_DEPOT_PORT);
    long rc = -1;
    // Bit 12 matches the type of the requests in RoundTrips. The exchange runs before the timed
    // loop, so its cost is not counted.
    CMessageTypeBitmapTlv negotiation(rc, (1U << 0) | (1U << 12));
    negotiation.SetApplicationName("bench");
    CIpcMessage* raw = nullptr;
    negotiation.getIpcMessage(raw);
    CIpcMessagePtr message(raw);
    std::string answer;
    if (fd < 0 || rc != 0 || !message ||
        ::send(fd, message->getBytes(), message->getTotalLength(), MSG_NOSIGNAL) < 0 || !ReadMessage(fd, answer)) {
        state.SkipWithError("no depot");
        if (fd >= 0) ::close(fd);
        return;
    }
    RoundTrips(state, fd);
    ::close(fd);
}

void BM_PlainEcho(benchmark::State& state)
{
    const int fd = Connect(g_echo->port);
    if (fd < 0) {
        state.SkipWithError("no echo");
        return;
    }
    RoundTrips(state, fd);
    ::close(fd);
}

// Clients spend much of a round trip asleep in recv, which CPU time would miss, so rates are based
// on wall time.
BENCHMARK(BM_DepotRequest)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_PlainEcho)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    // The variable is set before execv, so the new process inherits it and goes on to the
    // benchmarks instead of starting itself again.
    if (std::getenv(INSIDE_ENV) == nullptr) {
        // Again, inside a network namespace of its own.
        ::setenv(INSIDE_ENV, "1", 1);
        std::vector<char*> args{const_cast<char*>("/bin/bash"), const_cast<char*>(DEPOT_BENCH_RUN_IN_NETNS)};
        char self[4096] = {};
        // readlink adds no terminator; the zeroed buffer and the byte held back supply it.
        if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;
        args.push_back(self);
        for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execv("/bin/bash", args.data());
        std::perror("execv");
        return 1;
    }
    ::signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    DepotServer depot;
    PlainEcho echo;
    if (!depot.ok) {
        std::fprintf(stderr, "bench_depot: the depot cannot listen on its port\n");
        return 1;
    }
    // Both servers are locals of main, so these pointers hold for as long as the benchmarks run.
    g_depot = &depot;
    g_echo = &echo;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
