// Name look-ups that never keep their caller past a time limit. The system resolver cannot
// be interrupted, so each look-up runs on a thread of its own and the caller waits for its
// answer until the deadline; a caller that stops waiting leaves the thread to finish alone,
// and its late answer is dropped. The look-up thread touches only the state it shares with
// the caller (no log, no caller memory), so it may outlive the caller safely; the caller
// logs the answer as the blocking forms of CSocketSupportBase would.
// A caller that must also stop at a cancel descriptor of its own hands it in: the look-up
// thread then signals a self-pipe of that look-up (non-blocking, close-on-exec, part of the
// shared state), and the caller polls the pipe and the cancel descriptor.
// At most a cap of look-up threads run at once (the abandoned ones included): past it a
// look-up fails at once with GLOBAL_ERROR_RESOURCE_NOT_AVAILABLE, logged. Once a look-up
// thread has started, the library stays mapped when an application unloads it, since that
// thread may still run its code.
// Static; any thread may call.
#pragma once

#include "common/StatusCodes.h"
#include "net/CSocketSupportBase.h"

#include <chrono>
#include <string>

class CTimedNameLookup
{
public:
    // The first address of the family (CSocketSupportBase::getHostIPAddrByName) or its
    // failure; timeoutStatus when no answer came within the limit;
    // GLOBAL_ERROR_RESOURCE_NOT_AVAILABLE when the cap of running look-ups is reached.
    static long LookupAddress(const std::string& host, bool ipv6, std::chrono::milliseconds limit, long timeoutStatus,
                              CIPAddr& out);
    // The forward look-up's own answer, unlogged, for a caller that logs it in its own words;
    // timeoutStatus and the cap as above. The wait also ends, with cancelStatus, when
    // cancelFd (-1: none) becomes readable; the look-up then finishes alone.
    static long LookupAddressAnswer(const std::string& host, bool ipv6, std::chrono::milliseconds limit,
                                    long timeoutStatus, int cancelFd, long cancelStatus,
                                    CSocketSupportBase::HostAddressAnswer& out);
    // The name of an address (CSocketSupportBase::getHostName), as above.
    static long LookupName(const CIPAddr& address, unsigned short port, std::chrono::milliseconds limit,
                           long timeoutStatus, std::string& out);

    static constexpr unsigned int DEFAULT_MAX_RUNNING_LOOKUPS = 16;

    // Look-up threads still running, those whose callers gave up included.
    static unsigned int RunningLookups();
    // The cap on running look-up threads (tests lower it).
    static void SetMaxRunningLookups(unsigned int cap);
};
