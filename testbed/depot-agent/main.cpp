// The C++ stand-in VPN agent: the library's own depot on the agent's fixed port, owned by
// DepotAgent, playing the Python stand-in's scenarios that the example program's tests use.
// Same command line as testbed/agent/agent.py for what it plays; SIGTERM or SIGINT ends it.
//
// One thread: it pumps the depot's execution context, runs the clean-up and the timers.
#include "AgentJsonLog.h"
#include "AgentScenario.h"
#include "DepotAgent.h"

#include "common/CExecutionContext.h"
#include "ipc/CIpcDepot.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Set by the signal handler and read by the loop in main; volatile sig_atomic_t is a type a
// handler may write while the main code is interrupted.
volatile std::sig_atomic_t g_stop = 0;

// Only sets the flag, because little else is allowed in a signal handler; the shutdown itself runs
// in main once the loop sees the flag.
void onStopSignal(int)
{
    g_stop = 1;
}

// The same id creates the context and is passed to initiateIpcListening, so the depot works on the
// context that main pumps.
constexpr auto CONTEXT = CExecutionContext::INSTANCE_ID_IPC_THREAD;
constexpr std::chrono::milliseconds LONGEST_WAIT(50);  // how soon a stop signal is seen

// Written whole under another name, then renamed into place.
bool writeReadyFile(const std::string& path)
{
    // The temporary name is in the same folder, so the rename replaces the target in one step and
    // a polling reader does not meet a half-written file.
    const std::string temporary = path + ".tmp";
    {
        // The inner block closes the stream, and so flushes it, before the rename.
        std::ofstream out(temporary, std::ios::trunc);
        out << "{\"pid\": " << ::getpid() << ", \"port\": " << CIpcTransport::VPN_AGENT_DEPOT_PORT
            << ", \"listen_count\": 1}\n";
        if (!out) return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

int usage()
{
    std::fprintf(stderr, "usage: depot-agent [--port 29754] [--scenario FILE] [--log FILE] [--ready-file FILE] "
                         "[--time-scale F]\n");
    return 2;
}

}  // namespace

// Exit status: 0 after a stop signal, 1 when the depot cannot be set up or cannot listen, 2 for a
// bad command line or scenario.
int main(int argc, char** argv)
{
    std::string scenarioPath;
    std::string logPath;
    std::string readyPath;
    double timeScale = 1.0;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Each option takes a value, so a last word without one ends here: with "--log" alone,
        // argc is 2 and i + 1 is 2.
        if (i + 1 >= argc) return usage();
        const std::string value = argv[++i];
        if (option == "--scenario") {
            scenarioPath = value;
        } else if (option == "--log") {
            logPath = value;
        } else if (option == "--ready-file") {
            readyPath = value;
        } else if (option == "--time-scale") {
            timeScale = std::strtod(value.c_str(), nullptr);
        } else if (option == "--port") {
            // The depot listens on the agent's fixed port only.
            if (value != std::to_string(CIpcTransport::VPN_AGENT_DEPOT_PORT)) return usage();
        } else {
            return usage();
        }
    }

    AgentScenario scenario;
    std::string error;
    if (!scenario.load(scenarioPath, error)) {
        std::fprintf(stderr, "agent: bad scenario: %s\n", error.c_str());
        return 2;
    }
    AgentJsonLog log(logPath);
    log.write("start", {{"pid", AgentJsonLog::number(static_cast<uint64_t>(::getpid()))},
                        {"scenario", AgentJsonLog::quote(scenario.name)},
                        {"implementation", AgentJsonLog::quote("depot")}});

    struct sigaction stop {};
    stop.sa_handler = onStopSignal;
    ::sigaction(SIGTERM, &stop, nullptr);
    ::sigaction(SIGINT, &stop, nullptr);
    // Writing to a client that has gone then fails with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    CExecutionContext* context = nullptr;
    CIpcDepot* depot = nullptr;
    if (CExecutionContext::CreateMultitonInstance(context, CONTEXT) != 0 ||
        CIpcDepot::CreateSingletonInstance(depot) != 0) {
        std::fprintf(stderr, "agent: cannot set up the depot\n");
        return 1;
    }
    DepotAgent agent(*depot, scenario, log, timeScale);
    long rc = agent.start();
    // Handlers are registered before listening starts, so no client can connect ahead of them; if
    // start fails, listening is skipped and rc keeps its status.
    if (rc == 0) rc = depot->initiateIpcListening(CONTEXT, IPCDEPOT_ID_VPN_AGENT);
    if (rc != 0) {
        log.write("listen_failed", {{"status", AgentJsonLog::number(static_cast<unsigned long>(rc))}});
        std::fprintf(stderr, "agent: cannot listen on port %u (status 0x%lx)\n",
                     CIpcTransport::VPN_AGENT_DEPOT_PORT, static_cast<unsigned long>(rc));
        depot->releaseInstance();
        context->releaseInstance();
        return 1;
    }
    log.write("listen", {{"port", AgentJsonLog::number(CIpcTransport::VPN_AGENT_DEPOT_PORT)}, {"count", "1"}});
    // Written only once the depot listens, so a test that sees the file can connect. A failed
    // write is reported but does not stop the agent.
    if (!readyPath.empty() && !writeReadyFile(readyPath)) {
        std::fprintf(stderr, "agent: cannot write %s\n", readyPath.c_str());
    }

    std::chrono::milliseconds wait = LONGEST_WAIT;
    while (g_stop == 0) {
        // Sleeps no longer than the next timer allows: one due in 12 ms gives a wait of about 12,
        // none due soon gives 50.
        context->WaitOnTimersAndEvents(static_cast<unsigned long>(wait.count()), false);
        CIpcDepot::cleanupDepot();
        wait = agent.runDueTimers(LONGEST_WAIT);
    }

    // The agent stops while the depot still exists, and the instances are released in reverse
    // order of creation.
    agent.stop();
    depot->terminateIpcListening();
    if (!readyPath.empty()) ::unlink(readyPath.c_str());
    log.write("listener_closed", {{"port", AgentJsonLog::number(CIpcTransport::VPN_AGENT_DEPOT_PORT)}});
    depot->releaseInstance();
    context->releaseInstance();
    log.write("exit", {});
    return 0;
}
