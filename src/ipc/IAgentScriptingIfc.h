// What the agent link tells the connect and disconnect script logic: tunnel and network
// changes reported by the agent, the kind of agent connection, and the script names and
// start-before-logon mark of the session information. The scripting manager of the
// connection layer implements it; the API core hands it out (IAgentClientIfc).
// Called on the IPC thread with no lock of the agent link held.
#pragma once

#include "common/AgentStateTypes.h"
#include "vpnapi/ApiTypes.h"

#include <string>

class IAgentScriptingIfc
{
public:
    virtual ~IAgentScriptingIfc() = default;

    virtual void TunnelStateChange(STATE previous, STATE current) = 0;
    virtual void NetworkStateChange(NETENV_STATE environment, bool captivePortalRemediation) = 0;
    virtual void SetFullAgentConnection(bool full) = 0;
    virtual void SetInvokedBySBL(bool invokedBySBL) = 0;
    virtual void SetOnConnectScriptName(const std::string& name) = 0;
    virtual void SetOnDisconnectScriptName(const std::string& name) = 0;
};
