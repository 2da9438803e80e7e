// Name look-ups that never keep their caller past a time limit. The system resolver cannot
// be interrupted, so each look-up runs on a thread of its own and the caller waits for its
// answer until the deadline; a caller that stops waiting leaves the thread to finish alone,
// and its late answer is dropped. The look-up thread touches only the state it shares with
// the caller (no log, no caller memory), so it may outlive the caller safely; the caller
// logs the answer as the blocking forms of CSocketSupportBase would.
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
    // failure; timeoutStatus when no answer came within the limit.
    static long LookupAddress(const std::string& host, bool ipv6, std::chrono::milliseconds limit, long timeoutStatus,
                              CIPAddr& out);
    // The name of an address (CSocketSupportBase::getHostName), as above.
    static long LookupName(const CIPAddr& address, unsigned short port, std::chrono::milliseconds limit,
                           long timeoutStatus, std::string& out);

    // Look-up threads still running, those whose callers gave up included.
    static unsigned int RunningLookups();
};
