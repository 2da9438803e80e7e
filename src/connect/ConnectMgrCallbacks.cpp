// The gateway dialogue's callbacks toward the connection manager: the decision on a server
// certificate that failed verification (by policy, or by the user), the notice to the agent
// that a gateway address carries an acceptable certificate, the captive-portal text, the
// timer callback and the connect thread's start-up hand-shake. The certificate callbacks
// run on the dialogue's thread (the connect thread) and may block it until the application
// answers; WaitForConnectThreadToStart runs on the application's thread.
#include "connect/ConnectMgr.h"

#include "certs/CCertStore.h"
#include "common/CAppLog.h"
#include "common/CCEvent.h"
#include "common/CInstanceSmartPtr.h"
#include "connect/CertLocalRequests.h"
#include "connect/IConnectMgrHost.h"
#include "crypt/COpenSSLHash.h"
#include "gateway/ConnectIfc.h"
#include "gateway/IServerCertVerifier.h"
#include "ipc/CNotifyAgentPreTunnelTlv.h"
#include "net/CIPAddr.h"
#include "net/URL.h"
#include "prefs/LocalQPPolicyInfo.h"
#include "prefs/PreferenceMgr.h"
#include "vpnapi/PreferenceBase.h"

namespace {

// Upper-case hexadecimal SHA-1 of the certificate's DER; empty on failure.
long sha1Fingerprint(const std::vector<uint8_t>& der, std::string& hex)
{
    long rc = 0;
    COpenSSLHash hash(rc, "sha1");
    if (rc != 0) {
        return rc;
    }
    const unsigned int length = static_cast<unsigned int>(der.size());
    rc = hash.Update(der.data(), length);
    if (rc != 0) {
        return rc;
    }
    return hash.GetHash(hex);
}

}  // namespace

ConnectMgr::ServerCertDecision ConnectMgr::decideServerCert(uint32_t reasons, const ServerCertPolicy& policy)
{
    // Only a verification that left reasons, each of which a user may accept, can be put
    // to the user; nothing else is ever accepted.
    if (reasons == 0 || (reasons & ~static_cast<uint32_t>(CertConfirmReason::ASKABLE_MASK)) != 0 ||
        (reasons & CertConfirmReason::UNRECOVERABLE_MASK) != 0) {
        return SERVER_CERT_UNRECOVERABLE;
    }
    if (policy.startBeforeLogon || policy.strictTrust || policy.alwaysOn) {
        return SERVER_CERT_DISALLOWED;
    }
    if (policy.blockUntrusted) {
        return policy.acceptedForHost ? SERVER_CERT_ACCEPT : SERVER_CERT_BLOCKED;
    }
    if (policy.alreadyAccepted || (importAllowed(reasons, policy) && policy.alreadyImported)) {
        return SERVER_CERT_ACCEPT;
    }
    return SERVER_CERT_ASK;
}

bool ConnectMgr::importAllowed(uint32_t reasons, const ServerCertPolicy& policy)
{
    return reasons == CertConfirmReason::UNTRUSTED_SOURCE && !policy.restrictServerCertStore;
}

long ConnectMgr::OnPeerCertVerificationError(const std::string& host, uint32_t reasons,
                                             const std::vector<uint8_t>& certDER)
{
    for (const std::string& text : CCertStore::GetConfirmReasonStrings(reasons, false)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Server certificate: %s", text.c_str());
    }
    ServerCertPolicy policy;
    LocalQPPolicyInfo localPolicy;
    long rc = readServerCertPolicy(host, reasons, policy, localPolicy);
    if (rc != 0) {
        return rc;
    }
    std::string fingerprint;
    rc = sha1Fingerprint(certDER, fingerprint);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLHash", rc);
        return rc;
    }
    if (policy.blockUntrusted) {
        // Blocked unless the user let this very certificate through for this host.
        policy.acceptedForHost = getCertLocalRequests().isAcceptedForHost(host, fingerprint);
        if (decideServerCert(reasons, policy) == SERVER_CERT_ACCEPT) {
            return 0;
        }
        rc = showServerCertBlockedError(host, fingerprint);
        if (rc != 0) {
            return rc;
        }
        return getCertLocalRequests().isAcceptedForHost(host, fingerprint)
                   ? 0
                   : CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE;
    }
    policy.alreadyAccepted = !fingerprint.empty() && fingerprint == m_connectIfcData.getServerCertThumbprint();
    // Without a store to import into, import is never offered, as if the policy restricted it.
    ensureCertStoreOpen();
    policy.restrictServerCertStore =
        localPolicy.IsRestrictServerCertStore() || m_apiCert.GetServerCertImportStore() == 0;
    policy.alreadyImported = importAllowed(reasons, policy) && m_apiCert.FindServerCert(certDER);

    switch (decideServerCert(reasons, policy)) {
    case SERVER_CERT_ACCEPT:
        return 0;
    case SERVER_CERT_ASK:
        return askAndRememberServerCert(host, certDER, reasons, policy, fingerprint);
    default:
        return CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED;
    }
}

long ConnectMgr::readServerCertPolicy(const std::string& host, uint32_t reasons, ServerCertPolicy& policy,
                                      LocalQPPolicyInfo& localPolicy)
{
    if (decideServerCert(reasons, policy) == SERVER_CERT_UNRECOVERABLE) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "An unrecoverable error has been encountered with the received server certificate");
        return CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED;
    }
    policy.startBeforeLogon = m_api.isOperatingMode(OM_START_BEFORE_LOGON);
    if (policy.startBeforeLogon) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "The user may not accept server certificate when in start before logon");
        return CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED;
    }
    CInstanceSmartPtr<PreferenceMgr> preferences;
    if (!preferences) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to get PreferenceMgr instance");
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    long rc = preferences->getLocalPolicyInfo(localPolicy);
    if (rc != 0) {
        // A policy that cannot be read leaves its restrictive reading (strict trust) in the
        // record: nobody may accept an untrusted gateway on it.
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "PreferenceMgr::getLocalPolicyInfo", rc);
    }
    policy.strictTrust = localPolicy.StrictCertTrustMode();
    if (policy.strictTrust) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING,
                      "An Untrusted Certificate was received while in strict certificate trust mode");
        return CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED;
    }
    policy.alwaysOn = m_api.isOperatingMode(OM_ALWAYS_ON);
    if (policy.alwaysOn) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "An untrusted certificate was received while in always-on mode.");
        return CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED;
    }
    std::string block;
    rc = preferences->getPreferenceValue(BlockUntrustedServers, block);
    if (rc != 0) {
        // A preference that cannot be read blocks.
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getPreferenceValue", rc);
    }
    policy.blockUntrusted = rc != 0 || block == PreferenceBase::PreferenceEnabled;
    CAppLog::LogMessage(3031, URL::Redacted(host).c_str(), policy.blockUntrusted ? "block" : "allow");
    return 0;
}

long ConnectMgr::askAndRememberServerCert(const std::string& host, const std::vector<uint8_t>& certDER,
                                          uint32_t reasons, const ServerCertPolicy& policy,
                                          const std::string& fingerprint)
{
    const bool mayImport = importAllowed(reasons, policy);
    bool accept = false;
    bool import = false;
    long rc = askUserVerifyCert(host, certDER, reasons, mayImport, accept, import);
    if (rc != 0) {
        return rc;
    }
    if (!accept) {
        return CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE;
    }
    if (mayImport && import) {
        rc = importServerCert(certDER);
        if (rc != 0) {
            return rc;  // logged by the import
        }
    }
    // A later failure of the same certificate within this attempt is accepted silently.
    m_connectIfcData.setServerCertThumbprint(fingerprint);
    return 0;
}

long ConnectMgr::askUserVerifyCert(const std::string& host, const std::vector<uint8_t>& certDER, unsigned int reasons,
                                   bool importAllowed, bool& accept, bool& import)
{
    (void)certDER;
    accept = false;
    import = false;
    // The user reads the reasons in the user's language.
    m_api.setCertWarning(host, CCertStore::GetConfirmReasonStrings(reasons, true), importAllowed);
    const long rc = waitForUserResponse();
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::waitForUserResponse", rc);
        return rc;
    }
    accept = m_api.getUserResponse();
    import = m_api.getCertImportResponse();
    return 0;
}

long ConnectMgr::NotifyAgentOfAcceptableServerCert(const CIPAddr& address)
{
    if (!mayGoOutInsideDialogue()) {
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    long rc = 0;
    CNotifyAgentPreTunnelTlv notification(rc, IPC_MESSAGE_ID_NOTIFY_ACCEPTED_SERVER_CERT);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CNotifyAgentPreTunnelTlv", rc);
        return rc;
    }
    rc = notification.SetHostAddress(address.getIPAddrStr());
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CNotifyAgentPreTunnelTlv::SetHostAddress", rc);
        return rc;
    }
    rc = m_agentIfc.sendPreTunnelNotification(notification);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "AgentIfc::sendPreTunnelNotification", rc);
    }
    return rc;
}

void ConnectMgr::PVHTokenPollChanged(bool polling)
{
    m_pollingPVHToken = polling;
}

bool ConnectMgr::pausePosturePoll(unsigned int ms)
{
    interruptibleDelay(ms == ConnectIfc::PVH_FAILURE_PAUSE_MS ? m_timings.posturePollFailurePauseMs
                                                             : m_timings.posturePollStepMs);
    return !isWaitReleased();
}

std::string ConnectMgr::GetCaptivePortalDetectedMsg()
{
    return m_api.getCaptivePortalDetectedMsg();
}

void ConnectMgr::OnTimerExpired(void*, unsigned long id)
{
    switch (id) {
    case AUTH_IDLE_TIMER_ID: {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "AuthIdleTimer fired");
        const long rc = cancelUserAuth(true);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "ConnectMgr::cancelUserAuth", rc);
        }
        break;
    }
    case SSO_STATUS_POLL_TIMER_ID:
        activateConnectEvent(ConnectEventResendAuthPoll);
        break;
    default:
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unknown timer user context (%lu)", id);
        break;
    }
}

long ConnectMgr::WaitForConnectThreadToStart()
{
    // Made by the constructor, signalled by the connect thread, deleted here after the wait.
    if (!m_threadStartedEvent.exists()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected NULL object");
        return CONNECTMGR_ERROR_BAD_HANDLE;
    }
    const long rc = m_threadStartedEvent.wait(m_timings.threadStartWaitMs);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCEvent::WaitEvent", rc);
    }
    m_threadStartedEvent.destroy();
    return rc;
}

long ConnectMgr::importServerCert(const std::vector<uint8_t>& certDER)
{
    ensureCertStoreOpen();
    const long rc = m_apiCert.ImportServerCert(certDER);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ApiCert::ImportServerCert", rc);
    }
    return rc;
}
