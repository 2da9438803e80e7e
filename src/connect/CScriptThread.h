// One run of an administrator's connect, disconnect or captive-portal script on a thread of
// its own: launches the script (its path the only argument, its folder the working
// directory, no signature check), waits for it, and when interrupted either terminates
// it (SIGTERM, then SIGKILL after the grace period, reaped) or abandons it, leaving its
// process id for the scripting manager to reap later.
//
// The owner (CScriptingMgr) starts it and ends it with Release from one thread, never while
// holding the manager lock; the script thread touches only its own members, the atomics and
// the interrupt event below.
#pragma once

#include "common/CCEvent.h"
#include "common/CThread.h"

#include <atomic>
#include <memory>
#include <string>

class CScriptThread : public CThread
{
public:
    CScriptThread(long& result, const std::string& folder, const std::string& name, bool terminateOnNextEvent,
                  unsigned int terminateGraceMs);
    ~CScriptThread() override;

    long Run() override;

    // Interrupts the wait and joins the thread. With abandon the script is left running
    // whatever the terminate flag says. abandonedPid receives the process id of a script
    // left running (0 when it ended or was terminated).
    long Release(int& abandonedPid, bool abandon);

    const std::string& getPath() const { return m_path; }

private:
    std::string m_folder;
    std::string m_name;
    std::string m_path;
    std::atomic<bool> m_terminateOnNextEvent;
    unsigned int m_terminateGraceMs;
    std::unique_ptr<CCEvent> m_interruptEvent;
    std::atomic<int> m_abandonedPid{0};
    bool m_released = false;
};
