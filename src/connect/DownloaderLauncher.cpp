// The downloader of an attempt. See DownloaderLauncher.h.
#include "connect/DownloaderLauncher.h"

#include "certs/CertObj.h"
#include "common/CAppLog.h"
#include "common/CHModuleMgr.h"
#include "common/CInstanceSmartPtr.h"
#include "common/CProcessApi.h"
#include "common/CStoragePath.h"
#include "common/IVerifyFileSignature.h"
#include "common/Version.h"
#include "connect/ConnectMgr.h"
#include "connect/ErrorTableConnectMgr.h"
#include "connect/IConnectMgrHost.h"
#include "connect/VerifiedChild.h"
#include "gateway/CConfigCookie.h"
#include "gateway/ConnectIfc.h"
#include "gateway/ConnectIfcData.h"
#include "gateway/ErrorTableConnectIfc.h"
#include "gateway/PackageFileReader.h"
#include "ipc/CCertificateInfoTlv.h"
#include "ipc/CIpcMessage.h"
#include "ipc/ProxyIfc.h"
#include "ipc/TlvStatus.h"
#include "net/URL.h"
#include "prefs/PreferenceMgr.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

// Chooses and runs the downloader of a connection attempt, and answers the request for that
// downloader's arguments. launchDownloader asks useCachedDownloader first; the installed program
// runs if that says yes, and its exit status 2 leads on to the gateway's script, fetched into a
// temporary folder. Both launches block their caller in VerifiedChild::Wait under a LaunchMark,
// while processDnldrArgsRequest fills the answer from the attempt record on another thread.
// m_launchLock keeps a launch from ending during that fill, and m_sessionLock separately guards
// the session values handed in through the setters.
constexpr const char* kDownloaderBundle = "skelvane.app/Contents/MacOS/";
constexpr const char* kDownloaderName = "skelvane";
constexpr const char* kRemoteScriptName = "/skelvane.sh";
constexpr const char* kInstalledVersionFile = "update.txt";

// Marks the launch as in progress for its whole duration. The end waits for an answer
// being filled on the IPC thread: the attempt stays as it is until that answer is built.
class LaunchMark
{
public:
    // The lock is taken only to set the flag and not for the whole launch, so that an answer can
    // take the same lock while the downloader runs.
    LaunchMark(std::mutex& lock, std::atomic<bool>& flag) : m_lock(lock), m_flag(flag)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_flag.store(true);
    }
    ~LaunchMark()
    {
        // Blocks while processDnldrArgsRequest holds the lock for a fill. Locals declared before
        // the mark, such as the remote launch's TempDownloadDir, are destroyed after it, so the
        // folder goes only once the flag is down.
        std::lock_guard<std::mutex> guard(m_lock);
        m_flag.store(false);
    }
    LaunchMark(const LaunchMark&) = delete;
    LaunchMark& operator=(const LaunchMark&) = delete;

private:
    std::mutex& m_lock;
    std::atomic<bool>& m_flag;
};

// The remote downloader's private folder and script, removed on every path.
class TempDownloadDir
{
public:
    // mkdtemp writes the chosen name over the closing XXXXXX of its argument, so the template is
    // taken by value: "/tmp/vpnXXXXXX" may become "/tmp/vpnA1b2C3".
    explicit TempDownloadDir(std::string templ) : m_path(std::move(templ))
    {
        // An empty path is the sign of failure: launchRemoteDownloader tests for it, and the
        // destructor then removes nothing.
        if (mkdtemp(m_path.data()) == nullptr) m_path.clear();
    }
    ~TempDownloadDir()
    {
        if (m_path.empty()) return;
        (void)unlink((m_path + kRemoteScriptName).c_str());
        // rmdir removes only an empty folder, so the script has to be unlinked first. The unlink
        // result is ignored, since a failed fetch may have left no script.
        if (rmdir(m_path.c_str()) != 0) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "rmdir of the downloader folder failed: %s", strerror(errno));
        }
    }
    TempDownloadDir(const TempDownloadDir&) = delete;
    TempDownloadDir& operator=(const TempDownloadDir&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// A zero address becomes an empty string, so the answer carries empty text for an address the
// attempt does not have.
std::string addressText(const CIPAddr& address)
{
    return address.isZero() ? std::string() : std::string(address.getIPAddrStr());
}

// A setter's failure is logged with its name and ends the fill.
long checked(long rc, const char* setter)
{
    // The status is handed back unchanged, so callers can wrap each setter and chain them on rc ==
    // 0; the first failure is the one logged and returned.
    if (rc != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, setter, rc);
    return rc;
}

}  // namespace

DownloaderLauncher::DownloaderLauncher(ConnectMgr& mgr) : m_mgr(mgr) {}

// A launch reads m_env without a lock, so it must be replaced only while no launch is running.
void DownloaderLauncher::setEnvironment(Environment environment)
{
    m_env = std::move(environment);
}

long DownloaderLauncher::fetchFromGateway(ConnectIfcData& record, bool downloader)
{
    ConnectIfc* dialogue = m_mgr.getConnectIfc();
    if (dialogue == nullptr) {
        return CONNECTIFC_ERROR_NOT_INITIALIZED;
    }
    // A request of the attempt: the attempt's end ends the transfer too, not only the wait for
    // the program.
    return m_mgr.requestOnDialogue(*dialogue, ConnectAttempt::Send::STEP, [dialogue, &record, downloader] {
        // The two requests leave their results in different places: the version text in the
        // record's response string, the script in the file named by the record's destination path.
        return downloader ? dialogue->getDownloader(record) : dialogue->getUpdateFileContent(record);
    });
}

std::string DownloaderLauncher::installDir() const
{
    // Callers append "bin/" or the version file's name directly, so a configured folder gets its
    // closing slash here: "/opt/app" gives "/opt/app/".
    if (!m_env.installDir.empty()) {
        return m_env.installDir.back() == '/' ? m_env.installDir : m_env.installDir + "/";
    }
    CInstanceSmartPtr<CStoragePath> paths;
    return paths ? paths->GetMainPath() : std::string();
}

std::string DownloaderLauncher::cachedDownloaderPath() const
{
    return installDir() + "bin/" + kDownloaderBundle + kDownloaderName;
}

// ---- choosing and running ----------------------------------------------------------------

long DownloaderLauncher::launchDownloader()
{
    const ConnectIfcData& record = m_mgr.getConnectIfcData();
    if (useCachedDownloader()) {
        const int exitStatus = launchCachedDownloader();
        // Status 0 ends the launch and 2 falls through to the gateway's script. Anything else,
        // including the 1 that launchCachedDownloader returns for its own failures, is an error,
        // and no script is fetched.
        if (exitStatus == 0) return 0;
        if (exitStatus != 2) return CONNECTMGR_ERROR_UNEXPECTED;
    }
    // useCachedDownloader says true for this same condition, so the usual way here is a cached run
    // that ended with 2: a new downloader is wanted, but there is no package URI to fetch it from.
    if (!record.m_aggAuthFlag.empty() && record.m_aggAuthBasePackageUri.empty()) {
        return CONNECTMGR_ERROR_NO_REMOTE_DOWNLOADER;
    }
    // The exit status is not looked at afterwards, because launchRemoteDownloader already turns a
    // nonzero one into an error code.
    unsigned int exitStatus = 1;
    const long rc = launchRemoteDownloader(exitStatus);
    if (rc != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::launchRemoteDownloader", rc);
    return rc;
}

bool DownloaderLauncher::useCachedDownloader()
{
    ConnectIfcData& record = m_mgr.getConnectIfcData();
    // Decided before any request is made: without a base package URI there is no script to choose,
    // so asking for the offered version would be pointless.
    if (!record.m_aggAuthFlag.empty() && record.m_aggAuthBasePackageUri.empty()) return true;

    std::string offered;
    if (record.hasAvailableVersion()) {
        offered = record.getAvailableVersion();
    } else {
        // This writes to the record, so it must be over before a LaunchMark is set; from then on
        // the other thread may read the record.
        const long rc = m_env.fetchOfferedVersion ? m_env.fetchOfferedVersion(record) : fetchFromGateway(record, false);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectIfc::getUpdateFileContent", rc);
            return false;
        }
        offered = record.getResponseString();
    }

    // The preference is looked up only after the offered version is known, so a failed fetch gives
    // false even when automatic updates are disabled. A preference that cannot be read decides
    // nothing, and the version comparison below does.
    CInstanceSmartPtr<PreferenceMgr> preferences;
    if (!preferences) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
    } else {
        std::string autoUpdate;
        const long rc = preferences->getPreferenceValue(AutoUpdate, autoUpdate);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getPreferenceValue", rc);
        } else if (autoUpdate == PreferenceBase::PreferenceDisabled) {
            return true;
        }
    }

    // The offer may be a response body that ends in a line break, so it is trimmed before the test
    // for empty and the comparison.
    offered = PackageFileReader::TrimLineEnds(offered);
    if (offered.empty()) return false;
    std::string installed;
    // An installed version that is missing, unreadable or empty cannot be compared, so the
    // gateway's script is chosen, as it is for an empty offer.
    if (!PackageFileReader::ReadVersionFile(installDir() + kInstalledVersionFile, installed) || installed.empty()) {
        return false;
    }
    // Both versions are split at dots or commas. An offer of 5.1.0 against an installed 5,1,0
    // compares as 0 and keeps the installed downloader; against an installed 5.0.0 it is greater,
    // so the result is false and the script is fetched.
    return Version(offered, ".,").compare(Version(installed, ".,")) <= 0;
}

int DownloaderLauncher::launchCachedDownloader()
{
    const std::string path = cachedDownloaderPath();
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        // Copied at once, because later library calls may overwrite errno and the log line needs
        // both the number and its text.
        const int error = errno;
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "stat of the cached downloader failed: %d %s", error, strerror(error));
        // This method's own failures give 1 and not 2, because 2 would make launchDownloader go on
        // to fetch the gateway's script.
        return 1;
    }
    const std::string cmd = buildDownloaderCmdLine(true);
    if (cmd.empty()) return 1;
    // Even the installed downloader would run as root in a set-uid host; and it runs only
    // while nobody but root (and the trusted owner) could have changed it or its folders.
    if (VerifiedChild::RefuseSetUidHost("downloader")) return 1;
    std::string resolved;
    std::string reason;
    if (!CHModuleMgr::IsTrustedLocation(path.c_str(), m_env.trustedOwner, resolved, reason)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Refusing to run the installed downloader %s: %s", path.c_str(),
                      reason.c_str());
        return 1;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Launching Cached Downloader:\npath: '%s'\ncmd:  '%s'", path.c_str(),
                  cmd.c_str());
    // The arguments request is answered from here on: the attempt record is no longer
    // written (the version and script fetches are over), and the mark's store orders those
    // writes before the IPC thread's reads.
    LaunchMark mark(m_launchLock, m_launchInProgress);
    CProcessApi process;
    int pid = 0;
    // The list holds the program's path and then the whole command line as one single argument.
    // Only the team identifier is passed for the signature here, while the remote launch passes
    // the company name too.
    if (VerifiedChild::Launch(process, m_env.verifier, {MAKER_TEAM_ID}, {path.c_str(), cmd.c_str()}, pid) != 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to launch the cached downloader");
        return 1;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Successfully launched the cached downloader");
    unsigned int exitCode = 1;
    if (VerifiedChild::Wait(process, pid, m_mgr, m_env.waitStepMs, exitCode) != 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failure in waiting for cached downloader, pid: %d", pid);
        // A failed wait, an interrupted one included, must not pass for exit status 0 or 2,
        // whatever the variable holds by then.
        exitCode = 1;
    }
    if (exitCode == 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Cached Downloader terminated normally");
    } else if (exitCode == 2) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Cached Downloader terminated - get new Downloader");
    } else {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Cached Downloader terminated abnormally");
    }
    return static_cast<int>(exitCode);
}

long DownloaderLauncher::launchRemoteDownloader(unsigned int& exitStatus)
{
    // The caller sees a failure until the script's own exit status is known; each return before
    // that leaves the value at 1.
    exitStatus = 1;
    if (!CInstanceSmartPtr<CStoragePath>()) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<CStoragePath>", CSTORAGEPATH_ERROR_NO_INSTANCE);
        return CSTORAGEPATH_ERROR_NO_INSTANCE;
    }
    ConnectIfcData& record = m_mgr.getConnectIfcData();
    // Tested before a folder is made or anything is fetched. Without a dialogue the test is
    // skipped, and fetchFromGateway then fails with its own status unless fetchDownloader is set.
    if (ConnectIfc* dialogue = m_mgr.getConnectIfc(); dialogue != nullptr && dialogue->isHttpNotAllowed()) {
        return CONNECTMGR_ERROR_HTTPS_NOT_ALLOWED;
    }
    // Declared ahead of everything that uses the script, so that it is destroyed after them,
    // whichever return is taken.
    TempDownloadDir folder(m_env.tempTemplate);
    if (folder.path().empty()) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "mkdtemp", GLOBAL_ERROR_UNEXPECTED);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // The fetch takes its target from the record, so the path has to be set first, for example
    // "/tmp/vpnA1b2C3/skelvane.sh".
    record.setDestFilePath(folder.path() + kRemoteScriptName);
    long rc = m_env.fetchDownloader ? m_env.fetchDownloader(record) : fetchFromGateway(record, true);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectIfc::getDownloader", rc);
        return rc;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Successfully downloaded the downloader.");
    const std::string script = record.getDestFilePath();
    const std::string cmd = buildDownloaderCmdLine(false);
    if (cmd.empty()) {
        // Nothing ran: that is no success.
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::buildDownloaderCmdLine", CONNECTMGR_ERROR_UNEXPECTED);
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    if (VerifiedChild::RefuseSetUidHost("downloader")) return CONNECTMGR_ERROR_UNEXPECTED;
    CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Launching Remote Downloader:\npath: '%s'\ncmd:  '%s'", script.c_str(),
                  cmd.c_str());
    LaunchMark mark(m_launchLock, m_launchInProgress);  // as for the cached downloader
    CProcessApi process;
    int pid = 0;
    // The shell is the program and the script its first argument, so the script file needs no
    // execute permission of its own. The command line follows as one argument, which the script
    // sees as its first parameter.
    rc = VerifiedChild::Launch(process, m_env.verifier, {MAKER_TEAM_ID, MAKER_COMPANY_NAME},
                               {"/bin/sh", script.c_str(), cmd.c_str()}, pid);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CProcessApi::Launch", rc, "Failed to launch the downloader.");
        return rc;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Successfully launched the downloader.");
    unsigned int exitCode = 1;
    rc = VerifiedChild::Wait(process, pid, m_mgr, m_env.waitStepMs, exitCode);
    // Stopping the manager or cancelling the attempt ends the wait this way. It is logged as
    // information, and the status is returned unchanged so that callers can tell it from a real
    // failure.
    if (rc == PROCESS_API_ERROR_WAIT_INTERRUPTED) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Downloader wait interrupted.");
        return rc;
    }
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CProcessApi::WaitForProcess", rc,
                              "Failure in waiting for downloader.");
        return rc;
    }
    exitStatus = exitCode;
    // Status 2 has no special meaning here, unlike for the cached downloader: any nonzero exit is
    // an abnormal end, as there is no further downloader to turn to.
    if (exitCode != 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Downloader terminated abnormally");
        return CONNECTMGR_ERROR_DOWNLOADER_ABNORMAL_EXIT;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Downloader terminated normally.");
    return 0;
}

std::string DownloaderLauncher::buildDownloaderCmdLine(bool cachedDownloader)
{
    const ConnectIfcData& record = m_mgr.getConnectIfcData();
    // An empty result tells both launch methods not to start anything. The URL and the auth cookie
    // are needed in each case; the config cookie only when m_aggAuthFlag is empty, since fillSsl
    // parses it and fillAggAuth does not use it.
    if (record.getURL().empty() || record.getAuthCookie().empty() ||
        (record.m_aggAuthFlag.empty() && record.getConfigCookie().empty())) {
        return std::string();
    }
    IConnectMgrHost& api = m_mgr.getApi();
    const char* code = "mc";
    // The first mode that applies wins, so the order of the tests matters if several are set; "mc"
    // stays when none of the three is.
    if (api.isOperatingMode(OM_START_BEFORE_LOGON)) {
        code = "vg";
    } else if (api.isOperatingMode(OM_GUI)) {
        code = "gc";
    } else if (api.isOperatingMode(OM_CLI)) {
        code = "tc";
    }
    // The double quotes are part of the text and tabs separate the fields, which keeps it one
    // argument. In GUI mode the cached downloader gets -ipc, tab, gc, tab, -cd between the quotes;
    // the remote one gets the same without the last tab and -cd.
    return std::string("\"-ipc\t") + code + (cachedDownloader ? "\t-cd" : "") + "\"";
}

// ---- the downloader's arguments ----------------------------------------------------------

long DownloaderLauncher::processDnldrArgsRequest(const CIpcMessage& /*request*/)
{
    // Held until the answer is built: the launch cannot end, and the connect thread cannot
    // go on to change the attempt, while it is read here.
    std::unique_lock<std::mutex> launch(m_launchLock);
    if (!m_launchInProgress.load()) {
        // Only the downloader this attempt launched may learn the session.
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "ConnectMgr::processDnldrArgsRequest",
                              CONNECTMGR_ERROR_UNEXPECTED, "no downloader launch in progress: not answered");
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    long rc = 0;
    // The constructor reports through rc, so rc has to be tested before args is used.
    CDnldrArgsTlv args(rc, CDnldrArgsTlv::defaultFactory());
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CDnldrArgsTlv::CDnldrArgsTlv", rc);
        return rc;
    }
    rc = fillDnldrArgs(args);
    if (rc != 0) return rc;
    CIpcMessage* built = nullptr;
    rc = args.getIpcMessage(built);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CIPCTLV::getIpcMessage", rc);
        return rc;
    }
    CIpcMessagePtr message(built);
    // What the answer needs is in the message by now, so the lock is let go before the send;
    // otherwise the end of the launch would have to wait for the send as well.
    launch.unlock();
    rc = m_mgr.getAgentIfc().SendIpcMessageToAgent(*message);
    if (rc != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "AgentIfc::SendIpcMessageToAgent", rc);
    return rc;
}

long DownloaderLauncher::fillDnldrArgs(CDnldrArgsTlv& args)
{
    long rc = 0;
    // m_aggAuthFlag is tested before the connection type, so an attempt that has it set is filled
    // by fillAggAuth even when its type is IKEv2 or SSL.
    if (!m_mgr.getConnectIfcData().m_aggAuthFlag.empty()) {
        rc = fillAggAuth(args);
    } else if (m_mgr.getConnectionType() == ConnectMgr::CONNECTION_TYPE_IKEV2) {
        rc = fillIkev2(args);
    } else if (m_mgr.getConnectionType() == ConnectMgr::CONNECTION_TYPE_SSL) {
        rc = fillSsl(args);
    } else {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "ConnectMgr::processDnldrArgsRequest",
                              CONNECTMGR_ERROR_UNEXPECTED, "connection type %d", m_mgr.getConnectionType());
        rc = CONNECTMGR_ERROR_UNEXPECTED;
    }
    // The common part is added only when the specific part succeeded, and either failure makes
    // processDnldrArgsRequest return without sending anything.
    return rc != 0 ? rc : fillCommon(args);
}

long DownloaderLauncher::fillAggAuth(CDnldrArgsTlv& args)
{
    AggAuth& aggAuth = m_mgr.getAggAuth();
    ConnectIfcData& record = m_mgr.getConnectIfcData();
    long rc = checked(args.SetConfigXml(aggAuth.getConfigStr()), "CDnldrArgsTlv::SetConfigXml");
    if (rc == 0) rc = checked(args.SetSessionToken(aggAuth.getSessionToken()), "CDnldrArgsTlv::SetSessionToken");
    if (rc == 0) rc = checked(args.SetSessionID(aggAuth.getSessionId()), "CDnldrArgsTlv::SetSessionID");
    if (rc == 0) {
        rc = checked(args.SetGatewayURL(ConnectIfc::getBaseURLFromAggConfig(record)), "CDnldrArgsTlv::SetGatewayURL");
    }
    if (rc == 0) rc = checked(args.SetOperatingMode(DNLDR_OPERATING_MODE_AGGAUTH), "CDnldrArgsTlv::SetOperatingMode");
    std::string logoutUrl;
    {
        // Copied out under the lock, because the setter may run on any thread, and used after it,
        // so the lock is not held during the calls below.
        std::lock_guard<std::mutex> guard(m_sessionLock);
        logoutUrl = m_externalSsoLogoutUrl;
    }
    // A stored logout URL is left out unless the record says that an external browser is used. The
    // log gets the redacted form of the URL.
    if (rc == 0 && !logoutUrl.empty() && record.isSsoBrowserModeExternal()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_TRACE, "set external logout url into dnldrArgsTlv %s",
                  URL::Redacted(logoutUrl).c_str());
        rc = checked(args.SetExternalSSOLogoutUrl(logoutUrl), "CDnldrArgsTlv::SetExternalSSOLogoutUrl");
    }
    if (rc == 0) {
        rc = checked(args.SetAlternativeProfileName(m_mgr.getAlternativeProfileName()),
                     "CDnldrArgsTlv::SetAlternativeProfileName");
    }
    return rc;
}

long DownloaderLauncher::fillSsl(CDnldrArgsTlv& args)
{
    const ConnectIfcData& record = m_mgr.getConnectIfcData();
    long rc = checked(args.SetSessionToken(record.getAuthCookie()), "CDnldrArgsTlv::SetSessionToken");
    if (rc == 0) rc = checked(args.SetGatewayURL(record.getURL()), "CDnldrArgsTlv::SetGatewayURL");
    if (rc != 0) return rc;
    CConfigCookie cookie;
    rc = cookie.ParseConfigCookie(record.getConfigCookie());
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CConfigCookie::ParseConfigCookie", rc);
        return rc;
    }
    // Ties a cookie field to the setter that takes it and to the name its failure is logged under,
    // so another field needs just one more row.
    struct Entry {
        long (CDnldrArgsTlv::*set)(const std::string&);
        KVN_CFG_COOKIE_NAME name;
        const char* setter;
    };
    static const Entry entries[] = {
        {&CDnldrArgsTlv::SetBaseURI, KVN_CFG_COOKIE_BU, "CDnldrArgsTlv::SetBaseURI"},
        {&CDnldrArgsTlv::SetServerCertHash, KVN_CFG_COOKIE_SH, "CDnldrArgsTlv::SetServerCertHash"},
        {&CDnldrArgsTlv::SetOptionalModules, KVN_CFG_COOKIE_M, "CDnldrArgsTlv::SetOptionalModules"},
        {&CDnldrArgsTlv::SetProfileURI, KVN_CFG_COOKIE_FU, "CDnldrArgsTlv::SetProfileURI"},
        {&CDnldrArgsTlv::SetProfileHash, KVN_CFG_COOKIE_FH, "CDnldrArgsTlv::SetProfileHash"},
        {&CDnldrArgsTlv::SetL10nURI, KVN_CFG_COOKIE_LU, "CDnldrArgsTlv::SetL10nURI"},
    };
    // No row is skipped: each setter gets whatever the cookie gives for its name. The first
    // failure ends the fill and leaves the later rows unset.
    for (const Entry& entry : entries) {
        rc = checked((args.*entry.set)(cookie.GetCfgCookieValue(entry.name)), entry.setter);
        if (rc != 0) return rc;
    }
    return checked(args.SetOperatingMode(DNLDR_OPERATING_MODE_STANDARD), "CDnldrArgsTlv::SetOperatingMode");
}

void DownloaderLauncher::setIkev2Session(const std::string& sessionToken, const std::string& profileUri,
                                         const std::string& profileHash)
{
    // All three values change under one lock, so fillIkev2 cannot pair a new token with an old
    // profile.
    std::lock_guard<std::mutex> guard(m_sessionLock);
    m_ikev2SessionToken = SecureString<std::string>(sessionToken);
    m_ikev2ProfileUri = profileUri;
    m_ikev2ProfileHash = profileHash;
}

void DownloaderLauncher::setExternalSsoLogoutUrl(const std::string& url)
{
    std::lock_guard<std::mutex> guard(m_sessionLock);
    m_externalSsoLogoutUrl = url;
}

long DownloaderLauncher::fillIkev2(CDnldrArgsTlv& args)
{
    std::string profileUri;
    std::string profileHash;
    SecureString<std::string> token;
    {
        // The three values are copied together, so they belong to the same session even if
        // setIkev2Session runs again during the setters below.
        std::lock_guard<std::mutex> guard(m_sessionLock);
        token = m_ikev2SessionToken;
        profileUri = m_ikev2ProfileUri;
        profileHash = m_ikev2ProfileHash;
    }
    long rc = checked(args.SetSessionToken(std::string(token.c_str())), "CDnldrArgsTlv::SetSessionToken");
    if (rc == 0) rc = checked(args.SetProfileURI(profileUri), "CDnldrArgsTlv::SetProfileURI");
    if (rc == 0) rc = checked(args.SetProfileHash(profileHash), "CDnldrArgsTlv::SetProfileHash");
    if (rc == 0) rc = checked(args.SetGatewayURL(m_mgr.getConnectIfcData().getURL()), "CDnldrArgsTlv::SetGatewayURL");
    if (rc == 0) rc = checked(args.SetOperatingMode(DNLDR_OPERATING_MODE_STANDARD), "CDnldrArgsTlv::SetOperatingMode");
    return rc;
}

long DownloaderLauncher::fillCommon(CDnldrArgsTlv& args)
{
    ConnectIfcData& record = m_mgr.getConnectIfcData();
    std::string primary = addressText(record.m_primaryHostAddr);
    std::string secondary = addressText(record.m_secondaryHostAddr);
    if (!record.m_usePeerPrimaryIPAddress) std::swap(primary, secondary);
    long rc = checked(args.SetGatewayPrimaryIPAddress(primary), "CDnldrArgsTlv::SetGatewayPrimaryIPAddress");
    if (rc == 0) {
        rc = checked(args.SetGatewaySecondaryIPAddress(secondary), "CDnldrArgsTlv::SetGatewaySecondaryIPAddress");
    }
    if (rc != 0) return rc;

    // Read once, so that the state tested is also the state sent. Any state but these three ends
    // the fill with an error, and no answer goes out.
    const STATE state = m_mgr.getAgentIfc().getCurrentState();
    if (state != STATE_CONNECTING && state != STATE_DISCONNECTED && state != STATE_AUTHENTICATING) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "ConnectMgr::processDnldrArgsRequest",
                              CONNECTMGR_ERROR_UNEXPECTED, "Unexpected tunnel state");
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    rc = checked(args.SetTunnelState(state), "CDnldrArgsTlv::SetTunnelState");
    if (rc == 0) rc = checked(args.SetConnectionType(record.m_protocolType), "CDnldrArgsTlv::SetConnectionType");
    if (rc != 0) return rc;

    const bool determineProxy = record.getDetermineProxy();
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Determine proxy: %s", determineProxy ? "true" : "false");
    rc = args.SetDetermineProxy(determineProxy);
    // For both proxy settings a missing attribute is tolerated and turned into success, which is
    // why they are not wrapped in checked directly: it would log a failure. Any other status ends
    // the fill below.
    if (rc == TLV_ERROR_NO_ATTRIBUTE) rc = 0;
    if (rc == 0) rc = args.SetProxyString(record.getCachedProxyString());
    if (rc == TLV_ERROR_NO_ATTRIBUTE) rc = 0;
    if (checked(rc, "CDnldrArgsTlv::SetProxyString") != 0) return rc;

    if (const ProxyIfc* proxy = record.getProxy()) {
        rc = checked(proxy->transferToDnldrArgsTlv(args), "ProxyIfc::transferToDnldrArgsTlv");
        if (rc != 0) return rc;
    }
    if (CertObj* cert = record.getClientAuthCert()) {
        CCertificateInfoTlv info;
        rc = checked(cert->GetCertificateInfo(info, true), "CertObj::GetCertificateInfo");
        if (rc == 0) rc = checked(args.SetCertificateInfo(info), "CDnldrArgsTlv::SetCertificateInfo");
        if (rc != 0) return rc;
    }
    // Needs both the request for several certificates and a second certificate in the record; if
    // either is missing, this part is left out and the fill goes on.
    if (record.m_multiCertAuthRequested && record.hasAggAuthClientCert()) {
        CCertificateInfoTlv info;
        rc = checked(record.getAggAuthClientCert()->GetCertificateInfo(info, false), "CertObj::GetCertificateInfo");
        if (rc == 0) rc = checked(args.SetAggAuthCertificateInfo(info), "CDnldrArgsTlv::SetAggAuthCertificateInfo");
        if (rc != 0) return rc;
    }
    return checked(args.SetSGFriendlyHostName(m_mgr.getConnectHost()), "CDnldrArgsTlv::SetSGFriendlyHostName");
}
