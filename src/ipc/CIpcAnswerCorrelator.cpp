// Correlation of the agent's answers with the library's requests. See CIpcAnswerCorrelator.h.
#include "ipc/CIpcAnswerCorrelator.h"

// Reuses the slot of that message id, so a second request of the same id replaces the first.
// Counting up before use makes the first ticket 1, which keeps 0 free for messages that carry no
// ticket.
CIpcAnswerCorrelator::Ticket CIpcAnswerCorrelator::expect(IPC_MESSAGE_ID id)
{
    CManualLockGuard guard(m_lock);
    Slot& slot = m_slots[id];
    slot.outstanding = true;
    slot.ticket = ++m_lastTicket;
    slot.written = false;
    slot.requestId = 0;
    return slot.ticket;
}

void CIpcAnswerCorrelator::noteWritten(Ticket ticket, uint32_t requestId)
{
    if (ticket == 0) return;
    CManualLockGuard guard(m_lock);
    for (auto& [id, slot] : m_slots) {
        // Matched by ticket, not by message id: if ticket 4 was replaced by 5 before its message
        // went out, the late write of 4 finds no slot and cannot mark request 5 as written.
        if (slot.outstanding && !slot.written && slot.ticket == ticket) {
            slot.written = true;
            slot.requestId = requestId;
            return;
        }
    }
}

CIpcAnswerCorrelator::Verdict CIpcAnswerCorrelator::accept(IPC_MESSAGE_ID id, uint32_t requestId)
{
    CManualLockGuard guard(m_lock);
    auto it = m_slots.find(id);
    if (it == m_slots.end() || !it->second.outstanding) return ANSWER_NOT_AWAITED;
    Slot& slot = it->second;
    if (!slot.written) return ANSWER_BEFORE_REQUEST;
    if (slot.requestId != requestId) return ANSWER_OTHER_REQUEST;
    // A repeated answer now gets ANSWER_NOT_AWAITED.
    slot.outstanding = false;
    return ANSWER_ACCEPTED;
}

void CIpcAnswerCorrelator::withdraw(IPC_MESSAGE_ID id)
{
    CManualLockGuard guard(m_lock);
    auto it = m_slots.find(id);
    // The blank slot holds ticket 0, so a message still queued can be written later without
    // reviving the request.
    if (it != m_slots.end()) it->second = Slot();
}

bool CIpcAnswerCorrelator::isOutstanding(IPC_MESSAGE_ID id)
{
    CManualLockGuard guard(m_lock);
    auto it = m_slots.find(id);
    return it != m_slots.end() && it->second.outstanding;
}

const char* CIpcAnswerCorrelator::describe(Verdict verdict)
{
    switch (verdict) {
    case ANSWER_ACCEPTED:
        return "accepted";
    case ANSWER_NOT_AWAITED:
        return "no request is outstanding";
    case ANSWER_BEFORE_REQUEST:
        return "its request has not been sent yet";
    case ANSWER_OTHER_REQUEST:
        return "it answers another request";
    }
    return "unknown";
}
