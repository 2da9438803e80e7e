// ApiIpc: the connect-interface request (message 19) and the agent's answer to it.
//
// The request is built on the connect thread from AgentIfc's held record and announced to
// the answer correlator before it is queued; the IPC thread notes the request id it was
// written with. An answer is taken only while its request is outstanding and only when it
// carries that request id: an answer that comes after its request gave up, or a second
// one, is logged and dropped and never reaches the next request. The handlers hold
// AgentIfc's connect-data lock while they read or fill the record and signal the waiter
// (the correlator's own lock is taken after it), and release it before queueing.
#include "ipc/ApiIpc.h"

#include "common/CAppLog.h"
#include "crypt/CDataCrypt.h"
#include "ipc/AgentIfc.h"
#include "ipc/CConnectIfcDataTLV.h"
#include "ipc/IConnectIfcRecord.h"

void ApiIpc::processAgentConnectIfcRequest(AgentConnectRequestType type)
{
    CIpcMessagePtr message;
    CIpcAnswerCorrelator::Ticket ticket = 0;
    {
        CManualLockGuard guard(m_pAgent->getConnectDataLock());
        IConnectIfcRecord* record = m_pAgent->getConnectIfcDataLocked();
        if (record == nullptr) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "No connect data held: connect-interface request not sent");
            return;
        }
        record->setAgentResponseReceived(false);
        long rc = 0;
        CConnectIfcDataTLV tlv(rc, CIpcResponseInfo::GeneralCallbackCookie(), CDataCrypt::CreateDataCrypt);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CConnectIfcDataTLV::CConnectIfcDataTLV", rc);
            return;
        }
        rc = record->populateTlvFromData(tlv);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectIfcData::populateTlvFromData", rc);
            return;
        }
        rc = tlv.SetConnectMessageType(static_cast<uint16_t>(type));
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CConnectIfcDataTLV::SetConnectMessageType", rc);
            return;
        }
        CIpcMessage* raw = nullptr;
        rc = tlv.getIpcMessage(raw);
        message.reset(raw);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CConnectIfcDataTLV::getIpcMessage", rc);
            return;
        }
        // Announced before it can be written: the IPC thread notes its request id.
        ticket = m_answers.expect(IPC_MESSAGE_ID_CONNECT_IFC_DATA);
    }
    if (sendIpcMessage(message, ticket) != 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "ApiIpc::sendIpcMessage failed, unable to send connect data request to Agent");
        m_answers.withdraw(IPC_MESSAGE_ID_CONNECT_IFC_DATA);
    }
}

void ApiIpc::endAgentConnectIfcRequestLocked()
{
    m_answers.withdraw(IPC_MESSAGE_ID_CONNECT_IFC_DATA);
}

void ApiIpc::processAgentConnectIfcResponse(CIpcMessage* message)
{
    if (message == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Bad Parameter");
        return;
    }
    CManualLockGuard guard(m_pAgent->getConnectDataLock());
    IConnectIfcRecord* record = m_pAgent->getConnectIfcDataLocked();
    if (record == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "No connect data held: connect-interface answer ignored");
        return;
    }
    const CIpcAnswerCorrelator::Verdict verdict =
        message->isResponse() ? m_answers.accept(IPC_MESSAGE_ID_CONNECT_IFC_DATA, message->getRequestId())
                              : CIpcAnswerCorrelator::ANSWER_NOT_AWAITED;
    if (verdict != CIpcAnswerCorrelator::ANSWER_ACCEPTED) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Dropping connect-interface answer (request id %u): %s",
                      static_cast<unsigned int>(message->getRequestId()), CIpcAnswerCorrelator::describe(verdict));
        return;
    }
    long rc = 0;
    CConnectIfcDataTLV tlv(rc, *message, CDataCrypt::CreateDataCrypt);
    if (rc != 0) {
        // Unreadable: nobody is released; the requester runs into its time-out.
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CConnectIfcDataTLV::CConnectIfcDataTLV", rc);
        return;
    }
    rc = record->populateDataFromTlv(tlv);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectIfcData::populateDataFromTlv", rc);
    }
    record->setAgentResponseReceived(true);
    m_pAgent->activateAgentConnectResponseEventLocked();
}
