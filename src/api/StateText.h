// The tunnel-state and network-status texts shown to the user and the mapping of the agent's
// tunnel state to the API's. Stateless: every text is translated through the message catalogue when asked for.
// Any thread. The API core's getStateText and the agent link's convertState answer with these.
#pragma once

#include "common/AgentStateTypes.h"
#include "vpnapi/ApiTypes.h"

#include <string>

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
};
