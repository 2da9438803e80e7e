// Reads socket owners from the kernel's TCP tables; see CTcpSocketOwner.h.
#include "platform/CTcpSocketOwner.h"

#include "platform/CScopedFd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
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
            entry.state != CTcpSocketOwner::STATE_TIME_WAIT && entry.local == m_socketEnd &&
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

}  // namespace

CTcpSocketOwner::CTcpSocketOwner(std::string procRoot) : m_procRoot(std::move(procRoot)) {}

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
