// Connect-failure message. See CConnectFailureTlv.h.
#include "ipc/CConnectFailureTlv.h"

// Carries one 32-bit reason under a fixed id and type: one constructor stamps that pair, the other
// insists on it when reading.
CConnectFailureTlv::CConnectFailureTlv(long& result)
    : CIPCTLV(result, IPC_MESSAGE_ID_CONNECT_FAILURE, IPC_MESSAGE_TYPE_NOTICE, nullptr)
{
}

CConnectFailureTlv::CConnectFailureTlv(long& result, const CIpcMessage& message)
    : CIPCTLV(result, message, nullptr)
{
    // Keeps the base class's own error from being overwritten by the mismatch code.
    if (result != 0) return;
    if (GetMessageId() != IPC_MESSAGE_ID_CONNECT_FAILURE ||
        GetMessageType() != IPC_MESSAGE_TYPE_NOTICE)
        result = TLV_ERROR_BAD_PARAMETER;
}

long CConnectFailureTlv::SetFailureReason(CONNECT_FAILURE_REASON reason)
{
    return addNumericValue<uint32_t>(ATTR_FAILURE_REASON, reason);
}

long CConnectFailureTlv::GetFailureReason(CONNECT_FAILURE_REASON& reason) const
{
    uint32_t value = 0;
    long rc = getNumericValue(ATTR_FAILURE_REASON, value);
    // The fixed uint32_t base makes the cast valid even for numbers that have no enumerator.
    if (rc == 0) reason = static_cast<CONNECT_FAILURE_REASON>(value);
    return rc;
}
