// Tables of the bit streams (see lBitStream.h).
#include "common/lBitStream.h"

const unsigned char lBitStream::m_BitMask[9] = {0x00, 0x01, 0x03, 0x07, 0x0F,
                                                0x1F, 0x3F, 0x7F, 0xFF};
