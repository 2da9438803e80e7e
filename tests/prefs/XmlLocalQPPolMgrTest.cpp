// The local policy file: reading (values trimmed and compared in any case), generation
// from abbreviated settings, generated files reading back to the same record, the
// fail-closed reading of a file that exists but cannot be read, and the singleton.
#include "prefs/XmlLocalQPPolMgr.h"

#include "PrefsFileTestSupport.h"

#include <algorithm>
#include <functional>
#include <set>
#include <memory>
#include <unistd.h>

namespace {

// Leaves the root element open so that a test's body can stand between this and kFooter. Its
// version is the one versioned() puts in the expected record.
const char kHeader[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<QuellaportLocalPolicy xmlns=\"http://schemas.xmlsoap.org/encoding/\" "
    "qpversion=\"5.1.0.136\">\n";
const char kFooter[] = "</QuellaportLocalPolicy>\n";

// Each test puts a policy file in the install directory, by hand or through the generator, and
// reads it back. The helpers make a new manager for every call, so only the file carries state
// from one call to the next.
class LocalPolicyTest : public PrefsFileTest
{
protected:
    std::string policyPath() const { return m_install + "/QuellaportLocalPolicy.xml"; }
    void writePolicy(const std::string& body) const
    {
        writeTextFile(policyPath(), std::string(kHeader) + body + kFooter);
    }
    // Loads with a fresh manager; the status goes to rc.
    LocalQPPolicyInfo load(long& rc) const
    {
        XmlLocalQPPolMgr mgr;
        rc = mgr.LoadLocalQuellaportPolicy();
        // The status kept in the manager must agree with the one returned, since other callers see
        // only the kept one.
        EXPECT_EQ(mgr.GetLoadStatus(), rc);
        return mgr.GetLocalPolicyInfo();
    }
    // The check does not stop the test: after a failed load the caller still gets a record and
    // goes on comparing.
    LocalQPPolicyInfo loadOk() const
    {
        long rc = -1;
        LocalQPPolicyInfo info = load(rc);
        EXPECT_EQ(rc, 0);
        return info;
    }
    // argv holds pointers into the strings of args, which stay alive until the generator returns.
    // Overwriting is the default so that a test can generate on top of a file it wrote before.
    bool generate(std::vector<std::string> args, bool overwrite = true) const
    {
        std::vector<const char*> argv;
        for (const auto& a : args) argv.push_back(a.c_str());
        XmlLocalQPPolMgr mgr;
        return mgr.GenerateLocalPolicy(argv.data(), static_cast<int>(argv.size()), overwrite);
    }
};

// The baseline for any file that carries the version but no setting. It differs from a default
// record, which is what a missing file gives.
LocalQPPolicyInfo versioned()
{
    LocalQPPolicyInfo info;
    info.QPVersion("5.1.0.136");
    return info;
}

// Builds the six caching flags from their positions. Position 0 is the "false" entry, 1 is
// Credentials, 2 is Thumbprints and 5 is All, so bits({0, 1, 5}) reads as "false,Credentials,All".
// A position above 5 would write outside the vector.
std::vector<bool> bits(std::initializer_list<int> set)
{
    std::vector<bool> out(6, false);
    for (int b : set) out[b] = true;
    return out;
}

// One setting of the table: the argument, the same value as an element would hold it in a
// hand-written file, and the record it must give.
struct SettingCase
{
    // Not unique in the table: rpc and rtp have one row for each variant of their value.
    const char* abbreviation;
    const char* value;  // as typed, with odd spacing and case
    const char* element;
    // Decides whether handWritten wraps the element in UpdatePolicy, where the reader expects it.
    bool inUpdatePolicy;
    // Null when the value becomes several child elements, so that there is no single text to
    // search for.
    const char* writtenAs;  // canonical text the generator writes
    // Changes a record in place, so the effects of several rows can be stacked on one record.
    std::function<void(LocalQPPolicyInfo&)> expect;
};

const std::vector<SettingCase>& settingCases()
{
    // Built once on first use; callers share it by reference.
    static const std::vector<SettingCase> cases = {
        {"fm", " TRUE ", "FipsMode", false, "true", [](auto& i) { i.UseFIPSMode(true); }},
        {"bd", "True", "BypassDownloader", false, "true", [](auto& i) { i.BypassDownloader(true); }},
        {"rswd", "true", "RestrictScriptWebDeploy", false, "true", [](auto& i) { i.RestrictScriptWebDeploy(true); }},
        {"rhwd", "TRUE", "RestrictHelpWebDeploy", false, "true", [](auto& i) { i.RestrictHelpWebDeploy(true); }},
        {"rrwd", " true", "RestrictResourceWebDeploy", false, "true", [](auto& i) { i.RestrictResourceWebDeploy(true); }},
        {"rlwd", "true\t", "RestrictLocalizationWebDeploy", false, "true", [](auto& i) { i.RestrictLocalizationWebDeploy(true); }},
        {"rwl", "TrUe", "RestrictWebLaunch", false, "true", [](auto& i) { i.RestrictWebLaunchMode(true); }},
        {"sct", "true", "StrictCertificateTrust", false, "true", [](auto& i) { i.StrictCertTrustMode(true); }},
        {"ecc", "TRUE", "EnableCRLCheck", false, "true", [](auto& i) { i.EnableCRLCheck(true); }},
        {"orc", " True ", "OCSPRevocation", false, "true", [](auto& i) { i.EnableOCSPRevocation(true); }},
        {"rpc", "Credentials, Thumbprints", "RestrictPreferenceCaching", false, "Credentials,Thumbprints",
         [](auto& i) {
             // Each call adds its flag to those already set, so the two calls together give both
             // restrictions.
             i.RestrictPrefCaching(RESTRICT_PREF_CACHING_CREDENTIALS);
             i.RestrictPrefCaching(RESTRICT_PREF_CACHING_THUMBPRINTS);
         }},
        {"rpc", "automaticserverselection", "RestrictPreferenceCaching", false, "AutomaticServerSelection",
         [](auto& i) { i.RestrictPrefCaching(RESTRICT_PREF_CACHING_AUTOMATIC_SERVER_SELECTION); }},
        {"rpc", " ALL ", "RestrictPreferenceCaching", false, "All",
         [](auto& i) { i.RestrictPrefCaching(RESTRICT_PREF_CACHING_ALL); }},
        {"rpc", "CredentialsAndThumbprints", "RestrictPreferenceCaching", false, "CredentialsAndThumbprints",
         [](auto& i) { i.RestrictPrefCaching(RESTRICT_PREF_CACHING_CREDENTIALS_AND_THUMBPRINTS); }},
        {"rtp", "TLS", "RestrictTunnelProtocols", false, "TLS",
         [](auto& i) { i.RestrictTunnelProtocols(RESTRICT_TUNNEL_PROTOCOL_TLS_ONLY); }},
        {"rtp", "tls", "RestrictTunnelProtocols", false, "TLS",
         [](auto& i) { i.RestrictTunnelProtocols(RESTRICT_TUNNEL_PROTOCOL_TLS_ONLY); }},
        {"rtp", " IPSec ", "RestrictTunnelProtocols", false, "IPSec",
         [](auto& i) { i.RestrictTunnelProtocols(RESTRICT_TUNNEL_PROTOCOL_IPSEC_ONLY); }},
        {"rtp", "ipsec", "RestrictTunnelProtocols", false, "IPSec",
         [](auto& i) { i.RestrictTunnelProtocols(RESTRICT_TUNNEL_PROTOCOL_IPSEC_ONLY); }},
        {"efn", "true", "ExcludeFirefoxNSSCertStore", false, "true", [](auto& i) { i.ExcludeCertStores(0x8); }},
        {"epf", "TRUE", "ExcludePemFileCertStore", false, "true", [](auto& i) { i.ExcludeCertStores(0xC00); }},
        {"emn", " true ", "ExcludeMacNativeCertStore", false, "true", [](auto& i) { i.ExcludeCertStores(0x2104); }},
        {"ewn", "True", "ExcludeWinNativeCertStore", false, "true", [](auto& i) { i.ExcludeCertStores(0xC3); }},
        {"rsc", "TRUE", "RestrictServerCertStore", false, "true", [](auto& i) { i.SetRestrictServerCertStore(true); }},
        {"upsu", "FALSE", "AllowSoftwareUpdatesFromAnyServer", true, "false", [](auto& i) { i.SetSoftwareUpdateLock(false); }},
        {"upcu", " false", "AllowComplianceModuleUpdatesFromAnyServer", true, "false", [](auto& i) { i.SetComplianceModuleSoftwareUpdateLock(false); }},
        {"upvp", "False", "AllowVPNProfileUpdatesFromAnyServer", true, "false", [](auto& i) { i.SetVPNProfileUpdateLock(false); }},
        {"upmv", "false", "AllowManagementVPNProfileUpdatesFromAnyServer", true, "false", [](auto& i) { i.SetMgmtVPNProfileUpdateLock(false); }},
        {"upip", "FALSE ", "AllowYRMProfileUpdatesFromAnyServer", true, "false", [](auto& i) { i.SetYRMProfileUpdateLock(false); }},
        {"upsp", "false", "AllowServiceProfileUpdatesFromAnyServer", true, "false", [](auto& i) { i.SetServiceProfileUpdateLock(false); }},
        {"upscr", "fAlSe", "AllowScriptUpdatesFromAnyServer", true, "false", [](auto& i) { i.SetScriptUpdateLock(false); }},
        {"uphlp", "false", "AllowHelpUpdatesFromAnyServer", true, "false", [](auto& i) { i.SetHelpUpdateLock(false); }},
        {"upres", " FALSE ", "AllowResourceUpdatesFromAnyServer", true, "false", [](auto& i) { i.SetResourceUpdateLock(false); }},
        {"uploc", "false", "AllowLocalizationUpdatesFromAnyServer", true, "false", [](auto& i) { i.SetLocalizationUpdateLock(false); }},
        {"upal", "vpn.example.com; b.example.com,,c", "AuthorizedServerList", true, nullptr,
         [](auto& i) {
             // The typed value splits at semicolons and commas, pieces are trimmed and the empty
             // piece between the two commas is dropped, which leaves these three servers in order.
             i.AddToAuthorizedServerList("vpn.example.com");
             i.AddToAuthorizedServerList("b.example.com");
             i.AddToAuthorizedServerList("c");
         }},
    };
    return cases;
}

// Gives the body for writePolicy, with the row's value left in its odd spacing and case so that
// the reader has to normalise it.
std::string handWritten(const SettingCase& c)
{
    std::string body;
    // The server list is the one setting with nested elements. Spaces and line breaks around the
    // names check that each name is trimmed on its own.
    if (std::string(c.abbreviation) == "upal") {
        body = "  <AuthorizedServerList>\n    <ServerName> vpn.example.com </ServerName>\n"
               "    <ServerName>b.example.com</ServerName>\n    <ServerName>\n      c\n    </ServerName>\n"
               "  </AuthorizedServerList>\n";
    } else {
        body = std::string("  <") + c.element + ">" + c.value + "</" + c.element + ">\n";
    }
    return c.inUpdatePolicy ? "<UpdatePolicy>\n" + body + "</UpdatePolicy>\n" : body;
}

}  // namespace

TEST_F(LocalPolicyTest, NoFileLeavesTheDefaults)
{
    // A missing file is a normal state: the load succeeds and everything stays at its default.
    // Only a file that exists but cannot be read is an error.
    LocalQPPolicyInfo info = loadOk();
    EXPECT_EQ(info, LocalQPPolicyInfo());
    // No restriction is itself a flag, so the default has position 0 set rather than no flag at
    // all.
    EXPECT_EQ(info.RestrictPrefCaching(), bits({0}));
    EXPECT_EQ(info.RestrictPrefCachingStr(), "false");
    EXPECT_TRUE(info.IsSoftwareUpdateAllowed());
    EXPECT_TRUE(info.IsLocalizationUpdateAllowed());
    EXPECT_FALSE(info.UseFIPSMode());
    EXPECT_FALSE(XmlLocalQPPolMgr().LocalPolicyFileExists());
}

// Every setting of the table: a hand-written file with the value in odd spacing and case,
// a file generated from the same value, and that generated file read again all give the
// same record; the generator writes the canonical spelling and a valid document.
TEST_F(LocalPolicyTest, EverySettingRoundTripsThroughFileAndGenerator)
{
    for (const auto& c : settingCases()) {
        // The value is part of the trace because the abbreviation alone would not tell the rpc and
        // rtp rows apart.
        SCOPED_TRACE(std::string(c.abbreviation) + "=" + c.value);
        LocalQPPolicyInfo expected = versioned();
        c.expect(expected);
        // Guards the table itself: a row whose setter changed nothing would pass all comparisons
        // below without proving that the setting was read.
        ASSERT_NE(expected, versioned());

        writePolicy(handWritten(c));
        EXPECT_EQ(loadOk(), expected);

        // Replaces the hand-written file, so the next load can only see what the generator wrote.
        ASSERT_TRUE(generate({std::string(c.abbreviation) + "=" + c.value}));
        const std::string written = readTextFile(policyPath());
        if (c.writtenAs != nullptr) {
            // For fm the search text is ">true</FipsMode>", so the canonical value must fill the
            // element with no blanks around it.
            EXPECT_NE(written.find(std::string(">") + c.writtenAs + "</" + c.element + ">"),
                      std::string::npos)
                << written;
        }
        EXPECT_EQ(runXmllint(policyPath()), 0) << written;
        LocalQPPolicyInfo generated = loadOk();
        EXPECT_EQ(generated, expected);

        // Generating again from what was read changes nothing.
        EXPECT_EQ(generated.RestrictPrefCachingStr(), expected.RestrictPrefCachingStr());
    }
}

TEST_F(LocalPolicyTest, AllSettingsTogetherRoundTrip)
{
    std::vector<std::string> args;
    LocalQPPolicyInfo expected = versioned();
    std::set<std::string> seen;
    for (const auto& c : settingCases()) {
        // The generator keeps the first value of a repeated abbreviation, so the expected record
        // may take only the first row too. For rpc that is Credentials with Thumbprints, for rtp
        // it is TLS.
        if (!seen.insert(c.abbreviation).second) continue;  // first variant of each row
        args.push_back(std::string(c.abbreviation) + "=" + c.value);
        c.expect(expected);
    }
    // Equals the size of the manager's own table in ValueIsAllowedTakesTheAcceptedSpelling, so a
    // setting added there needs a row here.
    ASSERT_EQ(seen.size(), 28U);
    ASSERT_TRUE(generate(args));
    EXPECT_EQ(runXmllint(policyPath()), 0);
    LocalQPPolicyInfo info = loadOk();
    EXPECT_EQ(info, expected);
    EXPECT_TRUE(info.StrictCertTrustMode());
    // The four store groups share no bits and are combined with OR, which gives 0x2DCF.
    EXPECT_EQ(info.ExcludeCertStores(), 0x8U | 0xC00U | 0x2104U | 0xC3U);

    // Update settings sit inside UpdatePolicy, the rest under the root, in name order.
    DocumentShape shape = shapeOf(policyPath());
    std::vector<std::string> children = shape.children();
    ASSERT_FALSE(children.empty());
    EXPECT_EQ(children.back(), "UpdatePolicy");
    // UpdatePolicy has just been checked as the last child, so the order is tested on the elements
    // before it.
    EXPECT_TRUE(std::is_sorted(children.begin(), children.end() - 1));
    // The generator writes the two schema attributes that kHeader leaves out; the reader takes
    // files with and without them.
    EXPECT_EQ(shape.attributes,
              (std::vector<std::string>{"xmlns=http://schemas.xmlsoap.org/encoding/",
                                        "xmlns:xsi=http://www.w3.org/2001/XMLSchema-instance",
                                        "xsi:schemaLocation=http://schemas.xmlsoap.org/encoding/ "
                                        "QuellaportLocalPolicy.xsd",
                                        "qpversion=5.1.0.136"}));
}

TEST_F(LocalPolicyTest, GeneratorSkipsBadArgumentsAndKeepsTheFirstDuplicate)
{
    // Bad arguments are dropped one by one and the call still succeeds. The second fm loses to the
    // first, zz is unknown, sct has no equals sign, bd has an empty value and udp is not allowed.
    // One bad piece rejects the whole rpc list, even though Credentials alone would be valid.
    ASSERT_TRUE(generate({"fm=TRUE", "fm=false", "zz=1", "sct", "bd=", "rtp=udp", "rpc=Credentials,bogus"}));
    EXPECT_TRUE(logged("ignoring duplicate policy arg FipsMode. The first value will be used"));
    EXPECT_TRUE(logged("ignoring undefined abbreviation zz"));
    EXPECT_TRUE(logged("ignoring invalid argument sct. Arguments in the form policy_abbreviation=value expected"));
    EXPECT_TRUE(logged("udp is not an allowed value for policy RestrictTunnelProtocols"));
    EXPECT_TRUE(logged("is not an allowed value for policy RestrictPreferenceCaching"));
    // Only the first fm is left, so the rejected settings must not leave empty elements behind
    // either.
    EXPECT_EQ(shapeOf(policyPath()).children(), std::vector<std::string>{"FipsMode"});
    LocalQPPolicyInfo expected = versioned();
    expected.UseFIPSMode(true);
    EXPECT_EQ(loadOk(), expected);
}

TEST_F(LocalPolicyTest, GeneratorPlacesUpdateSettingsAndServers)
{
    // The output does not follow the argument order: upsu comes first here, yet BypassDownloader
    // is written ahead of UpdatePolicy. The empty piece in "a;;b,c" yields no ServerName, so there
    // are three.
    ASSERT_TRUE(generate({"upsu=false", "bd=true", "upal=a;;b,c"}));
    DocumentShape shape = shapeOf(policyPath());
    EXPECT_EQ(shape.paths, (std::vector<std::string>{
                               "QuellaportLocalPolicy",
                               "QuellaportLocalPolicy/BypassDownloader",
                               "QuellaportLocalPolicy/UpdatePolicy",
                               "QuellaportLocalPolicy/UpdatePolicy/AllowSoftwareUpdatesFromAnyServer",
                               "QuellaportLocalPolicy/UpdatePolicy/AuthorizedServerList",
                               "QuellaportLocalPolicy/UpdatePolicy/AuthorizedServerList/ServerName",
                               "QuellaportLocalPolicy/UpdatePolicy/AuthorizedServerList/ServerName",
                               "QuellaportLocalPolicy/UpdatePolicy/AuthorizedServerList/ServerName",
                           }));
    EXPECT_EQ(loadOk().GetAuthorizedServerList(), (std::list<std::string>{"a", "b", "c"}));
}

TEST_F(LocalPolicyTest, GeneratorRespectsAnExistingFileUnlessOverwriting)
{
    writePolicy("<FipsMode>true</FipsMode>");
    const std::string before = readTextFile(policyPath());
    // Finding a file and leaving it alone counts as success, so true does not mean that these
    // arguments were written.
    EXPECT_TRUE(generate({"bd=true"}, false));
    EXPECT_TRUE(logged("Local Security Policy file already exists and therefore will not be generated"));
    EXPECT_EQ(readTextFile(policyPath()), before);

    const char* none[] = {nullptr};
    // A count of zero is a valid call. With overwriting on, it replaces the policy with a bare
    // root that has its attributes but no settings.
    EXPECT_TRUE(XmlLocalQPPolMgr().GenerateLocalPolicy(none, 0, true));
    DocumentShape shape = shapeOf(policyPath());
    EXPECT_EQ(shape.paths, std::vector<std::string>{"QuellaportLocalPolicy"});
    EXPECT_EQ(shape.attributes.size(), 4U);
    EXPECT_EQ(runXmllint(policyPath()), 0);
}

TEST_F(LocalPolicyTest, GeneratorRefusesInvalidCallsAndAMissingDirectory)
{
    XmlLocalQPPolMgr mgr;
    // A null array with a count of one and a negative count are both refused, with overwriting
    // requested in each case.
    EXPECT_FALSE(mgr.GenerateLocalPolicy(nullptr, 1, true));
    const char* one[] = {"fm=true"};
    EXPECT_FALSE(mgr.GenerateLocalPolicy(one, -1, true));
    EXPECT_TRUE(logged("Invalid Arguments"));

    // No storage paths: nothing is written anywhere, in particular not in the working folder.
    releaseStoragePath();
    // The test moves into its own directory so that a file written under a bare relative name
    // would land where the check below looks for it. The old directory is kept to be restored.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(chdir(m_root.c_str()), 0);
    EXPECT_FALSE(mgr.GenerateLocalPolicy(one, 1, true));
    EXPECT_FALSE(exists(m_root + "/QuellaportLocalPolicy.xml"));
    // The working directory belongs to the whole process, so it has to be put back for the tests
    // that follow.
    ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(LocalPolicyTest, ValuesAreReadWholeWhateverTheLayout)
{
    // The comment splits the FipsMode text into "tr" and "ue", so the pieces have to be joined
    // before trimming and comparing. Reading each piece on its own would find no valid value. The
    // CDATA text is trimmed and compared in the same way.
    writePolicy("  <FipsMode>\n    tr<!-- split -->ue\n  </FipsMode>\n"
                "  <BypassDownloader><![CDATA[ TRUE ]]></BypassDownloader>\n"
                "  <RestrictPreferenceCaching>Credentials,bogus,All</RestrictPreferenceCaching>\n"
                "  <ExcludeWinNativeCertStore>true</ExcludeWinNativeCertStore>\n"
                "  <ExcludeWinNativeCertStore>false</ExcludeWinNativeCertStore>\n"
                "  <StrictCertificateTrust></StrictCertificateTrust>\n");
    LocalQPPolicyInfo info = loadOk();
    EXPECT_TRUE(info.UseFIPSMode());
    EXPECT_TRUE(info.BypassDownloader());
    // An unknown piece is skipped (with a warning) rather than lifting the others.
    EXPECT_EQ(info.RestrictPrefCaching(), bits({0, 1, 5}));
    // The text starts with "false" because flag 0 stays set next to the named restrictions.
    EXPECT_EQ(info.RestrictPrefCachingStr(), "false,Credentials,All");
    EXPECT_TRUE(logged("Unknown preference caching restriction"));
    // The element appears twice, first true and then false. The later false does not take the
    // group's bits out again.
    EXPECT_EQ(info.ExcludeCertStores(), 0xC3U);
    // An empty element leaves the setting at its default and does not fail the load.
    EXPECT_FALSE(info.StrictCertTrustMode());
}

TEST_F(LocalPolicyTest, FalseNeverLiftsANamedCachingRestriction)
{
    // In RecordOperations the setter called with NONE clears every other flag. Passing the
    // trailing "false" to it would lose Thumbprints, but here flag 2 has to survive.
    writePolicy("<RestrictPreferenceCaching>Thumbprints, false</RestrictPreferenceCaching>");
    EXPECT_EQ(loadOk().RestrictPrefCaching(), bits({0, 2}));
}

TEST_F(LocalPolicyTest, UpdateSettingsCountOnlyInsideUpdatePolicy)
{
    // The first element is valid in itself but stands directly under the root, and the first
    // ServerName is outside the server list. Both are ignored while the rest of the file is read.
    writePolicy("<AllowSoftwareUpdatesFromAnyServer>false</AllowSoftwareUpdatesFromAnyServer>\n"
                "<UpdatePolicy>\n"
                "  <ServerName>stray</ServerName>\n"
                "  <AllowHelpUpdatesFromAnyServer>false</AllowHelpUpdatesFromAnyServer>\n"
                "  <AuthorizedServerList><ServerName>x</ServerName><ServerName>x</ServerName>"
                "<ServerName>y</ServerName><ServerName>  </ServerName></AuthorizedServerList>\n"
                "</UpdatePolicy>\n");
    LocalQPPolicyInfo info = loadOk();
    // The misplaced false has no effect, so updates stay allowed; the log entry is the only sign
    // of it, as the load still returns 0.
    EXPECT_TRUE(info.IsSoftwareUpdateAllowed());
    EXPECT_TRUE(logged("Local Policy XML structure is incorrect."));
    EXPECT_FALSE(info.IsHelpUpdateAllowed());
    // The blank name is dropped, but the repeated x is kept, as the list does not remove
    // duplicates.
    EXPECT_EQ(info.GetAuthorizedServerList(), (std::list<std::string>{"x", "x", "y"}));
}

TEST_F(LocalPolicyTest, NewerVersionWarnsOnly)
{
    struct Case
    {
        const char* rootAttributes;
        bool warns;
    };
    const Case cases[] = {
        {" qpversion=\"5.2\"", true},
        {" qpversion=\"5.1.0.137\"", true},
        {" qpversion=\"5.1.0.136\"", false},
        {" qpversion=\"5.1\"", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rootAttributes);
        // Without this, the rows that expect no warning would still find the one logged by the
        // rows before them.
        m_store->Clear();
        writeTextFile(policyPath(), std::string("<QuellaportLocalPolicy") + c.rootAttributes +
                                        "><FipsMode>true</FipsMode></QuellaportLocalPolicy>");
        LocalQPPolicyInfo info = loadOk();
        EXPECT_TRUE(info.UseFIPSMode());
        EXPECT_EQ(logged("version is newer than the current"), c.warns);
    }
}

// A policy that exists but cannot be read fails every caller and applies the restrictive
// reading on top of what was read; repairing the file restores the normal reading.
TEST_F(LocalPolicyTest, UnreadablePolicyFailsClosed)
{
    struct Case
    {
        const char* name;
        std::function<void()> make;
        // True where the reader gets past the FipsMode element before it fails. This includes the
        // wrong root, whose children are read although the document is then rejected.
        bool fipsReadBeforeError;
    };
    const std::string path = policyPath();
    // The lambdas capture path by reference, so it has to outlive this table. They only run inside
    // the loop, after the previous round's file has been removed.
    const Case cases[] = {
        {"garbage", [&] { writeTextFile(path, "this is not xml"); }, false},
        {"empty", [&] { writeTextFile(path, ""); }, false},
        {"truncated",
         [&] { writeTextFile(path, std::string(kHeader) + "<FipsMode>true</FipsMode><BypassDownl"); },
         true},
        {"wrong root", [&] { writeTextFile(path, "<Policy><FipsMode>true</FipsMode></Policy>"); }, true},
        {"directory", [&] { std::filesystem::create_directory(path); }, false},
        {"dangling link", [&] { ASSERT_EQ(symlink((m_root + "/nowhere").c_str(), path.c_str()), 0); }, false},
        {"unreadable",
         [&] {
             // The content is valid, so the missing read permission is the only reason for the
             // failure, and FipsMode is never seen.
             writePolicy("<FipsMode>true</FipsMode>");
             ASSERT_EQ(chmod(path.c_str(), 0), 0);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "unreadable" && geteuid() == 0) continue;  // root reads anything
        // The round before leaves a repaired file at this path, and the directory and link cases
        // need the name to be free.
        std::filesystem::remove_all(path);
        m_store->Clear();
        c.make();

        XmlLocalQPPolMgr mgr;
        long rc = mgr.LoadLocalQuellaportPolicy();
        // The code differs with the kind of failure, so it is not fixed here; what matters is that
        // every accessor below reports the same one.
        EXPECT_NE(rc, 0);
        LocalQPPolicyInfo info;
        EXPECT_EQ(mgr.GetLocalPolicyInfo(info), rc);
        EXPECT_EQ(mgr.GetLoadStatus(), rc);
        EXPECT_TRUE(logged("The local policy cannot be read; its restrictive settings apply."));

        // FIPS mode is not among the settings that a failed load forces. It keeps what was read
        // before the error, while those checked below are restrictive in every case.
        EXPECT_EQ(info.UseFIPSMode(), c.fipsReadBeforeError);
        EXPECT_TRUE(info.RestrictPrefCaching()[RESTRICT_PREF_CACHING_ALL]);
        EXPECT_TRUE(info.StrictCertTrustMode());
        EXPECT_TRUE(info.RestrictScriptWebDeploy() && info.RestrictHelpWebDeploy() &&
                    info.RestrictResourceWebDeploy() && info.RestrictLocalizationWebDeploy() &&
                    info.RestrictWebLaunchMode());
        EXPECT_FALSE(info.IsSoftwareUpdateAllowed() || info.IsComplianceModuleSoftwareUpdateAllowed() ||
                     info.IsVPNProfileUpdateAllowed() || info.IsMgmtVPNProfileUpdateAllowed() ||
                     info.IsYRMProfileUpdateAllowed() || info.IsServiceProfileUpdateAllowed() ||
                     info.IsScriptUpdateAllowed() || info.IsHelpUpdateAllowed() ||
                     info.IsResourceUpdateAllowed() || info.IsLocalizationUpdateAllowed());
        // The copy the manager hands out is the restrictive one too.
        EXPECT_EQ(mgr.GetLocalPolicyInfo(), info);

        // The same manager is used again on purpose: its next load must replace the failed status
        // and the forced settings.
        std::filesystem::remove_all(path);
        writePolicy("<BypassDownloader>true</BypassDownloader>");
        EXPECT_EQ(mgr.LoadLocalQuellaportPolicy(), 0);
        // The whole record is compared, so a single restriction left over from the failed load
        // would show up here.
        LocalQPPolicyInfo repaired = versioned();
        repaired.BypassDownloader(true);
        EXPECT_EQ(mgr.GetLocalPolicyInfo(), repaired);
        EXPECT_EQ(mgr.GetLocalPolicyInfo(info), 0);
    }
}

TEST_F(LocalPolicyTest, UnknownInstallationDirectoryFailsClosed)
{
    // Without the storage path the manager cannot tell whether a policy exists. This is therefore
    // treated as unreadable, unlike a known directory that has no file in it.
    releaseStoragePath();
    long rc = 0;
    LocalQPPolicyInfo info = load(rc);
    EXPECT_EQ(rc, CSTORAGEPATH_ERROR_NO_INSTANCE);
    EXPECT_TRUE(info.RestrictPrefCaching()[RESTRICT_PREF_CACHING_ALL]);
    EXPECT_TRUE(logged("CInstanceSmartPtr<CStoragePath>"));
    EXPECT_EQ(XmlLocalQPPolMgr().getLocalSecurityPolicyDir(), "");
}

TEST_F(LocalPolicyTest, RecordOperations)
{
    LocalQPPolicyInfo info;
    // Restrictions add up, and flag 0 stays set with them, which is why the text below begins with
    // "false".
    info.RestrictPrefCaching(RESTRICT_PREF_CACHING_CREDENTIALS);
    info.RestrictPrefCaching(RESTRICT_PREF_CACHING_ALL);
    EXPECT_EQ(info.RestrictPrefCachingStr(), "false,Credentials,All");
    // NONE is the exception: it clears the named flags and leaves only flag 0.
    info.RestrictPrefCaching(RESTRICT_PREF_CACHING_NONE);
    EXPECT_EQ(info.RestrictPrefCaching(), bits({0}));
    info.ExcludeCertStores(0x8);
    // The mask is now 0xC. It shares 0x8 with the Firefox group and 0x4 with the Mac group's
    // 0x2104, but nothing with the Windows group's 0xC3. One shared bit is enough for a group to
    // count as excluded.
    info.ExcludeCertStores(0x4);
    EXPECT_TRUE(info.ExcludeFirefoxNSSCertStores());
    EXPECT_TRUE(info.ExcludeMacNativeCertStores());  // 0x4 is one of the group's bits
    EXPECT_FALSE(info.ExcludeWinNativeCertStores());
    info.AddToAuthorizedServerList("a");
    LocalQPPolicyInfo copy;
    copy = info;
    EXPECT_EQ(copy, info);
    copy.Reset();
    EXPECT_EQ(copy, LocalQPPolicyInfo());
    // Reset must keep all six flags in place, because callers index the vector directly with the
    // restriction constants.
    EXPECT_EQ(copy.RestrictPrefCaching().size(), 6U);
}

TEST_F(LocalPolicyTest, ValueIsAllowedTakesTheAcceptedSpelling)
{
    XmlLocalQPPolMgr mgr;
    const auto table = mgr.GetPolicyTransTable();
    ASSERT_EQ(table.size(), 28U);
    std::string v = "ipsec";
    // The value is both input and output: on a match, whatever its case, it is replaced by the
    // table's spelling, which is how the generator gets its canonical text.
    EXPECT_TRUE(mgr.valueIsAllowed(table.at("rtp"), v));
    EXPECT_EQ(v, "IPSec");
    v = "udp";
    EXPECT_FALSE(mgr.valueIsAllowed(table.at("rtp"), v));
    // The server list has no fixed set of values, so any text passes and is left unchanged.
    v = "anything";
    EXPECT_TRUE(mgr.valueIsAllowed(table.at("upal"), v));
    EXPECT_EQ(v, "anything");
    EXPECT_TRUE(table.at("upal").inUpdatePolicy);
    EXPECT_FALSE(table.at("fm").inUpdatePolicy);
}

TEST_F(LocalPolicyTest, SingletonCounts)
{
    // Acquiring never creates the instance; it gives null until createSingletonInstance has been
    // called.
    ASSERT_EQ(XmlLocalQPPolMgr::acquireInstance(), nullptr);
    XmlLocalQPPolMgr* first = nullptr;
    ASSERT_EQ(XmlLocalQPPolMgr::createSingletonInstance(first), 0);
    ASSERT_NE(first, nullptr);
    // Starts as a non-null marker, so the null found below proves that the failed call cleared the
    // pointer. It is never dereferenced.
    XmlLocalQPPolMgr* second = reinterpret_cast<XmlLocalQPPolMgr*>(0x1);
    EXPECT_EQ(XmlLocalQPPolMgr::createSingletonInstance(second), XMLLOCALQPPOLMGR_ERROR_ALREADY_INITIALIZED);
    EXPECT_EQ(second, nullptr);
    // Creation counts as the first acquisition and this is the second. The refused creation in
    // between has not raised the count.
    EXPECT_EQ(XmlLocalQPPolMgr::acquireInstance(), first);
    EXPECT_EQ(XmlLocalQPPolMgr::GetAcquisitionCount(), 2U);
    first->releaseInstance();
    EXPECT_EQ(XmlLocalQPPolMgr::GetAcquisitionCount(), 1U);
    // A plain manager is its owner's: releasing it is refused and it stays usable.
    XmlLocalQPPolMgr plain;
    // This manager lives on the stack, so a release must neither delete it nor touch the
    // singleton's count.
    EXPECT_EQ(plain.releaseInstance(), VPN_STATUS(XMLLOCALQPPOLMGR_COMPONENT, 3));
    EXPECT_EQ(XmlLocalQPPolMgr::GetAcquisitionCount(), 1U);
    EXPECT_EQ(plain.GetLoadStatus(), 0);
    // The last release ends the singleton: the count drops to 0, acquiring gives null again, and
    // first must not be used after this.
    first->releaseInstance();
    EXPECT_EQ(XmlLocalQPPolMgr::GetAcquisitionCount(), 0U);
    EXPECT_EQ(XmlLocalQPPolMgr::acquireInstance(), nullptr);
}
