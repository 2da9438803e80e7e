// Cost of the aggregate-auth documents as the form grows: writing an auth-reply with N
// answers, and reading a gateway auth-request with N form fields (parse, keep the form,
// flatten it into the prompt list). N is 10, 100 and 1000; the complexity fit shows
// whether the cost grows linearly with the number of fields.
//
// BM_PlainLibxml2Parse reads the same form with libxml2 alone (xmlReadMemory into a
// document tree, without network access, then freed): the floor of reading it. The program
// ends with the ratio read / plain parse per N (target <= 1.3) and the scaling rows.
// On a shared machine, run it with --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true so that read and floor see the same load.
#include <benchmark/benchmark.h>

#include <libxml/parser.h>

#include <memory>
#include <string>

#include "BenchSummary.h"

#include "gateway/AggAuth.h"
#include "gateway/XmlAggAuthMgr.h"
#include "gateway/XmlIfcMgr.h"

namespace {

AggAuthCredentialList makeAnswers(int fields)
{
    AggAuthCredentialList answers;
    for (int i = 0; i < fields; ++i) {
        // Every third value needs a CDATA section, as passwords with "&" or "<" do.
        answers.emplace_back("field" + std::to_string(i), i % 3 == 0 ? "p&ss<" + std::to_string(i)
                                                                     : "value" + std::to_string(i));
    }
    return answers;
}

std::string makeForm(int fields)
{
    std::string form =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<config-auth client=\"vpn\" type=\"auth-request\" aggregate-auth-version=\"2\">\n"
        "<opaque is-for=\"sg\"><tunnel-group>Employees</tunnel-group><auth-handle>1</auth-handle></opaque>\n"
        "<auth id=\"main\"><title>Login</title><form>\n";
    for (int i = 0; i < fields; ++i) {
        form += "<input type=\"text\" name=\"field" + std::to_string(i) + "\" label=\"Field " +
                std::to_string(i) + ":\"></input>\n";
    }
    return form + "</form></auth>\n</config-auth>\n";
}

void BM_WriteAuthReply(benchmark::State& state)
{
    const AggAuthCredentialList answers = makeAnswers(static_cast<int>(state.range(0)));
    AggAuth aggAuth;
    std::string out;
    for (auto _ : state) {
        aggAuth.CreateAuthReplyXML(answers, out, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
}

void BM_ReadAuthRequest(benchmark::State& state)
{
    const std::string form = makeForm(static_cast<int>(state.range(0)));
    AggAuth aggAuth;
    for (auto _ : state) {
        // As the connection manager reads it: the parsed reply is shared with the dialogue,
        // whose saved auth element keeps it until the next form replaces it (so every pass
        // also releases, and wipes, the tree of the pass before).
        std::shared_ptr<const XmlAggAuthMgr> reply;
        if (aggAuth.processXML(form, reply, true) != 0) {
            state.SkipWithError("reply refused");
            break;
        }
        XmlIfcMgr flat;
        ElemToFlatList(*reply->getAuthPart(), flat);
        benchmark::DoNotOptimize(flat.getElementList().size());
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(form.size()));
}

void BM_PlainLibxml2Parse(benchmark::State& state)
{
    const std::string form = makeForm(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        xmlDocPtr doc = xmlReadMemory(form.data(), static_cast<int>(form.size()), nullptr, nullptr, XML_PARSE_NONET);
        if (doc == nullptr) {
            state.SkipWithError("libxml2 refused the form");
            break;
        }
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(form.size()));
}

const std::vector<long> kFields = {10, 100, 1000};

}  // namespace

BENCHMARK(BM_WriteAuthReply)->Arg(10)->Arg(100)->Arg(1000)->Complexity(benchmark::oN);
BENCHMARK(BM_ReadAuthRequest)->Arg(10)->Arg(100)->Arg(1000)->Complexity(benchmark::oN);
BENCHMARK(BM_PlainLibxml2Parse)->Arg(10)->Arg(100)->Arg(1000)->Complexity(benchmark::oN);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    xmlInitParser();
    BenchSummary summary(true);
    benchmark::RunSpecifiedBenchmarks(&summary);
    std::printf("\ngateway form read (parse, keep, flatten) / plain libxml2 parse (target <= 1.3):\n");
    for (long n : kFields) {
        const std::string arg = "/" + std::to_string(n);
        summary.PrintRatio((std::to_string(n) + " fields").c_str(), "BM_ReadAuthRequest" + arg,
                           "BM_PlainLibxml2Parse" + arg);
    }
    summary.PrintScaling("form fields 10..1000, read", "BM_ReadAuthRequest", kFields);
    summary.PrintScaling("form fields 10..1000, plain libxml2", "BM_PlainLibxml2Parse", kFields);
    summary.PrintScaling("answers 10..1000, auth-reply written", "BM_WriteAuthReply", kFields);
    benchmark::Shutdown();
    return 0;
}
