// The headend-selection probe over CHttpSessionCurl; see HttpProbe.h.
#include "gateway/HttpProbe.h"

#include "common/CAppLog.h"
#include "common/SysUtils.h"
#include "gateway/CHttpSessionCurl.h"
#include "net/URL.h"

#include <array>
#include <list>
#include <memory>

namespace {

// Sends one GET through a session of its own and copies out just the results the caller's flags
// ask for. Setup runs in a fixed order: parse the URL, build the session, open the request, add
// headers, then options, and only then send. Setup failures up to the headers end the probe, while
// a failed option is logged and the probe goes on. The abandon flag reaches libcurl as the
// progress callback's context, so it must outlive the call.
int abandonWhenSet(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* abandon = static_cast<const std::atomic<bool>*>(context);
    // A non-zero return makes libcurl abort the transfer.
    return (abandon != nullptr && abandon->load()) ? 1 : 0;
}

}  // namespace

long HttpProbe::SendHttpProbe(const std::string& url, bool https, bool ignored, uint16_t port,
                              const std::string& userAgent, unsigned int connectTimeoutMs, const PROXY_DATA& proxy,
                              unsigned int flags, HTTP_PROBE_RESULTS& results, const std::atomic<bool>* abandon)
{
    results.elapsedMs = 0;
    results.httpStatus = 0;
    results.headers.clear();

    long rc = 0;
    const URL parsed(rc, url);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "URL::URL", rc);
        return rc;
    }
    // The https argument decides the scheme, whatever scheme the url text carried.
    const std::string target = parsed.getURL(https ? URL::PROTOCOL_HTTPS : URL::PROTOCOL_HTTP);
    std::list<std::string> proxies;
    if (!proxy.proxy.empty()) {
        proxies.push_back(proxy.proxy);
    }
    // Credentials are handed over whole; the session keeps them in wiped storage.
    const std::string noCredential;
    // The constructor reports failure through rc, so the session may be used only after the check
    // below. The const_cast is there because the context is a plain void pointer; the callback
    // reads the flag as const again.
    auto session = std::make_unique<CHttpSessionCurl>(
        rc, target, noCredential, proxies, noCredential, noCredential, noCredential, userAgent, port, https, ignored,
        HTTP_CERT_TRUST_MODE_DEFAULT, noCredential, nullptr, nullptr, CHttpSessionCurl::DEFAULT_BUFFER_SIZE,
        abandon != nullptr ? &abandonWhenSet : nullptr, const_cast<std::atomic<bool>*>(abandon));
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "IHttpSession", rc);
        return rc;
    }
    // 0x3E contains 0x10 (no redirect) but not 0x01 (keep connection), so a 3xx answer is itself
    // the result and its Location can be reported.
    rc = session->OpenRequest(target, 0x3E, nullptr, HTTP_SESSION_VERB_GET);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "IHttpSession::OpenRequest", rc);
        return rc;
    }
    if ((rc = session->SetRequestHeader("X-Lumivance-Version", "1")) != 0 ||
        (rc = session->SetRequestHeader("Connection", "Close")) != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "IHttpSession::SetRequestHeader", rc);
        return rc;
    }
    unsigned int curlError = 0;
    if (connectTimeoutMs != 0) {
        // Without NOSIGNAL libcurl may use SIGALRM to time out name resolution, which is
        // unsuitable in a process with several threads.
        long optionRc = session->SetOption(session->GetHandle(), curlError, HTTP_SESSION_OPTION_NOSIGNAL, 1L);
        if (optionRc == 0) optionRc = session->SetConnectTimeoutMs(connectTimeoutMs);
        if (optionRc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "IHttpSession::SetOption", optionRc);
        }
    }
    if (!proxy.user.empty()) {
        long optionRc = session->SetOption(session->GetHandle(), curlError, HTTP_SESSION_OPTION_PROXYUSERNAME,
                                           static_cast<const void*>(proxy.user.c_str()));
        if (optionRc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "IHttpSession::SetOption", optionRc);
        } else if (proxy.password.length() != 0) {
            optionRc = session->SetOption(session->GetHandle(), curlError, HTTP_SESSION_OPTION_PROXYPASSWORD,
                                          static_cast<const void*>(proxy.password.c_str()));
            if (optionRc != 0) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "IHttpSession::SetOption", optionRc);
            }
        }
    }

    curlError = 0;
    const uint32_t start = GetCurrentTimeMillis();
    rc = session->SendRequest(curlError, false, nullptr, 0, nullptr);
    // Taken before rc is looked at, so a failed probe reports its time too. The unsigned
    // subtraction survives a counter wrap: from 0xFFFFFFF0 to 0x10 gives 32 ms.
    if ((flags & PROBE_ELAPSED) != 0) {
        results.elapsedMs = GetCurrentTimeMillis() - start;
    }
    // Copied now because the queries below reuse curlError.
    if ((flags & PROBE_CURL_ERROR) != 0) {
        results.curlError = curlError;
    }
    // A bad HTTP status is still an answer from the gateway, so its head, status and Location are
    // read. Other errors return here with only the time and libcurl's error filled in.
    if (rc != 0 && rc != HTTP_SESSION_ERROR_BAD_STATUS) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "IHttpSession::SendRequest", rc, "Last Error: %i",
                              static_cast<int>(curlError));
        return rc;
    }
    if ((flags & PROBE_HEADERS) != 0) {
        session->GetResponseHeaders(curlError, results.headers);
    }
    // Location needs the status as well, so asking for PROBE_LOCATION alone also fills httpStatus.
    if ((flags & (PROBE_STATUS | PROBE_LOCATION)) != 0) {
        unsigned int status = 0;
        const long statusRc = session->GetStatusCode(curlError, &status);
        if (statusRc != 0) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "IHttpSession::GetStatusCode", statusRc,
                                  "Last Error: %i", static_cast<int>(curlError));
        } else {
            results.httpStatus = status;
        }
        if ((flags & PROBE_LOCATION) != 0 && status >= 300 && status <= 399) {
            std::array<char, 512> location{};
            // Tells the query how much room the buffer has.
            unsigned int size = static_cast<unsigned int>(location.size());
            const long locationRc =
                session->HttpQueryHeaders(curlError, HTTP_SESSION_QUERY_LOCATION, location.data(), &size, nullptr);
            if (locationRc != 0) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "IHttpSession::HttpQueryHeaders", locationRc);
            } else {
                results.location = location.data();
            }
        }
    }
    // Zero means an answer arrived, not that it was a 2xx: a bad status or a failed header query
    // also ends here, so callers must look at httpStatus.
    return 0;
}
