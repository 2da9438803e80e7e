// The tunnel-state and network-status texts shown to the user and the mapping of the agent's
// tunnel state to the API's. Stateless: every text is translated through the message catalogue when asked for.
// Any thread. The API core's getStateText and the agent link's convertState answer with these.
#pragma once

#include "common/AgentStateTypes.h"
#include "vpnapi/ApiTypes.h"
#include "vpnapi/PreferenceBase.h"

#include <functional>
#include <string>

class MsgWithArg;

class StateText
{
public:
    // Agent states 0 to 6 keep their number, the authenticating state reads as
    // Disconnected, anything else as STATE_UNKNOWN.
    static VPNState convertState(STATE state);

    // The translated text of a state with its substate, network environment and host.
    static std::string getStateText(VPNState state, VPNSubState subState, NETENV_STATE environment,
                                    const std::string& host);

    // The translated network-environment text, long ("Network Accessible") or short
    // ("Available").
    static std::string getNetEnvText(NETENV_STATE environment, bool shortText);
    // The translated network-access-control text ("Network Access: Restricted", ...).
    static std::string getNetCtrlText(NETCTRL_STATE control);
    // With access available the short environment text, else the control text.
    static std::string getNetworkStatusSimpleText(NETENV_STATE environment, NETCTRL_STATE control);
    // The translated network status of a quarantined tunnel.
    static std::string getQuarantinedStatusText();
    // The translated trusted-network text ("Trusted", "Untrusted", "Undefined", "Unknown").
    static std::string getNetTypeText(NETWORK_TYPE type);

    // What the one-line state message depends on besides the state itself; the API core
    // fills it from its network-state record, modes and flags.
    struct StateMessageContext
    {
        std::string host;                      // Connected, Reconnecting: the gateway
        NETWORK_TYPE networkType = NETWORK_UNDEFINED;
        NETCTRL_STATE control = NETCTRL_AVAILABLE;
        bool ownBrowser = true;                // the product's browser can remediate a captive portal
        bool remediationAllowed = true;        // policy allows captive-portal remediation
        bool suppressPopups = false;           // connection-error pop-ups are suppressed
        bool lastNoticeWasStateNotice = false;
        bool queueAttached = false;            // the callback queue delivers
    };

    // Fills `out` with the untranslated message of a state change; leaves it untouched where
    // the state has nothing to say.
    static void getStateMessage(VPNState state, VPNState previous, VPNSubState subState, NETENV_STATE environment,
                                const StateMessageContext& context, MsgWithArg& out);

    // Reads one preference's value; a non-zero status when it cannot be read.
    using PrefReader = std::function<long(PreferenceId id, std::string& value)>;

    // What the status panel's network line depends on besides its arguments.
    struct NetworkStatusContext
    {
        bool quarantined = false;
        bool restrictedNetwork = false;
        bool alwaysOn = false;
        bool disconnectAllowed = true;
        bool connectRequestFailed = false;     // the connection manager's last request failed
        NETCTRL_STATE storedControl = NETCTRL_AVAILABLE;
        NETWORK_TYPE storedType = NETWORK_UNDEFINED;
        PrefReader readPref;
    };

    // The translated network-status line of the status panel.
    static std::string getNetworkStatusText(VPNState state, VPNSubState subState, NETENV_STATE environment,
                                            NETCTRL_STATE control, const NetworkStatusContext& context);
};
