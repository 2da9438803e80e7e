// The downloader of an attempt: decides between the installed (cached) downloader and the
// gateway's script (the remote downloader), builds its one-argument command line, runs it
// with its signature checked on the very bytes that run, waits for it, and reads its exit
// status (0 done, 2 from the cached one: fetch a new downloader, else a failure). While it
// runs, the agent asks for the downloader's arguments (ids 25 and 38): the answer (id 26,
// protected) is built from the attempt only while this attempt's launch is in progress.
//
// The installed downloader runs only while it and every folder above it belong to root and
// are writable by nobody else. The remote script goes into a fresh private folder (mkdtemp,
// 0700), which is removed on every path. The library never changes its own credentials to
// run either (no setuid).
//
// Threads: launchDownloader runs on the connect thread and blocks it; its wait ends within
// one wait step when the manager is stopped or the attempt cancelled. The argument request
// is answered on the IPC thread while the connect thread is blocked in that wait; the answer
// is filled under m_launchLock, which the end of a launch takes too, so the attempt is only
// read while the connect thread cannot change it. A set-uid host program (effective user
// root, real user another) runs no downloader, neither the installed one nor the gateway's
// script.
#pragma once

#include "common/SecureString.h"
#include "ipc/CDnldrArgsTlv.h"

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class CIpcMessage;
class ConnectIfcData;
class ConnectMgr;
class IVerifyFileSignature;

class DownloaderLauncher
{
public:
    // The maker's code-signing team identifier and company name that downloaded code must
    // be signed by.
    static constexpr const char* MAKER_TEAM_ID = "VEXLOTEAM1";
    static constexpr const char* MAKER_COMPANY_NAME = "Vexlo Systems";
    static constexpr unsigned int DEFAULT_WAIT_STEP_MS = 100;

    // What the launcher uses of its surroundings; tests replace it.
    struct Environment {
        std::string installDir;                // empty: the storage path's main path
        // Besides root, the owner the installed downloader and its folders may belong to.
        uid_t trustedOwner = 0;
        std::string tempTemplate = "/tmp/vpnXXXXXX";
        IVerifyFileSignature* verifier = nullptr;  // null: the process-wide verifiers
        unsigned int waitStepMs = DEFAULT_WAIT_STEP_MS;
        // The gateway's offered version into the record's response string, and the
        // downloader script into the record's destination path (status 0 on success).
        // Empty: fetched over the attempt's gateway dialogue.
        std::function<long(ConnectIfcData&)> fetchOfferedVersion;
        std::function<long(ConnectIfcData&)> fetchDownloader;
    };

    explicit DownloaderLauncher(ConnectMgr& mgr);
    DownloaderLauncher(const DownloaderLauncher&) = delete;
    DownloaderLauncher& operator=(const DownloaderLauncher&) = delete;

    void setEnvironment(Environment environment);

    long launchDownloader();
    bool useCachedDownloader();
    int launchCachedDownloader();
    long launchRemoteDownloader(unsigned int& exitStatus);
    std::string buildDownloaderCmdLine(bool cachedDownloader);
    std::string cachedDownloaderPath() const;

    // Answers the agent's request for the downloader's arguments (the request is not read).
    long processDnldrArgsRequest(const CIpcMessage& request);
    // Fills the answer in the order the agent's side expects.
    long fillDnldrArgs(CDnldrArgsTlv& args);
    bool isLaunchInProgress() const { return m_launchInProgress.load(); }

    // The session of an attempt authenticated through the agent (IKEv2), from the agent's
    // authentication-complete request; the answer of such an attempt carries it.
    void setIkev2Session(const std::string& sessionToken, const std::string& profileUri,
                         const std::string& profileHash);
    // The single-sign-on logout URL for an external browser (empty: none); any thread.
    void setExternalSsoLogoutUrl(const std::string& url);

private:
    long fillAggAuth(CDnldrArgsTlv& args);
    long fillSsl(CDnldrArgsTlv& args);
    long fillIkev2(CDnldrArgsTlv& args);
    long fillCommon(CDnldrArgsTlv& args);
    std::string installDir() const;
    long fetchFromGateway(ConnectIfcData& record, bool downloader);

    ConnectMgr& m_mgr;
    Environment m_env;
    std::mutex m_launchLock;  // the launch's start and end, and each answer's fill
    std::atomic<bool> m_launchInProgress{false};  // written under m_launchLock
    // Set on the connect or the IPC thread, read by the answer on the IPC thread.
    std::mutex m_sessionLock;
    SecureString<std::string> m_ikev2SessionToken;  // guarded by m_sessionLock
    std::string m_ikev2ProfileUri;                  // guarded by m_sessionLock
    std::string m_ikev2ProfileHash;                 // guarded by m_sessionLock
    std::string m_externalSsoLogoutUrl;             // guarded by m_sessionLock
};
