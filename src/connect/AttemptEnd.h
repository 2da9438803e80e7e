// The steps by which the manager ends an attempt on its side, beside the cancellation itself:
// an attempt that lost its agent link, a replaced attempt whose Disconnected report or
// cancellation comes late (its gateway session and the agent's notice settled once, nothing
// of the newer attempt touched), the record's part of the Disconnected clean-up, the
// cut-short mark and the user's notice of it, and the answers of an attempt that is over.
// What has ended is ConnectAttempt's to decide; this class does the steps on the manager's
// record (friend).
//
// Runs on the thread that runs the attempt (the connect thread, or the caller's in the
// non-event model), and on the agent link's thread for a Disconnected report in the
// non-event model. No state, no lock of its own.
#pragma once

#include <cstdint>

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

private:
    ConnectMgr& m_mgr;
};
