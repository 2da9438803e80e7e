// What the connection manager needs of the API core it works for: notices and state
// reports for the application, the prompt, banner and certificate exchanges with their
// answers, the core's modes and flags, the headend-selection ranking and the preferences.
// The API core sits above this area, so the adapter in src/api implements this interface
// over ClientIfcInternal; tests implement it with a recording double.
//
// Called on the connect thread (everything of an attempt) and on the threads that call the
// manager (connect requests, answers). Implementations must not hold a lock of theirs that
// the manager's callers hold while they call the manager back.
#pragma once

#include "common/AgentStateTypes.h"
#include "vpnapi/ApiTypes.h"

#include <ctime>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

class ConnectPromptInfo;
class MsgWithArg;
class ProfileMgr;
class ProxyIfc;
class UserPreferences;

class IConnectMgrHost
{
public:
    virtual ~IConnectMgrHost() = default;

    // Notices and the tunnel state shown to the application.
    virtual void notice(const std::string& text, MessageType type, bool clearFirst, bool force,
                        bool stateNotice, bool sensitive) = 0;
    virtual void notice(const MsgWithArg& text, MessageType type, bool clearFirst, bool force,
                        bool stateNotice, bool sensitive) = 0;
    // announce: whether the state's message is shown to the user.
    virtual void setState(VPNState state, VPNState previous, VPNSubState subState, bool announce,
                          bool force) = 0;
    virtual VPNState getCurrentState() = 0;
    virtual NETENV_STATE getCurrentNetEnvState() = 0;

    // Modes and flags of the core.
    virtual bool isOperatingMode(OperatingMode mode) = 0;
    // Sets mode bits (0x2000: connection errors are shown as warnings).
    virtual void setOperatingMode(OperatingMode mode) { (void)mode; }
    virtual bool isUsingEventModel() = 0;
    // True once detach has shut the callback delivery down (no new wait may begin).
    virtual bool isEventShutdown() { return false; }
    // Without the event model: work of an attempt that paces itself (it pauses, then takes
    // the dialogue's turn) and must hold no thread of the application's runs on the core's
    // request thread, after what is queued there; its callbacks come as it returns. False
    // when there is no such thread to give it to (the default, and a core shutting down).
    virtual bool runOnRequestThread(const char* name, std::function<void()> work)
    {
        (void)name;
        (void)work;
        return false;
    }
    virtual bool isStandaloneConnection() = 0;
    virtual bool suppressConnectionErrorPopups() = 0;

    // Prompt sets: the core keeps the one the application answered.
    virtual long setUserPrompt(ConnectPromptInfo& prompt) = 0;
    virtual ConnectPromptInfo getConnectPromptInfo() = 0;
    virtual void resetConnectPromptPasswordData() = 0;
    virtual void sendSSoLogoutPrompt(ConnectPromptInfo& prompt) = 0;
    virtual void setProxyAuthPrompts(ProxyIfc* proxy, const std::string& message) = 0;
    // A newer attempt began: the form of the one it replaced is withdrawn (dropped when not
    // yet delivered; delivered, its answer goes nowhere).
    virtual void withdrawConnectPrompt() {}

    // Yes/no questions; each clears the answered mark before it is queued.
    virtual void setBanner(const std::string& banner) = 0;
    virtual void setCertWarning(const std::string& text, const std::list<std::string>& reasons,
                                bool importAllowed) = 0;
    virtual void setCertBlocked(const std::string& text) = 0;
    virtual bool getUserResponse() = 0;
    virtual bool isUserResponseSet() = 0;
    virtual bool getCertImportResponse() = 0;
    virtual void clearUserSetResponseFlag() = 0;

    // Hosts.
    virtual void deliverActiveHost(const std::string& host, ConnectProtocolType protocol,
                                   bool friendlyName) = 0;
    // Hosts ranked by automatic headend selection, best first (empty when none ran).
    virtual std::vector<std::string> getAHSHostList() = 0;
    virtual std::string getCaptivePortalDetectedMsg() = 0;

    // Preferences (null when the preference manager is not available).
    virtual std::shared_ptr<ProfileMgr> getProfileMgr() = 0;
    virtual std::shared_ptr<UserPreferences> getUserPreferences() = 0;

    // Attempt set-up and connecting. The defaults suit a core that keeps none of these.
    virtual void unsetOperatingMode(OperatingMode mode) { (void)mode; }
    virtual void setStandaloneConnection(bool standalone) { (void)standalone; }
    // Remembers the host as the default connect host.
    virtual void setDefaultHost(const std::string& host) { (void)host; }
    // Seconds since the epoch of the last disconnect (0: none), and its replacement.
    virtual time_t getLastDisconnectTime() { return 0; }
    virtual void resetLastDisconnectTime(time_t time) { (void)time; }
    // The management tunnel's host (empty when none).
    virtual std::string getMgmtTunnelHostname() { return {}; }

    // What the response processing and the checks after authentication change in the core.
    // The defaults do nothing (a core without the feature), so doubles override only what
    // they record.
    virtual void refreshOperatingModeForCurrentNetStates() {}
    virtual void setWMHint(WMHint hint, WMHintReason reason)
    {
        (void)hint;
        (void)reason;
    }
    virtual void ExitNotice(const std::string& text, int exitCode)
    {
        (void)text;
        (void)exitCode;
    }
    // Adds the tunnel state (Always-On) to a prompt set about to be shown.
    virtual void insertStateToConnectPrompt(ConnectPromptInfo& prompt) { (void)prompt; }
    virtual void setLastVpnError(VPNError error) { (void)error; }
    virtual std::string getDefaultHostName() { return std::string(); }
};
