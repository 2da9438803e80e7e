// An accepted connection, handed by a listening transport to its owner, who builds a
// connected socket transport from it (or refuses it, and the listener closes it).
#pragma once

#include "common/CExecutionContext.h"

#include <cstring>
#include <sys/socket.h>

enum SOCKTYPE : int {
    SOCKTYPE_TCP = 1,        // SOCK_STREAM, IPPROTO_TCP
    SOCKTYPE_UDP = 2,        // SOCK_DGRAM, IPPROTO_UDP
    SOCKTYPE_STREAM = 99,    // SOCK_STREAM, protocol 0
    SOCKTYPE_SEQPACKET = 100,  // SOCK_SEQPACKET, protocol 0
};

class CAcceptedSocketInfo
{
public:
    CAcceptedSocketInfo() { std::memset(&peer, 0, sizeof(peer)); }

    CExecutionContext::INSTANCE_ID executionContext = CExecutionContext::INSTANCE_ID_IPC_THREAD;
    int descriptor = -1;
    SOCKTYPE socketKind = SOCKTYPE_TCP;
    sockaddr_storage peer;
    int error = 0;
};
