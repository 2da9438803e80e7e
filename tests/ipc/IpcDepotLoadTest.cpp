// The depot under load, in network namespaces of its own: 64 clients attach, negotiate and
// each exchange a run of requests with an echoing handler on the depot's own thread; every
// answer must come back to the client that asked, carrying its request, and the process's
// memory must not grow with the number of requests. The size comes from
// VPN_DEPOT_LOAD_REQUESTS (requests per client; a small run by default, 10 000 in the CTest
// test labelled "load").
#include "ipc/CIpcDepot.h"

#include "IpcDepotTestSupport.h"
#include "net/NetnsTestSupport.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sys/time.h>
#include <thread>

namespace ipcdepotloadtest {

using depottest::GENERAL_COOKIE;
using depottest::Wire;

constexpr unsigned int CLIENTS = 64;
constexpr unsigned int DEFAULT_REQUESTS = 300;
constexpr unsigned int REQUEST_TYPES = (1U << 0) | (1U << 12);
constexpr auto TIME_LIMIT = std::chrono::seconds(600);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// AddressSanitizer holds freed blocks back in its quarantine, and ThreadSanitizer keeps
// shadow and history for every block it has seen: the process grows by design.
constexpr bool FREED_MEMORY_IS_REUSED = false;
#else
constexpr bool FREED_MEMORY_IS_REUSED = true;
#endif

unsigned int RequestsPerClient()
{
    const char* text = std::getenv("VPN_DEPOT_LOAD_REQUESTS");
    const unsigned long n = text != nullptr ? std::strtoul(text, nullptr, 10) : 0;
    return n > 0 ? static_cast<unsigned int>(n) : DEFAULT_REQUESTS;
}

// Resident set size of this process in kB.
long ResidentKb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// Answers every request of type 12 at once with the same body, as its response.
class EchoHandler : public depottest::RecordingHandler
{
public:
    explicit EchoHandler(CIpcDepot& depot) : m_depot(depot) {}
    void OnIpcDepotMessage(CIpcMessage& request, bool, bool, bool, bool& incapable) override
    {
        incapable = false;
        CIpcMessage* raw = nullptr;
        if (CIpcMessage::buildIpcMessage(raw, request.getPayloadLength(), request.getId(), request.getType(),
                                         request.getResponseInfo(), true) != 0) {
            failures.fetch_add(1);
            return;
        }
        CIpcMessagePtr reply(raw);
        std::memcpy(reply->getPayload(), request.getPayload(), request.getPayloadLength());
        if (m_depot.writeIpc(*reply, CIpcDepot::APP_FILTER_ALL, nullptr, nullptr) != 0) failures.fetch_add(1);
        handled.fetch_add(1);
    }
    std::atomic<unsigned long> handled{0};
    std::atomic<unsigned long> failures{0};

private:
    CIpcDepot& m_depot;
};

// One client on its own thread: blocking socket, a receive time-out as its deadline.
class LoadClient
{
public:
    LoadClient(unsigned int index, unsigned int requests) : m_index(index), m_requests(requests) {}

    // Connects and negotiates. Clients attach one after another: the depot's listen queue
    // is short, and a connection that finds it full waits a second for the retry.
    bool attach()
    {
        timeval limit{30, 0};
        ::setsockopt(m_client.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        if (!m_client.connected || !m_client.send(depottest::Negotiation(REQUEST_TYPES, "load"))) {
            fail("connect");
            return false;
        }
        std::string message;
        if (!readAnswer(message) || static_cast<unsigned char>(message[25]) != 0) {
            fail("negotiation");
            return false;
        }
        return true;
    }

    void run(std::atomic<long>& midRss)
    {
        std::string message;
        for (unsigned int i = 0; i < m_requests; ++i) {
            // One attribute naming the client and the request, so a misrouted answer shows.
            const uint32_t who[2] = {m_index, i};
            const std::string payload =
                std::string("\x00\x01\x00\x08", 4) + std::string(reinterpret_cast<const char*>(who), sizeof who);
            const uint32_t requestId = i + 1;
            if (!m_client.send(Wire(22, 12, payload, GENERAL_COOKIE, requestId))) return fail("send");
            if (!readAnswer(message)) return fail("read");
            const depottest::Received got{message};
            if (!got.response() || got.id() != 22 || got.requestId() != requestId || message.substr(26) != payload) {
                return fail("misrouted answer");
            }
            ++answered;
            if (m_index == 0 && i == m_requests / 10) midRss.store(ResidentKb());
        }
    }

    unsigned int answered = 0;
    std::string failure;

private:
    void fail(const std::string& what) { failure = what; }
    // The next message that is not a notice of another client's negotiation.
    bool readAnswer(std::string& out)
    {
        for (;;) {
            while (m_buffer.size() < 26 || m_buffer.size() < totalLength()) {
                char chunk[4096];
                const ssize_t n = ::recv(m_client.fd(), chunk, sizeof chunk, 0);
                if (n <= 0) return false;
                m_buffer.append(chunk, static_cast<size_t>(n));
            }
            out = m_buffer.substr(0, totalLength());
            m_buffer.erase(0, out.size());
            const bool notice = static_cast<unsigned char>(out[25]) == 0 && m_negotiated;
            m_negotiated = true;
            if (!notice) return true;
        }
    }
    size_t totalLength() const
    {
        uint16_t header = 0;
        uint16_t payload = 0;
        std::memcpy(&header, m_buffer.data() + 4, 2);
        std::memcpy(&payload, m_buffer.data() + 6, 2);
        return static_cast<size_t>(header) + payload;
    }

    unsigned int m_index;
    unsigned int m_requests;
    depottest::RawClient m_client;
    std::string m_buffer;
    bool m_negotiated = false;
};

class IpcDepotLoadTest : public depottest::DepotFixture
{};

TEST_F(IpcDepotLoadTest, SixtyFourClientsGetEveryAnswerBackAndMemoryStaysFlat)
{
    if (!nettest::RunInOwnNamespaces(TIME_LIMIT)) return;
    StartDepot();
    const unsigned int requests = RequestsPerClient();
    EchoHandler echo(*m_depot);
    ASSERT_EQ(m_depot->registerMessageCBInterface(1U << 12, &echo), 0);

    // The owner's loop on a thread of its own, as in the agent.
    std::atomic<bool> stop{false};
    std::thread depotThread([&] {
        while (!stop.load()) pumpOnce(20);
    });
    std::atomic<long> midRss{-1};
    std::vector<std::unique_ptr<LoadClient>> clients;
    unsigned int attached = 0;
    for (unsigned int i = 0; i < CLIENTS; ++i) {
        clients.push_back(std::make_unique<LoadClient>(i, requests));
        attached += clients.back()->attach() ? 1 : 0;
    }
    std::vector<std::thread> threads;
    for (auto& c : clients) {
        threads.emplace_back([&midRss, client = c.get()] { client->run(midRss); });
    }
    for (std::thread& t : threads) t.join();
    const long endRss = ResidentKb();
    stop.store(true);
    depotThread.join();

    EXPECT_EQ(attached, CLIENTS);
    unsigned long answered = 0;
    for (const auto& c : clients) {
        EXPECT_EQ(c->failure, "") << "client " << &c - &clients[0];
        answered += c->answered;
    }
    EXPECT_EQ(answered, static_cast<unsigned long>(CLIENTS) * requests);
    EXPECT_EQ(echo.handled.load(), answered);
    EXPECT_EQ(echo.failures.load(), 0U);
    // Flat: what the last nine tenths of the run added is small against its message count.
    ASSERT_GT(midRss.load(), 0);
    if (FREED_MEMORY_IS_REUSED) {
        EXPECT_LT(endRss - midRss.load(), 16 * 1024) << "kB grown from " << midRss.load();
    }
}

}  // namespace ipcdepotloadtest
