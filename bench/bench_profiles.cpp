// Cost of the client profiles: the parse of one small profile in memory, a cold load of 20
// profiles with 50 host entries each, a reload when nothing changed (which must only
// compare file stamps: the "reparsed" counter stays 0), and host look-ups by name, by
// address and by URL on the loaded set. BM_ColdLoadOneProfileOfHosts loads one profile of
// 10 to 10000 host entries; the program ends with its scaling row (growth per 10x of hosts,
// 10 is linear).
//
// Rows against libxml2 alone reading the same bytes (Libxml2Floor, the SAX parse the
// profile reader stands on), each at three sizes a decade apart:
// - BM_ProfileWithAmpersands/N: one profile whose certificate-enrollment thumbprint
//   attribute holds N "&amp;", loaded cold; BM_ProfileOfHostsOfSameSize/N is a profile of
//   ordinary host entries of the same size (the ratio of the two: target <= 1.5).
// - BM_ProfileFolder/N: a folder of N small profiles (a client-initialisation section
//   with a few settings and two host entries each), loaded cold; "heap_kb" is the heap the
//   loaded manager holds (target at 10000 profiles: under a quarter of the time and memory
//   before profiles shared the default preference set).
#include <benchmark/benchmark.h>

#include "BenchStorageRoot.h"
#include "BenchSummary.h"
#include "Libxml2Floor.h"
#include "common/MsgCatalog.h"
#include "net/URL.h"
#include "prefs/ProfileMgr.h"
#include "prefs/XmlParser.h"
#include "prefs/XmlProfMgr.h"

#include <malloc.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kProfiles = 20;
constexpr int kHostsPerProfile = 50;

// A profile folder under a private storage root (no user home).
class ProfileFolder
{
public:
    explicit ProfileFolder(int profiles = kProfiles, int hostsPerProfile = kHostsPerProfile)
    {
        for (int p = 0; p < profiles; ++p) {
            std::string xml = "<?xml version=\"1.0\"?>\n<Profile><ClientInitialization>"
                              "<AutoReconnect>true</AutoReconnect></ClientInitialization><ServerList>\n";
            for (int h = 0; h < hostsPerProfile; ++h) {
                const std::string id = std::to_string(p) + "-" + std::to_string(h);
                xml += "<HostEntry><HostName>Host " + id + "</HostName><HostAddress>vpn" + id +
                       ".example.com</HostAddress><UserGroup>staff</UserGroup><BackupServerList>"
                       "<HostAddress>backup" + id + ".example.com</HostAddress></BackupServerList>"
                       "</HostEntry>\n";
            }
            xml += "</ServerList></Profile>\n";
            std::ofstream(m_root.profiles() + "profile" + std::to_string(p) + ".xml") << xml;
        }
    }

private:
    BenchStorageRoot m_root{false};
};

// One small profile, as the profile manager reads each file: a client-initialisation
// section over the full default preference set, and two host entries. The locale has no
// catalogue installed, the usual case: every text is looked up and answered in English.
void BM_ParseSmallProfile(benchmark::State& state)
{
    BenchStorageRoot root(false);
    MsgCatalog::initCatalog();
    MsgCatalog::initMsgCatalog("de-de");
    const std::string profile =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Profile><ClientInitialization>"
        "<AutoReconnect UserControllable=\"true\">false</AutoReconnect>"
        "<LocalLanAccess>true</LocalLanAccess>"
        "<BackupServerList><HostAddress>backup.example</HostAddress></BackupServerList>"
        "</ClientInitialization><ServerList>"
        "<HostEntry><HostName>Alpha</HostName><HostAddress>alpha.example</HostAddress></HostEntry>"
        "<HostEntry><HostName>Beta</HostName><HostAddress>beta.example</HostAddress></HostEntry>"
        "</ServerList></Profile>\n";
    for (auto _ : state) {
        XmlProfMgr reader;
        XmlParser parser(&reader);
        benchmark::DoNotOptimize(parser.parseXml(profile));
        benchmark::DoNotOptimize(reader.getHostInitSettings());
    }
    MsgCatalog::initCatalog();
}
BENCHMARK(BM_ParseSmallProfile)->Unit(benchmark::kMicrosecond);

void BM_ColdLoad(benchmark::State& state)
{
    ProfileFolder folder;
    for (auto _ : state) {
        ProfileMgr mgr({}, VPN_TUNNEL_SCOPE_USER);
        benchmark::DoNotOptimize(mgr.getHosts().size());
    }
    state.counters["hosts"] = kProfiles * kHostsPerProfile;
}
BENCHMARK(BM_ColdLoad)->Unit(benchmark::kMillisecond);

void BM_ColdLoadOneProfileOfHosts(benchmark::State& state)
{
    const int hosts = static_cast<int>(state.range(0));
    ProfileFolder folder(1, hosts);
    for (auto _ : state) {
        ProfileMgr mgr({}, VPN_TUNNEL_SCOPE_USER);
        if (static_cast<int>(mgr.getHosts().size()) != hosts) {
            state.SkipWithError("not every host entry was loaded");
            break;
        }
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ColdLoadOneProfileOfHosts)
    ->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->Complexity(benchmark::oN);

// A profile whose one thumbprint attribute holds n ampersands, and a profile of host
// entries of (about) the same size.
std::string profileWithAmpersands(long n)
{
    std::string xml = "<?xml version=\"1.0\"?>\n<Profile><ClientInitialization><CertificateEnrollment>"
                      "<CAURL PromptForChallengePW=\"false\" Thumbprint=\"";
    for (long i = 0; i < n; ++i) xml += "&amp;";
    xml += "\">http://ca.example.com/scep</CAURL></CertificateEnrollment></ClientInitialization><ServerList>\n"
           "<HostEntry><HostName>Host</HostName><HostAddress>vpn.example.com</HostAddress></HostEntry>\n"
           "</ServerList></Profile>\n";
    return xml;
}

std::string profileOfHostsOfSize(size_t bytes)
{
    std::string xml = "<?xml version=\"1.0\"?>\n<Profile><ServerList>\n";
    for (long h = 0; xml.size() + 24 < bytes; ++h) {
        const std::string id = std::to_string(h);
        xml += "<HostEntry><HostName>Host " + id + "</HostName><HostAddress>vpn" + id +
               ".example.com</HostAddress></HostEntry>\n";
    }
    return xml + "</ServerList></Profile>\n";
}

// One cold load of the profile folder per iteration, the folder holding the given files.
void coldLoadOf(benchmark::State& state, const std::vector<std::string>& files, size_t expectedHosts)
{
    BenchStorageRoot root(false);
    for (size_t i = 0; i < files.size(); ++i) {
        std::ofstream(root.profiles() + "profile" + std::to_string(i) + ".xml") << files[i];
    }
    for (auto _ : state) {
        ProfileMgr mgr({}, VPN_TUNNEL_SCOPE_USER);
        if (mgr.getHosts().size() != expectedHosts) {
            state.SkipWithError("not every host entry was loaded");
            break;
        }
    }
    // The heap a loaded manager holds, measured once outside the timing.
    malloc_trim(0);
    const struct mallinfo2 before = mallinfo2();
    {
        ProfileMgr mgr({}, VPN_TUNNEL_SCOPE_USER);
        const struct mallinfo2 loaded = mallinfo2();
        state.counters["heap_kb"] = static_cast<double>((loaded.uordblks + loaded.hblkhd) -
                                                        (before.uordblks + before.hblkhd)) / 1024.0;
    }
    size_t bytes = 0;
    for (const std::string& file : files) bytes += file.size();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// libxml2 alone reading the same files from a folder.
void libxml2ReadOf(benchmark::State& state, const std::vector<std::string>& files)
{
    BenchStorageRoot root(false);
    std::vector<std::string> paths;
    size_t bytes = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        paths.push_back(root.profiles() + "profile" + std::to_string(i) + ".xml");
        std::ofstream(paths.back()) << files[i];
        bytes += files[i].size();
    }
    for (auto _ : state) {
        for (const std::string& path : paths) {
            if (Libxml2Floor::parseFile(path).elements == 0) {
                state.SkipWithError("libxml2 refused a profile");
                return;
            }
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

const std::vector<long> kAmpersands = {3000, 30000, 300000};

void BM_ProfileWithAmpersands(benchmark::State& state)
{
    coldLoadOf(state, {profileWithAmpersands(state.range(0))}, 1);
}
BENCHMARK(BM_ProfileWithAmpersands)->Arg(3000)->Arg(30000)->Arg(300000)->Unit(benchmark::kMicrosecond);

void BM_Libxml2ProfileWithAmpersands(benchmark::State& state)
{
    libxml2ReadOf(state, {profileWithAmpersands(state.range(0))});
}
BENCHMARK(BM_Libxml2ProfileWithAmpersands)->Arg(3000)->Arg(30000)->Arg(300000)->Unit(benchmark::kMicrosecond);

void BM_ProfileOfHostsOfSameSize(benchmark::State& state)
{
    const std::string hosts = profileOfHostsOfSize(profileWithAmpersands(state.range(0)).size());
    size_t entries = 0;
    for (size_t at = hosts.find("<HostEntry>"); at != std::string::npos; at = hosts.find("<HostEntry>", at + 1)) {
        ++entries;
    }
    coldLoadOf(state, {hosts}, entries);
}
BENCHMARK(BM_ProfileOfHostsOfSameSize)->Arg(3000)->Arg(30000)->Arg(300000)->Unit(benchmark::kMicrosecond);

// A small profile as a deployment gives each group: a few client-initialisation settings
// and two host entries.
std::vector<std::string> profileFolder(long n)
{
    std::vector<std::string> files;
    for (long p = 0; p < n; ++p) {
        const std::string id = std::to_string(p);
        files.push_back("<?xml version=\"1.0\"?>\n<Profile><ClientInitialization>"
                        "<AutoReconnect UserControllable=\"true\">true</AutoReconnect>"
                        "<LocalLanAccess UserControllable=\"true\">false</LocalLanAccess>"
                        "<CertificateStore>All</CertificateStore>"
                        "</ClientInitialization><ServerList>\n"
                        "<HostEntry><HostName>Group " + id + " A</HostName><HostAddress>a" + id +
                        ".example.com</HostAddress></HostEntry>\n"
                        "<HostEntry><HostName>Group " + id + " B</HostName><HostAddress>b" + id +
                        ".example.com</HostAddress></HostEntry>\n"
                        "</ServerList></Profile>\n");
    }
    return files;
}

const std::vector<long> kProfileFolder = {100, 1000, 10000};

void BM_ProfileFolder(benchmark::State& state)
{
    coldLoadOf(state, profileFolder(state.range(0)), static_cast<size_t>(2 * state.range(0)));
}
BENCHMARK(BM_ProfileFolder)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_Libxml2ProfileFolder(benchmark::State& state)
{
    libxml2ReadOf(state, profileFolder(state.range(0)));
}
BENCHMARK(BM_Libxml2ProfileFolder)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ReloadUnchanged(benchmark::State& state)
{
    ProfileFolder folder;
    ProfileMgr mgr({}, VPN_TUNNEL_SCOPE_USER);
    int64_t reparsed = 0;
    for (auto _ : state) {
        bool changed = false;
        benchmark::DoNotOptimize(mgr.loadProfiles(changed));
        reparsed += changed ? 1 : 0;
    }
    state.counters["reparsed"] = static_cast<double>(reparsed);
}
BENCHMARK(BM_ReloadUnchanged)->Unit(benchmark::kMicrosecond);

void BM_HostLookup(benchmark::State& state)
{
    ProfileFolder folder;
    ProfileMgr mgr({}, VPN_TUNNEL_SCOPE_USER);
    long rc = 0;
    const URL url(rc, "https://VPN19-49.example.com/group");
    int i = 0;
    for (auto _ : state) {
        const std::string id = std::to_string(i % kProfiles) + "-" + std::to_string(i % kHostsPerProfile);
        benchmark::DoNotOptimize(mgr.getHostProfile("host " + id));
        benchmark::DoNotOptimize(mgr.GetHostNameFromAddress("vpn" + id + ".example.com", PROTOCOL_TYPE_SSL));
        benchmark::DoNotOptimize(mgr.getProfileNameFromHost("vpn" + id + ".example.com"));
        ++i;
    }
}
BENCHMARK(BM_HostLookup);

void BM_IsHostInProfile(benchmark::State& state)
{
    ProfileFolder folder;
    ProfileMgr mgr({}, VPN_TUNNEL_SCOPE_USER);
    long rc = 0;
    const URL url(rc, "https://backup19-49.example.com/group");
    for (auto _ : state) {
        benchmark::DoNotOptimize(mgr.IsHostInProfile(url));
    }
}
BENCHMARK(BM_IsHostInProfile)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    BenchSummary summary(true);
    benchmark::RunSpecifiedBenchmarks(&summary);
    std::printf("\n");
    summary.PrintScaling("profile of 10..10000 hosts, cold load", "BM_ColdLoadOneProfileOfHosts",
                         {10, 100, 1000, 10000});
    std::printf("\n");
    summary.PrintScalingAgainstFloor("profile with N &amp; in one attribute", "BM_ProfileWithAmpersands",
                                     "BM_Libxml2ProfileWithAmpersands", kAmpersands, 3.0, 12.0);
    std::printf("profile with N &amp; against a profile of host entries of the same size (target <= 1.5):\n");
    for (long n : kAmpersands) {
        summary.PrintRatio(("  n=" + std::to_string(n)).c_str(), "BM_ProfileWithAmpersands/" + std::to_string(n),
                           "BM_ProfileOfHostsOfSameSize/" + std::to_string(n));
    }
    std::printf("\n");
    summary.PrintScalingAgainstFloor("profile folder of N files", "BM_ProfileFolder", "BM_Libxml2ProfileFolder",
                                     kProfileFolder, 3.0, 12.0);
    benchmark::Shutdown();
    return 0;
}
