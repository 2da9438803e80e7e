// Whose turn it is with the attempt's gateway dialogue and its record when the application's
// own threads run the attempt (no event model): the thread that makes the connect request
// runs the first request and the thread that submits an answer runs the rest, while any other
// thread may end the attempt (a cancel, the VPN service's Disconnected report, a detach). One
// thread at a time uses the dialogue: a thread that runs the attempt waits for its turn, and an
// ending that finds the turn held by another thread does not wait at all, since that thread may
// be waiting for it (the agent link's thread must keep reading, the holder may wait for the
// user). The ending leaves its clean-up to the holder, which runs it before it lets go; the
// ender has already marked the attempt over, so the holder's request ends at once and nothing
// more of the attempt is sent meanwhile. The holder names the attempt it works on (Scope):
// a newer attempt accepted meanwhile never makes the holder's steps its own, so they end
// with the attempt they belong to.
//
// Threads: any. Nothing is called out while the lock is held; the work left is run by the
// holder without it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class DialogueTurn
{
public:
    using Work = std::function<void()>;

    // Waits until no other thread holds the turn, then holds it (again, when this thread
    // holds it already).
    void enter();
    // Holds the turn when it is free or this thread's already, and returns true: the caller
    // does the work itself and lets go. Otherwise the holder runs the work before it lets go,
    // and false is returned at once.
    bool enterOrLeave(Work work);
    // The work now, on this thread holding the turn, when enterOrLeave allows it (true);
    // otherwise left to the holder (false). The turn is let go whatever the work throws.
    bool runOrLeave(const Work& work);
    // Lets go once. The outermost let-go first runs, in order and still holding the turn, the
    // work that was left meanwhile; one that throws is logged and the rest still run.
    void leave();
    // Whether this thread holds the turn.
    bool isHeldHere() const;
    // The attempt this thread holds the turn for (the innermost Scope's); 0 when it holds
    // none or named none.
    uint64_t attemptHeldHere() const;

    // Holds the turn for an attempt while it lives.
    class Scope
    {
    public:
        Scope(DialogueTurn& turn, uint64_t attempt) : m_turn(turn)
        {
            m_turn.enter();
            m_outer = m_turn.exchangeAttempt(attempt);
        }
        ~Scope()
        {
            m_turn.exchangeAttempt(m_outer);
            m_turn.leave();
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        DialogueTurn& m_turn;
        uint64_t m_outer = 0;
    };

private:
    static void runGuarded(const Work& work);
    uint64_t exchangeAttempt(uint64_t attempt);

    mutable std::mutex m_lock;
    std::condition_variable m_free;
    std::thread::id m_holder{};    // m_lock
    std::size_t m_depth = 0;       // m_lock
    std::deque<Work> m_left;       // m_lock
    uint64_t m_attempt = 0;        // m_lock; the holder's
};
