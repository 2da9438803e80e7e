// The stand-in secure gateway (testbed/gateway/gateway.py) as a child process of a test: a
// scenario written by the test, a free port on 127.0.0.1 read from its ready file, SIGTERM
// to stop. Its JSON-lines log tells what the client sent; records are found by the text of
// their fields, like the stand-in agent's. Also the test PKI (testbed/gateway/make-test-pki,
// openssl command line), made once per build tree at test time, and small helpers to run
// other peers (openssl s_server, tinyproxy) as child processes.
#pragma once

#include "common/TempDir.h"
#include "integration/StandInAgent.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace gateway_test {

// A child process started with an argument vector (no shell); stdout and stderr go to a
// file. Stopped with SIGTERM, then waited for.
class ChildProcess
{
public:
    ChildProcess() = default;
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool start(std::vector<std::string> args, const std::string& outputFile)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) m_pid = -1;
        return rc == 0;
    }
    void stop()
    {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
    bool running() const
    {
        if (m_pid <= 0) return false;
        int status = 0;
        return ::waitpid(m_pid, &status, WNOHANG) == 0;
    }

private:
    pid_t m_pid = -1;
};

// A port that nothing listens on right now (bound, read, released). The test runs in its
// own network namespace, so nothing else takes it in between.
inline int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

// Whether something accepts TCP connections on 127.0.0.1:port.
inline bool listening(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return ok;
}

// tinyproxy on a free loopback port, its configuration and output in dir as <name>.conf and
// <name>.out: CONNECT only to connectPort when one is given (0: any port), Basic
// credentials asked when basicAuth ("user password") is given. Answers the port once it
// listens, or 0.
inline int startTinyproxy(ChildProcess& proxy, const TempDir& dir, const std::string& name, int connectPort = 0,
                          const std::string& basicAuth = "", const std::string& logLevel = "Info")
{
    const int port = freePort();
    std::string config = "Port " + std::to_string(port) +
                         "\nListen 127.0.0.1\nTimeout 30\nMaxClients 10\nAllow 127.0.0.1\nLogLevel " + logLevel + "\n";
    if (connectPort != 0) config += "ConnectPort " + std::to_string(connectPort) + "\n";
    if (!basicAuth.empty()) config += "BasicAuth " + basicAuth + "\n";
    const std::string file = dir.Write(name + ".conf", config);
    if (!proxy.start({"/usr/bin/tinyproxy", "-d", "-c", file}, dir.Path(name + ".out"))) return 0;
    return StandInAgent::waitUntil([&] { return listening(port); }) ? port : 0;
}

// The test PKI of testbed/gateway/make-test-pki, made once per build tree (the slow part
// is key generation); concurrent test processes each make a copy and the first rename wins.
inline const std::string& testPki()
{
    static const std::string dir = [] {
        std::string target = VPN_BINARY_DIR;
        target += "/testbed-gateway-pki";
        if (std::filesystem::exists(target + "/ca.pem")) return target;
        const std::string staging = target + ".tmp." + std::to_string(::getpid());
        const std::string script = std::string(VPN_SOURCE_DIR) + "/testbed/gateway/make-test-pki";
        ChildProcess make;
        std::vector<std::string> args = {"/bin/bash", script, staging};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0) {
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        if (::rename(staging.c_str(), target.c_str()) != 0) {
            std::error_code ignored;
            std::filesystem::remove_all(staging, ignored);
        }
        return target;
    }();
    return dir;
}

inline std::string pki(const std::string& name)
{
    return testPki() + "/" + name;
}

class StandInGateway
{
public:
    StandInGateway(const TempDir& dir, const std::string& scenario, const std::string& name = "gateway")
        : m_log(dir.Path(name + ".log")), m_ready(dir.Path(name + ".ready")), m_output(dir.Path(name + ".out"))
    {
        m_scenario = dir.Write(name + ".json", scenario);
    }

    // cert: a certificate of the test PKI ("server", "untrusted", "wrongname", "expired",
    // "proxied"); extra: further options of gateway.py.
    bool start(const std::string& cert = "server", std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"/usr/bin/python3",
                                         std::string(VPN_SOURCE_DIR) + "/testbed/gateway/gateway.py",
                                         "--cert", pki(cert + ".pem"), "--key", pki(cert + ".key"),
                                         "--scenario", m_scenario, "--log", m_log, "--ready-file", m_ready};
        args.insert(args.end(), extra.begin(), extra.end());
        if (!m_process.start(args, m_output)) return false;
        if (!StandInAgent::waitUntil([&] { return readPort() != 0 || !m_process.running(); })) return false;
        return m_port != 0;
    }
    int port() const { return m_port; }
    std::string url(const std::string& path = "/") const
    {
        return "https://vpn.test:" + std::to_string(m_port) + path;
    }

    std::vector<std::string> records(const std::string& event = "") const
    {
        std::vector<std::string> out;
        std::ifstream in(m_log);
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line.back() != '}') continue;
            if (event.empty() || line.find("\"event\": \"" + event + "\"") != std::string::npos) {
                out.push_back(line);
            }
        }
        return out;
    }
    std::vector<std::string> requests() const { return records("request"); }

private:
    int readPort()
    {
        std::ifstream in(m_ready);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string key = "\"port\": ";
        const size_t at = text.find(key);
        if (at != std::string::npos && text.find('}') != std::string::npos) {
            m_port = std::atoi(text.c_str() + at + key.size());
        }
        return m_port;
    }

    ChildProcess m_process;
    std::string m_scenario;
    std::string m_log;
    std::string m_ready;
    std::string m_output;
    int m_port = 0;
};

}  // namespace gateway_test
