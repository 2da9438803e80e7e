// ApiIpc: the connect-interface request (message 19) and the agent's answer to it.
//
// The request is built on the connect thread from AgentIfc's held record and queued; the
// IPC thread notes the request id it was written with. An answer is taken only while its
// request is outstanding and only when it carries that request id: an answer that comes
// after its request gave up, or a second one, is logged and dropped and never reaches the
// next request. All of this state is under AgentIfc's connect-data lock, which the
// handlers hold while they read or fill the record and signal the waiter, and release
// before queueing.
#include "ipc/ApiIpc.h"

#include "common/CAppLog.h"
#include "crypt/CDataCrypt.h"
#include "ipc/AgentIfc.h"
#include "ipc/CConnectIfcDataTLV.h"
#include "ipc/IConnectIfcRecord.h"

void ApiIpc::processAgentConnectIfcRequest(AgentConnectRequestType type)
{
    CIpcMessagePtr message;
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
        // Known before it can be written: the IPC thread takes its request id from here.
        m_pConnectIfcRequestTag = message.get();
        m_connectIfcRequestOutstanding = true;
        m_connectIfcRequestWritten = false;
        m_connectIfcRequestId = 0;
    }
    if (sendIpcMessage(message) != 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "ApiIpc::sendIpcMessage failed, unable to send connect data request to Agent");
        CManualLockGuard guard(m_pAgent->getConnectDataLock());
        m_pConnectIfcRequestTag = nullptr;
        m_connectIfcRequestOutstanding = false;
    }
}

void ApiIpc::endAgentConnectIfcRequestLocked()
{
    m_pConnectIfcRequestTag = nullptr;
    m_connectIfcRequestOutstanding = false;
    m_connectIfcRequestWritten = false;
    m_connectIfcRequestId = 0;
}

void ApiIpc::onRequestWritten(const CIpcMessage& message, unsigned int requestId)
{
    if (message.getId() != IPC_MESSAGE_ID_CONNECT_IFC_DATA) {
        return;
    }
    CManualLockGuard guard(m_pAgent->getConnectDataLock());
    // Only the request now outstanding counts; one its requester gave up is not awaited.
    if (m_connectIfcRequestOutstanding && m_pConnectIfcRequestTag == &message) {
        m_pConnectIfcRequestTag = nullptr;
        m_connectIfcRequestWritten = true;
        m_connectIfcRequestId = requestId;
    }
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
    if (!m_connectIfcRequestOutstanding || !m_connectIfcRequestWritten || !message->isResponse() ||
        message->getRequestId() != m_connectIfcRequestId) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING,
                      "Dropping connect-interface answer (request id %u): no such request is outstanding",
                      static_cast<unsigned int>(message->getRequestId()));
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
    // Answered: a second answer to the same request is dropped like a late one.
    m_connectIfcRequestOutstanding = false;
    m_pAgent->activateAgentConnectResponseEventLocked();
}
