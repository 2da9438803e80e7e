// The command-line program `example`: one request per run against the VPN service, its
// answer printed, and an exit status that tells the outcome:
//   0  the request did what was asked (also: usage shown for no arguments or --help)
//   1  attach failed: the VPN service could not be contacted, or the library refused to go on
//      (FIPS mode without a FIPS provider, for one; its reason is printed)
//   2  usage error: unknown command, or too few or too many arguments for the command
//   3  the request was answered but failed (connect ended Disconnected or its attempt was
//      refused, disconnect refused, no tunnel for stats, a host list without the hosts of a
//      profile that could not be read)
//   4  no answer within the request time-out
//   128+n  ended by signal n (SIGINT 130, SIGTERM 143), after winding down
// Every run that contacts the service has one overall time-out (kRequestTimeout), multiplied
// by the environment variable VPN_EXAMPLE_TIME_SCALE when that holds a positive number
// (tests shorten it). It covers attach and the wait for the answer. A run whose wait runs out,
// or that SIGINT or SIGTERM interrupts, winds down: it cancels a connect attempt still under
// way (the library tells the agent and logs the gateway session out within its bound) and
// detaches, within a grace (kWindDownGrace) after which the process is ended all the same.
// The grace covers every command that contacts the service. A signal while attach runs ends
// the process at once with the signal's status: nothing has been asked of the service yet,
// and attach cannot be interrupted (an agent that accepts the connection and stays silent
// holds it until the time-out).
#include "CLIClientImpl.h"
#include "InterruptWatch.h"
#include "RequestDeadline.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

constexpr auto kRequestTimeout = std::chrono::milliseconds(60000);
constexpr const char* kTimeScaleVariable = "VPN_EXAMPLE_TIME_SCALE";
// Not scaled: the time a logout round trip to the gateway and the detach need, whatever the
// user was willing to wait for the answer. Half of it is for the cancellation.
constexpr auto kWindDownGrace = std::chrono::milliseconds(5000);

constexpr int EXIT_OK = 0;
constexpr int EXIT_NO_SERVICE = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_REQUEST_FAILED = 3;
constexpr int EXIT_TIMED_OUT = 4;

void usage()
{
    std::printf("usage: example [connect <host> <username> <pswd>, disconnect, stats, state, hosts, "
                "defaultHost, showGroups <host>]\n");
}

std::chrono::milliseconds requestTimeout()
{
    const char* scale = std::getenv(kTimeScaleVariable);
    if (scale == nullptr || *scale == '\0') {
        return kRequestTimeout;
    }
    char* end = nullptr;
    const double factor = std::strtod(scale, &end);
    if (end == scale || *end != '\0' || !(factor > 0) || factor > 1000) {
        return kRequestTimeout;
    }
    const auto scaled = static_cast<long long>(kRequestTimeout.count() * factor);
    return std::chrono::milliseconds(scaled > 0 ? scaled : 1);
}

// Printed once, by whichever of the polling loop and the deadline's watch gets there first.
std::atomic<bool> s_timeOutReported{false};

void printTimedOut(std::chrono::milliseconds timeout)
{
    if (!s_timeOutReported.exchange(true)) {
        std::printf("No answer from the vpn service within %s.\n", RequestDeadline::describe(timeout).c_str());
        std::fflush(stdout);
    }
}

void printInterrupted(int signal)
{
    std::printf("Interrupted by %s.\n", signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "a signal");
    std::fflush(stdout);
}

void printNoService()
{
    std::printf("Failed to contact vpn service, check log\n");
    std::fflush(stdout);
}

// Attach failed: when the library said why (its exit notice) or the agent answered, that the
// service could not be contacted would be wrong.
void printAttachFailed(CLIClientImpl& client)
{
    if (!client.exitNotice().empty()) {
        std::printf("Attach to the vpn service failed: %s\n", client.exitNotice().c_str());
        std::fflush(stdout);
    } else if (client.agentReachable()) {
        std::printf("Attach to the vpn service failed, check log\n");
        std::fflush(stdout);
    } else {
        printNoService();
    }
}

// Whether the command word takes this many arguments (argc counts the program and the word).
// A word more than the command takes is an error too: it would be dropped unseen (a group
// given after another word would connect to the default group).
bool argumentsFit(const std::string& command, int argc)
{
    if (command == "connect") {
        return argc == 5 || argc == 6;
    }
    if (command == "showGroups") {
        return argc == 3;
    }
    return argc == 2 && (command == "disconnect" || command == "stats" || command == "state" ||
                         command == "hosts" || command == "defaultHost");
}

int exitStatus(RequestOutcome outcome, std::chrono::milliseconds timeout)
{
    switch (outcome) {
    case RequestOutcome::DONE:
        return EXIT_OK;
    case RequestOutcome::TIMED_OUT:
        printTimedOut(timeout);
        return EXIT_TIMED_OUT;
    case RequestOutcome::FAILED:
    case RequestOutcome::PENDING:
    case RequestOutcome::INTERRUPTED:  // main takes the signal's status
        break;
    }
    return EXIT_REQUEST_FAILED;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc <= 1 || (argc == 2 && std::strcmp(argv[1], "--help") == 0)) {
        usage();
        return EXIT_OK;
    }
    // The password leaves the argument vector before anything else happens.
    SecretString password;
    const std::string command = argv[1];
    if (command == "connect" && argc >= 5) {
        password.takeFrom(argv[4]);
    }
    if (!argumentsFit(command, argc)) {
        // Told before contacting the service: a mistyped command needs no agent.
        usage();
        return EXIT_USAGE;
    }

    // Armed before the API is built, ended after it is torn down: a call into the library
    // that does not come back in time (an agent that accepts the connection and then stays
    // silent holds attach) ends the run with the time-out's line and status.
    const auto timeout = requestTimeout();
    const auto started = std::chrono::steady_clock::now();
    RequestDeadline deadline;
    const auto endProcess = [timeout] {
        printTimedOut(timeout);
        std::_Exit(EXIT_TIMED_OUT);
    };
    InterruptWatch interrupts;
    if (command != "hosts" && command != "defaultHost") {
        interrupts.start();
        deadline.arm(timeout, endProcess);
    }

    int status = EXIT_OK;
    {
        CLIClientImpl client;
        // Set while attach runs (from before the handler is handed over, so that a signal
        // that came earlier ends the run too); read by the handler on the watch thread.
        std::mutex attachLock;
        bool attaching = true;
        const InterruptWatch::Handing handing = interrupts.handTo([&](int signal) {
            client.interrupt(signal);
            std::lock_guard<std::mutex> guard(attachLock);
            if (attaching) {
                printInterrupted(signal);
                std::_Exit(128 + signal);
            }
        });
        if (command == "hosts" || command == "defaultHost") {
            if (command == "hosts") {
                client.printHostList();
                status = exitStatus(client.outcome(), timeout);
            } else {
                client.printDefaultHost();
            }
            client.flushOutput();
        } else {
            const bool attached = client.attach(ClientType_CLI, true, true);
            {
                std::lock_guard<std::mutex> guard(attachLock);
                attaching = false;
            }
            if (!attached) {
                // What the library said on the way (a failed FIPS self-test, for one) first.
                client.flushOutput();
                printAttachFailed(client);
                return EXIT_NO_SERVICE;
            }
            if (!client.agentReachable()) {
                client.flushOutput();
                printNoService();
                client.detach();
                return EXIT_NO_SERVICE;
            }
            if (client.interruptSignal() != 0) {
                // Interrupted as attach returned: no request goes out.
            } else if (command == "connect") {
                std::string secret = password.copy();
                client.connect(argv[2], argv[3], secret.data(), argc == 6 ? argv[5] : "");
                SecretString::wipe(secret);
            } else if (command == "disconnect") {
                client.disconnect();
            } else if (command == "stats") {
                client.getStats();
            } else if (command == "state") {
                client.getState();
            } else {
                client.showGroups(argv[2]);
            }
            // From here the program ends the run itself at the time-out; the watch now only
            // bounds the wind-down after it.
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - started);
            const auto left = spent < timeout ? timeout - spent : std::chrono::milliseconds(0);
            deadline.arm(left + kWindDownGrace, endProcess);
            client.ProcessEvents(left);
            status = exitStatus(client.outcome(), timeout);
            auto windDownEnd = started + timeout + kWindDownGrace / 2;
            if (const int signal = client.interruptSignal(); signal != 0) {
                // The grace counts from the signal.
                printInterrupted(signal);
                deadline.arm(kWindDownGrace, [signal] { std::_Exit(128 + signal); });
                windDownEnd = std::chrono::steady_clock::now() + kWindDownGrace / 2;
            }
            if (client.outcome() == RequestOutcome::TIMED_OUT || client.outcome() == RequestOutcome::INTERRUPTED) {
                client.windDownAttempt(windDownEnd);
            }
            client.detach();
        }
    }
    if (const int signal = interrupts.signalNumber(); signal != 0) {
        return 128 + signal;
    }
    return status;
}
