// A pause the attempt's end cuts short; see AttemptPause.h.
#include "connect/AttemptPause.h"

#include <algorithm>
#include <chrono>

bool AttemptPause::pause(unsigned int ms, unsigned int checkMs, const std::function<bool()>& ended)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    const auto slice = std::chrono::milliseconds(std::max(checkMs, 1U));
    std::unique_lock<std::mutex> guard(m_lock);
    // Read before the end condition is asked: a wake that comes after it ends this pause.
    const uint64_t wakes = m_wakes;
    for (;;) {
        guard.unlock();
        const bool over = ended && ended();
        guard.lock();
        if (over || m_wakes != wakes) {
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) {
            return true;
        }
        m_woken.wait_until(guard, std::min(until, now + slice), [&] { return m_wakes != wakes; });
    }
}

void AttemptPause::wake()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_wakes;
    }
    m_woken.notify_all();
}
