// Starts other programs (the downloader, the posture stub, connect and disconnect scripts,
// the browser), optionally after checking the program's signature, as another user or
// detached, then waits for them, reads their exit status, stops them, and answers
// questions about processes (read from /proc).
//
// A launch takes an absolute program path and an argument vector; no shell line is ever
// built. Everything the child needs (arguments, environment, the account to switch to,
// the verified file's descriptor) is prepared before the fork; the child itself makes
// only async-signal-safe calls. With signature checking the file is opened once and
// checked through that descriptor; the verifier hands back the signed bytes as it read them,
// and those run from a sealed memory file (for a script, the shell reads that copy), so
// the bytes checked are the bytes that run and nothing unsigned after them.
//
// Children launched without detach are remembered process-wide with a process descriptor
// (pidfd) until they are reaped, by whichever CProcessApi waits for them: signals go
// through the descriptor, and a pid this process has reaped is never signalled again.
//
// A caller keeps one object for one launch and its wait. WaitForProcess runs on the
// caller's thread; ResetWaitTimer may be called from another thread (the wait timer is
// guarded by m_waitMutex). The process-wide child table has a lock of its own, taken
// after m_waitMutex, never around a wait.
#pragma once

#include "common/StatusCodes.h"
#include "platform/CProcessTable.h"

#include <cstdint>
#include <mutex>
#include <vector>

class CCEvent;
class IVerifyFileSignature;

VPN_GENERIC_STATUS_CODES(PROCESS_API, 0x2B);
constexpr long PROCESS_API_ERROR_NOTRUNNING = VPN_STATUS(0x2B, 10);
constexpr long PROCESS_API_ERROR_FILENOTFOUND = VPN_STATUS(0x2B, 11);
constexpr long PROCESS_API_ERROR_PROCESS_ABORTED = VPN_STATUS(0x2B, 14);
constexpr long PROCESS_API_ERROR_GET_THREAD_PRIORITY_FAILED = VPN_STATUS(0x2B, 42);
constexpr long PROCESS_API_ERROR_SET_THREAD_PRIORITY_FAILED = VPN_STATUS(0x2B, 43);
constexpr long PROCESS_API_ERROR_WAIT_INTERRUPTED = VPN_STATUS(0x2B, 44);
constexpr long PROCESS_API_ERROR_WAIT_TIMEOUT = VPN_STATUS(0x2B, 45);
constexpr long PROCESS_API_ERROR_USER_NOT_FOUND = VPN_STATUS(0x2B, 49);
constexpr long PROCESS_API_ERROR_PROCESS_NOT_FOUND = VPN_STATUS(0x2B, 53);
constexpr long PROCESS_API_ERROR_ENUM_FAILED = VPN_STATUS(0x2B, 56);
constexpr long PROCESS_API_ERROR_TERMINATE_FAILED = VPN_STATUS(0x2B, 57);
constexpr long PROCESS_API_ERROR_UNKNOWN = VPN_STATUS(0x2B, 58);

class CProcessApi
{
public:
    // Launch parameters, filled by the caller.
    class ProcessAttributes
    {
    public:
        ProcessAttributes() = default;

        bool bRunAsUser = false;                 // with pUserName: the child becomes that user for good
        const char* pExeDir = nullptr;           // program path = pExeDir + "/" + argv[0]
        const char* pWorkingDir = nullptr;       // the child changes to it
        bool bVerifySignature = false;           // check the program (or the shell's script) first
        const char* pUserName = nullptr;
        const char* const* ppExtraEnv = nullptr;  // null-terminated name=value entries
        bool bDetach = false;                    // run as a grandchild nobody waits for
        const char* pSignerNameB = nullptr;
        const char* pSignerNameA = nullptr;      // expected signers, tried A then B
        const char* pRequiredName = nullptr;     // the name the signature must carry
        uint64_t killDate = DEFAULT_KILL_DATE;   // signatures made before it are refused
        int processId = 0;                       // out: the child, 0 for a detached launch
        const char* pFileVersion = nullptr;
        const char* pDescription = nullptr;      // not read on this platform

        static constexpr uint64_t DEFAULT_KILL_DATE = 1337659200ULL;  // 2012-05-22 04:00 UTC
    };

    static constexpr unsigned int INFINITE_TIMEOUT = 0xFFFFFFFFU;
    // Without a process descriptor the wait looks at the child this often.
    static constexpr unsigned int WAIT_POLL_MS = 20;
    // Terminate: how long a process may take over SIGTERM before it gets SIGKILL, and how
    // long the SIGKILL may take to show.
    static constexpr unsigned int DEFAULT_TERMINATE_GRACE_MS = 5000;
    static constexpr unsigned int DEFAULT_KILL_WAIT_MS = 5000;

    CProcessApi() = default;
    virtual ~CProcessApi() = default;
    CProcessApi(const CProcessApi&) = delete;
    CProcessApi& operator=(const CProcessApi&) = delete;

    // program, then further arguments, then a terminating null.
    virtual long Launch(ProcessAttributes& attributes, const char* program, ...);
    // argv[0] is the program; a null is appended to the caller's vector. 0 when the child
    // was created (failures after the fork show as its exit status: 238 program not found,
    // 239 other exec failure, 255 user switch or set-up failure).
    virtual long Launch(ProcessAttributes& attributes, std::vector<const char*>& argv);

    long SetVerifyFileSignature(IVerifyFileSignature* verifier);

    // 0 with the exit code when the process exited; PROCESS_ABORTED with the signal's
    // number as exit code when a signal ended it; WAIT_TIMEOUT when timeoutMs passed
    // (INFINITE_TIMEOUT: none); WAIT_INTERRUPTED when abortEvent fired. A time-out or an
    // abort leaves the process running.
    long WaitForProcess(int pid, unsigned int& exitCode, CCEvent* abortEvent, bool unused,
                        unsigned int timeoutMs);
    // Restarts the running wait's time-out; while suspended the wait never times out.
    void ResetWaitTimer(bool suspend);

    // SIGTERM, up to the grace period for the process to end, then SIGKILL. 0 when the
    // process is gone; NOTRUNNING for a process that no longer exists or that this process
    // has already reaped (nothing is signalled then).
    long Terminate(int pid);
    void SetTerminateGracePeriod(unsigned int graceMs, unsigned int killWaitMs = DEFAULT_KILL_WAIT_MS);

    // 0 running; NOTRUNNING ended (and reaped now, or before); UNKNOWN on failure.
    long IsRunning(int pid);

    static int GetCurrentProcessId();
    // In: the new priority of the process; out: the previous one.
    long SetThreadPriority(int& priority);
    // The kernel's short name of the process (at most 15 characters).
    long GetProcessPathName(int pid, char* buffer, int length);
    // A new record the caller deletes.
    bool GetProcessInfo(kinfo_proc** out, int pid);
    // Running or sleeping; stopped and zombie processes are not alive.
    bool ProcessIsAlive(int pid);
    // No browser networking helper process exists here: always 0.
    int GetWebKitProcessForBrowser(int browserPid);
    // SIGKILL to every process running exactly this executable (never this process).
    long TerminateProcessByName(const char* executablePath, unsigned long& count);

private:
    // Waits until pid has ended, up to waitMs; true when it is gone.
    bool waitUntilGone(int pid, int pidFd, unsigned int waitMs);

    IVerifyFileSignature* m_pVerifier = nullptr;
    std::mutex m_waitMutex;
    uint32_t m_waitStart = 0;      // guarded by m_waitMutex
    bool m_waitSuspended = false;  // guarded by m_waitMutex
    unsigned int m_terminateGraceMs = DEFAULT_TERMINATE_GRACE_MS;
    unsigned int m_killWaitMs = DEFAULT_KILL_WAIT_MS;
};
