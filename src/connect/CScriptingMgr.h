// The administrator's connect, disconnect and captive-portal scripts: turns the agent's
// tunnel-state and network-state changes into script events (OnConnect, OnDisconnect,
// OnEnterCPRemediation, OnExitCPRemediation), decides whether scripts may run, finds the
// script in the script folder (or the one the gateway named), runs it on its own
// CScriptThread, and ends, abandons and reaps earlier script processes when a new event
// comes. A reference-counted process-wide singleton, created by the API's attach. At its end
// a running script keeps running; every abandoned script that has ended is reaped then, and
// one still running is reaped by the next instance (the next attach) once it has ended.
//
// Scripts are trusted only as files of a folder that only root (the trusted owner) can
// change: the folder and the file must be owned by the trusted owner and not be group- or
// world-writable; a name from the gateway must be a plain file name whose resolved path
// lies in the folder.
//
// Scripts are trusted only in a folder whose every parent up to the root is owned by root or
// the trusted owner and writable by nobody else (a root-owned sticky folder excepted).
//
// Threads: inputs arrive on the IPC thread (state changes, session information), the
// connect thread (preferences reloaded, SCEP enrollment) and the application's thread.
// The two readiness inputs (session information, preferences reloaded) only record
// themselves and signal the queued-event event on the event list of the IPC thread's
// execution context; the script they made due starts there, after the input that made it
// due has been handled whole (the session information's script names included), and never
// holds the thread that gave the input. m_managerLock guards every member; it is held only
// briefly, never while an earlier script thread is joined (which may wait out the SIGTERM
// grace period). m_launchLock serialises the event handling that starts and ends scripts;
// order: m_launchLock, then m_managerLock. The singleton's instance lock is released before
// either is taken.
#pragma once

#include "common/CCEvent.h"
#include "common/CExecutionContext.h"
#include "common/CManualLock.h"
#include "common/CRefCountedSingleton.h"
#include "connect/CScriptThread.h"
#include "connect/ScriptingStatusCodes.h"
#include "ipc/IAgentScriptingIfc.h"
#include "vpnapi/PreferenceBase.h"

#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CScriptingMgr : public IAgentScriptingIfc, public CRefCountedSingleton<CScriptingMgr, 0x39>
{
public:
    enum ScriptEvent : int {
        SCRIPT_EVENT_NONE = 0,
        SCRIPT_EVENT_ON_CONNECT = 1,
        SCRIPT_EVENT_ON_DISCONNECT = 2,
        SCRIPT_EVENT_ON_ENTER_CP_REMEDIATION = 3,
        SCRIPT_EVENT_ON_EXIT_CP_REMEDIATION = 4,
    };
    // Readiness bits of the tunnel slot.
    static constexpr int READY_SESSION_INFO = 1;
    static constexpr int READY_PREFERENCES = 2;
    static constexpr unsigned int DEFAULT_TERMINATE_GRACE_MS = 5000;

    // Where scripts come from and how long a terminated script may take; tests replace
    // them. An empty folder means the installation's script folder; the preference reader
    // defaults to the process's preferences.
    struct Options {
        std::string scriptDir;
        uid_t trustedOwner = 0;
        unsigned int terminateGraceMs = DEFAULT_TERMINATE_GRACE_MS;
        std::function<long(PreferenceId, std::string&)> readPreference;
    };

    // EXECUTIONCONTEXT_ERROR_NO_INSTANCE when the IPC thread's execution context does not
    // exist (the queued-event event lives on its list).
    static long createSingletonInstance(CScriptingMgr*& out, bool startBeforeLogon);
    static long createSingletonInstance(CScriptingMgr*& out, bool startBeforeLogon, Options options);

    // IAgentScriptingIfc (IPC thread).
    void TunnelStateChange(STATE previous, STATE current) override;
    void NetworkStateChange(NETENV_STATE environment, bool canRemediate) override;
    void SetFullAgentConnection(bool full) override;
    void SetInvokedBySBL(bool invokedBySBL) override;
    void SetOnConnectScriptName(const std::string& name) override;
    void SetOnDisconnectScriptName(const std::string& name) override;

    // From the connection manager and the API.
    void SetSCEPAutoEnrollment(bool pending);
    void PreferencesReloaded();

    // PreferencesReloaded on the process's instance, when there is one (else logged).
    static void NotifyPreferencesReloaded();

    // The installation's script folder, without a trailing slash; empty without storage paths.
    static std::string getScriptDir();

    // For tests: readiness bits, the processes still to be reaped, the slots' running scripts.
    int getReadiness() const;
    std::vector<int> getAbandonedProcesses() const;
    bool hasRunningScript(bool captivePortalSlot) const;

private:
    friend class CRefCountedSingleton<CScriptingMgr, 0x39>;

    struct ScriptCategoryState {
        explicit ScriptCategoryState(int required) : requiredFlags(required) {}
        ScriptEvent pending = SCRIPT_EVENT_NONE;
        std::unique_ptr<CScriptThread> running;
        int requiredFlags;
    };

    CScriptingMgr(long& result, bool startBeforeLogon, Options options);
    ~CScriptingMgr() override;

    // The queued-event event's callback (IPC thread): runs what the readiness bits allow.
    static void processQueuedEventCB(void* userData, int argument);
    void processQueuedEvent();
    void signalQueuedEvent();
    long launchScript(ScriptCategoryState& slot);
    bool isEnabledLocked();
    long getScript(ScriptEvent event, std::string& name);
    long findByPrefix(const std::string& prefix, std::string& name) const;
    bool isTrustedFolder() const;
    bool isTrustedScript(const std::string& name) const;
    void reapAbandoned();
    long readPreference(PreferenceId id, const char* name, std::string& value) const;

    const bool m_startBeforeLogon;
    const Options m_options;

    CExecutionContext* m_context = nullptr;   // the IPC thread's, acquired for the event's life
    std::unique_ptr<CCEvent> m_queuedEvent;   // on m_context's list
    mutable CManualLock m_managerLock;
    std::mutex m_launchLock;
    ScriptCategoryState m_tunnelSlot{READY_SESSION_INFO | READY_PREFERENCES};
    ScriptCategoryState m_captivePortalSlot{0};
    int m_readiness = 0;
    bool m_fullAgentConnection = false;
    bool m_scepAutoEnrollment = false;
    bool m_invokedBySBL = false;
    bool m_inRemediation = false;
    std::string m_onConnectScriptName;
    std::string m_onDisconnectScriptName;
    std::vector<int> m_abandonedPids;
};

extern template class CRefCountedSingleton<CScriptingMgr, 0x39>;
