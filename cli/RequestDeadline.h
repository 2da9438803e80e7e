// The one time-out of a run of the command-line program. Everything the program waits for
// after it is armed — attaching to the VPN service, the answer to the request, detaching —
// falls under it: a watch thread sleeps until the deadline and, if the run has not ended by
// then, calls the expiry action (main prints the time-out line and ends the process, since
// the thread that is stuck in the library cannot be interrupted).
//
// Armed and ended on the program's thread; the expiry action runs on the watch thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class RequestDeadline
{
public:
    RequestDeadline() = default;
    ~RequestDeadline();
    RequestDeadline(const RequestDeadline&) = delete;
    RequestDeadline& operator=(const RequestDeadline&) = delete;

    // Starts the watch: onExpiry runs once the time-out has passed, unless end() came first.
    void arm(std::chrono::milliseconds timeout, std::function<void()> onExpiry);
    // Stops the watch; the expiry action does not run afterwards (it may be running now,
    // in which case end() waits for it).
    void end();

    // The time-out as the user reads it: whole seconds rounded up ("1 second", "15
    // seconds"), milliseconds under one second, so a short time-out never reads "0 seconds".
    static std::string describe(std::chrono::milliseconds timeout);

private:
    void watch(std::chrono::steady_clock::time_point deadline);

    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_ended = false;  // m_lock
    std::function<void()> m_onExpiry;
    std::thread m_thread;
};
