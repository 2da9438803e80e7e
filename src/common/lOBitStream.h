// Writes bits to a byte stream, most significant bit first, in groups of 1 to 8 bits.
// Used by the base64 decoder on the thread that decodes; the object does not own the
// stream. The destructor does not flush: the owner calls Flush when the data ends, so
// bits that do not complete a byte can be dropped by not flushing.
#pragma once

#include "common/lBitStream.h"

#include <ostream>

class lOBitStream : public lBitStream
{
public:
    explicit lOBitStream(std::ostream& out);

    // Writes a partly filled pending byte (missing low bits 0) and empties it.
    virtual void Flush();

    // Appends the n lowest bits (1 to 8) of bits; other n are ignored. A byte that
    // becomes full stays pending until the next PutBits or Flush.
    virtual void PutBits(char bits, int n);

private:
    unsigned char m_pending = 0;
    int m_pendingBits = 0;
    std::ostream& m_out;
};
