// Whether the system log's socket is there to take a record. The C library's syslog, while
// no socket exists at the log's path, makes a socket, fails to connect it and closes it
// again for every record (and asks for the process id first): the record is dropped all
// the same. Asking whether the path exists is one call instead of four. Once the socket
// has been seen, the answer stays yes without asking again, and syslog keeps (and renews)
// its own connection exactly as before; until then each record asks anew, so a log daemon
// started later receives every record written after its socket appears.
// Any thread; the one flag is atomic. Trivially destructible, so the process-wide watch is
// still usable by records written while static objects are being destroyed at exit.
#pragma once

#include <atomic>

class CLogSocketWatch
{
public:
    // socketPath must outlive the watch (the process-wide one is given a literal).
    explicit CLogSocketWatch(const char* socketPath);

    // True when a record handed to syslog now can reach the log's socket.
    bool MayReach();

private:
    const char* const m_socketPath;
    std::atomic<bool> m_seen{false};
};
