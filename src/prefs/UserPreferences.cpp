// One preference file in memory (see UserPreferences.h).
#include "prefs/UserPreferences.h"

#include "common/CAppLog.h"
#include "common/CAtomicFile.h"
#include "common/CFileLock.h"
#include "common/CInstanceSmartPtr.h"
#include "common/CStoragePath.h"
#include "common/FileUtils.h"
#include "common/StatusCodes.h"
#include "common/SysUtils.h"
#include "common/WipingAllocator.h"
#include "platform/CThreadFileIdentity.h"
#include "platform/CWholeFileReader.h"
#include "prefs/KVNSaxWriter.h"
#include "prefs/LocalQPPolicyInfo.h"
#include "vpnapi/PreferenceInfo.h"
#include "prefs/XmlParser.h"
#include "prefs/XmlPrefMgr.h"
#include "prefs/XmlWipe.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

const std::string UserPreferences::QuellaportPreferences = "QuellaportPreferences";
const std::string UserPreferences::DefaultUser = "DefaultUser";
const std::string UserPreferences::DefaultSecondUser = "DefaultSecondUser";
const std::string UserPreferences::DefaultHostName = "DefaultHostName";
const std::string UserPreferences::DefaultHost = "DefaultHost";
const std::string UserPreferences::DefaultHostAddress = "DefaultHostAddress";
const std::string UserPreferences::DefaultGroup = "DefaultGroup";
const std::string UserPreferences::ProxyHost = "ProxyHost";
const std::string UserPreferences::ProxyPort = "ProxyPort";
const std::string UserPreferences::SDITokenType = "SDITokenType";
const std::string UserPreferences::ClientCertThumbprint = "ClientCertificateThumbprint";
const std::string UserPreferences::MultiClientCertThumbprints = "MultipleClientCertificateThumbprints";
const std::string UserPreferences::MultiClientCertThumbprintEntry = "Thumbprint";
const std::string UserPreferences::ServerCertThumbprint = "ServerCertificateThumbprint";
const std::string UserPreferences::HeadendSelectionCache = "HeadendSelectionCache";
const std::string UserPreferences::ControllablePreferences = "ControllablePreferences";
const std::string UserPreferences::NoSDIToken = "none";

std::atomic<long long> UserPreferences::s_fileLockWaitMs{FILE_LOCK_WAIT.count()};

void UserPreferences::SetFileLockWait(std::chrono::milliseconds wait)
{
    s_fileLockWaitMs.store(wait.count());
}

std::chrono::milliseconds UserPreferences::GetFileLockWait()
{
    return std::chrono::milliseconds(s_fileLockWaitMs.load());
}

namespace {

// Restriction bits that keep each group of values out of the file.
constexpr std::initializer_list<int> kUserNameBits = {
    RESTRICT_PREF_CACHING_CREDENTIALS, RESTRICT_PREF_CACHING_CREDENTIALS_AND_THUMBPRINTS,
    RESTRICT_PREF_CACHING_ALL};
constexpr std::initializer_list<int> kThumbprintBits = {
    RESTRICT_PREF_CACHING_THUMBPRINTS, RESTRICT_PREF_CACHING_CREDENTIALS_AND_THUMBPRINTS,
    RESTRICT_PREF_CACHING_ALL};
constexpr std::initializer_list<int> kOtherBits = {RESTRICT_PREF_CACHING_ALL};
constexpr std::initializer_list<int> kCacheBits = {
    RESTRICT_PREF_CACHING_AUTOMATIC_SERVER_SELECTION, RESTRICT_PREF_CACHING_ALL};

std::string upToNul(const std::string& text)
{
    return std::string(text.c_str());
}

std::atomic<void (*)()> s_betweenReadAndWrite{nullptr};

bool regularFileExists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

UserPreferences::UserPreferences(PreferenceScope scope, const std::vector<bool>& restrictions,
                                 const std::string& userName)
    : UserPreferences(scope, restrictions, Unlocated{})
{
    m_directory = locateDirectory(userName);
    std::optional<CThreadFileIdentity> asUser;
    if (!m_directory.empty() && actAsFileOwner(asUser)) {
        loadPreferences();
    } else if (m_directory.empty()) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_WARNING, "UserPreferences::getPreferenceDir",
                              GLOBAL_ERROR_UNEXPECTED, "Preferences directory not found");
    }
}

UserPreferences::UserPreferences(PreferenceScope scope, const std::vector<bool>& restrictions, Unlocated)
    : m_scope(scope), m_restrictions(RESTRICT_PREF_CACHING_OPTION_COUNT, false)
{
    m_values.tokenType = NoSDIToken;
    m_tokenTypes = {{"none", SDI_TOKEN_TYPE_NONE},
                    {"hardware", SDI_TOKEN_TYPE_HARDWARE},
                    {"software", SDI_TOKEN_TYPE_SOFTWARE}};
    for (size_t i = 0; i < m_restrictions.size() && i < restrictions.size(); ++i) {
        m_restrictions[i] = restrictions[i];
    }
    if (scope == UserPreferenceScope) {
        m_fileName = USER_PREFERENCES_FILE_NAME;
    } else if (scope == GlobalPreferenceScope) {
        m_fileName = GLOBAL_PREFERENCES_FILE_NAME;
    }
    m_controllable = std::make_unique<PreferenceInfo>();
    m_controllable->setPreferencesType(scope);
    m_storedControllable = std::make_unique<PreferenceInfo>();
    m_storedControllable->setPreferencesType(scope);
    // Without a file, what is "last read" is the initial values: none of them is a change.
    m_storedValues = m_values;
    m_file.values = m_values;
    m_file.controllable = std::make_unique<PreferenceInfo>();
    m_file.controllable->setPreferencesType(scope);
}

UserPreferences::~UserPreferences() = default;

// ---- location --------------------------------------------------------------------------

std::string UserPreferences::getPreferenceDir(PreferenceScope scope, const std::string& userName,
                                              bool fallback)
{
    CInstanceSmartPtr<CStoragePath> storage;
    if (!storage) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<CStoragePath>",
                            CSTORAGEPATH_ERROR_NO_INSTANCE);
        return std::string();
    }
    if (scope != UserPreferenceScope && scope != GlobalPreferenceScope) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unsupported preference scope while getting directory");
        return std::string();
    }
    // Fails (empty) when the user has no home directory; never the working directory.
    return storage->GetPreferencePath(scope == UserPreferenceScope, PREFERENCE_SUBPATH_VPN,
                                      userName, fallback);
}

// The per-user file lives in ~/.vpn; one left directly in the home directory by an older
// client is copied there (the original stays) so that it is read and written in one place.
std::string UserPreferences::locateDirectory(const std::string& userName)
{
    std::string directory = getPreferenceDir(m_scope, userName, false);
    HomeOwner fileOwner;
    if (!directory.empty() && m_scope == UserPreferenceScope && ::geteuid() == 0 &&
        findHomeOwner(userName, getPreferenceDir(m_scope, userName, true), fileOwner) && fileOwner.uid != 0) {
        m_fileOwner = fileOwner;
    }
    if (directory.empty() || m_fileName.empty() || m_scope != UserPreferenceScope ||
        regularFileAsOwner(directory + m_fileName)) {
        return directory;
    }
    const std::string legacyDirectory = getPreferenceDir(m_scope, userName, true);
    if (legacyDirectory.empty() || legacyDirectory == directory ||
        !regularFileAsOwner(legacyDirectory + m_fileName)) {
        return directory;
    }
    if (CopyLegacyFile(legacyDirectory, directory, m_fileName, userName)) {
        return directory;
    }
    // The copy failed (logged where it did): keep using the file where it is, unless the
    // process works on another user's behalf. It then reads nothing of that user's home that
    // it could not copy as that user.
    HomeOwner owner;
    if (!findHomeOwner(userName, legacyDirectory, owner) || ::geteuid() != owner.uid) {
        return directory;
    }
    return legacyDirectory;
}

bool UserPreferences::actAsFileOwner(std::optional<CThreadFileIdentity>& asUser) const
{
    return !m_fileOwner || actAs(*m_fileOwner, asUser, m_directory + m_fileName);
}

bool UserPreferences::actAs(const HomeOwner& owner, std::optional<CThreadFileIdentity>& asUser, const std::string& what)
{
    asUser.emplace(owner.uid, owner.gid, owner.groups ? &*owner.groups : nullptr);
    if (asUser->Error() != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_WARNING, "CThreadFileIdentity",
                              static_cast<unsigned int>(asUser->Error()), "uid %u: %s not touched",
                              static_cast<unsigned int>(owner.uid), what.c_str());
        asUser.reset();
        return false;
    }
    return true;
}

bool UserPreferences::ActAsStartingUser(std::optional<CThreadFileIdentity>& asUser)
{
    HomeOwner user;
    if (::geteuid() != 0 || !findHomeOwner("", "", user) || user.uid == 0) {
        return true;
    }
    return actAs(user, asUser, "the user's home");
}

bool UserPreferences::regularFileAsOwner(const std::string& path) const
{
    std::optional<CThreadFileIdentity> asUser;
    return actAsFileOwner(asUser) && regularFileExists(path);
}

bool UserPreferences::findHomeOwner(const std::string& userName, const std::string& home, HomeOwner& out)
{
    if (userName.empty()) {
        // The real user: a set-user-id program works for whoever started it.
        out.uid = ::getuid();
        out.gid = ::getgid();
        out.groups.reset();
        return true;
    }
    // A named user's home is the user's: its owner, with that owner's group alone.
    struct stat st {};
    if (::stat(home.c_str(), &st) != 0) {
        const int error = errno;
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_WARNING, "stat", static_cast<unsigned int>(error), "%s: %s",
                              home.c_str(), strerror(error));
        return false;
    }
    out.uid = st.st_uid;
    out.gid = st.st_gid;
    out.groups = std::vector<gid_t>{st.st_gid};
    return true;
}

bool UserPreferences::CopyLegacyFile(const std::string& legacyDirectory, const std::string& directory,
                                     const std::string& fileName, const std::string& userName)
{
    HomeOwner owner;
    if (!findHomeOwner(userName, legacyDirectory, owner)) {
        return false;
    }
    // Copied as the user or not at all: a process running as another user (root for a
    // set-user-id install) takes the user's file identity on this thread for the copy, so
    // that it reads nothing the user could not read and what it creates is the user's.
    std::optional<CThreadFileIdentity> asUser;
    if (::geteuid() != owner.uid) {
        if (::geteuid() != 0) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING,
                          "Not copying the preference file of uid %u: this process cannot act as that user",
                          static_cast<unsigned int>(owner.uid));
            return false;
        }
        asUser.emplace(owner.uid, owner.gid, owner.groups ? &*owner.groups : nullptr);
        if (asUser->Error() != 0) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_WARNING, "CThreadFileIdentity",
                                  static_cast<unsigned int>(asUser->Error()), "uid %u",
                                  static_cast<unsigned int>(owner.uid));
            return false;
        }
    }
    if (!MakeSureDirectoryPathExists(directory.c_str(), DIRECTORY_MODE_PER_USER)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Failed to create the directory: %s", directory.c_str());
        return false;
    }
    // Never through a link, only the user's own file, and private before it has its name.
    const std::string source = legacyDirectory + fileName;
    const std::string target = directory + fileName;
    if (!FileCopyOwnedBy(source, target, owner.uid, CAtomicFile::MODE_PER_USER, true)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Failed to copy the file from %s to %s", source.c_str(),
                      target.c_str());
        return false;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Copied preference file %s to %s", source.c_str(), target.c_str());
    return true;
}

// ---- reading ---------------------------------------------------------------------------

std::string UserPreferences::getPreferenceXml(const std::string& path)
{
    if (!fileIsReadable(path)) {
        return std::string();
    }
    CWholeFileReader::Options options;
    options.maxSize = MAX_PREFERENCE_FILE_SIZE;
    options.wipe = wipeForRelease;
    std::string text;
    if (!CWholeFileReader::Read(path, options, text).ok()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Error reading file %s.", path.c_str());
        return std::string();
    }
    const size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        explicit_bzero(text.data() + nul, text.size() - nul);
        text.resize(nul);
    }
    return text;
}

UserPreferences::FileStamp UserPreferences::stampNow() const
{
    struct stat st {};
    if (::stat((m_directory + m_fileName).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return FileStamp{};
    }
    constexpr long long kNs = 1000000000LL;
    return FileStamp{true, st.st_dev, st.st_ino, st.st_size,
                     static_cast<long long>(st.st_mtim.tv_sec) * kNs + st.st_mtim.tv_nsec,
                     static_cast<long long>(st.st_ctim.tv_sec) * kNs + st.st_ctim.tv_nsec};
}

UserPreferences::FileRead UserPreferences::loadPreferences()
{
    CManualLockGuard guard(m_lock);
    const std::string path = m_directory + m_fileName;
    // Taken before the read: a change after it makes the next need read the file again.
    const FileStamp stamp = stampNow();
    m_fileStamp.reset();
    std::string text = getPreferenceXml(path);
    if (text.empty()) {
        // Missing or empty is nothing to read; a file with content that cannot be read is
        // not the same as none.
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && st.st_size > 0) {
            return FileRead::UNREADABLE;
        }
        m_fileStamp = stamp;
        return FileRead::ABSENT;
    }
    XmlPrefMgr handler(*this);
    XmlParser parser(&handler);
    long rc = parser.parseXml(text);
    if (rc != GLOBAL_SUCCESS) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "XmlParser::parseXml", rc,
                              "Unable to parse preference xml file <%s>.", path.c_str());
        wipeXmlString(text);
        return FileRead::UNREADABLE;
    }
    if (handler.cacheHeldElements()) {
        extractAHSCache(text);
    }
    wipeXmlString(text);
    if (handler.unknownCount() > 1) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "%zu elements of %s unknown to this client are kept as they are.",
                      handler.unknownCount(), path.c_str());
    }
    backupAutomaticPreferences();
    m_storedControllable->deepCopy(*m_controllable);
    m_updatesPending = false;
    m_file.values = m_values;
    m_file.controllable->deepCopy(*m_controllable);
    m_file.keptRoot = std::move(handler.keptRoot());
    m_file.keptControllable = std::move(handler.keptControllable());
    m_fileStamp = stamp;
    return FileRead::READ;
}

// Takes the cache from the raw file text: from the "<" before the first "SelectionEntry"
// to the ">" after the last one. Used when the cache was written as markup, not text.
void UserPreferences::extractAHSCache(const std::string& text)
{
    static const std::string kEntry = "SelectionEntry";
    const size_t first = text.find(kEntry);
    const size_t last = text.rfind(kEntry);
    if (first == std::string::npos || last == std::string::npos || first == 0 ||
        last + kEntry.size() >= text.size()) {
        return;
    }
    setAHSCacheXML(text.substr(first - 1, last + kEntry.size() + 1 - (first - 1)));
}

// ---- values ----------------------------------------------------------------------------

bool UserPreferences::restricted(std::initializer_list<int> bits) const
{
    for (int bit : bits) {
        if (bit >= 0 && static_cast<size_t>(bit) < m_restrictions.size() && m_restrictions[bit]) {
            return true;
        }
    }
    return false;
}

void UserPreferences::setValue(std::string& member, const std::string& value,
                               std::initializer_list<int> bits)
{
    CManualLockGuard guard(m_lock);
    const std::string newValue = upToNul(value);
    // A value that may not be cached forces a rewrite that leaves it out.
    if (!newValue.empty() && restricted(bits)) {
        m_updatesPending = true;
    }
    if (newValue != member) {
        member = newValue;
        m_updatesPending = true;
    }
}

#define USERPREFS_GETTER(name, member)          \
    std::string UserPreferences::name()         \
    {                                           \
        CManualLockGuard guard(m_lock);         \
        return upToNul(member);                 \
    }
USERPREFS_GETTER(getDefaultUser, m_values.defaultUser)
USERPREFS_GETTER(getDefaultSecondUser, m_values.defaultSecondUser)
USERPREFS_GETTER(getDefaultHostName, m_values.hostName)
USERPREFS_GETTER(getDefaultHostAddress, m_values.hostAddress)
USERPREFS_GETTER(getDefaultGroup, m_values.group)
USERPREFS_GETTER(getProxyHost, m_values.proxyHost)
USERPREFS_GETTER(getProxyPort, m_values.proxyPort)
USERPREFS_GETTER(getAHSCacheXML, m_values.cache)
USERPREFS_GETTER(getClientCertThumbprint, m_values.clientThumbprint)
USERPREFS_GETTER(getServerCertThumbprint, m_values.serverThumbprint)
#undef USERPREFS_GETTER

std::list<std::string> UserPreferences::getMultiClientCertThumbprints()
{
    CManualLockGuard guard(m_lock);
    return m_values.thumbprints;
}

bool UserPreferences::hasClientCertThumbprint()
{
    CManualLockGuard guard(m_lock);
    return !m_values.clientThumbprint.empty();
}

bool UserPreferences::hasServerCertThumbprint()
{
    CManualLockGuard guard(m_lock);
    return !m_values.serverThumbprint.empty();
}

bool UserPreferences::hasMultiClientCertThumbprints()
{
    CManualLockGuard guard(m_lock);
    return !m_values.thumbprints.empty();
}

void UserPreferences::setDefaultUser(const std::string& v) { setValue(m_values.defaultUser, v, kUserNameBits); }
void UserPreferences::setDefaultSecondUser(const std::string& v) { setValue(m_values.defaultSecondUser, v, kUserNameBits); }
void UserPreferences::setDefaultHostName(const std::string& v) { setValue(m_values.hostName, v, kOtherBits); }
void UserPreferences::setDefaultHostAddress(const std::string& v) { setValue(m_values.hostAddress, v, kOtherBits); }
void UserPreferences::setDefaultGroup(const std::string& v) { setValue(m_values.group, v, kOtherBits); }
void UserPreferences::setProxyHost(const std::string& v) { setValue(m_values.proxyHost, v, kOtherBits); }
void UserPreferences::setProxyPort(const std::string& v) { setValue(m_values.proxyPort, v, kOtherBits); }
void UserPreferences::setClientCertThumbprint(const std::string& v) { setValue(m_values.clientThumbprint, v, kThumbprintBits); }
void UserPreferences::setServerCertThumbprint(const std::string& v) { setValue(m_values.serverThumbprint, v, kThumbprintBits); }
void UserPreferences::setAHSCacheXML(const std::string& v) { setValue(m_values.cache, v, kCacheBits); }

void UserPreferences::setMultiClientCertThumbprints(const std::list<std::string>& thumbprints)
{
    CManualLockGuard guard(m_lock);
    if (!thumbprints.empty() && restricted(kThumbprintBits)) {
        m_updatesPending = true;
    }
    if (thumbprints != m_values.thumbprints) {
        m_values.thumbprints = thumbprints;
        m_updatesPending = true;
    }
}

void UserPreferences::setSDITokenType(::SDITokenType type)
{
    setValue(m_values.tokenType, convertSDITokenType(type), kOtherBits);
}

::SDITokenType UserPreferences::getSDITokenType()
{
    CManualLockGuard guard(m_lock);
    return convertSDITokenType(m_values.tokenType);
}

::SDITokenType UserPreferences::convertSDITokenType(const std::string& text)
{
    if (text.empty()) {
        return SDI_TOKEN_TYPE_NONE;
    }
    auto it = m_tokenTypes.find(text);
    if (it != m_tokenTypes.end()) {
        return it->second;
    }
    CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "convertSDITokenType", GLOBAL_ERROR_UNEXPECTED,
                          "Invalid sdi token - %s", text.c_str());
    return SDI_TOKEN_TYPE_NONE;
}

std::string UserPreferences::convertSDITokenType(::SDITokenType type)
{
    for (const auto& [text, value] : m_tokenTypes) {
        if (value == type) {
            return text;
        }
    }
    CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "convertSDITokenType", GLOBAL_ERROR_UNEXPECTED,
                          "%s", ("Invalid sdi type - " + std::to_string(static_cast<int>(type))).c_str());
    return NoSDIToken;
}

std::string UserPreferences::getAutomaticPreferenceValue(AutoPreferenceId id)
{
    if (id == AUTO_PREFERENCE_HEADEND_SELECTION_CACHE) {
        return getAHSCacheXML();
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "prefId '%s' not defined",
                  std::to_string(static_cast<int>(id)).c_str());
    return std::string();
}

long UserPreferences::setAutomaticPreferenceValue(AutoPreferenceId id, const std::string& value)
{
    if (id == AUTO_PREFERENCE_HEADEND_SELECTION_CACHE) {
        setAHSCacheXML(value);
        return GLOBAL_SUCCESS;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "prefId '%s' not defined",
                  std::to_string(static_cast<int>(id)).c_str());
    return GLOBAL_ERROR_UNEXPECTED;
}

void UserPreferences::setControllablePreference(const std::string& name, const std::string& value,
                                                std::map<std::string, std::string>& options,
                                                const std::string& parentName)
{
    CManualLockGuard guard(m_lock);
    if (m_controllable->addNewPreference(name, value, options, parentName)) {
        m_updatesPending = true;
    }
}

bool UserPreferences::hasUpdates()
{
    CManualLockGuard guard(m_lock);
    return m_updatesPending;
}

void UserPreferences::hasUpdates(bool pending)
{
    CManualLockGuard guard(m_lock);
    m_updatesPending = pending;
}

// ---- backups ---------------------------------------------------------------------------

void UserPreferences::backupAutomaticPreferences()
{
    CManualLockGuard guard(m_lock);
    m_storedValues = m_values;
}

// What this object changed and has not stored is put on top of the file as it is now, and
// the file becomes what was last read: as if this object had read the file now and made its
// changes since.
bool UserPreferences::refresh()
{
    std::optional<CThreadFileIdentity> asUser;
    if (m_directory.empty() || !actAsFileOwner(asUser)) {
        return false;
    }
    CManualLockGuard guard(m_lock);
    FileCopy file;
    std::optional<FileStamp> stamp;
    const FileRead read = readFileNow(file, stamp);
    if (read == FileRead::UNCHANGED || read == FileRead::UNREADABLE) {
        return false;
    }
    AutomaticValues values = file.values;
    applyAutomaticChanges(values, StoreScope::AUTOMATIC_VALUES);
    PreferenceInfo controllable;
    controllable.setPreferencesType(m_scope);
    controllable.deepCopy(*file.controllable);
    applyControllableChanges(controllable);
    m_storedValues = file.values;
    m_storedControllable->deepCopy(*file.controllable);
    m_values = values;
    m_controllable->deepCopy(controllable);
    m_file = std::move(file);
    m_fileStamp = stamp;
    return true;
}

// Restores under the lock: another thread's getter must not see a half-restored set.
void UserPreferences::clearPendingPreferences()
{
    CManualLockGuard guard(m_lock);
    m_values = m_storedValues;
    m_updatesPending = false;
}

// ---- writing ---------------------------------------------------------------------------

long UserPreferences::StoreAttribute(SaxWriterIfc& writer, const std::string& name,
                                     const std::string& value)
{
    long rc = writer.startElement(name, nullptr);
    long textRc = writer.characters(value);
    long endRc = writer.endElement(name);
    return rc != 0 ? rc : (textRc != 0 ? textRc : endRc);
}

long UserPreferences::StoreControllablePreference(SaxWriterIfc& writer, const Preference& preference)
{
    const std::string name = PreferenceBase::getPreferenceNameFromId(preference.getPreferenceId());
    long rc = writer.startElement(name, nullptr);
    long next = writer.characters(preference.getPreferenceValue());
    rc = rc != 0 ? rc : next;
    for (const Preference* child : preference.getChildren()) {
        if (child != nullptr) {
            next = StoreControllablePreference(writer, *child);
            rc = rc != 0 ? rc : next;
        }
    }
    next = writer.endElement(name);
    return rc != 0 ? rc : next;
}

// Composes the file from the given values and set, leaving out what the caching
// restrictions forbid, and replaces the file atomically: the per-user file 0600 in a
// 0700 folder, the global one 0644 in a 0755 folder. Called with the lock held.
long UserPreferences::StoreKeptElement(SaxWriterIfc& writer, const KeptElement& element)
{
    long rc = writer.startElement(element.name, element.attributes.empty() ? nullptr : &element.attributes);
    const auto note = [&rc](long next) {
        if (rc == 0) {
            rc = next;
        }
    };
    if (!element.text.empty()) {
        note(writer.characters(element.text));
    }
    for (const KeptElement& child : element.children) {
        note(StoreKeptElement(writer, child));
    }
    note(writer.endElement(element.name));
    return rc;
}

long UserPreferences::writeFile(const FileCopy& file)
{
    const AutomaticValues& values = file.values;
    const PreferenceInfo& controllable = *file.controllable;
    KVNSaxWriter writer(m_directory, m_fileName, QuellaportPreferences);
    long rc = writer.startDocument(nullptr);
    const auto note = [&rc](long next) {
        if (rc == 0) {
            rc = next;
        }
    };
    const auto leaf = [&](const std::string& name, const std::string& text) {
        note(StoreAttribute(writer, name, text));
    };

    if (m_restrictions[RESTRICT_PREF_CACHING_ALL]) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO,
                      "Local policy setting restricts caching preference information.");
    } else {
        if (m_restrictions[RESTRICT_PREF_CACHING_CREDENTIALS_AND_THUMBPRINTS]) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO,
                          "Local policy setting restricts caching user names, certificates "
                          "thumbprint preference information.");
        } else {
            if (m_restrictions[RESTRICT_PREF_CACHING_CREDENTIALS]) {
                CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO,
                              "Local policy setting restricts caching user names preference information.");
            } else {
                leaf(DefaultUser, values.defaultUser);
                leaf(DefaultSecondUser, values.defaultSecondUser);
            }
            if (m_restrictions[RESTRICT_PREF_CACHING_THUMBPRINTS]) {
                CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO,
                              "Local policy setting restricts caching certificates thumbprint "
                              "preference information.");
            } else {
                leaf(ClientCertThumbprint, values.clientThumbprint);
                note(writer.startElement(MultiClientCertThumbprints, nullptr));
                for (const auto& thumbprint : values.thumbprints) {
                    leaf(MultiClientCertThumbprintEntry, thumbprint);
                }
                note(writer.endElement(MultiClientCertThumbprints));
                leaf(ServerCertThumbprint, values.serverThumbprint);
            }
        }
        leaf(DefaultHostName, values.hostName);
        leaf(DefaultHostAddress, values.hostAddress);
        leaf(DefaultGroup, values.group);
        leaf(ProxyHost, values.proxyHost);
        leaf(ProxyPort, values.proxyPort);
        leaf(SDITokenType, values.tokenType);
        if (m_restrictions[RESTRICT_PREF_CACHING_AUTOMATIC_SERVER_SELECTION]) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO,
                          "Local policy setting restricts caching automatic headend selection information.");
        } else if (!values.cache.empty()) {
            leaf(HeadendSelectionCache, values.cache);
        }
        for (const KeptElement& kept : file.keptRoot) {
            note(StoreKeptElement(writer, kept));
        }
    }

    note(writer.startElement(ControllablePreferences, nullptr));
    for (const Preference* preference : controllable.getListPreferences()) {
        if (preference != nullptr) {
            note(StoreControllablePreference(writer, *preference));
        }
    }
    for (const KeptElement& kept : file.keptControllable) {
        note(StoreKeptElement(writer, kept));
    }
    note(writer.endElement(ControllablePreferences));
    note(writer.endDocument());

    // The writer has logged what it refused; the failure is logged once more below with
    // the step that failed.
    const char* failed = rc != 0 ? "KVNSaxWriter" : nullptr;
    const bool perUser = (m_scope == UserPreferenceScope);
    if (rc == 0) {
        const std::string& document = writer.getDocument();
        rc = CAtomicFile::WriteFile(m_directory + m_fileName, document.data(), document.size(),
                                    perUser ? CAtomicFile::MODE_PER_USER : CAtomicFile::MODE_MACHINE_WIDE,
                                    perUser ? 0u : static_cast<unsigned int>(CAtomicFile::KEEP_EXISTING_MODE));
        failed = "CAtomicFile::WriteFile";
    }
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, failed, rc, "Write of user preferences failed. %s%s",
                              m_directory.c_str(), m_fileName.c_str());
    }
    return rc;
}

// The folder of the file (and of its lock): the per-user one 0700, the global one 0755.
bool UserPreferences::makeDirectory()
{
    const bool perUser = (m_scope == UserPreferenceScope);
    if (!m_directory.empty() && !m_fileName.empty() &&
        MakeSureDirectoryPathExists(m_directory.c_str(),
                                    perUser ? DIRECTORY_MODE_PER_USER : DIRECTORY_MODE_MACHINE_WIDE)) {
        return true;
    }
    CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "MakeSureDirectoryPathExists", GLOBAL_ERROR_UNEXPECTED,
                          "Write of user preferences failed. Error creating needed directory %s%s",
                          m_directory.c_str(), m_fileName.c_str());
    return false;
}

// The file as it is now: its values, controllable preferences and the elements kept. The
// file is parsed only when it is not the version this object last read or wrote. A file
// that exists but cannot be read or parsed gives this object's copy as last read or
// stored, which the store then writes over it, as nothing better is known.
UserPreferences::FileRead UserPreferences::readFileNow(FileCopy& now, std::optional<FileStamp>& stamp)
{
    now.controllable = std::make_unique<PreferenceInfo>();
    now.controllable->setPreferencesType(m_scope);
    const FileStamp current = stampNow();
    if (m_fileStamp && *m_fileStamp == current) {  // the same version, or no file then and now
        stamp = current;
        now.values = m_file.values;
        now.controllable->deepCopy(*m_file.controllable);
        now.keptRoot = m_file.keptRoot;
        now.keptControllable = m_file.keptControllable;
        return FileRead::UNCHANGED;
    }
    UserPreferences fresh(m_scope, m_restrictions, Unlocated{});
    fresh.m_directory = m_directory;
    const FileRead read = fresh.loadPreferences();
    if (read == FileRead::UNREADABLE) {
        now.values = m_storedValues;
        now.controllable->deepCopy(*m_storedControllable);
        now.keptRoot = m_file.keptRoot;
        now.keptControllable = m_file.keptControllable;
        stamp.reset();
        return read;
    }
    now = std::move(fresh.m_file);
    stamp = fresh.m_fileStamp;
    return FileRead::READ;
}

// Each automatic value this object changed since the file was last read or stored here;
// the controllable store writes only the server thumbprint and the cache of them.
void UserPreferences::applyAutomaticChanges(AutomaticValues& values, StoreScope scope) const
{
    const auto apply = [&](auto AutomaticValues::*member, bool inControllableStore) {
        if ((scope == StoreScope::AUTOMATIC_VALUES || inControllableStore) &&
            m_values.*member != m_storedValues.*member) {
            values.*member = m_values.*member;
        }
    };
    apply(&AutomaticValues::defaultUser, false);
    apply(&AutomaticValues::defaultSecondUser, false);
    apply(&AutomaticValues::clientThumbprint, false);
    apply(&AutomaticValues::serverThumbprint, true);
    apply(&AutomaticValues::hostName, false);
    apply(&AutomaticValues::hostAddress, false);
    apply(&AutomaticValues::group, false);
    apply(&AutomaticValues::proxyHost, false);
    apply(&AutomaticValues::proxyPort, false);
    apply(&AutomaticValues::tokenType, false);
    apply(&AutomaticValues::cache, true);
    apply(&AutomaticValues::thumbprints, false);
}

// Each controllable preference this object set or added since the file was last read or
// stored here takes its value in target (with its parent, when target lacks it); each one
// it removed goes, with its children.
void UserPreferences::applyControllableChanges(PreferenceInfo& target) const
{
    std::list<std::pair<Preference*, unsigned int>> current;
    m_controllable->getAllPreferencesSorted(current);  // each parent before its children
    for (const auto& entry : current) {
        const Preference* preference = entry.first;
        Preference* before = nullptr;
        if (preference == nullptr ||
            (m_storedControllable->getPreference(preference->getPreferenceId(), before) && before != nullptr &&
             before->getPreferenceValue() == preference->getPreferenceValue())) {
            continue;
        }
        putControllablePreference(target, *preference);
    }
    for (const Preference* before : m_storedControllable->getAllPreferences()) {
        Preference* found = nullptr;
        if (before == nullptr || m_controllable->getPreference(before->getPreferenceId(), found)) {
            continue;
        }
        if (target.getPreference(before->getPreferenceId(), found)) {
            target.removeAndDeletePreference(before->getPreferenceId(), false);
        }
    }
}

void UserPreferences::putControllablePreference(PreferenceInfo& target, const Preference& preference) const
{
    const PreferenceId id = preference.getPreferenceId();
    const std::string name = PreferenceBase::getPreferenceNameFromId(id);
    Preference* existing = nullptr;
    if (target.getPreference(id, existing) && existing != nullptr) {
        if (!existing->setPreferenceValue(preference.getPreferenceValue())) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_WARNING, "Preference::setPreferenceValue",
                                  GLOBAL_ERROR_UNEXPECTED, "%s", name.c_str());
        }
        return;
    }
    Preference* parent = nullptr;
    if (!PreferenceBase::isParentPreference(id) && !target.getPreference(PreferenceBase::getParentId(id), parent) &&
        m_controllable->getPreference(PreferenceBase::getParentId(id), parent) && parent != nullptr) {
        putControllablePreference(target, *parent);
    }
    std::map<std::string, std::string> options;
    if (!target.addNewPreference(name, preference.getPreferenceValue(), options, PreferenceInfo::EmptyString)) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_WARNING, "PreferenceInfo::addNewPreference",
                              GLOBAL_ERROR_UNEXPECTED, "%s", name.c_str());
    }
}

// Under the lock beside the file: the file as it is now, with this object's changes of the
// scope on top, replaces the file. Another client's store cannot come in between, so a value
// it saved stays unless this object changed the same one. The file's lock is waited for
// before the object's lock is taken: a getter on another thread never waits for another
// process. A successful write makes what it wrote the stored copy.
long UserPreferences::storeChanges(StoreScope scope, const std::function<bool()>& abortCheck)
{
    std::optional<CThreadFileIdentity> asUser;
    if (!actAsFileOwner(asUser)) {
        return GLOBAL_ERROR_UNEXPECTED;
    }
    if (!makeDirectory()) {
        return GLOBAL_ERROR_UNEXPECTED;
    }
    CFileLock lock;
    if (lock.Lock(m_directory, m_fileName, GetFileLockWait(), abortCheck) != 0) {
        // Not locking must not stop the save: the file is still read again and replaced
        // atomically, only a store of another client at this very moment may be lost.
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Saving %s%s without its lock file.", m_directory.c_str(),
                      m_fileName.c_str());
    }
    CManualLockGuard guard(m_lock);
    if (!m_updatesPending) {
        return GLOBAL_SUCCESS;  // another thread's store wrote it meanwhile
    }
    FileCopy file;
    std::optional<FileStamp> stamp;
    readFileNow(file, stamp);
    if (void (*hook)() = s_betweenReadAndWrite.load()) {
        hook();
    }
    applyAutomaticChanges(file.values, scope);
    if (scope == StoreScope::CONTROLLABLE_PREFERENCES) {
        applyControllableChanges(*file.controllable);
    }
    const long rc = writeFile(file);
    if (rc != 0) {
        // A failed write leaves the values changed, so the next store writes them.
        return rc;
    }
    // Under the file's lock nobody else wrote it since: what was written is the file. Without
    // the lock another client may have, so the next need reads it.
    m_file = std::move(file);
    m_fileStamp = lock.IsLocked() ? std::optional<FileStamp>(stampNow()) : std::nullopt;
    if (scope == StoreScope::AUTOMATIC_VALUES) {
        backupAutomaticPreferences();
    } else {
        m_storedControllable->deepCopy(*m_controllable);
        // What this store wrote of the automatic values is stored now, so that a later store
        // does not write it again over another client's newer value.
        m_storedValues.serverThumbprint = m_values.serverThumbprint;
        m_storedValues.cache = m_values.cache;
    }
    return rc;
}

void UserPreferences::SetBetweenReadAndWriteForTesting(void (*hook)())
{
    s_betweenReadAndWrite.store(hook);
}

void UserPreferences::storeAutomaticPreferences(const std::function<bool()>& abortCheck)
{
    if (hasUpdates()) {
        storeChanges(StoreScope::AUTOMATIC_VALUES, abortCheck);
    }
}

bool UserPreferences::storeControllablePreferences(const std::function<bool()>& abortCheck)
{
    return !hasUpdates() || storeChanges(StoreScope::CONTROLLABLE_PREFERENCES, abortCheck) == 0;
}
