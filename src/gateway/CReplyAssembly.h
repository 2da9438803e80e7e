// The response of one transfer as the transport's engine receives it, in pieces: the head's
// lines and the body's chunks. Behind a proxy, the head of the proxy's answer to CONNECT is
// dropped once the gateway's own head begins (after a blank line, CR LF or a bare LF), so
// only the gateway's head is kept. The body
// goes into one buffer up to a limit; a piece that would pass the limit is refused as it
// arrives (the engine then aborts the transfer). Head and body are overwritten with zeros
// whenever they are released: they carry cookies and credentials.
// Used by one transport on the thread of its request; no lock.
#pragma once

#include "gateway/CTransport.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class CReplyAssembly
{
public:
    explicit CReplyAssembly(size_t maxBodyBytes = CTransport::MAX_RESPONSE_BODY_BYTES);
    ~CReplyAssembly();
    CReplyAssembly(const CReplyAssembly&) = delete;
    CReplyAssembly& operator=(const CReplyAssembly&) = delete;

    // One head line as received (with its line end). behindProxy: the transfer goes through
    // a proxy, whose answer to CONNECT comes first.
    void AddHeadPiece(const char* data, size_t length, bool behindProxy);
    // One piece of the body; false, with nothing kept, when the body would pass the limit.
    // announced: the length the response announced (a hint for the buffer; -1 when none).
    bool AddBodyPiece(const char* data, size_t length, int64_t announced);

    // Appends the head received to raw, releases the pieces and parses raw into head;
    // CTRANSPORT_ERROR_UNKNOWN when it does not parse.
    long TakeHead(CTransport::RawHead& raw, CHttpHeaderResponse& head);
    // The body received; the assembly holds none afterwards.
    CTransport::ResponseBody TakeBody();
    size_t BodySize() const { return m_body.size(); }

    // Releases everything received (the next attempt starts empty).
    void Clear();

private:
    struct Piece
    {
        std::unique_ptr<uint8_t[]> data;
        size_t length = 0;
    };

    void clearHead();

    size_t m_maxBodyBytes;
    std::vector<Piece> m_headPieces;
    CTransport::ResponseBody m_body;
};
