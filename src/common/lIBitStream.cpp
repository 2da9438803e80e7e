// Bit-wise reader over an input stream (see lIBitStream.h).
#include "common/lIBitStream.h"

lIBitStream::lIBitStream(std::istream& in) : m_in(in) {}

bool lIBitStream::EndOfStream() const
{
    return m_bitsInWindow == 0 && m_in.peek() == std::char_traits<char>::eof();
}

int lIBitStream::GetBits(int n, char& out)
{
    if (n < 1 || n > m_CharSize) {
        return 0;
    }
    if (m_bitsInWindow < n) {
        // Fewer than 8 bits are unread here, so one more byte fits right behind them.
        char byte = 0;
        if (m_in.get(byte)) {
            const unsigned int value = static_cast<unsigned char>(byte);
            m_window = static_cast<uint16_t>(m_window | (value << (m_CharSize - m_bitsInWindow)));
            m_bitsInWindow += m_CharSize;
        }
    }
    const int taken = n < m_bitsInWindow ? n : m_bitsInWindow;
    if (taken == 0) {
        out = 0;
        return 0;
    }
    out = static_cast<char>((m_window >> (16 - taken)) & m_BitMask[taken]);
    m_window = static_cast<uint16_t>(m_window << taken);
    m_bitsInWindow -= taken;
    return taken;
}
