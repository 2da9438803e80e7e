// The steps by which the manager ends an attempt on its side, beside the cancellation itself:
// an attempt that lost its agent link, a replaced attempt whose Disconnected report or
// cancellation comes late (its gateway session and the agent's notice settled once, nothing
// of the newer attempt touched), the record's part of the Disconnected clean-up, the
// cut-short mark and the user's notice of it, and the answers of an attempt that is over.
// What has ended is ConnectAttempt's to decide; this class does the steps on the manager's
// record (friend). It also holds the two limits of a gateway request: a step of an attempt
// ends (within a second) as soon as the attempt does, and a logout ends at its own bound
// (Timings::logoutTimeoutMs), so that neither a cancel, a disconnect nor a detach waits for a
// gateway that does not answer.
//
// Runs on the thread that runs the attempt (the connect thread, or the caller's in the
// non-event model), and on the agent link's thread for a Disconnected report in the
// non-event model. No state, no lock of its own.
#pragma once

#include "connect/ConnectAttempt.h"
#include "gateway/GatewayAbortScope.h"

#include <cstdint>
#include <string>

class ConnectIfc;
class ConnectMgr;
class ConnectPromptInfo;

class AttemptEnd
{
public:
    explicit AttemptEnd(ConnectMgr& mgr);
    AttemptEnd(const AttemptEnd&) = delete;
    AttemptEnd& operator=(const AttemptEnd&) = delete;

    // The attempt began with the agent link up and finds it gone: it ends (its session
    // logged out, the user told); true when it ended so.
    bool endIfAgentLost(uint64_t attempt);
    // An answer of an attempt that is over: its secrets wiped, nothing sent.
    void dropAnswer(ConnectPromptInfo& answered, uint64_t attempt);
    // A Disconnected report or a cancellation of an attempt that a newer one replaced: that
    // attempt's gateway session and the agent's notice are settled once (while the record
    // still holds it), and nothing of the newer attempt is touched.
    void endReplaced(uint64_t attempt);
    // The record's part of the Disconnected clean-up: the agent's connection released, the
    // aggregate-auth data emptied, the single sign-on logout.
    void settleDisconnectedRecord();
    // A Disconnected report for an attempt still under way that the application did not end
    // and that had not reached the hand-over (which reports its own end).
    void markIfCutShort(uint64_t attempt);
    // The Disconnected clean-up's cancellation; the user is told when it is what ended an
    // attempt cut short.
    void cancelAfterDisconnected(uint64_t attempt);

    // While it lives, the dialogue's requests end: a step of the attempt in hand when the
    // application ends the attempt or the manager stops, a logout at its bound.
    GatewayAbortScope requestScope(ConnectIfc& dialogue, ConnectAttempt::Send what);
    // The bounded logout of the record's gateway session; a failure is logged.
    void logOutSession(const std::string& reason);
    // At the connect thread's end: an SSL attempt whose request the stop cut short (the
    // application detached during it) has its gateway session logged out, since the gateway
    // may have opened one whose reply was never read and nothing can finish the attempt now.
    void logOutLeftOpen();

private:
    ConnectMgr& m_mgr;
};
