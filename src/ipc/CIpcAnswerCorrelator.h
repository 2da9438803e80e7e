// Which answers of the agent the library awaits, so that an answer is taken only by the
// request it answers. A requester announces its request (the message id and the queued
// message) before it hands the message to the IPC thread; the IPC thread notes the request id
// that the transport gave the message when it wrote it; an answer of the agent is accepted
// once, while its request is outstanding and only when it carries that request id. An answer
// that comes after its requester stopped waiting, or that echoes another request, is refused:
// it never reaches the next request of the same kind. One request per message id at a time.
//
// Threads: requesters (connect thread, the API caller's thread) announce and withdraw; the
// IPC thread notes writes and checks answers. m_lock guards every slot; it is taken last,
// after any lock of AgentIfc or ApiIpc, and nothing is called while it is held.
#pragma once

#include <cstdint>
#include <map>

#include "common/CManualLock.h"
#include "ipc/IpcMessageIds.h"

class CIpcMessage;

class CIpcAnswerCorrelator
{
public:
    enum Verdict {
        ANSWER_ACCEPTED = 0,
        ANSWER_NOT_AWAITED = 1,      // no request of this id is outstanding
        ANSWER_BEFORE_REQUEST = 2,   // its request has not been written yet
        ANSWER_OTHER_REQUEST = 3,    // it echoes another request id
    };

    CIpcAnswerCorrelator() = default;
    CIpcAnswerCorrelator(const CIpcAnswerCorrelator&) = delete;
    CIpcAnswerCorrelator& operator=(const CIpcAnswerCorrelator&) = delete;

    // A request of id is about to be queued as message (used as a key only, never read): any
    // earlier request of that id is no longer awaited.
    void expect(IPC_MESSAGE_ID id, const CIpcMessage* message);
    // The IPC thread wrote message with that request id.
    void noteWritten(const CIpcMessage* message, uint32_t requestId);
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
        const CIpcMessage* message = nullptr;  // until written
        bool written = false;
        uint32_t requestId = 0;
    };

    CManualLock m_lock;
    std::map<unsigned int, Slot> m_slots;  // m_lock
};
