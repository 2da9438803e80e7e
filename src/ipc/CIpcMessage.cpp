// Construction, framing checks, copy and release of IPC message blocks. See CIpcMessage.h.
#include "ipc/CIpcMessage.h"

#include <cstring>
#include <new>
#include <string.h>

#include "common/CAppLog.h"
#include "common/StatusCodes.h"
#include "ipc/IpcTransportStatus.h"

namespace {
// Hidden prefix in front of the header: the block size as u32, padded to keep alignment.
constexpr size_t kPrefix = 16;
// Four raw bytes with no terminating zero, so sizeof gives 4 and comparisons use memcmp, not
// string functions.
const unsigned char kMagic[4] = {'O', 'N', 'R', 'Z'};

// The readers copy through memcpy because a received buffer may start at any address; casting the
// pointer to a wider type would risk a misaligned access.
uint16_t readU16(const unsigned char* p)
{
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
uint32_t readU32(const unsigned char* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
uint64_t readU64(const unsigned char* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
// Start of the allocation that holds a message: the prefix in front of its header.
unsigned char* blockStart(const CIpcMessage* m)
{
    // Valid only for messages that allocate placed 16 bytes into their array; for any other
    // pointer this would step into foreign memory.
    return reinterpret_cast<unsigned char*>(
        reinterpret_cast<uintptr_t>(m) - kPrefix);
}
// Calls name T explicitly, so the number of bytes written is fixed by the header field and not by
// the argument's type.
template <typename T>
void writeHost(unsigned char* p, T v)
{
    std::memcpy(p, &v, sizeof v);
}
}  // namespace

// blockSize counts header and payload but not the prefix. On failure out is left untouched, a rule
// the builders and the copy keep too.
long CIpcMessage::allocate(CIpcMessage*& out, unsigned int blockSize)
{
    // A smaller block could not hold the object's own 26-byte m_header.
    if (blockSize < HEADER_LENGTH) return GLOBAL_ERROR_BAD_PARAMETER;
    unsigned char* raw = new (std::nothrow) unsigned char[kPrefix + blockSize];
    if (!raw) {
        CAPPLOG_RETURN_CODE('E', "new", GLOBAL_ERROR_MEMALLOC_FAILED);
        return GLOBAL_ERROR_MEMALLOC_FAILED;
    }
    // Payload bytes that nobody fills later read as zero instead of old heap contents.
    std::memset(raw, 0, kPrefix + blockSize);
    writeHost<uint32_t>(raw, blockSize);
    // The object lies inside the raw array, so a plain delete on it would pass the wrong address;
    // it has to be released through destroyIpcMessage.
    out = new (raw + kPrefix) CIpcMessage;
    return 0;
}

long CIpcMessage::buildIpcMessage(CIpcMessage*& out, unsigned int payloadSize, IPC_MESSAGE_ID id,
                                  IPC_MESSAGE_TYPE type, const CIpcResponseInfo& routing,
                                  bool isResponse)
{
    // The size limit protects the 16-bit cast below: a payload of 65536 would otherwise be stored
    // as length 0.
    if (static_cast<unsigned int>(id) > IPC_MESSAGE_ID_MAX ||
        static_cast<unsigned int>(type) > IPC_MESSAGE_TYPE_MAX || payloadSize > MAX_PAYLOAD_LENGTH) {
        CAPPLOG_DEBUG('E', "Invalid IPC message: id %u, type %u, size %u (max %u)",
                      static_cast<unsigned int>(id), static_cast<unsigned int>(type), payloadSize,
                      MAX_PAYLOAD_LENGTH);
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    CIpcMessage* msg = nullptr;
    long rc = allocate(msg, HEADER_LENGTH + payloadSize);
    if (rc != 0) return rc;
    unsigned char* h = msg->m_header;
    std::memcpy(h, kMagic, sizeof kMagic);
    writeHost<uint16_t>(h + 4, static_cast<uint16_t>(HEADER_LENGTH));
    writeHost<uint16_t>(h + 6, static_cast<uint16_t>(payloadSize));
    writeHost<uint64_t>(h + 8, routing.GetResponseCookieValue());
    writeHost<uint32_t>(h + 16, routing.GetRequestId());
    writeHost<uint32_t>(h + 20, routing.GetTransportId());
    h[24] = static_cast<unsigned char>(type);
    h[25] = static_cast<unsigned char>(id);
    // The flag is added after the type is stored, so both share the byte: type 2 as a response
    // becomes 0x82, and getType masks it back to 2.
    if (isResponse) h[24] |= RESPONSE_FLAG;
    out = msg;
    return 0;
}

long CIpcMessage::buildIpcMessage(CIpcMessage*& out, const unsigned char* received,
                                  unsigned int count, unsigned int totalLength)
{
    // The block must at least hold a header and never exceed the largest writable message.
    if (!received || count == 0 || count >= totalLength || totalLength < HEADER_LENGTH ||
        totalLength > HEADER_LENGTH + MAX_PAYLOAD_LENGTH) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    CIpcMessage* msg = nullptr;
    long rc = allocate(msg, totalLength);
    if (rc != 0) return rc;
    std::memcpy(msg->m_header, received, count);
    out = msg;
    return 0;
}

// Only the first 26 bytes are examined. A total larger than length is still a success, so the
// caller must compare the two itself.
long CIpcMessage::checkIpcHeader(const unsigned char* data, unsigned int length,
                                 unsigned int& totalLength)
{
    if (!data || length < HEADER_LENGTH) return IPCTRANSPORT_ERROR_TOO_FEW_BYTES_READ;
    if (std::memcmp(data, kMagic, sizeof kMagic) != 0) {
        CAPPLOG_RETURN_CODE('E', "CIpcMessage::checkIpcHeader", IPCTRANSPORT_ERROR_BAD_ID_TAG);
        return IPCTRANSPORT_ERROR_BAD_ID_TAG;
    }
    const unsigned int headerLength = readU16(data + 4);
    const unsigned int payloadLength = readU16(data + 6);
    const unsigned int sum = headerLength + payloadLength;
    // Every peer writes exactly 26; any other value would move the payload off the
    // attribute list or into the header.
    if (headerLength != HEADER_LENGTH) {
        CAPPLOG_DEBUG('E', "Invalid IPC header length %u (expected %u)", headerLength,
                      HEADER_LENGTH);
        return IPCTRANSPORT_ERROR_INVALID_MESSAGE_LENGTH;
    }
    // A payload of 65509 gives 65535 and passes; 65510 is refused.
    if (sum > MAX_READ_LENGTH) {
        CAPPLOG_DEBUG('W', "Message too large (%u, maximum expected %u)", sum, MAX_READ_LENGTH);
        return IPCTRANSPORT_ERROR_INVALID_MESSAGE_LENGTH;
    }
    totalLength = sum;
    return 0;
}

long CIpcMessage::parseIpcMessage(CIpcMessage*& out, const unsigned char* data,
                                  unsigned int length, unsigned int& consumed)
{
    unsigned int total = 0;
    long rc = checkIpcHeader(data, length, total);
    if (rc != 0) return rc;
    // A header announcing 10 payload bytes needs 36 in all; with only 30 available nothing is
    // allocated, and out and consumed keep their values.
    if (total > length) return IPCTRANSPORT_ERROR_MISMATCHED_BYTES_READ;
    CIpcMessage* msg = nullptr;
    rc = allocate(msg, total);
    if (rc != 0) return rc;
    std::memcpy(msg->m_header, data, total);
    out = msg;
    consumed = total;
    return 0;
}

unsigned int CIpcMessage::getBlockSize() const
{
    return readU32(blockStart(this));
}

long CIpcMessage::validate() const
{
    if (std::memcmp(m_header, kMagic, sizeof kMagic) != 0) return IPCTRANSPORT_ERROR_BAD_ID_TAG;
    if (getHeaderLength() != HEADER_LENGTH) return IPCTRANSPORT_ERROR_INVALID_MESSAGE_LENGTH;
    // Only a shortfall is an error: a 36-byte block passes with payload length 10 or less and
    // fails with 11.
    if (HEADER_LENGTH + getPayloadLength() > getBlockSize())
        return IPCTRANSPORT_ERROR_MISMATCHED_BYTES_READ;
    return 0;
}

long CIpcMessage::copyIpcMessage(CIpcMessage*& out) const
{
    // The copy covers what the header announces, and never more than the block holds.
    long rc = validate();
    if (rc != 0) {
        CAPPLOG_RETURN_CODE('E', "CIpcMessage::validate", rc);
        return rc;
    }
    // Spare bytes behind the announced payload are left out, so the copy's block can be smaller
    // than this one.
    const unsigned int size = HEADER_LENGTH + getPayloadLength();
    CIpcMessage* copy = nullptr;
    rc = allocate(copy, size);
    if (rc != 0) return rc;
    std::memcpy(copy->m_header, m_header, size);
    out = copy;
    return 0;
}

void CIpcMessage::destroyIpcMessage()
{
    unsigned char* raw = blockStart(this);
    // The size has to be read before the wipe, which clears the prefix as well.
    const unsigned int size = getBlockSize();
    // Unlike a memset just before a free, explicit_bzero is not optimized away.
    explicit_bzero(raw, kPrefix + size);
    delete[] raw;
}

uint16_t CIpcMessage::getHeaderLength() const { return readU16(m_header + 4); }
uint16_t CIpcMessage::getPayloadLength() const { return readU16(m_header + 6); }
uint64_t CIpcMessage::getResponseCookie() const { return readU64(m_header + 8); }
uint32_t CIpcMessage::getRequestId() const { return readU32(m_header + 16); }
void CIpcMessage::setRequestId(uint32_t requestId) { writeHost<uint32_t>(m_header + 16, requestId); }
uint32_t CIpcMessage::getTransportId() const { return readU32(m_header + 20); }
void CIpcMessage::setTransportId(uint32_t transportId)
{
    writeHost<uint32_t>(m_header + 20, transportId);
}

// Passing the result to the writing builder gives the new message the same cookie, request id and
// transport id as this one.
CIpcResponseInfo CIpcMessage::getResponseInfo() const
{
    CIpcResponseInfo info;
    info.SetResponseCookieValue(getResponseCookie());
    info.SetRequestId(getRequestId());
    info.SetTransportId(getTransportId());
    return info;
}
