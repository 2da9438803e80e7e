// Local-LAN access message. See CLocalLAN.h.
#include "ipc/CLocalLAN.h"

// Builds or reads a message whose only attribute is a 16-bit flag. The building constructors fix
// the id and type that the reading constructor demands, so result has to be checked before the
// flag is read.
CLocalLAN::CLocalLAN(long& result, IIpcResponseCB* responseCookie)
    : CIPCTLV(result, IPC_MESSAGE_ID_LOCAL_LAN, IPC_MESSAGE_TYPE_REQUEST, responseCookie, nullptr)
{
}

CLocalLAN::CLocalLAN(long& result, const CIpcResponseInfo& request)
    : CIPCTLV(result, IPC_MESSAGE_ID_LOCAL_LAN, IPC_MESSAGE_TYPE_REQUEST, request, nullptr)
{
}

CLocalLAN::CLocalLAN(long& result, const CIpcMessage& message) : CIPCTLV(result, message, nullptr)
{
    // Keeps the base's own error, which the check below could otherwise replace.
    if (result != 0) return;
    if (GetMessageId() != IPC_MESSAGE_ID_LOCAL_LAN || GetMessageType() != IPC_MESSAGE_TYPE_REQUEST)
        result = TLV_ERROR_BAD_PARAMETER;
}

long CLocalLAN::SetLocalLANFlag(unsigned short flag)
{
    return AddAttribute(ATTR_LOCAL_LAN_FLAG, flag);
}

long CLocalLAN::GetLocalLANFlag(unsigned short& flag) const
{
    return GetInfoByType(ATTR_LOCAL_LAN_FLAG, flag, 0);
}
