// Which answers of the agent the library awaits, so that an answer is taken only by the
// request it answers. A requester announces its request by message id and receives a
// ticket, which it hands to the IPC thread with the queued message; when the IPC thread
// writes a message that carries a ticket it notes the request id the transport gave it. An
// answer of the agent is accepted once, while its request is outstanding and only when it
// carries that request id: the match is by request id alone. An answer that comes after
// its requester stopped waiting, that echoes another request, or whose request was dropped
// unwritten, is refused: it never reaches the next request of the same kind. One request
// per message id at a time; a ticket is never used twice, so a later message can never be
// taken for an earlier request.
//
// Threads: requesters (connect thread, the API caller's thread) announce and withdraw; the
// IPC thread notes writes and checks answers. m_lock guards every slot; it is taken last,
// after any lock of AgentIfc or ApiIpc, and nothing is called while it is held.
#pragma once

#include <cstdint>
#include <map>

#include "common/CManualLock.h"
#include "ipc/IpcMessageIds.h"

class CIpcAnswerCorrelator
{
public:
    enum Verdict {
        ANSWER_ACCEPTED = 0,
        ANSWER_NOT_AWAITED = 1,      // no request of this id is outstanding
        ANSWER_BEFORE_REQUEST = 2,   // its request has not been written yet
        ANSWER_OTHER_REQUEST = 3,    // it echoes another request id
    };

    // Names one announced request; 0 names none.
    using Ticket = uint64_t;

    CIpcAnswerCorrelator() = default;
    CIpcAnswerCorrelator(const CIpcAnswerCorrelator&) = delete;
    CIpcAnswerCorrelator& operator=(const CIpcAnswerCorrelator&) = delete;

    // A request of id is about to be queued: any earlier request of that id is no longer
    // awaited. The ticket goes with the queued message.
    Ticket expect(IPC_MESSAGE_ID id);
    // The IPC thread wrote the message of that ticket with that request id.
    void noteWritten(Ticket ticket, uint32_t requestId);
    // An answer of id carrying requestId arrived: accepted at most once per request.
    Verdict accept(IPC_MESSAGE_ID id, uint32_t requestId);
    // The requester stopped waiting (answer, time-out or failure to queue).
    void withdraw(IPC_MESSAGE_ID id);
    bool isOutstanding(IPC_MESSAGE_ID id);

    static const char* describe(Verdict verdict);

private:
    struct Slot
    {
        bool outstanding = false;
        Ticket ticket = 0;
        bool written = false;
        uint32_t requestId = 0;
    };

    CManualLock m_lock;
    std::map<unsigned int, Slot> m_slots;  // m_lock
    Ticket m_lastTicket = 0;               // m_lock
};
