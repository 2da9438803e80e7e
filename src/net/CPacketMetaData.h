// Per-packet information an owner may pass as a datagram write's context: the record
// counts when either identifying value is non-zero, and its DSCP value is then applied to
// the socket (when DSCP preservation is allowed).
#pragma once

#include <cstdint>

class CPacketMetaData
{
public:
    bool IsEmpty() const { return packetId == 0 && flowId == 0; }

    uint64_t packetId = 0;
    uint32_t flowId = 0;
    uint8_t dscp = 0;
};
