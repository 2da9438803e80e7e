// ApiIpc: the agent's proxy-credential requests (message 6) and their answers.
//
// A request is answered at once with the credentials the connection manager stored in
// AgentIfc's held proxy, when it stored some. Otherwise the user is asked: the request
// waits in m_proxyRequests with the proxy description and the prompt made from it, and the
// IPC thread offers the prompt of the first waiting request. A request that comes while the
// user is being asked waits behind it; once the user answered (AgentIfc::sendResponse on
// the application's thread), the answer goes to the request the user was asked about and
// the next waiting request is offered. So every request gets an answer the user gave for
// it, and no credentials go to a proxy the user was not asked about.
//
// m_proxyRequests and AgentIfc's held proxy are guarded by AgentIfc's held-request lock;
// the decision whether to answer, wait or ask is made in one hold of it, answers are built
// under it, and nothing is queued, shown or reported while it is held.
#include "ipc/ApiIpc.h"

#include "common/CAppLog.h"
#include "common/CCEvent.h"
#include "common/MsgCatalog.h"
#include "ipc/AgentIfc.h"
#include "ipc/CProxyAuthentication.h"
#include "ipc/ProxyIfc.h"
#include "ipc/TlvStatus.h"

namespace {

const char* const TEXT_UNABLE_PROXY = "Unable to process remote proxy request.  Please try again.";
const char* const TEXT_PROXY_NO_CRYPT = "VPN Session failed.  Cannot encrypt Proxy data.";
const char* const TEXT_PROXY_ENCRYPT_FAILED = "VPN Session failed.  Unable to encrypt Proxy data.";

// An optional text of the request: read (true), absent (false) or unreadable (false, logged).
bool readProxyRequestText(long status, const char* getter)
{
    if (status != 0 && status != TLV_ERROR_NO_ATTRIBUTE) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, getter, status);
    }
    return status == 0;
}

}  // namespace

void ApiIpc::processProxyAuth(CIpcMessage* message)
{
    if (message == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "NULL IPC Message");
        return;
    }
    long rc = 0;
    auto request = std::make_unique<CProxyAuthentication>(rc, *message);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CProxyAuthentication::CProxyAuthentication", rc);
        return;
    }

    std::string domain;
    const bool haveDomain = readProxyRequestText(request->GetSGDomainName(domain), "CProxyAuthentication::GetSGDomainName");
    std::string server;
    readProxyRequestText(request->GetServerName(server), "CProxyAuthentication::GetServerName");
    std::string realm;
    const bool haveRealm = readProxyRequestText(request->GetRealm(realm), "CProxyAuthentication::GetRealm");
    // The scheme counts only without a realm, and only the exact "NTLM" selects NTLM.
    std::string scheme = "Basic";
    if (!haveRealm) {
        readProxyRequestText(request->GetScheme(scheme), "CProxyAuthentication::GetScheme");
    }
    std::string errorMessage;
    readProxyRequestText(request->GetErrorMessage(errorMessage), "CProxyAuthentication::GetErrorMessage");

    ProxyIfc proxy(scheme == "NTLM" ? PROXY_TYPE_NTLM : PROXY_TYPE_BASIC, true);
    proxy.m_host = server;
    proxy.m_port.clear();
    proxy.m_realm = realm;
    if (!errorMessage.empty()) {
        proxy.m_message = errorMessage;
    }
    ConnectPromptInfo prompt(MsgCatalog::translate("Connect"));
    proxy.setConnectPromptInfo(prompt);

    ProxyAnswer answer;
    bool answeredNow = false;
    bool askNow = false;
    {
        CManualLockGuard guard(m_pAgent->getHeldRequestLock());
        ProxyIfc* stored = m_pAgent->getHeldProxyLocked();
        if (m_proxyRequests.empty() && stored != nullptr) {
            answer = buildProxyAnswerLocked(request.get(), stored);
            answeredNow = true;
        } else {
            askNow = m_proxyRequests.empty();
            m_proxyRequests.push_back(
                ProxyRequestAwaitingUser{std::move(request), std::make_unique<ProxyIfc>(proxy), prompt});
        }
    }
    if (answeredNow) {
        sendProxyAnswer(answer);  // with the stored credentials
        return;
    }

    if (haveDomain && domain != m_reportedHost) {
        m_reportedHost = domain;
        m_pAgent->setActiveHost(domain, PROTOCOL_TYPE_UNKNOWN, false);
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "web-launch proxy request:\n\ttype: %s\n\tserver: %s\n\trealm: %s",
                  scheme.c_str(), server.c_str(), realm.c_str());
    if (askNow) {
        offerFrontProxyPrompt();
    } else {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO,
                      "Proxy request queued: the user is asked about it once the pending one is answered.");
    }
}

// IPC thread: the user is asked about the first waiting request. Its description becomes
// AgentIfc's held proxy, which takes the user's answers.
void ApiIpc::offerFrontProxyPrompt()
{
    ConnectPromptInfo prompt("");
    {
        CManualLockGuard guard(m_pAgent->getHeldRequestLock());
        if (m_proxyRequests.empty()) {
            return;
        }
        m_pAgent->setProxy(m_proxyRequests.front().proxy.get());
        prompt = m_proxyRequests.front().prompt;
    }
    if (!m_pAgent->sendProxyPrompts(prompt)) {
        m_pendingProxyPrompt = prompt;  // offered again after each wake-up
    }
}

ApiIpc::ProxyAnswer ApiIpc::processProxyAuthLocked()
{
    if (m_proxyRequests.empty()) {
        ProxyAnswer answer;
        answer.failure = TEXT_UNABLE_PROXY;
        return answer;
    }
    const ProxyRequestAwaitingUser asked = std::move(m_proxyRequests.front());
    m_proxyRequests.pop_front();
    ProxyAnswer answer = buildProxyAnswerLocked(asked.request.get(), m_pAgent->getHeldProxyLocked());
    if (!m_proxyRequests.empty()) {
        m_offerNextProxyPrompt.store(true);
    }
    return answer;
}

// The response to request carrying the cipher forms of proxy's credentials. A failure that
// the user must hear of comes back as its notice text; one that is only logged as neither
// message nor text.
ApiIpc::ProxyAnswer ApiIpc::buildProxyAnswerLocked(const CProxyAuthentication* request, ProxyIfc* proxy)
{
    ProxyAnswer outcome;
    if (request == nullptr) {
        outcome.failure = TEXT_UNABLE_PROXY;
        return outcome;
    }
    if (proxy == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "No proxy data available.");
        outcome.failure = TEXT_UNABLE_PROXY;
        return outcome;
    }
    long rc = 0;
    CProxyAuthentication answer(rc, static_cast<const CIpcResponseInfo&>(*request));
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CProxyAuthentication::CProxyAuthentication", rc);
        return outcome;
    }
    if (!proxy->hasDataCrypt()) {
        outcome.failure = TEXT_PROXY_NO_CRYPT;
        return outcome;
    }
    bool encrypted = true;
    auto add = [&encrypted](long status, const char* setter) {
        if (status != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, setter, status);
            encrypted = false;
        }
    };
    const unsigned char* user = proxy->getEncryptedProxyUser();
    add(answer.SetEnPrincipal(user, proxy->getEncryptedProxyUserLength()), "CProxyAuthentication::SetEnPrincipal");
    const unsigned char* password = proxy->getEncryptedProxyPswd();
    add(answer.SetEnPassword(password, proxy->getEncryptedProxyPswdLength()), "CProxyAuthentication::SetEnPassword");
    const unsigned char* authority = proxy->getEncryptedProxyAuthority();
    add(answer.SetEnAuthority(authority, proxy->getEncryptedProxyAuthorityLength()),
        "CProxyAuthentication::SetEnAuthority");
    if (!encrypted) {
        outcome.failure = TEXT_PROXY_ENCRYPT_FAILED;
        return outcome;
    }
    CIpcMessage* raw = nullptr;
    rc = answer.getIpcMessage(raw);
    outcome.message.reset(raw);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CProxyAuthentication::getIpcMessage", rc);
        outcome.message.reset();
    }
    return outcome;
}

void ApiIpc::sendProxyAnswer(ProxyAnswer& answer)
{
    if (answer.failure != nullptr) {
        m_pAgent->sendFailureNotice(answer.failure, WMHR_PROXY_AUTH_FAILED);
    } else if (answer.message) {
        if (sendIpcMessage(answer.message) == 0) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Successfully sent proxy data to agent.");
        } else {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "ApiIpc::sendIpcMessage failed, Unable to send proxy data to agent");
        }
    }
    if (m_offerNextProxyPrompt.load() && m_pWakeEvent) {
        // The IPC thread offers the next waiting request.
        long rc = m_pWakeEvent->SetEvent(false);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CCEvent::SetEvent", rc, "Wake IPC Thread Event");
        }
    }
}
