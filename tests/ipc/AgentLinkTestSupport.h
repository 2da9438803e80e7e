// Fixture pieces shared by the agent-link tests: the IPC thread's execution context for the
// length of a test, a local port on which nothing listens, and timings scaled so that a
// back-off run takes milliseconds.
#pragma once

#include "common/CExecutionContext.h"
#include "ipc/ApiIpcTimings.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace agentlinktest {

// Execution context 0 exists while the holder lives.
class IpcContext
{
public:
    IpcContext()
    {
        ok = CExecutionContext::CreateMultitonInstance(m_context, CExecutionContext::INSTANCE_ID_IPC_THREAD) == 0;
    }
    ~IpcContext()
    {
        if (m_context != nullptr) m_context->releaseInstance();
    }
    IpcContext(const IpcContext&) = delete;
    IpcContext& operator=(const IpcContext&) = delete;
    bool ok = false;

private:
    CExecutionContext* m_context = nullptr;
};

// A loopback port bound but not listening: connecting to it is refused at once.
class DeadPort
{
public:
    DeadPort()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port = ntohs(address.sin_port);
        }
    }
    ~DeadPort()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    DeadPort(const DeadPort&) = delete;
    DeadPort& operator=(const DeadPort&) = delete;
    unsigned short port = 0;

private:
    int m_fd = -1;
};

// Every delay divided by 100 (back-off steps of 20, 20, 20, 50, 100, 200, 400 and 600 ms),
// except the waits for the agent's answers, which stay long enough for a loaded machine.
inline ApiIpcTimings fastTimings()
{
    ApiIpcTimings timings = ApiIpcTimings::Scaled(100);
    timings.negotiationTimeoutMs = 20000;
    timings.firstStateTimeoutMs = 20000;
    return timings;
}

// The protocol's timings with no retry inside a test's life.
inline ApiIpcTimings noRetryTimings()
{
    ApiIpcTimings timings;
    timings.backoffMs.fill(600000);
    return timings;
}

}  // namespace agentlinktest
