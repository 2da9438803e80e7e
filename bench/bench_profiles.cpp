// Cost of the client profiles: a cold load of 20 profiles with 50 host entries each, a
// reload when nothing changed (which must only compare file stamps: the "reparsed" counter
// stays 0), and host look-ups by name, by address and by URL on the loaded set.
#include <benchmark/benchmark.h>

#include "common/CStoragePath.h"
#include "gateway/URL.h"
#include "prefs/ProfileMgr.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

constexpr int kProfiles = 20;
constexpr int kHostsPerProfile = 50;

// A profile folder under a private temporary root, installed as the storage path.
class ProfileFolder
{
public:
    ProfileFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vpnbench.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        m_root = pattern;
        CStoragePath::Roots roots;
        roots.installDir = m_root + "/opt";
        roots.tempDir = m_root + "/tmp";
        roots.userHome = [](const std::string&, std::string&) { return false; };
        roots.homeVariable = [](std::string&) { return false; };
        if (CStoragePath::CreateSingletonInstance(m_storage, roots) != 0) std::abort();
        const std::string dir = m_storage->GetVpnProfilesPath(VPN_TUNNEL_SCOPE_USER) + "/";
        std::filesystem::create_directories(dir);
        for (int p = 0; p < kProfiles; ++p) {
            std::string xml = "<?xml version=\"1.0\"?>\n<Profile><ClientInitialization>"
                              "<AutoReconnect>true</AutoReconnect></ClientInitialization><ServerList>\n";
            for (int h = 0; h < kHostsPerProfile; ++h) {
                const std::string id = std::to_string(p) + "-" + std::to_string(h);
                xml += "<HostEntry><HostName>Host " + id + "</HostName><HostAddress>vpn" + id +
                       ".example.com</HostAddress><UserGroup>staff</UserGroup><BackupServerList>"
                       "<HostAddress>backup" + id + ".example.com</HostAddress></BackupServerList>"
                       "</HostEntry>\n";
            }
            xml += "</ServerList></Profile>\n";
            std::ofstream(dir + "profile" + std::to_string(p) + ".xml") << xml;
        }
    }
    ~ProfileFolder()
    {
        m_storage->releaseInstance();
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }

private:
    std::string m_root;
    CStoragePath* m_storage = nullptr;
};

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
