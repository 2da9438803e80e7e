// rtnetlink route reader; see CRouteNetlinkReader.h.
#include "platform/CRouteNetlinkReader.h"

#include "platform/CScopedFd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Asks the kernel for routes over a netlink socket and turns its binary answer into PlatformRoute
// records. DumpRoutes and GetRoute each build a request under a fresh sequence number, pass it to
// Exchange and hand the gathered bytes to ParseRouteMessages. Exchange feeds the kernel's
// datagrams to TakeAnswerDatagram, which keeps the messages that match the sequence and port and
// tells when the answer is complete. Gathering and parsing both walk the bytes with
// routeForEachMessage, which, like routeForEachAttribute inside a message, checks a length before
// the visitor sees the bytes.
constexpr size_t ROUTE_RECEIVE_BUFFER = 64 * 1024;

size_t routeAlign(size_t length)
{
    // Rounds up to a multiple of four, the netlink alignment: 5 becomes 8, and 8 stays 8.
    return (length + 3u) & ~size_t{3};
}

// Copies a fixed-size record out of possibly unaligned bytes.
template <typename T>
T routeRead(const uint8_t* p)
{
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

// Calls visit(type, payload, payloadLength) for each attribute of a block. false when an
// attribute's length leaves the block.
bool routeForEachAttribute(const uint8_t* data, size_t size,
                           const std::function<void(uint16_t, const uint8_t*, size_t)>& visit)
{
    size_t offset = 0;
    // The offset never passes size, so the subtraction cannot wrap. A rest too short for a header
    // ends the walk without an error.
    while (size - offset >= sizeof(rtattr)) {
        const rtattr header = routeRead<rtattr>(data + offset);
        if (header.rta_len < sizeof(rtattr) || header.rta_len > size - offset) {
            return false;
        }
        // The mask drops the nested and byte-order flag bits, so a flagged type still matches its
        // plain constant.
        visit(static_cast<uint16_t>(header.rta_type & NLA_TYPE_MASK), data + offset + sizeof(rtattr),
              header.rta_len - sizeof(rtattr));
        // The last attribute may lack its padding: with a length of 6 and 6 bytes left, the
        // aligned step of 8 is cut to 6 and the offset lands exactly on size.
        offset += std::min(routeAlign(header.rta_len), size - offset);
    }
    return true;
}

// Calls visit(header, message bytes) for each netlink message; visit answers whether to
// go on. 0, or EBADMSG when a message's length leaves the bytes.
int routeForEachMessage(const uint8_t* data, size_t size,
                        const std::function<bool(const nlmsghdr&, const uint8_t*)>& visit)
{
    size_t offset = 0;
    while (size - offset >= sizeof(nlmsghdr)) {
        const nlmsghdr header = routeRead<nlmsghdr>(data + offset);
        // The lower bound also rules out a length of 0, on which the walk would never advance.
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > size - offset) {
            return EBADMSG;
        }
        // A stop asked for by the visitor is no error of the walk; a visitor that fails has to
        // keep its own error code.
        if (!visit(header, data + offset)) {
            return 0;
        }
        offset += std::min(routeAlign(header.nlmsg_len), size - offset);
    }
    return 0;
}

bool routeAddressLengthFits(uint8_t family, size_t length)
{
    // Callers skip an address that does not fit instead of failing, so the field keeps the value
    // it had.
    return (family == AF_INET && length == 4) || (family == AF_INET6 && length == 16);
}

void routeReadMetrics(const uint8_t* data, size_t size, PlatformRoute& route)
{
    uint32_t locks = 0;
    // The result of this walk is not passed on: metrics read before a bad length stay, and the
    // route itself is still accepted.
    routeForEachAttribute(data, size, [&](uint16_t type, const uint8_t* payload, size_t length) {
        if (length < sizeof(uint32_t)) return;
        if (type == RTAX_MTU) route.mtu = routeRead<uint32_t>(payload);
        if (type == RTAX_LOCK) locks = routeRead<uint32_t>(payload);
    });
    // The lock value has one bit per metric number. RTAX_MTU is 2, so the bit tested is 4.
    route.mtuLocked = (locks & (1u << RTAX_MTU)) != 0;
}

// The first next hop of a multipath route stands for the route's gateway and interface.
void routeReadFirstNextHop(const uint8_t* data, size_t size, PlatformRoute& route)
{
    if (size < sizeof(rtnexthop)) return;
    const rtnexthop hop = routeRead<rtnexthop>(data);
    // The hop length covers the hop header and its attributes. Checking it against both bounds
    // keeps the subtraction below from wrapping and the walk inside the block.
    if (hop.rtnh_len < sizeof(rtnexthop) || hop.rtnh_len > size) return;
    // An interface given by the route itself wins over the one of the hop; the same holds for the
    // gateway below.
    if (route.outputIndex == 0 && hop.rtnh_ifindex > 0) {
        route.outputIndex = static_cast<uint32_t>(hop.rtnh_ifindex);
    }
    if (!route.gateway.empty()) return;
    routeForEachAttribute(data + sizeof(rtnexthop), hop.rtnh_len - sizeof(rtnexthop),
                          [&](uint16_t type, const uint8_t* payload, size_t length) {
                              if (type == RTA_GATEWAY && routeAddressLengthFits(route.family, length)) {
                                  route.gatewayFamily = route.family;
                                  route.gateway.assign(payload, payload + length);
                              }
                          });
}

bool routeParseOne(const uint8_t* payload, size_t size, PlatformRoute& route)
{
    // A false from this function makes ParseRouteMessages answer EBADMSG, and the partly filled
    // route is not appended.
    if (size < sizeof(rtmsg)) return false;
    const rtmsg head = routeRead<rtmsg>(payload);
    route.family = head.rtm_family;
    route.destinationLength = head.rtm_dst_len;
    route.type = head.rtm_type;
    route.protocol = head.rtm_protocol;
    // The header field has one byte, too small for a table such as 1000. RTA_TABLE, when present,
    // replaces it with the 32-bit number.
    route.table = head.rtm_table;
    const size_t attributesAt = NLMSG_ALIGN(sizeof(rtmsg));
    if (size < attributesAt) return false;
    // The hops are only noted during the walk and read after it, because RTA_OIF or RTA_GATEWAY
    // may follow RTA_MULTIPATH and must still take precedence.
    const uint8_t* multipath = nullptr;
    size_t multipathLength = 0;
    const bool ok = routeForEachAttribute(
        payload + attributesAt, size - attributesAt, [&](uint16_t type, const uint8_t* value, size_t length) {
            switch (type) {
            case RTA_DST:
                if (routeAddressLengthFits(route.family, length)) route.destination.assign(value, value + length);
                break;
            case RTA_GATEWAY:
                if (routeAddressLengthFits(route.family, length)) {
                    route.gatewayFamily = route.family;
                    route.gateway.assign(value, value + length);
                }
                break;
            case RTA_VIA:
                if (length >= sizeof(rtvia)) {
                    // RTA_VIA carries its own family, so an IPv4 route can have an IPv6 gateway: a
                    // length of 18 is 2 bytes of family and 16 of address.
                    const uint8_t family = static_cast<uint8_t>(routeRead<rtvia>(value).rtvia_family);
                    const size_t addressLength = length - sizeof(rtvia);
                    if (routeAddressLengthFits(family, addressLength)) {
                        route.gatewayFamily = family;
                        route.gateway.assign(value + sizeof(rtvia), value + length);
                    }
                }
                break;
            case RTA_OIF:
                if (length >= sizeof(uint32_t)) route.outputIndex = routeRead<uint32_t>(value);
                break;
            case RTA_PRIORITY:
                if (length >= sizeof(uint32_t)) route.priority = routeRead<uint32_t>(value);
                break;
            case RTA_TABLE:
                if (length >= sizeof(uint32_t)) route.table = routeRead<uint32_t>(value);
                break;
            case RTA_METRICS:
                routeReadMetrics(value, length, route);
                break;
            case RTA_MULTIPATH:
                multipath = value;
                multipathLength = length;
                break;
            default:
                break;
            }
        });
    if (multipath != nullptr) routeReadFirstNextHop(multipath, multipathLength, route);
    return ok;
}

}  // namespace

int CRouteNetlinkReader::ParseRouteMessages(const uint8_t* data, size_t size, std::vector<PlatformRoute>& out)
{
    if (data == nullptr) return size == 0 ? 0 : EINVAL;
    // Holds the visitor's error. Such a stop makes the walk answer 0, so the two codes are kept
    // apart and joined at the end.
    int result = 0;
    const int walk = routeForEachMessage(data, size, [&](const nlmsghdr& header, const uint8_t* message) {
        // The walk has checked that the header fits.
        const size_t payloadSize = header.nlmsg_len - NLMSG_HDRLEN;
        const uint8_t* payload = message + NLMSG_HDRLEN;
        switch (header.nlmsg_type) {
        case NLMSG_DONE:
            return false;
        case NLMSG_ERROR: {
            if (payloadSize < sizeof(nlmsgerr)) {
                result = EBADMSG;
                return false;
            }
            const int error = routeRead<nlmsgerr>(payload).error;
            // 0 is an acknowledgement; the kernel sends errors negated.
            if (error != 0) {
                // Linux error numbers stay below 4096: -101 becomes 101, while a positive value or
                // one under -4095 counts as a malformed message.
                result = error < 0 && error > -4096 ? -error : EBADMSG;
                return false;
            }
            return true;
        }
        case RTM_NEWROUTE: {
            PlatformRoute route;
            if (!routeParseOne(payload, payloadSize, route)) {
                result = EBADMSG;
                return false;
            }
            out.push_back(std::move(route));
            return true;
        }
        default:
            return true;
        }
    });
    return walk != 0 ? walk : result;
}

uint32_t CRouteNetlinkReader::nextSequence() const
{
    // The process id fills the upper half: the first call in process 1234 gives 1 + 1234 * 65536 =
    // 80871425. The atomic increment gives threads that share a reader different numbers. The sum
    // may wrap, as it is only compared for equality.
    return ++m_sequence + static_cast<uint32_t>(::getpid()) * 65536u;
}

int CRouteNetlinkReader::DumpRoutes(int family, std::vector<PlatformRoute>& out) const
{
    out.clear();
    if (family != AF_INET && family != AF_INET6) return EAFNOSUPPORT;
    struct
    {
        nlmsghdr header;
        rtmsg body;
    } request{};
    const uint32_t sequence = nextSequence();
    // 16 bytes of header and 12 of rtmsg make 28. The header size is already aligned, so the
    // struct has the layout netlink expects.
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = sequence;
    request.body.rtm_family = static_cast<unsigned char>(family);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&request);
    std::vector<uint8_t> answer;
    const int rc = Exchange(std::vector<uint8_t>(bytes, bytes + request.header.nlmsg_len), sequence, true, answer);
    if (rc != 0) return rc;
    const int parsed = ParseRouteMessages(answer.data(), answer.size(), out);
    // Parsing may have appended records before it failed; they are dropped so that the caller
    // never gets a partial table with an error.
    if (parsed != 0) out.clear();
    return parsed;
}

int CRouteNetlinkReader::GetRoute(const uint8_t* destination, size_t length, PlatformRoute& out) const
{
    out = PlatformRoute();
    // With only these two lengths let through, the length alone decides the address family below.
    if (destination == nullptr || (length != 4 && length != 16)) return EINVAL;
    const uint32_t sequence = nextSequence();
    // Holds the message header, the rtmsg, an attribute header and the address: 28 + 4 + 4 = 36
    // bytes for IPv4, 28 + 4 + 16 = 48 for IPv6.
    std::vector<uint8_t> request(NLMSG_SPACE(sizeof(rtmsg)) + RTA_SPACE(length), 0);
    nlmsghdr header{};
    header.nlmsg_len = static_cast<uint32_t>(NLMSG_SPACE(sizeof(rtmsg)) + RTA_LENGTH(length));
    header.nlmsg_type = RTM_GETROUTE;
    header.nlmsg_flags = NLM_F_REQUEST;
    header.nlmsg_seq = sequence;
    rtmsg body{};
    body.rtm_family = length == 4 ? AF_INET : AF_INET6;
    // The full address counts as the prefix: 32 bits for IPv4, 128 for IPv6.
    body.rtm_dst_len = static_cast<unsigned char>(length * 8);
    rtattr attribute{};
    attribute.rta_len = static_cast<unsigned short>(RTA_LENGTH(length));
    attribute.rta_type = RTA_DST;
    std::memcpy(request.data(), &header, sizeof(header));
    std::memcpy(request.data() + NLMSG_HDRLEN, &body, sizeof(body));
    std::memcpy(request.data() + NLMSG_SPACE(sizeof(rtmsg)), &attribute, sizeof(attribute));
    // RTA_LENGTH(0) is the size of the attribute header alone, so the address lands right behind
    // it.
    std::memcpy(request.data() + NLMSG_SPACE(sizeof(rtmsg)) + RTA_LENGTH(0), destination, length);
    request.resize(header.nlmsg_len);

    std::vector<uint8_t> answer;
    const int rc = Exchange(request, sequence, false, answer);
    if (rc != 0) return rc;
    std::vector<PlatformRoute> routes;
    const int parsed = ParseRouteMessages(answer.data(), answer.size(), routes);
    if (parsed != 0) return parsed;
    // Reached when the answer parses but holds no route, such as a bare acknowledgement. An error
    // sent by the kernel has already been returned above.
    if (routes.empty()) return ENETUNREACH;
    out = std::move(routes.front());
    return 0;
}

int CRouteNetlinkReader::Exchange(const std::vector<uint8_t>& request, uint32_t sequence, bool dump,
                                  std::vector<uint8_t>& answer) const
{
    answer.clear();
    CScopedFd socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    // The return value is taken from errno before the destructor closes the socket, so that close
    // cannot change it.
    if (!socket) return errno;
    // The port stays 0, which lets the kernel choose a free one at bind. getsockname then reads it
    // back, because answers are matched against it.
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) return errno;
    socklen_t localLength = sizeof(local);
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local), &localLength) != 0) return errno;

    // Port 0 as the destination addresses the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socket.get(), request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof(kernel)) < 0) {
        return errno;
    }

    std::vector<uint8_t> buffer(ROUTE_RECEIVE_BUFFER);
    for (;;) {
        pollfd waiting{socket.get(), POLLIN, 0};
        // The timeout covers one wait and starts anew after a signal or a skipped datagram, so a
        // whole exchange can last longer than ANSWER_TIMEOUT_MS.
        const int ready = ::poll(&waiting, 1, ANSWER_TIMEOUT_MS);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return errno;
        if (ready == 0) return ETIMEDOUT;

        sockaddr_nl sender{};
        socklen_t senderLength = sizeof(sender);
        // MSG_TRUNC makes the call return the datagram's real length. One of 70000 bytes is thus
        // seen to exceed the 65536 of the buffer and is refused below instead of being parsed cut
        // short.
        const ssize_t got = ::recvfrom(socket.get(), buffer.data(), buffer.size(), MSG_TRUNC,
                                       reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (static_cast<size_t>(got) > buffer.size()) return EMSGSIZE;
        // Only the kernel's answers count; another process may write to our port.
        if (senderLength < sizeof(sender) || sender.nl_pid != 0) continue;

        bool finished = false;
        const int walk = TakeAnswerDatagram(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(got)),
                                            sequence, local.nl_pid, dump, answer, finished);
        if (walk != 0) return walk;
        // A dump can span several datagrams, so the loop goes on until the closing message has
        // been taken.
        if (finished) return 0;
    }
}

int CRouteNetlinkReader::TakeAnswerDatagram(std::span<const uint8_t> datagram, uint32_t sequence, uint32_t port,
                                            bool dump, std::vector<uint8_t>& answer, bool& finished)
{
    finished = false;
    return routeForEachMessage(datagram.data(), datagram.size(), [&](const nlmsghdr& header, const uint8_t* message) {
        // Messages for another request or port are passed over and leave finished as it is.
        if (header.nlmsg_seq != sequence || header.nlmsg_pid != port) return true;
        answer.insert(answer.end(), message, message + header.nlmsg_len);
        // Kept aligned, so the parser finds the next message where it looks.
        answer.resize(routeAlign(answer.size()), 0);
        // For a single lookup the first matching message ends the answer, whether route or error;
        // ParseRouteMessages tells them apart later.
        finished = !dump || header.nlmsg_type == NLMSG_DONE || header.nlmsg_type == NLMSG_ERROR;
        return !finished;
    });
}
