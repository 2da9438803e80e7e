// Loopback TCP servers for tests that probe gateways: a port that takes connections and
// never answers, a port whose full accept queue leaves every new handshake unanswered, a
// port nothing listens on, and a server that answers each connection with one fixed
// response (optionally held until the test opens a gate, and for a limited number of
// connections, after which the port refuses). Everything stays on 127.0.0.1.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace looptest {

// A listening TCP socket on a free port of 127.0.0.1 with that backlog; its port in port
// (0 when it could not listen). The caller owns the descriptor, -1 when there is none.
inline int ListenOnLoopback(int backlog, int& port)
{
    port = 0;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::listen(fd, backlog) == 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    return fd;
}

// A TCP port on 127.0.0.1 that takes connections into its backlog and never answers.
class SilentListener
{
public:
    SilentListener() { m_fd = ListenOnLoopback(16, port); }
    ~SilentListener() { close(); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int fd() const { return m_fd; }
    // From now on the port refuses connections.
    void close()
    {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    int port = 0;

private:
    int m_fd = -1;
};

// A TCP port on 127.0.0.1 that never accepts and whose accept queue is full: the kernel
// drops the handshake of every new connection, so a connect to it waits until its own
// time-out. port stays 0 when the queue could not be filled.
class FullListener
{
public:
    FullListener()
    {
        int listening = 0;
        m_fd = ListenOnLoopback(0, listening);
        if (listening == 0) return;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(listening));
        // One client at a time, each once the one before it is in the queue, until the kernel
        // reports the queue full (a listener's tcp_info gives its queue and its backlog).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            tcp_info info{};
            socklen_t size = sizeof(info);
            if (::getsockopt(m_fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return;
            if (info.tcpi_unacked > info.tcpi_sacked) {
                port = ntohs(address.sin_port);
                return;
            }
            if (m_clients.size() > info.tcpi_unacked) {
                ::poll(nullptr, 0, 1);  // the last client's handshake is still on its way in
                continue;
            }
            const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (client < 0) return;
            m_clients.push_back(client);
            if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return;
        }
    }
    ~FullListener()
    {
        for (int client : m_clients) ::close(client);
        if (m_fd >= 0) ::close(m_fd);
    }
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;

    // Whether a connect to this port waits for its handshake now: a socket of this network
    // namespace in SYN-SENT towards it (/proc/net/tcp).
    bool HasWaitingConnect() const
    {
        std::ifstream table("/proc/net/tcp");
        std::string line;
        std::getline(table, line);  // the column names
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const size_t colon = remote.find(':');
            if (colon == std::string::npos || state != "02") continue;  // 02: SYN-SENT
            if (std::stoi(remote.substr(colon + 1), nullptr, 16) == port) return true;
        }
        return false;
    }
    int port = 0;

private:
    int m_fd = -1;
    std::vector<int> m_clients;
};

// A port nothing listens on (bound, read, released).
inline int refusingPort()
{
    SilentListener probe;
    return probe.port;  // closed when probe goes
}

// A TCP port on 127.0.0.1 that answers each connection with one fixed response and closes
// it. A gated server holds each request unanswered until the test opens the gate; with a
// limit the port refuses connections once it has answered that many.
class FixedAnswerServer
{
public:
    explicit FixedAnswerServer(std::string response, bool gated = false, int limit = -1)
        : m_response(std::move(response)), m_open(!gated), m_limit(limit)
    {
        if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) return;
        port = m_listener.port;
        m_thread = std::thread([this] { serve(); });
    }
    ~FixedAnswerServer()
    {
        if (m_thread.joinable()) {
            {
                std::lock_guard<std::mutex> lock(m_gateLock);
                m_stopping = true;
            }
            m_gate.notify_all();
            (void)::write(m_wake[1], "x", 1);
            m_thread.join();
        }
        for (int fd : m_wake) {
            if (fd >= 0) ::close(fd);
        }
    }
    void openGate()
    {
        {
            std::lock_guard<std::mutex> lock(m_gateLock);
            m_open = true;
        }
        m_gate.notify_all();
    }
    int port = 0;
    std::atomic<int> answered{0};

private:
    void serve()
    {
        for (;;) {
            pollfd fds[2] = {{m_listener.fd(), POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) return;
            const int client = ::accept4(m_listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            char request[4096];
            (void)::recv(client, request, sizeof(request), 0);
            {
                std::unique_lock<std::mutex> lock(m_gateLock);
                m_gate.wait(lock, [this] { return m_open || m_stopping; });
            }
            // With the last answer the port refuses before the client can read it (the
            // client may take the answer as complete before the connection closes), so its
            // next connect is refused rather than taken into a backlog and reset.
            const bool last = answered.load() + 1 == m_limit;
            if (last) m_listener.close();
            (void)::send(client, m_response.data(), m_response.size(), MSG_NOSIGNAL);
            ::close(client);
            ++answered;
            if (last) return;
        }
    }
    SilentListener m_listener;
    std::string m_response;
    std::mutex m_gateLock;
    std::condition_variable m_gate;
    bool m_open;
    bool m_stopping = false;
    int m_limit;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
};

}  // namespace looptest
