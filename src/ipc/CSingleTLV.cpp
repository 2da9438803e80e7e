// One attribute: parse, serialise and read back. See CSingleTLV.h.
#include "ipc/CSingleTLV.h"

#include <cstring>
#include <new>
#include <string.h>

#include "ipc/TlvStatus.h"

namespace {
// Holds one attribute in one of two forms, told apart on the wire by bit 15 of the type word, and
// converts between that state and big-endian bytes. The parser and both setters pass through Clear
// before they store anything, so parts of an older attribute never mix with a new one. m_inline
// then decides what m_lengthOrValue means: the value itself, or the size of m_buffer. The
// GetAttribute readers check that flag first and refuse the other form, while GetSize and
// GetBuffer serve both.
unsigned short readBE16(const unsigned char* p)
{
    return static_cast<unsigned short>((p[0] << 8) | p[1]);
}
void writeBE16(unsigned char* p, unsigned short v)
{
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v & 0xFF);
}
}  // namespace

CSingleTLV::~CSingleTLV()
{
    releaseBuffer();
}

void CSingleTLV::releaseBuffer()
{
    if (m_buffer) {
        // m_lengthOrValue must still be the buffer's size here, which is why Clear zeroes it only
        // after this call. A plain memset just before the release could be optimised away.
        explicit_bzero(m_buffer.get(), m_lengthOrValue);
        m_buffer.reset();
    }
}

long CSingleTLV::Clear()
{
    releaseBuffer();
    m_type = 0;
    m_inline = false;
    m_lengthOrValue = 0;
    return 0;
}

long CSingleTLV::SetBuffer(const unsigned char* data, unsigned int& length)
{
    // The previous attribute is gone even if parsing fails below.
    Clear();
    const unsigned int available = length;
    if (!data || available < 2) return TLV_ERROR_INVALID_BUFFER;
    const unsigned short word = readBE16(data);
    if (available < HEADER_SIZE) return TLV_ERROR_INVALID_BUFFER;
    const unsigned short second = readBE16(data + 2);
    // Bytes 80 05 00 2A give word 0x8005: type 5, inline, value 42, 4 bytes consumed.
    if (word & INLINE_FLAG) {
        m_type = static_cast<unsigned short>(word & MAX_TYPE);
        m_inline = true;
        m_lengthOrValue = second;
        length = HEADER_SIZE;
        return 0;
    }
    // The subtraction cannot wrap, as available is at least 4. A header announcing 3 value bytes
    // with 6 bytes available is refused, since 2 < 3.
    if (available - HEADER_SIZE < second) return TLV_ERROR_INVALID_BUFFER;
    if (second > 0) {
        m_buffer.reset(new (std::nothrow) unsigned char[second]);
        if (!m_buffer) return TLV_ERROR_MEMALLOC_FAILED;
        std::memcpy(m_buffer.get(), data + HEADER_SIZE, second);
    }
    m_type = word;
    m_lengthOrValue = second;
    length = HEADER_SIZE + second;
    return 0;
}

unsigned int CSingleTLV::GetSize() const
{
    return m_inline ? HEADER_SIZE : HEADER_SIZE + m_lengthOrValue;
}

long CSingleTLV::GetBuffer(unsigned char* out, unsigned int& length) const
{
    const unsigned int size = GetSize();
    // Tested before the null check, so a null out with length 0 works as a size query.
    if (length < size) {
        length = size;
        return TLV_ERROR_INSUFFICIENT_BUFFER;
    }
    if (!out) return TLV_ERROR_BAD_PARAMETER;
    writeBE16(out, m_inline ? static_cast<unsigned short>(m_type | INLINE_FLAG) : m_type);
    writeBE16(out + 2, m_lengthOrValue);
    if (!m_inline && m_lengthOrValue > 0) std::memcpy(out + HEADER_SIZE, m_buffer.get(), m_lengthOrValue);
    length = size;
    return 0;
}

long CSingleTLV::SetAttribute(unsigned short type, unsigned short value)
{
    // A type with bit 15 set cannot be told apart from the inline marker on the wire.
    if (type > MAX_TYPE) return TLV_ERROR_INVALID_TYPE;
    Clear();
    m_type = type;
    m_inline = true;
    m_lengthOrValue = value;
    return 0;
}

long CSingleTLV::SetAttribute(unsigned short type, unsigned short length, const unsigned char* data)
{
    if (type > MAX_TYPE) return TLV_ERROR_INVALID_TYPE;
    if (length > 0 && !data) return TLV_ERROR_INVALID_BUFFER;
    // Copying before Clear keeps the old attribute intact when allocation fails, and lets data
    // point into the current buffer.
    std::unique_ptr<unsigned char[]> copy;
    if (length > 0) {
        copy.reset(new (std::nothrow) unsigned char[length]);
        if (!copy) return TLV_ERROR_MEMALLOC_FAILED;
        std::memcpy(copy.get(), data, length);
    }
    Clear();
    m_buffer = std::move(copy);
    m_type = type;
    m_inline = false;
    m_lengthOrValue = length;
    return 0;
}

long CSingleTLV::GetType(unsigned short& type) const
{
    type = m_type;
    return 0;
}

long CSingleTLV::GetAttribute(unsigned short& type, unsigned short& value) const
{
    if (!m_inline) return TLV_ERROR_NOT_TV_FIELD;
    type = m_type;
    value = m_lengthOrValue;
    return 0;
}

long CSingleTLV::GetAttribute(unsigned short& type, unsigned short& length,
                              unsigned char* buffer) const
{
    if (m_inline) return TLV_ERROR_NOT_TLV_FIELD;
    type = m_type;
    if (length < m_lengthOrValue) {
        length = m_lengthOrValue;
        return TLV_ERROR_INSUFFICIENT_BUFFER;
    }
    if (m_lengthOrValue > 0) {
        if (!buffer) return TLV_ERROR_BAD_PARAMETER;
        std::memcpy(buffer, m_buffer.get(), m_lengthOrValue);
    }
    length = m_lengthOrValue;
    return 0;
}

// Lends the internal buffer without copying: the pointer is null for an empty value and dies with
// the next Clear, SetBuffer or successful SetAttribute.
long CSingleTLV::GetAttribute(unsigned short& type, unsigned short& length,
                              const unsigned char** value) const
{
    if (m_inline) return TLV_ERROR_NOT_TLV_FIELD;
    if (!value) return TLV_ERROR_BAD_PARAMETER;
    type = m_type;
    length = m_lengthOrValue;
    *value = m_buffer.get();
    return 0;
}
