// Waiting for the user's answer to a yes/no question and for the tunnel, each on a
// standalone event that exists only during the wait, and the authentication idle timer.
// The waits run on the attempt's thread (the connect thread, or without the event model the
// thread that made the request) and hold no lock while they block; answers arrive on the
// application's threads, the agent's state on the IPC thread. A stop or a cancellation
// ends every wait, also one that begins after it was asked for: a stopped question counts
// as declined, never as the last answer the application gave.
#include "connect/ConnectMgr.h"

#include "common/CAppLog.h"
#include "common/CCEvent.h"
#include "common/CTimer.h"
#include "connect/IConnectMgrHost.h"

long ConnectMgr::createUserResponseEvent()
{
    if (m_api.isEventShutdown()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected: Events is shutdown.");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return m_userResponseEvent.create();
}

void ConnectMgr::deleteUserResponseEvent()
{
    m_userResponseEvent.destroy();
}

// The same wait in either delivery model. Without the event model the question reached the
// application on this thread before the wait: answered inside its callback, the wait ends at
// once; otherwise the answer comes later from another thread, which signals the event.
// What ends the wait: the answer; a stop (detach) or a cancellation, which signal the event;
// the application's disconnect, which signals it too; and any other end of its attempt (the
// link to the VPN service lost), looked at every answerCheckMs. An application that never
// answers keeps the attempt waiting only until one of those.
long ConnectMgr::waitForUserResponse()
{
    const uint64_t attempt = attemptInHand();
    long rc = createUserResponseEvent();
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::createUserResponseEvent", rc);
        return rc;
    }
    // The event exists before the answered mark and the stop mark are tested, so an
    // answer or a stop that comes in between signals it and is not lost.
    bool attemptEnded = false;
    while (!isWaitReleased() && !m_api.isUserResponseSet()) {
        if (isAttemptOver(attempt)) {
            attemptEnded = true;
            break;
        }
        rc = m_userResponseEvent.wait(m_timings.answerCheckMs);
        if (rc == EVENT_ERROR_WAIT_TIMEOUT) {
            rc = 0;
        } else if (rc != 0) {
            break;
        }
    }
    deleteUserResponseEvent();
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCEvent::WaitEvent", rc);
        return rc;
    }
    if (isWaitReleased() || attemptEnded) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "The wait for the user's answer was ended by a stop or the end of "
                                                "its attempt; taken as declined.");
        return CONNECTMGR_ERROR_USER_REJECTED_BANNER;
    }
    return 0;
}

long ConnectMgr::bannerRequest(const std::string& banner, bool)
{
    m_api.setBanner(banner);
    return waitForUserResponse();
}

long ConnectMgr::createTunnelInitiationCompletionEvent()
{
    if (m_api.isEventShutdown()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected: API events are shutdown.");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return m_tunnelInitEvent.create();
}

void ConnectMgr::deleteTunnelInitiationCompletionEvent()
{
    m_tunnelInitEvent.destroy();
}

void ConnectMgr::cancelAuthIdleTimer()
{
    m_postedAuthIdlePrompt = 0;
    CManualLockGuard guard(m_managerLock);
    if (m_pAuthIdleTimer == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected NULL auth idle timer");
        return;
    }
    if (m_pAuthIdleTimer->IsRunning()) {
        const long rc = m_pAuthIdleTimer->StopTimer();
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTimer::StopTimer", rc);
        }
    }
}

bool ConnectMgr::noteFormRaised()
{
    const uint64_t attempt = attemptInHand();
    if (isAttemptOver(attempt)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Form of connect attempt %llu dropped: it was %s.",
                      static_cast<unsigned long long>(attempt), ConnectAttempt::endName(m_attempts.endOf(attempt)));
        return false;
    }
    m_attempts.formRaised(attempt);
    return true;
}

void ConnectMgr::onUserPromptRequested(ConnectPromptInfo& prompt)
{
    const ConnectPromptType type = prompt.getConnectPromptType();
    if (type == STATUS_PANEL) {
        return;
    }
    if (isOnConnectThread() || !isConnectThreadServing()) {
        // Without a connect thread (non-event model) the caller's thread runs the attempt
        // and fires the timers itself.
        startAuthIdleTimer(type);
        return;
    }
    // The timer list belongs to the connect thread: the request is posted and the thread
    // starts the timer on its next pass.
    m_postedAuthIdlePrompt = static_cast<unsigned int>(type) + 1;
    m_connectEvents.wake();
}

void ConnectMgr::startAuthIdleTimer(ConnectPromptType type)
{
    unsigned long ms = type == SSO ? m_timings.authIdleSsoMs : m_timings.authIdleMs;
    if (m_connectIfcData.m_authIdleTimeout > 0) {
        ms = static_cast<unsigned long>(m_connectIfcData.m_authIdleTimeout) * 1000UL;
    }
    CManualLockGuard guard(m_managerLock);
    if (m_pAuthIdleTimer == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected NULL auth idle timer");
        return;
    }
    const long rc = m_pAuthIdleTimer->StartTimer(ms);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTimer::StartTimer", rc);
    }
}

void ConnectMgr::interruptibleDelay(unsigned int ms)
{
    (void)m_pause.pause(ms, ms, [this] { return isWaitReleased(); });
}
