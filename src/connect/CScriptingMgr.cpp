// Connect and disconnect scripts. See CScriptingMgr.h.
#include "connect/CScriptingMgr.h"

#include "common/CAppLog.h"
#include "common/CInstanceSmartPtr.h"
#include "common/CProcessApi.h"
#include "common/CStoragePath.h"
#include "common/FileUtils.h"
#include "prefs/PreferenceMgr.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

// The header declares this instantiation extern, so exactly one source file has to define it.
template class CRefCountedSingleton<CScriptingMgr, 0x39>;

namespace {

// The returned text is the start of a script's file name: OnConnect finds, for example,
// OnConnect.sh. SCRIPT_EVENT_NONE and unknown values give nullptr, which getScript turns into an
// error.
const char* eventPrefix(CScriptingMgr::ScriptEvent event)
{
    switch (event) {
    case CScriptingMgr::SCRIPT_EVENT_ON_CONNECT:
        return "OnConnect";
    case CScriptingMgr::SCRIPT_EVENT_ON_DISCONNECT:
        return "OnDisconnect";
    case CScriptingMgr::SCRIPT_EVENT_ON_ENTER_CP_REMEDIATION:
        return "OnEnterCPRemediation";
    case CScriptingMgr::SCRIPT_EVENT_ON_EXIT_CP_REMEDIATION:
        return "OnExitCPRemediation";
    default:
        return nullptr;
    }
}

// Owned by the trusted owner and writable by nobody else.
bool isTrustedNode(const struct stat& st, uid_t owner)
{
    // Mode 0755 passes, since 0755 & 0022 is 0; mode 0775 fails, since the group write bit 0020
    // remains. The owner's own write bit does not matter.
    return st.st_uid == owner && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Every folder above path up to the root: owned by root or the trusted owner and writable
// by nobody else, except a root-owned sticky folder (such as /tmp), where nobody can move
// another's entry. untrusted names the first that fails.
bool parentsTrusted(std::string path, uid_t owner, std::string& untrusted)
{
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // Each round cuts the last name and checks what is left: /opt/app/script leads to /opt/app,
    // /opt and /. The path itself is not checked, so the caller has to do that.
    for (;;) {
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos) return false;  // not absolute
        // When the only slash left is the leading one, one character is kept, so that the walk
        // ends at "/" and not at an empty path.
        path.erase(slash == 0 ? 1 : slash);
        struct stat st {};
        // stat follows links, so a linked parent is judged by its target. The folders above that
        // target are covered only when the caller also passes the resolved path.
        if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            untrusted = path;
            return false;
        }
        const bool ownerOk = st.st_uid == 0 || st.st_uid == owner;
        const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        const bool rootSticky = st.st_uid == 0 && (st.st_mode & S_ISVTX) != 0;
        // A root-owned folder with mode 1777 passes through rootSticky; the same mode under
        // another owner fails, even when that owner is the trusted one.
        if (!ownerOk || (othersWrite && !rootSticky)) {
            untrusted = path;
            return false;
        }
        if (path == "/") return true;
    }
}

// Empty when the path does not exist or cannot be resolved; the callers treat an empty result as
// not trusted.
std::string resolvedPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

// Script processes still running when the manager that started them ended: the process's
// next manager takes them with its abandoned ones and reaps them once they have ended, so
// that none stays behind as a zombie. A leaf lock: nothing else is taken while it is held.
std::mutex g_outlivingLock;
std::vector<int> g_outlivingPids;  // guarded by g_outlivingLock

}  // namespace

long CScriptingMgr::createSingletonInstance(CScriptingMgr*& out, bool startBeforeLogon)
{
    return createSingletonInstance(out, startBeforeLogon, Options());
}

long CScriptingMgr::createSingletonInstance(CScriptingMgr*& out, bool startBeforeLogon, Options options)
{
    // The constructor reports failure through result because it has no return value; nothrow turns
    // an allocation failure into a null pointer instead of an exception.
    return createInstance(out, IfRegistered::REFUSE, "new CScriptingMgr", [&](long& result) {
        result = 0;
        return new (std::nothrow) CScriptingMgr(result, startBeforeLogon, std::move(options));
    });
}

CScriptingMgr::CScriptingMgr(long& result, bool startBeforeLogon, Options options)
    : m_startBeforeLogon(startBeforeLogon), m_options(std::move(options)), m_managerLock(500, "CScriptingMgr")
{
    result = 0;
    {
        std::lock_guard<std::mutex> guard(g_outlivingLock);
        // The member list is still empty here, so the swap also empties the global one and each
        // pid has a single holder. This comes before the steps that can fail: the destructor hands
        // the pids back in that case too.
        m_abandonedPids.swap(g_outlivingPids);
    }
    m_context = CExecutionContext::acquireInstance(CExecutionContext::INSTANCE_ID_IPC_THREAD);
    if (m_context == nullptr) {
        result = EXECUTIONCONTEXT_ERROR_NO_INSTANCE;
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CExecutionContext::acquireInstance", result);
        return;
    }
    // The callback gets no user data: it looks the instance up itself and so holds a reference
    // while it works. The event sits on the context's list, so the context must stay acquired
    // until the event is gone.
    m_queuedEvent = std::make_unique<CCEvent>(result, &m_context->GetEventList(), CCEvent::EVENT_TYPE_LIST,
                                              &CScriptingMgr::processQueuedEventCB, nullptr, 0, -1,
                                              CCEvent::EVENT_HANDLE_NONE, "CScriptingMgr - Queued Event");
    if (result != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCEvent::CCEvent", result);
}

CScriptingMgr::~CScriptingMgr()
{
    // The event goes first, so that no callback is left on the context's list while the slots are
    // taken down; the context is released last.
    m_queuedEvent.reset();
    // Running scripts keep running (an OnDisconnect script outlives the detach that often
    // follows it) and join the abandoned ones: those that have ended are reaped now, the
    // others by the process's next manager.
    for (ScriptCategoryState* slot : {&m_tunnelSlot, &m_captivePortalSlot}) {
        if (!slot->running) continue;
        // Release joins the script thread, so it runs without the manager lock. The pid stays 0
        // when the script had already ended.
        int abandonedPid = 0;
        (void)slot->running->Release(abandonedPid, true);
        slot->running.reset();
        if (abandonedPid != 0) {
            CManualLockGuard guard(m_managerLock);
            m_abandonedPids.push_back(abandonedPid);
        }
    }
    reapAbandoned();
    std::vector<int> outliving;
    {
        CManualLockGuard guard(m_managerLock);
        outliving.swap(m_abandonedPids);
    }
    {
        std::lock_guard<std::mutex> guard(g_outlivingLock);
        g_outlivingPids.insert(g_outlivingPids.end(), outliving.begin(), outliving.end());
    }
    if (m_context != nullptr) m_context->releaseInstance();
}

std::string CScriptingMgr::getScriptDir()
{
    CInstanceSmartPtr<CStoragePath> paths;
    if (!paths) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<CStoragePath>", CSTORAGEPATH_ERROR_NO_INSTANCE);
        return std::string();
    }
    // No separator is added here, so the storage path has to end with its own slash.
    return paths->GetVpnGlobalDataPath() + "script";
}

// Called both with the manager lock held (isEnabledLocked) and without it (launchScript), so it
// takes no manager lock itself. A reader set in the options runs under that lock in the first case
// and must not wait for it. On failure value is not to be used.
long CScriptingMgr::readPreference(PreferenceId id, const char* name, std::string& value) const
{
    long rc = 0;
    if (m_options.readPreference) {
        rc = m_options.readPreference(id, value);
    } else {
        CInstanceSmartPtr<PreferenceMgr> preferences;
        rc = preferences ? preferences->getPreferenceValue(id, value) : PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    if (rc != 0) CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getPreferenceValue", rc, "%s", name);
    return rc;
}

// ---- inputs ------------------------------------------------------------------------------

void CScriptingMgr::reapAbandoned()
{
    std::vector<int> pids;
    {
        CManualLockGuard guard(m_managerLock);
        pids.swap(m_abandonedPids);
    }
    std::vector<int> stillRunning;
    for (int pid : pids) {
        if (pid == 0) continue;
        CProcessApi process;
        const long rc = process.IsRunning(pid);
        if (rc == 0) {
            stillRunning.push_back(pid);
        } else if (rc != PROCESS_API_ERROR_NOTRUNNING) {
            // A pid whose check fails for another reason is logged and dropped, so it is not tried
            // again at the next event.
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "waitpid", rc);
        }
    }
    CManualLockGuard guard(m_managerLock);
    // Inserting at the front keeps the older processes ahead of any added while the lock was free.
    m_abandonedPids.insert(m_abandonedPids.begin(), stillRunning.begin(), stillRunning.end());
}

void CScriptingMgr::TunnelStateChange(STATE previous, STATE current)
{
    // Held through the launch below, so that two events cannot both end and replace the script of
    // one slot. It must be taken before m_managerLock.
    std::lock_guard<std::mutex> launch(m_launchLock);
    reapAbandoned();
    {
        CManualLockGuard guard(m_managerLock);
        if (current != STATE_AUTHENTICATING && m_tunnelSlot.pending != SCRIPT_EVENT_NONE) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Ignoring queued scripting event (%d) which was never processed.",
                          static_cast<int>(m_tunnelSlot.pending));
        }
        // Only these two transitions are events. STATE_UNDEFINED counts as a start because the
        // first state heard may already be the connected one; reaching STATE_CONNECTED from any
        // other state starts nothing.
        if (current == STATE_CONNECTED && (previous == STATE_CONNECTING || previous == STATE_UNDEFINED)) {
            m_tunnelSlot.pending = SCRIPT_EVENT_ON_CONNECT;
        } else if (current == STATE_DISCONNECTED && previous == STATE_DISCONNECTING) {
            m_tunnelSlot.pending = SCRIPT_EVENT_ON_DISCONNECT;
        } else {
            // A new authentication discards an event still waiting for its readiness bits; other
            // transitions leave it waiting for processQueuedEvent.
            if (current == STATE_AUTHENTICATING) m_tunnelSlot.pending = SCRIPT_EVENT_NONE;
            return;
        }
    }
    (void)launchScript(m_tunnelSlot);
}

void CScriptingMgr::NetworkStateChange(NETENV_STATE environment, bool canRemediate)
{
    std::lock_guard<std::mutex> launch(m_launchLock);
    reapAbandoned();
    {
        CManualLockGuard guard(m_managerLock);
        const bool portal = environment == NETENV_WEB_AUTH_REQUIRED && canRemediate;
        // Only a change counts. Two reports in a row of a portal that can be remediated give one
        // enter event, and the first report without one gives the exit event. As m_inRemediation
        // starts false, an initial report without a portal does nothing.
        if (portal == m_inRemediation) return;
        m_inRemediation = portal;
        if (m_captivePortalSlot.pending != SCRIPT_EVENT_NONE) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING,
                          portal ? "Ignoring queued scripting event %d for EnterCPRemediationScript."
                                 : "Ignoring queued scripting event %d for ExitCPRemediationScript.",
                          static_cast<int>(m_captivePortalSlot.pending));
        }
        m_captivePortalSlot.pending =
            portal ? SCRIPT_EVENT_ON_ENTER_CP_REMEDIATION : SCRIPT_EVENT_ON_EXIT_CP_REMEDIATION;
    }
    (void)launchScript(m_captivePortalSlot);
}

// Only recorded: isEnabledLocked reads it when an event is launched, and setting it does not start
// a waiting event.
void CScriptingMgr::SetFullAgentConnection(bool full)
{
    CManualLockGuard guard(m_managerLock);
    m_fullAgentConnection = full;
}

void CScriptingMgr::SetInvokedBySBL(bool invokedBySBL)
{
    {
        CManualLockGuard guard(m_managerLock);
        m_invokedBySBL = invokedBySBL;
        // The arrival of this call, whichever value it carries, marks the session information as
        // complete. The script names therefore have to be set before it, or the launch may not see
        // them.
        m_readiness |= READY_SESSION_INFO;
    }
    signalQueuedEvent();
}

// An empty name means that the script is searched by its prefix. launchScript clears both names
// once a disconnect event has been handled, so they have to be given again for the next session.
void CScriptingMgr::SetOnConnectScriptName(const std::string& name)
{
    CManualLockGuard guard(m_managerLock);
    m_onConnectScriptName = name;
}

void CScriptingMgr::SetOnDisconnectScriptName(const std::string& name)
{
    CManualLockGuard guard(m_managerLock);
    m_onDisconnectScriptName = name;
}

// Read at launch time: an event that comes due while this is true is consumed without a script,
// not kept for later.
void CScriptingMgr::SetSCEPAutoEnrollment(bool pending)
{
    CManualLockGuard guard(m_managerLock);
    m_scepAutoEnrollment = pending;
}

void CScriptingMgr::PreferencesReloaded()
{
    {
        CManualLockGuard guard(m_managerLock);
        // The bit is set before the event is signalled, so the callback finds it. If session
        // information is already there, readiness goes from 1 to 3 and a waiting tunnel event can
        // start.
        m_readiness |= READY_PREFERENCES;
    }
    signalQueuedEvent();
}

void CScriptingMgr::signalQueuedEvent()
{
    // A failed signal is only logged. The readiness bit stays set, so a later signal or state
    // change can still start the waiting event.
    const long rc = m_queuedEvent ? m_queuedEvent->SetEvent(true) : EVENT_ERROR_SET_FAILED;
    if (rc != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCEvent::SetEvent", rc);
}

void CScriptingMgr::processQueuedEventCB(void* /*userData*/, int /*argument*/)
{
    // The reference keeps the manager alive through processQueuedEvent, which may take as long as
    // ending an earlier script. It must be released on this thread's way out, after the last use.
    CScriptingMgr* scripting = acquireInstance();
    if (scripting == nullptr) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CScriptingMgr::acquireInstance", SCRIPTINGMGR_ERROR_NO_INSTANCE);
        return;
    }
    scripting->processQueuedEvent();
    scripting->releaseInstance();
}

void CScriptingMgr::NotifyPreferencesReloaded()
{
    CInstanceSmartPtr<CScriptingMgr> scripting;
    if (!scripting) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<ispScriptingMgr>", SCRIPTINGMGR_ERROR_NO_INSTANCE);
        return;
    }
    scripting->PreferencesReloaded();
}

// Both slots are tried on any signal. A slot with nothing pending returns at once, and one without
// its readiness bits keeps its event, so surplus signals do no harm.
void CScriptingMgr::processQueuedEvent()
{
    std::lock_guard<std::mutex> launch(m_launchLock);
    (void)launchScript(m_tunnelSlot);
    (void)launchScript(m_captivePortalSlot);
}

// ---- launching ---------------------------------------------------------------------------

bool CScriptingMgr::isEnabledLocked()
{
    std::string value;
    if (readPreference(EnableScripting, "EnableScripting", value) != 0) return false;
    return value == PreferenceBase::PreferenceEnabled && m_fullAgentConnection && !m_startBeforeLogon &&
           !m_scepAutoEnrollment;
}

// Handles the slot's pending event from start to end; the caller holds m_launchLock. State is
// copied out under the manager lock, the slow work (joining, file checks, thread start) runs
// without it, and the outcome is stored under it again.
long CScriptingMgr::launchScript(ScriptCategoryState& slot)
{
    ScriptEvent event = SCRIPT_EVENT_NONE;
    bool enabled = false;
    std::unique_ptr<CScriptThread> previous;
    {
        CManualLockGuard guard(m_managerLock);
        if (slot.pending == SCRIPT_EVENT_NONE) return 0;
        // The tunnel slot needs both bits: with readiness 1, 1 & 3 is 1 and not 3, so the event
        // stays pending. The captive-portal slot requires 0 and always passes. This is the only
        // exit that keeps a pending event.
        if ((m_readiness & slot.requiredFlags) != slot.requiredFlags) {
            return SCRIPTINGMGR_ERROR_INSUFFICIENT_SCRIPT_DATA;
        }
        event = slot.pending;
        enabled = isEnabledLocked();
        // Moved out only when scripts may run, so a disabled event leaves the earlier script
        // alone.
        if (enabled) previous = std::move(slot.running);
    }

    long result = 0;
    if (!enabled) {
        result = SCRIPTINGMGR_ERROR_SCRIPT_IS_NOT_ENABLED;
    } else {
        // The earlier script ends (or is abandoned) outside the manager lock: a script that
        // ignores SIGTERM holds this thread for the grace period, not every input.
        if (previous) {
            // With abandon false, the earlier script is ended or left according to the terminate
            // preference read at its own launch, not the present one. This happens before the
            // search, so it is released even when no new script is found.
            int abandonedPid = 0;
            (void)previous->Release(abandonedPid, false);
            previous.reset();
            if (abandonedPid != 0) {
                CManualLockGuard guard(m_managerLock);
                m_abandonedPids.push_back(abandonedPid);
            }
        }
        std::string name;
        result = getScript(event, name);
        std::string terminate;
        if (result == 0) result = readPreference(TerminateScriptOnNextEvent, "TerminateScriptOnNextEvent", terminate);
        if (result == 0) {
            auto thread = std::make_unique<CScriptThread>(result, m_options.scriptDir.empty() ? getScriptDir()
                                                                                            : m_options.scriptDir,
                                                          name, terminate == PreferenceBase::PreferenceEnabled,
                                                          m_options.terminateGraceMs);
            // The thread enters the slot only once it has started, so the slot never holds one
            // that failed to start.
            if (result == 0) result = thread->Start();
            if (result != 0) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CScriptThread::Start", result);
            } else {
                CManualLockGuard guard(m_managerLock);
                slot.running = std::move(thread);
            }
        }
    }

    CManualLockGuard guard(m_managerLock);
    // Runs whether or not the script could be started. Readiness falls from 3 to 0 (3 & ~3), so
    // the next session's events wait for fresh session information and preferences.
    if (event == SCRIPT_EVENT_ON_DISCONNECT) {
        m_readiness &= ~slot.requiredFlags;
        m_onConnectScriptName.clear();
        m_onDisconnectScriptName.clear();
    }
    // Failed and disabled events are cleared as well, so they are not retried by the next signal.
    if (slot.pending == event) slot.pending = SCRIPT_EVENT_NONE;
    return result;
}

// ---- finding the script ------------------------------------------------------------------

bool CScriptingMgr::isTrustedFolder() const
{
    const std::string& folder = m_options.scriptDir.empty() ? getScriptDir() : m_options.scriptDir;
    struct stat st {};
    // lstat does not follow a link, so a script folder that is itself a link is refused; links are
    // accepted only among its parents.
    if (folder.empty() || lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (!isTrustedNode(st, m_options.trustedOwner)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Script folder %s is writable by others than its trusted owner",
                      folder.c_str());
        return false;
    }
    // Whoever may change a parent may put another folder in this one's place: the parents
    // as named and as resolved, up to the root.
    const std::string resolved = resolvedPath(folder);
    // Both spellings are needed when a parent is a link. If /a/link/script resolves to
    // /b/real/script, the first walk covers /a and the second covers /b.
    for (const std::string& path : {folder, resolved}) {
        std::string untrusted;
        if (path.empty() || !parentsTrusted(path, m_options.trustedOwner, untrusted)) {
            // A path that is not absolute leaves untrusted empty, so the path itself is logged
            // instead.
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Script folder %s lies in %s, which others may change",
                          folder.c_str(), untrusted.empty() ? path.c_str() : untrusted.c_str());
            return false;
        }
    }
    return true;
}

// The name must be a single file name: one with a slash, such as sub/x, would still equal its
// resolved path below. getScript checks this for configured names, and findByPrefix passes names
// read from the folder.
bool CScriptingMgr::isTrustedScript(const std::string& name) const
{
    const std::string folder = m_options.scriptDir.empty() ? getScriptDir() : m_options.scriptDir;
    const std::string path = folder + "/" + name;
    // The resolved file must lie directly in the resolved folder (no link out of it).
    const std::string realFolder = resolvedPath(folder);
    const std::string realFile = resolvedPath(path);
    // With the folder resolving to /d, name x has to resolve to exactly /d/x. A link to another
    // file fails, even when its target lies in the same folder.
    if (realFolder.empty() || realFile.empty() || realFile != realFolder + "/" + name) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Script %s does not resolve inside the script folder", path.c_str());
        return false;
    }
    struct stat st {};
    // Folders, sockets and other entries that are not regular files are refused here without a log
    // line.
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (!isTrustedNode(st, m_options.trustedOwner)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Script %s is writable by others than its trusted owner", path.c_str());
        return false;
    }
    return true;
}

long CScriptingMgr::findByPrefix(const std::string& prefix, std::string& name) const
{
    const std::string folder = m_options.scriptDir.empty() ? getScriptDir() : m_options.scriptDir;
    // The directory is closed on every return path; after a failed opendir the pointer is null and
    // the deleter is not called.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), &closedir);
    if (!dir) return SCRIPTINGMGR_ERROR_NO_SCRIPT_FOUND;
    while (const struct dirent* entry = readdir(dir.get())) {
        const std::string candidate(entry->d_name);
        if (candidate.compare(0, prefix.size(), prefix) == 0) {
            name = candidate;
            // The first match decides, in the order readdir gives, which is not sorted. If it is
            // not trusted the search ends there, and name then holds the rejected entry, so it may
            // be used only when 0 is returned.
            return isTrustedScript(name) ? 0 : SCRIPTINGMGR_ERROR_NO_SCRIPT_FOUND;
        }
    }
    return SCRIPTINGMGR_ERROR_NO_SCRIPT_FOUND;
}

long CScriptingMgr::getScript(ScriptEvent event, std::string& name)
{
    name.clear();
    const char* prefix = eventPrefix(event);
    if (prefix == nullptr) return SCRIPTINGMGR_ERROR_UNRECOGNIZED_SCRIPT_EVENT;
    // The folder is checked before anything in it: if others could change it, a file could be
    // replaced after its own check had passed.
    if (!isTrustedFolder()) return SCRIPTINGMGR_ERROR_NO_SCRIPT_FOUND;

    std::string configured;
    {
        CManualLockGuard guard(m_managerLock);
        // Only these two events can have a configured name; the captive-portal events leave it
        // empty and go to the prefix search. Copying it lets the file checks run without the lock.
        if (event == SCRIPT_EVENT_ON_CONNECT) configured = m_onConnectScriptName;
        if (event == SCRIPT_EVENT_ON_DISCONNECT) configured = m_onDisconnectScriptName;
    }
    if (configured.empty()) return findByPrefix(prefix, name);

    const std::string folder = m_options.scriptDir.empty() ? getScriptDir() : m_options.scriptDir;
    // The plain-name test comes first, so a name with path parts never reaches the file checks. A
    // rejected name is an error; there is no fallback to the prefix search.
    if (!IsPlainFileName(configured) || !isTrustedScript(configured)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      event == SCRIPT_EVENT_ON_CONNECT ? "Unable to find headend configured OnConnect script %s"
                                                       : "Unable to find headend configured OnDisconnect script %s",
                      (folder + "/" + configured).c_str());
        return SCRIPTINGMGR_ERROR_NO_SCRIPT_FOUND;
    }
    name = configured;
    return 0;
}

// ---- for tests ---------------------------------------------------------------------------

int CScriptingMgr::getReadiness() const
{
    CManualLockGuard guard(m_managerLock);
    return m_readiness;
}

std::vector<int> CScriptingMgr::getAbandonedProcesses() const
{
    CManualLockGuard guard(m_managerLock);
    return m_abandonedPids;
}

// True while the slot holds a thread object, even if its script has ended by itself: the object
// stays until the next enabled event or the destructor releases it.
bool CScriptingMgr::hasRunningScript(bool captivePortalSlot) const
{
    CManualLockGuard guard(m_managerLock);
    return (captivePortalSlot ? m_captivePortalSlot : m_tunnelSlot).running != nullptr;
}
