// Common base of the bit streams that the base64 coder runs on: the masks of the n lowest
// bits of a byte and the number of bits in a byte. The tables are constant; a stream
// object belongs to the one thread that encodes or decodes with it.
#pragma once

class lBitStream
{
public:
    virtual ~lBitStream() = default;

    // m_BitMask[n] keeps the n lowest bits of a byte (n = 0 to 8).
    static const unsigned char m_BitMask[9];
    static constexpr int m_CharSize = 8;

protected:
    lBitStream() = default;
    lBitStream(const lBitStream&) = delete;
    lBitStream& operator=(const lBitStream&) = delete;
};
