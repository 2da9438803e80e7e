// One attribute of an attribute list: either a 16-bit value carried inline or a
// length-prefixed byte string. Wire form, big-endian:
//   inline:          u16 (type | 0x8000), u16 value
//   length-prefixed: u16 type, u16 length n, n value bytes
// The value buffer is wiped before it is released. Owned by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

class CSingleTLV
{
public:
    static constexpr unsigned short INLINE_FLAG = 0x8000;
    static constexpr unsigned short MAX_TYPE = 0x7FFF;
    static constexpr unsigned int HEADER_SIZE = 4;

    CSingleTLV() = default;
    virtual ~CSingleTLV();
    CSingleTLV(const CSingleTLV&) = delete;
    CSingleTLV& operator=(const CSingleTLV&) = delete;

    long Clear();
    // Parses one attribute from data (length bytes available); length becomes the bytes
    // consumed on success.
    long SetBuffer(const unsigned char* data, unsigned int& length);
    unsigned int GetSize() const;
    // Writes the wire form; length in: space, out: bytes written (or needed).
    long GetBuffer(unsigned char* out, unsigned int& length) const;

    long SetAttribute(unsigned short type, unsigned short value);
    long SetAttribute(unsigned short type, unsigned short length, const unsigned char* data);

    bool IsBasicValue() const { return m_inline; }
    long GetType(unsigned short& type) const;
    long GetAttribute(unsigned short& type, unsigned short& value) const;
    long GetAttribute(unsigned short& type, unsigned short& length, unsigned char* buffer) const;
    long GetAttribute(unsigned short& type, unsigned short& length,
                      const unsigned char** value) const;

private:
    void releaseBuffer();

    std::unique_ptr<unsigned char[]> m_buffer;  // wiped by releaseBuffer before it goes
    unsigned short m_type = 0;
    bool m_inline = false;
    unsigned short m_lengthOrValue = 0;
};
