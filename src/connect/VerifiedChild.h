// One program the connection manager starts on the gateway's behalf (the downloader, the
// posture stub): launched with its signature checked by the process launcher on the bytes
// that run, then waited for in steps so that a stop or cancellation of the manager ends
// the wait and the program.
//
// Threads: the caller's (the connect thread); the release is read from the manager's
// atomic flags.
#pragma once

#include <string>
#include <vector>

class CProcessApi;
class ConnectMgr;
class IVerifyFileSignature;

class VerifiedChild
{
public:
    // verifier null: the process-wide verifiers. signers: tried in order (at most two).
    // The launcher's status (SetVerifyFileSignature's failure logged here); pid out.
    static long Launch(CProcessApi& process, IVerifyFileSignature* verifier,
                       const std::vector<const char*>& signers, std::vector<const char*> argv, int& pid);
    // The wait's status; PROCESS_API_ERROR_WAIT_INTERRUPTED (and the program terminated)
    // when the manager releases its waits first.
    static long Wait(CProcessApi& process, int pid, ConnectMgr& mgr, unsigned int stepMs, unsigned int& exitCode);
    // True (and logged) when the host program runs set-uid root (effective user root, real
    // user another): the downloader (installed or the gateway's) and the posture module are
    // then not run at all, since they would run as root. what names the code for the log.
    static bool RefuseSetUidHost(const char* what);
};
