// Processing the gateway's responses: after every exchange with the secure gateway the
// attempt record holds the reply and its classification; processIfcData decides the next
// step in one place (a prompt set, a retry on another address or backup host, an error for
// the user, the hand-over after authentication). Also the backup-host walk and the
// connection-error notice. Connect thread (the application's thread in the non-event model).
#include "connect/ConnectMgr.h"

#include "common/CAppLog.h"
#include "common/CInstanceSmartPtr.h"
#include "common/CProcessApi.h"
#include "common/CTimer.h"
#include "common/MsgCatalog.h"
#include "common/MsgWithArg.h"
#include "common/OsVersion.h"
#include "connect/CScriptingMgr.h"
#include "connect/GatewayFormReader.h"
#include "connect/IConnectMgrHost.h"
#include "connect/ScriptingStatusCodes.h"
#include "connect/TunnelHandover.h"
#include "gateway/CTransport.h"
#include "gateway/ErrorTableConnectIfc.h"
#include "gateway/SDIMgr.h"
#include "ipc/ProxyIfc.h"
#include "net/URL.h"
#include "prefs/UserPreferences.h"
#include "vpnapi/PromptEntry.h"

#include <cstdint>

namespace {

const char* const kAttemptFailedText = "Connection attempt has failed.";
const char* const kNoConnectivityText =
    "Could not connect to server.  Please verify Internet connectivity and server address.";

// Response types that mean the gateway could not be reached (bits over the type, for
// types up to 32): 13, 19 to 24, 26, 30 and 32.
constexpr uint64_t kNetworkFailureTypes = 0x145F82000ULL;

// The response type of gateway data that could not be processed; it has no name.
constexpr uint32_t kGatewayDataErrorType = 15;

// The range test comes first, because shifting a 64-bit value by 64 or more is undefined. Type 21
// moves bit 21 to the bottom and finds 1; type 25 finds 0; type 33 is refused before the shift.
bool isNetworkFailure(ResponseType type)
{
    return static_cast<uint32_t>(type) <= 32 && ((kNetworkFailureTypes >> static_cast<uint32_t>(type)) & 1U) != 0;
}

// These two types share the handling in dispatchFailure that first tries another certificate and
// only then reports an error.
bool isGenericFailure(ResponseType type)
{
    return type == RESPONSE_FAILED || type == RESPONSE_USER_CERT_SIGN_ERROR;
}

// The attempt's last error for the user, or the general failure text when the failing step
// left none: a failed attempt always ends with an error the user can read.
std::string lastErrorOrAttemptFailed(const ConnectIfcData& attempt)
{
    return attempt.getLastError().empty() ? std::string(kAttemptFailedText) : attempt.getLastError();
}

// A group-list entry with more than one group: the user may still pick another.
bool offersGroupChoice(const ConnectPromptInfo& prompt)
{
    // The entry is missing when the gateway sent no group list, and that counts as no choice. One
    // group gives false, two give true.
    const PromptEntry* groups = prompt.getPromptEntry(PromptEntry::GroupList);
    return groups != nullptr && groups->GetGroupAttributesCount() > 1;
}

}  // namespace

// The working state of one pass of processIfcData.
struct ConnectMgr::ResponseRound
{
    explicit ResponseRound(const std::string& title) : prompt(title) {}
    ConnectPromptInfo prompt;
    // Text here makes decideNextStep show it and skip the hand-over and the handling by type.
    std::string errorText;
    // Replaced by the record's type once the reply is read. dispatchFailure gets it by reference
    // and may change it to steer handleResponseType.
    ResponseType type = RESPONSE_CONNECTED;
    // What processIfcData returns at the end. Steps mostly lower it; a few set it back to true
    // when they have arranged a way on.
    bool result = true;
    // Must be set for deliverRound to show the prompt set or send the automatic answer.
    bool keepGoing = false;
    // Set only when this pass switched the popup suppression on, so that a suppression set by
    // someone else is not lifted at the end.
    bool suppressionSetHere = false;
    bool postAuthFailed = false;
    // Cleared by a step that has settled the round itself; posture and prompt delivery are then
    // skipped.
    bool runTail = true;
    // The reply could not be read because the attempt ended meanwhile (its posture step was
    // cut short): nothing more of it is done or reported.
    bool attemptEnded = false;
};

// One pass over a reply: read the content, sort out failures, decide the next step, start posture
// if asked, and deliver the prompt. The steps share one ResponseRound. When another exchange is
// wanted, m_reconnect is set on the attempt record, and the prompt is then held back.
bool ConnectMgr::processIfcData()
{
    // Cleared first, so that a request for another exchange left from the previous pass can't
    // repeat itself.
    m_connectIfcData.m_reconnect = false;
    std::string title;
    MsgCatalog::getMessage("Connect", title);
    ResponseRound round(title);

    readReplyContent(round);
    if (round.attemptEnded) {
        return false;
    }
    round.type = m_connectIfcData.getResponseType();
    // Leaves before any failure handling: the version retry is silent, and the prompt set of the
    // unreadable exchange is dropped with the round.
    if (fallBackToAggAuthVersion1(round)) {
        return true;
    }
    // The single sign-on status poll shows its failures as warnings.
    const bool ssoPolling = isLastConnectType(LEGACY_SSO);
    if (ssoPolling && !m_api.isOperatingMode(OM_SUPPRESS_CONNECTION_ERROR_POPUPS)) {
        m_api.setOperatingMode(OM_SUPPRESS_CONNECTION_ERROR_POPUPS);
        round.suppressionSetHere = true;
    }
    // The content check runs first and may skip the failure dispatch. The dispatch can lower the
    // result but doesn't raise it, so a failure noted while reading the reply survives a dispatch
    // that returns true.
    if (!refuseUnexpectedContent(round) && !dispatchFailure(round.type, round.errorText, round.keepGoing)) {
        round.result = false;
    }
    // Replaces whatever text the failure left, so the user sees that the check is being retried
    // while the timer for the next poll is already set.
    if (ssoPolling && !round.result) {
        // In single sign-on poll mode a failure only restarts the poll.
        round.errorText = "Authentication status check failed, retrying...";
        scheduleSsoPoll(m_timings.ssoPollMs);
    }
    if (!decideNextStep(round)) {
        return false;
    }
    // Has to run before delivery: posture may ask for another exchange or settle the round, and
    // either one keeps the prompt from being shown.
    if (round.runTail) {
        startPostureIfAsked(round);
    }
    deliverRound(round);
    // runPostAuthentication may have lifted the suppression already; it clears the flag then, and
    // nothing is left to do here.
    if (round.suppressionSetHere && isLastConnectType(LEGACY_SSO)) {
        m_api.unsetOperatingMode(OM_SUPPRESS_CONNECTION_ERROR_POPUPS);
    }
    return round.result;
}

// Handles certificate and XML replies. Other content is left untouched for
// refuseUnexpectedContent, and an empty XML reply for the failure dispatch. A reply that can't be
// read ends with an error text, unless the attempt itself is over.
void ConnectMgr::readReplyContent(ResponseRound& round)
{
    ConnectIfcData& attempt = m_connectIfcData;
    if (attempt.m_contentType == CONTENT_TYPE_PKCS12) {
        // A PKCS12 reply is expected only while a CA enrollment request is pending. Its bytes are
        // copied into that request before the import starts; without such a request the
        // certificate is dropped and the round fails.
        if (m_pLocalRequest != nullptr && m_pLocalRequest->getRequestType() == LocalRequest::REQUEST_ENROLL_CA) {
            const unsigned char* blob = attempt.getResponseBlob();
            m_pLocalRequest->m_data.assign(blob, blob + attempt.getResponseBlobLen());
            processCertImport(false);
        } else {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected PKCS12 Cert received.");
            round.result = false;
        }
        return;
    }
    if (attempt.m_contentType != CONTENT_TYPE_XML) {
        return;
    }
    // Taken over before the empty-reply test, so the mode follows the gateway's last XML answer
    // even when it had no body.
    setAggAuthFlag(attempt.m_aggAuthFlag);
    if (attempt.getResponseString().empty()) {
        return;
    }
    std::string reply = attempt.getResponseString();
    std::string nextDocument;
    bool sendDocument = false;
    bool multiCertReplyReady = false;
    const bool read =
        processResponseStringFromSG(reply, round.prompt, nextDocument, sendDocument, multiCertReplyReady);
    // Both working copies are reset before the outcome is looked at, so that success, an ended
    // attempt and failure are all covered.
    SecureString<std::string>::Reset(nextDocument);
    SecureString<std::string>::Reset(reply);
    if (read) {
        return;
    }
    // Tested before any notice is raised, since an attempt that was cancelled should not also
    // report a failure.
    if (isWaitReleased() || isAttemptOver(attemptInHand())) {
        // The attempt ended meanwhile (its posture step cut short by a cancel, a stop, the
        // loss of the agent link): that end reports itself, this is not its failure.
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "The secure gateway's reply was left unread: its connect attempt ended.");
        round.attemptEnded = true;
        round.result = false;
        return;
    }
    // A certificate question left open too long gets its own notice. The general error text is set
    // below in both cases.
    if (attempt.getResponseType() == RESPONSE_CONNECTED && attempt.isCertAuthTimedOut()) {
        m_api.notice("Connection attempt timed out. Please try again.", MSG_WARNING, false, false, false, false);
    } else {
        // The mode is set before the notice, so that it is in force when the notice is raised.
        if (m_api.suppressConnectionErrorPopups()) {
            m_api.setOperatingMode(OM_SUPPRESS_CONNECTION_ERROR_POPUPS);
        }
        m_api.notice(kAttemptFailedText, MSG_WARNING, false, false, false, false);
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "ConnectMgr::processResponseStringFromSG failed");
    // When the network wants a web login first, the captive-portal text is more use than the
    // general one. Either way the text is not empty, so decideNextStep goes to the error display.
    round.errorText = m_api.getCurrentNetEnvState() == NETENV_WEB_AUTH_REQUIRED ? m_api.getCaptivePortalDetectedMsg()
                                                                                : std::string(kAttemptFailedText);
    round.result = false;
}

// True when the round is replaced by a version-1 request. The retry can't loop: once the version
// is 1, the last condition makes the next pass return false and the error is handled as usual.
bool ConnectMgr::fallBackToAggAuthVersion1(ResponseRound& round)
{
    // The gateway could not read a version-2 request: retry once with version 1.
    const ConnectPromptInfo& prompt = round.prompt;
    if (round.type != RESPONSE_CONNECTED || !prompt.hasAuthenticationError() ||
        prompt.getAuthenticationError() != 98 || m_aggAuth.GetAggAuthVersion() == AGGAUTH_VERSION_1) {
        return false;
    }
    std::string group;
    std::string groupUrl;
    // The current group is read first and put into the new opening request, so that the retry asks
    // for the same group.
    getGroupInfo(group, groupUrl, true);
    m_aggAuth.SetInitXMLParameters(group, groupUrl);
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Encountered ServerRequestParseError, Fall back to using AggAuth version 1");
    m_aggAuth.SetAggAuthVersion(AGGAUTH_VERSION_1);
    // Built after the parameters and the version are set, because the request is made from that
    // stored state.
    m_connectIfcData.setAggAuthRequest(m_aggAuth.CreateInitXMLusingCachedAggAuthVersion());
    m_connectIfcData.m_reconnect = true;
    return true;
}

bool ConnectMgr::refuseUnexpectedContent(ResponseRound& round)
{
    // A reply that is neither a document nor a certificate. A failed request leaves no
    // reply at all (and an unknown content type): that is the failure dispatch's, not an
    // unexpected page. True when the dispatch is skipped.
    const ConnectIfcData& attempt = m_connectIfcData;
    if (attempt.m_contentType == CONTENT_TYPE_XML || attempt.m_contentType == CONTENT_TYPE_PKCS12 ||
        static_cast<long>(attempt.m_lastErrorCode) == CTRANSPORT_ERROR_EMPTY_REPLY ||
        attempt.getResponseString().empty()) {
        return false;
    }
    // A request for the certificate's password is a local step, so the odd content doesn't matter:
    // the dispatch is skipped and handleResponseType asks for the password.
    if (round.type == RESPONSE_REQUEST_CLIENT_CERT_PIN) {
        round.keepGoing = true;
        return true;
    }
    if (m_api.suppressConnectionErrorPopups()) {
        m_api.setOperatingMode(OM_SUPPRESS_CONNECTION_ERROR_POPUPS);
    }
    m_api.notice(kAttemptFailedText, MSG_WARNING, false, false, false, false);
    CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Content type (%s) received.\nResponse type (%s) from %s:\n%s",
                  ConnectIfcData::GetContentTypeString(attempt.m_contentType),
                  ConnectIfcData::GetResponseTypeString(round.type), URL::Redacted(attempt.getHost()).c_str(),
                  AggAuth::Mask(attempt.getResponseString()).c_str());
    // The result is lowered but false is returned, so the failure dispatch still runs. For a stray
    // page with type RESPONSE_CONNECTED the dispatch returns true, and the round still fails
    // because of this line.
    round.result = false;
    return false;
}

// Settles the round in a fixed order: an error text, then an authentication cookie, then unusable
// gateway data, then the response type. False makes processIfcData return at once, without posture
// or prompt.
bool ConnectMgr::decideNextStep(ResponseRound& round)
{
    // Comes before the cookie test, so a round with an error text doesn't go on to the hand-over.
    if (!round.errorText.empty()) {
        showConnectError(round.errorText, false, true);
        return true;
    }
    // A cookie means the gateway has accepted the user; what remains is the hand-over to the
    // agent.
    if (m_connectIfcData.hasAuthCookie()) {
        bool resultDone = false;
        if (!runPostAuthentication(round.prompt, round.suppressionSetHere, resultDone)) {
            round.postAuthFailed = true;
        }
        if (resultDone) {
            round.runTail = false;
        }
        return true;
    }
    if (static_cast<uint32_t>(round.type) == kGatewayDataErrorType) {
        // The gateway's data could not be used: no prompt set, and the suppression stays.
        m_api.notice("Error processing data received from secure gateway.", MSG_ERROR, false, false, false, false);
        return false;
    }
    handleResponseType(round);
    return true;
}

// Reached when there is neither an error text nor a cookie, so RESPONSE_CONNECTED here means that
// the exchange worked but authentication is still going on.
void ConnectMgr::handleResponseType(ResponseRound& round)
{
    ConnectIfcData& attempt = m_connectIfcData;
    switch (round.type) {
    case RESPONSE_CONNECTED:
        if (attempt.isCertAuthTimedOut()) {
            // The time limit for certificate authentication has run out: the connection is reset
            // and no prompt of this reply is shown.
            resetConnection(true);
            round.result = false;
            round.runTail = false;
        } else if (displayGetCertFromExpirationThreshold() || attempt.m_certAuthFailed) {
            // Adapts the prompt for manual enrollment when the certificate is close to expiry or
            // certificate authentication has failed.
            updateConnectPromptForManualSCEP(m_api.getDefaultHostName(), round.prompt);
        }
        break;
    case RESPONSE_REQUEST_CLIENT_CERT:
        getCertForSslProtocol(round.prompt);
        break;
    case RESPONSE_REQUEST_CLIENT_CERT_PIN:
        // A management tunnel has no user to ask. It drops the certificate that needs a password
        // and connects again without it; an ordinary connection asks and waits, so it must not
        // reconnect.
        if (m_api.isOperatingMode(OM_MGMT_TUNNEL_CLIENT)) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO,
                          "Management tunnel connection, skip certificate requiring password prompt");
            attempt.clearClientAuthCert();
            attempt.m_reconnect = true;
        } else {
            promptForCertPassword();
            attempt.m_reconnect = false;
        }
        // The password question or the reconnect is the way on, so an earlier failure mark is
        // overruled and the reply's own prompt set is not shown.
        round.result = true;
        round.runTail = false;
        break;
    case RESPONSE_WAITING_FOR_AUTHENTICATION:
        // The user is still signing in elsewhere, so the status is asked for again after the poll
        // interval.
        scheduleSsoPoll(m_timings.ssoPollMs);
        round.result = true;
        break;
    case RESPONSE_MULTI_CERT_AUTH_REQUESTED:
        offerSecondCertificate(round.prompt);
        break;
    default:
        break;
    }
}

// The gateway wants two certificates. Until the first one has been accepted, that one is looked
// for; after that a second candidate is sent, and when none is left the authentication is reported
// as failed.
void ConnectMgr::offerSecondCertificate(ConnectPromptInfo& prompt)
{
    ConnectIfcData& attempt = m_connectIfcData;
    if (!attempt.hasClientAuthCert() || !attempt.m_clientAuthCertAccepted) {
        getCertForSslProtocol(prompt);
        return;
    }
    CertObj* second = nullptr;
    // A second certificate that is already marked as offered is used again. Otherwise the old one
    // is cleared before the next candidate is fetched.
    if (attempt.hasAggAuthClientCert() && attempt.m_aggAuthCertOffered) {
        second = attempt.getAggAuthClientCert();
    } else {
        attempt.clearAggAuthClientCert();
        second = getNextAggAuthClientCert();
    }
    if (second == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO,
                      "[MCA] No more users certificates found.  Multiple Certificate Authentication has failed.");
        // The request for several certificates is cleared before the failure is reported, so that
        // it isn't still pending afterwards.
        attempt.clearMultiClientCertRequestInfo();
        certAuthHasFailed(prompt);
        return;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "[MCA] Second certificate for Multiple Certificate Authentication found - "
                                            "now sending 2nd certificate to secure gateway.");
    // The answer is sent through userResponse, as if the user had replied, so no separate
    // reconnect is asked for.
    attempt.m_reconnect = false;
    userResponse(m_api.isUsingEventModel());
}

// Starts the posture step when the reply brought data for it and nothing speaks against it: no
// reconnect pending, token not verified yet, step not run before, type not a posture failure. On
// success another exchange follows; on failure the round ends without a prompt.
void ConnectMgr::startPostureIfAsked(ResponseRound& round)
{
    ConnectIfcData& attempt = m_connectIfcData;
    if (attempt.m_reconnect || attempt.isPVHTokenVerified() != 0 || attempt.hasPVHEventFired() != 0 ||
        attempt.getUsePvhApi() || !attempt.hasPVHData() || attempt.getProcessedPVHData() != 0 ||
        round.type == RESPONSE_PVH_FAILED) {
        return;
    }
    bool proxyWithCredentials = false;
    if (const ProxyIfc* proxy = attempt.getProxy()) {
        // The clear-text copies are wiped as soon as they are tested.
        proxyWithCredentials = proxy->getProxyQualifiedUser().length() != 0 || proxy->getProxyPswd().length() != 0;
    }
    if (proxyWithCredentials) {
        // The posture step doesn't support a proxy that needs a user name or password, so the
        // round ends with a notice instead of trying.
        std::string none;
        errorNotice("Posture assessment with authenticating proxy is not implemented.", false, none);
        round.result = false;
        round.runTail = false;
    } else if (!processPVHData()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Vantlook Processing Failed");
        attempt.clearUsePvhApi();
        round.result = false;
        round.runTail = false;
    } else {
        // Marks the data as processed, so the next pass over this attempt fails the test at the
        // top and doesn't start the step a second time.
        attempt.setProcessedPVHData();
        attempt.m_reconnect = true;
        round.result = true;
    }
}

void ConnectMgr::deliverRound(ResponseRound& round)
{
    // The prompt set for the application, or the automatic answer of the token card.
    if (round.runTail && round.keepGoing && !m_connectIfcData.m_reconnect) {
        if (m_pSDIMgr != nullptr && m_pSDIMgr->m_answerAutomatically) {
            // The token card's answer goes out without showing the prompt to the user.
            sendResponse(round.prompt, true);
        } else if (!deliverPrompt(round.prompt, round.postAuthFailed)) {
            round.result = false;
        }
    } else if (round.postAuthFailed) {
        // No prompt is due, but a failed hand-over must still make the round fail.
        round.result = false;
    }
}

// Sorts the response type into failures and ways to carry on. False means the round failed; true
// means it goes on, perhaps with a new type or a reconnect. errorText is filled when the user
// should see more, and keepGoing allows a prompt set afterwards.
bool ConnectMgr::dispatchFailure(ResponseType& type, std::string& errorText, bool& keepGoing)
{
    ConnectIfcData& attempt = m_connectIfcData;
    switch (type) {
    case RESPONSE_PVH_FAILED:
        m_connectFailureKind = CONNECT_FAILURE_GATEWAY;
        // The posture text is shown here directly, so errorText and keepGoing are left alone and
        // no second error or prompt follows.
        m_api.notice(logAndRetreivePVHOrVantlookErrorText(), MSG_ERROR, true, false, false, false);
        return false;
    case RESPONSE_SERVER_CERT_ERROR:
    case RESPONSE_CAPTIVE_PORTAL_DETECTED:
        m_connectFailureKind = CONNECT_FAILURE_GATEWAY;
        errorText = attempt.getLastError();
        keepGoing = true;
        return false;
    // Noted as a failure without a text of its own from here.
    case RESPONSE_PEER_CERT_REJECTED:
        m_connectFailureKind = CONNECT_FAILURE_OTHER;
        keepGoing = true;
        return false;
    default:
        break;
    }
    // Tested before the general failures, because these may still be rescued by another address or
    // a backup host.
    if (isNetworkFailure(type)) {
        keepGoing = true;
        return retryAfterNetworkFailure(type, errorText);
    }
    if (isGenericFailure(type)) {
        const long code = static_cast<long>(attempt.m_lastErrorCode);
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_INFO, "ConnectMgr::processIfcData", code, "%s",
                              attempt.getLastError().c_str());
        keepGoing = true;
        // The status poll is simply repeated by processIfcData, so neither the certificate nor the
        // record is touched.
        if (isLastConnectType(LEGACY_SSO)) {
            return false;
        }
        if (attempt.hasClientAuthCert()) {
            // The gateway refused this certificate: offer the next candidate.
            attempt.clearClientAuthCert();
            attempt.m_reconnect = true;
            // The changed type makes handleResponseType look for the next certificate in this same
            // pass. This branch is ahead of the empty-reply test, so an empty reply to a request
            // with a certificate also moves on to the next one.
            type = RESPONSE_REQUEST_CLIENT_CERT;
            return true;
        }
        // Without a certificate in play, an empty reply just leads to another try on the same
        // host.
        if (code == CTRANSPORT_ERROR_EMPTY_REPLY) {
            attempt.m_reconnect = true;
            return true;
        }
        if (code == CONNECTIFC_ERROR_CAPTIVE_PORTAL_REDIRECT) {
            errorText = m_api.getCurrentNetEnvState() == NETENV_WEB_AUTH_REQUIRED ? m_api.getCaptivePortalDetectedMsg()
                                                                                    : std::string(kAttemptFailedText);
        } else {
            errorText = lastErrorOrAttemptFailed(attempt);
        }
        m_connectFailureKind = CONNECT_FAILURE_GATEWAY;
        return false;
    }
    keepGoing = true;
    // A proxy that wants a login gets its prompts together with the last error. Without a proxy
    // object there is nothing to ask for, so an error text is set instead.
    if (type == RESPONSE_REQUEST_PROXY_AUTH) {
        if (ProxyIfc* proxy = attempt.getProxy()) {
            m_api.setProxyAuthPrompts(proxy, attempt.getLastError());
        } else {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Proxy Authentication signaled with no Proxy object set.");
            errorText = "Programming Error: Proxy Authentication failed.";
        }
    }
    return true;
}

// Tries the ways out in order: the host's secondary address, then the next backup host. True means
// the record is set up for the next exchange; false means there is nothing left to try, or a
// status poll that processIfcData repeats itself.
bool ConnectMgr::retryAfterNetworkFailure(ResponseType type, std::string& errorText)
{
    ConnectIfcData& attempt = m_connectIfcData;
    if (isLastConnectType(LEGACY_SSO)) {
        return false;
    }
    const ProxyIfc* proxy = attempt.getProxy();
    const bool direct = proxy == nullptr || proxy->m_proxyType == PROXY_TYPE_DIRECT;
    // Applies to a direct connection that has so far used the primary address. The flag is cleared
    // below, so a second failure on the same host falls through to the backup hosts instead of
    // trying the address again.
    if (type == RESPONSE_HOST_UNREACHABLE && direct && attempt.m_usePeerPrimaryIPAddress &&
        attempt.hasSecondaryHostAddr()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING,
                      "Connection to primary address %s has failed, will try the secondary address %s",
                      attempt.m_primaryHostAddr.getIPAddrStr(),
                      attempt.m_secondaryHostAddr.getIPAddrStr());
        attempt.m_usePeerPrimaryIPAddress = false;
        m_usePrimaryAddress = false;
        attempt.m_reconnect = true;
        return true;
    }
    bool noBackup = false;
    {
        // The lock covers just the look at the list. It is released before the notices and before
        // getNextBackupServer, which takes it again.
        CManualLockGuard guard(m_managerLock);
        noBackup = m_backupHosts.empty();
    }
    // Without a network another host wouldn't help, so the backup list isn't used up for it.
    if (type == RESPONSE_NO_NETWORK_CONNECTIVITY || noBackup) {
        m_connectFailureKind = CONNECT_FAILURE_GATEWAY;
        MsgWithArg message("Unable to contact %1$s.");
        message.addArgument(URL::Redacted(attempt.getHost()));
        m_api.notice(message, MSG_WARNING, false, false, false, false);
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unable to contact %s\n%s", URL::Redacted(attempt.getHost()).c_str(),
                      AggAuth::Mask(attempt.getResponseString()).c_str());
        errorText = lastErrorOrAttemptFailed(attempt);
        return false;
    }
    // Copied before the record's host is replaced, since the message names both the old and the
    // new host.
    const std::string failedHost = attempt.getHost();
    const std::string nextHost = getNextBackupServer();
    showBackupServerAttemptMsg(failedHost, nextHost);
    attempt.setHost(nextHost);
    setConnectHostCurrent(nextHost);
    // A new host starts from its primary address, whatever was used on the previous one.
    attempt.m_usePeerPrimaryIPAddress = true;
    m_usePrimaryAddress = true;
    attempt.clearProxy();
    m_aggAuth.SetInitXMLParameters("", attempt.getURL());
    // Back to version 2 even if the last host had needed version 1: the fallback belongs to one
    // gateway, and fallBackToAggAuthVersion1 can run again for this one.
    m_aggAuth.SetAggAuthVersion(AGGAUTH_VERSION_2);
    attempt.setAggAuthRequest(m_aggAuth.CreateInitXMLusingCachedAggAuthVersion());
    attempt.m_reconnect = true;
    return true;
}

// Takes an accepted login through the banner, the hand-over and the closing steps. False means the
// hand-over failed or the banner was not accepted, with the session logged out. resultDone tells
// the caller that the attempt has ended and nothing more is to be shown.
bool ConnectMgr::runPostAuthentication(ConnectPromptInfo& prompt, bool& suppressionSetHere, bool& resultDone)
{
    ConnectIfcData& attempt = m_connectIfcData;
    resultDone = false;
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Authentication succeeded");
    // Stopped before the banner, so that the idle limit for logging in doesn't run while the user
    // reads it.
    cancelAuthIdleTimer();
    if (isLastConnectType(LEGACY_SSO)) {
        // Lifted before the hand-over, so that its errors are not softened like those of the poll.
        // Clearing the flag keeps processIfcData from lifting the mode a second time.
        if (suppressionSetHere) {
            m_api.unsetOperatingMode(OM_SUPPRESS_CONNECTION_ERROR_POPUPS);
            suppressionSetHere = false;
        }
        m_api.setWMHint(static_cast<WMHint>(6), static_cast<WMHintReason>(6));
    }

    // A refused banner has already been logged out and reset by askPostAuthBanner, so there is
    // nothing to tidy up here.
    if (!askPostAuthBanner(prompt)) {
        return false;
    }
    if (!mayGoOut() || !m_attempts.startHandOver(attemptInHand())) {
        // The attempt ended while the gateway answered (the VPN service restarted, the
        // application disconnected): nothing of it is handed over, and its end's clean-up
        // logs the session out. From a hand-over on, its end is the hand-over's to report.
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Connect attempt %llu ended before its hand-over to the agent.",
                      static_cast<unsigned long long>(attemptInHand()));
        resultDone = true;
        return true;
    }
    m_api.setState(CONNECTING, m_api.getCurrentState(), VPNSS_NORMAL, true, false);

    // An empty hash means that no client certificate took part. The certificate is then removed
    // from the record, and a thumbprint stored earlier in the preferences is left as it is.
    const std::string thumbprint = getClientAuthCertHash();
    if (std::shared_ptr<UserPreferences> prefs = getUserPreferences()) {
        if (!thumbprint.empty()) {
            prefs->setClientCertThumbprint(thumbprint);
        } else {
            attempt.clearClientAuthCert();
        }
        storeAutomaticPreferences(*prefs);
    } else if (thumbprint.empty()) {
        attempt.clearClientAuthCert();
    }
    // The flag is cleared after sending, so the agent gets this request once.
    if (m_connectedViaAgent) {
        m_agentIfc.sendAgentConnectIfcRequest(static_cast<AgentConnectRequestType>(2));
        m_connectedViaAgent = false;
    }
    // The login data has done its work and is dropped before the tunnel is started, whatever comes
    // of it.
    attempt.clearAggAuthData();
    const long status = initiateTunnel();
    if (status == 0) {
        // The expiry warning is for a certificate that worked; after a certificate failure it
        // would point at the wrong one.
        if (attempt.hasClientAuthCert() && !attempt.m_certAuthFailed) {
            warnClientCertExpiry(attempt.getClientAuthCert());
        }
        // Scripts learn about the loaded preferences after the tunnel is up. A missing scripting
        // manager is logged and doesn't undo the connection.
        CInstanceSmartPtr<CScriptingMgr> scripting;
        if (scripting) {
            scripting->SetSCEPAutoEnrollment(ShouldAutoSCEPEnroll(false));
            scripting->PreferencesReloaded();
        } else {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<ispScriptingMgr>",
                                SCRIPTINGMGR_ERROR_NO_INSTANCE);
        }
        m_api.refreshOperatingModeForCurrentNetStates();
    }
    // The request stops being active on success, interruption and failure alike, so this stands
    // ahead of the three exits.
    setConnectRequestActive(false);

    if (status == 0) {
        resetConnection(true);
        return true;
    }
    if (status == PROCESS_API_ERROR_WAIT_INTERRUPTED) {
        // The wait for the tunnel was interrupted (detach): no logout, the attempt just ends.
        attempt.clearAuthCookie();
        attempt.clearConfigCookie();
        resultDone = true;
        return true;
    }
    // Turns the status into the text for the user and the reason given with the logout.
    const TunnelHandover::Failure& failure = TunnelHandover::failureOf(status);
    if (m_api.isOperatingMode(OM_START_BEFORE_LOGON)) {
        m_api.ExitNotice(failure.userText, 100000);
    } else {
        m_api.notice(kAttemptFailedText, MSG_INFO, false, false, false, false);
        m_api.notice(failure.userText, MSG_ERROR, false, false, false, false);
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::initiateTunnel", status);
    }
    // A failed hand-over leaves a live session on the gateway. It is logged out first, then the
    // single sign-on session, and the connection is reset last.
    requestLogout(failure.logoutReason);
    handleSsoLogout();
    resetConnection(false);
    return false;
}

// Adjusts the prompt set to its error and type and shows it. False means the attempt can't
// continue with this prompt; it is usually still shown then, as a status panel without a way to
// answer.
bool ConnectMgr::deliverPrompt(ConnectPromptInfo& prompt, bool postAuthFailed)
{
    bool result = true;
    // An empty set without an error has nothing to show. For LEGACY_SSO the message becomes a
    // notice and a token-only request is sent; otherwise the result just reflects how the
    // hand-over went.
    if (prompt.countPromptEntry() == 0 && !prompt.hasAuthenticationError()) {
        if (prompt.getConnectPromptType() == LEGACY_SSO) {
            m_api.notice(prompt.getMessage(), MSG_INFO, false, false, false, false);
            m_connectIfcData.setVerifyPVHTokenOnly();
            sendResponse(prompt, false);
            return true;
        }
        return !postAuthFailed;
    }

    if (m_api.isOperatingMode(OM_ALWAYS_ON)) {
        m_api.insertStateToConnectPrompt(prompt);
    }
    if (prompt.hasAuthenticationError()) {
        const int code = prompt.getAuthenticationError();
        // This code is recorded as the last VPN error and the prompt stays answerable; the two
        // codes in the next branch end the attempt.
        if (code == 91) {
            m_api.setLastVpnError(VPNERR_AUTH_FORM_ERROR);
        } else if (code == 9 || code == 112) {
            result = false;
        } else if (isLastConnectType(SSO)) {
            std::string message = prompt.getAuthenticationErrorMessage();
            std::string none;
            if (message.empty()) {
                message = "Authentication failed due to unexpected error.";
                errorNotice(message, false, none);
            } else if (prompt.countPromptEntry() == 0) {
                errorNotice(message, false, none);
            }
            // A failed single sign-on can go on only if the user may switch to another group. The
            // sign-on entry is taken out, so what remains is the group list and the error message.
            result = offersGroupChoice(prompt);
            prompt.removeMatchingPromptEntry(Prompt_SSO);
            prompt.setAuthenticationErrorMessage(message);
            prompt.setResponseError(static_cast<UserResponseError>(0));
        } else if (prompt.countPromptEntry() == 0) {
            // With no fields to fill in, the one way on is certificate enrollment, and only for
            // this error code.
            result = prompt.hasEnrollmentCA() && code == 86;
        } else if (prompt.countPromptEntry() == 1 && prompt.getPromptEntry(PromptEntry::Password) == nullptr) {
            // A lone entry that isn't a password is of use if it offers a choice. A list of three
            // groups goes on; a list of one goes on only with an enrollment CA outside always-on
            // mode.
            result = offersGroupChoice(prompt) ||
                     (!m_api.isOperatingMode(OM_ALWAYS_ON) && prompt.hasEnrollmentCA());
        }
        if (!result) {
            prompt.setConnectPromptType(STATUS_PANEL);
        }
    }

    // Looked at after the error handling: a prompt that was turned into a status panel above
    // matches neither type and is shown as it is.
    if (prompt.getConnectPromptType() == LEGACY_SSO) {
        prompt.setAutoSubmit(true);
    } else if (prompt.getConnectPromptType() == SSO) {
        const bool oldSystem = !IsOS_MacOSX_10_10_OrGreater();
        const bool sbl = m_api.isOperatingMode(OM_START_BEFORE_LOGON);
        const bool cli = m_api.isOperatingMode(OM_CLI);
        // Single sign-on needs a recent enough system and a desktop session. When several reasons
        // apply, the system version is named first, then Start Before Logon, then the command
        // line; the error code below follows the same order.
        if (oldSystem || sbl || cli) {
            const char* text = oldSystem ? "Single sign-on authentication is not supported on this operating system version."
                               : sbl     ? "The requested authentication type is not supported during Start Before Logon."
                                         : "The requested authentication type is not supported in Quellaport CLI.";
            m_api.notice(text, MSG_ERROR, false, false, false, false);
            // With more than one group the prompt stays open, so the user can pick a group that
            // logs in another way.
            if (!offersGroupChoice(prompt)) {
                prompt.setConnectPromptType(STATUS_PANEL);
                result = false;
            }
            prompt.removeMatchingPromptEntry(Prompt_SSO);
            prompt.setAuthenticationErrorMessage(text);
            prompt.setAuthenticationError(oldSystem ? 1009 : sbl ? 1002 : 1003);
            prompt.setResponseError(static_cast<UserResponseError>(0));
        }
    }
    // Done for a failing result as well, so the user gets to see the error that ended the attempt.
    m_connectIfcData.setUserPromptDisplayed();
    m_api.setUserPrompt(prompt);
    return result;
}

// Moves an IKEv2 connection to its next backup host, directly or by an event for the connect
// thread. With queue set, 0 means only that the event was raised, not that a host was reached.
long ConnectMgr::AttemptBackupServers(bool queue)
{
    {
        // The lock ends with this block, before the connect call, which can take long and works
        // with the same list.
        CManualLockGuard guard(m_managerLock);
        if (m_backupHosts.empty()) {
            return CONNECTMGR_ERROR_NO_BACKUP_HOSTS;
        }
    }
    if (queue) {
        activateConnectEvent(ConnectEventNextIkev2BackupHost);
        return 0;
    }
    const long rc = connectToNextIkev2BackupHost();
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::connectToNextIkev2BackupHost", rc);
    }
    return rc;
}

// Takes hosts from the front and removes them, so each one is tried once: a list of A and B gives
// A, then B, then an empty string. The caller has to treat the empty string as "none left".
std::string ConnectMgr::getNextBackupServer()
{
    CManualLockGuard guard(m_managerLock);
    if (m_backupHosts.empty()) {
        return std::string();
    }
    std::string host = m_backupHosts.front();
    m_backupHosts.pop_front();
    return host;
}

bool ConnectMgr::askPostAuthBanner(ConnectPromptInfo& prompt)
{
    // The success page's banner: declining it (or a failed question) ends the attempt and
    // logs the gateway session out.
    std::string& banner = m_formReader->postAuthBanner();
    // This is a reference into the form reader. The reset below therefore clears the reader's own
    // text, and the same banner isn't asked about twice.
    if (banner.empty()) {
        return true;
    }
    m_api.notice("Please respond to banner.", MSG_INFO, false, false, false, false);
    m_api.setBanner(banner);
    const long rc = waitForUserResponse();
    std::string reason;
    if (rc != 0) {
        // A failed question and a refusal end the same way but with different reasons for the
        // logout; only the refusal is recorded as a failure kind here.
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::bannerRequest", rc);
        reason = "Failed to display the post-authentication banner.";
    } else if (!m_api.getUserResponse()) {
        m_connectFailureKind = CONNECT_FAILURE_OTHER;
        reason = "User rejected the post-authentication banner.";
    }
    // Cleared after the answer on both paths, so an accepted banner also leaves no old prompt
    // behind for the hand-over.
    SecureString<std::string>::Reset(banner);
    prompt.reset();
    m_connectPromptInfo.reset();
    if (reason.empty()) {
        return true;
    }
    m_api.notice("Connection attempt terminated.", MSG_INFO, false, false, false, false);
    requestLogout(reason);
    handleSsoLogout();
    resetConnection(false);
    return false;
}

// Host names are redacted before they go to the log as well as to the user, since a host may be
// given as a full URL.
void ConnectMgr::showBackupServerAttemptMsg(const std::string& failedHost, const std::string& nextHost)
{
    CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Failed to contact %s.  Attempting to contact %s",
                  URL::Redacted(failedHost).c_str(), URL::Redacted(nextHost).c_str());
    MsgWithArg message("Failed contacting %1$s.  Trying backup %2$s");
    message.addArgument(URL::Redacted(failedHost));
    message.addArgument(URL::Redacted(nextHost));
    m_api.notice(message, MSG_WARNING, false, false, false, false);
}

// Shows a connection error, replaced by a better explanation when the agent reports a restricted
// network. In that mode a needed web login gives the captive-portal text and missing connectivity
// the connectivity text; other states keep the caller's words.
void ConnectMgr::showConnectError(const std::string& text, bool clearFirst, bool maySoften)
{
    std::string shown = text;
    if (m_api.isOperatingMode(OM_RESTRICTED_NETWORK)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Attempt to connect failed when Agent detected a network issue.");
        const NETENV_STATE state = m_api.getCurrentNetEnvState();
        if (state == NETENV_WEB_AUTH_REQUIRED) {
            shown = m_api.getCaptivePortalDetectedMsg();
        } else if (state == NETENV_NO_CONNECTIVITY || state == NETENV_NO_USABLE_INTERFACE) {
            shown = kNoConnectivityText;
        }
    }
    MessageType type = MSG_ERROR;
    // Both conditions must hold for the error to become a warning: the caller allows it and the
    // popups are to be suppressed. Otherwise it stays an error.
    if (maySoften && m_api.suppressConnectionErrorPopups()) {
        m_api.setOperatingMode(OM_SUPPRESS_CONNECTION_ERROR_POPUPS);
        type = MSG_WARNING;
    }
    m_api.notice(shown, type, clearFirst, false, false, false);
}

void ConnectMgr::setConnectHostCurrent(const std::string& host)
{
    // The accessors of the other threads read this under the same lock, so a host is not seen half
    // written.
    CManualLockGuard guard(m_managerLock);
    m_connectHostCurrent = host;
}
