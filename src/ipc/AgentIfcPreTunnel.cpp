// AgentIfc's hand-over of the start parameters and its pre-tunnel requests to the agent: the
// connect-host notification and the single-sign-on token decoding, each answered by the agent
// and awaited by the requesting thread (see AgentIfc.h). The answers arrive on the IPC thread
// and are kept only when the answer correlator of ApiIpc says they answer the outstanding
// request; acceptance and storing happen in one hold of the state lock, and the requester
// withdraws its request under that lock when its wait ends, so a late answer can never be
// stored for, or release, a later request.
#include "ipc/AgentIfc.h"
#include "ipc/ProxyIfc.h"

#include <unistd.h>

#include "common/CAppLog.h"
#include "common/CCEvent.h"
#include "common/WipingAllocator.h"
#include "ipc/ApiIpc.h"
#include "ipc/CNotifyAgentPreTunnelTlv.h"
#include "ipc/CStartParameters.h"
#include "ipc/IAgentClientIfc.h"
#include "ipc/TlvStatus.h"

namespace {
// Wipes the record's cookie in place (length kept) when the hand-over is over, on every path.
class CookieWipe
{
public:
    // Keeps a reference, not a copy, so the string must outlive the guard. The wipe has to reach
    // the caller's own buffer.
    explicit CookieWipe(std::string& cookie) : m_cookie(cookie) {}
    // Runs on normal return and during exception unwinding alike. A 32-character cookie still
    // reports 32 characters afterwards, so a non-empty sgCookie does not prove that a usable
    // cookie is left.
    ~CookieWipe() { secureWipe(m_cookie.data(), m_cookie.size()); }
    // A copied guard would wipe the cookie when the copy ended, which could be before the
    // original's scope is done with it.
    CookieWipe(const CookieWipe&) = delete;
    CookieWipe& operator=(const CookieWipe&) = delete;

private:
    std::string& m_cookie;
};

void wipeText(std::string& text)
{
    SecureString<std::string>::Reset(text);
}
}  // namespace

// ---------------------------------------------------------------------------------------
// Start parameters

AgentIfc::START_PARAMS::~START_PARAMS()
{
    // std::string's destructor frees its buffer without overwriting it, so the secret texts are
    // wiped first. The enProxy pointers are not freed here: the record only borrows them.
    wipeText(sgCookie);
    wipeText(proxyUser);
    wipeText(proxyPswd);
    wipeText(proxyAuthority);
}

// Returns a record to its unset state for reuse. The secrets go through wipeText because clear()
// only resets the length and can leave the old characters in the buffer.
void AgentIfc::ClearStartParams(START_PARAMS& params)
{
    wipeText(params.sgCookie);
    wipeText(params.proxyUser);
    wipeText(params.proxyPswd);
    wipeText(params.proxyAuthority);
    params.profileName.clear();
    params.vpnType = static_cast<ConnectProtocolType>(0);
    params.sgUrl.clear();
    params.primarySGIPAddr.clear();
    params.secondarySGIPAddr.clear();
    params.invokedByCode.clear();
    params.ikeIdentity.clear();
    params.authMethod = static_cast<USER_AUTH_METHOD>(0);
    params.cfgModules.clear();
    params.cfgServerCertTp.clear();
    params.proxyString.clear();
    params.proxyHost.clear();
    params.proxyPort.clear();
    params.proxyRealm.clear();
    params.proxyMessage.clear();
    params.proxyType = 0;
    // Nothing is released, so the encrypted buffers must be freed by whoever supplied them.
    // Pointer and length are reset together: BuildStartParameters takes a length of 0 as "no
    // encrypted form given" and then turns to the plain text.
    params.enProxyUser = nullptr;
    params.enProxyUserLength = 0;
    params.enProxyPswd = nullptr;
    params.enProxyPswdLength = 0;
    params.enProxyAuthority = nullptr;
    params.enProxyAuthorityLength = 0;
    params.certificateInfo.Clear();
    params.aggAuthCertificateInfo.Clear();
    // The friendly host name is kept: the connection manager sets it before clearing.
}

// Copies the parameters into the message setter by setter and returns the first failure code, or
// 0. Although p is const, its cookie is wiped on the way out, so a record can be handed over only
// once unless the caller fills in sgCookie again.
long AgentIfc::BuildStartParameters(const START_PARAMS& p, CStartParameters& message)
{
    // Set up before the first setter, so that an exception thrown further down, for example by a
    // string allocation, still leaves the cookie wiped.
    CookieWipe wipe(p.sgCookie);
    long rc = 0;
    // Runs the setter unless an earlier one failed; logs the first failure.
    auto step = [&rc](const char* setter, auto&& set) {
        // If SetVpnType fails, for example, each later step returns here without calling its
        // setter, and rc still holds the SetVpnType code at the end.
        if (rc != 0) return;
        rc = set();
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, setter, rc);
        }
    };
    step("CStartParameters::SetProfileName", [&] { return message.SetProfileName(p.profileName); });
    step("CStartParameters::SetVpnType", [&] { return message.SetVpnType(p.vpnType); });
    // From here on, an empty text means that its setter is not called at all. The profile name,
    // VPN type and proxy type are passed on whatever their value.
    if (!p.cfgModules.empty()) {
        step("CStartParameters::SetCfgModules", [&] { return message.SetCfgModules(p.cfgModules.c_str()); });
    }
    if (!p.cfgServerCertTp.empty()) {
        step("CStartParameters::SetCfgServerCertTp",
             [&] { return message.SetCfgServerCertTp(p.cfgServerCertTp.c_str()); });
    }
    if (!p.proxyString.empty()) {
        step("CStartParameters::SetProxyString", [&] { return message.SetProxyString(p.proxyString); });
    }
    if (!p.proxyHost.empty()) {
        step("CStartParameters::SetProxyHost", [&] { return message.SetProxyHost(p.proxyHost); });
    }
    if (!p.proxyPort.empty()) {
        step("CStartParameters::SetProxyPort", [&] { return message.SetProxyPort(p.proxyPort); });
    }
    if (!p.proxyRealm.empty()) {
        step("CStartParameters::SetProxyRealm", [&] { return message.SetProxyRealm(p.proxyRealm); });
    }
    step("CStartParameters::SetProxyType", [&] { return message.SetProxyType(p.proxyType); });
    if (!p.proxyMessage.empty()) {
        step("CStartParameters::SetProxyMessage", [&] { return message.SetProxyMessage(p.proxyMessage); });
    }
    // Proxy credentials cross the link only encrypted: a plain one handed in is encrypted
    // here (with the process's keys, which the agent shares) and never sent as it is.
    ProxyIfc protector(PROXY_TYPE_BASIC, false);
    // Encrypts one plain credential. The member pointers choose which one, so user, password and
    // authority share this code. It shares rc with step, so an encryption failure also stops all
    // later setters.
    auto encrypted = [&](const std::string& plain, long (ProxyIfc::*set)(const std::string&),
                         const unsigned char* (ProxyIfc::*get)(), unsigned int (ProxyIfc::*length)() const,
                         const unsigned char*& data, uint16_t& size) {
        // Cleared first, so that an earlier error, an empty text or a failed encryption leaves
        // size 0, which sendCredential reads as nothing to send.
        data = nullptr;
        size = 0;
        if (rc != 0 || plain.empty()) return;
        rc = (protector.*set)(plain);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ProxyIfc::setEncrypted", rc);
            return;
        }
        // The pointer comes from protector, which is declared outside the lambdas and is therefore
        // still alive when sendCredential passes the bytes on.
        data = (protector.*get)();
        size = static_cast<uint16_t>((protector.*length)());
    };
    // Adds one credential to the message, preferring the form the caller already encrypted. With
    // givenLength 48 the 48 given bytes are used and the plain text is ignored; with 0 and a plain
    // "user" the text is encrypted first; with 0 and an empty text no setter is called.
    auto sendCredential = [&](const char* setter, const unsigned char* given, uint16_t givenLength,
                              const std::string& plain, long (ProxyIfc::*set)(const std::string&),
                              const unsigned char* (ProxyIfc::*get)(), unsigned int (ProxyIfc::*length)() const,
                              long (CStartParameters::*add)(unsigned short, const unsigned char*)) {
        const unsigned char* data = given;
        uint16_t size = givenLength;
        if (size == 0) {
            encrypted(plain, set, get, length, data, size);
        }
        if (size != 0 && data != nullptr) {
            step(setter, [&] { return (message.*add)(size, data); });
        }
    };
    sendCredential("CStartParameters::SetProxyEnUser", p.enProxyUser, p.enProxyUserLength, p.proxyUser,
                   &ProxyIfc::setProxyUser, &ProxyIfc::getEncryptedProxyUser, &ProxyIfc::getEncryptedProxyUserLength,
                   &CStartParameters::SetProxyEnUser);
    sendCredential("CStartParameters::SetProxyEnPswd", p.enProxyPswd, p.enProxyPswdLength, p.proxyPswd,
                   &ProxyIfc::setProxyPswd, &ProxyIfc::getEncryptedProxyPswd, &ProxyIfc::getEncryptedProxyPswdLength,
                   &CStartParameters::SetProxyEnPswd);
    sendCredential("CStartParameters::SetProxyEnAuthority", p.enProxyAuthority, p.enProxyAuthorityLength,
                   p.proxyAuthority, &ProxyIfc::setProxyAuthority, &ProxyIfc::getEncryptedProxyAuthority,
                   &ProxyIfc::getEncryptedProxyAuthorityLength, &CStartParameters::SetProxyEnAuthority);
    // The IKE identity and authentication method are passed only for IPsec. With another VPN type,
    // values left in these fields are ignored.
    if (p.vpnType == PROTOCOL_TYPE_IPSEC) {
        if (!p.ikeIdentity.empty()) {
            step("CStartParameters::SetIkeIdentity", [&] { return message.SetIkeIdentity(p.ikeIdentity); });
        }
        step("CStartParameters::SetAuthMethod", [&] { return message.SetAuthMethod(p.authMethod); });
    }
    // The gateway URL and both addresses are passed even when empty, so their setters must cope
    // with "".
    step("CStartParameters::SetSGURL", [&] { return message.SetSGURL(p.sgUrl.c_str()); });
    step("CStartParameters::SetPrimarySGIPAddr", [&] { return message.SetPrimarySGIPAddr(p.primarySGIPAddr.c_str()); });
    step("CStartParameters::SetSecondarySGIPAddr",
         [&] { return message.SetSecondarySGIPAddr(p.secondarySGIPAddr.c_str()); });
    step("CStartParameters::SetSGCookie", [&] { return message.SetSGCookie(p.sgCookie.c_str()); });
    // Wiped as soon as the message has been given it, rather than after the remaining setters.
    // This also runs when step skipped the setter because of an earlier error. The guard repeats
    // the wipe at the end, which does no harm because the length is unchanged.
    secureWipe(p.sgCookie.data(), p.sgCookie.size());
    step("CStartParameters::SetInvokedByCode", [&] { return message.SetInvokedByCode(p.invokedByCode); });
    step("CStartParameters::SetInitiatorPID", [&] { return message.SetInitiatorPID(static_cast<int>(::getpid())); });
    // Passes the literal text DISPLAY, not the value of the environment variable of that name.
    step("CStartParameters::SetGUIDesktop", [&] { return message.SetGUIDesktop("DISPLAY"); });
    step("CStartParameters::SetCertificateInfo", [&] { return message.SetCertificateInfo(p.certificateInfo); });
    step("CStartParameters::SetAggAuthCertificateInfo",
         [&] { return message.SetAggAuthCertificateInfo(p.aggAuthCertificateInfo); });
    step("CStartParameters::SetSGFriendlyHostName",
         [&] { return message.SetSGFriendlyHostName(p.sgFriendlyHostName); });
    return rc;
}

// Builds the message without a lock and takes the lock only to queue it. A return of 0 means
// ApiIpc took the message; no answer from the agent is awaited here.
long AgentIfc::SendStartParams(const START_PARAMS& params)
{
    long rc = 0;
    CStartParameters message(rc);
    if (rc != 0) {
        // BuildStartParameters, which otherwise wipes the cookie, is not reached on this path, so
        // the wipe has to be done here.
        secureWipe(params.sgCookie.data(), params.sgCookie.size());
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CStartParameters", rc);
        return rc;
    }
    // From here on the cookie in params is gone, even if the sending below fails. A retry needs a
    // fresh cookie.
    rc = BuildStartParameters(params, message);
    if (rc != 0) {
        return rc;
    }
    bool queued = false;
    {
        // sendAgentConnectIfcRequest holds this same lock through its wait for the agent, so this
        // call can block until a connect-interface request on another thread is answered or times
        // out.
        CManualLockGuard guard(sm_SendAgentConnectLock);
        // A null m_pApiIpc leaves queued false and so ends in the same error as a refused message.
        queued = m_pApiIpc && m_pApiIpc->sendStartParams(message);
    }
    if (!queued) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to send start parameters.");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// Pre-tunnel notifications

long AgentIfc::sendPreTunnelNotification(CNotifyAgentPreTunnelTlv& notification)
{
    // The variant for notifications that need no answer: nothing is awaited, so the caller has
    // nothing to withdraw later.
    return sendPreTunnelNotification(notification, false, tunnelScope());
}

VPN_TUNNEL_SCOPE AgentIfc::tunnelScope()
{
    return isOperatingMode(OM_MGMT_TUNNEL_CLIENT) ? VPN_TUNNEL_SCOPE_MANAGEMENT : VPN_TUNNEL_SCOPE_USER;
}

// The common sending path. notifyAgentOfConnectHost and decodeSSOToken call it while holding
// m_stateLock, and it takes m_flagsLock inside that. Code holding m_flagsLock must therefore not
// take m_stateLock, or the two threads could deadlock.
long AgentIfc::sendPreTunnelNotification(CNotifyAgentPreTunnelTlv& notification, bool awaitAnswer,
                                         VPN_TUNNEL_SCOPE scope)
{
    if (!m_pApiIpc) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ApiIpc::sendPreTunnelNotification",
                            APIIPC_ERROR_NOT_INITIALIZED);
        return APIIPC_ERROR_NOT_INITIALIZED;
    }
    CManualLockGuard guard(m_flagsLock);
    // Writes the scope into the caller's own notification, so that object is changed even when the
    // sending fails.
    long rc = notification.SetVpnTunnelScope(scope);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CNotifyAgentPreTunnelTlv::SetVpnTunnelScope", rc);
        return rc;
    }
    // A caller that passes awaitAnswer as true must withdraw the request from the answer
    // correlator once its wait is over, as both requesters here do.
    rc = m_pApiIpc->sendPreTunnelNotification(notification, awaitAnswer);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ApiIpc::sendPreTunnelNotification", rc);
    }
    return rc;
}

// Sends the host to the agent and blocks until the answer is stored in m_notifyResponse or the
// timeout passes. Locks are taken in the order m_notifyRequestLock, m_stateLock, m_flagsLock.
long AgentIfc::notifyAgentOfConnectHost(const std::string& host, const std::string& profileName,
                                        const std::string& protocol, bool determineProxy)
{
    // The answer is delivered on the IPC thread. If that thread waited here, it could not process
    // the answer, and the wait could end only by timeout.
    if (refuseWaitOnIpcThread("AgentIfc::notifyAgentOfConnectHost")) {
        return APIIPC_ERROR_WAIT_ON_IPC_THREAD;
    }
    // Held to the end, wait included, so that one request at a time uses the single event and the
    // single response record. A second caller queues here.
    CManualLockGuard request(m_notifyRequestLock);
    if (!m_pApiIpc) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "AgentIfc::notifyAgentOfConnectHost",
                            APIIPC_ERROR_NOT_INITIALIZED);
        return APIIPC_ERROR_NOT_INITIALIZED;
    }
    const VPN_TUNNEL_SCOPE scope = tunnelScope();
    CCEvent* event = nullptr;
    {
        // Held from the reset of the event until the request is sent. Even if the agent answers at
        // once, the IPC thread cannot accept the answer or set the event before this block ends.
        CManualLockGuard guard(m_stateLock);
        long rc = 0;
        // Created on first use and kept for later requests. It is stored only after rc proves that
        // construction worked, so a failed attempt leaves the pointer null and the next call tries
        // again.
        if (!m_pNotifyResponseEvent) {
            auto created = std::make_unique<CCEvent>(rc, -1, CCEvent::EVENT_HANDLE_NONE,
                                                     "AgentIfc - Agent Connect Notify Response Event");
            if (rc != 0) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCEvent", rc);
                return rc;
            }
            m_pNotifyResponseEvent = std::move(created);
        }
        event = m_pNotifyResponseEvent.get();
        // The event can still be set from before: if a wait times out and the answer is accepted
        // just before the withdrawal, nobody consumes the signal. Without the reset, the next wait
        // could return at once with the old answer.
        rc = event->ResetEvent();
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCEvent::ResetEvent", rc);
            return rc;
        }
        CNotifyAgentPreTunnelTlv notification(rc, IPC_MESSAGE_ID_NOTIFY_CONNECT_HOST,
                                              CIpcResponseInfo::GeneralCallbackCookie());
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CNotifyAgentPreTunnelTlv", rc);
            return rc;
        }
        const char* failed = nullptr;
        // The chain stops at the first failure, with rc and failed describing it. Sending is the
        // last link, so a partly filled notification is never sent.
        if ((rc = notification.SetHostAddress(host)) != 0) {
            failed = "CNotifyAgentPreTunnelTlv::SetHostAddress";
        } else if ((rc = notification.SetProfileName(profileName)) != 0) {
            failed = "CNotifyAgentPreTunnelTlv::SetProfileName";
        } else if ((rc = notification.SetHostProtocol(protocol)) != 0) {
            failed = "CNotifyAgentPreTunnelTlv::SetHostProtocol";
        } else if ((rc = notification.SetUIProcessPID(static_cast<int>(::getpid()))) != 0) {
            failed = "CNotifyAgentPreTunnelTlv::SetUIProcessPID";
        } else if ((rc = notification.SetDetermineProxy(determineProxy)) != 0) {
            failed = "CNotifyAgentPreTunnelTlv::SetDetermineProxy";
        } else if ((rc = sendPreTunnelNotification(notification, true, scope)) != 0) {
            failed = "AgentIfc::sendPreTunnelNotification";
        }
        if (failed != nullptr) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, failed, rc);
            return rc;
        }
    }
    // m_stateLock must be free during the wait, because the IPC thread needs it to store the
    // answer and set the event. That is why the event was copied into a local pointer.
    long rc = event->WaitEvent(static_cast<unsigned int>(m_pApiIpc->timings().notifyConnectHostTimeoutMs), false,
                               false);
    {
        CManualLockGuard guard(m_stateLock);
        // Done after success and timeout alike. An answer that gets in between the timeout and
        // this lock is still stored, but this call reports the wait error all the same.
        m_pApiIpc->answers().withdraw(IPC_MESSAGE_ID_NOTIFY_CONNECT_HOST);
    }
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCEvent::WaitEvent", rc);
        return rc;
    }
    // 0 means that an answer arrived, not that it was complete. Callers must also check valid in
    // the record from getAgentNotifyConnectResponse.
    return 0;
}

// Reads the answer into a new record by a chain of getters that ends at the first real failure. On
// failure the fields read so far stay in the record, but valid is false, so they must not be
// relied on.
AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE AgentIfc::ReadNotifyConnectResponse(const CNotifyAgentPreTunnelTlv& answer)
{
    AGENT_NOTIFY_CONNECT_RESPONSE record;
    const char* failed = nullptr;
    const char* extra = "";
    long rc = 0;
    // The getter has already run when this is called, since its result is an argument. Only the
    // first failure is kept, so the log names the original cause.
    auto required = [&](const char* getter, long getterRc) {
        if (failed == nullptr && getterRc != 0) {
            failed = getter;
            rc = getterRc;
        }
        return failed == nullptr;
    };
    // Absent is fine (logged at the given importance); any other failure ends the reading.
    auto optional = [&](const char* getter, long getterRc, Logging::DebugImportance absentImportance) {
        if (failed != nullptr) return false;
        if (getterRc == TLV_ERROR_NO_ATTRIBUTE) {
            CAPPLOG_RETURN_CODE(absentImportance, getter, getterRc);
            return true;
        }
        return required(getter, getterRc);
    };
    // Like optional, but without a log line for an absent attribute. A failure other than absence
    // still makes the whole record invalid.
    auto silent = [&](const char* getter, long getterRc) {
        if (failed != nullptr) return false;
        if (getterRc == TLV_ERROR_NO_ATTRIBUTE) return true;
        return required(getter, getterRc);
    };
    (void)(required("CNotifyAgentPreTunnelTlv::GetProfileHostAddress", answer.GetHostAddress(record.hostAddress)) &&
        required("CNotifyAgentPreTunnelTlv::GetProxyString", answer.GetProxyString(record.proxyString)) &&
        required("CNotifyAgentPreTunnelTlv::GetHostRequiresProxyWithAlwaysOn",
                 answer.GetHostRequiresProxyWithAlwaysOn(record.hostRequiresProxyWithAlwaysOn)) &&
        required("CNotifyAgentPreTunnelTlv::GetHostMightRequireProxyWithAlwaysOn",
                 answer.GetHostMightRequireProxyWithAlwaysOn(record.hostMightRequireProxyWithAlwaysOn)) &&
        required("CNotifyAgentPreTunnelTlv::GetConnectContinue", answer.GetConnectContinue(record.connectContinue)) &&
        optional("CNotifyAgentPreTunnelTlv::GetPlatformVersion", answer.GetPlatformVersion(record.platformVersion),
                 Logging::IMPORTANCE_INFO) &&
        optional("CNotifyAgentPreTunnelTlv::GetDeviceType", answer.GetDeviceType(record.deviceType),
                 Logging::IMPORTANCE_INFO) &&
        optional("CNotifyAgentPreTunnelTlv::GetDeviceUniqueID", answer.GetDeviceUniqueID(record.deviceUniqueID),
                 Logging::IMPORTANCE_INFO) &&
        optional("CNotifyAgentPreTunnelTlv::GetDeviceGlobalUniqueID",
                 answer.GetDeviceGlobalUniqueID(record.deviceGlobalUniqueID), Logging::IMPORTANCE_INFO) &&
        optional("CNotifyAgentPreTunnelTlv::GetDeviceName", answer.GetDeviceName(record.deviceName),
                 Logging::IMPORTANCE_WARNING) &&
        optional("CNotifyAgentPreTunnelTlv::GetMacAddresses", answer.GetMacAddresses(record.macAddresses),
                 Logging::IMPORTANCE_INFO) &&
        silent("CNotifyAgentPreTunnelTlv::GetStrapPublicKey", answer.GetStrapPublicKey(record.strapPublicKey)) &&
        silent("CNotifyAgentPreTunnelTlv::GetStrapDHPublicKey", answer.GetStrapDHPublicKey(record.strapDHPublicKey)));
    if (failed == nullptr) {
        CAPPLOG_VERBOSE(Logging::IMPORTANCE_INFO, 9, 1, "Got new public key from VPN Agent: %s",
                        record.strapPublicKey.c_str());
        // The agent's decision determines what else must be present. To continue, the primary
        // address is required and the secondary may be absent; to stop, the reason is required. An
        // answer that says continue but has no primary address thus ends with valid false.
        if (record.connectContinue) {
            if (required("CNotifyAgentPreTunnelTlv::GetPrimaryHostIPAddress",
                         answer.GetPrimaryHostIPAddress(record.primaryHostIPAddress))) {
                // The result can be ignored: a real failure has already been noted in failed,
                // which is checked below.
                silent("CNotifyAgentPreTunnelTlv::GetSecondaryHostIPAddress",
                       answer.GetSecondaryHostIPAddress(record.secondaryHostIPAddress));
            } else {
                extra = "primary address not available";
            }
        } else {
            // A local variable takes the value first, so record.stopReason is set only when the
            // getter succeeded.
            CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON reason = CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_INVALID;
            if (required("CNotifyAgentPreTunnelTlv::GetConnectStopReason", answer.GetConnectStopReason(reason))) {
                record.stopReason = reason;
            }
        }
    }
    record.valid = failed == nullptr;
    if (failed != nullptr) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, failed, rc, "%s", extra);
    }
    return record;
}

// Runs for each connect-host answer: reads it, asks the correlator whether it is still awaited,
// and only then stores it and wakes the requester. The reading is done before the lock so that
// m_stateLock is not held for it.
void AgentIfc::activateAgentConnectNotifyResponseEvent(const CNotifyAgentPreTunnelTlv& answer)
{
    // Read whole before anything is decided, into a record of its own.
    AGENT_NOTIFY_CONNECT_RESPONSE record = ReadNotifyConnectResponse(answer);

    CManualLockGuard guard(m_stateLock);
    // Accepting and storing must stay in one hold of the lock. If it were released in between, the
    // requester could withdraw and a new request could start, which would then receive this older
    // record. Without ApiIpc there can be no outstanding request.
    const CIpcAnswerCorrelator::Verdict verdict =
        m_pApiIpc ? m_pApiIpc->answers().accept(IPC_MESSAGE_ID_NOTIFY_CONNECT_HOST, answer.GetRequestId())
                  : CIpcAnswerCorrelator::ANSWER_NOT_AWAITED;
    // A dropped answer changes neither m_notifyResponse nor the event, so a requester waiting for
    // a different request id goes on waiting.
    if (verdict != CIpcAnswerCorrelator::ANSWER_ACCEPTED) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Dropping the agent's connect-host answer (request id %u): %s",
                      static_cast<unsigned int>(answer.GetRequestId()), CIpcAnswerCorrelator::describe(verdict));
        return;
    }
    // Stored even when valid is false, so that the requester learns of an unreadable answer at
    // once instead of waiting for the timeout.
    m_notifyResponse = std::move(record);
    if (m_pNotifyResponseEvent) {
        // The woken requester next needs m_stateLock for its withdrawal, so it cannot proceed
        // before this hold ends and the record is completely in place.
        long setRc = m_pNotifyResponseEvent->SetEvent(false);
        if (setRc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCEvent::SetEvent", setRc);
        }
    }
}

AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE AgentIfc::getAgentNotifyConnectResponse()
{
    // The copy is made under the lock, so it cannot mix two answers. A new request does not clear
    // the record: after a failed notifyAgentOfConnectHost this can still return the answer to an
    // earlier one, so check that call's result first.
    CManualLockGuard guard(m_stateLock);
    return m_notifyResponse;
}

// ---------------------------------------------------------------------------------------
// Single-sign-on token decoding

long AgentIfc::decodeSSOToken(const std::string& encodedToken, std::string& decodedToken)
{
    // Refused for the same reason as in notifyAgentOfConnectHost: the IPC thread has to stay free
    // to deliver the token.
    if (refuseWaitOnIpcThread("AgentIfc::decodeSSOToken")) {
        return APIIPC_ERROR_WAIT_ON_IPC_THREAD;
    }
    // A different lock from the one for connect-host requests, so one request of each kind can be
    // outstanding together. The correlator tells them apart by message id.
    CManualLockGuard request(m_decodeRequestLock);
    if (!m_pApiIpc) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "AgentIfc::decodeSSOToken", APIIPC_ERROR_NOT_INITIALIZED);
        return APIIPC_ERROR_NOT_INITIALIZED;
    }
    const VPN_TUNNEL_SCOPE scope = tunnelScope();
    CCEvent* event = nullptr;
    {
        CManualLockGuard guard(m_stateLock);
        // Unlike the connect-host event, this one is not created on demand. It must exist before
        // the first decode request, or the request fails without being sent.
        if (!m_pDecodeEvent) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected null decode event");
            return GLOBAL_ERROR_NULL_POINTER;
        }
        event = m_pDecodeEvent.get();
        // Nothing of an earlier request, answered late or not at all, may count for this one.
        long rc = event->ResetEvent();
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCEvent::ResetEvent", rc);
            return rc;
        }
        // Emptied before sending, so any text found after the wait was stored by the answer to
        // this request.
        m_decodedToken = SecureString<std::string>();
        CNotifyAgentPreTunnelTlv notification(rc, IPC_MESSAGE_ID_SSO_TOKEN_DECODE,
                                              CIpcResponseInfo::GeneralCallbackCookie());
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CNotifyAgentPreTunnelTlv", rc);
            return rc;
        }
        rc = notification.SetEncodedSSOToken(encodedToken);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CNotifyAgentPreTunnelTlv::SetEncodedSSOToken", rc);
            return rc;
        }
        rc = sendPreTunnelNotification(notification, true, scope);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "AgentIfc::sendPreTunnelNotification", rc);
            return rc;
        }
    }
    // Waits without m_stateLock, which onSSOTokenDecoded needs, but still holding
    // m_decodeRequestLock.
    long rc = event->WaitEvent(static_cast<unsigned int>(m_pApiIpc->timings().ssoTokenDecodeTimeoutMs), false, false);
    bool empty = true;
    {
        CManualLockGuard guard(m_stateLock);
        m_pApiIpc->answers().withdraw(IPC_MESSAGE_ID_SSO_TOKEN_DECODE);
        // After a timeout decodedToken keeps what the caller had in it, even if a token was stored
        // just before this lock was taken. That token is discarded below.
        if (rc == 0) {
            // The caller receives a plain std::string, which is not wiped by this class; clearing
            // it after use is up to the caller.
            decodedToken.assign(m_decodedToken.c_str(), m_decodedToken.length());
            empty = m_decodedToken.length() == 0;
        }
        m_decodedToken = SecureString<std::string>();  // the assignment wipes the old text
    }
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCEvent::WaitEvent", rc);
        return rc;
    }
    // The agent answered, but with no text. This gets its own error code to set it apart from a
    // timeout, and decodedToken is empty at this point.
    if (empty) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected empty token");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    CAPPLOG_VERBOSE(Logging::IMPORTANCE_INFO, 9, 1, "token decoded");
    return 0;
}

// The counterpart of decodeSSOToken for the agent's answer. An empty token is stored and signalled
// like any other, so the requester fails at once rather than after the full timeout.
void AgentIfc::onSSOTokenDecoded(const CIpcResponseInfo& answer, const std::string& token)
{
    CAPPLOG_VERBOSE(Logging::IMPORTANCE_INFO, 9, 1, "onSSOTokenDecoded entry");
    CManualLockGuard guard(m_stateLock);
    // As with connect-host answers, the verdict and the storing share one hold of m_stateLock, so
    // a withdrawal cannot slip in between them.
    const CIpcAnswerCorrelator::Verdict verdict =
        m_pApiIpc ? m_pApiIpc->answers().accept(IPC_MESSAGE_ID_SSO_TOKEN_DECODE, answer.GetRequestId())
                  : CIpcAnswerCorrelator::ANSWER_NOT_AWAITED;
    if (verdict != CIpcAnswerCorrelator::ANSWER_ACCEPTED) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Dropping a decoded token from the agent (request id %u): %s",
                      static_cast<unsigned int>(answer.GetRequestId()), CIpcAnswerCorrelator::describe(verdict));
        return;
    }
    if (!m_pDecodeEvent) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected null decode event");
        return;
    }
    // The token must be in place before the event is set, since decodeSSOToken takes a successful
    // wait to mean that m_decodedToken holds its answer.
    m_decodedToken = SecureString<std::string>(token);
    long rc = m_pDecodeEvent->SetEvent(false);
    // If the event cannot be set, the requester waits until its timeout, returns an error and
    // discards the token stored here.
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCEvent::SetEvent", rc);
    }
}
