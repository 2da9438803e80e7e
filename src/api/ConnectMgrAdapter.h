// Plugs the connection manager (src/connect, below this area) into the API core: it owns
// the ConnectMgr of one core, implements the core's view of it (IConnectMgr) by forwarding,
// and gives the manager the core's services (IConnectMgrHost) over ClientIfcInternal.
// ClientIfcInternal creates one through create() unless a test installed another factory.
//
// Threads: whatever thread calls the core or the manager; the adapter keeps no state of its
// own besides the two references.
#pragma once

#include "api/IConnectMgr.h"
#include "connect/ConnectMgr.h"
#include "connect/IConnectMgrHost.h"

#include <memory>

// References and pointers to these types are enough for the declarations here. The full
// ClientIfcInternal is needed by the .cpp, for the dynamic_cast and the forwarded calls.
class AgentIfc;
class ClientIfcBase;
class ClientIfcInternal;

// The host side is inherited privately: code holding an adapter sees the manager's interface, not
// the core services. Inside the class the conversion to IConnectMgrHost is allowed, and that is
// how the constructor passes itself to the manager. Both bases are implemented by one object, so
// calls in the two directions meet here without a second helper.
class ConnectMgrAdapter final : public IConnectMgr, private IConnectMgrHost
{
public:
    // The ClientIfcInternal::ConnectMgrCreateFunction of the real manager; null when the
    // agent link does not belong to a ClientIfcInternal.
    static IConnectMgr* create(ClientIfcBase& owner, AgentIfc& agent);

    // Takes the core directly, without the type check made by create(), and lets the caller choose
    // the manager's timings. Both references must stay valid for the adapter's whole life.
    ConnectMgrAdapter(ClientIfcInternal& core, AgentIfc& agent,
                      const ConnectMgr::Timings& timings = ConnectMgr::Timings());
    ~ConnectMgrAdapter() override;
    // The manager was given a reference to this very object as its host. A copy would have no
    // manager of its own to share that link with, so copying is ruled out, and with it the
    // implicit moves.
    ConnectMgrAdapter(const ConnectMgrAdapter&) = delete;
    ConnectMgrAdapter& operator=(const ConnectMgrAdapter&) = delete;

    // Gives direct access to the manager behind the interface. The pointer is set in the
    // constructor and not replaced afterwards, so the reference is valid until the adapter is
    // destroyed; the caller must not keep it longer.
    ConnectMgr& getConnectMgr() { return *m_pMgr; }

    // IConnectMgr.
    void run() override;
    long WaitForConnectThreadToStart() override;
    void stopEventLoop() override;
    void releaseWaits() override;
    bool connectRequest(const std::string& host, bool eventModel, bool notifyAgent) override;
    bool userResponse(bool eventModel) override;
    long cancelUserAuth(bool eventModel) override;
    long Disconnect() override;
    long setNewTunnelGroup(const std::string& group) override;
    void setConnectRequestComplete(bool eventModel) override;
    long AttemptBackupServers(bool eventModel) override;
    // The proxy is const here although the manager is handed a modifiable object; the
    // implementation bridges this with a local copy, so the caller's object cannot be changed.
    void setProxyCredentials(const ProxyIfc& proxy) override;
    void SetQuarantinedReconnect(bool reconnect) override;
    bool ShouldAutoSCEPEnroll(bool resetGroup) override;
    void setExternalSSOLogoutUrlFromAgent(const std::string& url) override;
    long SetInboundIpcMessage(CIpcMessage* message, bool queue) override;
    long activateTunnelInitiationCompletionEvent() override;
    void activateUserResponseEvent() override;
    void onUserPromptRequested(ConnectPromptInfo& prompt) override;
    void cancelAuthIdleTimer() override;
    bool isConnectRequestActive() override;
    bool isConnectRequestFailed() override;
    bool isAuthCancelled() override;
    bool isAggAuthEnabled() override;
    bool isLastConnectType(ConnectPromptType type) override;
    std::string getConnectHost() override;
    std::string GetConnectHostCurrent() override;
    bool hasBackupServers() override;
    bool hasPendingLocalRequest(unsigned int kind) override;
    void SetConnectHost(const std::string& host) override;
    bool isPvhTokenVerified() override;

private:
    // IConnectMgrHost.
    void notice(const std::string& text, MessageType type, bool clearFirst, bool force,
                bool stateNotice, bool sensitive) override;
    // A separate overload, because a message with arguments still has to be formatted, whereas the
    // form above carries finished text.
    void notice(const MsgWithArg& text, MessageType type, bool clearFirst, bool force,
                bool stateNotice, bool sensitive) override;
    void setState(VPNState state, VPNState previous, VPNSubState subState, bool announce,
                  bool force) override;
    VPNState getCurrentState() override;
    NETENV_STATE getCurrentNetEnvState() override;
    bool isOperatingMode(OperatingMode mode) override;
    void setOperatingMode(OperatingMode mode) override;
    void unsetOperatingMode(OperatingMode mode) override;
    void setStandaloneConnection(bool standalone) override;
    void setDefaultHost(const std::string& host) override;
    time_t getLastDisconnectTime() override;
    void resetLastDisconnectTime(time_t time) override;
    std::string getMgmtTunnelHostname() override;
    bool isUsingEventModel() override;
    bool isEventShutdown() override;
    bool runOnRequestThread(const char* name, std::function<void()> work) override;
    bool isStandaloneConnection() override;
    bool suppressConnectionErrorPopups() override;
    // A result of 0 does not prove that the form was shown: it is also returned when the attempt
    // behind the form has ended.
    long setUserPrompt(ConnectPromptInfo& prompt) override;
    void withdrawConnectPrompt() override;
    // Returned by value, so the manager works on a copy and changes to it do not reach the core.
    ConnectPromptInfo getConnectPromptInfo() override;
    void resetConnectPromptPasswordData() override;
    void sendSSoLogoutPrompt(ConnectPromptInfo& prompt) override;
    void setProxyAuthPrompts(ProxyIfc* proxy, const std::string& message) override;
    void setBanner(const std::string& banner) override;
    void setCertWarning(const std::string& text, const std::list<std::string>& reasons,
                        bool importAllowed) override;
    void setCertBlocked(const std::string& text) override;
    bool getUserResponse() override;
    bool isUserResponseSet() override;
    bool getCertImportResponse() override;
    void clearUserSetResponseFlag() override;
    void deliverActiveHost(const std::string& host, ConnectProtocolType protocol,
                           bool friendlyName) override;
    std::vector<std::string> getAHSHostList() override;
    std::string getCaptivePortalDetectedMsg() override;
    std::shared_ptr<ProfileMgr> getProfileMgr() override;
    std::shared_ptr<UserPreferences> getUserPreferences() override;
    void refreshOperatingModeForCurrentNetStates() override;
    void setWMHint(WMHint hint, WMHintReason reason) override;
    void ExitNotice(const std::string& text, int exitCode) override;
    void insertStateToConnectPrompt(ConnectPromptInfo& prompt) override;
    void setLastVpnError(VPNError error) override;
    std::string getDefaultHostName() override;

    // Not owned. Declared before m_pMgr so that it is bound first and is still usable while the
    // manager is being destroyed.
    ClientIfcInternal& m_core;
    // Owned, and destroyed with the adapter. Keep it the last member: the manager calls back into
    // this object, so what those calls use should be set up before it and outlast it.
    std::unique_ptr<ConnectMgr> m_pMgr;
};
