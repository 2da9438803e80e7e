// The posture module of an attempt. See PostureLauncher.h.
#include "connect/PostureLauncher.h"

#include "certs/CVerifyFileSignatureCms.h"
#include "certs/CVerifyFileSignatureCollective.h"
#include "certs/CertObj.h"
#include "common/CAppLog.h"
#include "common/CHModuleMgr.h"
#include "common/SecureString.h"
#include "common/IVerifyFileSignature.h"
#include "connect/ConnectMgr.h"
#include "connect/DownloaderLauncher.h"
#include "connect/IConnectMgrHost.h"
#include "connect/VerifiedChild.h"
#include "gateway/ConnectIfc.h"
#include "gateway/ConnectIfcData.h"
#include "gateway/ErrorTableConnectIfc.h"
#include "ipc/ProxyIfc.h"
#include "net/CIPAddr.h"
#include "net/URL.h"
#include "platform/CScopedFd.h"
#include "platform/CSealedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

using namespace PostureModuleApi;

// onPvhState logs the library's error, warning and information texts under these ids. A user
// status has no id here: its text goes to the record and, while the token is polled, to the user.
constexpr Logging::MessageID kVantlookErrorMessage = 3004;
constexpr Logging::MessageID kVantlookWarningMessage = 3003;
constexpr Logging::MessageID kVantlookInformationMessage = 3030;

// Shown when prelogin returns PVH_RESULT_NETWORK, so that the user is told to retry; every other
// non-zero prelogin result gets the general prelogin text.
constexpr const char* kSlowNetworkText =
    "Posture Assessment: Connection attempt has failed due to a slow network connection or network related "
    "issue. Please retry the connection.";

// Posture API states the callback moves between.
constexpr PVHApiStateType kPvhApiStateWaiting = PVHApiStateType{1};
// Reached only from the waiting state, and onPvhState does not leave it again.
constexpr PVHApiStateType kPvhApiStateRunning = PVHApiStateType{2};

// The one library handle of the process; ConnectMgr::sm_PVHMod points at it while it holds
// a library.
CHModuleMgr& libraryHolder()
{
    // A function-local static is built on first use and keeps one address, so sm_PVHMod can point
    // at it through any number of loads and unloads.
    static CHModuleMgr holder;
    return holder;
}

// Goes together with setting sm_PVHMod to null. Once the library is unloaded its functions are no
// longer mapped, and a pointer left here would lead a later call into that memory.
void clearEntryPoints()
{
    ConnectMgr::sm_pvh_init = nullptr;
    ConnectMgr::sm_pvh_setarg = nullptr;
    ConnectMgr::sm_pvh_prelogin = nullptr;
    ConnectMgr::sm_pvh_run = nullptr;
    ConnectMgr::sm_pvh_free = nullptr;
}

// A non-empty regular file its owner may read.
bool fileIsReadable(const std::string& path)
{
    // stat follows a link, while copyNewFile refuses one, so a link to a good library passes this
    // test and then fails at the copy. The mode test looks at the owner's read bit, not at whether
    // this process can open the file.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
           (info.st_mode & S_IRUSR) != 0;
}

// Copies source (no links followed) to a new file target (exclusive, no link followed);
// false with the reason logged.
bool copyNewFile(const std::string& source, const std::string& target, mode_t mode)
{
    // The type is tested with fstat on the open descriptor, so the file tested is the file read,
    // even if the name is changed in between. O_NOFOLLOW covers just the last part of the path.
    CScopedFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!in || ::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "cannot open %s: %s", source.c_str(), strerror(errno));
        return false;
    }
    // O_EXCL makes an existing target an error, so nothing is overwritten. The umask may take bits
    // away from mode. A failure later in the copy leaves a partial target, which the caller has to
    // remove.
    CScopedFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!out) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "cannot create %s: %s", target.c_str(), strerror(errno));
        return false;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "reading %s failed: %s", source.c_str(), strerror(errno));
            return false;
        }
        // write may take less than it was given. With got = 65536 and a first write of 40000, done
        // becomes 40000 and the next write offers the remaining 25536 bytes from that offset.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out.get(), buffer + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            // A write of 0 bytes counts as a failure too; otherwise done would stand still and the
            // loop would not end.
            if (put <= 0) {
                CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "writing %s failed: %s", target.c_str(), strerror(errno));
                return false;
            }
            done += put;
        }
    }
    // Some write errors are reported only at close, so its result decides whether the copy counts
    // as complete.
    return out.close() == 0;
}

// A private folder (mkdtemp, 0700) holding the copy that is checked and loaded, with the
// library's detached signature beside it when it has one; removed with both when the load
// is done (a loaded library needs no file).
class PrivateCopy
{
public:
    // Taken by value because mkdtemp overwrites the X's of the template in place. Afterwards
    // m_folder holds the real name, or is empty when no folder could be made, which copyFrom turns
    // into its own failure.
    explicit PrivateCopy(std::string templ) : m_folder(std::move(templ))
    {
        if (mkdtemp(m_folder.data()) == nullptr) m_folder.clear();
    }
    ~PrivateCopy()
    {
        if (m_folder.empty()) return;
        // A listed file may not exist, since names are listed before the copy is tried; the result
        // of unlink is therefore ignored. rmdir needs an empty folder, so a file put here without
        // being listed in m_files would keep the folder on disk.
        for (const std::string& file : m_files) (void)unlink(file.c_str());
        if (rmdir(m_folder.c_str()) != 0) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "rmdir of the posture load folder failed: %s", strerror(errno));
        }
    }
    // Two objects with the same folder name would both remove it, the first one while the other
    // still uses the files.
    PrivateCopy(const PrivateCopy&) = delete;
    PrivateCopy& operator=(const PrivateCopy&) = delete;

    // Copies the library (and its signature) into the folder; the path of the copy, empty on
    // failure.
    std::string copyFrom(const std::string& source)
    {
        if (m_folder.empty()) return std::string();
        const std::string target = m_folder + "/libpvh.so";
        // Listed before the copy starts, so that the destructor also removes a target that was
        // only partly written.
        m_files.push_back(target);
        if (!copyNewFile(source, target, 0700)) return std::string();
        const std::string signature = source + CVerifyFileSignatureCms::SIGNATURE_SUFFIX;
        struct stat info {};
        // lstat also finds a link, which copyNewFile then refuses, so a linked signature fails the
        // whole copy instead of passing for a missing one. No signature at all is no error here:
        // the verifier decides what that means.
        if (::lstat(signature.c_str(), &info) == 0) {
            m_files.push_back(target + CVerifyFileSignatureCms::SIGNATURE_SUFFIX);
            if (!copyNewFile(signature, m_files.back(), 0600)) return std::string();
        }
        return target;
    }

private:
    std::string m_folder;
    std::vector<std::string> m_files;
};

}  // namespace

PostureLauncher::PostureLauncher(ConnectMgr& mgr) : m_mgr(mgr), m_stub(mgr) {}

void PostureLauncher::setEnvironment(Environment environment)
{
    // The argument is moved from here, so the stub launcher gets its verifier and wait step from
    // m_env. Both forms of the module are thereby checked with the same verifier setting.
    m_env = std::move(environment);
    m_stub.setVerifier(m_env.verifier);
    m_stub.setWaitStep(m_env.waitStepMs);
}

// Only records the text; the caller still has to return its own failure. A later call replaces the
// earlier text, so the last cause recorded is the one kept.
void PostureLauncher::fail(const char* errorText)
{
    m_mgr.getConnectIfcData().setPvhErrorText(errorText);
}

// ---- the posture request -----------------------------------------------------------------

bool PostureLauncher::processPVHData()
{
    IConnectMgrHost& api = m_mgr.getApi();
    ConnectIfcData& record = m_mgr.getConnectIfcData();
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "PVH detected, launching PVH.");
    api.notice("Posture Assessment: Required for access", MSG_INFO, false, false, false, false);
    // A missing event is logged and the launch goes on regardless; only the result of
    // launchPVHStub decides the outcome.
    if (!record.createPVHEvent()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "the posture event could not be created");
    }
    const bool launched = launchPVHStub();
    // launchPVHStub reports twice, by its return value and by the record's response type, and both
    // must say success before the attempt continues.
    if (launched && record.getResponseType() == RESPONSE_PVH_STUB_SUCCESS) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "PVH launched, continuing until token is validated.");
        api.notice("Posture Assessment: Initiating...", MSG_INFO, false, false, false, false);
        return true;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "ConnectMgr::launchPVHStub returned %d and response %d",
                  launched ? 1 : 0, static_cast<int>(record.getResponseType()));
    return false;
}

bool PostureLauncher::bypassPVHVerification()
{
    ConnectIfcData& record = m_mgr.getConnectIfcData();
    // Cleared before and after the request: earlier credentials do not go out with the bypass, and
    // the two bypass entries do not stay for a later request, whether it was accepted or not.
    record.clearCredentialsMap();
    // The quotes and the closing semicolon are part of the value itself, here and for the system
    // version below.
    record.addCredential("endpoint.feature", SecureString<std::string>("\"failure\";"));
    const std::string os = "\"MacOS\";";
    record.addCredential("endpoint.os.version", SecureString<std::string>(os));
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "PVH Bypass - adding OS version = %s", os.c_str());
    ConnectIfc* dialogue = m_mgr.getConnectIfc();
    // Without a dialogue nothing is sent and the bypass counts as not accepted, with the
    // not-initialized code in the log.
    const long rc = dialogue != nullptr ? dialogue->doPVHBypass(record) : CONNECTIFC_ERROR_NOT_INITIALIZED;
    const bool accepted = rc == 0 && record.getResponseType() == RESPONSE_PVH_BYPASS_SUCCESS;
    if (!accepted) {
        // The gateway can answer without a transport error and still not accept. rc is 0 then, so
        // the unknown-error code is logged in its place and the entry does not look like a
        // success.
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "ConnectIfc::doPVHBypass", rc != 0 ? rc : CONNECTIFC_ERROR_UNKNOWN,
                              "%s", "the gateway did not accept the posture bypass");
    }
    record.clearCredentialsMap();
    return accepted;
}

bool PostureLauncher::launchPVHStub()
{
    IConnectMgrHost& api = m_mgr.getApi();
    ConnectIfcData& record = m_mgr.getConnectIfcData();
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Gathering PVH version information.");
    api.notice("Posture Assessment: Checking for updates...", MSG_INFO, false, false, false, false);
    const LaunchOutcome outcome = launchModule(true);
    if (outcome == LaunchOutcome::LAUNCHED) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "PVH successfully launched.");
        record.setResponseType(RESPONSE_PVH_STUB_SUCCESS);
        api.notice("Posture Assessment: Active", MSG_INFO, false, false, false, false);
        return true;
    }
    // Set before the reasons are told apart, so all three failing returns below leave the same
    // response type for processPVHData.
    record.setResponseType(RESPONSE_PVH_FAILED);
    if (m_mgr.isWaitReleased() || !m_mgr.mayGoOut()) {
        // The attempt's end cut the step short (a fetch it ended, a wait it released): that
        // end reports itself, no failure of the posture assessment is shown.
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "The posture step ended with its connect attempt.");
        record.resetPvhErrorText();
        return false;
    }
    if (outcome == LaunchOutcome::NO_VERSION) return false;  // its text says it all
    CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "PVH failed to launch.");
    api.notice("Posture Assessment: Failed", MSG_INFO, false, false, false, false);
    return false;
}

void PostureLauncher::announceUpdate()
{
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Downloading and launching PVH.");
    m_mgr.getApi().notice("Posture Assessment: Updating...", MSG_INFO, false, false, false, false);
}

// The cached module first; when it fails, a fresh one (the loaded library unloaded first).
PostureLauncher::LaunchOutcome PostureLauncher::launchModule(bool allowCache)
{
    static constexpr const char* kNoVersionText = "Unable to get the available PVH version from the secure gateway.";
    ConnectIfcData& record = m_mgr.getConnectIfcData();
    Module module;
    // Up to two passes: a cached module that fails to launch leads to one fresh download. A
    // failure to obtain the module in either pass arrives at the same rc test below.
    long rc = obtainModule(record, allowCache, module);
    if (rc == 0 && module.fromCache) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Launching PVH using the locally installed version.");
        m_mgr.getApi().notice("Posture Assessment: Initiating...", MSG_INFO, false, false, false, false);
        if (doPvhLaunch(module)) return LaunchOutcome::LAUNCHED;
        // Ends the failed run before another module is fetched. The library itself may still be
        // loaded; the unload further down deals with that once the new module is there.
        m_mgr.freePvhApi("PVH scan failure");
        if (!allowCache) return LaunchOutcome::FAILED;
        module = Module();
        rc = obtainModule(record, false, module);
    }
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::obtainPostureModule", rc);
        // A failure that left no text of its own is the version's.
        if (record.getPvhErrorText() == ConnectIfcData::DEFAULT_PVH_TEXT) fail(kNoVersionText);
        // The outcome is read back from the text. NO_VERSION makes launchPVHStub leave out its
        // general failure notice; any other text gives FAILED, and the notice is shown.
        return record.getPvhErrorText() == kNoVersionText ? LaunchOutcome::NO_VERSION : LaunchOutcome::FAILED;
    }
    // doPvhApiLaunch skips loading while a library is loaded, so without this unload the fresh
    // module would be ignored and the old library run again. It may come from the failed cached
    // launch or from an earlier attempt.
    if (isLibraryLoaded()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Unloading PVH DLL for update.");
        if (!unloadLibrary(m_mgr, "PVH update required")) {
            fail("Unable to unload the PVH library for updating.");
            return LaunchOutcome::FAILED;
        }
        // The text left by the failed cached launch must not be taken for the result of the fresh
        // one.
        record.resetPvhErrorText();
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Done unloading PVH DLL for update.");
    }
    m_mgr.getApi().notice("Posture Assessment: Initiating...", MSG_INFO, false, false, false, false);
    return doPvhLaunch(module) ? LaunchOutcome::LAUNCHED : LaunchOutcome::FAILED;
}

long PostureLauncher::obtainModule(ConnectIfcData& record, bool allowCache, Module& module)
{
    if (!m_env.obtainModule) return obtainFromGateway(allowCache, module);
    const long rc = m_env.obtainModule(record, allowCache, module);
    // A replaced source does its work in one call, so the update is announced after it and only if
    // it gave a fresh module. obtainFromGateway announces it before its download starts.
    if (rc == 0 && !module.fromCache) announceUpdate();
    return rc;
}

// The cached copy when it is the offered version (and allowed), else a fresh download,
// checked before it is handed out. The fresh download after a failed cached launch keeps
// the choice of the first pass: choosing replaced the record's stub URL by the module's
// own location, so a second choice would ask for the version in the wrong place.
long PostureLauncher::obtainFromGateway(bool allowCache, Module& module)
{
    PostureDownloader& downloader = m_mgr.getPostureDownloader();
    long rc = 0;
    // An empty module name means that no choice is kept, so one is made even when the cache is not
    // allowed.
    if (allowCache || m_choice.moduleName.empty()) {
        m_choice = PostureDownloader::Choice();
        rc = downloader.chooseModule(m_choice);
        if (rc != 0) return rc;
        if (allowCache && m_choice.cacheCurrent) {
            // m_choice is left filled on this return. If the cached launch fails, the next pass
            // comes with allowCache false, finds the name and goes straight to the download.
            module = Module{m_choice.cachedPath, m_choice.library, true};
            return 0;
        }
    }
    announceUpdate();
    // Lets go of the previous module first; if it lay in a temporary folder, that folder is
    // removed now.
    m_moduleFile = PostureDownloader::ModuleFile();
    rc = downloader.fetchModule(m_choice, m_moduleFile);
    // The choice is used up whether the download worked or not, so the next request asks the
    // gateway again.
    m_choice = PostureDownloader::Choice();
    if (rc != 0) return rc;
    // Module carries just the path. m_moduleFile, a member, keeps a temporary folder in place
    // until the launch has used the file; as a local it would remove the folder on return.
    module = Module{m_moduleFile.path(), m_moduleFile.isLibrary(), false};
    return 0;
}

bool PostureLauncher::doPvhLaunch(const Module& module)
{
    if (module.isLibrary) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Launching PVH.");
        return doPvhApiLaunch(module.path);
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Launching legacy PVH stub.");
    return m_stub.doPVHStubLaunch(module.path);
}

// ---- the library -------------------------------------------------------------------------

bool PostureLauncher::isLibraryLoaded()
{
    return ConnectMgr::sm_PVHMod != nullptr;
}

// True when nothing was loaded. False reports a failed free call, yet the library counts as
// unloaded then too, so isLibraryLoaded is false after every return.
bool PostureLauncher::unloadLibrary(ConnectMgr& mgr, const std::string& reason)
{
    if (ConnectMgr::sm_PVHMod == nullptr) return true;
    // Comes before the library is freed, while its entry points are still set and mapped.
    mgr.freePvhApi(reason);
    const long rc = ConnectMgr::sm_PVHMod->STFreeLibrary();
    // The handle is gone either way: the entry points must not be called again.
    ConnectMgr::sm_PVHMod = nullptr;
    clearEntryPoints();
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CHModuleMgr::STFreeLibrary", rc);
        return false;
    }
    return true;
}

bool PostureLauncher::doPvhApiLaunch(const std::string& libraryPath)
{
    ConnectIfcData& record = m_mgr.getConnectIfcData();
    // A library that is already loaded is used again as it is: libraryPath is then neither read
    // nor checked. A caller with a new file has to call unloadLibrary first, as launchModule does.
    if (!isLibraryLoaded()) {
        if (VerifiedChild::RefuseSetUidHost("PVH library")) {
            fail("Unable to load the PVH library.");
            return false;
        }
        if (!fileIsReadable(libraryPath)) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "the PVH library is not a readable file");
            return false;
        }
        // The order matters: resolveEntryPoints works through sm_PVHMod, which loadVerifiedCopy
        // sets only on success. Both record their own error text.
        if (!loadVerifiedCopy(libraryPath) || !resolveEntryPoints()) return false;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Initializing PVH");
    const int initRc = ConnectMgr::sm_pvh_init();
    if (initRc != 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "pvh_init failed: %d", initRc);
        fail("Vantlook Initialize error.");
        return false;
    }
    // Marked as soon as init has succeeded, so the record shows an initialized library even when
    // the ticket, the arguments or prelogin fail afterwards.
    record.setPvhApiInitialized();
    if (record.m_pvhTicket.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "No PVH Ticket");
        fail("No PVH Ticket.");
        return false;
    }
    // buildPvhArguments has already recorded the text for this failure. Prelogin must not run
    // without the full set of arguments.
    if (!handArguments()) return false;

    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Performing PVH prelogin verification.");
    const int preloginRc = ConnectMgr::sm_pvh_prelogin();
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "PVH prelogin verification finished with return code %d", preloginRc);
    if (preloginRc == PVH_RESULT_NETWORK) {
        fail(kSlowNetworkText);
        return false;
    }
    if (preloginRc != 0) {
        fail("Vantlook PVH prelogin verification failed.");
        return false;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Starting PVH system scan.");
    if (ConnectMgr::sm_pvh_run() != 0) {
        fail("Vantlook failed to complete without errors.");
        return false;
    }
    return true;
}

bool PostureLauncher::loadVerifiedCopy(const std::string& libraryPath)
{
    // Local on purpose: the folder and its files are removed on every return, including the
    // successful one, because the load uses the sealed file and not this copy.
    PrivateCopy copy(m_env.tempTemplate);
    const std::string path = copy.copyFrom(libraryPath);
    if (path.empty()) {
        fail("Unable to load the PVH library.");
        return false;
    }
    CVerifyFileSignatureCollective collective;  // the process-wide verifiers, each once
    IVerifyFileSignature* verifier = m_env.verifier != nullptr ? m_env.verifier : &collective;
    // Filled by the verifier with the bytes it checked. The sealed file is made from this buffer;
    // reading the path again could give other bytes than those that were verified.
    std::vector<unsigned char> content;
    const long rc = verifier->IsValidContent(path.c_str(), {DownloaderLauncher::MAKER_TEAM_ID},
                                             IVerifyFileSignature::DEFAULT_KILL_DATE, nullptr, nullptr, content);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CVerifyFileSignatureCollective::IsValid", rc,
                              "PVH module signature verification failed.");
        fail("PVH library signature verification failed.");
        return false;
    }
    // The loader maps the bytes that were checked, from a sealed memory file, never the
    // file on disk again.
    CScopedFd sealed;
    const int error = CSealedFile::Create("libpvh", content, sealed, CSealedFile::Contents::CODE);
    if (error != 0) {
        const char* cause = CSealedFile::DescribeError(error);
        // DescribeError may give null, which must not reach %s.
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "memfd_create", error, "%s", cause != nullptr ? cause : "");
        fail("Unable to load the PVH library.");
        return false;
    }
    // The holder keeps the sealed file open while the library is loaded (its name).
    if (libraryHolder().STLoadLibraryFromDescriptor(std::move(sealed), false) != 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unable to load PVH DLL");
        fail("Unable to load the PVH library.");
        return false;
    }
    // Set last, because a non-null pointer is what isLibraryLoaded takes as proof of a loaded
    // library.
    ConnectMgr::sm_PVHMod = &libraryHolder();
    return true;
}

// All five or none: a library missing one is unloaded and never called.
bool PostureLauncher::resolveEntryPoints()
{
    void* found[5] = {};
    // The position links a name to its pointer: found[i] belongs to names[i], and the casts below
    // rely on the same order. A new entry point needs a change in both places and in the loop's
    // count.
    const char* const names[5] = {INIT, SETARG, PRELOGIN, RUN, FREE};
    for (size_t i = 0; i < 5; ++i) {
        if (ConnectMgr::sm_PVHMod->STGetProcAddress(found[i], names[i], false) != 0) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "the PVH library lacks %s: unloading it", names[i]);
            fail("PVH initialization incomplete, required function is unavailable.");
            (void)ConnectMgr::sm_PVHMod->STFreeLibrary();
            ConnectMgr::sm_PVHMod = nullptr;
            clearEntryPoints();
            return false;
        }
    }
    // Assigned after the loop, so a library that lacks, say, its fourth function leaves none of
    // the first three set.
    ConnectMgr::sm_pvh_init = reinterpret_cast<pvh_init_fn>(found[0]);
    ConnectMgr::sm_pvh_setarg = reinterpret_cast<pvh_setarg_fn>(found[1]);
    ConnectMgr::sm_pvh_prelogin = reinterpret_cast<pvh_prelogin_fn>(found[2]);
    ConnectMgr::sm_pvh_run = reinterpret_cast<pvh_run_fn>(found[3]);
    ConnectMgr::sm_pvh_free = reinterpret_cast<pvh_free_fn>(found[4]);
    return true;
}

// Fills the list in the order in which handArguments passes it on. On false the list is not empty:
// it holds the entries built before the thumbprint was found missing.
bool PostureLauncher::buildPvhArguments(std::vector<Argument>& arguments)
{
    ConnectIfcData& record = m_mgr.getConnectIfcData();
    const bool startBeforeLogon = m_mgr.getApi().isOperatingMode(OM_START_BEFORE_LOGON);
    arguments.clear();
    arguments.push_back({PVH_ARG_TICKET, record.m_pvhTicket});
    if (startBeforeLogon) arguments.push_back({PVH_ARG_PROTECTION, "vantlook"});
    if (const ProxyIfc* proxy = record.getProxy()) {
        const std::string hostData = proxy->getProxyHostData();
        if (!hostData.empty()) arguments.push_back({PVH_ARG_PROXY, hostData});
    }
    // The address the attempt uses, else the host name.
    URL gateway;
    // The primary address needs the peer flag as well. If it is known but the flag is off, a known
    // secondary address is taken, and the host name only when there is none.
    if (record.hasPrimaryHostAddr() && record.m_usePeerPrimaryIPAddress) {
        gateway.m_host = record.m_primaryHostAddr.getIPAddrStr();
    } else if (record.hasSecondaryHostAddr()) {
        gateway.m_host = record.m_secondaryHostAddr.getIPAddrStr();
    } else {
        gateway.m_host = record.getHost();
    }
    gateway.m_port = record.getPort();
    const std::string gatewayUrl = gateway.getURL(URL::PROTOCOL_HTTPS);
    arguments.push_back({PVH_ARG_GATEWAY_URL, gatewayUrl});
    const std::string host = record.getHost();
    // A gateway given as a plain IPv4 or IPv6 address has no name to pass, so this argument is
    // left out.
    if (!CIPAddr::IsIPv4Address(host.c_str()) && !CIPAddr::IsIPv6Address(host.c_str())) {
        arguments.push_back({PVH_ARG_HOST_NAME, host});
    }
    arguments.push_back({PVH_ARG_STUB, "0"});
    arguments.push_back({PVH_ARG_GROUP, PostureStubLauncher::groupOf(record.getOrigLocation())});
    if (!record.hasServerCertHash()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unable to find SSL server certificate thumbprint");
        fail("SSL certificate thumbprint unavailable.");
        return false;
    }
    // The prefix names the hash for the library; the client certificate's thumbprint below has the
    // same form and is left out when there is no such certificate.
    arguments.push_back({PVH_ARG_SERVER_CERT_HASH, "sha1:" + record.getServerCertThumbprint()});
    if (CertObj* cert = record.getClientAuthCert()) {
        arguments.push_back({PVH_ARG_CLIENT_CERT_HASH, "sha1:" + cert->getCertThumbprint()});
    }
    arguments.push_back({PVH_ARG_LANGUAGE, "langselen"});
    // Gets the same gateway URL as the argument above, so the client command and the library
    // address the same gateway.
    arguments.push_back(
        {PVH_ARG_CLIENT_COMMAND, PostureStubLauncher::clientCommand(gatewayUrl, record.m_pvhToken, startBeforeLogon)});
    const std::string startUrl = PostureStubLauncher::startUrlOf(record.getURL(), record.m_pvhStartUrl);
    if (!startUrl.empty()) arguments.push_back({PVH_ARG_START_URL, startUrl});
    return true;
}

// The texts in order, then the user data and the state callback; the texts stay alive in
// m_arguments, since the library may keep the pointers.
bool PostureLauncher::handArguments()
{
    // Rebuilding the list ends the life of the texts from the previous call, so pointers the
    // library kept from then are replaced by the calls below.
    const bool complete = buildPvhArguments(m_arguments);
    for (const Argument& argument : m_arguments) {
        // Runs before the result is tested, so an incomplete list is still handed over up to the
        // missing thumbprint; the launch then stops without user data or callback.
        ConnectMgr::sm_pvh_setarg(argument.id, argument.value.c_str());
    }
    if (!complete) return false;
    // The callback casts this pointer back to ConnectMgr, so it must be the manager's address and
    // not that of this launcher. It is set before the callback, which reports an error and returns
    // when it gets null.
    ConnectMgr::sm_pvh_setarg(PVH_ARG_USER_DATA, &m_mgr);
    ConnectMgr::sm_pvh_setarg(PVH_ARG_STATE_CALLBACK, reinterpret_cast<const void*>(&handlePvhApiStateCB));
    return true;
}

// ---- the state callback ------------------------------------------------------------------

void PostureLauncher::handlePvhApiStateCB(void* userData, pvh_state* state)
{
    if (userData == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid argument: ptr null");
        return;
    }
    if (state == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid argument: state null");
        return;
    }
    // A plain function pointer cannot carry an object, so the manager passed as user data leads
    // back to its launcher.
    static_cast<ConnectMgr*>(userData)->getPosture().onPvhState(*state);
}

void PostureLauncher::onPvhState(const pvh_state& state)
{
    ConnectIfcData& record = m_mgr.getConnectIfcData();
    // Building a std::string from a null pointer is undefined, so a state without text becomes an
    // empty one.
    const std::string text = state.text != nullptr ? state.text : "";
    switch (state.kind) {
    case PVH_KIND_ERROR:
        CAppLog::LogMessage(kVantlookErrorMessage, text.c_str());
        record.setVantlookText(text);
        break;
    case PVH_KIND_WARNING:
        CAppLog::LogMessage(kVantlookWarningMessage, text.c_str());
        break;
    case PVH_KIND_INFORMATION:
        CAppLog::LogMessage(kVantlookInformationMessage, text.c_str());
        break;
    case PVH_KIND_USER_STATUS:
        record.setVantlookText(text);
        // The text is stored in any case but shown only while the token is being polled, so a late
        // status does not appear after the polling has ended. The environment's own test, when
        // set, replaces the manager's.
        if (m_env.tokenPollRunning ? m_env.tokenPollRunning() : m_mgr.isPollingPVHToken()) {
            m_mgr.getApi().notice(text, MSG_INFO, false, false, false, false);
        }
        break;
    default:
        break;
    }
    const PVHApiStateType current = record.getPVHApiState();
    // Started or running counts only from the waiting state. Reports of another status, then
    // running, then another status take the record to 1, to 2, and leave it at 2.
    if (state.status == PVH_STATUS_STARTED || state.status == PVH_STATUS_RUNNING) {
        if (current == kPvhApiStateWaiting) record.setPVHApiState(kPvhApiStateRunning);
    } else if (current != kPvhApiStateRunning) {
        // Any other status puts the record into waiting unless the scan is already running, which
        // makes it ready for the next started or running report.
        record.setPVHApiState(kPvhApiStateWaiting);
    }
}
