// Shared pieces of the socket transport tests: a recording owner, a context fixture that
// runs the transports on the test thread, and plain loopback peers.
#pragma once

#include "net/CAcceptedSocketInfo.h"
#include "common/CExecutionContext.h"
#include "net/IListenSocketTransportCB.h"
#include "common/LogTestSupport.h"
#include "common/StatusCodes.h"
#include "net/CIPAddr.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace socktest {

constexpr auto WAIT_LIMIT = std::chrono::seconds(30);
// Far from the ids the library uses, so no other test's context is disturbed.
constexpr auto CONTEXT_ID = static_cast<CExecutionContext::INSTANCE_ID>(41);

struct Completion
{
    char kind;  // 'r' read, 'w' write, 'i' initiate
    long rc;
    unsigned char* buffer;
    unsigned int bytes;
    void* context;
};

class RecordingOwner : public IListenSocketTransportCB
{
public:
    void OnTransportInitiateComplete(long rc) override { events.push_back({'i', rc, nullptr, 0, nullptr}); }
    void OnSocketReadComplete(long rc, unsigned char* buffer, unsigned int bytes, void* context) override
    {
        events.push_back({'r', rc, buffer, bytes, context});
        if (onRead) onRead(rc, buffer, bytes);
    }
    void OnSocketWriteComplete(long rc, unsigned char* buffer, unsigned int bytes, void* context) override
    {
        events.push_back({'w', rc, buffer, bytes, context});
    }
    long OnSocketAcceptComplete(long rc, CAcceptedSocketInfo& info) override
    {
        accepts.push_back({rc, info});
        return onAccept ? onAccept(rc, info) : SOCKETTRANSPORT_REFUSE;
    }
    size_t count(char kind) const
    {
        size_t n = 0;
        for (auto& e : events) n += e.kind == kind ? 1 : 0;
        return n;
    }

    static constexpr long SOCKETTRANSPORT_REFUSE = VPN_STATUS(0x1E, 9);
    std::vector<Completion> events;
    std::vector<std::pair<long, CAcceptedSocketInfo>> accepts;
    std::function<void(long, unsigned char*, unsigned int)> onRead;
    std::function<long(long, CAcceptedSocketInfo&)> onAccept;
};

class ContextTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        startLog();
        ASSERT_EQ(CExecutionContext::CreateMultitonInstance(m_context, CONTEXT_ID), 0);
    }
    void TearDown() override
    {
        if (m_context != nullptr) m_context->releaseInstance();
        CapturedLogTest::TearDown();
    }
    // Runs the context's waits until done() holds; false at the deadline.
    bool pumpUntil(const std::function<bool()>& done)
    {
        auto deadline = std::chrono::steady_clock::now() + WAIT_LIMIT;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            if (m_context->WaitOnTimersAndEvents(100, false) != 0) return false;
        }
        return true;
    }
    // Dispatches whatever is ready now, until nothing is.
    void drain()
    {
        for (int i = 0; i < 1000; ++i) {
            if (m_context->GetEventList().WaitOnEvents(0, false) == EVENT_ERROR_WAIT_TIMEOUT) return;
        }
        ADD_FAILURE() << "the context never went idle";
    }
    CExecutionContext* m_context = nullptr;
};

// 127.0.0.1 as the transports take it.
inline CIPAddr Loopback()
{
    long rc = -1;
    CIPAddr a(rc, "127.0.0.1");
    EXPECT_EQ(rc, 0);
    return a;
}

// A plain blocking socket of the given type bound to 127.0.0.1, port chosen by the system;
// false when a step failed (a socket made is still the caller's to close).
inline bool BindLoopback(int type, int& fd, unsigned short& port)
{
    fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
              ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    port = ntohs(a.sin_port);
    return ok;
}

// A plain blocking socket listening on 127.0.0.1, port chosen by the system.
struct LoopbackListener
{
    explicit LoopbackListener(bool listening = true)
    {
        ok = BindLoopback(SOCK_STREAM, fd, port) && (!listening || ::listen(fd, 8) == 0);
    }
    ~LoopbackListener()
    {
        if (fd >= 0) ::close(fd);
    }
    int Accept() { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
    int fd = -1;
    unsigned short port = 0;
    bool ok = false;
};

// A blocking client connected to 127.0.0.1:port; -1 on failure.
inline int ConnectLoopback(unsigned short port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

inline bool SendAll(int fd, const std::string& data)
{
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

inline std::string RecvExactly(int fd, size_t length)
{
    std::string out(length, '\0');
    size_t got = 0;
    while (got < length) {
        ssize_t n = ::recv(fd, out.data() + got, length - got, 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    out.resize(got);
    return out;
}

}  // namespace socktest
