// The posture module's files for an attempt: the version the gateway offers, the form it
// offers (the library when its paths file names this platform, else the legacy stub), the
// test of the user's cached copy, and the download of a new copy into that cache (or, when
// the cache cannot take it, into a fresh private folder), with the library inflated in the
// process and every file's signature checked before it is handed out. Loading the library
// or running the stub is the caller's part.
//
// The cache folder is created 0700 and used only while it is a real folder (no link) owned
// by this process's user: read while nobody else can write to it, written once it is closed
// to group and others; otherwise the module is downloaded into a fresh private folder.
// Files are created exclusively and never through a link. The version file is written only
// once the new module has passed its signature check. A temporary folder lives as long as
// the ModuleFile that holds it.
//
// Threads: the connect thread, like the gateway dialogue it uses; a cancel or stop of the
// manager ends a download under way.
#pragma once

#include <memory>
#include <string>

class ConnectIfcData;
class ConnectMgr;
class IVerifyFileSignature;

class PostureDownloader
{
public:
    static constexpr const char* PLATFORM_KEY = "darwin_x64_appid";
    static constexpr const char* LIBRARY_NAME = "libpvh.dylib";
    static constexpr const char* STUB_NAME = "inst.sh";
    static constexpr const char* CACHE_FOLDER = ".vexlo/vpn/cache/lib64_appid/";
    static constexpr const char* VERSION_FILE = "update.txt";

    // What the downloader uses of its surroundings; tests replace it.
    struct Environment {
        std::string cacheDir;                       // empty: under the user's home
        std::string tempTemplate = "/tmp/vpnXXXXXX";
        IVerifyFileSignature* verifier = nullptr;   // null: the process-wide verifiers
    };

    // The module the gateway offers for this attempt.
    struct Choice {
        std::string offeredVersion;
        std::string moduleName;  // LIBRARY_NAME or STUB_NAME
        bool library = false;
        bool cacheCurrent = false;  // the cached copy is the offered version
        std::string cachedPath;
    };

    // A module file ready to load or run. When it lies in a temporary folder, the folder
    // is removed with this object.
    class ModuleFile
    {
    public:
        ModuleFile();
        ~ModuleFile();
        ModuleFile(ModuleFile&&) noexcept;
        ModuleFile& operator=(ModuleFile&&) noexcept;
        const std::string& path() const { return m_path; }
        bool isLibrary() const { return m_library; }
        bool inTemporaryFolder() const;

    private:
        friend class PostureDownloader;
        class TempFolder;
        std::string m_path;
        bool m_library = false;
        std::unique_ptr<TempFolder> m_folder;
    };

    explicit PostureDownloader(ConnectMgr& mgr);
    PostureDownloader(const PostureDownloader&) = delete;
    PostureDownloader& operator=(const PostureDownloader&) = delete;

    void setEnvironment(Environment environment);

    // The offered version, the form and the cache test; sets or clears the record's
    // use-library flag and, for the library, its stub URL. On failure the record's posture
    // error text says why.
    long chooseModule(Choice& choice);
    // Downloads the chosen module, inflates the library, checks the signature and, in the
    // cache, records the version. On failure the record's posture error text says why and
    // nothing unchecked is left under the module's name.
    long fetchModule(const Choice& choice, ModuleFile& file);
    // The signature check of a module file (the library: its detached signature beside it;
    // the stub: its embedded block).
    long verifyModule(const std::string& path, bool library);

    long getPVHAvailableVersion(std::string& version);
    // The module name; sets or clears the use-library flag.
    std::string getPvhDllFileInformation();
    std::string getPVHCacheDir() const;
    std::string getPvhUpdateTextPath() const;
    std::string getPVHInstalledVersion() const;
    bool useCachedPVHStub(const std::string& offeredVersion, const std::string& moduleName) const;

private:
    // downloadFailed: the module's own download failed (the folder could not take it).
    long fetchInto(const std::string& folder, const Choice& choice, std::string& modulePath, bool& downloadFailed);
    long download(const std::string& destination, bool signature);
    // The cache folder is a real folder of this user that nobody else can write to; with
    // close (before writing to it), closed to group and others, now if it was not.
    bool cacheFolderIsOurs(const std::string& folder, bool close) const;
    void removeModuleFiles(const std::string& folder, const std::string& moduleName) const;

    ConnectMgr& m_mgr;
    Environment m_env;
};
