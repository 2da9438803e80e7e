// Cost of the aggregate-auth documents as the form grows: writing an auth-reply with N
// answers, and reading a gateway auth-request with N form fields (parse, keep the form,
// flatten it into the prompt list). N is 10, 100 and 1000; the complexity fit shows
// whether the cost grows linearly with the number of fields.
#include <benchmark/benchmark.h>

#include <string>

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
        XmlAggAuthMgr reply;
        if (aggAuth.processXML(form, reply, true) != 0) {
            state.SkipWithError("reply refused");
            break;
        }
        XmlIfcMgr flat;
        ElemToFlatList(*reply.getAuthPart(), flat);
        benchmark::DoNotOptimize(flat.getElementList().size());
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(form.size()));
}

}  // namespace

BENCHMARK(BM_WriteAuthReply)->Arg(10)->Arg(100)->Arg(1000)->Complexity(benchmark::oN);
BENCHMARK(BM_ReadAuthRequest)->Arg(10)->Arg(100)->Arg(1000)->Complexity(benchmark::oN);
