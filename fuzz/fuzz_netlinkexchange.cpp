// Fuzz target: the kernel's answer to a route request as the route reader's receive loop
// (CRouteNetlinkReader::Exchange) gathers it, datagram by datagram, and the routes parsed
// from what was gathered, as DumpRoutes and GetRoute parse it. Input: a first byte (bit 0:
// the request was a dump), then datagrams, each a two-byte little-endian length and that
// many bytes. The request's sequence number and netlink port are fixed (SEQUENCE, PORT).
// Datagrams that run out before the answer is complete stand for the kernel going silent.
//
// Checked: only the request's messages are gathered, each whole and aligned, so the
// gathered answer walks without a length error; a single-route answer is one message, a
// dump ends at its NLMSG_DONE or NLMSG_ERROR; every parsed route has addresses of its
// family's length.
#include "platform/CRouteNetlinkReader.h"

#include <linux/netlink.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace {

constexpr uint32_t SEQUENCE = 0x12340001;
constexpr uint32_t PORT = 4242;

nlmsghdr headerAt(const std::vector<uint8_t>& bytes, size_t offset)
{
    nlmsghdr header;
    std::memcpy(&header, bytes.data() + offset, sizeof(header));
    return header;
}

void checkGathered(const std::vector<uint8_t>& answer, bool dump, bool finished)
{
    if (answer.size() % NLMSG_ALIGNTO != 0) __builtin_trap();
    size_t offset = 0;
    size_t count = 0;
    uint16_t lastType = 0;
    while (answer.size() - offset >= sizeof(nlmsghdr)) {
        const nlmsghdr header = headerAt(answer, offset);
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > answer.size() - offset ||
            header.nlmsg_seq != SEQUENCE || header.nlmsg_pid != PORT) {
            __builtin_trap();
        }
        lastType = header.nlmsg_type;
        ++count;
        offset += NLMSG_ALIGN(header.nlmsg_len);
    }
    if (offset != answer.size()) __builtin_trap();  // nothing but whole messages
    if (!finished) return;
    if (count == 0 || (!dump && count != 1) || (dump && lastType != NLMSG_DONE && lastType != NLMSG_ERROR)) {
        __builtin_trap();
    }
}

void checkRoutes(const std::vector<PlatformRoute>& routes)
{
    const auto fits = [](uint8_t family, size_t length) {
        return length == 0 || (family == AF_INET && length == 4) || (family == AF_INET6 && length == 16);
    };
    for (const PlatformRoute& route : routes) {
        if (!fits(route.family, route.destination.size()) || !fits(route.gatewayFamily, route.gateway.size())) {
            __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const bool dump = (data[0] & 0x01) != 0;
    size_t offset = 1;
    std::vector<uint8_t> answer;
    bool finished = false;
    while (!finished && size - offset >= 2) {
        const size_t length = data[offset] | (static_cast<size_t>(data[offset + 1]) << 8);
        offset += 2;
        const size_t taken = length < size - offset ? length : size - offset;
        const std::span<const uint8_t> datagram(data + offset, taken);
        offset += taken;
        const int walk = CRouteNetlinkReader::TakeAnswerDatagram(datagram, SEQUENCE, PORT, dump, answer, finished);
        checkGathered(answer, dump, finished);
        if (walk != 0) return 0;
    }
    if (!finished) return 0;  // the kernel went silent: ETIMEDOUT, nothing parsed

    std::vector<PlatformRoute> routes;
    const int parsed = CRouteNetlinkReader::ParseRouteMessages(answer.data(), answer.size(), routes);
    checkRoutes(routes);
    if (!dump && parsed == 0 && routes.size() > 1) __builtin_trap();  // one message, one route at most
    return 0;
}
