// One thread at a time with the attempt's dialogue; see DialogueTurn.h.
#include "connect/DialogueTurn.h"

#include "common/CAppLog.h"

#include <exception>
#include <utility>

// Gives one thread at a time a re-entrant turn, counted by depth. Others either block in enter or
// leave their work in a queue, which the holder runs in its outermost leave before it gives up the
// turn. Holder, depth, queue and attempt number share one lock, which is not held while work runs.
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
    // The work was not run: the caller now holds the turn and owes a leave.
    return true;
}

bool DialogueTurn::runOrLeave(const Work& work)
{
    if (!enterOrLeave(work)) {
        return false;
    }
    runGuarded(work);
    leave();
    return true;
}

void DialogueTurn::leave()
{
    std::unique_lock<std::mutex> guard(m_lock);
    for (;;) {
        // Depth 2 or more is a nested leave: queued work waits for the outermost one.
        if (m_depth > 1 || m_left.empty()) {
            break;
        }
        Work work = std::move(m_left.front());
        m_left.pop_front();
        // Depth stays 1 while the work runs unlocked, so work other threads leave meanwhile is
        // queued and picked up by this loop.
        guard.unlock();
        runGuarded(work);
        guard.lock();
    }
    // Still under the lock that saw the queue empty, so no work is stranded between that test and
    // the release.
    if (--m_depth == 0) {
        m_holder = std::thread::id{};
        guard.unlock();
        m_free.notify_all();
    }
}

void DialogueTurn::runGuarded(const Work& work)
{
    // The work is clean-up: one that fails, whatever it throws, must neither keep the rest
    // from running nor leave the turn held.
    try {
        work();
    } catch (const std::exception& e) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Clean-up in the dialogue's turn failed: %s", e.what());
    } catch (...) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Clean-up in the dialogue's turn failed: unknown exception");
    }
}

bool DialogueTurn::isHeldHere() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_depth != 0 && m_holder == std::this_thread::get_id();
}

uint64_t DialogueTurn::attemptHeldHere() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_depth != 0 && m_holder == std::this_thread::get_id() ? m_attempt : 0;
}

uint64_t DialogueTurn::exchangeAttempt(uint64_t attempt)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The previous number is returned, so a caller can put it back.
    return std::exchange(m_attempt, attempt);
}
