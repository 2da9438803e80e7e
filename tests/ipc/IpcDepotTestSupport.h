// Shared pieces of the depot tests: a fixture that runs the depot on an execution context
// pumped by the test thread (inside network namespaces of its own, for the fixed port),
// plain loopback clients that speak the wire format byte by byte, and a recording handler.
#pragma once

#include "ipc/CIpcDepot.h"
#include "ipc/CIpcMessage.h"
#include "ipc/CMessageTypeBitmapTlv.h"
#include "ipc/IIpcDepotMessageCB.h"

#include "IpcTestUtil.h"
#include "common/LogTestSupport.h"
#include "net/NetnsTestSupport.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace depottest {

constexpr auto WAIT_LIMIT = std::chrono::seconds(20);
constexpr auto DEPOT_CONTEXT = static_cast<CExecutionContext::INSTANCE_ID>(43);
constexpr uint64_t GENERAL_COOKIE = ~static_cast<uint64_t>(0);

// A message on the wire: header in host order, then payload.
inline std::string Wire(unsigned int id, unsigned int type, const std::string& payload = "", uint64_t cookie = 0,
                        uint32_t requestId = 0, bool response = false, uint32_t transportId = 0)
{
    std::string out("ONRZ", 4);
    auto put = [&out](const auto& value) { out.append(reinterpret_cast<const char*>(&value), sizeof value); };
    put(static_cast<uint16_t>(26));
    put(static_cast<uint16_t>(payload.size()));
    put(cookie);
    put(requestId);
    put(transportId);
    out.push_back(static_cast<char>(type | (response ? 0x80 : 0)));
    out.push_back(static_cast<char>(id));
    return out + payload;
}

inline std::string Bytes(const CIpcMessage& m)
{
    return std::string(reinterpret_cast<const char*>(m.getBytes()), m.getTotalLength());
}

// A client's negotiation request.
inline std::string Negotiation(unsigned int bitmap, const std::string& app)
{
    long rc = -1;
    CMessageTypeBitmapTlv m(rc, bitmap);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(m.SetApplicationName(app), 0);
    EXPECT_EQ(m.SetPID(static_cast<int>(::getpid())), 0);
    CIpcMessagePtr msg = ipctest::serialise(m);
    return msg ? Bytes(*msg) : std::string();
}

// A message read back from the wire.
struct Received
{
    std::string bytes;
    unsigned int id() const { return static_cast<unsigned char>(bytes[25]); }
    unsigned int type() const { return static_cast<unsigned char>(bytes[24]) & 0x1F; }
    bool response() const { return (static_cast<unsigned char>(bytes[24]) & 0x80) != 0; }
    template <class T>
    T field(size_t offset) const
    {
        T v{};
        std::memcpy(&v, bytes.data() + offset, sizeof v);
        return v;
    }
    uint32_t requestId() const { return field<uint32_t>(16); }
    uint32_t transportId() const { return field<uint32_t>(20); }
    CIpcMessagePtr message() const
    {
        CIpcMessage* raw = nullptr;
        unsigned int consumed = 0;
        EXPECT_EQ(CIpcMessage::parseIpcMessage(raw, reinterpret_cast<const unsigned char*>(bytes.data()),
                                               static_cast<unsigned int>(bytes.size()), consumed),
                  0);
        return CIpcMessagePtr(raw);
    }
    // A negotiation answer or notice: bitmap, name, notification flag.
    bool negotiation(unsigned int& bitmap, std::string& app, bool& notification) const
    {
        CIpcMessagePtr m = message();
        if (!m) return false;
        long rc = -1;
        CMessageTypeBitmapTlv t(rc, *m);
        if (rc != 0 || t.GetMessageTypeBitmap(bitmap) != 0) return false;
        app.clear();
        t.GetApplicationName(app);
        notification = false;
        t.GetNotificationFlag(notification);
        return true;
    }
};

// A plain blocking loopback client of the depot's port; reads are non-blocking so that
// the test thread can pump the depot between them.
class RawClient
{
public:
    RawClient()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(CIpcTransport::VPN_AGENT_DEPOT_PORT);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        int on = 1;
        if (connected) ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~RawClient()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool send(const std::string& bytes) const
    {
        return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Takes what has arrived, without waiting; false once the depot closed the connection.
    bool take()
    {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                m_in.append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (n == 0) closed = true;
            return !closed;
        }
    }
    // One whole message taken off the front of what arrived.
    bool next(Received& out)
    {
        take();
        if (m_in.size() < 26) return false;
        uint16_t header = 0;
        uint16_t payload = 0;
        std::memcpy(&header, m_in.data() + 4, 2);
        std::memcpy(&payload, m_in.data() + 6, 2);
        const size_t total = static_cast<size_t>(header) + payload;
        if (m_in.size() < total) return false;
        out.bytes = m_in.substr(0, total);
        m_in.erase(0, total);
        return true;
    }
    bool pending() const { return !m_in.empty(); }
    int fd() const { return m_fd; }

    bool connected = false;
    bool closed = false;

private:
    int m_fd = -1;
    std::string m_in;
};

// A handler that records what reaches it and answers as told.
class RecordingHandler : public IIpcDepotMessageCB
{
public:
    struct Seen
    {
        std::string bytes;
        bool master, diminished, management;
    };
    void OnIpcDepotMessage(CIpcMessage& message, bool fromMaster, bool fromDiminished, bool fromManagement,
                           bool& incapable) override
    {
        seen.push_back({Bytes(message), fromMaster, fromDiminished, fromManagement});
        incapable = answerIncapable;
        if (onMessage) onMessage(message);
    }
    void OnMasterAppRegistered(CMessageTypeBitmapTlv&) override { events.push_back("master+"); }
    void OnMasterAppDeregistered() override { events.push_back("master-"); }
    void OnMgmtAppRegistered(CMessageTypeBitmapTlv&) override { events.push_back("mgmt+"); }
    void OnMgmtAppDeregistered() override { events.push_back("mgmt-"); }
    void QueryActiveClientPolicy(unsigned int& p) override { p = policy; }

    std::vector<Seen> seen;
    std::vector<std::string> events;
    bool answerIncapable = false;
    unsigned int policy = 0;
    std::function<void(CIpcMessage&)> onMessage;
};

// The depot listening on its port on a context that the test thread pumps.
class DepotFixture : public CapturedLogTest
{
protected:
    // Call first in each test body, after RunInOwnNamespaces.
    void StartDepot()
    {
        nettest::Ip({"link", "set", "lo", "up"});
        startLog();
        ASSERT_EQ(CExecutionContext::CreateMultitonInstance(m_context, DEPOT_CONTEXT), 0);
        ASSERT_EQ(CIpcDepot::CreateSingletonInstance(m_depot), 0);
        ASSERT_EQ(m_depot->initiateIpcListening(DEPOT_CONTEXT, IPCDEPOT_ID_VPN_AGENT), 0);
    }
    void TearDown() override
    {
        if (m_depot != nullptr) {
            m_depot->terminateIpcListening();
            m_depot->releaseInstance();
        }
        if (m_context != nullptr) m_context->releaseInstance();
        CapturedLogTest::TearDown();
    }
    // One pass of the owner's loop: a wait, then the clean-up.
    void pumpOnce(unsigned long ms = 5)
    {
        m_context->WaitOnTimersAndEvents(ms, false);
        CIpcDepot::cleanupDepot();
    }
    bool pumpUntil(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + WAIT_LIMIT;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            pumpOnce();
        }
        return true;
    }
    bool receive(RawClient& client, Received& out)
    {
        return pumpUntil([&] { return client.next(out); });
    }
    // Connects, negotiates and reads the answer: the granted bitmap and the name in it.
    bool negotiate(RawClient& client, unsigned int bitmap, const std::string& app, unsigned int& granted,
                   std::string& answerName)
    {
        if (!client.connected || !client.send(Negotiation(bitmap, app))) return false;
        Received answer;
        bool notification = true;
        return receive(client, answer) && answer.negotiation(granted, answerName, notification) && !notification;
    }
    unsigned int negotiate(RawClient& client, unsigned int bitmap, const std::string& app)
    {
        unsigned int granted = 0xDEAD;
        std::string name;
        EXPECT_TRUE(negotiate(client, bitmap, app, granted, name)) << app;
        return granted;
    }

    CExecutionContext* m_context = nullptr;
    CIpcDepot* m_depot = nullptr;
};

}  // namespace depottest
