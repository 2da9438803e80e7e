// Owner of a TCP socket of this network namespace. The agent link uses it before it trusts
// a local listener: the connection is identified by its two ends, and the listener's side
// of it names the user that created the listening socket (accepted sockets inherit it, also
// while they still wait in the accept queue).
//
// The kernel is asked for that one socket over NETLINK_SOCK_DIAG (an exact lookup by both
// ends). Its socket tables (<proc>/net/tcp and <proc>/net/tcp6) are the fallback: reading
// them makes the kernel walk every socket of the namespace, which costs far more than the
// rest of an attach on a busy machine. Every answer other than a live, fully established
// socket falls back to the tables, so the result is always the one the tables give.
//
// Only a connection that is still open settles its owner: an established socket, or a
// half-open request, which the tables show with its listener's user. A socket that has
// begun to close (FIN_WAIT1, FIN_WAIT2, CLOSE_WAIT, CLOSING, LAST_ACK, TIME_WAIT) is no
// answer: once its process has closed it the kernel keeps it as a leftover that shows uid 0
// whatever user opened it, and a client that sends and closes at once must not pass for
// root's.
//
// The tables and the netlink answer are outside input of a sort (any process can add rows
// by opening sockets), so both parsers take arbitrary bytes. Stateless; any thread may use
// it. The proc root is a constructor argument so tests can use fixture tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <sys/types.h>

class CTcpSocketOwner
{
public:
    // One end of a connection: the IPv6 address in network byte order (an IPv4 address in
    // its mapped form ::ffff:a.b.c.d, so both tables compare alike) and the port in host
    // order.
    struct Endpoint
    {
        unsigned char address[16];
        uint16_t port;
        bool operator==(const Endpoint&) const = default;
    };

    // One row of a table.
    struct Entry
    {
        Endpoint local;
        Endpoint remote;
        unsigned int state;  // the kernel's TCP state number
        uid_t uid;
    };

    // The kernel's TCP state numbers that settle an owner (see IsOwnedState).
    static constexpr unsigned int STATE_ESTABLISHED = 1;
    // A half-open request: the tables show its listener's user, the netlink answer uid 0.
    static constexpr unsigned int STATE_SYN_RECV = 3;
    // A leftover of a closed socket (also shown for FIN_WAIT2 once the socket is closed).
    static constexpr unsigned int STATE_TIME_WAIT = 6;

    // Whether a row in this state names the user of a live socket of the connection.
    static bool IsOwnedState(unsigned int state);
    // How long the netlink exchange waits for the kernel's answer (it comes at once).
    static constexpr int DIAG_ANSWER_TIMEOUT_MS = 1000;

    // With useKernelQuery false only the tables are read (tests with fixture tables).
    explicit CTcpSocketOwner(std::string procRoot = "/proc", bool useKernelQuery = true);

    // Owner uid of the socket whose own end is socketEnd and whose peer is peerEnd (both
    // AF_INET or AF_INET6 with their ports). 0; ENOENT when no table holds such a socket;
    // EAFNOSUPPORT for another family; else the errno of opening or reading a table.
    int FindOwner(const sockaddr_storage& socketEnd, const sockaddr_storage& peerEnd,
                  uid_t& uid) const;

    // The two ways FindOwner has. QueryKernel: 0 with the owner of a live established
    // socket; ENOENT when the kernel knows no such socket or only one that is closing;
    // EINPROGRESS for a connection the kernel shows half-open (no owner shown); else the
    // errno of the netlink exchange (EPROTONOSUPPORT where sock_diag is missing).
    // ReadTables: as FindOwner, from the tables alone.
    int QueryKernel(const Endpoint& socketEnd, const Endpoint& peerEnd, uid_t& uid) const;
    int ReadTables(const Endpoint& socketEnd, const Endpoint& peerEnd, uid_t& uid) const;

    // Walks the kernel's netlink answer to a lookup of the socket with those ends; the
    // result codes of QueryKernel, EBADMSG for bytes that do not parse, and EAGAIN when
    // the bytes hold no answer to sequence.
    static int ParseDiagAnswer(const unsigned char* data, size_t size, uint32_t sequence,
                               const Endpoint& socketEnd, const Endpoint& peerEnd, uid_t& uid);

    // The endpoint of an AF_INET or AF_INET6 address; false for another family.
    static bool ToEndpoint(const sockaddr_storage& address, Endpoint& out);
    // One line of a table without its line feed. The heading and anything malformed:
    // false. Addresses are read as the kernel prints them: each 32-bit word in hex, as the
    // word is held in this machine's memory.
    static bool ParseLine(const char* line, size_t length, Entry& out);
    // Searches a table's text for the live socket with those ends (rows of a closing
    // socket do not count); true with its uid.
    static bool FindInTable(const char* data, size_t size, const Endpoint& socketEnd,
                            const Endpoint& peerEnd, uid_t& uid);

private:
    // Scans one table file: 0 with found and uid set, or an errno value.
    int scanTable(const std::string& path, const Endpoint& socketEnd, const Endpoint& peerEnd,
                  bool& found, uid_t& uid) const;

    std::string m_procRoot;
    bool m_useKernelQuery;
};
