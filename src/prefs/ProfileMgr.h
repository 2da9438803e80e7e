// The client profiles of one tunnel scope: reads every profile file of the scope's profile
// folder, keeps their host entries and client-initialisation sections, and answers the
// questions the rest of the library asks about hosts and profiles (host list in order,
// entry of a host name, host of an address, profile of a host, whether a URL names a
// profile host, settings of a profile or merged from all of them).
//
// The preference manager owns the one manager of the process and reloads it under its own
// lock; look-ups come from the API, connect and headend-selection threads. Every public
// operation takes the manager's own lock, so a look-up sees either the profiles before a
// reload or after it. Host entries and client-initialisation settings are handed out as
// shared, read-only objects that stay valid for as long as a holder keeps them, also
// across reloads: a reload builds new ones and never changes those handed out.
//
// The profiles callback is told before the manager's lock is taken, and the preference
// manager builds and loads its manager without holding a lock of its own, so the callback
// runs with no lock held. Lock order: the preference manager's main lock before this
// manager's lock, never the other way round.
#pragma once

#include "common/AgentStateTypes.h"
#include "common/CManualLock.h"
#include "common/StatusCodes.h"
#include "common/VpnTunnelScope.h"
#include "prefs/HostInitSettings.h"
#include "prefs/HostProfile.h"

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class IProfilesCB;
class URL;

VPN_GENERIC_STATUS_CODES(PROFILEMGR, 0x72);
constexpr long PROFILEMGR_ERROR_HOST_PROFILE_NOT_FOUND = VPN_STATUS(0x72, 10);
constexpr long PROFILEMGR_ERROR_HOST_ADDRESS_NOT_FOUND_IN_ANY_PROFILE = VPN_STATUS(0x72, 11);
constexpr long PROFILEMGR_ERROR_UNKNOWN = VPN_STATUS(0x72, 12);

// Entries handed out by the manager: shared and read-only (copy one to change it).
using HostProfilePtr = std::shared_ptr<const HostProfile>;
using HostProfileList = std::list<HostProfilePtr>;

// Order of profile paths in the maps whose iteration order matters to the merge: paths
// compare without regard to case (strcasecmp order), and paths that differ only in case
// stay two keys, ordered by their bytes.
struct ApiCaseInsensitiveStringCompare
{
    bool operator()(const std::string& a, const std::string& b) const;
};

class ProfileMgr
{
public:
    static constexpr const char* MGMT_TUNNEL_PROFILE_NAME = "VpnMgmtTunProfile.xml";

    // Loads the profiles at once; a failed load is logged and the object stays usable.
    ProfileMgr(std::weak_ptr<IProfilesCB> profilesCB, VPN_TUNNEL_SCOPE tunnelScope);
    virtual ~ProfileMgr();

    ProfileMgr(const ProfileMgr&) = delete;
    ProfileMgr& operator=(const ProfileMgr&) = delete;

    // Rescans the profile folder and reloads every profile when a file was added, removed
    // or rewritten; changed tells whether that was so. A profile that cannot be read or
    // parsed is logged and left out; the others still load and merge.
    long loadProfiles(bool& changed);

    std::list<std::string> getHosts() const;
    // Paths of the profiles of the last load left out for being larger than a profile may be
    // (KVNSaxParser::MAX_DOCUMENT_BYTES), in path byte order: their hosts are not listed.
    std::vector<std::string> getOversizedProfiles() const;

    // The entry of a host name; for a name that no profile holds a default entry carrying
    // that name (never null).
    HostProfilePtr getHostProfile(const std::string& hostName) const;
    std::string GetHostAddressFromName(const std::string& hostName) const;
    // The host name of an address (protocol 0 any, 1 SSL, 2 IPsec), else the address.
    std::string GetHostNameFromAddress(const std::string& address, ConnectProtocolType protocol) const;
    ConnectProtocolType getProtocolType(const std::string& hostName) const;
    // Path of the profile that holds a host (name, address or URL), or empty.
    std::string getProfileNameFromHost(const std::string& host) const;
    bool IsHostInProfile(const URL& url) const;

    // Settings of a profile (by path or file name when isProfileName, else of the profile
    // that holds the host name); the merged settings for an empty or unknown name. Never
    // null; shared, so a reload on another thread does not free them under the holder.
    std::shared_ptr<const HostInitSettings> getHostInitSettings(const std::string& name,
                                                                bool isProfileName) const;

    // The profile folder of a scope followed by "/"; empty when no storage path exists.
    static std::string getProfileDir(VPN_TUNNEL_SCOPE tunnelScope);
    // The profile files of a scope, in byte order of their names.
    static std::vector<std::string> getProfileList(VPN_TUNNEL_SCOPE tunnelScope);

    // The first entry of the list whose address (or one of its backup servers) has the host
    // `address` and whose protocol matches.
    static long GetHostProfileFromList(const HostProfileList& list, const std::string& address,
                                       ConnectProtocolType protocol, HostProfilePtr& out);
    // Path of the first profile (in path byte order) that serves an address.
    long GetProfileNameFromAddress(const std::string& address, ConnectProtocolType protocol,
                                   std::string& out) const;

    // Deletes every profile file but the one named keep, then reloads.
    void enforceSingleAlwaysOnProfile(const std::string& keep);
    // Applies fn to every profile file whose base name is not keep's (ignoring case);
    // count is the number of files for which fn returned 0.
    void applyFileOperation(const std::function<long(const std::string&)>& fn,
                            const std::string& keep, unsigned int& count);

    // Snapshots for the client API, headend selection and the certificate-pin query.
    std::list<HostProfile> getHostProfileList() const;
    std::map<std::string, HostProfilePtr> getHostProfileMap() const;
    std::map<std::string, HostProfileList> getProfileHostListMap() const;
    std::list<std::string> getLoadedProfiles() const;  // paths, in merge order
    std::list<std::string> getServerList() const;
    std::list<std::string> getLoadBalancingServerList() const;
    VPN_TUNNEL_SCOPE getTunnelScope() const { return m_tunnelScope; }

private:
    // What identifies one state of a profile file: a rewrite within the same second still
    // changes the nanoseconds, the size or (after a rename into place) the inode.
    struct FileStamp
    {
        bool valid = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        struct timespec modified = {};
        bool operator==(const FileStamp& other) const;
    };
    static FileStamp stampOf(const std::string& path);
    static FileStamp stampOf(const struct stat& info);

    bool haveProfilesChanged(const std::vector<std::string>& files) const;
    bool loadProfile(const std::string& path);
    void unloadProfiles();
    void mergeDefaultHostInitSettings();
    // Sorts the server lists, drops duplicates and non-URLs, and notes their hosts for
    // IsHostInProfile.
    void finishServerLists();
    std::string getHostNameOrEmtpyFromAddress(const std::string& address, ConnectProtocolType protocol) const;
    // The first accepted entry at a lower-case address with the protocol (0 any), or null.
    const HostProfile* findEntryAtAddress(std::string_view key, ConnectProtocolType protocol) const;
    std::shared_ptr<HostInitSettings> findProfileSettings(const std::string& path) const;
    // Key under which host addresses are compared.
    static std::string addressKey(const std::string& address);

    mutable CManualLock m_lock{500, "ProfileMgr"};  // guards every member below

    bool m_bFirstLoad = true;
    std::weak_ptr<IProfilesCB> m_profilesCB;
    const VPN_TUNNEL_SCOPE m_tunnelScope;
    HostProfile m_defaultHostProfile{false};
    // The merge of all loaded profiles; replaced, never changed, once handed out.
    std::shared_ptr<HostInitSettings> m_defaultHostInitSettings;
    // Look-up tables of the current load, hashed by lower-case key (see ProfileMgr.cpp);
    // replaced as a whole at each unload. Never null.
    struct LoadIndex;
    std::unique_ptr<LoadIndex> m_index;
    std::map<std::string, std::shared_ptr<HostInitSettings>, ApiCaseInsensitiveStringCompare> m_profileSettingsMap;
    // Every profile file of the last load, also the ones that could not be read.
    std::map<std::string, FileStamp> m_profileStampMap;
    // The profile files of the last load that were too large to be read.
    std::vector<std::string> m_oversizedProfiles;
    // Every entry read from each profile (also those rejected as duplicates), in path byte order.
    std::map<std::string, HostProfileList> m_profileHostListMap;
    // Views of texts that live as long as the load: names and server lists of the accepted
    // entries, keys in the load index's arena.
    std::vector<std::string_view> m_hostNames;
    // Sorted by bytes, without duplicates and non-URLs once a load is finished.
    std::vector<std::string_view> m_serverList;
    std::vector<std::string_view> m_loadBalancingServerList;
    // The accepted entries in load order; getHostProfileList expands them with their
    // backup and load-balancing servers when asked.
    std::vector<HostProfilePtr> m_acceptedHosts;
};
