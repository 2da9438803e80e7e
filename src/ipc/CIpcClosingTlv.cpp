// Closing notice. See CIpcClosingTlv.h.
#include "ipc/CIpcClosingTlv.h"

CIpcClosingTlv::CIpcClosingTlv(long& result)
    : CIPCTLV(result, IPC_MESSAGE_ID_IPC_CLOSING, IPC_MESSAGE_TYPE_LINK_CONTROL, nullptr)
{
}

CIpcClosingTlv::CIpcClosingTlv(long& result, const CIpcMessage& message)
    : CIPCTLV(result, message, nullptr)
{
    // The base status is kept when the body was refused; the check below can only turn a 0 into
    // TLV_ERROR_BAD_PARAMETER, for a well-formed message of another kind.
    if (result != 0) return;
    if (GetMessageId() != IPC_MESSAGE_ID_IPC_CLOSING ||
        GetMessageType() != IPC_MESSAGE_TYPE_LINK_CONTROL)
        result = TLV_ERROR_BAD_PARAMETER;
}

long CIpcClosingTlv::SetExitStatus(int status)
{
    return addNumericValue<int>(ATTR_EXIT_STATUS, status);
}

long CIpcClosingTlv::GetExitStatus(int& status) const
{
    return getNumericValue(ATTR_EXIT_STATUS, status);
}
