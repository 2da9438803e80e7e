// The posture module's files. See PostureDownloader.h.
#include "connect/PostureDownloader.h"

#include "certs/CVerifyFileSignatureCollective.h"
#include "common/CAppLog.h"
#include "common/CAtomicFile.h"
#include "common/CInstanceSmartPtr.h"
#include "common/CStoragePath.h"
#include "common/FileUtils.h"
#include "common/IVerifyFileSignature.h"
#include "connect/ConnectMgr.h"
#include "connect/DownloaderLauncher.h"
#include "connect/ErrorTableConnectMgr.h"
#include "connect/GzipFileInflater.h"
#include "gateway/CTransport.h"
#include "gateway/ConnectIfc.h"
#include "gateway/ConnectIfcData.h"
#include "gateway/ErrorTableConnectIfc.h"
#include "gateway/PackageFileReader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

constexpr const char* kCompressedSuffix = ".gz";
constexpr const char* kSignatureSuffix = ".p7s";

}  // namespace

// ---- the module file and its temporary folder --------------------------------------------

class PostureDownloader::ModuleFile::TempFolder
{
public:
    // mkdtemp fills in the template in place, so m_path then holds the real folder name. On
    // failure the path is emptied, which fetchModule reports as an error and the destructor takes
    // as nothing to remove.
    explicit TempFolder(std::string templ) : m_path(std::move(templ))
    {
        if (mkdtemp(m_path.data()) == nullptr) m_path.clear();
    }
    // rmdir removes only an empty folder, so the files fetchInto can create go first: two module
    // names with three suffixes, six paths. Some of them normally don't exist, hence the ignored
    // unlink results.
    ~TempFolder()
    {
        if (m_path.empty()) return;
        for (const char* name : {LIBRARY_NAME, STUB_NAME}) {
            for (const char* suffix : {"", kCompressedSuffix, kSignatureSuffix}) {
                (void)unlink((m_path + "/" + name + suffix).c_str());
            }
        }
        if (rmdir(m_path.c_str()) != 0) {
            // errno is saved before the logging call, which could overwrite it.
            const int error = errno;
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "rmdir of the posture download folder failed: %s",
                          strerror(error));
        }
    }
    // A copy would delete the same folder twice, the first time while the other owner still uses
    // it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// These members may destroy a TempFolder, which is a complete type only in this source file, so
// they are defaulted here and not where the class is declared.
PostureDownloader::ModuleFile::ModuleFile() = default;
PostureDownloader::ModuleFile::~ModuleFile() = default;
PostureDownloader::ModuleFile::ModuleFile(ModuleFile&&) noexcept = default;
PostureDownloader::ModuleFile& PostureDownloader::ModuleFile::operator=(ModuleFile&&) noexcept = default;

bool PostureDownloader::ModuleFile::inTemporaryFolder() const
{
    // The folder is set only when fetchModule fell back to a temporary one; a module in the cache
    // leaves it null.
    return m_folder != nullptr;
}

// ---- choosing --------------------------------------------------------------------------

PostureDownloader::PostureDownloader(ConnectMgr& mgr) : m_mgr(mgr) {}

// The verifier is kept as a plain pointer, so whoever supplies one must keep it alive for as long
// as modules are fetched.
void PostureDownloader::setEnvironment(Environment environment)
{
    m_env = std::move(environment);
}

// The version is cleared first, so an early return never leaves an old value with the caller. An
// empty reply and a reply with nothing left after trimming give different error codes.
long PostureDownloader::getPVHAvailableVersion(std::string& version)
{
    version.clear();
    ConnectIfc* dialogue = m_mgr.getConnectIfc();
    if (dialogue == nullptr) return CONNECTIFC_ERROR_NOT_INITIALIZED;
    ConnectIfcData& record = m_mgr.getConnectIfcData();
    long rc = 0;
    rc = m_mgr.requestOnDialogue(*dialogue, ConnectAttempt::Send::STEP,
                                 [dialogue, &record] { return dialogue->getPVHUpdateFileContent(record); });
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectIfc::getPVHUpdateFileContent", rc);
        return rc;
    }
    const std::string text = record.getResponseString();
    if (text.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "No PVH version string available");
        return CONNECTMGR_ERROR_UNKNOWN;
    }
    version = PackageFileReader::TrimLineEnds(text);
    if (version.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid PVH version string");
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    return 0;
}

// Has no error result: without a dialogue, on a failed request, or with no location for this
// platform, it settles for the stub. The library is chosen only when the gateway's list names a
// place for PLATFORM_KEY.
std::string PostureDownloader::getPvhDllFileInformation()
{
    ConnectIfcData& record = m_mgr.getConnectIfcData();
    // Cleared before the first return, so that each fallback to the stub leaves the flag off, even
    // if an earlier call had set it.
    record.clearUsePvhApi();
    ConnectIfc* dialogue = m_mgr.getConnectIfc();
    if (dialogue == nullptr) return STUB_NAME;
    long rc = 0;
    rc = m_mgr.requestOnDialogue(*dialogue, ConnectAttempt::Send::STEP,
                                 [dialogue, &record] { return dialogue->getPvhDllFileContent(record); });
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "ConnectIfc::getPvhDllFileContent", rc);
        return STUB_NAME;
    }
    std::string location;
    const PackageFileReader::PathsResult found =
        PackageFileReader::FindPlatformLocation(record.getResponseString(), PLATFORM_KEY, location);
    if (found != PackageFileReader::PATHS_FOUND || location.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "%s", PackageFileReader::PathsResultText(found));
        return STUB_NAME;
    }
    record.m_pvhStubUrl = location;
    record.setUsePvhApi();
    return LIBRARY_NAME;
}

// Callers append file names directly, so the result must end with a slash: a configured "/x/pvh"
// becomes "/x/pvh/". An empty result means that no cache location is known.
std::string PostureDownloader::getPVHCacheDir() const
{
    if (!m_env.cacheDir.empty()) {
        return m_env.cacheDir.back() == '/' ? m_env.cacheDir : m_env.cacheDir + "/";
    }
    CInstanceSmartPtr<CStoragePath> paths;
    if (!paths) return std::string();
    const std::string home = paths->GetUserProgramDataPath(std::string());
    return home.empty() ? std::string() : home + CACHE_FOLDER;
}

std::string PostureDownloader::getPvhUpdateTextPath() const
{
    const std::string folder = getPVHCacheDir();
    return folder.empty() ? std::string() : folder + VERSION_FILE;
}

// A missing or unreadable version file gives an empty string, the same as no cache at all.
std::string PostureDownloader::getPVHInstalledVersion() const
{
    std::string version;
    const std::string path = getPvhUpdateTextPath();
    if (path.empty() || !PackageFileReader::ReadVersionFile(path, version)) return std::string();
    return version;
}

bool PostureDownloader::useCachedPVHStub(const std::string& offeredVersion, const std::string& moduleName) const
{
    const std::string folder = getPVHCacheDir();
    // An empty offered version must be refused here, because it would equal the empty string that
    // a missing version file yields. The folder is checked with close false, so that this query
    // changes no permissions.
    if (offeredVersion.empty() || folder.empty() || !cacheFolderIsOurs(folder, false)) return false;
    struct stat st {};
    // lstat does not follow links, so a symbolic link under the module's name is not accepted as
    // the cached module.
    if (lstat((folder + moduleName).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return getPVHInstalledVersion() == offeredVersion;
}

// Without a version the choice fails, while a missing library only leads to the stub. The caller
// gets cachedPath filled only when cacheCurrent is true; otherwise fetchModule has to supply the
// file.
long PostureDownloader::chooseModule(Choice& choice)
{
    choice = Choice();
    ConnectIfcData& record = m_mgr.getConnectIfcData();
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Gathering PVH version information.");
    const long rc = getPVHAvailableVersion(choice.offeredVersion);
    if (rc != 0) {
        record.setPvhErrorText("Unable to get the available PVH version from the secure gateway.");
        return rc;
    }
    choice.moduleName = getPvhDllFileInformation();
    // Valid only after getPvhDllFileInformation, which has just set or cleared this flag in the
    // record.
    choice.library = record.getUsePvhApi();
    choice.cacheCurrent = useCachedPVHStub(choice.offeredVersion, choice.moduleName);
    if (choice.cacheCurrent) choice.cachedPath = getPVHCacheDir() + choice.moduleName;
    return 0;
}

// ---- fetching --------------------------------------------------------------------------

bool PostureDownloader::cacheFolderIsOurs(const std::string& folder, bool close) const
{
    struct stat st {};
    // The trailing slash is cut off because lstat would otherwise resolve a link: "/x/pvh/" names
    // the link's target, "/x/pvh" the link itself, which then fails the directory test.
    if (folder.empty() || lstat(folder.substr(0, folder.size() - 1).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return false;
    }
    if (st.st_uid != geteuid()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "The posture cache folder belongs to another user: not used");
        return false;
    }
    // Read while nobody else can write to it; written only once it is closed.
    if (!close) return (st.st_mode & 022) == 0;
    // With mode 0755, reading is allowed (0755 & 022 is 0), but writing needs the chmod first
    // (0755 & 077 is 055). Mode 0775 is refused for reading (020 remains). If chmod fails, the
    // folder is not used for writing.
    return (st.st_mode & 077) == 0 || chmod(folder.c_str(), DIRECTORY_MODE_PER_USER) == 0;
}

// The folder must end with a slash. Files that don't exist are ignored, and the version file is
// left alone.
void PostureDownloader::removeModuleFiles(const std::string& folder, const std::string& moduleName) const
{
    for (const char* suffix : {"", kCompressedSuffix, kSignatureSuffix}) {
        (void)unlink((folder + moduleName + suffix).c_str());
    }
}

// One path for both transfers: the signature flag selects the request and the name that is logged.
long PostureDownloader::download(const std::string& destination, bool signature)
{
    ConnectIfc* dialogue = m_mgr.getConnectIfc();
    if (dialogue == nullptr) return CONNECTIFC_ERROR_NOT_INITIALIZED;
    ConnectIfcData& record = m_mgr.getConnectIfcData();
    // The record is shared by all requests, so the destination must be set anew before each
    // transfer.
    record.setDestFilePath(destination);
    const long rc = m_mgr.requestOnDialogue(*dialogue, ConnectAttempt::Send::STEP, [dialogue, &record, signature] {
        return signature ? dialogue->getPVHStubSignature(record) : dialogue->getPVHStub(record);
    });
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR,
                            signature ? "ConnectIfc::getPVHStubSignature" : "ConnectIfc::getPVHStub", rc);
    }
    return rc;
}

// Sets downloadFailed only when the transfer of the module itself fails. A failed inflation,
// signature transfer or verification leaves it false, and fetchModule then does not try a second
// folder.
long PostureDownloader::fetchInto(const std::string& folder, const Choice& choice, std::string& modulePath,
                                  bool& downloadFailed)
{
    downloadFailed = false;
    ConnectIfcData& record = m_mgr.getConnectIfcData();
    // Leftovers of an earlier fetch go first, so that an old module or signature cannot be paired
    // with a new one.
    removeModuleFiles(folder, choice.moduleName);
    modulePath = folder + choice.moduleName;
    // The library arrives compressed and is inflated to modulePath; the stub is downloaded
    // straight to modulePath.
    const std::string local = choice.library ? modulePath + kCompressedSuffix : modulePath;
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Downloading PVH update.");
    long rc = download(local, false);
    if (rc != 0) {
        downloadFailed = true;
        return rc;
    }
    if (choice.library) {
        rc = GzipFileInflater::InflateFile(local, modulePath);
        (void)unlink(local.c_str());
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "GzipFileInflater::InflateFile", rc);
            record.setPvhErrorText("Error decompressing the Vantlook PVH library.");
            return rc;
        }
        // The library's signature is a separate file beside it and must be in place before
        // verifyModule runs. The stub has no such transfer.
        rc = download(modulePath + kSignatureSuffix, true);
        if (rc != 0) {
            record.setPvhErrorText("PVH library signature verification failed.");
            removeModuleFiles(folder, choice.moduleName);
            return rc;
        }
    }
    rc = verifyModule(modulePath, choice.library);
    if (rc != 0) {
        record.setPvhErrorText("PVH library signature verification failed.");
        // A rejected module must not stay in the cache, where useCachedPVHStub could find it
        // beside a matching version file.
        removeModuleFiles(folder, choice.moduleName);
    }
    return rc;
}

// Tries the per-user cache first and a temporary folder second. The result is filled only on
// success; on failure the file stays empty and the code is returned.
long PostureDownloader::fetchModule(const Choice& choice, ModuleFile& file)
{
    // Resetting the result also releases a temporary folder it still held from an earlier fetch.
    file = ModuleFile();
    ConnectIfcData& record = m_mgr.getConnectIfcData();
    const std::string cache = getPVHCacheDir();
    if (cache.empty() || !MakeSureDirectoryPathExists(cache.c_str(), DIRECTORY_MODE_PER_USER)) {
        record.setPvhErrorText("Error locating the Vantlook PVH cache directory.");
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    std::string path;
    bool downloadFailed = false;
    long rc = 0;
    if (cacheFolderIsOurs(cache, true)) {
        rc = fetchInto(cache, choice, path, downloadFailed);
        if (rc == 0) {
            if (!choice.offeredVersion.empty()) {
                // Written only after the module passed verification, because useCachedPVHStub
                // later takes this file as proof of what the cache holds. A failed write is just
                // logged, since the module itself can be used.
                const long written = CAtomicFile::WriteFile(getPvhUpdateTextPath(), choice.offeredVersion.data(),
                                                            choice.offeredVersion.size(), CAtomicFile::MODE_PER_USER);
                if (written != 0) CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "CAtomicFile::WriteFile", written);
            }
            file.m_path = path;
            file.m_library = choice.library;
            return 0;
        }
        // Only a failed transfer is worth a second try elsewhere. A module that was rejected or
        // could not be inflated ends the fetch, as does an aborted request or a released wait.
        if (!downloadFailed || rc == CTRANSPORT_ERROR_REQUEST_ABORTED || m_mgr.isWaitReleased()) return rc;
    }
    // The cache is not ours or could not take it: a private folder of this attempt instead.
    auto folder = std::make_unique<ModuleFile::TempFolder>(m_env.tempTemplate);
    if (folder->path().empty()) {
        record.setPvhErrorText("Error locating the Vantlook PVH temp download directory.");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    rc = fetchInto(folder->path() + "/", choice, path, downloadFailed);
    // Returning here destroys the local folder object, which removes whatever was downloaded.
    if (rc != 0) return rc;
    file.m_path = path;
    file.m_library = choice.library;
    // The result now owns the folder, so the module exists on disk only as long as that ModuleFile
    // does. No version file is written for it, so a later attempt does not count it as cached.
    file.m_folder = std::move(folder);
    return 0;
}

// Zero means accepted. The verifier from the environment takes precedence; the default one lives
// only for this call. The library is checked against the team identifier alone, while for the stub
// the company name is passed as well.
long PostureDownloader::verifyModule(const std::string& path, bool library)
{
    CVerifyFileSignatureCollective collective;
    IVerifyFileSignature* verifier = m_env.verifier != nullptr ? m_env.verifier : &collective;
    std::vector<const char*> signers{DownloaderLauncher::MAKER_TEAM_ID};
    if (!library) signers.push_back(DownloaderLauncher::MAKER_COMPANY_NAME);
    const long rc = verifier->IsValid(path.c_str(), signers, IVerifyFileSignature::DEFAULT_KILL_DATE, nullptr, nullptr);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "IVerifyFileSignature::IsValid", rc);
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "PVH module signature verification failed.");
    }
    return rc;
}
