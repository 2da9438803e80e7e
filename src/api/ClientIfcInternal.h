// The API core: the one object behind an application's ClientIfc that owns every part of
// the library working for it (agent link, connection manager, connect thread, callback
// queue, current prompt set) and implements the application's requests, the agent link's
// reports (IAgentClientIfc) and the preference manager's load notification.
//
// Lifecycle, requests and the prompt exchange are in ClientIfcInternal.cpp; automatic
// headend selection in ClientIfcInternalAhs.cpp; the tunnel state, network states, notices, banners and certificate decisions in
// ClientIfcInternalState.cpp.
//
// Threads. Construction, Init, attach, detach and destruction run on the application's
// thread. Requests come from the application's thread, the IPC thread (agent-initiated
// connects, reports) and the connect thread. Locks, in the order in which they may nest:
// preference lock, network lock, connect lock, prompt lock, mode lock, headend-selection
// lock, standalone lock, enrollment lock, exit-notice lock (the SCEP handler's own lock is
// taken inside the connect lock, never the other way round). None of them is held while the
// callback queue delivers (ProcessEvents) or while EventAvailable is called; producers may
// hold the connect or prompt lock while they queue (the queue never calls the application
// from a producer in the event model). The network, connect and prompt locks are never held
// across a call that may run the gateway dialogue or wait for the agent link: the agent
// link's reports take them.
#pragma once

#include "api/EventMgr.h"
#include "api/IClientIfcInternal.h"
#include "common/CManualLock.h"
#include "common/VpnTunnelScope.h"
#include "connect/IHeadendSelectionCB.h"
#include "ipc/IAgentClientIfc.h"
#include "prefs/IPreferenceUpdateCB.h"
#include "vpnapi/ApiTypes.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class AgentIfc;
class ApiThread;
class CAppLog;
class CHeadendSelection;
struct ApiIpcTimings;
class CExecutionContext;
class CScriptingMgr;
class CStoragePath;
class ClientIfcBase;
class ConnectPromptInfo;
class IConnectMgr;
class MsgWithArg;
class PreferenceInfo;
class PreferenceMgr;
class ProfileMgr;
class ProxyIfc;
class RequestRunner;
class SCEPIfc;
class SCEPIfcCoreHost;
class UserPreferences;
class VPNStats;

class ClientIfcInternal : public IClientIfcInternal,
                          public IAgentClientIfc,
                          public IHeadendSelectionCB,
                          private IPreferenceUpdateCB
{
public:
    // Creates the connection manager for a core; tests install their own. Without one the
    // core uses the real manager (ConnectMgrAdapter), and NullConnectMgr when that cannot
    // be built.
    using ConnectMgrCreateFunction = IConnectMgr* (*)(ClientIfcBase& owner, AgentIfc& agent);
    static ConnectMgrCreateFunction setConnectMgrCreateFunction(ConnectMgrCreateFunction create);

    // The function ClientIfcInternalFactory uses to build a core.
    static IClientIfcInternal* create(ClientIfcBase& owner);

    // The agent port the next Init uses (0: the standard one); tests point it at their
    // own listener.
    static void setAgentPortOverride(unsigned short port);
    // The agent-link timings the next Init uses (null: the protocol's own); tests scale them.
    static void setAgentTimingsOverride(const ApiIpcTimings* timings);

    explicit ClientIfcInternal(ClientIfcBase* owner);
    ~ClientIfcInternal() override;

    ClientIfcInternal(const ClientIfcInternal&) = delete;
    ClientIfcInternal& operator=(const ClientIfcInternal&) = delete;

    // ---- Lifecycle, modes, capabilities (ClientIfcInternal.cpp) ----
    void Init() override;
    bool attach(ClientType type, bool requestFullCapabilities, bool suppressAutoConnect,
                bool noProbe) override;
    void detach() override;
    // Ends the enrollment handler (teardown does once the agent link has stopped); safe at
    // any time: a call the handler is in the middle of finishes first, and the handler goes
    // with the last one. A prompt it asked for is answered nowhere afterwards.
    void endEnrollment();
    bool hasFullCapabilities() override;
    bool isConnectedToAgent() override;
    bool hasMgmtCapabilities();
    bool hasConnectCapabilities();
    bool isOperatingMode(OperatingMode mode) override;
    void setOperatingMode(OperatingMode mode) override;
    void unsetOperatingMode(OperatingMode mode) override;
    unsigned int getVpnTunnelScope();
    void setStandaloneConnection(bool standalone) override;
    bool isStandaloneConnection() override;
    bool isUsingEventModel() const { return m_eventModel.load(); }
    bool isEventShutdown();
    // Without the event model: the connection manager's paced work (the single sign-on
    // status poll) runs on the request thread, after what is queued there, its callbacks
    // delivered as it returns. False once the core is shutting down or when the thread
    // cannot start.
    bool runOnRequestThread(const char* name, std::function<void()> work);
    bool isVPNServiceReady() override;
    void ProcessEvents() override;
    void EventAvailable() override;

    AgentIfc* getAgentIfc(bool quiet);
    void displayAgentAttachMessage();
    std::shared_ptr<ProfileMgr> getProfileMgr();
    std::shared_ptr<UserPreferences> getUserPreferences();
    IConnectMgr* getConnectMgr() { return m_pConnectMgr.get(); }
    EventMgr* getEventMgr() { return m_pEventMgr.get(); }
    bool autoConnectIfEnabled(bool suppressAutoConnect);
    bool isAutoConnectPostAHS();

    // ---- Requests and hosts (ClientIfcInternal.cpp) ----
    bool isConnected(bool quiet) override;
    std::list<std::string> getHostNames() override;
    std::string getDefaultHostName() override;
    void setDefaultHost(const std::string& host);
    std::string getMgmtTunnelHostname();
    bool connect(std::string host, unsigned int reason) override;
    bool setNewTunnelGroup(const std::string& group) override;
    void disconnect() override;
    void cancel() override;
    void getStats() override;
    void resetStats() override;
    void startStats() override;
    void stopStats() override;
    void exportStats(const std::string& path) override;
    long exportStats(const VPNStats& stats, const std::string& path) override;
    void setStats(VPNStats& stats) override;
    bool isAvailable() override;
    std::string getConnectHost() override;
    bool isConnectRequestActive() override;
    void activateConnectMgrTunnelInitiationCompletionEvent() override;

    // ---- Prompt exchange (ClientIfcInternal.cpp) ----
    long setUserPrompt(ConnectPromptInfo& prompt) override;
    // The enrollment handler's prompt: answered, it goes back to the handler and never to
    // the gateway dialogue; withdrawn once its request is gone.
    long setEnrollmentPrompt(ConnectPromptInfo& prompt);
    void withdrawEnrollmentPrompt();
    // The connection manager's form of an attempt that a newer one replaced.
    void withdrawConnectPrompt();
    void sendSSoLogoutPrompt(ConnectPromptInfo& prompt);
    void UserSubmit() override;
    // Decodes the single-sign-on token of the given (submitted) set in place.
    bool decodeSSOToken(ConnectPromptInfo& prompt);
    void setProxyAuthPrompts(ProxyIfc* proxy, const std::string& message);
    // Makes the answered set the current one (under the connect lock).
    void setCurrentPrompt(const ConnectPromptInfo& prompt);
    ConnectPromptInfo getConnectPromptInfo();
    void resetConnectPromptPasswordData();
    bool isLastConnectType(ConnectPromptType type) override;
    void insertStateToConnectPrompt(ConnectPromptInfo& prompt);

    // ---- Automatic headend selection (ClientIfcAhs.cpp) ----
    // Selection states.
    static constexpr unsigned int AHS_STATE_IDLE = 0;
    static constexpr unsigned int AHS_STATE_RUNNING = 1;
    static constexpr unsigned int AHS_STATE_DONE = 2;
    void startAHS(unsigned int reason, const ProxyIfc& proxy) override;
    bool isAHSHasRun() override;
    bool IsAHSCachingRestricted() override;
    std::vector<std::string> getAHSHostList();
    unsigned int getAHSState();
    void setAHSState(unsigned int state);
    void setAutoConnectPostAHS(bool on);
    void handleAHSPreferences(unsigned int reason);
    // The run's report, on its results thread.
    void AHSSelectedHost(unsigned int reason, const std::vector<std::string>& hosts, long status,
                         const std::string& realm) override;
    void displayAHSPrompt(bool done);
    void deliverActiveHost(const std::string& host, ConnectProtocolType protocol,
                           bool friendlyName) override;

    // ---- Agent messages, preferences (ClientIfcInternal.cpp) ----
    bool handleIpcMessage(CIpcMessage* message) override;
    void setExternalSSOLogoutUrlFromAgent(const std::string& url) override;
    // Importing a localization (catalogue name and its bytes) is not offered by this
    // client: logged, false, nothing read.
    bool requestImportLocalization(const std::string& name, const std::vector<unsigned char>& data);
    // Whether the attempt's posture token is verified; false without a connection manager.
    bool IsPvhTokenVerified();
    IAgentScriptingIfc* getScriptingMgr() override;
    void attachScriptingMgr();
    PreferenceInfo* getPreferences() override;
    PreferenceInfo* getHeldPreferences() override;
    bool savePreferences() override;
    std::shared_ptr<PreferenceInfo> copyPreferences() override;
    unsigned int getPreferencesCount() override;
    bool savePreferences(const PreferenceInfo& wanted) override;
    // Reads the preferences again under the profile and writes the application's set back.
    bool syncProfileChange(const std::string& profile);

    // ---- state, notices and decisions: ClientIfcInternalState.cpp ----
    void initState(VPNState state, VPNState previous, VPNSubState subState) override;
    // The agent link's form (no initial flag).
    void setState(VPNState state, VPNState previous, VPNSubState subState, bool notify,
                  bool force) override;
    void setState(VPNState state, VPNState previous, VPNSubState subState, bool withPrompts,
                  bool refresh, bool initial);
    VPNState getCurrentState() override;
    VPNSubState getCurrentSubState();
    VPNSubState getPreviousSubState();
    void getState() override;
    std::string getStateText(VPNState state, VPNSubState subState, NETENV_STATE environment,
                             const std::string& host) override;
    std::string getStateText();
    void getStateMessage(VPNState state, VPNState previous, VPNSubState subState,
                         NETENV_STATE environment, MsgWithArg& out);
    std::string getQuarantinedStatusText();
    void setNetworkStates(NETENV_STATE environment, NETCTRL_STATE control, NETWORK_TYPE type,
                          bool ownBrowser, bool refresh) override;
    void refreshOperatingModeForCurrentNetStates();
    // Whether the application was told Disconnecting (its own disconnect) while the agent
    // still reports the older agentState: repeating that state would undo the report.
    bool disconnectReportedAhead(VPNState agentState) const;
    NETENV_STATE getCurrentNetEnvState() override;
    NETENV_STATE getPreviousNetEnvState();
    NETCTRL_STATE getCurrentNetCtrlState() override;
    NETWORK_TYPE getCurrentNetType() override;
    bool isQPBrowserForCPRemediation();
    std::string getNetEnvText(NETENV_STATE environment, bool shortText);
    std::string getNetCtrlText(NETCTRL_STATE control);
    std::string getNetTypeText(NETWORK_TYPE type);
    std::string getNetworkStatusText(VPNState state, VPNSubState subState,
                                     NETENV_STATE environment, NETCTRL_STATE control);
    std::string getNetworkStatusSimpleText(NETENV_STATE environment, NETCTRL_STATE control);
    void setLastVpnError(VPNError error) override;
    VPNError getLastVpnError() override;
    long getLastDisconnectTime();
    void resetLastDisconnectTime(long time);
    void setLastDisconnectTime(long time);

    void setCurrentStatePrompts(VPNState state, VPNState previous, VPNSubState subState,
                                bool withPrompts, bool initial);
    void setCurrentStateErrorMessage(VPNState state, uint32_t connectFailureReason);
    std::string getCaptivePortalDetectedMsg();
    bool policyAllowsCaptivePortalRemediation();
    bool CanRemediateCaptivePortal() override;

    void notice(const std::string& text, MessageType type, bool clearFirst, bool force,
                bool stateNotice, bool sensitive) override;
    void notice(const MsgWithArg& text, MessageType type, bool clearFirst, bool force,
                bool stateNotice, bool sensitive) override;
    std::string getNoticeTypeText(MessageType type);
    void ExitNotice(const std::string& text, int exitCode) override;
    void setWMHint(WMHint hint, WMHintReason reason) override;
    void processMinimize();
    // Reloads the current profile's preferences when a tunnel comes up.
    void RefreshPreferences();
    // The scope the preferences are loaded for: the management tunnel's, or the user's.
    VPN_TUNNEL_SCOPE preferenceTunnelScope();
    void setBanner(const std::string& banner);
    void setBannerResponse(bool accepted) override;
    void setPreConnectReminder(const std::string& reminder);
    void setPreConnectReminderResponse() override;
    void setCertBlocked(const std::string& text);
    void setCertBlockedResponse(bool connectAnyway) override;
    void setCertWarning(const std::string& text, const std::list<std::string>& reasons,
                        bool importAllowed);
    void setCertWarningResponse(bool connectAnyway, bool importCertificate) override;
    bool getUserResponse();
    bool isUserResponseSet();
    bool getCertImportResponse();
    void clearUserSetResponseFlag();
    bool suppressConnectionErrorPopups() override;
    void notifyNoConnect();
    void linuxCertImportWarnUser();
    void linuxCertImportWarnUserResponse(bool accept);
    // The translated text of the last exit notice ("Unknown" before the first).
    std::string getExitNoticeText();

private:
    struct NetworkSnapshot
    {
        NETENV_STATE environment;
        NETENV_STATE previousEnvironment;
        NETCTRL_STATE control;
        NETWORK_TYPE type;
        bool ownBrowser;
    };
    // The network-state record, read under the network lock.
    NetworkSnapshot networkSnapshot();
    // One preference's value without logging; a status code when it cannot be read.
    long readPreferenceValue(PreferenceId id, std::string& value);
    // Logs and queues one notice (text or message) unless the suppression rule drops it.
    // suppressPopups is the caller's view of "connection-error pop-ups are suppressed", so
    // a single notice can be posted with or without it without touching the shared mode.
    void postNotice(const std::string* text, const MsgWithArg* message, MessageType type, bool clearFirst,
                    bool force, bool stateNotice, bool sensitive, bool suppressPopups);
    // ---- end of state, notices and decisions ----

private:
    // In the non-event model the application's callbacks run on the thread that queued an
    // event: a delivery asked for on this thread while a deferral is in force runs when the
    // outermost one ends. A request that hands work to the connection manager defers for its
    // whole run, so no callback re-enters the manager half-way through a step.
    class DeliveryDeferral
    {
    public:
        DeliveryDeferral();
        ~DeliveryDeferral();
        DeliveryDeferral(const DeliveryDeferral&) = delete;
        DeliveryDeferral& operator=(const DeliveryDeferral&) = delete;
    };

    // Holds the connect lock, and defers deliveries while it is held, so no callback runs
    // under the lock. Never held across a call that may wait for the agent link or run the
    // gateway dialogue: the agent link's reports take this lock.
    class ConnectLockGuard
    {
    public:
        explicit ConnectLockGuard(ClientIfcInternal& core);
        ~ConnectLockGuard();
        ConnectLockGuard(const ConnectLockGuard&) = delete;
        ConnectLockGuard& operator=(const ConnectLockGuard&) = delete;

    private:
        ClientIfcInternal& m_core;
        DeliveryDeferral m_deferral;
    };

    // A connect request on its way to the connection manager (m_connectStarting) for the
    // scope: marked by its holder under the connect lock, cleared on the way out whatever
    // way that is (a mark left set would refuse every later connect).
    class ConnectStartingScope
    {
    public:
        explicit ConnectStartingScope(ClientIfcInternal& core);
        ~ConnectStartingScope();
        ConnectStartingScope(const ConnectStartingScope&) = delete;
        ConnectStartingScope& operator=(const ConnectStartingScope&) = delete;

    private:
        ClientIfcInternal& m_core;
    };

    // IPreferenceUpdateCB.
    void OnLoadPreferencesComplete() override;
    bool IsPreferenceOverridable(PreferenceId id) override;
    void OverridePreferenceValue(PreferenceId id, std::string& value, bool& changed) override;
    // Whether the connect host's client-initialisation settings hold SCEP data (the agent
    // then enrolls, and the gateway's enrollment authority is not asked).
    bool connectHostHasScepData();

    // Helpers of ClientIfcInternal.cpp.
    void shutdownLinks();
    // Who asked for a connect, as it was when it was asked.
    struct ConnectOrigin
    {
        bool agentAsked = false;   // the agent's request
        bool autoConnect = false;  // the automatic connect (at start, after headend selection)
    };
    // connect's work, wherever it runs.
    bool connectAs(std::string host, unsigned int reason, ConnectOrigin origin);

    // Without the event model a request does its work on the calling thread, where it may
    // wait: for the agent link's answer, the tunnel, the user. Made on the IPC thread, or
    // inside a callback on another of the library's threads, it would wait there, perhaps
    // for that very thread, or hold up what that thread was doing: such a request is handed
    // to the request thread instead and true is returned; false means "run it here".
    bool handOffFromLibraryThread(const char* name, std::function<void()> request);
    // Queues the request on the request thread, started when none runs yet; false when it
    // cannot start (a stopped one drops the request: the core is going away).
    bool postToRequestThread(const char* name, std::function<void()> request);
    // An IKEv2 attempt the agent failed for want of a connection goes on at the next backup
    // host: queued for the connect thread, or run on this thread or the request thread.
    void failOverToBackupHost();
    // The IPC thread (it alone reads the agent's answers), or one of the library's threads
    // inside an application callback (the request thread included: its own requests run
    // there, those made inside the callbacks they deliver are queued behind them).
    bool mustNotWaitHere();
    // Stops the request thread and joins it (not from the thread itself: the destructor
    // joins it then).
    void stopRequestThread();
    // Without the event model the attempt that asks a question waits for the answer on this
    // thread: what is queued, the question last, reaches the application now, even inside a
    // request that holds its deliveries back until it returns.
    void deliverQuestionAtOnce();
    bool readPreference(PreferenceId id, const char* name, std::string& value);
    // A refused connect tells the application Disconnected again while the agent is
    // disconnected, and does nothing more: the tunnel the agent holds, an attempt under way
    // (this client's or another client's) are left as they are, and so is the state the
    // application was told of them.
    void refuseConnectWithState();
    // setState's work; a refusal's report only reaches the application (no end of a
    // connection, no backup server, no idle-timer stop, no headend selection).
    void reportState(VPNState state, VPNState previous, VPNSubState subState, bool withPrompts, bool refresh,
                     bool initial, bool refusal);
    void releasePreferenceMgr();
    // Writes the held preference set (savePreferences without the headend-selection follow-up).
    bool writeHeldPreferences();
    void applyUntrustedServersMarker();
    long postUserPrompt(ConnectPromptInfo& prompt, EventMgr::PromptOwner owner);
    // Hands a submitted prompt of the SCEP handler back to it (which refuses one whose
    // request is gone); true when the prompt was the handler's.
    bool submitToEnrollment(ConnectPromptInfo& prompt, EventMgr::PromptOwner owner);
    // Asks the agent to enroll against the connect host, whose profile has SCEP data.
    void informAgentOfEnrollment(const std::string& host);
    // The debug line of a submitted prompt set handed to enrollment instead of the gateway.
    void logShuntToEnrollment(const SCEPIfc& handler);
    // The enrollment handler, for one call; null once enrollment has ended.
    std::shared_ptr<SCEPIfc> enrollmentHandler();
    // Asks the agent for the automatic enrollment of the connect host when it is due and was
    // not asked for yet on this tunnel (ClientIfcInternalState.cpp).
    void informAgentOfAutoEnrollment();
    // The same once the preferences finish loading, when the agent's tunnel is up.
    void autoEnrollOnPreferencesLoaded();

    ClientIfcBase* const m_owner;
    // The library's own user of the process-wide log ("vmr_vpnapi"): while it lives, the
    // system-log back end is installed, so everything the core and its threads log reaches
    // the system log. Made first and released last, after the core's final message.
    long m_appLogRc = 0;
    std::unique_ptr<CAppLog> m_pAppLog;
    CExecutionContext* m_pApiContext = nullptr;
    CExecutionContext* m_pConnectMgrContext = nullptr;
    std::atomic<CScriptingMgr*> m_pScriptingMgr{nullptr};  // one acquisition, released last
    std::unique_ptr<AgentIfc> m_pAgentIfc;
    std::unique_ptr<IConnectMgr> m_pConnectMgr;
    std::unique_ptr<ApiThread> m_pConnectThread;
    class ConnectRunnable;
    std::unique_ptr<ConnectRunnable> m_pConnectRunnable;
    std::unique_ptr<EventMgr> m_pEventMgr;
    // The request thread, started by the first request handed to it (a leaf lock).
    std::mutex m_requestThreadLock;
    std::unique_ptr<RequestRunner> m_pRequestRunner;  // m_requestThreadLock
    std::unique_ptr<ApiThread> m_pRequestThread;      // m_requestThreadLock
    // Certificate enrollment with the agent (SCEP messages); the handler has its own lock.
    // Each caller holds the handler (enrollmentHandler()) for the length of its call, so that
    // ending it never pulls it from under the agent link's or the connect thread's call.
    std::unique_ptr<SCEPIfcCoreHost> m_pScepHost;
    std::shared_ptr<SCEPIfc> m_pSCEPIfc;  // m_enrollmentLock
    // One acquisition of the process-wide preference manager (null without one).
    PreferenceMgr* m_pPreferenceMgr = nullptr;
    std::unique_ptr<ConnectPromptInfo> m_pConnectPromptInfo;  // m_connectLock
    std::unique_ptr<PreferenceInfo> m_pPreferenceInfo;  // m_preferenceLock
    // The held set as it was given to the application: a save applies what differs from it.
    std::unique_ptr<PreferenceInfo> m_pGivenPreferences;  // m_preferenceLock
    // Machine-wide values put into the preference manager that the agent has not taken
    // yet (a save failed before or at the agent): every later save sends them again.
    std::map<PreferenceId, std::string> m_unsentMachineWide;  // m_preferenceLock
    CStoragePath* m_pStoragePath = nullptr;
    bool m_preferenceCallbackRegistered = false;

    bool m_standalone = false;  // m_standaloneLock
    std::atomic<bool> m_eventModel{true};
    std::atomic<bool> m_autoConnectInProgress{false};
    std::atomic<bool> m_requestedFullCapabilities{false};
    uint32_t m_operatingMode = 0;  // m_modeLock
    // Emptied only by the ClientIfc construction sequence; attach refuses while set.
    std::string m_interfaceMarker = "Unknown";  // m_standaloneLock

    // Headend selection. The latest run and its thread are replaced under m_ahsLock and
    // joined outside it (the run's report takes the lock); detach and the destructor stop
    // and join the run before anything it calls goes.
    std::vector<std::string> m_ahsHosts;  // m_ahsLock
    bool m_connectAfterAhs = false;       // m_ahsLock
    unsigned int m_ahsState = AHS_STATE_IDLE;  // m_ahsLock
    class SelectionRunnable;
    struct SelectionRun
    {
        SelectionRun();
        ~SelectionRun();  // stops and joins the run
        std::unique_ptr<CHeadendSelection> selection;
        std::unique_ptr<SelectionRunnable> runnable;
        std::unique_ptr<ApiThread> thread;
    };
    std::unique_ptr<SelectionRun> m_pSelectionRun;  // m_ahsLock
    // Runs retired from inside their own report (a detach or a new run asked for from an
    // application callback on the results thread, which the run waits for): stopped there,
    // joined by the next retirement on another thread.
    std::vector<std::unique_ptr<SelectionRun>> m_parkedSelectionRuns;  // m_ahsLock
    // Stops and joins the latest run and the parked ones (none left afterwards); no lock of
    // ours may be held. From a run's report it stops the latest run and parks it instead.
    void retireSelectionRun();

    // ---- state, notices and decisions: ClientIfcInternalState.cpp ----
    NETENV_STATE m_netEnvState = NETENV_ACCESSIBLE;              // m_networkLock
    NETENV_STATE m_prevNetEnvState = NETENV_NO_CONNECTIVITY;     // m_networkLock
    NETCTRL_STATE m_netCtrlState = NETCTRL_AVAILABLE;            // m_networkLock
    NETWORK_TYPE m_netType = NETWORK_UNDEFINED;                  // m_networkLock
    bool m_ownBrowserForCaptivePortal = true;                    // m_networkLock
    std::atomic<long> m_lastDisconnectTime{0};
    VPNError m_lastVpnError = VPNERR_NONE;  // m_connectLock
    bool m_autoEnrollInformed = false;      // m_enrollmentLock
    std::atomic<bool> m_quarantineMessage{false};
    std::atomic<bool> m_captivePortalShown{false};
    bool m_userResponse = false;        // m_connectLock
    bool m_userResponseSet = false;     // m_connectLock
    bool m_certImportResponse = false;  // m_connectLock
    bool m_suppressErrorPopups = false; // m_connectLock
    // A connect past its checks whose request is being handed to the connection manager
    // (without the lock): it counts as a connect in progress.
    bool m_connectStarting = false;     // m_connectLock
    std::atomic<bool> m_stateNotice{false};
    // The translated text of the last exit notice; separate from m_interfaceMarker.
    std::string m_exitNoticeText = "Unknown";  // m_exitNoticeLock
    // ---- end of state, notices and decisions ----

    // The held preference set: fetched, counted and saved whole under it, from any thread.
    CManualLock m_preferenceLock{500, "ClientIfcInternal preferences"};
    CManualLock m_networkLock{500, "ClientIfcInternal network"};
    CManualLock m_connectLock{500, "ClientIfcInternal connect"};
    CManualLock m_promptLock{500, "ClientIfcInternal prompt"};
    CManualLock m_modeLock{500, "ClientIfcInternal mode"};
    CManualLock m_ahsLock{500, "ClientIfcInternal headend selection"};
    CManualLock m_standaloneLock{500, "ClientIfcInternal standalone"};
    CManualLock m_enrollmentLock{500, "ClientIfcInternal enrollment"};
    CManualLock m_exitNoticeLock{500, "ClientIfcInternal exit notice"};
};
