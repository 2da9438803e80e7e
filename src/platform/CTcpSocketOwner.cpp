// Reads socket owners from the kernel's TCP tables; see CTcpSocketOwner.h.
#include "platform/CTcpSocketOwner.h"

#include "platform/CScopedFd.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Rows are about 150 bytes (tcp) or 180 (tcp6); a longer line is not a row.
constexpr size_t TCP_TABLE_MAX_LINE = 512;
constexpr size_t TCP_TABLE_READ_CHUNK = 16384;

// The next run of non-blanks in [p, end); advances p past it. False when none is left.
bool tcpTableToken(const char*& p, const char* end, const char*& start, size_t& length)
{
    while (p < end && *p == ' ') ++p;
    start = p;
    while (p < end && *p != ' ') ++p;
    length = static_cast<size_t>(p - start);
    return length > 0;
}

// Exactly `digits` hex digits (at most 8) as a number.
bool tcpTableHex(const char* p, size_t digits, uint32_t& value)
{
    uint32_t v = 0;
    for (size_t i = 0; i < digits; ++i) {
        const char c = p[i];
        uint32_t d;
        if (c >= '0' && c <= '9') {
            d = static_cast<uint32_t>(c - '0');
        } else if (c >= 'A' && c <= 'F') {
            d = static_cast<uint32_t>(c - 'A' + 10);
        } else if (c >= 'a' && c <= 'f') {
            d = static_cast<uint32_t>(c - 'a' + 10);
        } else {
            return false;
        }
        v = (v << 4) | d;
    }
    value = v;
    return true;
}

// "AAAAAAAA:PPPP" (IPv4) or 32 address digits and the port (IPv6).
bool tcpTableEndpoint(const char* p, size_t length, CTcpSocketOwner::Endpoint& out)
{
    size_t addressDigits;
    if (length == 8 + 1 + 4) {
        addressDigits = 8;
    } else if (length == 32 + 1 + 4) {
        addressDigits = 32;
    } else {
        return false;
    }
    if (p[addressDigits] != ':') return false;
    CTcpSocketOwner::Endpoint e{};
    if (addressDigits == 8) {
        e.address[10] = 0xFF;
        e.address[11] = 0xFF;
    }
    unsigned char* word = e.address + (16 - addressDigits / 2);
    for (size_t i = 0; i < addressDigits; i += 8, word += 4) {
        uint32_t v = 0;
        if (!tcpTableHex(p + i, 8, v)) return false;
        // The kernel prints each word as it is held in memory, read as a host number.
        std::memcpy(word, &v, sizeof v);
    }
    uint32_t port = 0;
    if (!tcpTableHex(p + addressDigits + 1, 4, port)) return false;
    e.port = static_cast<uint16_t>(port);
    out = e;
    return true;
}

// "A:B" with hex numbers on both sides, as in the queue and timer columns.
bool tcpTableHexPair(const char* p, size_t length)
{
    const void* colon = std::memchr(p, ':', length);
    if (colon == nullptr) return false;
    const size_t left = static_cast<size_t>(static_cast<const char*>(colon) - p);
    const size_t right = length - left - 1;
    uint32_t ignored;
    auto hexRun = [&ignored](const char* q, size_t n) {
        if (n == 0) return false;
        for (size_t i = 0; i < n; i += 8) {
            if (!tcpTableHex(q + i, n - i < 8 ? n - i : 8, ignored)) return false;
        }
        return true;
    };
    return hexRun(p, left) && hexRun(p + left + 1, right);
}

// Lines of a table, fed in pieces as they are read; stops at the first matching row.
class TcpTableScan
{
public:
    TcpTableScan(const CTcpSocketOwner::Endpoint& socketEnd,
                 const CTcpSocketOwner::Endpoint& peerEnd)
        : m_socketEnd(socketEnd), m_peerEnd(peerEnd)
    {
    }

    // True once a row matched.
    bool Feed(const char* data, size_t size)
    {
        const char* p = data;
        const char* end = data + size;
        while (p < end && !m_found) {
            const char* newline = static_cast<const char*>(std::memchr(p, '\n', end - p));
            const char* stop = newline != nullptr ? newline : end;
            append(p, static_cast<size_t>(stop - p));
            if (newline == nullptr) break;
            endLine();
            p = newline + 1;
        }
        return m_found;
    }
    // The last line may lack its line feed.
    bool Finish()
    {
        if (!m_found) endLine();
        return m_found;
    }
    uid_t Uid() const { return m_uid; }

private:
    void append(const char* p, size_t n)
    {
        if (m_overlong || n == 0) return;
        if (m_length + n > sizeof m_line) {
            m_overlong = true;
            return;
        }
        std::memcpy(m_line + m_length, p, n);
        m_length += n;
    }
    void endLine()
    {
        CTcpSocketOwner::Entry entry{};
        if (!m_overlong && CTcpSocketOwner::ParseLine(m_line, m_length, entry) &&
            CTcpSocketOwner::IsOwnedState(entry.state) && entry.local == m_socketEnd &&
            entry.remote == m_peerEnd) {
            m_found = true;
            m_uid = entry.uid;
        }
        m_length = 0;
        m_overlong = false;
    }

    const CTcpSocketOwner::Endpoint& m_socketEnd;
    const CTcpSocketOwner::Endpoint& m_peerEnd;
    char m_line[TCP_TABLE_MAX_LINE];
    size_t m_length = 0;
    bool m_overlong = false;
    bool m_found = false;
    uid_t m_uid = 0;
};

// An IPv4 address in its mapped form (see Endpoint).
bool diagIsMapped(const CTcpSocketOwner::Endpoint& e)
{
    static constexpr unsigned char PREFIX[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(e.address, PREFIX, sizeof PREFIX) == 0;
}

// The endpoint of one side of a netlink answer: an AF_INET socket's address is the first
// word, an AF_INET6 socket's all four (mapped when the socket carries IPv4).
bool diagEndpoint(uint8_t family, const __be32 (&address)[4], __be16 port,
                  CTcpSocketOwner::Endpoint& out)
{
    CTcpSocketOwner::Endpoint e{};
    if (family == AF_INET) {
        e.address[10] = 0xFF;
        e.address[11] = 0xFF;
        std::memcpy(e.address + 12, &address[0], 4);
    } else if (family == AF_INET6) {
        std::memcpy(e.address, address, 16);
    } else {
        return false;
    }
    e.port = ntohs(port);
    out = e;
    return true;
}

std::atomic<uint32_t> g_diagSequence{0};

}  // namespace

CTcpSocketOwner::CTcpSocketOwner(std::string procRoot, bool useKernelQuery)
    : m_procRoot(std::move(procRoot)), m_useKernelQuery(useKernelQuery)
{
}

bool CTcpSocketOwner::IsOwnedState(unsigned int state)
{
    return state == STATE_ESTABLISHED || state == STATE_SYN_RECV;
}

bool CTcpSocketOwner::ToEndpoint(const sockaddr_storage& address, Endpoint& out)
{
    Endpoint e{};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        e.address[10] = 0xFF;
        e.address[11] = 0xFF;
        std::memcpy(e.address + 12, &v4.sin_addr, 4);
        e.port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        std::memcpy(e.address, &v6.sin6_addr, 16);
        e.port = ntohs(v6.sin6_port);
    } else {
        return false;
    }
    out = e;
    return true;
}

// "  sl: local remote st tx:rx tr:when retrnsmt uid timeout inode ...": the first eight
// columns are read and checked, the rest is ignored.
bool CTcpSocketOwner::ParseLine(const char* line, size_t length, Entry& out)
{
    if (line == nullptr) return false;
    const char* p = line;
    const char* end = line + length;
    const char* token;
    size_t n;

    // Row number and its colon.
    if (!tcpTableToken(p, end, token, n) || n < 2 || token[n - 1] != ':') return false;
    for (size_t i = 0; i + 1 < n; ++i) {
        if (token[i] < '0' || token[i] > '9') return false;
    }
    Entry e{};
    if (!tcpTableToken(p, end, token, n) || !tcpTableEndpoint(token, n, e.local)) return false;
    if (!tcpTableToken(p, end, token, n) || !tcpTableEndpoint(token, n, e.remote)) return false;
    uint32_t state = 0;
    if (!tcpTableToken(p, end, token, n) || n != 2 || !tcpTableHex(token, 2, state)) return false;
    e.state = state;
    // Queues, timer, retransmissions.
    if (!tcpTableToken(p, end, token, n) || !tcpTableHexPair(token, n)) return false;
    if (!tcpTableToken(p, end, token, n) || !tcpTableHexPair(token, n)) return false;
    uint32_t ignored = 0;
    if (!tcpTableToken(p, end, token, n) || n > 8 || !tcpTableHex(token, n, ignored)) return false;
    // The owner, in decimal.
    if (!tcpTableToken(p, end, token, n) || n > 10) return false;
    uint64_t uid = 0;
    for (size_t i = 0; i < n; ++i) {
        if (token[i] < '0' || token[i] > '9') return false;
        uid = uid * 10 + static_cast<uint64_t>(token[i] - '0');
    }
    if (uid > 0xFFFFFFFFULL) return false;
    e.uid = static_cast<uid_t>(uid);
    out = e;
    return true;
}

bool CTcpSocketOwner::FindInTable(const char* data, size_t size, const Endpoint& socketEnd,
                                  const Endpoint& peerEnd, uid_t& uid)
{
    if (data == nullptr) return false;
    TcpTableScan scan(socketEnd, peerEnd);
    if (scan.Feed(data, size) || scan.Finish()) {
        uid = scan.Uid();
        return true;
    }
    return false;
}

int CTcpSocketOwner::scanTable(const std::string& path, const Endpoint& socketEnd,
                               const Endpoint& peerEnd, bool& found, uid_t& uid) const
{
    found = false;
    CScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) return errno;
    TcpTableScan scan(socketEnd, peerEnd);
    // The table can be long on a busy machine: read it in pieces, never whole.
    char chunk[TCP_TABLE_READ_CHUNK];
    for (;;) {
        ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) break;
        if (scan.Feed(chunk, static_cast<size_t>(n))) break;
    }
    if (scan.Finish()) {
        found = true;
        uid = scan.Uid();
    }
    return 0;
}

int CTcpSocketOwner::FindOwner(const sockaddr_storage& socketEnd,
                               const sockaddr_storage& peerEnd, uid_t& uid) const
{
    Endpoint own{};
    Endpoint peer{};
    if (!ToEndpoint(socketEnd, own) || !ToEndpoint(peerEnd, peer)) return EAFNOSUPPORT;
    // Only a live socket settles it: a miss may also mean that the kernel lacks its TCP
    // diag handler (it then answers ENOENT too), so the tables decide every other case.
    if (m_useKernelQuery && QueryKernel(own, peer, uid) == 0) return 0;
    return ReadTables(own, peer, uid);
}

int CTcpSocketOwner::ParseDiagAnswer(const unsigned char* data, size_t size, uint32_t sequence,
                                     const Endpoint& socketEnd, const Endpoint& peerEnd,
                                     uid_t& uid)
{
    if (data == nullptr) return size == 0 ? EAGAIN : EBADMSG;
    size_t at = 0;
    while (size - at >= NLMSG_HDRLEN) {
        nlmsghdr header;
        std::memcpy(&header, data + at, sizeof header);
        if (header.nlmsg_len < NLMSG_HDRLEN || header.nlmsg_len > size - at) return EBADMSG;
        const unsigned char* payload = data + at + NLMSG_HDRLEN;
        const size_t payloadSize = header.nlmsg_len - NLMSG_HDRLEN;
        if (header.nlmsg_seq == sequence) {
            if (header.nlmsg_type == NLMSG_ERROR) {
                if (payloadSize < sizeof(nlmsgerr)) return EBADMSG;
                nlmsgerr error;
                std::memcpy(&error, payload, sizeof error);
                // The kernel sends errors negated; 0 would be an acknowledgement, not asked for.
                return error.error < 0 && error.error > -4096 ? -error.error : EBADMSG;
            }
            if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY) {
                if (payloadSize < sizeof(inet_diag_msg)) return EBADMSG;
                inet_diag_msg answer;
                std::memcpy(&answer, payload, sizeof answer);
                Endpoint own{};
                Endpoint peer{};
                if (!diagEndpoint(answer.idiag_family, answer.id.idiag_src, answer.id.idiag_sport, own) ||
                    !diagEndpoint(answer.idiag_family, answer.id.idiag_dst, answer.id.idiag_dport, peer)) {
                    return EBADMSG;
                }
                // The lookup falls back to a listener on the port when no connection matches.
                if (!(own == socketEnd) || !(peer == peerEnd)) return ENOENT;
                if (answer.idiag_state == STATE_SYN_RECV) return EINPROGRESS;
                if (answer.idiag_state != STATE_ESTABLISHED) return ENOENT;
                uid = static_cast<uid_t>(answer.idiag_uid);
                return 0;
            }
        }
        const size_t step = NLMSG_ALIGN(header.nlmsg_len);
        if (step >= size - at) break;
        at += step;
    }
    return EAGAIN;
}

int CTcpSocketOwner::QueryKernel(const Endpoint& socketEnd, const Endpoint& peerEnd,
                                 uid_t& uid) const
{
    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 lookup;
    } request{};
    const uint32_t sequence = g_diagSequence.fetch_add(1, std::memory_order_relaxed) + 1;
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = sequence;
    inet_diag_req_v2& lookup = request.lookup;
    lookup.sdiag_protocol = IPPROTO_TCP;
    lookup.idiag_states = ~0U;
    lookup.id.idiag_sport = htons(socketEnd.port);
    lookup.id.idiag_dport = htons(peerEnd.port);
    lookup.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    lookup.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    // An IPv4 connection is looked up as IPv4 even when a dual-stack IPv6 socket holds it:
    // the kernel finds both kinds by their IPv4 ends.
    if (diagIsMapped(socketEnd) && diagIsMapped(peerEnd)) {
        lookup.sdiag_family = AF_INET;
        std::memcpy(&lookup.id.idiag_src[0], socketEnd.address + 12, 4);
        std::memcpy(&lookup.id.idiag_dst[0], peerEnd.address + 12, 4);
    } else {
        lookup.sdiag_family = AF_INET6;
        std::memcpy(lookup.id.idiag_src, socketEnd.address, 16);
        std::memcpy(lookup.id.idiag_dst, peerEnd.address, 16);
    }

    CScopedFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!fd.valid()) return errno;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof kernel) < 0) {
        return errno;
    }
    // One answer: the socket's record or an error, then nothing more.
    alignas(nlmsghdr) unsigned char answer[1024];
    for (;;) {
        pollfd waiting{fd.get(), POLLIN, 0};
        const int ready = ::poll(&waiting, 1, DIAG_ANSWER_TIMEOUT_MS);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return errno;
        if (ready == 0) return ETIMEDOUT;
        sockaddr_nl sender{};
        socklen_t senderLength = sizeof sender;
        const ssize_t got = ::recvfrom(fd.get(), answer, sizeof answer, 0,
                                       reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        // Only the kernel's answers count; another process may write to our port.
        if (senderLength < sizeof sender || sender.nl_pid != 0) continue;
        const int rc = ParseDiagAnswer(answer, static_cast<size_t>(got), sequence, socketEnd,
                                       peerEnd, uid);
        if (rc != EAGAIN) return rc;
    }
}

int CTcpSocketOwner::ReadTables(const Endpoint& own, const Endpoint& peer, uid_t& uid) const
{
    // An IPv4 connection is in tcp, unless the listener is a dual-stack IPv6 socket: then
    // its side is in tcp6 with mapped addresses.
    int firstError = 0;
    for (const char* table : {"/net/tcp", "/net/tcp6"}) {
        bool found = false;
        int err = scanTable(m_procRoot + table, own, peer, found, uid);
        if (err == 0 && found) return 0;
        // A kernel without IPv6 has no tcp6.
        if (err != 0 && err != ENOENT && firstError == 0) firstError = err;
    }
    return firstError != 0 ? firstError : ENOENT;
}
