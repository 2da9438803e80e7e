// Linux stand-in for the routing-table dump of the platform the library was designed for:
// the kernel's routes through rtnetlink. A dump of one family's routes (RTM_GETROUTE with
// NLM_F_DUMP) and the route the kernel would use towards one destination (RTM_GETROUTE for
// that address, as `ip route get` asks), both turned into plain records.
//
// The exchange with the kernel is one virtual call, so tests inject answers (raw netlink
// bytes) without a kernel, and the two questions are virtual too, so tests of the callers
// answer with records; the parser of netlink bytes is static and takes any input.
// Answers errno values; the caller logs. Stateless apart from a request counter; any
// thread may use one reader.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

struct PlatformRoute
{
    uint8_t family = 0;             // AF_INET or AF_INET6
    uint8_t destinationLength = 0;  // prefix length; 0 with no destination: a default route
    uint8_t type = 0;               // RTN_UNICAST, RTN_LOCAL, ...
    uint8_t protocol = 0;           // RTPROT_KERNEL, RTPROT_BOOT, ...
    uint32_t table = 0;             // RT_TABLE_MAIN, ...; RTA_TABLE when present
    std::vector<uint8_t> destination;  // 4 or 16 bytes; empty when the message has none
    uint8_t gatewayFamily = 0;      // family of the gateway (RTA_VIA may differ from the route's)
    std::vector<uint8_t> gateway;   // 4 or 16 bytes; empty when the route has none
    uint32_t outputIndex = 0;       // RTA_OIF, or the first next hop's interface
    uint32_t priority = 0;          // RTA_PRIORITY: the metric
    uint32_t mtu = 0;               // RTAX_MTU of RTA_METRICS; 0 when not set
    bool mtuLocked = false;         // RTAX_LOCK has the MTU bit ("mtu lock")

    bool IsDefault() const { return destinationLength == 0; }
};

class CRouteNetlinkReader
{
public:
    CRouteNetlinkReader() = default;
    virtual ~CRouteNetlinkReader() = default;
    CRouteNetlinkReader(const CRouteNetlinkReader&) = delete;
    CRouteNetlinkReader& operator=(const CRouteNetlinkReader&) = delete;

    // Every route of one family (AF_INET or AF_INET6) in every table, in the kernel's order.
    // 0, or an errno value (EAFNOSUPPORT for another family, EBADMSG for an answer that
    // does not parse, the kernel's own error).
    virtual int DumpRoutes(int family, std::vector<PlatformRoute>& out) const;

    // The route the kernel picks towards destination (4 bytes: IPv4, 16: IPv6), with the
    // metrics it applies (an MTU learned for the path included). 0, or an errno value
    // (ENETUNREACH when there is no route, EINVAL for a bad length).
    virtual int GetRoute(const uint8_t* destination, size_t length, PlatformRoute& out) const;

    // Walks netlink messages (routes, errors, the end of a dump) and appends one record per
    // RTM_NEWROUTE. 0 when the walk reached the end of the bytes or an NLMSG_DONE; the
    // error of an NLMSG_ERROR as a positive errno value; EBADMSG for a message or
    // attribute whose length leaves its bounds. Records appended before a failure stay.
    static int ParseRouteMessages(const uint8_t* data, size_t size, std::vector<PlatformRoute>& out);

    // One datagram of the kernel's answer to the request with this sequence number sent from
    // the netlink port: its messages for that request are appended to answer (each padded to
    // the netlink alignment), and finished is set at the message that ends the answer
    // (NLMSG_DONE or NLMSG_ERROR for a dump, the first one otherwise); the messages after it
    // are not read. 0, or EBADMSG when a message's length leaves the datagram.
    static int TakeAnswerDatagram(std::span<const uint8_t> datagram, uint32_t sequence, uint32_t port, bool dump,
                                  std::vector<uint8_t>& answer, bool& finished);

    // How long one exchange waits for the kernel's next answer.
    static constexpr int ANSWER_TIMEOUT_MS = 5000;

protected:
    // Sends one request to the kernel and gathers the answer messages with its sequence
    // number: up to NLMSG_DONE or an NLMSG_ERROR for a dump, the first message otherwise.
    // 0 or an errno value (ETIMEDOUT when the kernel stays silent).
    virtual int Exchange(const std::vector<uint8_t>& request, uint32_t sequence, bool dump,
                         std::vector<uint8_t>& answer) const;

private:
    uint32_t nextSequence() const;

    mutable std::atomic<uint32_t> m_sequence{0};
};
