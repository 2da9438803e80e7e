// The agent's pre-connect notification with the evaluation of its answer (addresses, proxy
// facts, device identity, request keys, or a stop reason), and the gateway requests that
// the agent runs for the library when the client certificate sits in a store only the agent
// may use. Runs on the attempt's thread; the agent link's copy of the attempt record is
// read and reset only under the agent link's lock.
#include "connect/ConnectMgr.h"

#include "certs/CertObj.h"
#include "connect/ClientCertChoice.h"
#include "common/CAppLog.h"
#include "common/CProcessApi.h"
#include "connect/IConnectMgrHost.h"
#include "connect/Ikev2AuthRelay.h"
#include "gateway/ConnectIfc.h"
#include "gateway/ErrorTableConnectIfc.h"
#include "ipc/CApiCommandTlv.h"
#include "ipc/CConnectIfcDataTLV.h"
#include "ipc/CIpcResponseInfo.h"
#include "ipc/CRedirectTlv.h"
#include "ipc/ProxyIfc.h"
#include "ipc/UserAuthenticationTlv.h"
#include "net/URL.h"
#include "prefs/HostProfile.h"

#include <cstring>

namespace {

constexpr CUST_LOG_COMPONENT kApiLogComponent = 13;  // "vpn_api"

// A host name or address literal: the redirect address becomes the host of the gateway's
// URL and must not bring a scheme, user, port or path of its own.
bool isHostText(const std::string& text)
{
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        // Written as explicit ranges rather than isalnum, so the result does not depend on the
        // locale. Underscores, spaces, brackets, '%' and bytes above 127 are all refused.
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '.' || c == '-' || c == ':';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Asks the agent about the host, stores its answer in m_notifyConnectResponse and evaluates it
// straight away. A denial by the agent or a missing answer returns before the host is recorded.
// Other evaluation errors are logged and returned too, but m_connectHostFqdn is still set. The
// initial request document is built only after an evaluation that returned 0.
long ConnectMgr::NotifyAgentOfConnectHostCB(const std::string& host, bool determineProxy)
{
    // A refusal here comes before the agent is contacted, so the stored answer and the attempt
    // record stay as they were.
    if (!mayGoOutInsideDialogue()) {
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    const std::string& protocol = m_connectIfcData.m_protocolType == PROTOCOL_TYPE_IPSEC
                                      ? HostProfile::ProtocolIPsec
                                      : HostProfile::ProtocolSSL;
    // The call to the agent is made before m_managerLock is taken; the lock covers just the update
    // of the stored answer, so other users of the lock do not wait for the agent.
    const long notifyRc = m_agentIfc.notifyAgentOfConnectHost(host, getActiveProfile(), protocol, determineProxy);
    {
        CManualLockGuard guard(m_managerLock);
        if (notifyRc != 0) {
            // The other fields of the previous answer stay: the stop reason is read later.
            m_notifyConnectResponse.valid = false;
        } else {
            m_notifyConnectResponse = m_agentIfc.getAgentNotifyConnectResponse();
        }
    }
    if (notifyRc != 0) {
        CAppLog::LogMessage(3033, URL::Redacted(host).c_str());
    }

    // Runs after a failed notification as well. The answer was then marked invalid above, so the
    // evaluation sets the response type to RESPONSE_NO_AGENT_RESPONSE and returns
    // CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT, and both kinds of failure share one path.
    const long rc = processNotifyAgentConnectResponse(determineProxy);
    // A denial is a decision of the agent rather than a fault, so it goes back to the caller
    // without an error log entry.
    if (rc == CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT) {
        return rc;
    }
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::processNotifyAgentConnectResponse", rc);
        if (rc == CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT) {
            return rc;
        }
    } else {
        // The first request carries the device identity just received.
        m_connectIfcData.setAggAuthRequest(m_aggAuth.CreateInitXMLusingCachedAggAuthVersion());
        m_connectIfcData.m_usePeerPrimaryIPAddress = true;
    }
    CManualLockGuard guard(m_managerLock);
    m_connectHostFqdn = host;
    return rc;
}

// Copies the stored answer under the lock and evaluates the copy without it. The evaluation calls
// into the proxy and dialogue code, which therefore does not run with m_managerLock held, and a
// newer answer cannot change the values halfway through.
long ConnectMgr::processNotifyAgentConnectResponse(bool determineProxy)
{
    AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE answer;
    {
        CManualLockGuard guard(m_managerLock);
        answer = m_notifyConnectResponse;
    }
    return processNotifyAgentConnectResponse(answer, determineProxy);
}

// Evaluates one answer in a fixed order: validity, device identity, proxy facts, then the
// dialogue's own processing of addresses, keys and stop reason. The first step that fails decides
// the return code, and later steps do not run.
long ConnectMgr::processNotifyAgentConnectResponse(const AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE& answer,
                                                   bool determineProxy)
{
    // Released before the validity check, so that proxies from an earlier answer do not outlive an
    // invalid one.
    m_publicProxies.Release();
    if (!answer.valid) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid agent response");
        m_connectIfcData.setResponseType(RESPONSE_NO_AGENT_RESPONSE);
        return CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT;
    }

    const std::list<std::pair<std::string, std::string>> identity = {
        {"platform-version", answer.platformVersion},
        {"device-type", answer.deviceType},
        {"unique-id", answer.deviceUniqueID},
        {"unique-id-global", answer.deviceGlobalUniqueID},
        {"computer-name", answer.deviceName},
    };
    // The identity has to be in place before the caller creates the initial request document,
    // which is why it is handed over here and not after the dialogue step.
    AggAuth::SetQPIdexParameters(identity, answer.macAddresses);

    std::string proxyText;
    // Fills proxyText, which the dialogue receives below. A non-zero code ends the evaluation
    // before the dialogue sees any part of the answer.
    const long proxyRc = CPublicProxies::TakeConnectAnswer(m_publicProxies, determineProxy, answer.proxyString,
                                                           m_connectIfcData.getURL(),
                                                           answer.primaryHostIPAddress, proxyText);
    if (proxyRc != 0) {
        return proxyRc;
    }
    ConnectIfc* dialogue = getConnectIfc();
    if (dialogue == nullptr) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::getConnectIfc", CONNECTMGR_ERROR_NULL_POINTER);
        return CONNECTMGR_ERROR_NULL_POINTER;
    }
    const long rc = dialogue->processNotifyAgentConnectResponse(
        answer.connectContinue, answer.stopReason, answer.primaryHostIPAddress, answer.secondaryHostIPAddress,
        proxyText, answer.strapPublicKey, answer.strapDHPublicKey, answer.hostRequiresProxyWithAlwaysOn,
        answer.hostMightRequireProxyWithAlwaysOn, determineProxy, m_connectIfcData);
    // The denial code is left out of the log here for the same reason as in the caller: it is an
    // expected outcome.
    if (rc != 0 && rc != CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectIfc::processNotifyAgentConnectResponse", rc);
    }
    return rc;
}

// Has the agent carry out one gateway request and brings the outcome back into m_connectIfcData. A
// return of 0 means that the agent answered this request, not that the gateway accepted it;
// callers must look at the response type for that. For AgentConnectRequestSend the record goes out
// as it stands, while AgentConnectRequestConnect first needs a client certificate with a
// thumbprint.
long ConnectMgr::connectViaAgent(AgentConnectRequestType type)
{
    switch (type) {
    case AgentConnectRequestSend:
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "ConnectMgr::connectViaAgent AgentConnectRequestSend");
        break;
    case AgentConnectRequestConnect: {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "ConnectMgr::connectViaAgent AgentConnectRequestConnect");
        CertObj* cert = m_connectIfcData.getClientAuthCert();
        if (cert == nullptr) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectIfcData::getClientAuthCert",
                                GLOBAL_ERROR_NULL_POINTER);
            return GLOBAL_ERROR_NULL_POINTER;
        }
        const std::string thumbprint = certThumbprintOf(cert);
        // An empty thumbprint would leave the agent nothing to find the certificate by, so the
        // request stops before anything is sent.
        if (thumbprint.empty()) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectIfcData::getClientAuthCert",
                                GLOBAL_ERROR_UNEXPECTED);
            return GLOBAL_ERROR_UNEXPECTED;
        }
        // These three fields must be set before the record is copied for the agent link below; a
        // later change would not reach the agent's copy.
        m_connectIfcData.m_clientCertThumbprint = thumbprint;
        m_connectIfcData.m_sgFriendlyHostName = getConnectHost();
        m_connectIfcData.m_pid = CProcessApi::GetCurrentProcessId();
        break;
    }
    default:
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::connectViaAgent", GLOBAL_ERROR_UNEXPECTED);
        return GLOBAL_ERROR_UNEXPECTED;
    }

    // The agent link keeps its own copy; the answer is read into that copy by the IPC
    // thread, and only an answer to this very request is taken.
    m_agentIfc.setConnectIfcData(std::make_unique<ConnectIfcData>(m_connectIfcData));
    const long sendRc = m_agentIfc.sendAgentConnectIfcRequest(type);

    // Stays false unless the callback proves otherwise, so a record of another type counts as no
    // answer.
    bool answered = false;
    m_agentIfc.withConnectIfcData([&](IConnectIfcRecord& record) {
        auto* copy = dynamic_cast<ConnectIfcData*>(&record);
        if (copy == nullptr) {
            return;
        }
        // Both conditions are needed: the send must have succeeded, and the copy must be marked as
        // filled by a response. Without the mark the copy still holds the request's own values.
        answered = sendRc == 0 && copy->getAgentResponseReceived();
        if (answered) {
            // Must come before the reset that follows, which discards the values being taken. The
            // callback runs while the agent link's record is accessible, so the outcome is moved
            // over completely before it ends.
            takeAgentOutcome(*copy);
        }
        // No credentials or cookies stay with the agent link after a request.
        copy->reset();
        copy->clearAggAuthData();
    });
    if (!answered) {
        // No answer in time (or none that belonged to this request): the copy still holds
        // what was sent, so nothing of it is taken and the attempt stops here.
        m_connectIfcData.setResponseType(RESPONSE_NO_AGENT_RESPONSE);
        // The log gets the specific send error if there was one, but the caller gets the same
        // no-response code in both cases. With a successful send and no answer, the two codes are
        // identical.
        const long rc = sendRc != 0 ? sendRc : CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT;
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "AgentIfc::sendAgentConnectIfcRequest", rc);
        return CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT;
    }

    // The dialogue state follows from the cookie just taken over: 2 when a config cookie is
    // present, otherwise 1. Without a dialogue this step is skipped and the outcome still stands.
    if (ConnectIfc* dialogue = getConnectIfc()) {
        dialogue->setState(m_connectIfcData.hasConfigCookie() ? 2 : 1);
    }
    if (m_connectIfcData.getResponseType() == RESPONSE_SERVER_CERT_ERROR) {
        // The agent found the gateway untrusted while a machine certificate was in use.
        CAppLog::LogMessage(3032);
        // Taking the machine store candidates out keeps a later choice from picking one of them
        // again. The response type then becomes RESPONSE_FAILED, so code after this point sees an
        // ordinary failure instead of the certificate error.
        m_clientCertChoice->removeMachineStoreCandidates();
        m_connectIfcData.setResponseType(RESPONSE_FAILED);
    }
    // This condition controls a log entry and nothing else; the return value is 0 either way.
    if ((!m_connectIfcData.m_clientCertThumbprint.empty() && m_connectIfcData.m_clientAuthCertNeeded &&
         !m_connectIfcData.m_certAuthFailed) ||
        (m_connectIfcData.m_multiCertAuthRequired && !m_connectIfcData.m_aggAuthCertOffered)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "[MCA] One certificate sent at protocol layer");
    }
    return 0;
}

// Copies the outcome field by field instead of assigning the whole record, so whatever is not
// named here keeps the attempt's own value, such as the client certificate. It is called from
// inside the agent link's callback, and the source is reset right after it returns. A new field
// that the agent fills must be added here or it is lost with that reset.
void ConnectMgr::takeAgentOutcome(const ConnectIfcData& copy)
{
    ConnectIfcData& record = m_connectIfcData;
    record.setHost(copy.m_url.getHostFragment());
    record.setLocation(copy.getLocation());
    // A copy without a port does not overwrite the port in the attempt's record; the proxy below
    // is treated the same way.
    if (copy.hasPort()) {
        record.setPort(copy.getPort());
    }
    record.m_origURL = copy.m_origURL;
    record.m_primaryHostAddr = copy.m_primaryHostAddr;
    record.m_secondaryHostAddr = copy.m_secondaryHostAddr;
    record.setGroupURLCookie(copy.getGroupURLCookie());
    // Cleared first, so the old cookie is gone however the setter treats an empty value. The
    // response string is handled likewise.
    record.clearAuthCookie();
    record.setAuthCookie(copy.getAuthCookie());
    record.setConfigCookie(copy.getConfigCookie());
    record.m_contentType = copy.m_contentType;
    record.setResponseType(copy.getResponseType());
    record.clearResponseString();
    record.setResponseString(copy.getResponseString());
    record.m_clientAuthCertNeeded = copy.m_clientAuthCertNeeded;
    record.setLastError(copy.getLastError().c_str(), GLOBAL_ERROR_UNKNOWN);
    if (copy.hasProxy()) {
        // A new object rather than the source's pointer, because the source record is reset once
        // this method returns.
        record.setProxy(new ProxyIfc(*copy.getProxy()));
    }
    record.setOpcode(copy.getOpcode());
    record.m_aggAuthFlag = copy.m_aggAuthFlag;
    record.m_pvhToken = copy.m_pvhToken;
    record.m_pvhTicket = copy.m_pvhTicket;
    record.m_pvhStartUrl = copy.m_pvhStartUrl;
    record.m_pvhStubUrl = copy.m_pvhStubUrl;
    // These two flags can only be switched on here. A zero in the copy leaves a flag that was set
    // earlier untouched.
    if (copy.isPVHTokenVerified() != 0) {
        record.setPVHTokenVerified();
    }
    if (copy.hasPVHEventFired() != 0) {
        record.setPVHEventFired();
    }
    record.setServerCertThumbprint(copy.getServerCertThumbprint());
    record.setAgentResponseReceived(true);
    record.m_strapPubKey = copy.m_strapPubKey;
    record.m_strapDHPubKey = copy.m_strapDHPubKey;
    CAPPLOG_VERBOSE(Logging::IMPORTANCE_INFO, kApiLogComponent, 1, "Populating ConnectIfcData with public key: %s",
                    record.m_strapPubKey.c_str());
}

// True when three things hold together: there is a certificate, it comes from a machine store, and
// the operating mode permits the detour through the agent. For example, store type 8192 gives true
// in OM_MGMT_TUNNEL_CLIENT mode and false outside it, while store type 1 gives false in either
// case.
bool ConnectMgr::certNeedsAgentConnect(CertObj* cert)
{
    return cert != nullptr && isMachineStoreType(certStoreTypeOf(cert)) && certAgentConnectAllowed();
}

bool ConnectMgr::certAgentConnectAllowed()
{
    return m_api.isOperatingMode(OM_MGMT_TUNNEL_CLIENT);
}

// Compares whole values and does not test bits, although each value is a power of two. A combined
// value such as 130 (2 + 128) is therefore not recognised as a machine store.
bool ConnectMgr::isMachineStoreType(unsigned int storeType)
{
    // Microsoft machine, smart-card machine, PEM file machine and the system keychain.
    return storeType == 2 || storeType == 128 || storeType == 2048 || storeType == 8192;
}

long ConnectMgr::sendAggAuthResponseToAgent(const std::string& document, bool certThumbprintMarker,
                                            bool bannerAccepted, bool multiCertThumbprintMarker)
{
    return m_ikev2Relay->sendAggAuthResponseToAgent(document, certThumbprintMarker, bannerAccepted,
                                                    multiCertThumbprintMarker);
}

// Resets the single sign-on values in the attempt's record. The session id is kept in four forms
// (plain, Base64, hash and Base64 of the hash), and they are cleared together so that no form
// remains without the others.
void ConnectMgr::cleanupSsoData()
{
    ConnectIfcData& record = m_connectIfcData;
    record.m_ssoLoginUrl = EmptyString;
    record.m_ssoLoginFinalUrl = EmptyString;
    record.m_ssoLogoutUrl = EmptyString;
    record.m_ssoLogoutFinalUrl = EmptyString;
    record.m_ssoTokenCookieName = EmptyString;
    record.m_ssoErrorCookieName = EmptyString;
    record.m_ssoBrowserMode = EmptyString;
    record.m_hashAlgorithm = eHashAlg{0};
    record.clearSsoSessionId();
    record.clearSsoSessionIdBase64();
    record.clearSsoSessionIdHash();
    record.clearSsoSessionIdHashBase64();
}

// Replaces the waiting request; one that was not yet taken is destroyed, and passing null just
// empties the slot.
void ConnectMgr::setPendingAgentRequest(std::unique_ptr<CIpcResponseInfo> request)
{
    // Declared before the guard on purpose. Locals are destroyed in reverse order, so the lock is
    // released first and the old request is destroyed outside it.
    std::unique_ptr<CIpcResponseInfo> previous;
    CManualLockGuard guard(m_managerLock);
    previous = std::move(m_pPendingAgentRequest);
    m_pPendingAgentRequest = std::move(request);
}

// Hands ownership to the caller and leaves the slot empty, so of two competing callers one gets
// the request and the other gets null. The returned pointer is built before the guard unlocks.
std::unique_ptr<CIpcResponseInfo> ConnectMgr::takePendingAgentRequest()
{
    CManualLockGuard guard(m_managerLock);
    return std::move(m_pPendingAgentRequest);
}

// The answer can be out of date as soon as the lock is released. Code that needs the request
// itself should call takePendingAgentRequest and check for null.
bool ConnectMgr::hasPendingAgentRequest()
{
    CManualLockGuard guard(m_managerLock);
    return m_pPendingAgentRequest != nullptr;
}

// ---- The agent's messages for the manager ----

long ConnectMgr::processUserAuthenticationIpcMessage(CIpcMessage& message)
{
    return m_ikev2Relay->processUserAuthenticationIpcMessage(message);
}

void ConnectMgr::sendResponseIkev2(ConnectPromptInfo& prompt)
{
    m_ikev2Relay->sendResponseIkev2(prompt);
}

long ConnectMgr::handleCertSigningRequest()
{
    return m_ikev2Relay->handleCertSigningRequest();
}

// Points the attempt at the gateway named in the agent's message. The host text is checked before
// it goes into the URL, then the primary and secondary addresses are read and applied together,
// and the first failing step returns its code.
long ConnectMgr::processRedirectIpcMessage(CIpcMessage& message)
{
    long rc = 0;
    // The constructor reports a parse failure through rc, so rc must be checked before any getter
    // is used.
    CRedirectTlv redirect(rc, message);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CRedirectTlv::CRedirectTlv", rc);
        return rc;
    }
    std::string address;
    rc = redirect.GetRedirectAddress(address);
    // Tested only after a successful read, so the getter's own error code is kept. A text that was
    // read but is empty or has a forbidden character gives GLOBAL_ERROR_BAD_PARAMETER.
    if (rc == 0 && !isHostText(address)) {
        rc = GLOBAL_ERROR_BAD_PARAMETER;
    }
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CRedirectTlv::GetRedirectAddress", rc);
        return rc;
    }
    URL gateway;
    gateway.m_protocol = URL::PROTOCOL_HTTPS;
    gateway.m_host = address;
    gateway.m_location.clear();
    m_connectIfcData.setURL(gateway.getURL(URL::PROTOCOL_HTTPS));

    std::string primary;
    rc = redirect.GetPrimaryIPAddress(primary);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CRedirectTlv::GetPrimaryIPAddress", rc);
        return rc;
    }
    std::string secondary;
    rc = redirect.GetSecondaryIPAddress(secondary);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CRedirectTlv::GetSecondaryIPAddress", rc);
        return rc;
    }
    rc = m_connectIfcData.updateHostAddresses(primary, secondary);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectIfcData::updateHostAddresses", rc);
        return rc;
    }
    // The new gateway's certificate is judged afresh.
    m_connectIfcData.clearServerCertHash();
    return 0;
}

// The message carries just a thumbprint, so the certificate is looked up again on this side before
// the warning is raised. If the lookup fails, its code is returned and no warning is given.
long ConnectMgr::processWarnCertExpiryIpcMessage(CIpcMessage& message)
{
    long rc = 0;
    CApiCommandTlv command(rc, message, IPC_MESSAGE_ID_CERT_EXPIRY_WARNING);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CApiCommandTlv", rc);
        return rc;
    }
    std::string thumbprint;
    rc = command.GetStringParam(thumbprint);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CApiCommandTlv", rc);
        return rc;
    }
    CertObj cert(thumbprint, CERT_OBJ_TYPE_CLIENT, false);
    rc = cert.GetLastResult();
    if (rc != 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "failed to retrieve client certificate with thumbprint %s",
                      thumbprint.c_str());
        return rc;
    }
    // The certificate is a local object, so the pointer is valid only for the duration of this
    // call and must not be kept.
    warnClientCertExpiry(&cert);
    return 0;
}

// Serialises the message and passes the raw result on at once, together with the duty to release
// it.
long ConnectMgr::sendUserAuthenticationTlvToAgent(UserAuthenticationTlv& message)
{
    CIpcMessage* raw = nullptr;
    long rc = message.getIpcMessage(raw);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "UserAuthenticationTlv::getIpcMessage", rc);
        return rc;
    }
    return sendSerialisedAnswerToAgent(raw);
}

// Takes ownership of raw; the caller must not use or release it afterwards. Null is refused with
// CONNECTMGR_ERROR_NULL_POINTER before the agent link is involved.
long ConnectMgr::sendSerialisedAnswerToAgent(CIpcMessage* raw)
{
    if (raw == nullptr) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR,
                            "UserAuthenticationTlv::getIpcMessage return pIpcMessage equal to NULL",
                            CONNECTMGR_ERROR_NULL_POINTER);
        return CONNECTMGR_ERROR_NULL_POINTER;
    }
    // From here the message is released on return whether or not the send succeeds.
    CIpcMessagePtr owned(raw);
    const long rc = m_agentIfc.SendIpcMessageToAgent(*owned);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "AgentIfc::SendIpcMessageToAgent", rc);
    }
    return rc;
}

// An empty result covers a null certificate as well as one without a thumbprint; connectViaAgent
// refuses both.
std::string ConnectMgr::certThumbprintOf(CertObj* cert)
{
    return cert != nullptr ? cert->getCertThumbprint() : std::string();
}

// Null gives 0, which is none of the values isMachineStoreType accepts, so a missing certificate
// does not count as a machine one.
unsigned int ConnectMgr::certStoreTypeOf(CertObj* cert)
{
    return cert != nullptr ? cert->GetStoreType() : 0;
}
