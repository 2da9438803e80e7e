// Per-packet information an owner may pass as a write's or a read's context.
//
// Datagram writes: the record counts when either identifying value is non-zero, and its
// DSCP value is then applied to the socket (when DSCP preservation is allowed).
//
// Stream reads in several steps (the IPC transport's header, then the rest of the
// message): the record tracks the buffer being filled, its capacity and how much data it
// holds. The transport itself never reads these fields; they are the owner's bookkeeping.
#pragma once

#include "common/StatusCodes.h"

#include <cstdint>

class CPacketMetaData
{
public:
    bool IsEmpty() const { return packetId == 0 && flowId == 0; }

    // Counts n more bytes of data; GLOBAL_ERROR_BAD_PARAMETER (nothing changed) when
    // offset + length + n would exceed the capacity.
    long addDataLength(uint32_t n)
    {
        if (static_cast<uint64_t>(dataOffset) + dataLength + n > capacity) {
            return GLOBAL_ERROR_BAD_PARAMETER;
        }
        dataLength += n;
        return 0;
    }
    // Forgets the data; buffer and capacity stay.
    void resetData()
    {
        dataOffset = 0;
        dataLength = 0;
        flags = 0;
    }

    uint64_t packetId = 0;
    uint32_t flowId = 0;
    uint8_t dscp = 0;

    unsigned char* buffer = nullptr;
    uint32_t capacity = 0;
    uint32_t dataOffset = 0;
    uint32_t dataLength = 0;
    uint8_t flags = 0;
};
