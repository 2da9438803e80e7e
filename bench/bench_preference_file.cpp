// A preference file of N entries loaded and saved: the per-user file holding N controllable
// preferences that a newer client wrote (entries this client keeps as they are), read at
// the construction of its UserPreferences and written back by a store of one changed value,
// at N = 1000, 10000 and 100000 (BM_PreferenceFileLoad: the load alone). BM_Libxml2PreferenceFile reads the same file with libxml2's
// SAX parse alone (Libxml2Floor, the parse the preference reader stands on): the floor. main
// prints the ratio to the floor at each size and the growth per 10x of each.
#include <benchmark/benchmark.h>

#include "BenchStorageRoot.h"
#include "BenchSummary.h"
#include "Libxml2Floor.h"
#include "prefs/LocalQPPolicyInfo.h"
#include "prefs/UserPreferences.h"
#include "vpnapi/PreferenceInfo.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

const std::vector<long> kEntries = {1000, 10000, 100000};

std::string preferenceFile(long entries)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuellaportPreferences>\n"
                      "<DefaultUser>bench</DefaultUser>\n<DefaultHostName>vpn.example.com</DefaultHostName>\n"
                      "<ControllablePreferences>\n<LocalLanAccess>false</LocalLanAccess>\n";
    for (long i = 0; i < entries; ++i) {
        xml += "<NewerPreference" + std::to_string(i) + ">value " + std::to_string(i) + "</NewerPreference" +
               std::to_string(i) + ">\n";
    }
    xml += "</ControllablePreferences>\n</QuellaportPreferences>\n";
    return xml;
}

// A private home holding the file.
class PreferenceFileRoot
{
public:
    explicit PreferenceFileRoot(long entries) : m_text(preferenceFile(entries))
    {
        std::filesystem::create_directories(m_root.home() + "/.vpn");
        m_path = m_root.home() + "/.vpn/.quellaport";
        std::ofstream(m_path) << m_text;
    }
    const std::string& text() const { return m_text; }
    const std::string& path() const { return m_path; }

private:
    BenchStorageRoot m_root{true};
    std::string m_text;
    std::string m_path;
};

void BM_PreferenceFileLoadAndSave(benchmark::State& state)
{
    PreferenceFileRoot root(state.range(0));
    const std::vector<bool> restrictions = LocalQPPolicyInfo().RestrictPrefCaching();
    int i = 0;
    for (auto _ : state) {
        UserPreferences prefs(UserPreferenceScope, restrictions, "");
        {
            CManualLockGuard guard(prefs.getLock());
            Preference* lan = nullptr;
            if (!prefs.getControllablePreferences()->getPreference(LocalLanAccess, lan) || lan == nullptr) std::abort();
            lan->setPreferenceValue((i++ % 2) != 0 ? "true" : "false");
            prefs.hasUpdates(true);
        }
        if (!prefs.storeControllablePreferences()) std::abort();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(root.text().size()));
}
BENCHMARK(BM_PreferenceFileLoadAndSave)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The load alone, for where the time of the row above goes.
void BM_PreferenceFileLoad(benchmark::State& state)
{
    PreferenceFileRoot root(state.range(0));
    const std::vector<bool> restrictions = LocalQPPolicyInfo().RestrictPrefCaching();
    for (auto _ : state) {
        UserPreferences prefs(UserPreferenceScope, restrictions, "");
        benchmark::DoNotOptimize(prefs.hasUpdates());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(root.text().size()));
}
BENCHMARK(BM_PreferenceFileLoad)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_Libxml2PreferenceFile(benchmark::State& state)
{
    PreferenceFileRoot root(state.range(0));
    for (auto _ : state) {
        if (Libxml2Floor::parseFile(root.path()).elements == 0) {
            state.SkipWithError("libxml2 refused the file");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(root.text().size()));
}
BENCHMARK(BM_Libxml2PreferenceFile)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    BenchSummary summary(true);
    benchmark::RunSpecifiedBenchmarks(&summary);
    std::printf("\n");
    summary.PrintScalingAgainstFloor("preference file of N entries, loaded and saved", "BM_PreferenceFileLoadAndSave",
                                     "BM_Libxml2PreferenceFile", kEntries, 3.0, 12.0);
    std::printf("\n");
    summary.PrintScalingAgainstFloor("preference file of N entries, loaded", "BM_PreferenceFileLoad",
                                     "BM_Libxml2PreferenceFile", kEntries, 3.0, 12.0);
    benchmark::Shutdown();
    return 0;
}
