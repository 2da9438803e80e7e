// One script run. See CScriptThread.h.
#include "connect/CScriptThread.h"

#include "common/CAppLog.h"
#include "common/CProcessApi.h"
#include "connect/ScriptingStatusCodes.h"

#include <vector>

namespace {
// A run logs its launch first and then at most one of the other three; a failed launch or a failed
// wait logs none of them.
constexpr Logging::MessageID MID_KVNAPI_SCRIPT_LAUNCH = 3006;
constexpr Logging::MessageID MID_KVNAPI_SCRIPT_EXIT = 3007;
constexpr Logging::MessageID MID_KVNAPI_SCRIPT_TERMINATE = 3008;
constexpr Logging::MessageID MID_KVNAPI_SCRIPT_ABANDON = 3009;
}  // namespace

// A non-zero result means the interrupt event could not be set up, so the owner must check it
// before calling Start.
CScriptThread::CScriptThread(long& result, const std::string& folder, const std::string& name,
                             bool terminateOnNextEvent, unsigned int terminateGraceMs)
    : m_folder(folder),
      m_name(name),
      m_path(folder + "/" + name),
      m_terminateOnNextEvent(terminateOnNextEvent),
      m_terminateGraceMs(terminateGraceMs)
{
    result = 0;
    m_interruptEvent = std::make_unique<CCEvent>(result, -1, CCEvent::EVENT_HANDLE_NONE, "CScriptThread - Interrupt");
    if (result != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCEvent::CCEvent", result);
}

CScriptThread::~CScriptThread()
{
    // Run uses the members of this object, so the thread has to be joined before they go. An owner
    // that skipped Release gets the abandoning form here, which leaves the script alive.
    if (!m_released) {
        int dropped = 0;
        (void)Release(dropped, true);
    }
}

long CScriptThread::Run()
{
    CAppLog::LogMessage(MID_KVNAPI_SCRIPT_LAUNCH, m_path.c_str());
    CProcessApi process;
    process.SetTerminateGracePeriod(m_terminateGraceMs);
    CProcessApi::ProcessAttributes attributes;
    attributes.pWorkingDir = m_folder.c_str();
    std::vector<const char*> argv{m_path.c_str()};
    long rc = process.Launch(attributes, argv);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CProcessApi::Launch", rc);
        return rc;
    }
    const int pid = attributes.processId;
    unsigned int exitCode = 0;
    rc = process.WaitForProcess(pid, exitCode, m_interruptEvent.get(), false, CProcessApi::INFINITE_TIMEOUT);
    // An aborted process counts as ended just like a normal exit: both log the exit code and
    // return 0.
    if (rc == 0 || rc == PROCESS_API_ERROR_PROCESS_ABORTED) {
        CAppLog::LogMessage(MID_KVNAPI_SCRIPT_EXIT, m_path.c_str(), static_cast<int>(exitCode));
        return 0;
    }
    if (rc != PROCESS_API_ERROR_WAIT_INTERRUPTED) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CProcessApi::WaitForProcess", rc);
        return rc;
    }
    // The flag is read only after the wait was interrupted, so Release can still change the
    // outcome until it sets the event.
    if (m_terminateOnNextEvent.load()) {
        CAppLog::LogMessage(MID_KVNAPI_SCRIPT_TERMINATE, m_path.c_str());
        const long terminated = process.Terminate(pid);
        // A script that ended by itself between the interrupt and this call reports NOTRUNNING,
        // which is as good as terminated.
        if (terminated != 0 && terminated != PROCESS_API_ERROR_NOTRUNNING) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CProcessApi::Terminate", terminated);
            m_abandonedPid.store(pid);  // still there: reaped later like an abandoned script
        }
    } else {
        CAppLog::LogMessage(MID_KVNAPI_SCRIPT_ABANDON, m_path.c_str());
        m_abandonedPid.store(pid);
    }
    return SCRIPTTHREAD_ERROR_INTERRUPT_EVENT_SET;
}

long CScriptThread::Release(int& abandonedPid, bool abandon)
{
    abandonedPid = 0;
    m_released = true;
    // This must come before SetEvent: once awake, Run reads the flag at once and might terminate a
    // script that was to be left running.
    if (abandon) m_terminateOnNextEvent.store(false);
    if (m_interruptEvent) {
        const long rc = m_interruptEvent->SetEvent(true);
        if (rc != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCEvent::SetEvent", rc);
    }
    if (IsStarted()) {
        unsigned int exitCode = 0;
        const long rc = WaitForCompletion(exitCode, CThread::INFINITE_WAIT);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CThread::WaitForCompletion", rc);
            return rc;
        }
    }
    // Read only after the join, when Run can no longer store a pid. The exchange hands the pid
    // over once; a second Release reports 0.
    abandonedPid = m_abandonedPid.exchange(0);
    return 0;
}
