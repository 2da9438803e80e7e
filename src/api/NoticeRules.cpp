// Notice, prompt and network-mode rules of the API core; see NoticeRules.h.
#include "api/NoticeRules.h"

#include "common/CAppLog.h"
#include "common/MsgCatalog.h"

namespace {
// Reads a preference; a failure is logged with the preference's name and the value reads
// empty.
std::string readPrefOrEmpty(const NoticeRules::PrefReader& readPref, PreferenceId id, const char* name,
                            Logging::DebugImportance importance, bool& ok)
{
    std::string value;
    // An empty PrefReader counts as a failed read with status -1. Calling an empty std::function
    // would throw std::bad_function_call instead.
    const long rc = readPref ? readPref(id, value) : -1;
    ok = rc == 0;
    if (!ok) {
        CAppLog::LogReturnCode(__func__, __FILE__, __LINE__, importance, "PreferenceMgr::getPreferenceValue",
                               static_cast<unsigned int>(rc), name, nullptr);
        // Drops whatever the reader wrote before it failed, so a caller that compares the text
        // without looking at ok sees an empty string.
        value.clear();
    }
    return value;
}
}  // namespace

namespace NoticeRules {

std::string getNoticeTypeText(MessageType type)
{
    switch (type) {
    case MSG_ERROR: return "error";
    case MSG_ALERT: return "alert";
    case MSG_WARNING: return "warning";
    case MSG_INFO: return "information";
    case MSG_STATUS: return "status";
    case MSG_URL_ERROR: return "url_error";
    case MSG_ANNOUNCEMENT: return "announcement";
    case MSG_EPHEMERAL_ALERT: return "ephemeral_alert";
    default: return "unknown";
    }
}

std::string noticeLogText(const std::string& text, bool sensitive)
{
    return sensitive ? std::string("****") : text;
}

NoticeDelivery decideNoticeDelivery(MessageType type, bool suppressPopups, bool force,
                                    bool previousWasStateNotice, bool stateNotice, bool sensitive)
{
    // Without suppression the kind is kept, and force, sensitive and the two state flags play no
    // part.
    if (!suppressPopups) {
        return {true, type};
    }
    switch (type) {
    case MSG_ERROR: return {true, MSG_WARNING};
    case MSG_ALERT:
    case MSG_EPHEMERAL_ALERT:
        // A sensitive alert is not turned into a warning. It leaves the switch and falls under the
        // last rule, so with force false and no pair of state notices it yields {false,
        // MSG_ALERT}.
        if (!sensitive) {
            return {true, MSG_WARNING};
        }
        break;
    case MSG_WARNING: return {true, MSG_WARNING};
    default: break;
    }
    // Both state flags must be set, so a single state notice after an ordinary one is held back.
    // For example MSG_STATUS with force false, previousWasStateNotice true and stateNotice true
    // gives {true, MSG_STATUS}; with either flag false, deliver is false.
    return {force || (previousWasStateNotice && stateNotice), type};
}

std::optional<ExitNoticeSpec> mgmtTunnelExitNotice(VPNState state, VPNState previous)
{
    // A first report of DISCONNECTED, with previous still STATE_UNKNOWN, falls through to nullopt,
    // so the client does not exit before it has had a tunnel state to lose. The CONNECTED case
    // below ignores previous.
    if (state == DISCONNECTED && previous != STATE_UNKNOWN) {
        return ExitNoticeSpec{"The management tunnel has been terminated, exiting.", EXIT_MGMT_TUNNEL_TERMINATED};
    }
    if (state == CONNECTED) {
        return ExitNoticeSpec{"The management tunnel has been established, exiting.", EXIT_MGMT_TUNNEL_ESTABLISHED};
    }
    return std::nullopt;
}

bool policyAllowsCaptivePortalRemediation(bool alwaysOn, const PrefReader& readPref)
{
    // Answers before any preference is read, so without Always-On a missing or failing reader does
    // no harm and logs nothing.
    if (!alwaysOn) {
        return true;
    }
    bool ok = false;
    const std::string policy =
        readPrefOrEmpty(readPref, ConnectFailurePolicy, "ConnectFailurePolicy", Logging::IMPORTANCE_WARNING, ok);
    // Fail closed: an unreadable policy may be "Closed", and an unreadable exception must
    // not open what "Closed" restricts.
    if (!ok) {
        return false;
    }
    if (policy != "Closed") {
        return true;
    }
    // This read overwrites ok, so the result depends on the second read alone from here on. The
    // comparison is exact: "True" or an empty value refuses.
    const std::string allow = readPrefOrEmpty(readPref, AllowCaptivePortalRemediation, "AllowCaptivePortalRemediation",
                                              Logging::IMPORTANCE_ERROR, ok);
    return ok && allow == "true";
}

bool canRemediateCaptivePortal(bool alwaysOn, NETCTRL_STATE control)
{
    // Under Always-On only NETCTRL_RESTRICTED refuses; NETCTRL_BLOCKED still counts as remediable.
    return !alwaysOn || control != NETCTRL_RESTRICTED;
}

std::string getCaptivePortalDetectedMsg(NETWORK_TYPE type, bool remediationAllowed, NETCTRL_STATE control,
                                        bool ownBrowser)
{
    const char* first =
        type == NETWORK_TRUSTED
            ? "The service provider in your current location is restricting access to the secure gateway. "
            : "The service provider in your current location is restricting access to the Internet. ";
    const char* second = nullptr;
    // A policy refusal comes first, so ownBrowser and control matter only once remediation is
    // allowed. The built-in browser text then needs both a blocked or restricted network and
    // ownBrowser.
    if (!remediationAllowed) {
        second = "The Vexlo Morrowline protection settings must be lowered for you to log on with the service "
                 "provider. Your current enterprise security policy does not allow this.";
    } else if ((control == NETCTRL_BLOCKED || control == NETCTRL_RESTRICTED) && ownBrowser) {
        second = "You need to log on with the service provider before you can establish a VPN session, using the "
                 "Vexlo Morrowline - Web Browser.";
    } else {
        second = "You need to log on with the service provider before you can establish a VPN session. You can try "
                 "this by visiting any website with your browser.";
    }
    // The halves are translated separately and then joined with nothing between them. The space
    // that ends each first half keeps the sentences apart, and editing a literal changes the text
    // that is looked up.
    return MsgCatalog::translate(first) + MsgCatalog::translate(second);
}

ErrorMessagePlan planStateErrorMessage(VPNState state, unsigned int reason, NETENV_STATE environment,
                                       bool captivePortalShown, bool suppressPopups)
{
    ErrorMessagePlan plan;
    // CONNECT_FAILURE is only provisional here, since the captive-portal case below may replace
    // it. RECONNECTING goes on with text NONE. Other states, and DISCONNECTED with another reason,
    // return the default plan, whose captivePortalShown is false.
    if (state == DISCONNECTED && reason == 1) {
        plan.text = ErrorMessagePlan::CONNECT_FAILURE;
    } else if (state != RECONNECTING) {
        return plan;  // nothing to post; the run of failures is over
    }
    // Leaving the portal environment returns the flag as false, so the next portal found is
    // announced again. A connect failure chosen above is still posted.
    if (environment != NETENV_WEB_AUTH_REQUIRED) {
        return plan;
    }
    // The portal was already explained, so its text and window are not repeated, but a connect
    // failure survives: DISCONNECTED with reason 1 gives CONNECT_FAILURE, flag true, showWindow
    // false. With pop-ups suppressed this shortcut is skipped and the portal text is planned each
    // time.
    if (captivePortalShown && !suppressPopups) {
        plan.captivePortalShown = true;
        return plan;
    }
    plan.captivePortalShown = true;
    plan.showWindow = true;
    plan.text = ErrorMessagePlan::CAPTIVE_PORTAL;
    return plan;
}

NetworkModeBits deriveNetworkModeBits(NETENV_STATE environment, NETWORK_TYPE type, bool alwaysOn,
                                      const PrefReader& readPref)
{
    NetworkModeBits bits;
    switch (environment) {
    case NETENV_NO_CONNECTIVITY:
    case NETENV_NO_USABLE_INTERFACE:
    case NETENV_LIMITED_DNS_FAILURE:
    case NETENV_WEB_AUTH_REQUIRED: bits.restricted = true; break;
    case NETENV_AUTH_PROXY:
    case NETENV_ACCESSIBLE:
    case NETENV_ACCESSIBLE_ALT: bits.restricted = false; break;
    default:
        // restricted stays unset here rather than false, so the caller can tell an unknown
        // environment from an unrestricted one.
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unknown Network Environment state: %d", static_cast<int>(environment));
        break;
    }
    bits.trusted = type == NETWORK_TRUSTED;
    if (!alwaysOn) {
        bits.disconnectAllowed = true;
        return bits;
    }
    bool ok = false;
    bits.disconnectAllowed = false;
    if (type == NETWORK_TRUSTED) {
        const std::string policy =
            readPrefOrEmpty(readPref, TrustedNetworkPolicy, "TrustedNetworkPolicy", Logging::IMPORTANCE_WARNING, ok);
        // An unreadable policy may be "Connect": it does not allow a disconnect by itself.
        bits.disconnectAllowed = ok && policy != "Connect";
    }
    // AllowVPNDisconnect is a second way to permit a disconnect, read only if the trusted-network
    // rule did not already do so. With Always-On, NETWORK_TRUSTED, TrustedNetworkPolicy "Connect"
    // and AllowVPNDisconnect "true", the result is true. A failed read yields an empty string,
    // which does not equal "true", so ok need not be checked.
    if (!bits.disconnectAllowed) {
        bits.disconnectAllowed =
            readPrefOrEmpty(readPref, AllowVPNDisconnect, "AllowVPNDisconnect", Logging::IMPORTANCE_WARNING, ok) ==
            "true";
    }
    return bits;
}

bool isNewStateForPrompts(VPNState state, VPNState previous, VPNSubState subState, VPNSubState previousSubState,
                          NETENV_STATE environment, NETENV_STATE previousEnvironment, bool authCancelled,
                          bool initial)
{
    // A first report or a cancelled authentication is treated as new even when state and
    // environment match the previous ones.
    const bool repeat = !initial && state == previous && !authCancelled && environment == previousEnvironment;
    if (!repeat) {
        return true;
    }
    // Reached only for a repeat, so a changed substate matters for RECONNECTING alone; CONNECTED
    // with a new substate still answers false.
    return state == RECONNECTING && previousSubState != subState;
}

}  // namespace NoticeRules
