// Stand-in downloader program for the tests: records the arguments it was started with in
// "<its own path>.argv" (one per line) and ends with the status written in
// "<its own path>.status" (0 when that file is missing). Its path is its first argument, as
// the library starts it. Where the program cannot write beside itself (an installation
// folder), VPN_STANDIN_DOWNLOADER_DIR names the folder of both files instead.
//
// With VPN_STANDIN_AGENT_READY (the stand-in agent's ready file) and VPN_STANDIN_AGENT_LOG
// (its log) set, it first asks for its arguments as a real downloader does through the
// agent: it signals the stand-in agent (SIGUSR1, whose scenario then sends the library the
// downloader-arguments request) and waits, up to 30 s, until the agent's log shows the
// library's answer. Without the answer it ends with status 5.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// True once a line of the agent's log records the received downloader-arguments answer.
bool answerLogged(const std::string& log)
{
    std::istringstream lines(readFile(log));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("\"event\": \"recv\"") != std::string::npos &&
            line.find("\"name\": \"downloader_args\"") != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool askAgentForArguments(const char* readyFile, const char* log)
{
    const std::string ready = readFile(readyFile);
    const size_t key = ready.find("\"pid\":");
    if (key == std::string::npos) return false;
    const long pid = std::strtol(ready.c_str() + key + 6, nullptr, 10);
    if (pid <= 1 || ::kill(static_cast<pid_t>(pid), SIGUSR1) != 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (answerLogged(log)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling another process's file
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 1 || argv[0] == nullptr) return 1;
    std::string self(argv[0]);
    if (const char* dir = std::getenv("VPN_STANDIN_DOWNLOADER_DIR")) {
        self = std::string(dir) + "/" + self.substr(self.rfind('/') + 1);
    }
    {
        std::ofstream record(self + ".argv.tmp", std::ios::trunc);
        for (int i = 1; i < argc; ++i) record << argv[i] << '\n';
    }
    std::rename((self + ".argv.tmp").c_str(), (self + ".argv").c_str());
    const char* ready = std::getenv("VPN_STANDIN_AGENT_READY");
    const char* log = std::getenv("VPN_STANDIN_AGENT_LOG");
    if (ready != nullptr && log != nullptr && !askAgentForArguments(ready, log)) return 5;
    int status = 0;
    std::ifstream control(self + ".status");
    if (control) control >> status;
    return status;
}
