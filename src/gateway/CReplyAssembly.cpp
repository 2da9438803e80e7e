// Assembly of a response from the pieces the engine receives; see CReplyAssembly.h.
#include "gateway/CReplyAssembly.h"

#include "common/WipingAllocator.h"
#include "gateway/CTransport.h"

#include <algorithm>
#include <cstring>
#include <utility>

CReplyAssembly::CReplyAssembly(size_t maxBodyBytes) : m_maxBodyBytes(maxBodyBytes) {}

CReplyAssembly::~CReplyAssembly()
{
    Clear();
}

void CReplyAssembly::AddHeadPiece(const char* data, size_t length, bool behindProxy)
{
    // A blank line ends a head: behind a proxy, what came before the gateway's head was the
    // proxy's answer to CONNECT. libcurl ends a head at a bare LF too; a proxy's head kept
    // for that would lend its fields to the gateway's answer.
    if (behindProxy && !m_headPieces.empty()) {
        const Piece& last = m_headPieces.back();
        const bool blank = (last.length == 2 && last.data[0] == '\r' && last.data[1] == '\n') ||
                           (last.length == 1 && last.data[0] == '\n');
        if (blank) {
            clearHead();
        }
    }
    Piece piece{std::make_unique<uint8_t[]>(std::max<size_t>(length, 1)), length};
    if (length != 0) {
        std::memcpy(piece.data.get(), data, length);
    }
    m_headPieces.push_back(std::move(piece));
}

bool CReplyAssembly::AddBodyPiece(const char* data, size_t length, int64_t announced)
{
    if (length > m_maxBodyBytes - m_body.size()) {
        return false;
    }
    if (m_body.empty() && announced > 0) {
        // One buffer of the announced size, so the body is not copied as it grows.
        m_body.reserve(std::min(static_cast<size_t>(announced), m_maxBodyBytes));
    }
    m_body.insert(m_body.end(), data, data + length);
    return true;
}

long CReplyAssembly::TakeHead(CTransport::RawHead& raw, CHttpHeaderResponse& head)
{
    for (const Piece& piece : m_headPieces) {
        raw.append(reinterpret_cast<const char*>(piece.data.get()), piece.length);
    }
    clearHead();
    return head.set(raw) ? 0 : CTRANSPORT_ERROR_UNKNOWN;
}

CTransport::ResponseBody CReplyAssembly::TakeBody()
{
    return std::exchange(m_body, CTransport::ResponseBody());
}

void CReplyAssembly::Clear()
{
    clearHead();
    // The allocator wipes the buffer as it releases it.
    CTransport::ResponseBody().swap(m_body);
}

void CReplyAssembly::clearHead()
{
    for (Piece& piece : m_headPieces) {
        secureWipe(piece.data.get(), piece.length);
    }
    m_headPieces.clear();
}
