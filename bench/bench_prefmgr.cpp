// Cost of the preference manager: a load for a host whose profile differs from the current
// one (profiles stamped, both preference files read and merged, callbacks run), a load for
// the host of the current profile (nothing changed: no file is re-read), and a store of
// the per-user file after an update.
#include <benchmark/benchmark.h>

#include "BenchStorageRoot.h"
#include "prefs/PreferenceMgr.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int kProfiles = 10;
constexpr int kHostsPerProfile = 20;

// A private storage root with profiles and both preference files, and the preference
// manager over it.
class PreferenceRoot
{
public:
    PreferenceRoot()
    {
        const std::string& home = m_root.home();
        std::filesystem::create_directories(home + "/.vpn");
        for (int p = 0; p < kProfiles; ++p) {
            std::string xml = "<?xml version=\"1.0\"?>\n<Profile><ClientInitialization>"
                              "<MinimizeOnConnect UserControllable=\"true\">true</MinimizeOnConnect>"
                              "<LocalLanAccess UserControllable=\"true\">false</LocalLanAccess>"
                              "<AutoReconnect UserControllable=\"true\">true<AutoReconnectBehavior "
                              "UserControllable=\"true\">ReconnectAfterResume</AutoReconnectBehavior>"
                              "</AutoReconnect></ClientInitialization><ServerList>\n";
            for (int h = 0; h < kHostsPerProfile; ++h) {
                const std::string id = std::to_string(p) + "-" + std::to_string(h);
                xml += "<HostEntry><HostName>Host " + id + "</HostName><HostAddress>vpn" + id +
                       ".example.com</HostAddress></HostEntry>\n";
            }
            xml += "</ServerList></Profile>\n";
            std::ofstream(m_root.profiles() + "profile" + std::to_string(p) + ".xml") << xml;
        }
        const std::string file =
            "<?xml version=\"1.0\"?>\n<QuellaportPreferences><DefaultUser>bench</DefaultUser>"
            "<DefaultHostName>Host 0-0</DefaultHostName><ControllablePreferences>"
            "<MinimizeOnConnect>false</MinimizeOnConnect><LocalLanAccess>true</LocalLanAccess>"
            "</ControllablePreferences></QuellaportPreferences>\n";
        std::ofstream(home + "/.vpn/.quellaport") << file;
        std::ofstream(m_root.storage().GetVpnGlobalDataPath() + ".quellaport_global") << file;

        if (PreferenceMgr::createSingletonInstance(m_mgr, false, nullptr, VPN_TUNNEL_SCOPE_USER, true, {}) != 0) {
            std::abort();
        }
    }
    ~PreferenceRoot()
    {
        m_mgr->releaseInstance();  // before the storage root goes
    }
    PreferenceMgr* mgr() const { return m_mgr; }

private:
    BenchStorageRoot m_root{true};
    PreferenceMgr* m_mgr = nullptr;
};

void BM_LoadForHostChangingProfile(benchmark::State& state)
{
    PreferenceRoot root;
    int i = 0;
    for (auto _ : state) {
        const std::string host = "Host " + std::to_string(i % 2) + "-3";
        if (root.mgr()->loadPreferencesForHost(host, VPN_TUNNEL_SCOPE_USER) != 0) std::abort();
        ++i;
    }
}
BENCHMARK(BM_LoadForHostChangingProfile)->Unit(benchmark::kMicrosecond);

void BM_LoadForHostUnchanged(benchmark::State& state)
{
    PreferenceRoot root;
    if (root.mgr()->loadPreferencesForHost("Host 4-4", VPN_TUNNEL_SCOPE_USER) != 0) std::abort();
    for (auto _ : state) {
        if (root.mgr()->loadPreferencesForHost("vpn4-7.example.com", VPN_TUNNEL_SCOPE_USER) != 0) std::abort();
    }
}
BENCHMARK(BM_LoadForHostUnchanged)->Unit(benchmark::kMicrosecond);

void BM_UpdateAndStoreUserFile(benchmark::State& state)
{
    PreferenceRoot root;
    if (root.mgr()->loadPreferencesForHost("Host 1-1", VPN_TUNNEL_SCOPE_USER) != 0) std::abort();
    int i = 0;
    for (auto _ : state) {
        root.mgr()->updatePreference(MinimizeOnConnect, (i++ % 2) ? "true" : "false", true);
        if (root.mgr()->savePreferences(UserPreferenceScope) != 0) std::abort();
    }
}
BENCHMARK(BM_UpdateAndStoreUserFile)->Unit(benchmark::kMicrosecond);

}  // namespace
