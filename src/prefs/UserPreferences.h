// One preference file in memory: the per-user ".quellaport" (scope 0, in the user's
// ".vpn" folder) or the machine-wide ".quellaport_global" (scope 1, in the VPN global data
// folder). It holds what the client learnt while connecting (automatic values: last user
// names, host, group, proxy, token type, certificate thumbprints, the headend-selection
// cache) and the user-controllable preferences that differ from the profile. The file is
// read at construction (XmlPrefMgr is the document handler) and written back on request,
// leaving out what the local policy's caching restrictions forbid.
//
// Several clients of one user (a tray application, the command-line program) share the
// file, each with its own copy read at its start. A store therefore writes only what this
// object changed since the file was last read or stored here, on top of the file as it is
// at that moment: under a lock beside the file (CFileLock) it reads the file again, applies
// its own changes and replaces the file atomically. A value another client saved meanwhile
// stays unless this object changed the same value. The file is parsed again only when it
// changed since this object last read or wrote it (its identity, size and times differ);
// otherwise what this object last read or wrote is the file as it is. Entries of the file
// that this client does not know (a newer client's) are kept as they are and written back.
// The lock beside the file is waited for a bounded time (SetFileLockWait), with no lock of
// this object held, so that a client stopped in the middle of its store holds up neither
// this store for long nor any getter; the file is then stored without it, as when the lock
// file cannot be made.
//
// Any thread may call: every getter, setter and store takes the object's recursive lock.
// The preference manager takes the same lock (getLock) while it works on the
// controllable set (getControllablePreferences).
#pragma once

#include "common/CManualLock.h"
#include "platform/CThreadFileIdentity.h"
#include "prefs/NVAttributes.h"
#include "prefs/SaxWriterIfc.h"
#include "vpnapi/PreferenceBase.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

class PreferenceInfo;

// Remembered kind of SDI token.
enum SDITokenType : int {
    SDI_TOKEN_TYPE_NONE = 0,
    SDI_TOKEN_TYPE_HARDWARE = 1,
    SDI_TOKEN_TYPE_SOFTWARE = 2,
};

// Automatic values reachable by identifier; 0 is the headend-selection cache.
enum AutoPreferenceId : int {
    AUTO_PREFERENCE_HEADEND_SELECTION_CACHE = 0,
};

class UserPreferences : private NVAttributes
{
public:
    // Element names of the file.
    static const std::string QuellaportPreferences;
    static const std::string DefaultUser;
    static const std::string DefaultSecondUser;
    static const std::string DefaultHostName;
    static const std::string DefaultHost;  // read only: an older name of DefaultHostName
    static const std::string DefaultHostAddress;
    static const std::string DefaultGroup;
    static const std::string ProxyHost;
    static const std::string ProxyPort;
    static const std::string SDITokenType;
    static const std::string ClientCertThumbprint;
    static const std::string MultiClientCertThumbprints;
    static const std::string MultiClientCertThumbprintEntry;
    static const std::string ServerCertThumbprint;
    static const std::string HeadendSelectionCache;
    static const std::string ControllablePreferences;
    static const std::string NoSDIToken;  // "none"

    static constexpr const char* USER_PREFERENCES_FILE_NAME = ".quellaport";
    static constexpr const char* GLOBAL_PREFERENCES_FILE_NAME = ".quellaport_global";
    // A larger file is not read (it cannot be one this client wrote).
    static constexpr size_t MAX_PREFERENCE_FILE_SIZE = 16 * 1024 * 1024;
    // How long a store waits for the lock beside the file that another client holds.
    static constexpr std::chrono::milliseconds FILE_LOCK_WAIT{1000};
    // Sets that wait for every object of the process (tests shorten or lengthen it).
    static void SetFileLockWait(std::chrono::milliseconds wait);
    static std::chrono::milliseconds GetFileLockWait();

    // restrictions: the local policy's RestrictPrefCaching bits (six, indexed by
    // RestrictPrefCachingOption); userName empty for the user running the process.
    UserPreferences(PreferenceScope scope, const std::vector<bool>& restrictions,
                    const std::string& userName);
    virtual ~UserPreferences();
    UserPreferences(const UserPreferences&) = delete;
    UserPreferences& operator=(const UserPreferences&) = delete;

    std::string getDefaultUser();
    std::string getDefaultSecondUser();
    std::string getDefaultHostName();
    std::string getDefaultHostAddress();
    std::string getDefaultGroup();
    std::string getProxyHost();
    std::string getProxyPort();
    std::string getAHSCacheXML();
    std::string getClientCertThumbprint();
    std::string getServerCertThumbprint();
    std::list<std::string> getMultiClientCertThumbprints();
    bool hasClientCertThumbprint();
    bool hasServerCertThumbprint();
    bool hasMultiClientCertThumbprints();
    ::SDITokenType getSDITokenType();

    void setDefaultUser(const std::string& value);
    void setDefaultSecondUser(const std::string& value);
    void setDefaultHostName(const std::string& value);
    void setDefaultHostAddress(const std::string& value);
    void setDefaultGroup(const std::string& value);
    void setProxyHost(const std::string& value);
    void setProxyPort(const std::string& value);
    void setClientCertThumbprint(const std::string& value);
    void setServerCertThumbprint(const std::string& value);
    void setAHSCacheXML(const std::string& value);
    void setMultiClientCertThumbprints(const std::list<std::string>& thumbprints);
    void setSDITokenType(::SDITokenType type);

    ::SDITokenType convertSDITokenType(const std::string& text);
    std::string convertSDITokenType(::SDITokenType type);

    std::string getAutomaticPreferenceValue(AutoPreferenceId id);
    long setAutomaticPreferenceValue(AutoPreferenceId id, const std::string& value);

    // Adds a preference to the controllable set (see PreferenceInfoBase::addNewPreference).
    void setControllablePreference(const std::string& name, const std::string& value,
                                   std::map<std::string, std::string>& options,
                                   const std::string& parentName);

    bool hasUpdates();
    void hasUpdates(bool pending);

    // Writes the automatic values this object changed; the controllable preferences stay
    // as the file holds them. Only when updates are pending. abortCheck (a cancellation or
    // stop of the caller) ends the wait for the file's lock at once.
    void storeAutomaticPreferences(const std::function<bool()>& abortCheck = {});
    // Writes the controllable preferences this object changed (set, added or removed) and,
    // of the automatic values, only a changed server thumbprint and cache. True when
    // written or nothing was pending.
    bool storeControllablePreferences(const std::function<bool()>& abortCheck = {});
    // Puts the automatic values back to what was last read or stored; clears pending.
    void clearPendingPreferences();
    // Reads the file again when it changed since this object last read or wrote it, with
    // what this object changed and has not stored yet kept on top. True when it read it
    // (the controllable set was replaced: the preference manager applies the profile's
    // rules to it again).
    bool refresh();

    // An element of the file that this client does not know, kept whole to be written back.
    struct KeptElement
    {
        std::string name;
        XmlAttributeList attributes;
        std::string text;
        std::vector<KeptElement> children;
    };

    // For the preference manager: the object's lock and the controllable set it guards.
    CManualLock& getLock() { return m_lock; }
    PreferenceInfo* getControllablePreferences() { return m_controllable.get(); }
    PreferenceScope getScope() const { return m_scope; }
    // Folder (with a trailing "/") and name of the file; the folder is empty when unknown.
    const std::string& getDirectory() const { return m_directory; }
    const std::string& getFileName() const { return m_fileName; }

    // Copies the per-user file fileName left in legacyDirectory by an older client into
    // directory (both with a trailing "/"), which is made when missing: the folder 0700 and
    // the file 0600, whoever runs, since the file holds the user's names, hosts and
    // certificate thumbprints. The user is the owner of the named user's home, or the
    // process's real user when userName is empty. The copy is made as that user (by a process running as root for
    // another user: with the user's file identity on this thread) or not at all, only of a
    // regular file of that user's reached without a link, and the file is private before it
    // has its name. An existing target is kept (false). The original stays.
    static bool CopyLegacyFile(const std::string& legacyDirectory, const std::string& directory,
                               const std::string& fileName, const std::string& userName);

    // A process running as root for the user who started it (a set-user-id install) takes
    // that user's file identity on this thread for what it does in the user's home, so that
    // no link of the user's leads it into what only root may reach; any other process stays
    // as it is. False (logged) when the identity could not be taken: touch nothing then.
    static bool ActAsStartingUser(std::optional<CThreadFileIdentity>& asUser);

    // Called by every store of this process between its read of the file and its write
    // (nullptr: none, the default); for tests that make two processes' stores meet there.
    static void SetBetweenReadAndWriteForTesting(void (*hook)());

private:
    friend class XmlPrefMgr;

    // The automatic values, in the one shape that serves the values in use, the copy as
    // last read or stored, and the file writer.
    struct AutomaticValues
    {
        std::string defaultUser, defaultSecondUser, clientThumbprint, serverThumbprint;
        std::string hostName, hostAddress, group, proxyHost, proxyPort, tokenType, cache;
        std::list<std::string> thumbprints;
    };
    // What a store writes of this object's changes.
    enum class StoreScope {
        AUTOMATIC_VALUES,          // every changed automatic value
        CONTROLLABLE_PREFERENCES,  // the changed controllable preferences, server thumbprint and cache
    };
    enum class FileRead { ABSENT, READ, UNREADABLE, UNCHANGED };
    struct Unlocated {};
    // What tells one version of the file from another: a store replaces the file (a new
    // inode), an edit in place changes its times.
    struct FileStamp
    {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        long long modified = 0;  // ns
        long long changed = 0;   // ns
        bool operator==(const FileStamp&) const = default;
    };
    // The file as this object last read or wrote it.
    struct FileCopy
    {
        AutomaticValues values;
        std::unique_ptr<PreferenceInfo> controllable;
        std::vector<KeptElement> keptRoot;          // unknown children of the root
        std::vector<KeptElement> keptControllable;  // unknown controllable preferences
    };

    // The object without its file located or read (a store's copy of the file as it is now).
    UserPreferences(PreferenceScope scope, const std::vector<bool>& restrictions, Unlocated);

    static std::string getPreferenceDir(PreferenceScope scope, const std::string& userName,
                                        bool fallback);
    // The user whose home holds the per-user file (see CopyLegacyFile): the real user, with
    // the process's groups, or the owner of the named user's home, with its group alone.
    struct HomeOwner
    {
        uid_t uid = 0;
        gid_t gid = 0;
        std::optional<std::vector<gid_t>> groups;
    };
    static bool findHomeOwner(const std::string& userName, const std::string& home, HomeOwner& out);
    std::string locateDirectory(const std::string& userName);
    // Root working on a user's per-user file (a set-user-id install) reads and writes it as
    // that user, so that it stays the user's and no link of the user's leads root elsewhere;
    // false when this thread could not take the user's identity (nothing is then touched).
    bool actAsFileOwner(std::optional<CThreadFileIdentity>& asUser) const;
    static bool actAs(const HomeOwner& owner, std::optional<CThreadFileIdentity>& asUser, const std::string& what);
    // Whether a regular file is at path, asked as the file's owner (see actAsFileOwner).
    bool regularFileAsOwner(const std::string& path) const;
    FileRead loadPreferences();
    static std::string getPreferenceXml(const std::string& path);
    void extractAHSCache(const std::string& text);
    void backupAutomaticPreferences();
    bool restricted(std::initializer_list<int> bits) const;
    void setValue(std::string& member, const std::string& value, std::initializer_list<int> bits);
    long storeChanges(StoreScope scope, const std::function<bool()>& abortCheck);
    bool makeDirectory();
    FileStamp stampNow() const;
    // The file as it is now, parsed only when it changed since this object read or wrote
    // it (UNCHANGED: not parsed); stamp is the version given.
    FileRead readFileNow(FileCopy& now, std::optional<FileStamp>& stamp);
    void applyAutomaticChanges(AutomaticValues& values, StoreScope scope) const;
    void applyControllableChanges(PreferenceInfo& target) const;
    void putControllablePreference(PreferenceInfo& target, const Preference& preference) const;
    long writeFile(const FileCopy& file);
    static long StoreKeptElement(SaxWriterIfc& writer, const KeptElement& element);
    static long StoreControllablePreference(SaxWriterIfc& writer, const Preference& preference);
    static long StoreAttribute(SaxWriterIfc& writer, const std::string& name,
                               const std::string& value);

    static std::atomic<long long> s_fileLockWaitMs;

    PreferenceScope m_scope;
    bool m_updatesPending = false;
    AutomaticValues m_values;  // in use
    std::string m_fileName;
    std::string m_directory;
    std::optional<HomeOwner> m_fileOwner;  // set when the file is another user's (see actAsFileOwner)
    std::map<std::string, ::SDITokenType> m_tokenTypes;
    AutomaticValues m_storedValues;  // as last read or stored
    std::unique_ptr<PreferenceInfo> m_storedControllable;
    FileCopy m_file;  // as last read or written here
    std::optional<FileStamp> m_fileStamp;  // of m_file; none: not known, read the file at the next need
    std::unique_ptr<PreferenceInfo> m_controllable;
    CManualLock m_lock;
    std::vector<bool> m_restrictions;
};
