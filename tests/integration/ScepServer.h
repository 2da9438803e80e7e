// Debian's SCEP server (scepserver) as a child process of a test: a CA made in a temporary
// depot with "scepserver ca -init", the server started on a free loopback port with a
// challenge password and waited for until it accepts connections, stopped with SIGTERM.
// The test runs in a network namespace of its own (only loopback exists there).
#pragma once

#include "common/TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Owns one scepserver child from the making of its CA to its shutdown. initCA runs the program to
// completion and fills the depot; start must follow, since it serves that same depot. Both launch
// through spawn and append to one log, which log() returns for checks and failure messages. m_pid
// is positive only while a server is owned, and stop() and the destructor rely on that.
extern char** environ;

class ScepServer
{
public:
    // A full path is needed because posix_spawn does not search PATH.
    static constexpr const char* PROGRAM = "/usr/bin/scepserver";
    static constexpr auto WAIT_LIMIT = std::chrono::seconds(20);

    explicit ScepServer(const TempDir& dir) : m_depot(dir.Path("depot")), m_log(dir.Path("scepserver.log")) {}
    ~ScepServer() { stop(); }
    ScepServer(const ScepServer&) = delete;
    ScepServer& operator=(const ScepServer&) = delete;

    // Makes the CA (2048-bit key) in the depot.
    bool initCA() { return run({PROGRAM, "ca", "-init", "-depot", m_depot, "-keySize", "2048"}) == 0; }

    // When the wait times out, m_pid stays set, so the destructor still stops the child.
    bool start(const std::string& challenge)
    {
        // freePort has closed its socket again by now, so the child can bind the number itself.
        m_port = freePort();
        if (m_port == 0) return false;
        std::vector<std::string> args = {PROGRAM, "-depot", m_depot, "-port", std::to_string(m_port),
                                         "-challenge", challenge};
        m_pid = spawn(args, m_log);
        if (m_pid <= 0) return false;
        const auto deadline = std::chrono::steady_clock::now() + WAIT_LIMIT;
        while (!accepts()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // polling the port
        }
        return true;
    }
    void stop()
    {
        // Makes repeated calls harmless. It also keeps -1 away from kill(), which would signal
        // every process the user may signal.
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

    int port() const { return m_port; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/scep"; }
    std::string caPem() const { return m_depot + "/ca.pem"; }
    // What the server logged (one line per operation it served).
    std::string log() const { return TempDir::Read(m_log); }

private:
    static int freePort()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return 0;
        // The port is left at 0, which makes the kernel pick a free one at bind; getsockname then
        // reads it back.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        int port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            // The port is stored in network byte order: without the conversion 40000 (0x9C40)
            // would read as 16540 (0x409C) on a little-endian machine.
            port = ntohs(address.sin_port);
        }
        ::close(fd);
        return port;
    }
    bool accepts() const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(m_port));
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return ok;
    }
    static pid_t spawn(std::vector<std::string> args, const std::string& logPath)
    {
        std::vector<char*> argv;
        // argv points into the strings of args, which is why args is taken by value and lives
        // until posix_spawn has returned.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        // Appending keeps the output of the CA run when the server later opens the same file.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0600);
        // The actions run in order, so stderr is duplicated only after stdout leads to the log.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0 ? pid : -1;
    }
    int run(const std::vector<std::string>& args) const
    {
        const pid_t pid = spawn(args, m_log);
        if (pid <= 0) return -1;
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child ended by a signal has no exit code and counts as -1, so initCA does not take it
        // for success.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string m_depot;
    std::string m_log;
    int m_port = 0;
    pid_t m_pid = -1;
};
