// Client profiles of one tunnel scope (see ProfileMgr.h).
#include "prefs/ProfileMgr.h"

#include "common/CAppLog.h"
#include "common/CInstanceSmartPtr.h"
#include "common/CLockOrderChecker.h"
#include "common/CStoragePath.h"
#include "common/CStringUtils.h"
#include "common/SysUtils.h"
#include "net/URL.h"
#include "prefs/HostKeyIndex.h"
#include "prefs/IProfilesCB.h"
#include "prefs/KVNSaxParser.h"
#include "prefs/XmlParser.h"
#include "prefs/XmlProfMgr.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory_resource>

namespace {

constexpr long STATUS_UNEXPECTED = GLOBAL_ERROR_UNEXPECTED;  // 0xFE000009
constexpr CUST_LOG_COMPONENT LOG_COMPONENT_PREFERENCES = 16;

std::string baseName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isProfileName(const std::string& name, VPN_TUNNEL_SCOPE scope)
{
    if (scope == VPN_TUNNEL_SCOPE_MANAGEMENT) {
        return name == ProfileMgr::MGMT_TUNNEL_PROFILE_NAME;
    }
    return CStringUtils::endsWith(name, ".xml");
}

// Room for `more` elements, growing at least geometrically: many small profiles in a row
// must not make each load copy or rehash the whole container again.
template <typename Container>
void makeRoom(Container& container, size_t more)
{
    const size_t needed = container.size() + more;
    size_t room = 0;
    if constexpr (requires { container.capacity(); }) {
        room = container.capacity();
    } else {
        room = static_cast<size_t>(static_cast<float>(container.bucket_count()) * container.max_load_factor());
    }
    if (needed > room) {
        container.reserve(std::max(needed, 2 * container.size()));
    }
}

// One item of a server list while a load collects them, sorted on its first sixteen bytes
// as two big-endian numbers: most comparisons end on them, without reading the text where
// it lies (server names often share their first eight bytes). An entry's own address comes with the lower-case name of the first entry
// at that address, which spares the finishing step a look-up.
struct ServerItem
{
    uint64_t prefix = 0;
    uint64_t prefix2 = 0;
    std::string_view text;
    std::string_view firstNameKey;  // empty when the first entry at the address has no name
    bool isEntryAddress = false;

    explicit ServerItem(std::string_view t, bool entryAddress = false, std::string_view nameKey = {})
        : text(t), firstNameKey(nameKey), isEntryAddress(entryAddress)
    {
        for (size_t i = 0; i < sizeof(prefix); ++i) {
            prefix = (prefix << 8) | (i < t.size() ? static_cast<unsigned char>(t[i]) : 0u);
            const size_t j = i + sizeof(prefix);
            prefix2 = (prefix2 << 8) | (j < t.size() ? static_cast<unsigned char>(t[j]) : 0u);
        }
    }
    bool operator<(const ServerItem& other) const
    {
        if (prefix != other.prefix) return prefix < other.prefix;
        if (prefix2 != other.prefix2) return prefix2 < other.prefix2;
        return text < other.text;
    }
    bool operator==(const ServerItem& other) const
    {
        return prefix == other.prefix && prefix2 == other.prefix2 && text == other.text;
    }
};

// What a server-list item adds to the set of server hosts: its lower-case host, and the
// lower-case name of the entry at that host when the item already knows it.
struct HostNote
{
    std::string_view hostKey;  // lives as long as the load
    std::string_view nameKey;  // when knowsName; empty for an entry without a name
    bool knowsName = false;
    uint64_t hostHash = 0;
    uint64_t nameHash = 0;
};

ConnectProtocolType protocolOf(const HostProfile& entry)
{
    const std::string protocol = entry.getPrimaryProtocol();
    if (protocol == HostProfile::ProtocolSSL) return PROTOCOL_TYPE_SSL;
    if (protocol == HostProfile::ProtocolIPsec) return PROTOCOL_TYPE_IPSEC;
    return PROTOCOL_TYPE_UNKNOWN;
}

}  // namespace

// The look-up tables of one load: flat hash indexes (a few blocks each, not a node per
// key) whose keys are views of texts the load keeps, or copies in one arena released at
// once with the load rather than a heap block per host freed one by one. The values point
// at entries owned by m_acceptedHosts, which lives as long as the load.
struct ProfileMgr::LoadIndex
{
    // The accepted entry of one lower-case host name (its index in m_acceptedHosts) and
    // the path of the profile holding it.
    struct NamedHost
    {
        size_t entry = 0;
        std::string_view path;
    };
    // The accepted entries at one lower-case address, in load order; most addresses have
    // one, which needs no list of its own.
    struct AddressEntries
    {
        const HostProfile* first = nullptr;
        std::string_view firstNameKey;  // the lower-case name of first, in the arena
        std::vector<const HostProfile*> more;
    };

    // The first entry at an address (null for none) with the protocol (0 any).
    static const HostProfile* entryMatching(const HostKeyIndex<AddressEntries>::Entry* at,
                                            ConnectProtocolType protocol)
    {
        if (at == nullptr) {
            return nullptr;
        }
        auto matches = [protocol](const HostProfile* entry) {
            return entry != nullptr && (protocol == PROTOCOL_TYPE_UNKNOWN || protocolOf(*entry) == protocol);
        };
        if (matches(at->value.first)) {
            return at->value.first;
        }
        auto found = std::find_if(at->value.more.begin(), at->value.more.end(), matches);
        return found == at->value.more.end() ? nullptr : *found;
    }

    // A copy of text in the arena, valid as long as this index.
    std::string_view keep(std::string_view text)
    {
        if (text.empty()) {
            return {};
        }
        char* copy = static_cast<char*>(arena.allocate(text.size(), 1));
        std::memcpy(copy, text.data(), text.size());
        return {copy, text.size()};
    }

    std::pmr::monotonic_buffer_resource arena;  // declared first: outlives the tables
    HostKeyIndex<NamedHost> namedHosts;
    HostKeyIndex<AddressEntries> addresses;
    // Lower-case hosts of the server lists and the lower-case names of the entries at
    // those hosts, for IsHostInProfile.
    HostKeyIndex<> serverHostKeys;
    // The server lists as the profiles give them, until the load is finished.
    std::vector<ServerItem> servers;
    std::vector<ServerItem> loadBalancingServers;
};

bool ApiCaseInsensitiveStringCompare::operator()(const std::string& a, const std::string& b) const
{
    const int folded = ::strcasecmp(a.c_str(), b.c_str());
    if (folded != 0) {
        return folded < 0;
    }
    return a < b;
}

bool ProfileMgr::FileStamp::operator==(const FileStamp& other) const
{
    return valid == other.valid && device == other.device && inode == other.inode &&
           size == other.size && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
}

ProfileMgr::FileStamp ProfileMgr::stampOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? stampOf(st) : FileStamp{};
}

ProfileMgr::FileStamp ProfileMgr::stampOf(const struct stat& info)
{
    FileStamp stamp;
    stamp.valid = true;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    stamp.modified = info.st_mtim;
    return stamp;
}

std::string ProfileMgr::addressKey(const std::string& address)
{
    return CStringUtils::toLower(address);
}

ProfileMgr::ProfileMgr(std::weak_ptr<IProfilesCB> profilesCB, VPN_TUNNEL_SCOPE tunnelScope)
    : m_profilesCB(std::move(profilesCB)), m_tunnelScope(tunnelScope), m_index(std::make_unique<LoadIndex>())
{
    bool changed = false;
    const long rc = loadProfiles(changed);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "ProfileMgr::loadProfiles", rc);
    }
}

ProfileMgr::~ProfileMgr()
{
    CManualLockGuard guard(m_lock);
    unloadProfiles();
}

std::string ProfileMgr::getProfileDir(VPN_TUNNEL_SCOPE tunnelScope)
{
    CInstanceSmartPtr<CStoragePath> storage;
    if (!storage) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<CStoragePath>",
                            CSTORAGEPATH_ERROR_NO_INSTANCE);
        return std::string();
    }
    return storage->GetVpnProfilesPath(tunnelScope) + "/";
}

std::vector<std::string> ProfileMgr::getProfileList(VPN_TUNNEL_SCOPE tunnelScope)
{
    std::vector<std::string> files;
    const std::string dir = getProfileDir(tunnelScope);
    if (dir.empty()) {
        return files;
    }
    DIR* handle = ::opendir(dir.c_str());
    if (handle == nullptr) {
        return files;
    }
    std::vector<std::string> names;
    while (struct dirent* entry = ::readdir(handle)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        if (isProfileName(name, tunnelScope)) {
            names.push_back(name);
        }
    }
    ::closedir(handle);
    // The order of a directory listing depends on the file system; the host order, the
    // default host and which of two duplicate hosts wins must not.
    std::sort(names.begin(), names.end());
    files.reserve(names.size());
    for (const auto& name : names) {
        files.push_back(dir + name);
    }
    return files;
}

bool ProfileMgr::haveProfilesChanged(const std::vector<std::string>& files) const
{
    if (files.size() != m_profileStampMap.size()) {
        return true;
    }
    for (const auto& path : files) {
        auto it = m_profileStampMap.find(path);
        if (it == m_profileStampMap.end() || !(it->second == stampOf(path))) {
            return true;
        }
    }
    return false;
}

long ProfileMgr::loadProfiles(bool& changed)
{
    // Told before the lock is taken: the callback may call back into the manager. The
    // preference manager holds no lock of its own when it loads the profiles either.
    if (auto cb = m_profilesCB.lock()) {
        CLockOrderChecker::CallingOut("IProfilesCB::OnLoadingProfiles");
        const long rc = cb->OnLoadingProfiles();
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "IProfilesCB::OnLoadingProfiles", rc);
        }
    }

    CManualLockGuard guard(m_lock);
    changed = false;
    const std::vector<std::string> files = getProfileList(m_tunnelScope);
    if (files.empty()) {
        unloadProfiles();
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "No profile is available.");
        mergeDefaultHostInitSettings();
        return PROFILEMGR_SUCCESS;
    }

    changed = haveProfilesChanged(files);
    if (changed) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Cached profile data is obsolete, will force reload.");
        if (!m_bFirstLoad) {
            unloadProfiles();
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Not first time profiles loaded, unloaded profiles");
            CAPPLOG_VERBOSE(Logging::IMPORTANCE_INFO, LOG_COMPONENT_PREFERENCES, 3, "Reloading client profiles");
        }
        m_bFirstLoad = false;

        std::string loaded;
        for (const auto& path : files) {
            if (loadProfile(path)) {
                loaded.append(path).append("\n");
            } else {
                // One bad profile must not cost the user the others: it is left out and
                // the rest still load and merge. Its stamp is kept, so an unchanged bad
                // file is not parsed again at every load.
                CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "ProfileMgr::loadProfile",
                                      PROFILEMGR_ERROR_UNEXPECTED, "Profile skipped: %s", path.c_str());
            }
        }
        // Sorted and checked once for the whole set: the result is the same as after
        // each profile, without re-parsing the growing lists for every file.
        finishServerLists();
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Loaded profiles:\n%s", loaded.c_str());
        // Merging the same profiles again gives the same settings, so an unchanged set
        // keeps the merged settings it has (which holders may be reading).
        mergeDefaultHostInitSettings();
    }
    return PROFILEMGR_SUCCESS;
}

bool ProfileMgr::loadProfile(const std::string& path)
{
    // One stat gives both the stamp and the checks below: a folder of many small profiles
    // spends much of its load on path look-ups.
    struct stat info {};
    const int statError = ::stat(path.c_str(), &info) == 0 ? 0 : errno;
    // Recorded first, so a file that fails below is not read again until it changes.
    const FileStamp stamp = statError == 0 ? stampOf(info) : FileStamp{};
    auto recorded = m_profileStampMap.find(path);
    if (recorded != m_profileStampMap.end() && recorded->second == stamp &&
        m_profileSettingsMap.find(path) != m_profileSettingsMap.end()) {
        return true;
    }
    m_profileStampMap[path] = stamp;

    if (statError != 0 || !fileIsReadable(path, info)) {
        if (statError != 0 && statError != ENOENT) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "stat", statError, "File: %s\nError: %s",
                                  path.c_str(), std::strerror(statError));
        }
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Profile is unreadable: %s", path.c_str());
        return false;
    }
    // The parser would refuse it as well; noted here so the user can be told why its hosts
    // are missing.
    if (static_cast<uintmax_t>(info.st_size) > KVNSaxParser::MAX_DOCUMENT_BYTES) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Profile %s is larger than %zu bytes and is not read.",
                      path.c_str(), KVNSaxParser::MAX_DOCUMENT_BYTES);
        m_oversizedProfiles.push_back(path);
        return false;
    }

    m_profileSettingsMap.erase(path);
    m_profileHostListMap.erase(path);

    XmlProfMgr reader;
    XmlParser parser(&reader);
    const long rc = parser.parseFile(path);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "XmlParser::parseFile", rc,
                              "Unable to parse the profile (%s). Host data may not available.",
                              path.c_str());
        return false;
    }

    std::unique_ptr<HostInitSettings> settings = reader.takeHostInitSettings();
    HostInitSettings* profileSettings = settings.get();
    m_profileSettingsMap[path] = std::move(settings);

    // Entries are read-only from here on, so each is kept once and shared by every table
    // that lists it. The tables are sized for the whole profile up front.
    std::list<std::shared_ptr<HostProfile>> entries = reader.takeHostProfiles();
    LoadIndex& index = *m_index;
    makeRoom(index.namedHosts, entries.size());
    makeRoom(index.addresses, entries.size());
    makeRoom(m_hostNames, entries.size());
    makeRoom(m_acceptedHosts, entries.size());
    makeRoom(index.servers, 2 * entries.size());
    const std::string_view keptPath = index.keep(path);

    HostProfileList& fileList = m_profileHostListMap[path];
    // The lower-case keys of every entry first, in one pass over the entries, so that the
    // pass below can ask for each key's slots a few entries ahead (see
    // HostKeyIndex::prefetch). A key of an entry that turns out to be left out costs a few
    // bytes of the arena.
    struct EntryKeys
    {
        std::string_view name;
        std::string_view address;
        uint64_t nameHash = 0;
        uint64_t addressHash = 0;
    };
    std::vector<EntryKeys> keys(entries.size());
    {
        std::string lower;
        auto key = keys.begin();
        for (const std::shared_ptr<HostProfile>& read : entries) {
            const std::string& name = read->m_hostName;
            const std::string& address = read->m_hostAddress.empty() ? name : read->m_hostAddress;
            if (!address.empty()) {
                if (!name.empty()) {
                    CStringUtils::toLower(name, lower);
                    key->name = index.keep(lower);
                    key->nameHash = HostKeyIndex<>::hashOf(key->name);
                }
                CStringUtils::toLower(address, lower);
                key->address = index.keep(lower);
                key->addressHash = HostKeyIndex<>::hashOf(key->address);
            }
            ++key;
        }
    }
    constexpr size_t AHEAD = 8;
    auto warm = [&index](const EntryKeys& key) {
        index.namedHosts.prefetch(key.nameHash);
        index.addresses.prefetch(key.addressHash);
    };
    for (size_t i = 0; i < std::min(AHEAD, keys.size()); ++i) {
        warm(keys[i]);
    }
    size_t position = 0;
    for (std::shared_ptr<HostProfile>& read : entries) {
        const EntryKeys& key = keys[position];
        if (++position + AHEAD <= keys.size()) {
            warm(keys[position + AHEAD - 1]);
        }
        HostProfilePtr entry = std::move(read);
        fileList.push_back(entry);
        const std::string& name = entry->m_hostName;
        // The address is the name when no address is given, so only a nameless entry
        // can lack one.
        const std::string& address = entry->m_hostAddress.empty() ? name : entry->m_hostAddress;
        if (address.empty()) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING,
                          "Invalid <HostEntry> in profile for <HostName> '%s': <HostAddress> is empty.",
                          name.c_str());
            continue;
        }
        std::string_view nameKey;
        if (name.empty()) {
            // A nameless entry would show as an empty line in the host list and could become
            // the default host; it is still found by its address.
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING,
                          "<HostEntry> for <HostAddress> '%s' in profile %s has no <HostName>; "
                          "left out of the host list.",
                          address.c_str(), path.c_str());
        } else {
            // One look-up both finds a duplicate and adds the name.
            nameKey = key.name;
            if (!index.namedHosts.try_emplace_hashed(key.nameHash, nameKey, m_acceptedHosts.size(), keptPath).second) {
                CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "loadProfile", STATUS_UNEXPECTED,
                                      "Duplicate host <%s> found in the profile <%s>. Host discarded.",
                                      name.c_str(), path.c_str());
                continue;
            }
            m_hostNames.push_back(name);
        }

        auto [atAddress, added] = index.addresses.try_emplace_hashed(key.addressHash, key.address);
        if (added) {
            atAddress->value.first = entry.get();
            atAddress->value.firstNameKey = nameKey;
        } else {
            atAddress->value.more.push_back(entry.get());
        }
        index.servers.emplace_back(atAddress->key, true, atAddress->value.firstNameKey);
        for (const std::string& server : entry->getBackupServerList()) {
            index.servers.emplace_back(server);
        }
        for (const std::string& server : entry->getLoadBalancingServerList()) {
            index.loadBalancingServers.emplace_back(server);
        }
        m_acceptedHosts.push_back(std::move(entry));
    }

    // The settings stay as they are while loaded, but a copy in the index does not depend on it.
    for (const std::string& server : profileSettings->getBackupServers()) {
        index.servers.emplace_back(index.keep(server));
    }
    return true;
}

void ProfileMgr::finishServerLists()
{
    LoadIndex& index = *m_index;
    index.serverHostKeys.clear();
    // One key per item, the usual case (an entry's own address may add its name too); the
    // index grows geometrically beyond that.
    makeRoom(index.serverHostKeys, index.servers.size() + index.loadBalancingServers.size() +
                                       m_serverList.size() + m_loadBalancingServerList.size());
    std::string host;
    std::string name;
    std::vector<HostNote> notes;
    const std::pair<std::vector<std::string_view>*, std::vector<ServerItem>*> lists[] = {
        {&m_serverList, &index.servers}, {&m_loadBalancingServerList, &index.loadBalancingServers}};
    for (auto [list, items] : lists) {
        // Sorted by bytes without duplicates; an entry that is no URL is dropped, and the
        // host of every other one (and the name of the entry at that host) is noted.
        for (std::string_view kept : *list) {
            items->emplace_back(kept);
        }
        std::sort(items->begin(), items->end());
        items->erase(std::unique(items->begin(), items->end()), items->end());
        list->clear();
        list->reserve(items->size());
        notes.clear();
        notes.reserve(items->size());
        for (const ServerItem& item : *items) {
            long rc = 0;
            URL url(rc, std::string(item.text));
            if (rc != 0) {
                CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_WARNING, "URL::URL", rc,
                                      "Failed to parse host string %s, will discard",
                                      URL::Redacted(std::string(item.text)).c_str());
                continue;
            }
            CStringUtils::toLower(url.m_host, host);
            const bool wholeText = (host == item.text);
            HostNote& note = notes.emplace_back();
            // A text that is its own host needs no copy: it outlives the load.
            note.hostKey = wholeText ? item.text : index.keep(host);
            // An entry's own address that is a bare host already knows that entry's name.
            note.knowsName = wholeText && item.isEntryAddress;
            note.nameKey = note.knowsName ? item.firstNameKey : std::string_view();
            list->push_back(item.text);
        }
        items->clear();
        items->shrink_to_fit();

        // The keys go into the host set in the same order, each slot asked for a few
        // items ahead (see HostKeyIndex::prefetch).
        constexpr size_t AHEAD = 8;
        auto warm = [&index](HostNote& note) {
            note.hostHash = HostKeyIndex<>::hashOf(note.hostKey);
            index.serverHostKeys.prefetch(note.hostHash);
            if (!note.knowsName) {
                index.addresses.prefetch(note.hostHash);
            } else if (!note.nameKey.empty()) {
                note.nameHash = HostKeyIndex<>::hashOf(note.nameKey);
                index.serverHostKeys.prefetch(note.nameHash);
            }
        };
        for (size_t i = 0; i < std::min(AHEAD, notes.size()); ++i) {
            warm(notes[i]);
        }
        for (size_t i = 0; i < notes.size(); ++i) {
            if (i + AHEAD < notes.size()) {
                warm(notes[i + AHEAD]);
            }
            const HostNote& note = notes[i];
            // The host's first entry of any protocol names it too.
            if (note.knowsName) {
                if (!note.nameKey.empty()) {
                    index.serverHostKeys.try_emplace_hashed(note.nameHash, note.nameKey);
                }
            } else {
                const HostProfile* entry = LoadIndex::entryMatching(
                    index.addresses.find_hashed(note.hostHash, note.hostKey), PROTOCOL_TYPE_UNKNOWN);
                if (entry != nullptr && !entry->m_hostName.empty()) {
                    CStringUtils::toLower(entry->m_hostName, name);
                    if (!index.serverHostKeys.contains(name)) {
                        index.serverHostKeys.try_emplace(index.keep(name));
                    }
                }
            }
            index.serverHostKeys.try_emplace_hashed(note.hostHash, note.hostKey);
        }
    }
}

void ProfileMgr::unloadProfiles()
{
    m_profileSettingsMap.clear();
    m_profileStampMap.clear();
    m_oversizedProfiles.clear();
    m_hostNames.clear();
    m_serverList.clear();
    m_loadBalancingServerList.clear();
    // The index only points at the entries; it goes first, its arena at once.
    m_index = std::make_unique<LoadIndex>();
    m_acceptedHosts.clear();
    m_profileHostListMap.clear();
}

void ProfileMgr::mergeDefaultHostInitSettings()
{
    // Built afresh and only then published: settings handed out are never changed.
    auto merged = std::make_shared<HostInitSettings>();
    for (auto& [path, settings] : m_profileSettingsMap) {
        if (!settings) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "NULL pointer.");
            continue;
        }
        merged->mergeWith(*settings);
    }
    m_defaultHostInitSettings = merged;
    if (m_profileSettingsMap.size() < 2) {
        return;
    }
    // With several profiles, automatic server selection that is on in the merge becomes
    // the user's to switch.
    Preference* pref = nullptr;
    if (!merged->getPreferenceInfo()->getPreference(EnableAutomaticServerSelection, pref) || pref == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unable to get preference EnableAutomaticServerSelection");
        return;
    }
    if (pref->getPreferenceValue() == HostInitSettings::TrueString) {
        merged->setActiveElement(EnableAutomaticServerSelection);
        merged->setAttribute("UserControllable", HostInitSettings::TrueString);
    }
    // A profile's settings make the switch the user's as the merge does. Done here, while
    // the profiles' settings are new and not yet handed out, rather than at each look-up.
    if (!PreferenceBase::isValidPreference(EnableAutomaticServerSelection) ||
        !merged->isEnabled(EnableAutomaticServerSelection, UserControllable)) {
        return;
    }
    for (auto& [path, settings] : m_profileSettingsMap) {
        if (settings && !settings->isEnabled(EnableAutomaticServerSelection, UserControllable)) {
            settings->setActiveElement(EnableAutomaticServerSelection);
            settings->setAttribute("UserControllable", HostInitSettings::TrueString);
        }
    }
}

std::shared_ptr<HostInitSettings> ProfileMgr::findProfileSettings(const std::string& path) const
{
    auto it = m_profileSettingsMap.find(path);
    if (it != m_profileSettingsMap.end()) {
        return it->second;
    }
    // Paths that differ only in case name the same profile for the callers.
    for (const auto& [key, settings] : m_profileSettingsMap) {
        if (::strcasecmp(key.c_str(), path.c_str()) == 0) {
            return settings;
        }
    }
    return nullptr;
}

std::shared_ptr<const HostInitSettings> ProfileMgr::getHostInitSettings(const std::string& name,
                                                                        bool isProfileName) const
{
    CManualLockGuard guard(m_lock);
    if (name.empty()) {
        return m_defaultHostInitSettings;
    }
    const std::string path =
        isProfileName ? getProfileDir(m_tunnelScope) + baseName(name) : getProfileNameFromHost(name);
    std::shared_ptr<HostInitSettings> settings = findProfileSettings(path);
    if (settings == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Profile (%s) not found. Using default settings.", path.c_str());
        return m_defaultHostInitSettings;
    }
    return settings;
}

std::list<std::string> ProfileMgr::getHosts() const
{
    CManualLockGuard guard(m_lock);
    return {m_hostNames.begin(), m_hostNames.end()};
}

std::vector<std::string> ProfileMgr::getOversizedProfiles() const
{
    CManualLockGuard guard(m_lock);
    return m_oversizedProfiles;
}

HostProfilePtr ProfileMgr::getHostProfile(const std::string& hostName) const
{
    CManualLockGuard guard(m_lock);
    if (const auto* named = m_index->namedHosts.find(CStringUtils::toLower(hostName))) {
        return m_acceptedHosts[named->value.entry];
    }
    // Each caller gets its own copy of the default entry: a shared one would change its
    // name under the feet of another thread's look-up.
    auto entry = std::make_shared<HostProfile>(m_defaultHostProfile);
    entry->setHostName(hostName);
    return entry;
}

std::string ProfileMgr::GetHostAddressFromName(const std::string& hostName) const
{
    const HostProfilePtr entry = getHostProfile(hostName);
    const std::string address = entry->getHostAddress();
    return address.empty() ? hostName : address;
}

ConnectProtocolType ProfileMgr::getProtocolType(const std::string& hostName) const
{
    const HostProfilePtr entry = getHostProfile(hostName);
    return entry->getPrimaryProtocol() == HostProfile::ProtocolIPsec ? PROTOCOL_TYPE_IPSEC : PROTOCOL_TYPE_SSL;
}

const HostProfile* ProfileMgr::findEntryAtAddress(std::string_view key, ConnectProtocolType protocol) const
{
    if (protocol != PROTOCOL_TYPE_UNKNOWN && protocol != PROTOCOL_TYPE_SSL && protocol != PROTOCOL_TYPE_IPSEC) {
        return nullptr;
    }
    return LoadIndex::entryMatching(m_index->addresses.find(key), protocol);
}

std::string ProfileMgr::getHostNameOrEmtpyFromAddress(const std::string& address,
                                                      ConnectProtocolType protocol) const
{
    const HostProfile* entry = findEntryAtAddress(addressKey(address), protocol);
    return entry == nullptr ? std::string() : entry->getHostName();
}

std::string ProfileMgr::GetHostNameFromAddress(const std::string& address, ConnectProtocolType protocol) const
{
    CManualLockGuard guard(m_lock);
    const std::string name = getHostNameOrEmtpyFromAddress(address, protocol);
    return name.empty() ? address : name;
}

std::string ProfileMgr::getProfileNameFromHost(const std::string& host) const
{
    if (host.empty()) {
        return std::string();
    }
    CManualLockGuard guard(m_lock);
    const auto& namedHosts = m_index->namedHosts;
    if (const auto* named = namedHosts.find(CStringUtils::toLower(host))) {
        return std::string(named->value.path);
    }
    long rc = 0;
    URL url(rc, host);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "URL::URL", rc, "Failed to parse host string %s.",
                              URL::Redacted(host).c_str());
        return std::string();
    }
    const std::string fragment = CStringUtils::toLower(url.getHostFragment());
    if (const auto* named = namedHosts.find(fragment)) {
        return std::string(named->value.path);
    }
    const std::string name = getHostNameOrEmtpyFromAddress(fragment, PROTOCOL_TYPE_UNKNOWN);
    if (!name.empty()) {
        if (const auto* named = namedHosts.find(CStringUtils::toLower(name))) {
            return std::string(named->value.path);
        }
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "No profile available for host %s.", url.m_host.c_str());
    return std::string();
}

bool ProfileMgr::IsHostInProfile(const URL& url) const
{
    CManualLockGuard guard(m_lock);
    if (m_index->serverHostKeys.contains(CStringUtils::toLower(url.m_host))) {
        return true;
    }
    return !getProfileNameFromHost(url.getHostFragment()).empty();
}

long ProfileMgr::GetHostProfileFromList(const HostProfileList& list, const std::string& address,
                                        ConnectProtocolType protocol, HostProfilePtr& out)
{
    out.reset();
    if (list.empty()) {
        return PROFILEMGR_ERROR_HOST_PROFILE_NOT_FOUND;
    }
    for (const auto& entry : list) {
        if (!entry) {
            continue;
        }
        const ConnectProtocolType entryProtocol = protocolOf(*entry);
        if (entryProtocol == PROTOCOL_TYPE_UNKNOWN || entryProtocol != protocol) {
            continue;
        }
        long rc = 0;
        URL primary(rc, entry->getHostAddress());
        bool serves = (rc == 0 && primary.m_host == address);
        if (!serves) {
            for (const auto& backup : entry->getBackupServerList()) {
                long brc = 0;
                URL backupUrl(brc, backup);
                if (brc == 0 && backupUrl.m_host == address) {
                    serves = true;
                    break;
                }
            }
        }
        if (serves) {
            out = entry;
            return PROFILEMGR_SUCCESS;
        }
    }
    return PROFILEMGR_ERROR_HOST_PROFILE_NOT_FOUND;
}

long ProfileMgr::GetProfileNameFromAddress(const std::string& address, ConnectProtocolType protocol,
                                           std::string& out) const
{
    CManualLockGuard guard(m_lock);
    out.clear();
    if (m_profileHostListMap.empty()) {
        return PROFILEMGR_ERROR_HOST_ADDRESS_NOT_FOUND_IN_ANY_PROFILE;
    }
    long rc = PROFILEMGR_ERROR_HOST_PROFILE_NOT_FOUND;
    for (const auto& [path, list] : m_profileHostListMap) {
        HostProfilePtr entry;
        rc = GetHostProfileFromList(list, address, protocol, entry);
        if (rc == 0) {
            out = path;
            return PROFILEMGR_SUCCESS;
        }
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_WARNING, "ProfileMgr::GetHostProfileFromList", rc,
                              "Host entry %s not found in %s profile.", address.c_str(), path.c_str());
    }
    return rc;
}

void ProfileMgr::applyFileOperation(const std::function<long(const std::string&)>& fn,
                                    const std::string& keep, unsigned int& count)
{
    count = 0;
    if (!fn) {
        return;
    }
    CManualLockGuard guard(m_lock);
    // Whole base names: keeping "a.xml" must not also keep "a.xml.bak" or "a.x".
    const std::string keepBase = baseName(keep);
    for (const auto& path : getProfileList(m_tunnelScope)) {
        if (::strcasecmp(baseName(path).c_str(), keepBase.c_str()) == 0) {
            continue;
        }
        const long rc = fn(path);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_WARNING, "applyFileOperation", rc,
                                  "function application on profile %s failed", path.c_str());
        } else {
            ++count;
        }
    }
}

void ProfileMgr::enforceSingleAlwaysOnProfile(const std::string& keep)
{
    if (keep.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "name of profile to preserve is empty");
        return;
    }
    unsigned int count = 0;
    applyFileOperation([](const std::string& path) { return static_cast<long>(unlink_file(path.c_str())); },
                       keep, count);
    if (count == 0) {
        return;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "%d profile%s been deleted to enforce a single AlwaysOn profile.",
                  static_cast<int>(count), count == 1 ? " has" : "s have");
    bool changed = false;
    const long rc = loadProfiles(changed);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ProfileMgr::loadProfiles", rc);
    }
}

std::list<HostProfile> ProfileMgr::getHostProfileList() const
{
    CManualLockGuard guard(m_lock);
    // Each accepted entry, followed by one entry per backup server and one per
    // load-balancing server, with the entry's protocol.
    std::list<HostProfile> list;
    auto appendServers = [&list](const HostProfile& entry, const std::list<std::string>& servers) {
        for (const auto& server : servers) {
            HostProfile& added = list.emplace_back(true);
            added.setHostName(server);
            added.setHostAddress(server);
            added.setPrimaryProtocol(entry.getPrimaryProtocol());
        }
    };
    for (const HostProfilePtr& entry : m_acceptedHosts) {
        list.push_back(*entry);
        appendServers(*entry, entry->getBackupServerList());
        appendServers(*entry, entry->getLoadBalancingServerList());
    }
    return list;
}

std::map<std::string, HostProfilePtr> ProfileMgr::getHostProfileMap() const
{
    CManualLockGuard guard(m_lock);
    // In byte order of the lower-case names: sorted once here, then inserted in order.
    std::vector<std::pair<std::string, HostProfilePtr>> sorted;
    sorted.reserve(m_index->namedHosts.size());
    for (const auto& [name, host] : m_index->namedHosts) {
        sorted.emplace_back(name, m_acceptedHosts[host.entry]);
    }
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::map<std::string, HostProfilePtr> map;
    for (auto& item : sorted) {
        map.emplace_hint(map.end(), std::move(item.first), std::move(item.second));
    }
    return map;
}

std::map<std::string, HostProfileList> ProfileMgr::getProfileHostListMap() const
{
    CManualLockGuard guard(m_lock);
    return m_profileHostListMap;
}

std::list<std::string> ProfileMgr::getLoadedProfiles() const
{
    CManualLockGuard guard(m_lock);
    std::list<std::string> paths;
    for (const auto& entry : m_profileSettingsMap) {
        paths.push_back(entry.first);
    }
    return paths;
}

std::list<std::string> ProfileMgr::getServerList() const
{
    CManualLockGuard guard(m_lock);
    return {m_serverList.begin(), m_serverList.end()};
}

std::list<std::string> ProfileMgr::getLoadBalancingServerList() const
{
    CManualLockGuard guard(m_lock);
    return {m_loadBalancingServerList.begin(), m_loadBalancingServerList.end()};
}
