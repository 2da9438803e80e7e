// Name look-ups that never keep their caller past a time limit. The system resolver cannot
// be interrupted, so each look-up runs on a thread of its own and the caller waits for its
// answer until the deadline; a caller that stops waiting leaves the thread to finish alone,
// and its late answer is dropped. The look-up thread touches only the state it shares with
// the caller (no log, no caller memory), so it may outlive the caller safely; the caller
// logs the answer as the blocking forms of CSocketSupportBase would.
// At most a cap of look-up threads run at once (the abandoned ones included): past it a
// look-up fails at once with GLOBAL_ERROR_RESOURCE_NOT_AVAILABLE, logged. Once a look-up
// thread has started, the library stays mapped when an application unloads it, since that
// thread may still run its code.
// Static; any thread may call.
#pragma once

#include "common/StatusCodes.h"

#include <chrono>
#include <string>

class CIPAddr;

class CTimedNameLookup
{
public:
    // The first address of the family (CSocketSupportBase::getHostIPAddrByName) or its
    // failure; timeoutStatus when no answer came within the limit;
    // GLOBAL_ERROR_RESOURCE_NOT_AVAILABLE when the cap of running look-ups is reached.
    static long LookupAddress(const std::string& host, bool ipv6, std::chrono::milliseconds limit, long timeoutStatus,
                              CIPAddr& out);
    // The name of an address (CSocketSupportBase::getHostName), as above.
    static long LookupName(const CIPAddr& address, unsigned short port, std::chrono::milliseconds limit,
                           long timeoutStatus, std::string& out);

    static constexpr unsigned int DEFAULT_MAX_RUNNING_LOOKUPS = 16;

    // Look-up threads still running, those whose callers gave up included.
    static unsigned int RunningLookups();
    // The cap on running look-up threads (tests lower it).
    static void SetMaxRunningLookups(unsigned int cap);
};
