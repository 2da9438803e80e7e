// A gateway login form of N text inputs read, answered and remembered as the connection
// manager does it for each form: the reply parsed and flattened, the prompt set built from
// it (GatewayFormReader), every entry answered and the answer put into the attempt record
// (GatewayAnswerBuilder, a POST form), then the answers recorded and restored as the
// remembered ones (RememberedAnswers). Each of those steps finds the entries by name, once
// per field. N is 100, 1000 and 10000; the floor is libxml2 alone reading the same form
// (Libxml2Floor). The program ends with the growth per 10x (target <= 12) and the ratio to
// the floor. The manager runs over the tests' stand-ins for the API core and the agent.
#include <benchmark/benchmark.h>

#include "BenchStorageRoot.h"
#include "BenchSummary.h"
#include "Libxml2Floor.h"
#include "connect/RecordingConnectHost.h"
#include "ipc/RecordingAgentClient.h"

#include "connect/ConnectMgr.h"
#include "gateway/ConnectIfcData.h"
#include "gateway/XmlIfcMgr.h"
#include "ipc/AgentIfc.h"
#include "prefs/UserPreferences.h"
#include "vpnapi/ConnectPromptInfo.h"
#include "vpnapi/PromptEntry.h"

#include <memory>
#include <string>
#include <vector>

namespace {

const std::vector<long> kInputs = {100, 1000, 10000};

std::string makeForm(long inputs)
{
    std::string form = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<config-auth client=\"vpn\" type=\"auth-request\" aggregate-auth-version=\"2\">\n"
                       "<auth id=\"main\"><title>Login</title><message>Please answer</message>"
                       "<form action=\"/auth\" method=\"post\">\n";
    // A visible input needs a name the client has a label for, so the names repeat; every
    // input is an entry of its own all the same, and each is looked up by its name.
    static const char* const kNames[] = {"answer", "username", "secondary_username"};
    for (long i = 0; i < inputs; ++i) {
        form += std::string("<input type=\"text\" name=\"") + kNames[i % 3] + "\" label=\"Field:\"></input>\n";
    }
    return form + "</form></auth>\n</config-auth>\n";
}

void BM_FormReadAnsweredRemembered(benchmark::State& state)
{
    BenchStorageRoot root(false);
    const long inputs = state.range(0);
    const std::string form = makeForm(inputs);
    RecordingConnectHost host;
    host.eventModel = false;
    host.preferences = std::make_shared<UserPreferences>(UserPreferenceScope, std::vector<bool>(6, false), "");
    RecordingAgentClient agentClient;
    AgentIfc agent(&agentClient);
    ConnectMgr mgr(host, agent);
    for (auto _ : state) {
        XmlIfcMgr flat;
        ConnectPromptInfo prompt("");
        if (mgr.processXml(flat, form) != 0 || !mgr.setPromptAttributes(flat, prompt) ||
            prompt.countPromptEntry() != static_cast<unsigned int>(inputs)) {
            state.SkipWithError("the form was not read whole");
            break;
        }
        prompt.setConnectPromptType(CREDENTIALS);
        for (PromptEntry* entry : prompt.getListPromptEntry()) {
            entry->setValue("answer");
        }
        ConnectIfcData& attempt = mgr.getConnectIfcData();
        mgr.generateResponse(attempt, prompt);
        mgr.setAutomaticPreferences(*host.preferences, prompt);
        mgr.getAutomaticPreferences(*host.preferences, prompt);
        std::list<std::string> answered;
        attempt.getCredentialNames(answered);
        if (answered.empty()) {
            state.SkipWithError("not every answer reached the attempt");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(form.size()));
}
BENCHMARK(BM_FormReadAnsweredRemembered)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_Libxml2Form(benchmark::State& state)
{
    const std::string form = makeForm(state.range(0));
    for (auto _ : state) {
        if (Libxml2Floor::parseMemory(form).elements == 0) {
            state.SkipWithError("libxml2 refused the form");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(form.size()));
}
BENCHMARK(BM_Libxml2Form)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    BenchSummary summary(true);
    benchmark::RunSpecifiedBenchmarks(&summary);
    std::printf("\n");
    summary.PrintScalingAgainstFloor("form of N inputs read, answered and remembered", "BM_FormReadAnsweredRemembered",
                                     "BM_Libxml2Form", kInputs, 0, 12.0);
    benchmark::Shutdown();
    return 0;
}
