// The state in which the kernel's TCP tables show one end of a connection, for tests that
// must wait until a socket has reached a given state (a client that sent and closed).
#pragma once

#include "platform/CTcpSocketOwner.h"

#include <chrono>
#include <fstream>
#include <poll.h>
#include <string>

namespace tcptabletest {

// The state of the row whose own end is own and whose peer is peer in <proc>/net/tcp or
// tcp6; -1 when no row has those ends.
inline int RowState(const sockaddr_storage& own, const sockaddr_storage& peer)
{
    CTcpSocketOwner::Endpoint ownEnd{};
    CTcpSocketOwner::Endpoint peerEnd{};
    if (!CTcpSocketOwner::ToEndpoint(own, ownEnd) || !CTcpSocketOwner::ToEndpoint(peer, peerEnd)) return -1;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        while (std::getline(in, line)) {
            CTcpSocketOwner::Entry entry{};
            if (CTcpSocketOwner::ParseLine(line.data(), line.size(), entry) && entry.local == ownEnd &&
                entry.remote == peerEnd) {
                return static_cast<int>(entry.state);
            }
        }
    }
    return -1;
}

// Polls the tables (every millisecond, for at most limit) until that row shows state.
inline bool WaitForRowState(const sockaddr_storage& own, const sockaddr_storage& peer, int state,
                            std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (RowState(own, peer) != state) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 1);
    }
    return true;
}

}  // namespace tcptabletest
