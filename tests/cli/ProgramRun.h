// Runs a program with its standard output captured, for the tests of the command-line
// program: the output and the exit status (-1 when it could not start or did not exit).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace clitest {

struct ProgramRun
{
    std::string out;
    int status = -1;
};

// A program started with its standard output on a pipe; finishCaptured reads it and waits.
struct RunningProgram
{
    pid_t pid = -1;
    int out = -1;
};

// args[0] is the program's absolute path; the environment is this process's with the extra
// entries ("NAME=value") added, each in place of this process's entry of that name.
inline RunningProgram startCaptured(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {})
{
    RunningProgram running;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return running;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<std::string> argStore = args;
    std::vector<char*> argv;
    for (std::string& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore(extraEnv);
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& extra : extraEnv) replaced = replaced || extra.compare(0, name.size(), name) == 0;
        if (!replaced) envStore.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return running;
    }
    running.pid = pid;
    running.out = fds[0];
    return running;
}

inline ProgramRun finishCaptured(RunningProgram& running)
{
    ProgramRun result;
    if (running.pid <= 0) return result;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(running.out, buffer, sizeof buffer)) > 0) result.out.append(buffer, static_cast<size_t>(n));
    ::close(running.out);
    int status = 0;
    ::waitpid(running.pid, &status, 0);
    running.pid = -1;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline ProgramRun runCaptured(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {})
{
    RunningProgram running = startCaptured(args, extraEnv);
    return finishCaptured(running);
}

// The parent of a process, from /proc/<pid>/stat (its fourth field, after the name in
// parentheses, which may itself hold spaces and parentheses); 0 when it cannot be read.
inline pid_t parentOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) return 0;
    char state = 0;
    int parent = 0;
    if (std::sscanf(stat.c_str() + nameEnd + 1, " %c %d", &state, &parent) != 2) return 0;
    return static_cast<pid_t>(parent);
}

inline bool descendsFrom(pid_t pid, pid_t ancestor)
{
    for (int depth = 0; pid > 1 && depth < 64; ++depth) {
        pid = parentOf(pid);
        if (pid == ancestor) return true;
    }
    return false;
}

// A running process started under ancestor (the runner a test started: the program is its
// child or grandchild) whose first two arguments are program and word, with its argument
// vector (NULs as spaces) as /proc shows it to other processes; pid -1 when none appears in
// time. Only descendants count: another run of the same program on the machine, a case
// running in parallel, is not the one the test is watching.
struct FoundProcess
{
    pid_t pid = -1;
    std::string commandLine;
};

inline FoundProcess waitForProcess(pid_t ancestor, const std::string& program, const std::string& word,
                                   std::chrono::milliseconds timeout)
{
    const std::string prefix = program + std::string(1, '\0') + word + std::string(1, '\0');
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        DIR* proc = ::opendir("/proc");
        if (proc == nullptr) return FoundProcess{};
        FoundProcess found;
        while (dirent* entry = ::readdir(proc)) {
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
            std::ifstream in(std::string("/proc/") + entry->d_name + "/cmdline", std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (text.compare(0, prefix.size(), prefix) == 0 && descendsFrom(pid, ancestor)) {
                for (char& c : text) c = c == '\0' ? ' ' : c;
                found = FoundProcess{pid, text};
                break;
            }
        }
        ::closedir(proc);
        if (found.pid > 0) return found;
        ::usleep(10000);  // polling a condition with a deadline
    }
    return FoundProcess{};
}

// The argument vector of that process (see waitForProcess); empty when none appears in time.
inline std::string waitForCommandLine(pid_t ancestor, const std::string& program, const std::string& word,
                                      std::chrono::milliseconds timeout)
{
    return waitForProcess(ancestor, program, word, timeout).commandLine;
}

// A debuglogconfig.json that puts every logging component at its most verbose level.
inline std::string MaxLevelDebugLogConfig()
{
    const char* components[] = {"vpn_ipsec_ikev2", "vpn_android_obq", "vpn_pbr",   "glintway_config",
                                "vpn_strap",       "vpn_network_env", "vpn_curl",  "vpn_dtls_mtu",
                                "vpn_saml",        "vpn_state",       "web_helper", "qp_local_policy",
                                "vpn_api",         "qp_profiles",     "shared_access_lock", "vpn_proxy"};
    std::string levels = "{";
    for (const char* c : components) levels += std::string(levels.size() > 1 ? ", " : "") + "\"" + c + "\": 3";
    return levels + "}";
}

}  // namespace clitest
