// Connect failure (id 30, type 3): why a connect that the agent ran failed. The IPC thread
// reads it and keeps the reason until the client API reports the disconnected state.
#pragma once

#include <cstdint>

#include "ipc/CIPCTLV.h"

// Reason of a failed agent-side connect; 0 when there is none.
enum CONNECT_FAILURE_REASON : uint32_t {
    CONNECT_FAILURE_REASON_NONE = 0,
    CONNECT_FAILURE_REASON_GATEWAY_UNREACHABLE = 1,
};

class CConnectFailureTlv : public CIPCTLV
{
public:
    enum Attribute : unsigned short { ATTR_FAILURE_REASON = 1 };

    // No response expected.
    explicit CConnectFailureTlv(long& result);
    // Reading: id 30 and masked type 3, else TLV_ERROR_BAD_PARAMETER.
    CConnectFailureTlv(long& result, const CIpcMessage& message);
    ~CConnectFailureTlv() override = default;

    // 4 bytes in host order; the output is written only when read.
    long SetFailureReason(CONNECT_FAILURE_REASON reason);
    long GetFailureReason(CONNECT_FAILURE_REASON& reason) const;
};
