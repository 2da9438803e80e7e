// Fuzz target: what the gateway dialogue reads out of a reply before it acts on it — the
// cookies by name, the group-URL cookie and the redirect target of the Location against a
// current URL. Input: the current URL, a separator line, then the response head.
#include "FuzzSplit.h"

#include "gateway/CHttpHeaderResponse.h"
#include "gateway/ErrorTableConnectIfc.h"
#include "gateway/GatewayCookie.h"
#include "gateway/GatewayRedirect.h"
#include "net/URL.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto parts = fuzzSplitInput(data, size, 2);
    URL current;
    (void)current.setURL(std::string(parts[0]));
    CHttpHeaderResponse head;
    (void)head.set(parts.size() > 1 ? std::string(parts[1]) : std::string(parts[0]));

    for (int type = GatewayCookie::SESSION; type <= GatewayCookie::CLIENT_CERT_FAILED; ++type) {
        std::string value;
        if (GatewayCookie::Find(head, static_cast<GatewayCookie::CookieType>(type), value) && value.empty()) {
            __builtin_trap();  // a found cookie always has a value
        }
    }
    std::string group;
    if (GatewayCookie::FindGroupURLCookie(head, group) && group.find("tg=0") == std::string::npos) {
        __builtin_trap();
    }

    const bool cleanCurrent = parts[0].find_first_of("\r\n") == std::string_view::npos;
    URL target;
    const long rc = GatewayRedirect::Resolve(current, head.getLocation(), target);
    if (rc == 0) {
        // A followed target is always an https URL with a host (never a user part) and an
        // absolute path, and the Location adds no byte that could end a header line.
        const std::string url = target.getURL(URL::PROTOCOL_HTTPS);
        if (target.m_host.empty() || target.m_host.find('@') != std::string::npos ||
            target.m_location.empty() || target.m_location[0] != '/' ||
            url.compare(0, 8, "https://") != 0 ||
            (cleanCurrent && target.m_location.find_first_of("\r\n") != std::string::npos)) {
            __builtin_trap();
        }
    } else if (rc != CONNECTIFC_ERROR_CAPTIVE_PORTAL_REDIRECT && rc != CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED) {
        __builtin_trap();
    }
    (void)URL::Redacted(head.getLocation());
    return 0;
}
