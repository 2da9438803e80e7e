// The life of the connection manager's attempts: see the header. Any thread; every member
// is read and written under m_lock, which calls nothing out.
#include "connect/ConnectAttempt.h"

#include <algorithm>
#include <utility>

// Tracks attempts by number under one lock, so that threads get a consistent answer about whether
// an attempt may still act. Only the latest attempt has a stored end; a different number is
// reported as replaced, which is why begin can reset the state without visiting older attempts.
// Public methods take the lock and the helpers ending in Locked expect it to be held already.
// Checks and the changes that depend on them share one hold of the lock, which settles races
// between cancelling, ending and handing over.
const char* ConnectAttempt::endName(End how)
{
    switch (how) {
    case End::NONE:
        return "under way";
    case End::CANCELLED:
        return "cancelled";
    case End::DISCONNECTED:
        return "disconnected by the application";
    case End::CUT_SHORT:
        return "ended by the VPN service";
    case End::AGENT_LOST:
        return "ended with the link to the VPN service";
    case End::REPLACED:
        return "replaced by a newer attempt";
    }
    // Reached only by a value outside the enumeration. Having no default label lets the compiler
    // warn when a new end is not named here.
    return "unknown";
}

void ConnectAttempt::handling(uint64_t attempt)
{
    CManualLockGuard guard(m_lock);
    m_handling = attempt;
}

uint64_t ConnectAttempt::inHand(bool onConnectThread) const
{
    CManualLockGuard guard(m_lock);
    return onConnectThread ? m_handling : m_latest;
}

uint64_t ConnectAttempt::begin(bool agentLinkUp)
{
    CManualLockGuard guard(m_lock);
    // Refusal leaves the running attempt's state untouched, and 0 cannot be mistaken for a new
    // attempt because numbering starts at 1.
    if (m_requestActive) {
        return 0;
    }
    ++m_latest;
    m_requestActive = true;
    m_agentLinkUp = agentLinkUp;
    // These two describe the latest attempt only and must start afresh. The record, release,
    // hand-over and form fields hold attempt numbers, so they need no reset to stop applying to
    // the new one.
    m_cancelled = false;
    m_end = End::NONE;
    return m_latest;
}

uint64_t ConnectAttempt::latest() const
{
    CManualLockGuard guard(m_lock);
    return m_latest;
}

bool ConnectAttempt::isRequestActive() const
{
    CManualLockGuard guard(m_lock);
    return m_requestActive;
}

void ConnectAttempt::rearmRequest()
{
    // The number, the agent link state and any hand-over mark stay as they are, because this is
    // still the same attempt.
    CManualLockGuard guard(m_lock);
    m_requestActive = true;
    m_cancelled = false;
    m_end = End::NONE;
}

void ConnectAttempt::endRequest(uint64_t attempt)
{
    CManualLockGuard guard(m_lock);
    // If attempt 3 finishes late while 4 is the latest, the flag belongs to 4 and must stay set.
    if (attempt == m_latest) {
        m_requestActive = false;
    }
}

bool ConnectAttempt::dropRequest()
{
    CManualLockGuard guard(m_lock);
    return std::exchange(m_requestActive, false);
}

bool ConnectAttempt::isRequestFailed() const
{
    CManualLockGuard guard(m_lock);
    return m_requestFailed;
}

void ConnectAttempt::setRequestFailed(bool failed)
{
    CManualLockGuard guard(m_lock);
    m_requestFailed = failed;
}

bool ConnectAttempt::cancel()
{
    CManualLockGuard guard(m_lock);
    // Reading and setting in one step ensures that, of two threads cancelling together, just one
    // gets true.
    return !std::exchange(m_cancelled, true);
}

bool ConnectAttempt::isCancelled() const
{
    CManualLockGuard guard(m_lock);
    return m_cancelled;
}

void ConnectAttempt::setCancelled(bool cancelled)
{
    CManualLockGuard guard(m_lock);
    m_cancelled = cancelled;
}

bool ConnectAttempt::end(uint64_t attempt, End how)
{
    CManualLockGuard guard(m_lock);
    // NONE is no end, and REPLACED follows from the numbers alone. An attempt that was only
    // cancelled also counts as ended here, so a later disconnect does not overwrite that reason.
    if (how == End::NONE || how == End::REPLACED || endOfLocked(attempt) != End::NONE || handedOverLocked(attempt)) {
        return false;
    }
    // Only an attempt under way can be cut short or lose its agent; a request that already
    // failed or finished has reported its own end.
    if ((how == End::CUT_SHORT || how == End::AGENT_LOST) && (attempt == 0 || !m_requestActive)) {
        return false;
    }
    m_end = how;
    return true;
}

ConnectAttempt::End ConnectAttempt::endOf(uint64_t attempt) const
{
    CManualLockGuard guard(m_lock);
    return endOfLocked(attempt);
}

ConnectAttempt::End ConnectAttempt::endOfLocked(uint64_t attempt) const
{
    // Compared first because m_end and m_cancelled belong to the latest attempt and would say
    // something false about another.
    if (attempt != m_latest) {
        return End::REPLACED;
    }
    if (m_end != End::NONE) {
        return m_end;
    }
    return m_cancelled ? End::CANCELLED : End::NONE;
}

bool ConnectAttempt::mayGoOut(uint64_t attempt, Send what) const
{
    CManualLockGuard guard(m_lock);
    if (what == Send::LOGOUT) {
        // A logout ignores whether the attempt has ended. With 3 in the record and 2 released it
        // may go; once 3 is released it may not. m_releasedAny is needed because m_released starts
        // at 0, which would make attempt 0 look released.
        return attempt == m_inRecord && !(m_releasedAny && m_released >= attempt);
    }
    return endOfLocked(attempt) == End::NONE;
}

bool ConnectAttempt::reliesOnAgentLink(uint64_t attempt) const
{
    CManualLockGuard guard(m_lock);
    return m_agentLinkUp && m_requestActive && endOfLocked(attempt) == End::NONE;
}

void ConnectAttempt::holdInRecord(uint64_t attempt)
{
    CManualLockGuard guard(m_lock);
    m_inRecord = attempt;
}

void ConnectAttempt::markReleased(uint64_t attempt)
{
    CManualLockGuard guard(m_lock);
    // Releases may come out of order: after 5, marking 4 keeps 5. A number up to the highest one
    // released counts as released.
    m_released = std::max(m_released, attempt);
    m_releasedAny = true;
}

bool ConnectAttempt::isSettled(uint64_t attempt) const
{
    CManualLockGuard guard(m_lock);
    // With 3 in the record and 2 released, 3 is not settled, but 4 is, because the record does not
    // hold it.
    return m_released >= attempt || m_inRecord != attempt;
}

bool ConnectAttempt::isRecordSettled() const
{
    CManualLockGuard guard(m_lock);
    return m_inRecord != 0 && m_releasedAny && m_released >= m_inRecord;
}

void ConnectAttempt::requestCut(uint64_t attempt)
{
    CManualLockGuard guard(m_lock);
    m_requestCut = attempt;
}

bool ConnectAttempt::wasRequestCut(uint64_t attempt) const
{
    CManualLockGuard guard(m_lock);
    return attempt != 0 && m_requestCut == attempt;
}

bool ConnectAttempt::startHandOver(uint64_t attempt)
{
    CManualLockGuard guard(m_lock);
    // An end that comes first makes this refuse; one that comes later is refused by end. The
    // attempt's end therefore has one reporter.
    if (endOfLocked(attempt) != End::NONE) {
        return false;
    }
    m_handedOver = attempt;
    return true;
}

bool ConnectAttempt::isHandedOver(uint64_t attempt) const
{
    CManualLockGuard guard(m_lock);
    return handedOverLocked(attempt);
}

// Attempt 0 stands for none made: it never reached the hand-over.
bool ConnectAttempt::handedOverLocked(uint64_t attempt) const
{
    return attempt != 0 && m_handedOver == attempt;
}

void ConnectAttempt::formRaised(uint64_t attempt)
{
    CManualLockGuard guard(m_lock);
    m_formAttempt = attempt;
}

uint64_t ConnectAttempt::formAttempt() const
{
    CManualLockGuard guard(m_lock);
    return m_formAttempt;
}

bool ConnectAttempt::claimAnswer()
{
    CManualLockGuard guard(m_lock);
    const std::thread::id self = std::this_thread::get_id();
    // A thread that already holds the slot passes and only deepens the count, while another is
    // turned away at once and does not wait.
    if (m_answerDepth != 0 && m_answeringThread != self) {
        return false;
    }
    m_answeringThread = self;
    ++m_answerDepth;
    return true;
}

void ConnectAttempt::releaseAnswer()
{
    CManualLockGuard guard(m_lock);
    // The zero test comes first so that the unsigned count cannot wrap. With nested answers the
    // count goes 2, 1, 0, and the thread is forgotten only at 0.
    if (m_answerDepth != 0 && --m_answerDepth == 0) {
        m_answeringThread = std::thread::id();
    }
}

ConnectAttempt::AnswerSlot::AnswerSlot(ConnectAttempt& attempts) : m_attempts(attempts), m_held(attempts.claimAnswer())
{
}

ConnectAttempt::AnswerSlot::~AnswerSlot()
{
    // A refused slot must not release, or it would lower the count of the thread that really holds
    // it.
    if (m_held) {
        m_attempts.releaseAnswer();
    }
}
