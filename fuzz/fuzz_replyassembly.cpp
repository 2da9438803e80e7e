// Fuzz target: the transport's assembly of a response from the pieces libcurl delivers.
// Input: pieces cut at separator lines; a piece starting with "H" is a head line, with "P" a
// head line of a transfer through a proxy, with "B" a piece of the body. The body keeps to
// its limit (64 bytes here) and holds exactly the pieces it accepted; the head kept is what
// came after the last blank line (CR LF or a bare LF) of a proxy's answer, and what parses is what the parser
// reads from it.
#include "FuzzSplit.h"

#include "gateway/CHttpHeaderResponse.h"
#include "gateway/CReplyAssembly.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t LIMIT = 64;
    CReplyAssembly reply(LIMIT);
    std::string expectedBody;
    std::string expectedHead;
    bool lastWasBlank = false;
    for (const std::string_view piece : fuzzSplitInput(data, size, 64)) {
        if (piece.empty()) {
            continue;
        }
        const std::string_view content = piece.substr(1);
        if (piece[0] == 'B') {
            const bool accepted = reply.AddBodyPiece(content.data(), content.size(), static_cast<int64_t>(size) - 100);
            if (accepted != (expectedBody.size() + content.size() <= LIMIT)) {
                __builtin_trap();
            }
            if (accepted) {
                expectedBody.append(content);
            }
        } else {
            const bool behindProxy = piece[0] == 'P';
            if (behindProxy && lastWasBlank && !expectedHead.empty()) {
                expectedHead.clear();
            }
            reply.AddHeadPiece(content.data(), content.size(), behindProxy);
            expectedHead.append(content);
            lastWasBlank = content == "\r\n" || content == "\n";
        }
        if (reply.BodySize() > LIMIT || reply.BodySize() != expectedBody.size()) {
            __builtin_trap();
        }
    }
    CTransport::RawHead raw;
    CHttpHeaderResponse head;
    const long rc = reply.TakeHead(raw, head);
    if (std::string(raw.data(), raw.size()) != expectedHead) {
        __builtin_trap();
    }
    CHttpHeaderResponse again;
    if ((rc == 0) != again.set(std::string_view(raw.data(), raw.size()))) {
        __builtin_trap();
    }
    const CTransport::ResponseBody body = reply.TakeBody();
    if (std::string(body.begin(), body.end()) != expectedBody || reply.BodySize() != 0) {
        __builtin_trap();
    }
    reply.Clear();
    return 0;
}
