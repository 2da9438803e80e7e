// Cost of the client profiles: the parse of one small profile in memory, a cold load of 20
// profiles with 50 host entries each, a reload when nothing changed (which must only
// compare file stamps: the "reparsed" counter stays 0), and host look-ups by name, by
// address and by URL on the loaded set. BM_ColdLoadOneProfileOfHosts loads one profile of
// 10 to 10000 host entries; the program ends with its scaling row (growth per 10x of hosts,
// 10 is linear).
#include <benchmark/benchmark.h>

#include "BenchStorageRoot.h"
#include "BenchSummary.h"
#include "common/MsgCatalog.h"
#include "net/URL.h"
#include "prefs/ProfileMgr.h"
#include "prefs/XmlParser.h"
#include "prefs/XmlProfMgr.h"

#include <fstream>
#include <memory>
#include <string>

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
    benchmark::Shutdown();
    return 0;
}
