// One thread at a time with the attempt's dialogue; see DialogueTurn.h.
#include "connect/DialogueTurn.h"

#include "common/CAppLog.h"

#include <exception>
#include <utility>

void DialogueTurn::enter()
{
    std::unique_lock<std::mutex> guard(m_lock);
    const std::thread::id self = std::this_thread::get_id();
    m_free.wait(guard, [&] { return m_depth == 0 || m_holder == self; });
    m_holder = self;
    ++m_depth;
}

bool DialogueTurn::enterOrLeave(Work work)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const std::thread::id self = std::this_thread::get_id();
    if (m_depth != 0 && m_holder != self) {
        m_left.push_back(std::move(work));
        return false;
    }
    m_holder = self;
    ++m_depth;
    return true;
}

bool DialogueTurn::runOrLeave(const Work& work)
{
    if (!enterOrLeave(work)) {
        return false;
    }
    work();
    leave();
    return true;
}

void DialogueTurn::leave()
{
    std::unique_lock<std::mutex> guard(m_lock);
    for (;;) {
        if (m_depth > 1 || m_left.empty()) {
            break;
        }
        Work work = std::move(m_left.front());
        m_left.pop_front();
        guard.unlock();
        try {
            work();
        } catch (const std::exception& e) {
            // Left work is clean-up: one that fails must not keep the rest from running.
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Clean-up left to the dialogue's holder failed: %s", e.what());
        }
        guard.lock();
    }
    if (--m_depth == 0) {
        m_holder = std::thread::id{};
        guard.unlock();
        m_free.notify_all();
    }
}

bool DialogueTurn::isHeldHere() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_depth != 0 && m_holder == std::this_thread::get_id();
}
