// The gateway dialogue's callbacks (server-certificate decisions, accepted gateway address,
// captive-portal text), the timer callback and the thread-start hand-shake.
// Placeholder bodies: each refuses or does nothing until this file is written.
#include "connect/ConnectMgr.h"

#include "connect/IConnectMgrHost.h"


long ConnectMgr::OnPeerCertVerificationError(const std::string&, uint32_t, const std::vector<uint8_t>&)
{
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

long ConnectMgr::askUserVerifyCert(const std::string&, const std::vector<uint8_t>&, unsigned int, bool, bool& accept, bool& import)
{
    accept = false;
    import = false;
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

long ConnectMgr::NotifyAgentOfAcceptableServerCert(const CIPAddr&)
{
    return 0;
}

std::string ConnectMgr::GetCaptivePortalDetectedMsg()
{
    return m_api.getCaptivePortalDetectedMsg();
}

void ConnectMgr::OnTimerExpired(void*, unsigned long id)
{
    if (id == SSO_STATUS_POLL_TIMER_ID) {
        activateConnectEvent(ConnectEventResendAuthPoll);
    } else if (id == AUTH_IDLE_TIMER_ID) {
        cancelUserAuth(true);
    }
}

long ConnectMgr::WaitForConnectThreadToStart()
{
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

long ConnectMgr::importServerCert(const std::vector<uint8_t>&)
{
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}
