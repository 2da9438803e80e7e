// The posture token poll and the posture bypass of the dialogue. The poll asks the
// gateway's wait page once a step until the gateway confirms the token with a redirect, the
// posture module's event fires, or the budget of the posture module's current state runs
// out; a changed state restarts the budget. Each pause goes through the pause function,
// which ends the poll when the owner cancels or stops (tests make the pauses instant), and
// the owner's abort check ends a request under way. The headers the poll adds are removed
// again when it ends, whatever ended it. Connect thread only.
#include "gateway/ConnectIfc.h"

#include "common/CAppLog.h"
#include "common/CCEvent.h"
#include "common/SecureString.h"
#include "common/StatusCodes.h"
#include "gateway/CTransport.h"
#include "gateway/ErrorTableConnectIfc.h"
#include "gateway/GatewayIdentity.h"
#include "gateway/IConnectIfcCB.h"

#include <chrono>
#include <thread>

namespace {

constexpr const char* kPostureScanUrl = "/+ZRNOE+/vornstel/scan.xml";
constexpr int kPollTimeoutS = 30;
constexpr uint32_t kLibraryNotInUseState = 3;
constexpr uint32_t kScanFinishedState = 2;
constexpr unsigned int kPauseSliceMs = 50;
// 13: the gateway refused the bypass, or its request failed.
constexpr ResponseType kBypassRefused = RESPONSE_HOST_UNREACHABLE;

}  // namespace

const uint64_t ConnectIfc::sm_PVHApiStateTimeoutValues[4] = {300000, 14400000, 1200000, 540000};

void ConnectIfc::setPosturePause(std::function<bool(unsigned int)> pause)
{
    m_posturePause = std::move(pause);
}

bool ConnectIfc::pausePosturePoll(unsigned int milliseconds)
{
    if (m_posturePause) {
        return m_posturePause(milliseconds);
    }
    // Slices, so that the owner's abort check ends the pause within one of them.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        if (m_pTransport && m_pTransport->IsAbortRequested()) {
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) {
            return true;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            end - now, std::chrono::milliseconds(kPauseSliceMs)));
    }
}

void ConnectIfc::setPollingPVHToken(bool polling)
{
    m_pollingPVHToken = polling;
    if (m_pConnectIfcCB != nullptr) {
        m_pConnectIfcCB->PVHTokenPollChanged(polling);
    }
}

long ConnectIfc::preparePosturePoll(ConnectIfcData& record, int& headersAdded)
{
    headersAdded = 0;
    long rc = m_pTransport->SetPeerURL(record.getPVHWaitUrl(), true);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::SetPeerURL", rc);
        return rc;
    }
    rc = m_pTransport->AddRequestHeader(GatewayIdentity::VERSION_HEADER, "1", false);
    if (rc == 0) {
        headersAdded |= 1;
        if (!record.m_aggAuthFlag.empty()) {
            rc = m_pTransport->AddRequestHeader(GatewayIdentity::AGGREGATE_AUTH_HEADER, record.m_aggAuthFlag, false);
            headersAdded |= rc == 0 ? 2 : 0;
        }
    }
    bool cookieAdded = false;
    if (rc == 0) {
        rc = addPostureCookie(record, cookieAdded);
        headersAdded |= cookieAdded ? 4 : 0;
    }
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::AddRequestHeader", rc);
        return rc;
    }
    // Each poll is a GET of the wait page: a body the dialogue prepared for its own next
    // request (the first request's document) does not go to it.
    rc = m_pTransport->SetUseHttpGet(true);
    if (rc == 0) {
        rc = m_pTransport->SetRequestString(std::string());
    }
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::SetUseHttpGet", rc);
        return rc;
    }
    const struct {
        long (CTransport::*set)(int);
        const char* name;
    } timeouts[] = {{&CTransport::SetConnectTimeout, "CTransport::SetConnectTimeout"},
                    {&CTransport::SetSendTimeout, "CTransport::SetSendTimeout"},
                    {&CTransport::SetReceiveTimeout, "CTransport::SetReceiveTimeout"}};
    for (const auto& timeout : timeouts) {
        rc = (m_pTransport.get()->*timeout.set)(kPollTimeoutS);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, timeout.name, rc);
            return rc;
        }
    }
    return 0;
}

void ConnectIfc::endPosturePoll(int headersAdded)
{
    if ((headersAdded & 4) != 0) {
        (void)m_pTransport->RemoveLastFromRequestHeader("Cookie");
    }
    // The poll's own copies go; the dialogue's persistent version header stays.
    if ((headersAdded & 2) != 0) {
        (void)m_pTransport->RemoveLastFromRequestHeader(GatewayIdentity::AGGREGATE_AUTH_HEADER);
    }
    if ((headersAdded & 1) != 0) {
        (void)m_pTransport->RemoveLastFromRequestHeader(GatewayIdentity::VERSION_HEADER);
    }
}

// One step: the request (when it is due) and the event test. done: the poll has its answer.
long ConnectIfc::pollPostureOnce(ConnectIfcData& record, uint32_t state, bool& done, uint64_t& step)
{
    done = false;
    if (!record.getUsePvhApi() || state == kScanFinishedState) {
        populateStrapHeader(record.m_strapPubKey, record.m_strapDHPubKey);
        const long rc = m_pTransport->SendRequest();
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::SendRequest", rc);
            // A failed step counts as five: at most one request every five seconds then.
            step += 4;
            return pausePosturePoll(PVH_FAILURE_PAUSE_MS) ? rc : CTRANSPORT_ERROR_REQUEST_ABORTED;
        }
        std::string failed;
        if (getCookie(GatewayCookie::CLIENT_CERT_FAILED, failed) && failed == "1") {
            record.setResponseType(RESPONSE_REQUEST_CLIENT_CERT);
        }
        const CHttpHeaderResponse& head = m_pTransport->GetResponseHeader();
        if (head.isRedirectFound()) {
            record.setPVHTokenVerified();
            record.setResponseType(RESPONSE_PVH_TOKEN_VALID);
            record.setURL(m_pTransport->GetPeerURL());
            record.setLocation(head.getLocation());
            done = true;
            return 0;
        }
    }
    long rc = 0;
    if (record.hasPVHEventFired() == 0 && !record.getUsePvhApi() && record.getPVHEvent() != nullptr) {
        rc = record.getPVHEvent()->WaitEvent(0, false, false);
        if (rc == 0) {
            record.setPVHEventFired();
            record.setResponseType(RESPONSE_PVH_EVENT_FIRED);
            done = true;
            return 0;
        }
    }
    return pausePosturePoll(PVH_POLL_STEP_MS) ? rc : CTRANSPORT_ERROR_REQUEST_ABORTED;
}

long ConnectIfc::checkPVHTokenValidity(ConnectIfcData& record)
{
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Checking PVH token for validity.");
    uint32_t state = record.getUsePvhApi() ? static_cast<uint32_t>(record.getPVHApiState()) : kLibraryNotInUseState;
    const Operation operation = record.getOpcode();
    if (record.getUsePvhApi() && !record.getUserPromptDisplayed() && record.getVerifyPVHTokenOnly() == 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Displaying user credential prompts while the PVH scan is running.");
        return 0;
    }
    record.setResponseType(RESPONSE_FAILED);
    if (m_httpNotAllowed) {
        return CONNECTIFC_ERROR_HTTPS_NOT_ALLOWED;
    }
    if (!m_pTransport) {
        return CONNECTIFC_ERROR_NOT_INITIALIZED;
    }
    long rc = 0;
    if (m_state > 1) {
        rc = CONNECTIFC_ERROR_STATE_NOT_AUTHENTICATED;
    } else if (!record.hasHost()) {
        rc = CONNECTIFC_ERROR_HOST_NOT_SPECIFIED;
    } else if (!record.hasPVHToken()) {
        rc = CONNECTIFC_ERROR_NEED_PVH_DATA;
    } else if (!onRecordHost(record)) {
        rc = CONNECTIFC_ERROR_HOST_CHANGED;
    }
    int headersAdded = 0;
    if (rc == 0) {
        rc = preparePosturePoll(record, headersAdded);
    }
    if (rc == 0) {
        record.setOpcode(OPERATION_GET);
        setPollingPVHToken(true);
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Waiting for PVH token validity result.");
        uint64_t step = 0;
        long last = 0;
        bool done = false;
        bool endNow = false;  // the library is not loaded, or the owner gave up
        while (!done && step < sm_PVHApiStateTimeoutValues[state] / 1000) {
            if (record.getUsePvhApi()) {
                if (!record.isPvhApiInitialized()) {
                    CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "PVH isn't loaded. Setting token to invalid.");
                    last = CONNECTIFC_ERROR_PVH_TOKEN_INVALID;
                    endNow = true;
                    break;
                }
                const uint32_t now = static_cast<uint32_t>(record.getPVHApiState());
                if (now != state && now < kLibraryNotInUseState) {
                    state = now;
                    step = 0;
                }
            }
            last = pollPostureOnce(record, state, done, step);
            if (last == CTRANSPORT_ERROR_REQUEST_ABORTED) {
                endNow = true;
                break;
            }
            if (!done) {
                ++step;
            }
        }
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "PVH token validity check completed.");
        setPollingPVHToken(false);
        if (endNow) {
            rc = last;
        } else if (!done && step == sm_PVHApiStateTimeoutValues[state] / 1000) {
            rc = CONNECTIFC_ERROR_PVH_TOKEN_INVALID;  // the budget ran out
        } else {
            (void)m_pTransport->SetPeerURL(record.getURL(), true);
            rc = done ? 0 : last;
            if (done) {
                CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "%s",
                              record.isPVHTokenVerified() != 0 ? "PVH Token is now valid" : "PVH Event Fired");
            } else if (rc == 0) {
                rc = CONNECTIFC_ERROR_PVH_TOKEN_INVALID;
            }
        }
    }
    if (m_pTransport) {
        endPosturePoll(headersAdded);
    }
    record.setOpcode(operation);
    record.setLastError(TranslateStatusCode(rc), rc);
    return rc;
}

long ConnectIfc::validatePostureToken(ConnectIfcData& record, bool first)
{
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Validating PVH Token.");
    long rc = checkPVHTokenValidity(record);
    if (rc == 0 && first && record.isPVHTokenVerified() == 0) {
        // The posture module's event lets the first request go without a verified token,
        // unless the attempt has to verify the token alone.
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "PVH Event Fired, proceeding to authentication.");
        if (record.getVerifyPVHTokenOnly() == 0) {
            return 0;
        }
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Validating PVH Token.");
        rc = checkPVHTokenValidity(record);
    }
    if (rc == 0 && record.isPVHTokenVerified() != 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "PVH Token validated successfully.");
        return 0;
    }
    CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "ConnectIfc::checkPVHTokenValidity",
                          rc != 0 ? rc : CONNECTIFC_ERROR_PVH_TOKEN_INVALID, "%s", "PVH Token Validation failed.");
    record.clearPVHData();
    return CONNECTIFC_ERROR_PVH_TOKEN_INVALID;
}

long ConnectIfc::doPVHBypass(ConnectIfcData& record)
{
    record.setResponseType(RESPONSE_FAILED);
    const bool stateFits = (record.m_protocolType == PROTOCOL_TYPE_IPSEC && m_state == 0) ||
                           (record.m_protocolType == PROTOCOL_TYPE_SSL && m_state == 1) ||
                           (record.m_protocolType != PROTOCOL_TYPE_IPSEC && record.m_protocolType != PROTOCOL_TYPE_SSL);
    long rc = 0;
    bool cookieAdded = false;
    if (m_pTransport && record.hasHost() && stateFits) {
        if (record.m_protocolType == PROTOCOL_TYPE_IPSEC) {
            (void)m_pTransport->SetPeerURL(record.getURL(), true);
            m_pTransport->CachePeerURLAsOrigURL();
            if (!chosenAddress(record).isZero()) {
                m_pTransport->SetPeerAddress(chosenAddress(record));
            }
        }
        if (onRecordHost(record)) {
            rc = m_pTransport->SetUseHttpGet(false);
            if (rc != 0) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::SetUseHttpGet", rc);
            }
            if (rc == 0) {
                // One answer a line; names and values encoded, so no answer can add a line or
                // a field of its own.
                std::string text = getRequestStringFromCredentials(record, "\n", 1);
                rc = m_pTransport->SetRequestString(text);
                SecureString<std::string>::Reset(text);
            }
            if (rc == 0 && record.hasPVHToken()) {
                rc = m_pTransport->SetPeerURL(kPostureScanUrl, true);
                if (rc == 0) {
                    rc = addPostureCookie(record, cookieAdded);
                }
                if (rc == 0) {
                    m_pTransport->SetClientCert(nullptr);
                    populateStrapHeader(record.m_strapPubKey, record.m_strapDHPubKey);
                    rc = m_pTransport->SendRequest();
                    if (rc != 0) {
                        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTransport::SendRequest", rc);
                        record.setResponseType(kBypassRefused);
                    } else if (m_pTransport->GetResponseHeader().isOk()) {
                        record.setResponseType(RESPONSE_PVH_BYPASS_SUCCESS);
                        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "PVH bypassed");
                    } else {
                        record.setResponseType(kBypassRefused);
                    }
                }
            }
            // The answers never stay in the transport for a later request.
            (void)m_pTransport->SetRequestString(std::string());
            (void)m_pTransport->SetUseHttpGet(true);
        }
    }
    if (cookieAdded) {
        rc = m_pTransport->RemoveLastFromRequestHeader("Cookie");
    }
    record.setLastError(TranslateStatusCode(rc), rc);
    return rc;
}
