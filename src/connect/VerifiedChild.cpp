// A program started on the gateway's behalf. See VerifiedChild.h.
#include "connect/VerifiedChild.h"

#include "certs/CVerifyFileSignatureCollective.h"
#include "common/CAppLog.h"
#include "common/CProcessApi.h"
#include "common/IVerifyFileSignature.h"
#include "connect/ConnectMgr.h"

#include <unistd.h>

// Starts a program through CProcessApi with signature checking switched on, and supervises it
// until it ends or the manager gives up. Launch() must come first, since Wait() needs the pid it
// hands out; the process object is the caller's in both. RefuseSetUidHost() stands apart as a
// check on the host program's user ids.
long VerifiedChild::Launch(CProcessApi& process, IVerifyFileSignature* verifier,
                           const std::vector<const char*>& signers, std::vector<const char*> argv, int& pid)
{
    CVerifyFileSignatureCollective collective;  // the process-wide verifiers, each once
    if (verifier == nullptr) verifier = &collective;
    long rc = process.SetVerifyFileSignature(verifier);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CProcessApi::SetVerifyFileSignature", rc);
        return rc;
    }
    CProcessApi::ProcessAttributes attributes;
    attributes.bVerifySignature = true;
    attributes.pSignerNameA = signers.empty() ? nullptr : signers[0];
    attributes.pSignerNameB = signers.size() > 1 ? signers[1] : nullptr;
    attributes.killDate = IVerifyFileSignature::DEFAULT_KILL_DATE;
    rc = process.Launch(attributes, argv);
    // Copied whatever the launch returned, so test the status before using pid.
    pid = attributes.processId;
    return rc;
}

long VerifiedChild::Wait(CProcessApi& process, int pid, ConnectMgr& mgr, unsigned int stepMs, unsigned int& exitCode)
{
    for (;;) {
        // Waits one step at a time, so a release is noticed after at most about stepMs. It is
        // looked at only after a timeout: a program that has already ended reports its own result.
        const long rc = process.WaitForProcess(pid, exitCode, nullptr, false, stepMs);
        if (rc != PROCESS_API_ERROR_WAIT_TIMEOUT) return rc;
        if (mgr.isWaitReleased()) {
            // The attempt is over: its program goes too.
            (void)process.Terminate(pid);
            return PROCESS_API_ERROR_WAIT_INTERRUPTED;
        }
    }
}

bool VerifiedChild::RefuseSetUidHost(const char* what)
{
    // Effective root with another real user is the refused case; a program started by root itself
    // has both ids 0 and passes.
    if (geteuid() != 0 || getuid() == 0) return false;
    CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                  "Refusing to run the %s: this program runs set-uid root for user id %u, and the downloader and "
                  "posture code never run with root's rights",
                  what, static_cast<unsigned int>(getuid()));
    return true;
}
