// AgentIfc: connect-interface requests. The connect thread hands over the attempt record,
// sends it to the agent and waits for the answer; the IPC thread reads the answer into the
// held record and releases the waiter. See the connect-interface block of AgentIfc.h.
//
// Lock order: sm_SendAgentConnectLock (held through the whole request, wait included),
// then m_connectDataLock (held only for single steps, never across the wait or a queueing).
#include "ipc/AgentIfc.h"

#include "common/CAppLog.h"
#include "common/CCEvent.h"
#include "common/StatusCodes.h"
#include "ipc/ApiIpc.h"
#include "ipc/CConnectIfcDataTLV.h"
#include "ipc/IConnectIfcRecord.h"

void AgentIfc::setConnectIfcData(std::unique_ptr<IConnectIfcRecord> record)
{
    std::unique_ptr<IConnectIfcRecord> previous;
    {
        CManualLockGuard guard(m_connectDataLock);
        previous = std::move(m_pConnectIfcData);
        m_pConnectIfcData = std::move(record);
    }
    // previous is out of the IPC thread's reach now and goes with this scope.
}

bool AgentIfc::withConnectIfcData(const std::function<void(IConnectIfcRecord&)>& visit)
{
    CManualLockGuard guard(m_connectDataLock);
    if (!m_pConnectIfcData) {
        return false;
    }
    visit(*m_pConnectIfcData);
    return true;
}

long AgentIfc::sendAgentConnectIfcRequest(AgentConnectRequestType type)
{
    if (refuseWaitOnIpcThread("AgentIfc::sendAgentConnectIfcRequest")) {
        return APIIPC_ERROR_WAIT_ON_IPC_THREAD;
    }
    CManualLockGuard sendGuard(sm_SendAgentConnectLock);
    if (m_connectRequestInProgress) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "A connect-interface request is already in progress");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    if (!m_pApiIpc) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ApiIpc", GLOBAL_ERROR_NULL_POINTER);
        return GLOBAL_ERROR_NULL_POINTER;
    }
    {
        CManualLockGuard guard(m_connectDataLock);
        if (!m_pConnectResponseEvent) {
            long rc = 0;
            auto event = std::make_unique<CCEvent>(rc, -1, CCEvent::EVENT_HANDLE_NONE,
                                                   "AgentIfc - Agent Connect Response Event");
            if (rc != 0) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCEvent", rc);
                return rc;
            }
            m_pConnectResponseEvent = std::move(event);
        }
        // A signal left over from an earlier request never releases this one.
        long rc = m_pConnectResponseEvent->ResetEvent();
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCEvent::ResetEvent", rc);
            return rc;
        }
        m_connectIfcRequestActive = true;
    }
    m_connectRequestInProgress = true;

    m_pApiIpc->processAgentConnectIfcRequest(type);

    // The event is created once and lives as long as this object: no lock for the wait.
    const unsigned long timeoutMs = m_pApiIpc->timings().connectIfcResponseTimeoutMs;
    long rc = m_pConnectResponseEvent->WaitEvent(static_cast<unsigned int>(timeoutMs), false, false);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_WARNING, "CCEvent::WaitEvent", rc, "Waiting for Agent timed out!");
    }
    {
        CManualLockGuard guard(m_connectDataLock);
        m_connectIfcRequestActive = false;
        m_pApiIpc->endAgentConnectIfcRequestLocked();
    }
    m_connectRequestInProgress = false;
    return rc;
}

void AgentIfc::activateAgentConnectResponseEvent()
{
    CManualLockGuard guard(m_connectDataLock);
    activateAgentConnectResponseEventLocked();
}

void AgentIfc::activateAgentConnectResponseEventLocked()
{
    if (!m_connectIfcRequestActive) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_WARNING, "AgentIfc::activateAgentConnectResponseEvent",
                              GLOBAL_ERROR_UNEXPECTED, "Unexpected IPC from Agent");
    }
    if (m_pConnectResponseEvent) {
        long rc = m_pConnectResponseEvent->SetEvent(false);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCEvent::SetEvent", rc);
        }
    }
}
