// See RequestDeadline.h.
#include "RequestDeadline.h"

RequestDeadline::~RequestDeadline()
{
    end();
}

void RequestDeadline::arm(std::chrono::milliseconds timeout, std::function<void()> onExpiry)
{
    end();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_ended = false;
    }
    m_onExpiry = std::move(onExpiry);
    m_thread = std::thread(&RequestDeadline::watch, this, std::chrono::steady_clock::now() + timeout);
}

void RequestDeadline::end()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_ended = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void RequestDeadline::watch(std::chrono::steady_clock::time_point deadline)
{
    {
        std::unique_lock<std::mutex> guard(m_lock);
        if (m_wake.wait_until(guard, deadline, [this] { return m_ended; })) {
            return;
        }
    }
    if (m_onExpiry) {
        m_onExpiry();
    }
}

std::string RequestDeadline::describe(std::chrono::milliseconds timeout)
{
    const long long ms = timeout.count() > 0 ? timeout.count() : 0;
    if (ms < 1000) {
        return std::to_string(ms) + (ms == 1 ? " millisecond" : " milliseconds");
    }
    const long long seconds = (ms + 999) / 1000;
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}
