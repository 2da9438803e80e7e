// Tunnel-state texts; see StateText.h.
#include "api/StateText.h"

#include "common/CAppLog.h"
#include "common/MsgCatalog.h"
#include "net/URL.h"

namespace {
// The host goes into the translated text by placeholder substitution: a translation is
// never used as a printf format.
std::string translateWithHost(const char* text, const std::string& host)
{
    // The text is looked up with its %s still in place, because the text as written is the
    // catalogue key; the host goes in afterwards.
    return MsgCatalog::substituteArguments(MsgCatalog::translate(text), {MsgWithArg::Text(host)});
}
}  // namespace

// The states are mapped one by one rather than cast, so a number the API has no case for ends as
// STATE_UNKNOWN instead of an invalid VPNState.
VPNState StateText::convertState(STATE state)
{
    switch (state) {
    case STATE_CONNECTING: return CONNECTING;
    case STATE_CONNECTED: return CONNECTED;
    case STATE_RECONNECTING: return RECONNECTING;
    case STATE_DISCONNECTING: return DISCONNECTING;
    case STATE_DISCONNECTED: return DISCONNECTED;
    case STATE_PAUSING: return PAUSING;
    case STATE_PAUSED: return PAUSED;
    // The API shows no authenticating state of its own. VPNStatsBase::setStateInfo converts
    // through here too, so its State text reads "Disconnected" while a session authenticates.
    case STATE_AUTHENTICATING: return DISCONNECTED;
    default: return STATE_UNKNOWN;
    }
}

// The sub-state counts for Connected, Reconnecting and Disconnected, the host for Connected, and
// the environment for a reconnect that waits for the network. Elsewhere these arguments are
// ignored, so a caller may pass whatever it has.
std::string StateText::getStateText(VPNState state, VPNSubState subState, NETENV_STATE environment,
                                    const std::string& host)
{
    switch (state) {
    case CONNECTING: return MsgCatalog::translate("Connecting");
    case DISCONNECTING: return MsgCatalog::translate("Disconnecting");
    case PAUSING: return MsgCatalog::translate("Pausing");
    case PAUSED: return MsgCatalog::translate("Paused");
    case SSO_WAITING: return MsgCatalog::translate("Single sign-on waiting");
    case CONNECTED:
        if (!host.empty()) {
            // With host "gw1" the result is "Connected (gw1)", or "Connected (gw1 - session
            // expiring soon)" when the session is about to end. An empty host takes the texts
            // without brackets below.
            return subState == VPNSS_SESSION_EXPIRING
                       ? translateWithHost("Connected (%s - session expiring soon)", host)
                       : translateWithHost("Connected (%s)", host);
        }
        return MsgCatalog::translate(subState == VPNSS_SESSION_EXPIRING ? "Connected (session expiring soon)"
                                                                       : "Connected");
    case RECONNECTING:
        if (subState == VPNSS_OPTIMIZING_CONNECTION) {
            return MsgCatalog::translate("Reconnecting (optimizing connection)");
        }
        if (subState == VPNSS_WAITING_FOR_NETWORK) {
            if (environment == NETENV_NO_USABLE_INTERFACE) {
                return MsgCatalog::translate("Reconnecting (waiting for a usable network interface)");
            }
            if (environment == NETENV_NO_CONNECTIVITY) {
                return MsgCatalog::translate("Reconnecting (waiting for network connectivity)");
            }
            // Waiting for the network while the environment reports neither of the two causes
            // gives an empty text, not the plain "Reconnecting". When setStateInfo stores that as
            // the State fact, getStatValue answers with the not-available text, because it treats
            // an empty fact as missing.
            return std::string();
        }
        return MsgCatalog::translate("Reconnecting");
    case DISCONNECTED:
        switch (subState) {
        case VPNSS_DISABLED: return MsgCatalog::translate("Disconnected (disabled)");
        case VPNSS_TRUSTED_NETWORK: return MsgCatalog::translate("Disconnected (trusted network)");
        case VPNSS_USER_TUNNEL_ACTIVE: return MsgCatalog::translate("Disconnected (user tunnel active)");
        case VPNSS_LAUNCH_FAILED: return MsgCatalog::translate("Disconnected (process launch failed)");
        case VPNSS_CONNECT_FAILED: return MsgCatalog::translate("Disconnected (connect failed)");
        case VPNSS_INVALID_CONFIG: return MsgCatalog::translate("Disconnected (invalid VPN configuration)");
        case VPNSS_SOFTWARE_UPDATE_PENDING:
            return MsgCatalog::translate("Disconnected (software update pending)");
        default: return MsgCatalog::translate("Disconnected");
        }
    default: return MsgCatalog::translate("Unknown");
    }
}

std::string StateText::getNetEnvText(NETENV_STATE environment, bool shortText)
{
    // The switch only picks the catalogue key and the single call at the end translates it. A new
    // environment value needs both a short and a long key here; until then it reads as unknown.
    const char* text = nullptr;
    switch (environment) {
    case NETENV_NO_CONNECTIVITY:
    case NETENV_NO_USABLE_INTERFACE: text = shortText ? "Unavailable" : "No Network Connectivity"; break;
    case NETENV_LIMITED_DNS_FAILURE: text = shortText ? "No DNS" : "Limited Access - DNS Failure"; break;
    case NETENV_WEB_AUTH_REQUIRED: text = shortText ? "Web Auth" : "Web Authentication Required"; break;
    case NETENV_AUTH_PROXY: text = shortText ? "Auth Proxy" : "Authenticating Proxy Detected"; break;
    case NETENV_ACCESSIBLE:
    case NETENV_ACCESSIBLE_ALT: text = shortText ? "Available" : "Network Accessible"; break;
    default: text = shortText ? "Unknown" : "Network Access: Unknown"; break;
    }
    return MsgCatalog::translate(text);
}

std::string StateText::getNetCtrlText(NETCTRL_STATE control)
{
    switch (control) {
    case NETCTRL_RESTRICTED: return MsgCatalog::translate("Network Access: Restricted");
    case NETCTRL_BLOCKED: return MsgCatalog::translate("Network Access: Blocked");
    case NETCTRL_AVAILABLE: return MsgCatalog::translate("Network Access: Available");
    default: return MsgCatalog::translate("Network Access: Unknown");
    }
}

std::string StateText::getNetworkStatusSimpleText(NETENV_STATE environment, NETCTRL_STATE control)
{
    // Any control value but NETCTRL_AVAILABLE hides the environment. A web-authentication network
    // reads "Web Auth" while access is available, but "Network Access: Restricted" once the
    // control state is restricted.
    return control == NETCTRL_AVAILABLE ? getNetEnvText(environment, true) : getNetCtrlText(control);
}

std::string StateText::getQuarantinedStatusText()
{
    // VPNStatsBase::setStateInfo recognises a quarantined session by comparing the stored network
    // status with this text. The text stored by setSessionInfo must therefore come from this
    // method too, or the comparison fails and the status is overwritten.
    return MsgCatalog::translate("Remediation Required");
}

std::string StateText::getNetTypeText(NETWORK_TYPE type)
{
    switch (type) {
    case NETWORK_TRUSTED: return MsgCatalog::translate("Trusted");
    case NETWORK_UNTRUSTED: return MsgCatalog::translate("Untrusted");
    case NETWORK_UNDEFINED: return MsgCatalog::translate("Undefined");
    default: return MsgCatalog::translate("Unknown");
    }
}

// Every state but DISCONNECTED returns from the first switch; a disconnected tunnel goes on to the
// network environment, then to pop-up suppression, and last to the choice between "session ended"
// and an idle text. The order ranks the messages: the first that applies wins. Texts are set
// untranslated, with the host as a separate argument.
void StateText::getStateMessage(VPNState state, VPNState previous, VPNSubState subState, NETENV_STATE environment,
                                const StateMessageContext& context, MsgWithArg& out)
{
    switch (state) {
    case CONNECTING: out.setMessage("Establishing VPN session..."); return;
    case CONNECTED:
        if (context.host.empty()) {
            out.setMessage("Connected to secure gateway.");
        } else {
            out.setMessage("Connected to %1$s.");
            // The argument fills %1$s. The host passes through URL::Redacted first, as in the
            // reconnect message below, so the raw gateway string does not go into the message.
            out.addArgument(URL::Redacted(context.host));
        }
        return;
    case RECONNECTING:
        if (subState == VPNSS_OPTIMIZING_CONNECTION) {
            out.setMessage("Optimizing connection...");
        } else if (subState != VPNSS_WAITING_FOR_NETWORK) {
            out.setMessage("Reconnecting to %1$s...");
            out.addArgument(URL::Redacted(context.host));
        } else if (environment == NETENV_NO_USABLE_INTERFACE) {
            out.setMessage("Reconnecting, waiting for a usable network interface...");
        } else if (environment == NETENV_NO_CONNECTIVITY) {
            out.setMessage("Reconnecting, waiting for network connectivity...");
        }
        // A wait for the network in any other environment reaches this return with the message
        // untouched, matching the empty text getStateText gives for the same case.
        return;
    case DISCONNECTING:
        out.setMessage("Disconnect in progress, please wait...");
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Disconnect in progress.");
        return;
    case DISCONNECTED: break;
    case PAUSING: out.setMessage("Pausing VPN session..."); return;
    case PAUSED:
        out.setMessage(context.networkType == NETWORK_TRUSTED ? "On a trusted network - VPN session paused."
                                                              : "VPN session paused.");
        return;
    default: return;
    }

    // These network problems are reported before pop-up suppression is looked at, so they appear
    // even while pop-ups are suppressed. Accessible and unknown environments fall through to the
    // session texts.
    switch (environment) {
    case NETENV_NO_CONNECTIVITY:
    case NETENV_NO_USABLE_INTERFACE: out.setMessage("Verify your network connection."); return;
    case NETENV_LIMITED_DNS_FAILURE: out.setMessage("Network error. Unable to lookup host names."); return;
    case NETENV_WEB_AUTH_REQUIRED:
        if (!context.remediationAllowed) {
            // The policy check comes first: where remediation is not allowed, no browser is
            // suggested, whatever the control state is. The product's own browser is named only if
            // it can be used and access is restricted or blocked.
            out.setMessage("Access restricted by Quellaport protection settings.");
        } else if ((context.control == NETCTRL_RESTRICTED || context.control == NETCTRL_BLOCKED) &&
                   context.ownBrowser) {
            out.setMessage("Use the Vexlo Morrowline - Web Browser to gain access.");
        } else {
            out.setMessage("Use a browser to gain access.");
        }
        return;
    default: break;
    }
    // While pop-ups are suppressed a disconnect after a notice of another kind stays quiet:
    // that notice says what happened.
    if (context.suppressPopups && !context.lastNoticeWasStateNotice) {
        return;
    }
    // Besides the three named states, the two range tests take in values numbered below
    // STATE_UNKNOWN or above DISCONNECTED.
    const bool afterSession = previous == CONNECTING || previous == CONNECTED || previous == RECONNECTING ||
                              previous < STATE_UNKNOWN || previous > DISCONNECTED;
    // Without an attached callback queue the end of a session is not announced, and the message
    // falls to the idle texts below.
    if (context.queueAttached && afterSession) {
        out.setMessage("VPN session ended.");
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "VPN session ended.");
        return;
    }
    out.setMessage(context.networkType == NETWORK_TRUSTED ? "On a trusted network." : "Ready to connect.");
}

std::string StateText::getNetworkStatusText(VPNState state, VPNSubState subState, NETENV_STATE environment,
                                            NETCTRL_STATE control, const NetworkStatusContext& context)
{
    // Quarantine is tested first because the tunnel is Connected at that point, and the next test
    // would otherwise answer with the plain connected text.
    if (state == CONNECTED && context.quarantined) {
        return MsgCatalog::translate("Quarantined") + MsgCatalog::translate(" - ") +
               MsgCatalog::translate("Remediation Required");
    }
    if (state != DISCONNECTED || !(context.restrictedNetwork || context.alwaysOn)) {
        // The host is passed empty on purpose of the panel line's form: a connected tunnel reads
        // "Connected" here, without a gateway name.
        return getStateText(state, subState, environment, "");
    }
    const bool accessible = environment == NETENV_ACCESSIBLE || environment == NETENV_ACCESSIBLE_ALT;
    // From here on the tunnel is disconnected on a restricted network or under Always-On. The
    // network environment explains the line unless the network is accessible and Always-On is set.
    // A captive portal on a network stored as trusted reads as blocked instead of "Web
    // Authentication Required".
    if (!accessible || !context.alwaysOn) {
        if (environment == NETENV_WEB_AUTH_REQUIRED && context.storedType == NETWORK_TRUSTED) {
            return MsgCatalog::translate("Network Access: Blocked");
        }
        return getNetEnvText(environment, false);
    }
    // Always-On is set and the network is accessible here. The connect-failure policy below
    // matters only when the user may not disconnect and the last connect request failed; otherwise
    // the line asks for a connection or shows the control state.
    if (context.disconnectAllowed || !context.connectRequestFailed) {
        return context.storedControl == NETCTRL_RESTRICTED ? MsgCatalog::translate("VPN Connection Required")
                                                           : getNetCtrlText(control);
    }
    auto read = [&context](PreferenceId id, const char* name) {
        std::string value;
        // With no reader set the status is -1, so the lookup takes the same path as a failed read:
        // it is logged and the value comes back empty. Both comparisons below then fail, giving
        // "Trying to Reach VPN Server" for the policy and "Network Access: Denied" for the local
        // rules.
        const long rc = context.readPref ? context.readPref(id, value) : -1;
        if (rc != 0) {
            CAppLog::LogReturnCode(__func__, __FILE__, __LINE__, Logging::IMPORTANCE_WARNING,
                                   "PreferenceMgr::getPreferenceValue", static_cast<unsigned int>(rc), name, nullptr);
            value.clear();
        }
        return value;
    };
    // The match is exact, including case. Any other policy value, or none, means the line does not
    // claim that access is denied.
    if (read(ConnectFailurePolicy, "ConnectFailurePolicy") != "Closed") {
        return MsgCatalog::translate("Trying to Reach VPN Server");
    }
    return read(ApplyLastVPNLocalResourceRules, "ApplyLastVPNLocalResourceRules") == "true"
               ? MsgCatalog::translate("Limited Local Access")
               : MsgCatalog::translate("Network Access: Denied");
}
