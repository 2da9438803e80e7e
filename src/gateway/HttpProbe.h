// One timed GET to a secure gateway for headend selection: the elapsed milliseconds, the
// HTTP status, libcurl's error, the response head and a redirect's Location. Runs on the
// caller's thread over a CHttpSessionCurl of its own; no verifier is given, so an HTTPS
// probe ends at the server certificate (HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE), which
// callers count as an answer.
#pragma once

#include "common/SecureString.h"

#include <atomic>
#include <cstdint>
#include <string>

// The proxy of a probe: text handed to libcurl ("http://host:port"), and its credentials.
struct PROXY_DATA
{
    bool viaProxyHost = false;  // the connection names a proxy host; the probe does not read it
    std::string proxy;
    std::string user;
    SecureString<std::string> password;
};

class HttpProbe
{
public:
    struct HTTP_PROBE_RESULTS
    {
        uint32_t elapsedMs = 0;
        uint32_t httpStatus = 0;
        uint32_t curlError = 0;
        std::string headers;
        std::string location;
    };

    enum PROBE_FLAGS : unsigned int {
        PROBE_HEADERS = 0x01,
        PROBE_STATUS = 0x02,
        PROBE_CURL_ERROR = 0x04,
        PROBE_ELAPSED = 0x08,
        PROBE_LOCATION = 0x10,
    };

    // connectTimeoutMs: the connect time-out in milliseconds (0: libcurl's). abandon: when
    // set (by another thread) the transfer is given up at libcurl's next progress call.
    static long SendHttpProbe(const std::string& url, bool https, bool ignored, uint16_t port,
                              const std::string& userAgent, unsigned int connectTimeoutMs, const PROXY_DATA& proxy,
                              unsigned int flags, HTTP_PROBE_RESULTS& results,
                              const std::atomic<bool>* abandon = nullptr);
};
