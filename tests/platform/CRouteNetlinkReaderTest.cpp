// rtnetlink route reader: route messages built here (default routes with metrics, a host
// route with a locked MTU, a multipath route, an IPv4 route through an IPv6 gateway) are
// read back field by field; kernel errors come back as errno values and messages or
// attributes that leave their bounds as EBADMSG; the requests sent for a dump and for one
// destination, and the answers taken (our sequence only), through an injected exchange;
// the receive loop's gathering of datagrams (our request and port only, up to the end).
#include "platform/CRouteNetlinkReader.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <functional>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

namespace {

// Netlink bytes as the kernel lays them out.
class NetlinkBytes
{
public:
    // Starts a message; attributes added until the next message belong to it.
    NetlinkBytes& Message(uint16_t type, uint32_t sequence, const void* body, size_t size)
    {
        // Remembers where this message begins, so that patchLength can rewrite its length as
        // attributes are added.
        m_start = m_bytes.size();
        // The length, flags and port stay zero here. patchLength fills in the length below; tests
        // that need a port write it afterwards.
        nlmsghdr header{};
        header.nlmsg_type = type;
        header.nlmsg_seq = sequence;
        append(&header, sizeof(header));
        append(body, size);
        // Padding comes before the length is set, so nlmsg_len includes it: a 2-byte body gives 16
        // + 2 = 18, padded to 20.
        pad();
        patchLength();
        return *this;
    }
    // Starts a route message. Fields not set here, such as scope and source length, stay zero;
    // callers add gateway, interface and the rest as attributes.
    NetlinkBytes& Route(uint32_t sequence, uint8_t family, uint8_t dstLength, uint8_t table = RT_TABLE_MAIN,
                        uint8_t type = RTN_UNICAST)
    {
        rtmsg body{};
        body.rtm_family = family;
        body.rtm_dst_len = dstLength;
        body.rtm_table = table;
        body.rtm_type = type;
        body.rtm_protocol = RTPROT_BOOT;
        return Message(RTM_NEWROUTE, sequence, &body, sizeof(body));
    }
    // Adds to the message started last, so one must have been started. rta_len leaves out the
    // padding while the message length includes it: 18 bytes of data give an rta_len of 22 but
    // take up 24 bytes.
    NetlinkBytes& Attribute(uint16_t type, const void* data, size_t size)
    {
        rtattr header{};
        header.rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
        header.rta_type = type;
        append(&header, sizeof(header));
        append(data, size);
        pad();
        patchLength();
        return *this;
    }
    NetlinkBytes& U32(uint16_t type, uint32_t value) { return Attribute(type, &value, sizeof(value)); }
    NetlinkBytes& Address(uint16_t type, int family, const char* text)
    {
        uint8_t bytes[16];
        inet_pton(family, text, bytes);
        return Attribute(type, bytes, family == AF_INET ? 4 : 16);
    }
    // The kernel sends error numbers negated, so callers pass for instance -ENETUNREACH; 0 is an
    // acknowledgement.
    NetlinkBytes& Error(uint32_t sequence, int error)
    {
        nlmsgerr body{};
        body.error = error;
        return Message(NLMSG_ERROR, sequence, &body, sizeof(body));
    }
    NetlinkBytes& Done(uint32_t sequence)
    {
        const int zero = 0;
        return Message(NLMSG_DONE, sequence, &zero, sizeof(zero));
    }

    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

    // Two metrics: the MTU and, when locked, the lock bit of the MTU.
    static std::vector<uint8_t> Metrics(uint32_t mtu, bool locked)
    {
        // There is no message header around these attributes, so they must not go through
        // Attribute: its patchLength would write a message length over the first four bytes. With
        // the lock, its value is 1 << 2 = 4, the bit of RTAX_MTU.
        NetlinkBytes nested;
        if (locked) nested.rawAttribute(RTAX_LOCK, 1u << RTAX_MTU);
        nested.rawAttribute(RTAX_MTU, mtu);
        return nested.m_bytes;
    }

private:
    // Needs no padding: header and value are four bytes each, so the next attribute starts
    // aligned.
    void rawAttribute(uint16_t type, uint32_t value)
    {
        rtattr header{};
        header.rta_len = static_cast<unsigned short>(RTA_LENGTH(sizeof(value)));
        header.rta_type = type;
        append(&header, sizeof(header));
        append(&value, sizeof(value));
    }
    void append(const void* data, size_t size)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        m_bytes.insert(m_bytes.end(), p, p + size);
    }
    // Rounds up to the netlink alignment of four with zero bytes: 18 becomes 20, and 20 stays 20.
    void pad() { m_bytes.resize((m_bytes.size() + 3) & ~size_t{3}, 0); }
    // nlmsg_len is the first field of the header, so it is written at the very start of the
    // message. Called after each addition, it keeps the bytes valid at any point.
    void patchLength()
    {
        const uint32_t length = static_cast<uint32_t>(m_bytes.size() - m_start);
        std::memcpy(m_bytes.data() + m_start, &length, sizeof(length));
    }

    std::vector<uint8_t> m_bytes;
    size_t m_start = 0;
};

std::vector<uint8_t> addressBytes(int family, const char* text)
{
    uint8_t bytes[16];
    inet_pton(family, text, bytes);
    return {bytes, bytes + (family == AF_INET ? 4 : 16)};
}

// An exchange that answers from the test: records each request, and answers with the bytes
// the test gives for the request's sequence number.
class ScriptedRouteReader : public CRouteNetlinkReader
{
public:
    // Must be set before a request is made, unless failure is set: calling an empty std::function
    // throws.
    std::function<std::vector<uint8_t>(uint32_t sequence)> answer;
    // When not zero, Exchange returns this error number in place of an answer.
    int failure = 0;
    // Mutable because Exchange is const in the base class and yet has to record what it was given.
    mutable std::vector<std::vector<uint8_t>> requests;
    mutable std::vector<bool> dumps;

protected:
    // Takes the place of the socket exchange, so DumpRoutes and GetRoute run their own code for
    // building requests and reading answers without the kernel.
    int Exchange(const std::vector<uint8_t>& request, uint32_t sequence, bool dump,
                 std::vector<uint8_t>& out) const override
    {
        // Recorded before the failure is looked at, so a request that fails is counted as well.
        requests.push_back(request);
        dumps.push_back(dump);
        if (failure != 0) return failure;
        out = answer(sequence);
        return 0;
    }
};

TEST(RouteNetlinkReaderTest, ReadsRouteFieldsFromMessages)
{
    const std::vector<uint8_t> metrics = NetlinkBytes::Metrics(1300, true);
    // A multipath route: one next hop through interface 7 and 10.3.0.254.
    std::vector<uint8_t> multipath;
    {
        // The next hop is an 8-byte rtnexthop followed by its own attributes, here one gateway of
        // 4 + 4 bytes, which makes rtnh_len 16. The three copies below go to offsets 0, 8 and 12.
        rtnexthop hop{};
        uint8_t gateway[4];
        inet_pton(AF_INET, "10.3.0.254", gateway);
        rtattr attribute{};
        attribute.rta_len = RTA_LENGTH(4);
        attribute.rta_type = RTA_GATEWAY;
        hop.rtnh_len = static_cast<unsigned short>(sizeof(hop) + RTA_SPACE(4));
        hop.rtnh_ifindex = 7;
        multipath.resize(hop.rtnh_len);
        std::memcpy(multipath.data(), &hop, sizeof(hop));
        std::memcpy(multipath.data() + sizeof(hop), &attribute, sizeof(attribute));
        std::memcpy(multipath.data() + sizeof(hop) + sizeof(attribute), gateway, 4);
    }
    // RTA_VIA holds an address family followed by the address, which lets an IPv4 route name an
    // IPv6 gateway.
    std::vector<uint8_t> via(sizeof(rtvia) + 16);
    {
        rtvia head{};
        head.rtvia_family = AF_INET6;
        std::memcpy(via.data(), &head, sizeof(head));
        const std::vector<uint8_t> gateway = addressBytes(AF_INET6, "fe80::1");
        std::memcpy(via.data() + sizeof(head), gateway.data(), 16);
    }

    NetlinkBytes answer;
    // All messages go into one buffer, one after another, as in a dump. Each route differs in one
    // respect, so the checks below can go by index.
    answer.Route(1, AF_INET, 0).Address(RTA_GATEWAY, AF_INET, "10.2.0.254").U32(RTA_OIF, 3).U32(RTA_PRIORITY, 10)
        .U32(RTA_TABLE, RT_TABLE_MAIN);
    answer.Route(1, AF_INET, 32).Address(RTA_DST, AF_INET, "10.1.0.77").Address(RTA_GATEWAY, AF_INET, "10.1.0.254")
        .U32(RTA_OIF, 2).Attribute(RTA_METRICS, metrics.data(), metrics.size());
    answer.Route(1, AF_INET, 0).Attribute(RTA_MULTIPATH, multipath.data(), multipath.size());
    answer.Route(1, AF_INET, 24).Address(RTA_DST, AF_INET, "10.4.0.0").Attribute(RTA_VIA, via.data(), via.size())
        .U32(RTA_OIF, 4);
    // The destination attribute contradicts the family of the route: four bytes where IPv6 needs
    // sixteen.
    answer.Route(1, AF_INET6, 0, RT_TABLE_MAIN, RTN_UNREACHABLE).Address(RTA_DST, AF_INET, "10.9.9.9");
    answer.Done(1);
    // Past the end of the dump: never read.
    answer.Route(1, AF_INET, 8);

    std::vector<PlatformRoute> routes;
    ASSERT_EQ(CRouteNetlinkReader::ParseRouteMessages(answer.Bytes().data(), answer.Bytes().size(), routes), 0);
    // Five routes stand before NLMSG_DONE; a sixth would mean that reading went on past it.
    ASSERT_EQ(routes.size(), 5u);

    EXPECT_TRUE(routes[0].IsDefault());
    EXPECT_EQ(routes[0].family, AF_INET);
    EXPECT_EQ(routes[0].gateway, addressBytes(AF_INET, "10.2.0.254"));
    EXPECT_EQ(routes[0].gatewayFamily, AF_INET);
    EXPECT_EQ(routes[0].outputIndex, 3u);
    EXPECT_EQ(routes[0].priority, 10u);
    EXPECT_EQ(routes[0].table, static_cast<uint32_t>(RT_TABLE_MAIN));
    // Without RTA_METRICS the MTU is 0, meaning none given; likewise the priority of the next
    // route is 0 without RTA_PRIORITY.
    EXPECT_EQ(routes[0].mtu, 0u);

    EXPECT_EQ(routes[1].destination, addressBytes(AF_INET, "10.1.0.77"));
    EXPECT_EQ(routes[1].destinationLength, 32);
    EXPECT_EQ(routes[1].mtu, 1300u);
    EXPECT_TRUE(routes[1].mtuLocked);
    EXPECT_EQ(routes[1].priority, 0u);

    // The message has no RTA_OIF or RTA_GATEWAY of its own, so both values must come from the next
    // hop inside RTA_MULTIPATH.
    EXPECT_EQ(routes[2].outputIndex, 7u);
    EXPECT_EQ(routes[2].gateway, addressBytes(AF_INET, "10.3.0.254"));

    // The gateway's family is kept apart from the route's: the route is AF_INET, but its gateway
    // has sixteen bytes.
    EXPECT_EQ(routes[3].gatewayFamily, AF_INET6);
    EXPECT_EQ(routes[3].gateway, addressBytes(AF_INET6, "fe80::1"));

    EXPECT_EQ(routes[4].type, RTN_UNREACHABLE);
    EXPECT_TRUE(routes[4].destination.empty()) << "an IPv4 destination on an IPv6 route is not taken";
}

TEST(RouteNetlinkReaderTest, ErrorsAndMalformedAnswers)
{
    NetlinkBytes good;
    good.Route(1, AF_INET, 0).U32(RTA_OIF, 2);

    // A route read before the error stays in the list, and the negated number comes back positive.
    NetlinkBytes refused;
    refused.Route(1, AF_INET, 0).Error(1, -ENETUNREACH);

    // An error message with the value 0 must not end the reading: the route after it still counts.
    NetlinkBytes acknowledged;
    acknowledged.Error(1, 0).Route(1, AF_INET, 0).Done(1);

    std::vector<uint8_t> longMessage = good.Bytes();
    // On a little-endian machine the first byte is the low one of nlmsg_len. The message has 16 +
    // 12 + 8 = 36 bytes and now claims 40.
    longMessage[0] = static_cast<uint8_t>(longMessage.size() + 4);  // claims more than there is

    std::vector<uint8_t> shortHeader = good.Bytes();
    // A length below the 16 bytes of the header could not even carry the reader past that header.
    shortHeader[0] = 8;  // less than a header

    // Here rta_len is raised from 8 to 200, while the message around it has 36 bytes.
    std::vector<uint8_t> longAttribute = good.Bytes();
    // The RTA_OIF attribute follows the 16-byte header and the 12-byte route body.
    longAttribute[16 + 12] = 200;

    // Two bytes, padded to four, stand where a 12-byte rtmsg is needed.
    NetlinkBytes shortBody;
    const uint8_t two[2] = {};
    shortBody.Message(RTM_NEWROUTE, 1, two, sizeof(two));

    // The body has the error number, but not the copy of the request's header that completes an
    // nlmsgerr.
    NetlinkBytes truncatedError;
    const int partial = 0;
    truncatedError.Message(NLMSG_ERROR, 1, &partial, sizeof(partial));

    struct
    {
        const char* what;
        std::vector<uint8_t> bytes;
        // What ParseRouteMessages returns, as a positive errno value. Input too short for even one
        // header, such as three stray bytes, is expected to give 0 and no routes.
        int result;
        size_t routes;
    } cases[] = {
        {"kernel error after one route", refused.Bytes(), ENETUNREACH, 1},
        {"acknowledgement is no error", acknowledged.Bytes(), 0, 1},
        {"message longer than the bytes", longMessage, EBADMSG, 0},
        {"message shorter than its header", shortHeader, EBADMSG, 0},
        {"attribute longer than its message", longAttribute, EBADMSG, 0},
        {"route body cut short", shortBody.Bytes(), EBADMSG, 0},
        {"error body cut short", truncatedError.Bytes(), EBADMSG, 0},
        {"nothing", {}, 0, 0},
        {"a few stray bytes", {1, 2, 3}, 0, 0},
    };
    for (const auto& c : cases) {
        std::vector<PlatformRoute> routes;
        EXPECT_EQ(CRouteNetlinkReader::ParseRouteMessages(c.bytes.data(), c.bytes.size(), routes), c.result) << c.what;
        EXPECT_EQ(routes.size(), c.routes) << c.what;
    }
}

TEST(RouteNetlinkReaderTest, DumpAndSingleRouteRequests)
{
    ScriptedRouteReader reader;
    // The reader picks the sequence number itself, so the script has to echo the one it is handed.
    reader.answer = [](uint32_t sequence) {
        NetlinkBytes answer;
        answer.Route(sequence, AF_INET6, 0).Address(RTA_GATEWAY, AF_INET6, "2001:db8::fe").U32(RTA_PRIORITY, 100);
        answer.Done(sequence);
        return answer.Bytes();
    };
    std::vector<PlatformRoute> routes;
    ASSERT_EQ(reader.DumpRoutes(AF_INET6, routes), 0);
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_EQ(routes[0].priority, 100u);
    ASSERT_EQ(reader.requests.size(), 1u);
    EXPECT_TRUE(reader.dumps[0]);
    nlmsghdr header{};
    rtmsg body{};
    // Copied out instead of cast, since the byte vector promises no alignment for these structs.
    // The route body begins right after the header, at NLMSG_HDRLEN.
    std::memcpy(&header, reader.requests[0].data(), sizeof(header));
    std::memcpy(&body, reader.requests[0].data() + NLMSG_HDRLEN, sizeof(body));
    EXPECT_EQ(header.nlmsg_type, RTM_GETROUTE);
    EXPECT_EQ(header.nlmsg_flags, NLM_F_REQUEST | NLM_F_DUMP);
    EXPECT_EQ(body.rtm_family, AF_INET6);
    EXPECT_EQ(reader.DumpRoutes(AF_PACKET, routes), EAFNOSUPPORT);

    // One destination: RTM_GETROUTE with the address as RTA_DST and a full prefix.
    reader.answer = [](uint32_t sequence) {
        NetlinkBytes answer;
        answer.Route(sequence, AF_INET, 32).Address(RTA_DST, AF_INET, "10.1.0.77").U32(RTA_OIF, 5);
        return answer.Bytes();
    };
    const std::vector<uint8_t> destination = addressBytes(AF_INET, "10.1.0.77");
    PlatformRoute route;
    ASSERT_EQ(reader.GetRoute(destination.data(), destination.size(), route), 0);
    EXPECT_EQ(route.outputIndex, 5u);
    // Refers to an element of the recorded requests. The next exchange may move that vector's
    // storage, so it is used only up to the next call of GetRoute.
    const std::vector<uint8_t>& request = reader.requests.back();
    EXPECT_FALSE(reader.dumps.back());
    std::memcpy(&header, request.data(), sizeof(header));
    std::memcpy(&body, request.data() + NLMSG_HDRLEN, sizeof(body));
    // No NLM_F_DUMP here: with it the kernel would list the whole table and not look up one
    // destination.
    EXPECT_EQ(header.nlmsg_flags, NLM_F_REQUEST);
    // The length must cover the attribute too: 16 for the header, 12 for the route body and 8 for
    // RTA_DST, together 36.
    EXPECT_EQ(header.nlmsg_len, request.size());
    EXPECT_EQ(body.rtm_family, AF_INET);
    EXPECT_EQ(body.rtm_dst_len, 32);
    rtattr attribute{};
    // The attribute starts after header and body, at 16 + 12 = 28, and its four address bytes are
    // the last of the request.
    std::memcpy(&attribute, request.data() + NLMSG_SPACE(sizeof(rtmsg)), sizeof(attribute));
    EXPECT_EQ(attribute.rta_type, RTA_DST);
    EXPECT_EQ(std::vector<uint8_t>(request.end() - 4, request.end()), destination);

    // No route: the kernel's error; a bad length never reaches the kernel.
    reader.answer = [](uint32_t sequence) {
        NetlinkBytes answer;
        answer.Error(sequence, -ENETUNREACH);
        return answer.Bytes();
    };
    EXPECT_EQ(reader.GetRoute(destination.data(), destination.size(), route), ENETUNREACH);
    // Five bytes are neither an IPv4 nor an IPv6 address, and destination holds only four, so the
    // length must be refused before the address is read. The unchanged number of requests shows
    // that nothing was sent.
    const size_t asked = reader.requests.size();
    EXPECT_EQ(reader.GetRoute(destination.data(), 5, route), EINVAL);
    EXPECT_EQ(reader.requests.size(), asked);
    reader.failure = ETIMEDOUT;
    EXPECT_EQ(reader.DumpRoutes(AF_INET, routes), ETIMEDOUT);
    // A failed dump leaves no routes behind.
    EXPECT_TRUE(routes.empty());
}

TEST(RouteNetlinkReaderTest, AnswerDatagramsGatherOnlyTheRequestsMessagesUpToTheEnd)
{
    constexpr uint32_t SEQUENCE = 77;
    constexpr uint32_t PORT = 4242;
    // The builder leaves the port at zero, so this puts one into the header of each message,
    // stepping by the aligned length. It works on a copy, which lets the same builder be used
    // again below. Each length must be above zero, or the loop would not advance.
    const auto fromPort = [](NetlinkBytes& bytes, uint32_t port) {
        std::vector<uint8_t> out = bytes.Bytes();
        for (size_t at = 0; at + sizeof(nlmsghdr) <= out.size();) {
            nlmsghdr header{};
            std::memcpy(&header, out.data() + at, sizeof(header));
            header.nlmsg_pid = port;
            std::memcpy(out.data() + at, &header, sizeof(header));
            at += NLMSG_ALIGN(header.nlmsg_len);
        }
        return out;
    };
    // A dump over two datagrams: another request's message and a message to another port
    // are passed over, the messages after NLMSG_DONE are not read.
    NetlinkBytes first;
    first.Route(SEQUENCE, AF_INET, 0).U32(RTA_OIF, 2).Route(SEQUENCE + 1, AF_INET, 0);
    NetlinkBytes elsewhere;
    elsewhere.Route(SEQUENCE, AF_INET, 16);
    NetlinkBytes second;
    second.Route(SEQUENCE, AF_INET, 24).Done(SEQUENCE).Route(SEQUENCE, AF_INET, 8);
    std::vector<uint8_t> answer;
    // Starts as true so that the first check proves the call sets it to false.
    bool finished = true;
    EXPECT_EQ(CRouteNetlinkReader::TakeAnswerDatagram(fromPort(first, PORT), SEQUENCE, PORT, true, answer, finished), 0);
    EXPECT_FALSE(finished);
    // A datagram with nothing for this port is no error and does not end the answer; the caller
    // goes on receiving.
    EXPECT_EQ(CRouteNetlinkReader::TakeAnswerDatagram(fromPort(elsewhere, PORT + 1), SEQUENCE, PORT, true, answer,
                                                      finished),
              0);
    EXPECT_FALSE(finished);
    // The bytes are added to those of the first datagram, so answer now holds the messages of
    // both.
    EXPECT_EQ(CRouteNetlinkReader::TakeAnswerDatagram(fromPort(second, PORT), SEQUENCE, PORT, true, answer, finished),
              0);
    EXPECT_TRUE(finished);
    std::vector<PlatformRoute> routes;
    ASSERT_EQ(CRouteNetlinkReader::ParseRouteMessages(answer.data(), answer.size(), routes), 0);
    // The other request's route, the /16 for another port and the /8 after the end are missing;
    // what stays is the route through interface 2 and the /24.
    ASSERT_EQ(routes.size(), 2u);
    EXPECT_EQ(routes[0].outputIndex, 2u);
    EXPECT_EQ(routes[1].destinationLength, 24);

    // One route asked for: its first message is the answer.
    answer.clear();
    // With the dump flag false, one matching message finishes the answer without waiting for
    // NLMSG_DONE, so the rest of this datagram is left out.
    EXPECT_EQ(CRouteNetlinkReader::TakeAnswerDatagram(fromPort(second, PORT), SEQUENCE, PORT, false, answer, finished),
              0);
    EXPECT_TRUE(finished);
    routes.clear();
    ASSERT_EQ(CRouteNetlinkReader::ParseRouteMessages(answer.data(), answer.size(), routes), 0);
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_EQ(routes[0].destinationLength, 24);

    // A message longer than its datagram.
    std::vector<uint8_t> cut = fromPort(second, PORT);
    // Leaves 16 + 4 = 20 bytes, while the first header still claims 28: the 16 of the header and
    // 12 of the route body.
    cut.resize(sizeof(nlmsghdr) + 4);
    answer.clear();
    EXPECT_EQ(CRouteNetlinkReader::TakeAnswerDatagram(cut, SEQUENCE, PORT, true, answer, finished), EBADMSG);
    // A broken datagram neither ends the answer nor adds part of a message to it.
    EXPECT_FALSE(finished);
    EXPECT_TRUE(answer.empty());
}

// Uses the reader itself and not the scripted one, so a real netlink socket is opened. The number
// of routes depends on the machine and is not checked.
TEST(RouteNetlinkReaderTest, TheKernelAnswersADump)
{
    // Whatever this namespace holds: the exchange completes and every answer parses.
    const CRouteNetlinkReader reader;
    std::vector<PlatformRoute> routes;
    EXPECT_EQ(reader.DumpRoutes(AF_INET, routes), 0);
    EXPECT_EQ(reader.DumpRoutes(AF_INET6, routes), 0);
}

}  // namespace
