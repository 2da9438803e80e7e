// What the agent link needs of the API core: the operations of the client API that AgentIfc
// and the IPC thread call to report states, notices, statistics and prompts, to read the
// core's modes and flags, and to hand on agent messages and requests that belong to the
// connection manager, headend selection or the enrollment handler. The API core implements
// it and passes itself to AgentIfc, which keeps a non-owning pointer.
//
// Called on the IPC thread (reports, forwarded messages, agent requests) and on the threads
// that call AgentIfc (queries). No lock of the agent link is held during a call, so an
// implementation may call back into AgentIfc and may deliver application callbacks at once.
// The object outlives AgentIfc; its scripting manager, when it has one, stays valid until
// AgentIfc is destroyed.
#pragma once

#include "common/AgentStateTypes.h"
#include "vpnapi/ApiTypes.h"

#include <string>

class CIpcMessage;
class ConnectPromptInfo;
class IAgentScriptingIfc;
class MsgWithArg;
class ProxyIfc;
class VPNStats;

class IAgentClientIfc
{
public:
    virtual ~IAgentClientIfc() = default;

    // State reports. initState marks the first state of an agent connection.
    virtual void initState(VPNState state, VPNState previous, VPNSubState subState) = 0;
    virtual void setState(VPNState state, VPNState previous, VPNSubState subState, bool notify,
                          bool force) = 0;
    // The converted agent state as the core reports it; STATE_UNKNOWN once shut down.
    virtual VPNState getCurrentState() = 0;
    // The untranslated text of a connected or reconnecting state.
    virtual std::string getStateText(VPNState state, VPNSubState subState,
                                     NETENV_STATE environment, const std::string& host) = 0;

    // Network states that the agent reports; the core keeps them.
    virtual void setNetworkStates(NETENV_STATE environment, NETCTRL_STATE control,
                                  NETWORK_TYPE type, bool ownBrowser, bool refresh) = 0;
    virtual NETENV_STATE getCurrentNetEnvState() = 0;
    virtual NETCTRL_STATE getCurrentNetCtrlState() = 0;
    virtual NETWORK_TYPE getCurrentNetType() = 0;

    // Notices, exit notices and window-manager hints for the application.
    virtual void notice(const std::string& text, MessageType type, bool clearFirst, bool force,
                        bool keep, bool sensitive) = 0;
    virtual void notice(const MsgWithArg& text, MessageType type, bool clearFirst, bool force,
                        bool keep, bool sensitive) = 0;
    virtual void ExitNotice(const std::string& text, int exitCode) = 0;
    virtual void setWMHint(WMHint hint, WMHintReason reason) = 0;

    // Statistics, active host and prompts.
    virtual void setStats(VPNStats& stats) = 0;
    virtual void deliverActiveHost(const std::string& host, ConnectProtocolType protocol,
                                   bool friendlyName) = 0;
    virtual long setUserPrompt(ConnectPromptInfo& prompt) = 0;
    // Writes the statistics report to path, or to the log for an empty path.
    virtual long exportStats(const VPNStats& stats, const std::string& path) = 0;

    // Agent messages of the connection manager and the enrollment handler; false when
    // the core does not take the id.
    virtual bool handleIpcMessage(CIpcMessage* message) = 0;

    // Requests of the agent and what they depend on.
    virtual bool isVPNServiceReady() = 0;
    virtual bool connect(std::string host, unsigned int reason) = 0;
    virtual std::string getDefaultHostName() = 0;
    virtual bool isConnectRequestActive() = 0;
    virtual void startAHS(unsigned int reason, const ProxyIfc& proxy) = 0;
    virtual bool isAHSHasRun() = 0;
    virtual bool IsAHSCachingRestricted() = 0;
    virtual void activateConnectMgrTunnelInitiationCompletionEvent() = 0;
    virtual void setExternalSSOLogoutUrlFromAgent(const std::string& url) = 0;

    // Operating-mode bits, under the core's mode lock.
    virtual bool isOperatingMode(OperatingMode mode) = 0;
    virtual void setOperatingMode(OperatingMode mode) = 0;
    virtual void unsetOperatingMode(OperatingMode mode) = 0;

    // Flags that the core and the connection manager keep.
    virtual bool isStandaloneConnection() = 0;
    virtual bool suppressConnectionErrorPopups() = 0;
    virtual bool isLastConnectType(ConnectPromptType type) = 0;
    virtual bool CanRemediateCaptivePortal() = 0;

    // The process's scripting manager, or null when none exists.
    virtual IAgentScriptingIfc* getScriptingMgr() = 0;
};
