// The stand-in VPN agent (testbed/agent/agent.py) as a child process of a test: started on
// the agent's well-known port with a scenario written by the test, waited for through its
// ready file, stopped with SIGTERM. Its JSON-lines log tells what crossed the link; the
// helpers here find a record by the text of its fields ("\"event\": \"recv\"", "\"id\": 11").
// The test runs in a network namespace of its own, so the fixed port is free.
#pragma once

#include "common/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

class StandInAgent
{
public:
    static constexpr auto WAIT_LIMIT = std::chrono::seconds(30);

    StandInAgent(const TempDir& dir, const std::string& scenario, const std::string& name = "agent")
        : m_log(dir.Path(name + ".log")), m_ready(dir.Path(name + ".ready"))
    {
        m_scenario = dir.Write(name + ".json", scenario);
    }
    ~StandInAgent() { stop(); }
    StandInAgent(const StandInAgent&) = delete;
    StandInAgent& operator=(const StandInAgent&) = delete;

    // Starts the agent and waits until it listens. With runAsUid the agent runs as that user
    // (and group), which needs root; it then runs from a copy of its code next to its log,
    // since that user may not be able to enter the folder of the checkout (a clone under
    // root's home or under a 0700 temporary folder).
    bool start(const char* timeScale = "0.01", int runAsUid = -1)
    {
        std::string agent = std::string(VPN_SOURCE_DIR) + "/testbed/agent/agent.py";
        std::vector<std::string> args;
        if (runAsUid >= 0) {
            agent = copyAgentCode();
            if (agent.empty()) return false;
            const std::string id = std::to_string(runAsUid);
            args = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
        }
        for (const std::string& a : {std::string("/usr/bin/python3"), agent, std::string("--scenario"), m_scenario,
                                     std::string("--log"), m_log, std::string("--ready-file"), m_ready,
                                     std::string("--time-scale"), std::string(timeScale)}) {
            args.push_back(a);
        }
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            m_pid = -1;
            return false;
        }
        return waitUntil([&] { return exists(m_ready); });
    }
    // SIGTERM, then waits for the process.
    void stop()
    {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
    // Kills the agent at once, as a crash would.
    void kill()
    {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        ::unlink(m_ready.c_str());
    }

    std::vector<std::string> records() const
    {
        std::vector<std::string> out;
        std::ifstream in(m_log);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '}') out.push_back(line);
        }
        return out;
    }
    // The records holding every one of the texts.
    std::vector<std::string> find(std::initializer_list<std::string> texts) const
    {
        std::vector<std::string> out;
        for (const std::string& r : records()) {
            bool all = true;
            for (const std::string& t : texts) all = all && r.find(t) != std::string::npos;
            if (all) out.push_back(r);
        }
        return out;
    }
    bool waitFor(std::initializer_list<std::string> texts, size_t count = 1) const
    {
        return waitUntil([&] { return find(texts).size() >= count; });
    }
    // The text value of a field of a record ("frame_hex" -> "4f4e525a...").
    static std::string field(const std::string& record, const std::string& name)
    {
        const std::string key = "\"" + name + "\": ";
        const size_t at = record.find(key);
        if (at == std::string::npos) return "";
        size_t begin = at + key.size();
        if (record[begin] == '"') {
            ++begin;
            return record.substr(begin, record.find('"', begin) - begin);
        }
        const size_t end = record.find_first_of(",}", begin);
        return record.substr(begin, end - begin);
    }

    template <class Predicate>
    static bool waitUntil(Predicate predicate)
    {
        const auto deadline = std::chrono::steady_clock::now() + WAIT_LIMIT;
        while (!predicate()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polling a file
        }
        return true;
    }

private:
    // Copies the agent's Python files into "agent-code" beside the log, readable by anyone;
    // the copy's agent.py, or empty on failure.
    std::string copyAgentCode() const
    {
        namespace fs = std::filesystem;
        std::error_code ec;
        const fs::path target = fs::path(m_log).parent_path() / "agent-code";
        fs::create_directories(target, ec);
        if (ec || ::chmod(target.c_str(), 0755) != 0) return std::string();
        for (const fs::directory_entry& entry :
             fs::directory_iterator(fs::path(VPN_SOURCE_DIR) / "testbed" / "agent", ec)) {
            if (!entry.is_regular_file() || entry.path().extension() != ".py") continue;
            const fs::path copy = target / entry.path().filename();
            fs::copy_file(entry.path(), copy, fs::copy_options::overwrite_existing, ec);
            if (ec || ::chmod(copy.c_str(), 0644) != 0) return std::string();
        }
        return ec ? std::string() : (target / "agent.py").string();
    }

    static bool exists(const std::string& path)
    {
        struct stat st{};
        return ::stat(path.c_str(), &st) == 0;
    }

    std::string m_scenario;
    std::string m_log;
    std::string m_ready;
    pid_t m_pid = -1;
};
