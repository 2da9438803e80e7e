// Reads bits from a byte stream, most significant bit of each byte first, in groups of
// 1 to 8 bits; the last group of the input may come short. Used by the base64 encoder on
// the thread that encodes; the object does not own the stream.
#pragma once

#include "common/lBitStream.h"

#include <cstdint>
#include <istream>

class lIBitStream : public lBitStream
{
public:
    explicit lIBitStream(std::istream& in);

    // True when no unread bit is left and the input has no further byte.
    virtual bool EndOfStream() const;

    // Takes the next n bits (1 to 8) into out, right-aligned. Answers n, or fewer (0 to
    // n - 1) at the end of the input, out then holding the last bits; 0 for an n outside
    // 1 to 8.
    virtual int GetBits(int n, char& out);

private:
    // Unread bits, top-aligned: the high byte is delivered first, the low byte follows.
    uint16_t m_window = 0;
    int m_bitsInWindow = 0;
    std::istream& m_in;
};
