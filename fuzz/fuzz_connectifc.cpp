// Fuzz target: the gateway dialogue's handling of replies and redirects. Input: the replies
// of a scripted gateway, cut at separator lines; each is a response head and, after its first
// blank line, a body. The dialogue makes its first request with a posture token and the
// user's credentials (once the gateway's wait page accepted the token: the first replies
// answer the posture poll, which gives up after a few pauses), then posts an answer document
// with the password, following every redirect the replies ask for. Whatever the replies: the
// password never goes into a URL, never to a host other than the one the answer was meant
// for, and credentials never go to another host than the first (a host being a scheme, name
// and port); a call sends at most its
// request and ten redirects besides the posture poll's requests.
#include "FuzzSplit.h"

#include "gateway/CTransport.h"
#include "gateway/ConnectIfc.h"
#include "gateway/IConnectIfcCB.h"
#include "net/CIPAddr.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const FUZZ_PASSWORD = "fuzz-Pa55word";
const char* const FUZZ_FORM_SECRET = "form-S3cret";
const char* const FUZZ_POSTURE_WAIT_URL = "https://vpn.test/+ZRNOE+/vornstel/wait.html";
// Pauses of the posture poll before it gives up (the poll asks once more after each).
constexpr size_t FUZZ_POSTURE_PAUSES = 3;

struct FuzzSent
{
    std::string url;
    std::string body;
};

class FuzzTransport : public CTransport
{
public:
    long SendRequest() override
    {
        m_sent.push_back({GetPeerURL(), GetRequestString()});
        clearResponseBuffers();
        if (m_replies.empty()) {
            return CTRANSPORT_ERROR_EMPTY_REPLY;
        }
        const std::string_view reply = m_replies.front();
        m_replies.pop_front();
        size_t split = reply.find("\r\n\r\n");
        const size_t skip = split == std::string_view::npos ? 0 : 4;
        if (split == std::string_view::npos) {
            split = reply.size();
        }
        const std::string_view head = reply.substr(0, split);
        const std::string_view body = reply.substr(split + skip);
        if (!GetResponseHeader().set(head)) {
            return CTRANSPORT_ERROR_SET_RESPONSE_HEADER;
        }
        rawResponseHeader().assign(head.data(), head.size());
        setResponseBody(ResponseBody(body.begin(), body.end()));
        return 0;
    }
    long Disconnect() override { return 0; }
    long SetSarneltCookie(const std::string&) override { return 0; }
    long OnRequestHeaderRemoved() override { return 0; }

    std::deque<std::string_view> m_replies;
    std::vector<FuzzSent> m_sent;
};

class FuzzDialogueCB : public IConnectIfcCB
{
public:
    long OnPeerCertVerificationError(const std::string&, uint32_t, const std::vector<uint8_t>&) override { return 0; }
    long NotifyAgentOfConnectHostCB(const std::string&, bool) override { return 0; }
    long NotifyAgentOfAcceptableServerCert(const CIPAddr&) override { return 0; }
    std::string GetCaptivePortalDetectedMsg() override { return "portal"; }
};

class FuzzConnectIfc : public ConnectIfc
{
public:
    FuzzConnectIfc(long& result, std::unique_ptr<CTransport> transport, IConnectIfcCB* callback)
        : ConnectIfc(result, std::move(transport), callback)
    {
    }

protected:
    long readAuthenticationTimeout(std::string& value) override
    {
        value = "30";
        return 0;
    }
};

// The host a URL names: its scheme, its name in lower case and its port (the scheme's
// default when none is written). Another scheme or port of the same name is another host.
std::string fuzzHostOf(const std::string& url)
{
    const size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos) {
        return "(no scheme) " + url;
    }
    std::string text;
    for (char c : url.substr(0, schemeEnd + 3)) {
        text.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    const std::string authority = url.substr(schemeEnd + 3, url.find_first_of("/?#", schemeEnd + 3) - schemeEnd - 3);
    const size_t colon = authority.rfind(':');
    const bool hasPort = colon != std::string::npos && authority.find(']', colon) == std::string::npos;
    for (char c : authority.substr(0, hasPort ? colon : std::string::npos)) {
        text.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    std::string port = hasPort ? authority.substr(colon + 1) : std::string();
    port.erase(0, std::min(port.find_first_not_of('0'), port.size()));
    if (port.empty()) {
        port = text.rfind("https://", 0) == 0 ? "443" : text.rfind("http://", 0) == 0 ? "80" : "";
    }
    return text + ":" + port;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto transport = std::make_unique<FuzzTransport>();
    FuzzTransport* scripted = transport.get();
    for (const std::string_view reply : fuzzSplitInput(data, size, 32)) {
        scripted->m_replies.push_back(reply);
    }
    FuzzDialogueCB callback;
    long rc = -1;
    FuzzConnectIfc dialogue(rc, std::move(transport), &callback);
    if (rc != 0) {
        __builtin_trap();
    }
    size_t pauses = 0;
    dialogue.setPosturePause([&pauses](unsigned int) { return ++pauses <= FUZZ_POSTURE_PAUSES; });
    ConnectIfcData record;
    record.setURL("https://vpn.test/");
    (void)record.updateHostAddresses("10.0.0.1", "10.0.0.2");
    record.m_pvhToken = "posture";
    record.addCredential("password", SecureString<std::string>(FUZZ_FORM_SECRET));
    record.m_aggAuthFlag = (size & 1) != 0 ? "1" : "";
    if (!record.m_aggAuthFlag.empty()) {
        record.setAggAuthRequest("<config-auth client=\"vpn\" type=\"init\"></config-auth>");
    }

    // A secret that the replies themselves spell out (in a Location, say) is the gateway's
    // text, not the user's: the URL rule is only about secrets the replies do not hold.
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const bool formSecretInReplies = input.find(FUZZ_FORM_SECRET) != std::string_view::npos;
    const bool passwordInReplies = input.find(FUZZ_PASSWORD) != std::string_view::npos;

    const long connected = dialogue.connect(record);
    size_t polls = 0;
    for (const FuzzSent& sent : scripted->m_sent) {
        polls += sent.url == FUZZ_POSTURE_WAIT_URL && sent.body.empty() ? 1 : 0;
    }
    if (polls > FUZZ_POSTURE_PAUSES + 1 || scripted->m_sent.size() - polls > 11) {
        __builtin_trap();
    }
    const std::string firstHost = fuzzHostOf("https://vpn.test/");
    for (const FuzzSent& sent : scripted->m_sent) {
        if ((!formSecretInReplies && sent.url.find(FUZZ_FORM_SECRET) != std::string::npos) ||
            (fuzzHostOf(sent.url) != firstHost && sent.body.find(FUZZ_FORM_SECRET) != std::string::npos)) {
            __builtin_trap();
        }
    }
    if (connected != 0) {
        return 0;
    }

    // The answer goes to the host the dialogue is on now.
    const std::string answerHost = fuzzHostOf(scripted->GetPeerURL());
    const size_t before = scripted->m_sent.size();
    record.clearCredentialsMap();
    record.m_aggAuthFlag = "1";
    record.setAggAuthRequest(std::string("<config-auth type=\"auth-reply\"><auth><password>") + FUZZ_PASSWORD +
                             "</password></auth></config-auth>");
    (void)dialogue.send(record);
    if (scripted->m_sent.size() - before > 11) {
        __builtin_trap();
    }
    for (size_t i = before; i < scripted->m_sent.size(); ++i) {
        const FuzzSent& sent = scripted->m_sent[i];
        if ((!passwordInReplies && sent.url.find(FUZZ_PASSWORD) != std::string::npos) ||
            (fuzzHostOf(sent.url) != answerHost && sent.body.find(FUZZ_PASSWORD) != std::string::npos)) {
            __builtin_trap();
        }
    }
    if (!passwordInReplies && record.getURL().find(FUZZ_PASSWORD) != std::string::npos) {
        __builtin_trap();
    }
    return 0;
}
