// The client-certificate listing of a connect set-up (ClientCertChoice: a certificate helper
// over the collective store, then the listing for the CertificateStoreMac group), with the
// machine's real stores and the default token module (p11-kit's proxy, which loads every
// module the system registered, SoftHSM2 here). A management-tunnel connect always lists the
// "System" group: it must not load or ask any token module. Each iteration is one set-up
// from nothing (the stores, and the module with them, go with the last helper). The counter
// token_module_loaded is 1 when a PKCS#11 module was mapped into the process after the
// listing.
#include <benchmark/benchmark.h>

#include "certs/ApiCert.h"
#include "certs/CCertHelper.h"
#include "certs/CertObj.h"

#include <fstream>
#include <list>
#include <string>

namespace {

// Whether a PKCS#11 module (p11-kit's proxy or a module it loads) is mapped now.
bool tokenModuleMapped()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("p11-kit-proxy") != std::string::npos || line.find("p11-kit-client") != std::string::npos ||
            line.find("libsofthsm2") != std::string::npos || line.find("opensc-pkcs11") != std::string::npos) {
            return true;
        }
    }
    return false;
}

void listClientCertificates(benchmark::State& state, uint32_t mask)
{
    bool loaded = false;
    for (auto _ : state) {
        long rc = 0;
        CCertHelper helper(rc, CertObj::AllowedStoreMask(), CertObj::LoginUserName());
        std::list<CCertificate*> certs;
        CERT_ENTRY criteria{};
        rc = helper.GetClientCertificates(&criteria, nullptr, certs, mask);
        benchmark::DoNotOptimize(rc);
        loaded = loaded || tokenModuleMapped();
        helper.FreeCertificates(certs);
    }
    state.counters["token_module_loaded"] = loaded ? 1 : 0;
}

void BM_ConnectSetUpListing_System(benchmark::State& state)
{
    listClientCertificates(state, ApiCert::MACHINE_STORES);
}
void BM_ConnectSetUpListing_All(benchmark::State& state)
{
    listClientCertificates(state, ApiCert::ALL_STORES);
}

// System first: once loaded, a module could stay mapped until the process ends.
BENCHMARK(BM_ConnectSetUpListing_System)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_ConnectSetUpListing_All)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
