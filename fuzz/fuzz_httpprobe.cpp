// Fuzz target: the headend-selection probe reading a gateway's reply (HttpProbe::SendHttpProbe
// over libcurl: the status, the response head, a redirect's Location). The input is what a
// server on 127.0.0.1 answers the probe's GET with before it closes the connection. Nothing
// leaves the machine: the environment's proxies are cleared once, and the probe gives up
// after a short connect time-out.
//
// What must hold: a Location is only taken from a redirect's status, and never longer than
// the probe's buffer for it.
#include "common/LoopbackServers.h"
#include "gateway/HttpProbe.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

constexpr unsigned int PROBE_CONNECT_TIMEOUT_MS = 2000;
constexpr size_t PROBE_LOCATION_BUFFER = 512;

void clearProxyEnvironmentOnce()
{
    static const bool cleared = [] {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                 "no_proxy", "NO_PROXY"}) {
            ::unsetenv(name);
        }
        return true;
    }();
    (void)cleared;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    clearProxyEnvironmentOnce();
    looptest::FixedAnswerServer server(size == 0 ? std::string()
                                                 : std::string(reinterpret_cast<const char*>(data), size));
    if (server.port == 0) __builtin_trap();
    HttpProbe::HTTP_PROBE_RESULTS results;
    const PROXY_DATA direct;
    const unsigned int everything = HttpProbe::PROBE_HEADERS | HttpProbe::PROBE_STATUS | HttpProbe::PROBE_CURL_ERROR |
                                    HttpProbe::PROBE_ELAPSED | HttpProbe::PROBE_LOCATION;
    const long rc = HttpProbe::SendHttpProbe("127.0.0.1", false, false, static_cast<uint16_t>(server.port), "",
                                             PROBE_CONNECT_TIMEOUT_MS, direct, everything, results);
    if (rc == 0 && !results.location.empty() && (results.httpStatus < 300 || results.httpStatus > 399)) {
        __builtin_trap();
    }
    if (results.location.size() >= PROBE_LOCATION_BUFFER) __builtin_trap();
    return 0;
}
