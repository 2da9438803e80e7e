// Bit-wise writer over an output stream (see lOBitStream.h).
#include "common/lOBitStream.h"

lOBitStream::lOBitStream(std::ostream& out) : m_out(out) {}

void lOBitStream::Flush()
{
    if (m_pendingBits == 0) {
        return;
    }
    m_out.put(static_cast<char>(m_pending));
    m_pending = 0;
    m_pendingBits = 0;
}

void lOBitStream::PutBits(char bits, int n)
{
    if (n < 1 || n > m_CharSize) {
        return;
    }
    const unsigned int value = static_cast<unsigned char>(bits) & m_BitMask[n];
    const int free = m_CharSize - m_pendingBits;
    if (n > free) {
        // The top `free` bits complete the pending byte; the rest starts the next one.
        const int rest = n - free;
        m_out.put(static_cast<char>(m_pending | (value >> rest)));
        m_pending = static_cast<unsigned char>((value & m_BitMask[rest]) << (m_CharSize - rest));
        m_pendingBits = rest;
    } else {
        m_pending = static_cast<unsigned char>(m_pending | (value << (free - n)));
        m_pendingBits += n;
    }
}
