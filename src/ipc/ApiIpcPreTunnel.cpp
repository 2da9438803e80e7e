// ApiIpc's part in the start parameters and the pre-tunnel notifications: queueing them (any
// thread) and reading the agent's answers to the connect-host notification and the token
// decoding (the IPC thread). Whether an answer is kept is decided by AgentIfc with the answer
// correlator; see ApiIpc.h and AgentIfc.h.
#include "ipc/ApiIpc.h"

#include "common/CAppLog.h"
#include "common/SecureString.h"
#include "ipc/AgentIfc.h"
#include "ipc/CNotifyAgentPreTunnelTlv.h"
#include "ipc/CStartParameters.h"

bool ApiIpc::sendStartParams(CStartParameters& parameters)
{
    CIpcMessage* raw = nullptr;
    long rc = parameters.getIpcMessage(raw);
    CIpcMessagePtr message(raw);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CStartParameters::getIpcMessage", rc);
        return false;
    }
    // Refused at once while there is no link: nobody would answer, and the connection
    // manager would wait for a tunnel that never comes.
    if (sendIpcMessage(message) != 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "ApiIpc::sendIpcMessage failed, unable to send start params");
        return false;
    }
    return true;
}

long ApiIpc::sendPreTunnelNotification(CNotifyAgentPreTunnelTlv& notification, bool awaitAnswer)
{
    CIpcMessage* raw = nullptr;
    long rc = notification.getIpcMessage(raw);
    CIpcMessagePtr message(raw);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CNotifyAgentPreTunnelTlv::getIpcMessage", rc);
        return rc;
    }
    const IPC_MESSAGE_ID id = notification.GetMessageId();
    // Expected before it is queued: the IPC thread may write it at once.
    const CIpcAnswerCorrelator::Ticket ticket = awaitAnswer ? m_answers.expect(id) : 0;
    if (sendIpcMessage(message, ticket) != 0) {
        if (awaitAnswer) {
            m_answers.withdraw(id);
        }
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "ApiIpc::sendIpcMessage failed, unable to send pretunnel notification");
        return APIIPC_ERROR_UNEXPECTED;
    }
    return 0;
}

void ApiIpc::processNotifyConnectHost(CIpcMessage* message)
{
    long rc = 0;
    CNotifyAgentPreTunnelTlv answer(rc, *message, IPC_MESSAGE_ID_NOTIFY_CONNECT_HOST);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CNotifyAgentPreTunnelTlv::CNotifyAgentPreTunnelTlv", rc);
        return;
    }
    m_pAgent->activateAgentConnectNotifyResponseEvent(answer);
}

void ApiIpc::processDecodeSSOTokenResponse(CIpcMessage* message)
{
    long rc = 0;
    CNotifyAgentPreTunnelTlv answer(rc, *message, IPC_MESSAGE_ID_SSO_TOKEN_DECODE);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CNotifyAgentPreTunnelTlv::CNotifyAgentPreTunnelTlv", rc);
        return;
    }
    std::string token;
    rc = answer.GetDecodedSSOToken(token);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CNotifyAgentPreTunnelTlv::GetDecodedSSOToken", rc);
        return;
    }
    m_pAgent->onSSOTokenDecoded(answer, token);
    SecureString<std::string>::Reset(token);
}
