// The decisions behind the API core's notices, state prompts and network modes, kept apart
// from the core's locks and queues so that each rule reads as one function: which notice is
// delivered (and as what) while connection-error pop-ups are suppressed, how a notice shows
// in the log, the exit notices of the management-tunnel client, the captive-portal
// explanation and whether policy lets the user remediate it, the failure notice of a state
// change and the operating-mode bits that the network states imply.
// Stateless; any thread. Preference values are read through the PrefReader the caller passes.
#pragma once

#include "vpnapi/ApiTypes.h"
#include "vpnapi/PreferenceBase.h"

#include <functional>
#include <optional>
#include <string>

namespace NoticeRules {

// Reads one preference's value; a non-zero status when it cannot be read.
using PrefReader = std::function<long(PreferenceId id, std::string& value)>;

// The name of a notice kind as the log shows it ("error", ..., "unknown").
std::string getNoticeTypeText(MessageType type);

// What the log shows of a notice: "****" for a sensitive text.
std::string noticeLogText(const std::string& text, bool sensitive);

struct NoticeDelivery
{
    bool deliver = true;
    MessageType type = MSG_INFO;
};

// The delivered kind of a notice. Without suppression every notice goes out as it is. While
// connection-error pop-ups are suppressed an error, and a non-sensitive alert, becomes a
// warning; a warning goes out; everything else goes out only when forced, or when it and the
// previous non-empty notice are both state notices.
NoticeDelivery decideNoticeDelivery(MessageType type, bool suppressPopups, bool force,
                                    bool previousWasStateNotice, bool stateNotice, bool sensitive);

struct ExitNoticeSpec
{
    const char* text;  // untranslated
    int exitCode;
};

constexpr int EXIT_MGMT_TUNNEL_ESTABLISHED = 100006;
constexpr int EXIT_MGMT_TUNNEL_TERMINATED = 100007;

// The exit notice that ends the management-tunnel client on a state change: Connected, and
// Disconnected after a real state (not the first report of an agent connection).
std::optional<ExitNoticeSpec> mgmtTunnelExitNotice(VPNState state, VPNState previous);

// Whether policy lets the user open the captive portal's log-on page: always without
// Always-On; with Always-On unless ConnectFailurePolicy is "Closed" and
// AllowCaptivePortalRemediation is not "true". An unreadable preference is logged and
// answers false: a policy read never opens up what the policy may restrict.
bool policyAllowsCaptivePortalRemediation(bool alwaysOn, const PrefReader& readPref);

// Whether the captive portal can be remediated now: without Always-On always, with it only
// while the network is not restricted.
bool canRemediateCaptivePortal(bool alwaysOn, NETCTRL_STATE control);

// The translated two-part captive-portal explanation.
std::string getCaptivePortalDetectedMsg(NETWORK_TYPE type, bool remediationAllowed,
                                        NETCTRL_STATE control, bool ownBrowser);

// The untranslated notice of a failed connection attempt.
constexpr const char* CONNECT_FAILURE_TEXT =
    "Could not connect to server.  Please verify Internet connectivity and server address.";

struct ErrorMessagePlan
{
    enum Text { NONE, CONNECT_FAILURE, CAPTIVE_PORTAL };
    Text text = NONE;
    bool captivePortalShown = false;  // the flag's new value
    bool showWindow = false;          // raise the window for the captive-portal text
};

// The error notice that follows a state change, and the new captive-portal-shown flag:
// reason is the agent's connect-failure reason (1: the connection could not be made).
ErrorMessagePlan planStateErrorMessage(VPNState state, unsigned int reason, NETENV_STATE environment,
                                       bool captivePortalShown, bool suppressPopups);

struct NetworkModeBits
{
    std::optional<bool> restricted;  // unset: an environment outside the table, left alone
    bool disconnectAllowed = true;
    bool trusted = false;
};

// The operating-mode bits that the agent's network states imply (restricted environment,
// VPN disconnect allowed, trusted network). Unreadable preferences are logged and never
// allow a disconnect under Always-On.
NetworkModeBits deriveNetworkModeBits(NETENV_STATE environment, NETWORK_TYPE type, bool alwaysOn,
                                      const PrefReader& readPref);

// Whether a state change repeats the previous one for the state prompts: same state, same
// environment and no cancelled authentication. A repeated Reconnecting still counts as new
// when its substate changed.
bool isNewStateForPrompts(VPNState state, VPNState previous, VPNSubState subState,
                          VPNSubState previousSubState, NETENV_STATE environment,
                          NETENV_STATE previousEnvironment, bool authCancelled, bool initial);

}  // namespace NoticeRules
