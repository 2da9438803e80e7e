// The client-certificate listing of a connect set-up (ClientCertChoice: a certificate helper
// over the collective store, then the listing for the CertificateStoreMac group), with the
// machine's real stores and the default token module (p11-kit's proxy, which loads every
// module the system registered and did not disable for it, SoftHSM2 here). A management-tunnel
// connect always lists the "System" group: it must not load or ask any token module.
// Every `example connect` is a fresh process, so each iteration is the first listing of a
// fresh process: a child forked from this one (which never lists) lists once and reports
// its wall and CPU time. The counters: listing_cpu_ms, the child's CPU time of the listing;
// token_module_loaded, 1 when a PKCS#11 module was mapped into the child after the listing;
// registered_module_loaded, 1 when a module p11-kit's proxy loads (not the proxy itself) was.
#include <benchmark/benchmark.h>

#include "certs/ApiCert.h"
#include "certs/CCertHelper.h"
#include "certs/CertObj.h"

#include <ctime>
#include <fstream>
#include <list>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

struct ModulesMapped
{
    bool proxy = false;       // p11-kit's proxy or client module
    bool registered = false;  // a module the proxy loads
};

ModulesMapped modulesMapped()
{
    ModulesMapped mapped;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("p11-kit-proxy") != std::string::npos || line.find("p11-kit-client") != std::string::npos) {
            mapped.proxy = true;
        }
        if (line.find("libsofthsm2") != std::string::npos || line.find("opensc-pkcs11") != std::string::npos ||
            line.find("p11-kit-trust") != std::string::npos) {
            mapped.registered = true;
        }
    }
    return mapped;
}

double secondsOf(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct ChildListing
{
    double wall = 0;
    double cpu = 0;
    ModulesMapped mapped;
    bool listed = false;
};

// One listing in a child process made for it.
ChildListing listInFreshProcess(uint32_t mask)
{
    ChildListing result;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return result;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        ChildListing child;
        const double wall = secondsOf(CLOCK_MONOTONIC);
        const double cpu = secondsOf(CLOCK_PROCESS_CPUTIME_ID);
        long rc = 0;
        CCertHelper helper(rc, CertObj::AllowedStoreMask(), CertObj::LoginUserName());
        std::list<CCertificate*> certs;
        CERT_ENTRY criteria{};
        rc = helper.GetClientCertificates(&criteria, nullptr, certs, mask);
        benchmark::DoNotOptimize(rc);
        child.mapped = modulesMapped();
        helper.FreeCertificates(certs);
        child.wall = secondsOf(CLOCK_MONOTONIC) - wall;
        child.cpu = secondsOf(CLOCK_PROCESS_CPUTIME_ID) - cpu;
        child.listed = true;
        const bool written = ::write(pipeFds[1], &child, sizeof(child)) == static_cast<ssize_t>(sizeof(child));
        ::_exit(written ? 0 : 1);  // no exit handlers of the parent's
    }
    ::close(pipeFds[1]);
    if (pid > 0 && ::read(pipeFds[0], &result, sizeof(result)) != static_cast<ssize_t>(sizeof(result))) {
        result = ChildListing{};
    }
    ::close(pipeFds[0]);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    return result;
}

void listClientCertificates(benchmark::State& state, uint32_t mask)
{
    ModulesMapped mapped;
    double cpu = 0;
    for (auto _ : state) {
        const ChildListing child = listInFreshProcess(mask);
        if (!child.listed) {
            state.SkipWithError("the listing child failed");
            break;
        }
        state.SetIterationTime(child.wall);
        cpu += child.cpu;
        mapped.proxy = mapped.proxy || child.mapped.proxy;
        mapped.registered = mapped.registered || child.mapped.registered;
    }
    state.counters["listing_cpu_ms"] =
        benchmark::Counter(cpu * 1000, benchmark::Counter::kAvgIterations);
    state.counters["token_module_loaded"] = mapped.proxy || mapped.registered ? 1 : 0;
    state.counters["registered_module_loaded"] = mapped.registered ? 1 : 0;
}

void BM_ConnectSetUpListing_System(benchmark::State& state)
{
    listClientCertificates(state, ApiCert::MACHINE_STORES);
}
void BM_ConnectSetUpListing_All(benchmark::State& state)
{
    listClientCertificates(state, ApiCert::ALL_STORES);
}

BENCHMARK(BM_ConnectSetUpListing_System)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ConnectSetUpListing_All)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
