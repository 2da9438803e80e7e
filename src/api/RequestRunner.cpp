// See RequestRunner.h.
#include "api/RequestRunner.h"

#include "common/CAppLog.h"

#include <utility>

bool RequestRunner::post(const char* name, Request request)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_stopped) {
            m_queue.push_back(Queued{name, std::move(request)});
            m_wake.notify_one();
            return true;
        }
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "%s dropped: the API is shutting down.", name);
    return false;
}

void RequestRunner::stop()
{
    std::deque<Queued> dropped;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopped = true;
        // Swapping the queue out lets the dropped requests be logged and destroyed after the lock
        // is released, so whatever they captured is not torn down under m_lock.
        dropped.swap(m_queue);
    }
    m_wake.notify_all();
    for (const Queued& queued : dropped) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "%s dropped: the API is shutting down.", queued.name.c_str());
    }
}

bool RequestRunner::isRequestThread() const
{
    // Before run() starts, m_thread holds the default id, which matches no running thread, so the
    // answer is false.
    return m_thread.load() == std::this_thread::get_id();
}

void RequestRunner::run()
{
    m_thread = std::this_thread::get_id();
    for (;;) {
        Queued next;
        {
            std::unique_lock<std::mutex> guard(m_lock);
            // The predicate covers spurious wake-ups and a post or stop that came before the wait
            // began.
            m_wake.wait(guard, [this] { return m_stopped || !m_queue.empty(); });
            // The stop mark is tested before the queue, so stopping does not drain what is left.
            if (m_stopped) {
                return;
            }
            // The request is moved out so that it runs without the lock; it can then call post or
            // stop itself without a deadlock.
            next = std::move(m_queue.front());
            m_queue.pop_front();
        }
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Running %s on the request thread.", next.name.c_str());
        try {
            next.request();
        } catch (...) {
            // The next request must still run: an exception (from an application callback
            // the request delivered) ends this one only.
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "%s ended by an exception.", next.name.c_str());
        }
    }
}
