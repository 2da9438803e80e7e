// The kernel's netlink answers to a socket lookup by both ends, as the owner check reads
// them: any bytes, with the asked ends taken from the first record when there is one, so
// the fuzzer reaches the comparison and the state checks.
#include "platform/CTcpSocketOwner.h"

#include <cstdint>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <netinet/in.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CTcpSocketOwner::Endpoint own{};
    CTcpSocketOwner::Endpoint peer{};
    own.address[10] = own.address[11] = 0xFF;
    peer.address[10] = peer.address[11] = 0xFF;
    uint32_t sequence = 1;
    if (size >= NLMSG_HDRLEN + sizeof(inet_diag_msg)) {
        nlmsghdr header;
        std::memcpy(&header, data, sizeof header);
        sequence = header.nlmsg_seq;
        inet_diag_msg m;
        std::memcpy(&m, data + NLMSG_HDRLEN, sizeof m);
        std::memcpy(own.address + 12, &m.id.idiag_src[0], 4);
        std::memcpy(peer.address + 12, &m.id.idiag_dst[0], 4);
        own.port = ntohs(m.id.idiag_sport);
        peer.port = ntohs(m.id.idiag_dport);
    }
    uid_t uid = 0;
    CTcpSocketOwner::ParseDiagAnswer(data, size, sequence, own, peer, uid);
    return 0;
}
