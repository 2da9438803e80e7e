// Fuzz target: the gateway dialogue's first request through a proxy, which may answer with a
// challenge (ConnectIfc::handleProxyAuthRequest reads its schemes and realm), and its logout
// (ConnectIfc::requestLogout: the config cookie in a header for this one request, the base URL
// from the cookie or from the aggregate-auth configuration, a redirect followed).
//
// The input is cut (see FuzzSplit.h) into pieces: a first line "<aggregate auth 0|1>", the
// config cookie, the proxy's or gateway's reply to the first request, then the gateway's
// replies to the logout. A reply is a response head and, after its first blank line, a body;
// a status of 400 or above comes back as the transport's HTTP error, as the libcurl engine
// reports it. No network: the transport is scripted.
//
// What must hold: a challenge leaves the attempt asking for proxy credentials with a proxy
// description; the config cookie goes only to the gateway the dialogue is on and never
// stays among the request headers after the logout.
#include "FuzzScriptedReply.h"
#include "FuzzSplit.h"

#include "gateway/CTransport.h"
#include "gateway/ConnectIfc.h"
#include "gateway/ErrorTableConnectIfc.h"
#include "gateway/ScriptedTransport.h"
#include "ipc/ProxyIfc.h"
#include "net/URL.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using dialogue_test::ScriptedTransport;

constexpr size_t LOGOUT_MAX_PARTS = 16;
const char* const FUZZ_GATEWAY = "vpn.test";

std::string hostOf(const std::string& url)
{
    URL parsed;
    return parsed.setURL(url) == 0 ? parsed.getHostFragment() : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<std::string_view> parts = fuzzSplitInput(data, size, LOGOUT_MAX_PARTS);
    if (parts.size() < 3) return 0;
    unsigned int aggAuth = 0;
    std::istringstream head{std::string(parts[0])};
    head >> aggAuth;

    auto transport = std::make_unique<ScriptedTransport>();
    ScriptedTransport* scripted = transport.get();
    dialogue_test::RecordingConnectIfcCB callback;
    long rc = -1;
    dialogue_test::TestConnectIfc dialogue(rc, std::move(transport), &callback);
    if (rc != 0) __builtin_trap();

    ConnectIfcData record;
    record.setURL(std::string("https://") + FUZZ_GATEWAY + "/");
    (void)record.updateHostAddresses("10.0.0.1", "10.0.0.2");
    auto* proxy = new ProxyIfc(PROXY_TYPE_BASIC, false);
    proxy->m_host = "proxy.test";
    proxy->m_port = "8080";
    record.setProxy(proxy);
    scripted->m_replies.push_back(fuzzScriptedReply(parts[2]));
    const long connected = dialogue.connect(record);
    if (connected == CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED &&
        (record.getResponseType() != RESPONSE_REQUEST_PROXY_AUTH || !record.hasProxy())) {
        __builtin_trap();
    }

    // The logout, on the gateway the first request reached.
    const std::string gateway = scripted->GetHost();
    scripted->m_replies.clear();
    for (size_t i = 3; i < parts.size(); ++i) {
        scripted->m_replies.push_back(fuzzScriptedReply(parts[i]));
    }
    record.m_aggAuthFlag = aggAuth != 0 ? "1" : "";
    record.m_aggAuthBasePackageUri = "/CACHE/stc/1";
    record.setConfigCookie(std::string(parts[1]));
    const size_t before = scripted->m_sent.size();
    (void)dialogue.requestLogout(record);
    for (size_t i = before; i < scripted->m_sent.size(); ++i) {
        const ScriptedTransport::Sent& sent = scripted->m_sent[i];
        if (sent.countHeader("Cookie") != 0 && hostOf(sent.url) != gateway) {
            __builtin_trap();
        }
    }
    for (const CTransport::RequestHeader& header : scripted->GetRequestHeaders()) {
        if (header.text.compare(0, 7, "Cookie:") == 0) __builtin_trap();
    }
    return 0;
}
