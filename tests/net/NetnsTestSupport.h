// Network-namespace tests: a test that calls RunInOwnNamespaces() runs again in a child
// process inside fresh network and mount namespaces (unshare --net --mount, with the
// caller mapped to root in a user namespace when it is not root), and only there goes on
// with its body; the parent checks the child's result. Inside, NamespaceRoot brings up
// loopback, mounts a sysfs of the namespace on /sys and lays files over /etc, and Ip runs
// the `ip` command (argument vector, no shell) and parses its JSON answers.
#pragma once

#include <gtest/gtest.h>

#include "../common/TempDir.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace nettest {

constexpr const char* NETNS_CHILD_ENV = "VPN_NET_TEST_IN_NAMESPACE";
constexpr auto NETNS_CHILD_LIMIT = std::chrono::seconds(60);

inline std::string FirstExecutable(std::initializer_list<const char*> candidates)
{
    for (const char* path : candidates) {
        if (::access(path, X_OK) == 0) return path;
    }
    return {};
}

// Runs argv (argv[0] absolute) with its output captured; the exit status, or -1 when it
// could not run or overran the limit (it is then killed).
inline int RunCaptured(const std::vector<std::string>& args, std::string& output,
                       const std::vector<std::string>& extraEnvironment = {},
                       std::chrono::seconds limit = NETNS_CHILD_LIMIT)
{
    output.clear();
    int fds[2];
    if (args.empty() || ::pipe2(fds, O_CLOEXEC) != 0) return -1;
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The child is a test program of its own: none of the parent's gtest output or sharding.
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("GTEST_", 0) == 0 || entry.rfind(NETNS_CHILD_ENV, 0) == 0) continue;
        environment.push_back(entry);
    }
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool overran = false;
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            overran = true;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd waiting{fds[0], POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        const ssize_t got = ::read(fds[0], buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        output.append(buffer, static_cast<size_t>(got));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (overran || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// unshare's options for fresh network and mount namespaces.
inline const std::vector<std::string>& NetAndMountNamespaces()
{
    static const std::vector<std::string> options{"--net", "--mount", "--propagation", "private"};
    return options;
}

// In the parent: runs the current test in a child inside namespaces of its own (unshare's
// options name them), expects it to pass there (within limit) and returns false. In that
// child: returns true, and the test goes on.
inline bool RunInOwnNamespaces(std::chrono::seconds limit = NETNS_CHILD_LIMIT,
                               const std::vector<std::string>& namespaces = NetAndMountNamespaces())
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    const char* inside = std::getenv(NETNS_CHILD_ENV);
    if (inside != nullptr && name == inside) return true;

    const std::string unshare = FirstExecutable({"/usr/bin/unshare", "/bin/unshare"});
    if (unshare.empty()) {
        ADD_FAILURE() << "unshare is not installed";
        return false;
    }
    char self[PATH_MAX] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0) {
        ADD_FAILURE() << "cannot read /proc/self/exe";
        return false;
    }
    std::vector<std::string> args{unshare};
    args.insert(args.end(), namespaces.begin(), namespaces.end());
    if (::geteuid() != 0) args.push_back("--map-root-user");
    args.insert(args.end(), {"--", std::string(self, static_cast<size_t>(length)), "--gtest_filter=" + name});
    std::string output;
    const int status = RunCaptured(args, output, {std::string(NETNS_CHILD_ENV) + "=" + name}, limit);
    EXPECT_EQ(status, 0) << "the test in its own namespaces:\n" << output;
    return false;
}

// Runs `ip` with args; fails the test when it does not exit with 0.
inline std::string Ip(const std::vector<std::string>& args)
{
    static const std::string ip = FirstExecutable({"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"});
    std::vector<std::string> full{ip};
    full.insert(full.end(), args.begin(), args.end());
    std::string output;
    const int status = ip.empty() ? -1 : RunCaptured(full, output, {}, std::chrono::seconds(10));
    std::string line;
    for (const std::string& a : args) line += " " + a;
    EXPECT_EQ(status, 0) << "ip" << line << ":\n" << output;
    return output;
}

// Runs several `ip` commands in one process (ip -batch); each command's words must hold
// no blanks.
inline void IpBatch(const std::vector<std::vector<std::string>>& commands)
{
    TempDir dir;
    std::string text;
    for (const auto& command : commands) {
        for (const std::string& word : command) text += word + " ";
        text += "\n";
    }
    Ip({"-batch", dir.Write("commands", text)});
}

// `ip -j <args>` as a tree; an array's elements are the children with empty keys.
inline boost::property_tree::ptree IpJson(const std::vector<std::string>& args)
{
    std::vector<std::string> full{"-j"};
    full.insert(full.end(), args.begin(), args.end());
    std::istringstream text(Ip(full));
    boost::property_tree::ptree tree;
    try {
        boost::property_tree::read_json(text, tree);
    } catch (const std::exception& failure) {
        ADD_FAILURE() << "ip -j output does not parse: " << failure.what();
    }
    return tree;
}

// Whether a JSON array of texts (such as an interface's "flags") holds value.
inline bool JsonListHas(const boost::property_tree::ptree& list, const std::string& value)
{
    for (const auto& item : list) {
        if (item.second.data() == value) return true;
    }
    return false;
}

// Whether the kernel reports the interface as running (IFF_RUNNING): up, and an operational
// state of "UP" or "UNKNOWN" (the state follows a carrier change a moment later).
inline bool IsRunning(const boost::property_tree::ptree& link)
{
    const std::string state = link.get<std::string>("operstate", "");
    return JsonListHas(link.get_child("flags"), "UP") && (state == "UP" || state == "UNKNOWN");
}

// Polls `ip -j link` until every named interface is running; false after ten seconds.
inline bool WaitUntilRunning(const std::vector<std::string>& names)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        bool all = true;
        for (const std::string& name : names) {
            const boost::property_tree::ptree links = IpJson({"link", "show", name});
            all = all && !links.empty() && IsRunning(links.front().second);
        }
        if (all) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        ::poll(nullptr, 0, 10);
    }
}

// Inside the namespaces: loopback up, this namespace's sysfs on /sys, and files of the
// test laid over system files (bind mounts, gone with the namespace).
class NamespaceRoot
{
public:
    NamespaceRoot()
    {
        Ip({"link", "set", "lo", "up"});
        EXPECT_EQ(::mount("sysfs", "/sys", "sysfs", 0, nullptr), 0) << "mount sysfs: " << std::strerror(errno);
    }

    // Lays contents over the file at target.
    void Overlay(const std::string& target, const std::string& contents)
    {
        const std::string source = m_dir.Write("overlay" + std::to_string(m_count++), contents);
        EXPECT_EQ(::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr), 0)
            << "bind " << target << ": " << std::strerror(errno);
    }

    const TempDir& Dir() const { return m_dir; }

private:
    TempDir m_dir;
    int m_count = 0;
};

}  // namespace nettest
