// The profile manager over a real profile folder under a temporary root: host order, the
// default host, look-ups by name, address and URL, duplicates, bad profiles, change
// detection and reloads, the management-tunnel folder, and deleting all profiles but one.
#include "prefs/IProfilesCB.h"
#include "prefs/KVNSaxParser.h"
#include "prefs/ProfileMgr.h"

#include "net/URL.h"

#include "ProfileTestSupport.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iterator>
#include <map>
#include <thread>

#include <unistd.h>

namespace {

using profile_test::hostEntry;
using profile_test::profile;

// Runs ProfileMgr against real files: a test writes XML profiles into a temporary folder, builds a
// manager over it and compares what the look-ups, snapshots and log say. The constructor already
// loads once; later edits on disk show only after another load, and loadProfiles reports through
// its out parameter whether anything changed. File names in byte order, then document order,
// decide the host list, the winner of a duplicate name and the entry that answers for a shared
// address. The closing tests read on one thread while another reloads.
class ProfileMgrTest : public profile_test::ProfileFolderTest
{
protected:
    // Three profiles, written in an order that is not their name order.
    void writeThree()
    {
        write("c.xml", profile(hostEntry("Gamma", "gamma.example")));
        // Both Alpha entries share an address and differ in protocol, so look-ups by address have
        // to choose between them. The capitals in Backup.Example show which look-ups mind case.
        write("a.xml", profile(hostEntry("Alpha", "alpha.example",
                                         "    <BackupServerList><HostAddress>Backup.Example</HostAddress>"
                                         "</BackupServerList>\n") +
                               hostEntry("Alpha IPsec", "alpha.example",
                                         "    <PrimaryProtocol>IPsec</PrimaryProtocol>\n")));
        // Beta's address is a whole URL with a path, and Name Only has no address, so its name has
        // to stand in for one.
        write("b.xml", profile(hostEntry("Beta", "https://beta.example/group") +
                               hostEntry("Name Only", "")));
    }
    std::list<std::string> hosts(const ProfileMgr& mgr) const { return mgr.getHosts(); }
};

TEST_F(ProfileMgrTest, HostListFollowsTheByteOrderOfProfileNames)
{
    writeThree();
    ProfileMgr mgr({}, VPN_TUNNEL_SCOPE_USER);
    // Gamma was written first but comes last, because c.xml sorts after a.xml and b.xml; within
    // a.xml the document order holds.
    EXPECT_EQ(mgr.getHosts(), (std::list<std::string>{"Alpha", "Alpha IPsec", "Beta", "Name Only", "Gamma"}));
    // The client API's default host is the first name of the list.
    EXPECT_EQ(mgr.getHosts().front(), "Alpha");
    EXPECT_EQ(mgr.getLoadedProfiles(),
              (std::list<std::string>{m_dir + "a.xml", m_dir + "b.xml", m_dir + "c.xml"}));
}

TEST_F(ProfileMgrTest, LooksUpHostsByNameAndAddress)
{
    writeThree();
    ProfileMgr mgr({}, VPN_TUNNEL_SCOPE_USER);

    // Names are matched without regard to case, and the entry keeps the spelling of the profile.
    HostProfilePtr beta = mgr.getHostProfile("BETA");
    EXPECT_EQ(beta->getHostName(), "Beta");
    EXPECT_TRUE(beta->isHostInProfile());
    EXPECT_EQ(mgr.GetHostAddressFromName("beta"), "https://beta.example/group");
    EXPECT_EQ(mgr.GetHostAddressFromName("Name Only"), "Name Only");
    EXPECT_EQ(mgr.getProtocolType("alpha ipsec"), PROTOCOL_TYPE_IPSEC);
    // Alpha names no protocol in its profile and counts as SSL.
    EXPECT_EQ(mgr.getProtocolType("Alpha"), PROTOCOL_TYPE_SSL);

    // An unknown host gives neither null nor an error but an entry named after the text asked for.
    // Callers have to ask isHostInProfile to tell it from a real one.
    HostProfilePtr unknown = mgr.getHostProfile("nowhere.example");
    EXPECT_EQ(unknown->getHostName(), "nowhere.example");
    EXPECT_FALSE(unknown->isHostInProfile());
    EXPECT_EQ(mgr.GetHostAddressFromName("nowhere.example"), "nowhere.example");

    // By address: any protocol takes the first entry, a protocol picks its own.
    EXPECT_EQ(mgr.GetHostNameFromAddress("ALPHA.example", PROTOCOL_TYPE_UNKNOWN), "Alpha");
    EXPECT_EQ(mgr.GetHostNameFromAddress("alpha.example", PROTOCOL_TYPE_IPSEC), "Alpha IPsec");
    // When no entry matches, the address itself comes back as the name.
    EXPECT_EQ(mgr.GetHostNameFromAddress("other.example", PROTOCOL_TYPE_SSL), "other.example");

    // Profile of a host: by name, by address, by URL.
    EXPECT_EQ(mgr.getProfileNameFromHost("gamma"), m_dir + "c.xml");
    // The URL is reduced to its host before the search: scheme, port 443 and path /x fall away,
    // and gamma.example leads to c.xml.
    EXPECT_EQ(mgr.getProfileNameFromHost("https://GAMMA.example:443/x"), m_dir + "c.xml");
    EXPECT_EQ(mgr.getProfileNameFromHost("alpha.example"), m_dir + "a.xml");
    EXPECT_EQ(mgr.getProfileNameFromHost("nowhere.example"), "");

    std::string path;
    // IsHostInProfile finds backup servers in any case, so the two look-ups can disagree about the
    // same server.
    EXPECT_EQ(mgr.GetProfileNameFromAddress("backup.example", PROTOCOL_TYPE_SSL, path), PROFILEMGR_ERROR_HOST_PROFILE_NOT_FOUND)
        << "backup hosts compare by their bytes";
    EXPECT_EQ(mgr.GetProfileNameFromAddress("Backup.Example", PROTOCOL_TYPE_SSL, path), 0);
    EXPECT_EQ(path, m_dir + "a.xml");
    EXPECT_EQ(mgr.GetProfileNameFromAddress("beta.example", PROTOCOL_TYPE_SSL, path), 0);
    EXPECT_EQ(path, m_dir + "b.xml");
}

TEST_F(ProfileMgrTest, UrlsNameProfileHostsWhateverTheirSchemePortOrCase)
{
    writeThree();
    ProfileMgr mgr({}, VPN_TUNNEL_SCOPE_USER);
    const struct
    {
        const char* url;
        bool inProfile;
    } cases[] = {
        {"https://backup.example/other", true},   // a backup server, other case
        {"http://GAMMA.EXAMPLE:8443", true},
        {"beta.example", true},
        {"https://name only", true},        // a host name of a profile
        {"https://nowhere.example", false},
    };
    for (const auto& c : cases) {
        long rc = 0;
        URL url(rc, c.url);
        // The constructor reports through rc whether the text is a URL; only texts it accepts are
        // looked up.
        if (rc != 0) continue;
        EXPECT_EQ(mgr.IsHostInProfile(url), c.inProfile) << c.url;
    }
}

TEST_F(ProfileMgrTest, FirstListedProfileWinsADuplicateHostName)
{
    // b.xml is written first to show that the file name, not the time of writing, decides who
    // wins. "Corp" and "corp" count as one name.
    write("b.xml", profile(hostEntry("corp", "second.example")));
    write("a.xml", profile(hostEntry("Corp", "first.example")));
    ProfileMgr mgr({}, VPN_TUNNEL_SCOPE_USER);

    EXPECT_EQ(mgr.getHosts(), (std::list<std::string>{"Corp"}));
    EXPECT_EQ(mgr.GetHostAddressFromName("CORP"), "first.example");
    EXPECT_EQ(countLogged("Duplicate host <corp> found in the profile <" + m_dir + "b.xml>"), 1u);
    // The dropped entry is still known in its own file's list.
    std::string path;
    EXPECT_EQ(mgr.GetProfileNameFromAddress("second.example", PROTOCOL_TYPE_SSL, path), 0);
    EXPECT_EQ(path, m_dir + "b.xml");
}

TEST_F(ProfileMgrTest, EntriesWithoutANameNeverReachTheHostList)
{
    // Three kinds of entry: neither name nor address, address only, and both. Only the first lacks
    // an address, hence the single message below.
    write("a.xml", profile(hostEntry("", "") + hostEntry("", "noname.example") + hostEntry("Named", "named.example")));
    ProfileMgr mgr({}, VPN_TUNNEL_SCOPE_USER);

    EXPECT_EQ(mgr.getHosts(), (std::list<std::string>{"Named"}));
    EXPECT_EQ(countLogged("<HostAddress> is empty."), 1u);
    // The nameless entry with an address is still a profile server.
    long rc = 0;
    EXPECT_TRUE(mgr.IsHostInProfile(URL(rc, "https://noname.example")));
    // With no name to give, the look-up answers with the address instead of an empty string.
    EXPECT_EQ(mgr.GetHostNameFromAddress("noname.example", PROTOCOL_TYPE_UNKNOWN), "noname.example");
    // An empty name must not match the nameless entries; storing them under an empty key would
    // make this one found.
    EXPECT_FALSE(mgr.getHostProfile("")->isHostInProfile());
}

TEST_F(ProfileMgrTest, BadProfileBetweenTwoGoodOnesIsSkipped)
{
    write("a.xml", profile(hostEntry("Alpha", "alpha.example")));
    write("b.xml", "<Profile><HostEntry><HostName>Broken</HostName>");  // not well-formed
    write("c.xml", profile(hostEntry("Gamma", "gamma.example")));
    write("d.xml", "");                                                  // empty: unreadable
    ProfileMgr mgr({}, VPN_TUNNEL_SCOPE_USER);

    // "Broken" stands complete in b.xml before the text breaks off, yet it is not listed: nothing
    // from a file that fails to parse reaches the hosts.
    EXPECT_EQ(mgr.getHosts(), (std::list<std::string>{"Alpha", "Gamma"}));
    EXPECT_EQ(mgr.getLoadedProfiles(), (std::list<std::string>{m_dir + "a.xml", m_dir + "c.xml"}));
    EXPECT_EQ(countLogged("Unable to parse the profile (" + m_dir + "b.xml)"), 1u);
    EXPECT_EQ(countLogged("Profile is unreadable: " + m_dir + "d.xml"), 1u);

    // Nothing changed: the bad files are not parsed again and the load succeeds.
    bool changed = true;
    EXPECT_EQ(mgr.loadProfiles(changed), 0);
    EXPECT_FALSE(changed);
    EXPECT_EQ(countLogged("Unable to parse the profile"), 1u);

    // Mending the bad profile brings its hosts in, in their place.
    write("b.xml", profile(hostEntry("Beta", "beta.example")));
    EXPECT_EQ(mgr.loadProfiles(changed), 0);
    EXPECT_TRUE(changed);
    EXPECT_EQ(mgr.getHosts(), (std::list<std::string>{"Alpha", "Beta", "Gamma"}));
}

// A profile larger than a profile may be is left out and named as too large until it is
// rewritten smaller; one of exactly the limit is not called too large.
TEST_F(ProfileMgrTest, ProfileOverTheSizeLimitIsNamedAsTooLarge)
{
    write("a.xml", profile(hostEntry("Alpha", "alpha.example")));
    const std::string big = write("b.xml", profile(hostEntry("Beta", "beta.example")));
    // The file grows by zero bytes without using disk space. At 16777217 bytes it is one over the
    // limit.
    ASSERT_EQ(::truncate(big.c_str(), KVNSaxParser::MAX_DOCUMENT_BYTES + 1), 0);  // sparse
    const std::string atLimit = write("c.xml", "<Profile/>");
    // This file holds no host entry, so the host list says nothing about it; its absence from
    // getOversizedProfiles is what counts.
    ASSERT_EQ(::truncate(atLimit.c_str(), KVNSaxParser::MAX_DOCUMENT_BYTES), 0);
    ProfileMgr mgr({}, VPN_TUNNEL_SCOPE_USER);
    EXPECT_EQ(mgr.getHosts(), (std::list<std::string>{"Alpha"}));
    EXPECT_EQ(mgr.getOversizedProfiles(), (std::vector<std::string>{big}));
    EXPECT_EQ(countLogged("Profile " + big + " is larger than 16777216 bytes and is not read."), 1u);

    // Writing the file afresh brings it back under the limit, and the next load both reads it and
    // drops it from the oversized list.
    write("b.xml", profile(hostEntry("Beta", "beta.example")));
    bool changed = false;
    EXPECT_EQ(mgr.loadProfiles(changed), 0);
    EXPECT_TRUE(changed);
    EXPECT_EQ(mgr.getHosts(), (std::list<std::string>{"Alpha", "Beta"}));
    EXPECT_TRUE(mgr.getOversizedProfiles().empty());
}

TEST_F(ProfileMgrTest, ReloadsOnlyWhenAProfileIsAddedRemovedOrRewritten)
{
    const std::string a = write("a.xml", profile(hostEntry("Alpha", "alpha.example")));
    const std::string b = write("b.xml", profile(hostEntry("Beta1", "beta.example")));
    // The time is fixed before the manager first sees the file, so that the later steps can vary
    // one property at a time.
    setModified(b, 1700000000, 100);
    ProfileMgr mgr({}, VPN_TUNNEL_SCOPE_USER);
    bool changed = true;

    EXPECT_EQ(mgr.loadProfiles(changed), 0);
    EXPECT_FALSE(changed);

    // Same size, same second, same inode: only the nanoseconds tell.
    write("b.xml", profile(hostEntry("Beta2", "beta.example")));
    // Writing gave the file a new time; this puts it back into the same second, 100 nanoseconds
    // later than the load recorded.
    setModified(b, 1700000000, 200);
    EXPECT_EQ(mgr.loadProfiles(changed), 0);
    EXPECT_TRUE(changed);
    EXPECT_EQ(mgr.getHosts(), (std::list<std::string>{"Alpha", "Beta2"}));

    // Replaced by rename with the very same time and size: the inode tells.
    const std::string tmp = write("b.new", profile(hostEntry("Beta3", "beta.example")));
    setModified(tmp, 1700000000, 200);
    ASSERT_EQ(::rename(tmp.c_str(), b.c_str()), 0);
    EXPECT_EQ(mgr.loadProfiles(changed), 0);
    EXPECT_TRUE(changed);
    EXPECT_EQ(mgr.getHosts(), (std::list<std::string>{"Alpha", "Beta3"}));

    // The digit 0 sorts before the letters, so a profile added last can still supply the first
    // host, which is the default.
    write("0.xml", profile(hostEntry("Zero", "zero.example")));
    EXPECT_EQ(mgr.loadProfiles(changed), 0);
    EXPECT_TRUE(changed);
    EXPECT_EQ(mgr.getHosts().front(), "Zero");

    ASSERT_EQ(::unlink(a.c_str()), 0);
    EXPECT_EQ(mgr.loadProfiles(changed), 0);
    EXPECT_TRUE(changed);
    EXPECT_EQ(mgr.getHosts(), (std::list<std::string>{"Zero", "Beta3"}));
    // Removing a file also removes its hosts from the look-ups, not just from the list.
    EXPECT_EQ(mgr.getProfileNameFromHost("alpha"), "");
}

TEST_F(ProfileMgrTest, ProfileNamesMustEndInXmlAndTheManagementScopeReadsOneFile)
{
    write("a.xml", profile(hostEntry("Alpha", "alpha.example")));
    // A name that is nothing but the suffix is accepted, and the dot sorts before "a", so Dot
    // comes first. The suffix must be lower case and stand at the end, which rules out A.XML and
    // a.xml.bak.
    write(".xml", profile(hostEntry("Dot", "dot.example")));
    write("a.xml.bak", profile(hostEntry("Backup", "bak.example")));
    write("A.XML", profile(hostEntry("Upper", "upper.example")));
    write("VpnMgmtTunProfile.xml", profile(hostEntry("Mgmt", "mgmt.example")), m_mgmtDir);
    write("other.xml", profile(hostEntry("Other", "other.example")), m_mgmtDir);

    ProfileMgr user({}, VPN_TUNNEL_SCOPE_USER);
    EXPECT_EQ(user.getHosts(), (std::list<std::string>{"Dot", "Alpha"}));

    // The management scope reads VpnMgmtTunProfile.xml alone; other.xml beside it is passed over,
    // and the user scope above sees neither.
    ProfileMgr mgmt({}, VPN_TUNNEL_SCOPE_MANAGEMENT);
    EXPECT_EQ(mgmt.getHosts(), (std::list<std::string>{"Mgmt"}));
    ASSERT_EQ(mgmt.getHostProfileList().size(), 1u);
    EXPECT_EQ(mgmt.getHostProfileList().front().getHostAddress(), "mgmt.example");
}

TEST_F(ProfileMgrTest, NoProfilesAndNoStoragePathGiveAnEmptyManager)
{
    ProfileMgr empty({}, VPN_TUNNEL_SCOPE_USER);
    EXPECT_TRUE(empty.getHosts().empty());
    EXPECT_EQ(countLogged("No profile is available."), 1u);
    std::string path;
    // With no profile loaded the error differs from the one for an address that the loaded
    // profiles do not contain.
    EXPECT_EQ(empty.GetProfileNameFromAddress("a", PROTOCOL_TYPE_SSL, path),
              PROFILEMGR_ERROR_HOST_ADDRESS_NOT_FOUND_IN_ANY_PROFILE);

    // A profile now exists, so the empty list below comes from the missing storage path and not
    // from an empty folder.
    write("a.xml", profile(hostEntry("Alpha", "alpha.example")));
    m_storage->releaseInstance();
    // Cleared with the release, so that the member no longer points to an instance already given
    // up.
    m_storage = nullptr;
    EXPECT_EQ(ProfileMgr::getProfileDir(VPN_TUNNEL_SCOPE_USER), "");
    ProfileMgr noStorage({}, VPN_TUNNEL_SCOPE_USER);
    EXPECT_TRUE(noStorage.getHosts().empty());
}

TEST_F(ProfileMgrTest, EnforcingOneProfileKeepsTheWholeNamedFileOnly)
{
    write("corp.xml", profile(hostEntry("Corp", "corp.example")));
    // Its name begins with the whole of corp.xml. A comparison by prefix, or one that strips a
    // suffix, would keep the wrong file as well.
    write("corp.xml.xml", profile(hostEntry("Twice", "twice.example")));
    write("lab.xml", profile(hostEntry("Lab", "lab.example")));
    ProfileMgr mgr({}, VPN_TUNNEL_SCOPE_USER);
    ASSERT_EQ(mgr.getHosts().size(), 3u);

    // Only the file name counts, in any case: "CORP.XML.xml" keeps corp.xml.xml, and corp.xml and
    // lab.xml are deleted, which makes the 2 in the log.
    mgr.enforceSingleAlwaysOnProfile("/elsewhere/CORP.XML.xml");
    std::vector<std::string> left = storage_test::entriesOf(m_dir);
    // A directory listing has no fixed order, so it is sorted before the comparison.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"corp.xml.xml", "mgmttun"}));
    // The host list is already up to date without a call to loadProfiles.
    EXPECT_EQ(mgr.getHosts(), (std::list<std::string>{"Twice"}));
    EXPECT_EQ(countLogged("2 profiles have been deleted to enforce a single AlwaysOn profile."), 1u);

    unsigned int count = 99;
    // An operation that returns nonzero is not counted: count starts at 99 and must come back as
    // 0, with one message for the one profile left.
    mgr.applyFileOperation([](const std::string&) { return 5L; }, "other.xml", count);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(countLogged("function application on profile"), 1u);
}

TEST_F(ProfileMgrTest, SettingsAreFoundByProfileFileOrHostAndFallBackToTheMergedOnes)
{
    write("a.xml", profile(hostEntry("Alpha", "alpha.example"), "    <AutoReconnect>false</AutoReconnect>\n"
                                                               "    <BackupServerList><HostAddress>init.example</HostAddress></BackupServerList>\n"));
    write("b.xml", profile(hostEntry("Beta", "beta.example")));
    ProfileMgr mgr({}, VPN_TUNNEL_SCOPE_USER);

    // The flag says how to read the text: true for a profile file, false for a host. An empty host
    // gets the merged settings.
    const std::shared_ptr<const HostInitSettings> merged = mgr.getHostInitSettings("", false);
    // The directory is ignored, so a path from elsewhere finds a.xml in the profile folder by its
    // file name.
    const std::shared_ptr<const HostInitSettings> a = mgr.getHostInitSettings("/some/other/dir/a.xml", true);
    ASSERT_NE(a, merged);
    EXPECT_TRUE(a->compareValue(AutoReconnect, "false"));
    // These compare pointers: file name, host name and URL must all lead to the same settings
    // object, not to equal copies.
    EXPECT_EQ(mgr.getHostInitSettings("alpha", false), a);
    EXPECT_EQ(mgr.getHostInitSettings("https://alpha.example", false), a);
    EXPECT_NE(mgr.getHostInitSettings("b.xml", true), a);
    // An unknown file is no error; the caller gets the merged settings and the log names the path
    // that was looked for.
    EXPECT_EQ(mgr.getHostInitSettings("missing.xml", true), merged);
    EXPECT_EQ(countLogged("Profile (" + m_dir + "missing.xml) not found. Using default settings."), 1u);

    // The section's backup servers are profile servers too.
    long rc = 0;
    EXPECT_TRUE(mgr.IsHostInProfile(URL(rc, "https://INIT.example")));
}

TEST_F(ProfileMgrTest, AutomaticServerSelectionBecomesUserControllableWithSeveralProfiles)
{
    const std::string on = "    <EnableAutomaticServerSelection>true</EnableAutomaticServerSelection>\n";
    // With a single profile the setting is on but the user may not change it. Adding b.xml below
    // turns UserControllable on, in the merged settings and in a.xml's own.
    write("a.xml", profile(hostEntry("Alpha", "alpha.example"), on));
    {
        ProfileMgr one({}, VPN_TUNNEL_SCOPE_USER);
        const std::shared_ptr<const HostInitSettings> merged = one.getHostInitSettings("", false);
        EXPECT_TRUE(merged->isEnabled(EnableAutomaticServerSelection));
        EXPECT_FALSE(merged->isEnabled(EnableAutomaticServerSelection, UserControllable));
    }
    write("b.xml", profile(hostEntry("Beta", "beta.example"), on));
    ProfileMgr two({}, VPN_TUNNEL_SCOPE_USER);
    EXPECT_TRUE(two.getHostInitSettings("", false)->isEnabled(EnableAutomaticServerSelection, UserControllable));
    EXPECT_TRUE(two.getHostInitSettings("a.xml", true)->isEnabled(EnableAutomaticServerSelection, UserControllable));
}

TEST_F(ProfileMgrTest, SnapshotsHoldAcceptedEntriesInLoadOrderWithTheirServers)
{
    write("a.xml", profile(hostEntry("Alpha", "alpha.example",
                                     "    <BackupServerList><HostAddress>Backup.Example</HostAddress></BackupServerList>\n"
                                     "    <LoadBalancingServerList><HostAddress>lb1.example</HostAddress>"
                                     "</LoadBalancingServerList>\n") +
                           hostEntry("", "noname.example")));
    // ALPHA repeats a name from a.xml in other case, so this entry is rejected; its address
    // dup.example shows where rejected entries still appear.
    write("b.xml", profile(hostEntry("ALPHA", "dup.example") +
                           hostEntry("Beta", "beta.example",
                                     "    <PrimaryProtocol>IPsec</PrimaryProtocol>\n"
                                     "    <BackupServerList><HostAddress>beta-backup.example</HostAddress>"
                                     "</BackupServerList>\n")));
    ProfileMgr mgr({}, VPN_TUNNEL_SCOPE_USER);

    // Each accepted entry, then one entry per backup and load-balancing server with the
    // entry's protocol; the duplicate name is not among them.
    const struct
    {
        const char* name;
        const char* address;
        const char* protocol;
    } expected[] = {
        {"Alpha", "alpha.example", "SSL"},
        {"Backup.Example", "Backup.Example", "SSL"},
        {"lb1.example", "lb1.example", "SSL"},
        {"", "noname.example", "SSL"},
        {"Beta", "beta.example", "IPsec"},
        {"beta-backup.example", "beta-backup.example", "IPsec"},
    };
    const std::list<HostProfile> list = mgr.getHostProfileList();
    // The lengths must agree before the loop, which steps the iterator once per expected row
    // without testing for the end.
    ASSERT_EQ(list.size(), std::size(expected));
    auto it = list.begin();
    for (const auto& e : expected) {
        // A server entry carries its address as its name, while the nameless profile entry keeps
        // an empty one.
        EXPECT_EQ(it->getHostName(), e.name);
        EXPECT_EQ(it->getHostAddress(), e.address);
        EXPECT_EQ(it->getPrimaryProtocol(), e.protocol) << e.address;
        EXPECT_TRUE(it->isHostInProfile());
        ++it;
    }

    // By lower-case name in byte order, the very entries the look-up by name hands out.
    const std::map<std::string, HostProfilePtr> byName = mgr.getHostProfileMap();
    // Only named entries have a key here; the nameless one and the backup and load-balancing
    // servers are left out.
    ASSERT_EQ(byName.size(), 2u);
    EXPECT_EQ(byName.begin()->first, "alpha");
    // Equal pointers: the map shares its entries with the look-up instead of copying them.
    EXPECT_EQ(byName.begin()->second, mgr.getHostProfile("alpha"));
    EXPECT_EQ(byName.rbegin()->first, "beta");
    EXPECT_EQ(byName.rbegin()->second->getHostName(), "Beta");

    // Every entry of a file, the rejected duplicate too, in document order.
    const std::map<std::string, HostProfileList> byFile = mgr.getProfileHostListMap();
    ASSERT_EQ(byFile.size(), 2u);
    std::list<std::string> bFile;
    for (const auto& entry : byFile.at(m_dir + "b.xml")) bFile.push_back(entry->getHostAddress());
    EXPECT_EQ(bFile, (std::list<std::string>{"dup.example", "beta.example"}));
    // Two entries, not four: backup and load-balancing servers are not listed per file.
    EXPECT_EQ(byFile.at(m_dir + "a.xml").size(), 2u);

    // Lower-case addresses and backup servers as written, sorted by bytes.
    EXPECT_EQ(mgr.getServerList(), (std::list<std::string>{"Backup.Example", "alpha.example", "beta-backup.example",
                                                           "beta.example", "noname.example"}));
    EXPECT_EQ(mgr.getLoadBalancingServerList(), (std::list<std::string>{"lb1.example"}));
}

TEST_F(ProfileMgrTest, ServerListsDropDuplicatesAndNonUrlsOnce)
{
    // Used by two entries, so both servers occur more than once: shared.example must be listed
    // once and the ftp address reported once.
    const std::string sharedBackup =
        "    <BackupServerList><HostAddress>shared.example</HostAddress>"
        "<HostAddress>ftp://bad.example</HostAddress></BackupServerList>\n";
    write("a.xml", profile(hostEntry("One", "One.Example", sharedBackup) + hostEntry("Two", "two.example", sharedBackup),
                           "    <BackupServerList><HostAddress>shared.example</HostAddress></BackupServerList>\n"));
    write("b.xml", profile(hostEntry("Three", "https://user@three.example")));
    ProfileMgr mgr({}, VPN_TUNNEL_SCOPE_USER);

    // One.Example is listed in lower case; three.example is missing because an address with a user
    // part is not accepted as a server.
    EXPECT_EQ(mgr.getServerList(), (std::list<std::string>{"one.example", "shared.example", "two.example"}));
    EXPECT_EQ(countLogged("Failed to parse host string ftp://bad.example, will discard"), 1u);
    // The log shows no user part of an address.
    EXPECT_EQ(countLogged("Failed to parse host string https://****@three.example, will discard"), 1u);
    EXPECT_FALSE(logged("user@three"));
    // The entry whose address is no URL is still a host of its profile.
    EXPECT_EQ(mgr.GetHostAddressFromName("three"), "https://user@three.example");
    long rc = 0;
    EXPECT_TRUE(mgr.IsHostInProfile(URL(rc, "https://SHARED.example")));
    // Port and path do not matter when a URL is matched against the known servers.
    EXPECT_TRUE(mgr.IsHostInProfile(URL(rc, "https://one.example:8443/x")));
    // A discarded server is not known under its host name either.
    EXPECT_FALSE(mgr.IsHostInProfile(URL(rc, "https://bad.example")));
}

TEST_F(ProfileMgrTest, EntriesSharingAnAddressAreChosenByProtocolInLoadOrder)
{
    // Second and Third name no protocol and so count as SSL. Asking for SSL gives Second, the
    // earlier of the two, although its address is written in capitals.
    write("a.xml", profile(hostEntry("First", "same.example", "    <PrimaryProtocol>IPsec</PrimaryProtocol>\n") +
                           hostEntry("Second", "SAME.example") + hostEntry("Third", "same.example")));
    ProfileMgr mgr({}, VPN_TUNNEL_SCOPE_USER);

    const struct
    {
        ConnectProtocolType protocol;
        const char* name;
    } cases[] = {
        {PROTOCOL_TYPE_UNKNOWN, "First"},
        {PROTOCOL_TYPE_IPSEC, "First"},
        {PROTOCOL_TYPE_SSL, "Second"},
        {static_cast<ConnectProtocolType>(7), "same.example"},  // no such protocol: the address
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mgr.GetHostNameFromAddress("same.example", c.protocol), c.name) << c.protocol;
    }
    EXPECT_EQ(mgr.getProfileNameFromHost("https://same.example/"), m_dir + "a.xml");
}

// Many profiles and one large profile: every host keeps its place and is found by name,
// by address and by its backup server, whatever the number of hosts.
TEST_F(ProfileMgrTest, ManyProfilesAndALargeProfileLoadWhole)
{
    // Four digits with leading zeros make byte order equal to number order; without them "10"
    // would sort before "2" and the expected places would be wrong.
    auto id = [](int n) {
        char text[16];
        std::snprintf(text, sizeof text, "%04d", n);
        return std::string(text);
    };
    auto entryOf = [](const std::string& i) {
        return hostEntry("Host " + i, "vpn" + i + ".Example",
                         "    <BackupServerList><HostAddress>backup" + i + ".example</HostAddress>"
                         "</BackupServerList>\n");
    };
    constexpr int kProfiles = 150;
    for (int p = 0; p < kProfiles; ++p) {
        // Two hosts per file: p0000.xml holds 0000 and 0001, and p0149.xml holds 0298 and 0299.
        write("p" + id(p) + ".xml", profile(entryOf(id(2 * p)) + entryOf(id(2 * p + 1))));
    }
    constexpr int kLarge = 3000;
    std::string large;
    // Takes up the numbering at 300, so q.xml holds the 2700 hosts up to 2999 and sorts after all
    // the p files.
    for (int h = 2 * kProfiles; h < kLarge; ++h) large += entryOf(id(h));
    write("q.xml", profile(large));

    ProfileMgr mgr({}, VPN_TUNNEL_SCOPE_USER);
    const std::list<std::string> hosts = mgr.getHosts();
    ASSERT_EQ(hosts.size(), static_cast<size_t>(kLarge));
    int h = 0;
    // Mismatches are summed and checked once, so that a general fault gives one failure instead of
    // thousands.
    int wrong = 0;
    for (const std::string& name : hosts) {
        const std::string i = id(h);
        // Host 299 gives 299 / 2 = 149 and so p0149.xml; from host 300 on the file is q.xml.
        const std::string file = h < 2 * kProfiles ? "p" + id(h / 2) + ".xml" : "q.xml";
        long rc = 0;
        wrong += name != "Host " + i;
        wrong += mgr.GetHostAddressFromName("HOST " + i) != "vpn" + i + ".Example";
        wrong += mgr.GetHostNameFromAddress("VPN" + i + ".example", PROTOCOL_TYPE_SSL) != "Host " + i;
        wrong += mgr.getProfileNameFromHost("https://vpn" + i + ".example") != m_dir + file;
        wrong += !mgr.IsHostInProfile(URL(rc, "https://backup" + i + ".example"));
        ++h;
    }
    EXPECT_EQ(wrong, 0);
    // Each host adds its own address and one backup server, which makes 6000 for 3000 hosts.
    EXPECT_EQ(mgr.getServerList().size(), 2u * kLarge);
    EXPECT_EQ(mgr.getLoadedProfiles().size(), static_cast<size_t>(kProfiles + 1));
    long rc = 0;
    // Number 3000 is one past the last host, which shows that the matches above are not given to
    // just any name.
    EXPECT_FALSE(mgr.IsHostInProfile(URL(rc, "https://backup" + id(kLarge) + ".example")));
}

class CountingCB : public IProfilesCB
{
public:
    long OnLoadingProfiles() override
    {
        ++calls;
        // A nonzero result that loadProfiles must not pass on: the test expects 0 from it.
        return 7;
    }
    int calls = 0;
};

TEST_F(ProfileMgrTest, LoadingTellsALiveCallbackOnly)
{
    auto cb = std::make_shared<CountingCB>();
    ProfileMgr mgr(cb, VPN_TUNNEL_SCOPE_USER);
    bool changed = false;
    EXPECT_EQ(mgr.loadProfiles(changed), 0);
    // One call comes from the load in the constructor and one from loadProfiles, although the
    // folder holds no profile.
    EXPECT_EQ(cb->calls, 2);
    cb.reset();
    // The test has given up its callback by now, and the load must still succeed.
    EXPECT_EQ(mgr.loadProfiles(changed), 0);
}

TEST_F(ProfileMgrTest, EntriesHandedOutOutliveReloadsAndDefaultEntriesAreNotShared)
{
    write("a.xml", profile(hostEntry("Alpha", "alpha.example")));
    ProfileMgr mgr({}, VPN_TUNNEL_SCOPE_USER);
    // Taken from the first load and kept across all reloads, to be compared at the end.
    HostProfilePtr held = mgr.getHostProfile("alpha");

    std::atomic<bool> stop{false};
    std::atomic<int> wrongNames{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        // t is captured by value because the loop goes on changing it; the other captures outlive
        // the threads, which are joined before the test ends.
        readers.emplace_back([&, t] {
            for (int i = 0; !stop.load(); ++i) {
                // No profile has these names, so default entries are handed out. Names differ
                // between threads: if one default object were reused for all, another thread could
                // rename it between the look-up and the read.
                const std::string name = "host-" + std::to_string(t) + "-" + std::to_string(i % 50);
                if (mgr.getHostProfile(name)->getHostName() != name) ++wrongNames;
                (void)mgr.getHostProfile("alpha")->getHostAddress();
                (void)mgr.getHosts();
            }
        });
    }
    for (int round = 0; round < 20; ++round) {
        write("a.xml", profile(hostEntry("Alpha", "alpha" + std::to_string(round) + ".example")));
        // A fixed time with its own nanoseconds makes every round count as a change, even where
        // the new address is as long as the old one.
        setModified(m_dir + "a.xml", 1700000000, round + 1);
        bool changed = false;
        // These checks do not leave the function on failure; an early return would destroy threads
        // that are still running and end the program.
        EXPECT_EQ(mgr.loadProfiles(changed), 0);
        EXPECT_TRUE(changed);
    }
    stop = true;
    for (auto& r : readers) r.join();

    EXPECT_EQ(wrongNames.load(), 0);
    // The held entry still shows the first address, while the manager answers with that of round
    // 19, the last one written.
    EXPECT_EQ(held->getHostAddress(), "alpha.example");
    EXPECT_EQ(mgr.GetHostAddressFromName("alpha"), "alpha19.example");
}

// Settings handed out stay whole while another thread reloads the profiles: the holder
// reads the values of the load it took them from (ThreadSanitizer and ASan check the rest).
TEST_F(ProfileMgrTest, SettingsHandedOutOutliveReloadsOnAnotherThread)
{
    // The round number goes into the backup server's name, so settings tell which load they came
    // from.
    auto writeRound = [&](int round) {
        write("a.xml", profile(hostEntry("Alpha", "alpha.example"),
                               "    <BackupServerList><HostAddress>backup" + std::to_string(round) +
                                   ".example</HostAddress></BackupServerList>\n"));
        write("b.xml", profile(hostEntry("Beta", "beta.example")));
        setModified(m_dir + "a.xml", 1700000000, round + 1);
    };
    writeRound(0);
    ProfileMgr mgr({}, VPN_TUNNEL_SCOPE_USER);
    const std::shared_ptr<const HostInitSettings> heldProfile = mgr.getHostInitSettings("a.xml", true);
    const std::shared_ptr<const HostInitSettings> heldMerged = mgr.getHostInitSettings("", false);

    // These profiles do not set AutoReconnect, so the value is read once before the thread starts
    // and serves as the yardstick.
    const bool mergedAutoReconnect = heldMerged->compareValue(AutoReconnect, "true");

    constexpr int kRounds = 20;
    std::thread reloader([&] {
        for (int round = 1; round <= kRounds; ++round) {
            writeRound(round);
            bool changed = false;
            EXPECT_EQ(mgr.loadProfiles(changed), 0);
            EXPECT_TRUE(changed);
        }
    });
    // Meanwhile this thread reads what it holds, and takes and reads newer settings.
    int wrong = 0;
    for (int i = 0; i < 200; ++i) {
        if (heldProfile->getBackupServers() != std::list<std::string>{"backup0.example"}) ++wrong;
        if (heldMerged->compareValue(AutoReconnect, "true") != mergedAutoReconnect) ++wrong;
        const std::shared_ptr<const HostInitSettings> current = mgr.getHostInitSettings("alpha", false);
        // Any round may be current at this moment, so only the number of servers is checked;
        // settings caught half built could show none.
        if (current->getBackupServers().size() != 1) ++wrong;
    }
    // Joining first makes sure round 20 is loaded before the last checks ask for it.
    reloader.join();

    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(heldProfile->getBackupServers(), std::list<std::string>{"backup0.example"});
    EXPECT_EQ(mgr.getHostInitSettings("a.xml", true)->getBackupServers(),
              std::list<std::string>{"backup" + std::to_string(kRounds) + ".example"});
    // heldMerged keeps the old object alive, so its address cannot be reused and a different
    // pointer proves that the reload built new settings.
    EXPECT_NE(mgr.getHostInitSettings("", false), heldMerged);
}

}  // namespace
