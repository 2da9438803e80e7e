// Statistics message (id 4, type 8): the agent's session counters as one attribute holding
// a serialised CExtensibleStats. Read on the IPC thread; the agent pushes it while a tunnel
// is up and expects no response.
#pragma once

#include "ipc/CIPCTLV.h"

class CExtensibleStats;

class CStatisticsTlv : public CIPCTLV
{
public:
    enum Attribute : unsigned short { ATTR_STATISTICS = 1 };

    // The largest attribute a reader accepts: MAX_STATS records.
    static constexpr unsigned int MAX_STATISTICS_LENGTH = 1024;

    // No response expected.
    explicit CStatisticsTlv(long& result);
    // Reading: id 4 and masked type 8, else TLV_ERROR_BAD_PARAMETER.
    CStatisticsTlv(long& result, const CIpcMessage& message);
    ~CStatisticsTlv() override = default;

    // Appends the serialised set; more than MAX_STATS counters are refused.
    long SetStatisticsInfo(CExtensibleStats& stats);
    // Merges the records of the first attribute into the set. An absent attribute
    // (TLV_ERROR_NO_ATTRIBUTE), one longer than MAX_STATISTICS_LENGTH
    // (TLV_ERROR_INSUFFICIENT_BUFFER) or a malformed one leaves the set unchanged.
    long GetStatisticsInfo(CExtensibleStats& stats) const;
};
