// Fuzz target: the gateway transport's libcurl callbacks (the head lines, the body pieces),
// the response it assembles from them when the transfer ends, and the scheme it picks for a
// proxy's challenge. No transfer: the pieces go straight into the callbacks, as libcurl would
// hand them over. Input: a first line "<through a proxy 0|1> <heads> <libcurl result>
// <piece length>...", the separator line, then the bytes that arrive: <heads> heads, each
// ended by a blank line, the rest the body. The head goes in one line per call through a
// proxy (as libcurl hands it over there) and in pieces of the given lengths directly; the
// body always in pieces of the given lengths.
// Whatever the cuts: the head kept is the last head through a proxy (the proxy's own answers
// to CONNECT are dropped, however their lines end) and every head directly; the status is
// the one read from that head; a 2xx keeps exactly the body received, anything else none;
// the buffer libcurl lent for a body piece is zeroed; a failed transfer is never a success;
// the challenge pick names only a scheme the proxy offered and NTLM whenever it is offered.
#include "FuzzOpenSslErrors.h"
#include "FuzzSplit.h"
#include "FuzzStorageRoot.h"

#include "common/VpnTunnelScope.h"
#include "gateway/CHttpHeaderResponse.h"
#include "gateway/CTransportCurlStatic.h"
#include "ipc/ProxyIfc.h"
#include "prefs/PreferenceMgr.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/err.h>

struct CTransportCurlStaticTestAccess
{
    static size_t Head(CTransportCurlStatic* transport, std::string piece)
    {
        return CTransportCurlStatic::CurlHeaderCB(piece.data(), 1, piece.size(), transport);
    }
    // libcurl's buffer for the piece: zeroed once the body has taken it.
    static size_t Body(CTransportCurlStatic* transport, std::string& piece)
    {
        return CTransportCurlStatic::CurlDataCB(piece.data(), 1, piece.size(), transport);
    }
    static void StartTransfer(CTransportCurlStatic& transport)
    {
        transport.clearLocalTransferBuffers();
        transport.clearResponseBuffers();
    }
    static long Assemble(CTransportCurlStatic& transport, CURLcode rc) { return transport.assembleResponse(rc); }
};

namespace {

using Access = CTransportCurlStaticTestAccess;

// The transports, made once for the process: one direct, one through a proxy.
CTransportCurlStatic& fuzzTransport(bool behindProxy)
{
    static const bool preferencesReady = [] {
        (void)fuzzStorageRoot();
        PreferenceMgr* prefs = nullptr;  // kept for the process
        return PreferenceMgr::createSingletonInstance(prefs, false, nullptr, VPN_TUNNEL_SCOPE_USER, false,
                                                      std::weak_ptr<IProfilesCB>()) == 0;
    }();
    auto make = [](bool proxy) {
        long rc = -1;
        auto transport = std::make_unique<CTransportCurlStatic>(rc);
        if (!preferencesReady || rc != 0) std::abort();
        if (proxy) {
            ProxyIfc settings(PROXY_TYPE_BASIC, false);
            settings.m_host = "proxy.test";
            settings.m_port = "3128";
            if (transport->SetProxy(&settings) != 0) std::abort();
        }
        return transport;
    };
    static const std::unique_ptr<CTransportCurlStatic> direct = make(false);
    static const std::unique_ptr<CTransportCurlStatic> proxied = make(true);
    return behindProxy ? *proxied : *direct;
}

// The text cut into pieces of the given lengths, taken in turn (a length of 0 counts as 1).
std::vector<std::string> cutPieces(std::string_view text, const std::vector<size_t>& lengths)
{
    std::vector<std::string> pieces;
    for (size_t i = 0; !text.empty(); ++i) {
        const size_t length = lengths.empty() ? text.size() : std::max<size_t>(1, lengths[i % lengths.size()]);
        pieces.emplace_back(text.substr(0, length));
        text.remove_prefix(std::min(length, text.size()));
    }
    return pieces;
}

std::string lowercase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const FuzzClearOpenSslErrors clearErrors;
    const std::vector<std::string_view> parts = fuzzSplitInput(data, size, 2);
    if (parts.size() < 2) {
        return 0;
    }
    std::istringstream control{std::string(parts[0])};
    unsigned int proxy = 0;
    unsigned int headCount = 1;
    int curlResult = 0;
    control >> proxy >> headCount >> curlResult;
    std::vector<size_t> lengths;
    for (size_t length = 0; lengths.size() < 16 && control >> length;) {
        lengths.push_back(length % 4096);
    }
    const bool behindProxy = proxy != 0;
    headCount = std::clamp(headCount, 1U, 4U);
    static constexpr CURLcode RESULTS[] = {CURLE_OK, CURLE_HTTP_RETURNED_ERROR, CURLE_RECV_ERROR,
                                           CURLE_COULDNT_CONNECT, CURLE_OPERATION_TIMEDOUT, CURLE_WRITE_ERROR};
    const CURLcode rc = RESULTS[static_cast<unsigned int>(curlResult) % std::size(RESULTS)];

    // The heads' lines as libcurl reads them (a line ends at LF; a blank line, CR LF or a
    // bare LF, ends a head), and the body after them.
    const std::string_view received = parts[1];
    std::vector<std::string> lines;
    std::string allHeads;
    std::string lastHead;
    size_t at = 0;
    for (unsigned int head = 0; head < headCount && at < received.size(); ++head) {
        lastHead.clear();
        for (bool blank = false; !blank && at < received.size();) {
            const size_t end = received.find('\n', at);
            const size_t next = end == std::string_view::npos ? received.size() : end + 1;
            const std::string_view line = received.substr(at, next - at);
            lines.emplace_back(line);
            lastHead.append(line);
            blank = line == "\r\n" || line == "\n";
            at = next;
        }
        allHeads.append(lastHead);
    }
    const std::string_view body = received.substr(at);
    const std::string expectedHead = behindProxy ? lastHead : allHeads;

    CTransportCurlStatic& transport = fuzzTransport(behindProxy);
    Access::StartTransfer(transport);
    const std::vector<std::string> headPieces = behindProxy ? lines : cutPieces(allHeads, lengths);
    for (const std::string& piece : headPieces) {
        if (Access::Head(&transport, piece) != piece.size() || Access::Head(nullptr, piece) != 0) {
            __builtin_trap();
        }
    }
    for (std::string piece : cutPieces(body, lengths)) {
        if (Access::Body(nullptr, piece) != 0) {
            __builtin_trap();
        }
        if (Access::Body(&transport, piece) != piece.size() ||
            std::any_of(piece.begin(), piece.end(), [](char c) { return c != '\0'; })) {
            __builtin_trap();  // refused, or libcurl's buffer still holds the received bytes
        }
    }

    const long result = Access::Assemble(transport, rc);
    if (rc != CURLE_OK) {
        if (result == 0) {
            __builtin_trap();  // a failed transfer reported as success
        }
        return 0;
    }
    CHttpHeaderResponse parsed;
    const bool parses = parsed.set(expectedHead);
    const CTransport::RawHead& rawHead = transport.GetRawResponseHeader();
    const std::string_view raw(rawHead.data(), rawHead.size());
    if ((result == 0) != parses || (result != 0 && result != CTRANSPORT_ERROR_SET_RESPONSE_HEADER) ||
        raw != expectedHead) {
        __builtin_trap();
    }
    if (!parses) {
        return 0;
    }
    const CHttpHeaderResponse& head = transport.GetResponseHeader();
    if (head.getResponseCode() != parsed.getResponseCode()) {
        __builtin_trap();
    }
    const int code = std::atoi(parsed.getResponseCode().c_str());
    const uint8_t* bodyData = nullptr;
    uint32_t bodyLength = 0;
    transport.GetResponseData(bodyData, bodyLength);
    const std::string kept = bodyData != nullptr ? std::string(reinterpret_cast<const char*>(bodyData), bodyLength)
                                                 : std::string();
    if (kept != (code >= 200 && code <= 299 ? std::string(body) : std::string())) {
        __builtin_trap();
    }

    // The challenge pick: the scheme libcurl answers in among those offered: Digest, else
    // NTLM, else Basic, nothing when none of them is.
    std::vector<std::string> offered;
    for (const std::string& scheme : head.getProxyAuthSchemes()) {
        offered.push_back(lowercase(scheme));
    }
    const auto isOffered = [&offered](const char* scheme) {
        return std::find(offered.begin(), offered.end(), lowercase(scheme)) != offered.end();
    };
    const std::string picked = transport.PickProxyAuthScheme();
    const std::string wanted = isOffered("Digest") ? "Digest"
                               : isOffered("NTLM") ? "NTLM"
                               : isOffered("Basic") ? "Basic"
                                                    : "";
    if (picked != wanted || (!picked.empty() && !head.isProxyAuthRequest())) {
        __builtin_trap();
    }
    return 0;
}
