// One IPC message as a single byte block: the 26-byte header followed by the payload
// (an attribute list). The header is in host byte order:
//   0 magic "ONRZ" | 4 u16 header length (26) | 6 u16 payload length | 8 u64 response cookie
//   16 u32 request id | 20 u32 transport id | 24 type byte (bits 0-4 type, bit 7 response)
//   25 message id
// A CIpcMessage is never constructed directly: the builders allocate the block, remember
// its size in a hidden prefix, and destroyIpcMessage wipes and frees it. Because the real
// block size is known, the copy and the readers never trust the header's length fields
// beyond the block. A message has no lock; it belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "ipc/CIpcResponseInfo.h"
#include "ipc/IpcMessageIds.h"

class CIpcMessage
{
public:
    static constexpr unsigned int HEADER_LENGTH = 26;
    // Writer limit: the width of the payload-length field.
    static constexpr unsigned int MAX_PAYLOAD_LENGTH = 65535;
    // Reader limit: header length + payload length must stay at or below this.
    static constexpr unsigned int MAX_READ_LENGTH = 65535;
    static constexpr unsigned int MAX_READ_PAYLOAD_LENGTH = MAX_READ_LENGTH - HEADER_LENGTH;
    static constexpr unsigned char RESPONSE_FLAG = 0x80;
    static constexpr unsigned char TYPE_MASK = 0x1F;

    CIpcMessage(const CIpcMessage&) = delete;
    CIpcMessage& operator=(const CIpcMessage&) = delete;

    // Writer: a zeroed block of 26 + payloadSize bytes with the header filled in.
    static long buildIpcMessage(CIpcMessage*& out, unsigned int payloadSize, IPC_MESSAGE_ID id,
                                IPC_MESSAGE_TYPE type, const CIpcResponseInfo& routing,
                                bool isResponse);
    // Reader: a block of totalLength bytes holding the count bytes received so far (the
    // header), the rest zeroed for the payload read.
    static long buildIpcMessage(CIpcMessage*& out, const unsigned char* received,
                                unsigned int count, unsigned int totalLength);

    // Checks a received header: at least 26 bytes, the magic, header length exactly 26 and
    // a total length the reader accepts. totalLength receives header + payload length.
    static long checkIpcHeader(const unsigned char* data, unsigned int length,
                               unsigned int& totalLength);
    // Frames one whole message from the start of data: the header is checked, the message
    // must fit in length, and consumed receives its size (bytes behind it are not touched).
    static long parseIpcMessage(CIpcMessage*& out, const unsigned char* data,
                                unsigned int length, unsigned int& consumed);

    // A new block of 26 + payload length bytes equal to this message's first bytes.
    long copyIpcMessage(CIpcMessage*& out) const;
    // Zeroes the whole block, then frees it. The object must not be used afterwards.
    void destroyIpcMessage();

    // The header describes a message that lies inside this block.
    long validate() const;

    const unsigned char* getBytes() const { return m_header; }
    unsigned char* getBytes() { return m_header; }
    const unsigned char* getPayload() const { return m_header + HEADER_LENGTH; }
    unsigned char* getPayload() { return m_header + HEADER_LENGTH; }
    // Bytes of the allocated block (header included).
    unsigned int getBlockSize() const;

    uint16_t getHeaderLength() const;
    uint16_t getPayloadLength() const;
    unsigned int getTotalLength() const { return getHeaderLength() + getPayloadLength(); }
    uint64_t getResponseCookie() const;
    uint32_t getRequestId() const;
    void setRequestId(uint32_t requestId);
    uint32_t getTransportId() const;
    void setTransportId(uint32_t transportId);
    unsigned char getTypeByte() const { return m_header[24]; }
    IPC_MESSAGE_TYPE getType() const
    {
        return static_cast<IPC_MESSAGE_TYPE>(m_header[24] & TYPE_MASK);
    }
    bool isResponse() const { return (m_header[24] & RESPONSE_FLAG) != 0; }
    IPC_MESSAGE_ID getId() const { return static_cast<IPC_MESSAGE_ID>(m_header[25]); }
    CIpcResponseInfo getResponseInfo() const;

private:
    CIpcMessage() = default;
    static long allocate(CIpcMessage*& out, unsigned int blockSize);

    unsigned char m_header[HEADER_LENGTH];
};

// Owner of a message for scopes that must release it on every path.
struct CIpcMessageDeleter {
    void operator()(CIpcMessage* m) const
    {
        if (m) m->destroyIpcMessage();
    }
};
using CIpcMessagePtr = std::unique_ptr<CIpcMessage, CIpcMessageDeleter>;
