// The life of the connection manager's attempts, decided in one place. Each accepted connect
// request begins the next numbered attempt (1, 2, ...; 0 stands for none made yet). The
// latest attempt is under way until it ends, once, in one of the ways of End; an earlier
// one ended when it was replaced. Whatever is sent to the gateway or the agent on an
// attempt's behalf asks mayGoOut first: once the attempt has ended only its logout may
// still go, and only while the attempt record holds its gateway session.
//
// It also keeps what the threads of the manager must agree on about an attempt: whether its
// request is active, which attempt the record holds, which one reached the hand-over (from
// then on the hand-over reports the attempt's end, so nothing else ends it), whose form the
// application holds (an answer belongs to the attempt of its form, not to the latest), whose
// gateway session was released, and the answer slot: one answer at a time goes to the
// gateway, sent by the thread that took the slot.
//
// Threads: any. One lock of its own, the innermost: it may be taken while the manager's lock
// is held, and nothing is called out while it is held.
#pragma once

#include "common/CManualLock.h"

#include <cstdint>
#include <thread>

class ConnectAttempt
{
public:
    // How an attempt ended.
    enum class End {
        NONE,          // under way, or none was made
        CANCELLED,     // its authentication was cancelled (the user, the idle timer, a failure)
        DISCONNECTED,  // the application disconnected
        CUT_SHORT,     // the VPN service reported Disconnected while it was under way
        AGENT_LOST,    // the link to the VPN service went away while it was under way
        REPLACED,      // a newer attempt began
    };
    // What goes out on an attempt's behalf: one of its steps (a request to the gateway, an
    // answer, a notification or the start parameters to the agent), or its logout.
    enum class Send { STEP, LOGOUT };

    static const char* endName(End how);

    // The attempt a thread works on: the connect thread the one of the id it handles (set
    // there before each handler runs), any other thread the latest.
    void handling(uint64_t attempt);
    uint64_t inHand(bool onConnectThread) const;

    // Begins the next attempt unless a request is active: its number, or 0 when refused.
    // agentLinkUp: the link to the VPN service was up when it began.
    uint64_t begin(bool agentLinkUp);
    uint64_t latest() const;

    // The latest attempt's request (cleared when it ends, fails or hands over).
    bool isRequestActive() const;
    // The latest attempt's request is active again and may be cancelled again (a restart
    // within the attempt).
    void rearmRequest();
    // The request of the attempt is no longer active, unless a newer one replaced it.
    void endRequest(uint64_t attempt);
    // The request flag is cleared whichever attempt set it; false when it was not set.
    bool dropRequest();

    // The last request failed (read for the network status of Always-On).
    bool isRequestFailed() const;
    void setRequestFailed(bool failed);

    // Cancellation of the latest attempt, once: true for the first caller only.
    bool cancel();
    bool isCancelled() const;
    void setCancelled(bool cancelled);

    // Ends the attempt the given way; false when it had ended already, was replaced, or has
    // reached the hand-over (which reports its own end).
    bool end(uint64_t attempt, End how);
    End endOf(uint64_t attempt) const;
    bool isOver(uint64_t attempt) const { return endOf(attempt) != End::NONE; }
    // Whether something of the attempt may still be sent.
    bool mayGoOut(uint64_t attempt, Send what) const;
    // Whether the attempt is the latest, under way, and began with the agent link up (so
    // that losing the link ends it).
    bool reliesOnAgentLink(uint64_t attempt) const;

    // The attempt record holds this attempt from now on.
    void holdInRecord(uint64_t attempt);
    // The attempt's gateway session and the agent's notice were settled.
    void markReleased(uint64_t attempt);
    // Whether nothing of the attempt is left to settle: it was settled already, or the record
    // holds another attempt.
    bool isSettled(uint64_t attempt) const;
    // Whether the attempt the record holds was settled: its gateway session is gone.
    bool isRecordSettled() const;

    // A request of the attempt to the gateway was ended by the attempt's end or a stop: its
    // reply was never read.
    void requestCut(uint64_t attempt);
    bool wasRequestCut(uint64_t attempt) const;

    // The attempt reaches the hand-over; false (and nothing marked) when it is over.
    bool startHandOver(uint64_t attempt);
    bool isHandedOver(uint64_t attempt) const;

    // A form of the attempt went to the application; its answer belongs to that attempt.
    void formRaised(uint64_t attempt);
    uint64_t formAttempt() const;

    // The answer slot: one thread at a time sends answers. The thread that holds it may
    // answer again inside (the next form of the reply delivered to it at once); another
    // thread is refused while it is held.
    class AnswerSlot
    {
    public:
        explicit AnswerSlot(ConnectAttempt& attempts);
        ~AnswerSlot();
        AnswerSlot(const AnswerSlot&) = delete;
        AnswerSlot& operator=(const AnswerSlot&) = delete;
        explicit operator bool() const { return m_held; }

    private:
        ConnectAttempt& m_attempts;
        bool m_held;
    };

private:
    End endOfLocked(uint64_t attempt) const;
    bool handedOverLocked(uint64_t attempt) const;
    bool claimAnswer();
    void releaseAnswer();

    mutable CManualLock m_lock;
    uint64_t m_latest = 0;
    uint64_t m_handling = 0;  // the connect thread's
    bool m_requestFailed = false;
    bool m_requestActive = false;
    bool m_agentLinkUp = false;  // of the latest, when it began
    bool m_cancelled = false;
    End m_end = End::NONE;  // of the latest
    uint64_t m_inRecord = 0;
    uint64_t m_released = 0;
    bool m_releasedAny = false;
    uint64_t m_handedOver = 0;  // 0: none yet
    uint64_t m_requestCut = 0;
    uint64_t m_formAttempt = 0;
    std::thread::id m_answeringThread{};
    unsigned int m_answerDepth = 0;
};
