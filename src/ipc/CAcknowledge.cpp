// Acknowledgement message. See CAcknowledge.h.
#include "ipc/CAcknowledge.h"

// Builds and reads acknowledgement messages as a thin layer over CIPCTLV. Two constructors start a
// message under an acknowledgement id, a third parses a received one, and the accessors store or
// fetch its two numeric attributes. Each constructor reports through result, so a caller must find
// 0 there before using the object.
CAcknowledge::CAcknowledge(long& result, IPC_MESSAGE_ID id, IIpcResponseCB* responseCookie)
    : CIPCTLV(result, id, IPC_MESSAGE_TYPE_ACKNOWLEDGE, responseCookie, nullptr)
{
    if (result == 0) result = validateMessageId(id);
}

CAcknowledge::CAcknowledge(long& result, IPC_MESSAGE_ID id, const CIpcResponseInfo& request)
    : CIPCTLV(result, id, IPC_MESSAGE_TYPE_ACKNOWLEDGE, request, nullptr)
{
    if (result == 0) result = validateMessageId(id);
}

CAcknowledge::CAcknowledge(long& result, const CIpcMessage& message, IPC_MESSAGE_ID expectedId)
    : CIPCTLV(result, message, nullptr)
{
    // A failure in the base class keeps its own code; id and type are examined only after it
    // succeeded.
    if (result != 0) return;
    // The membership test matters beside the equality test: with expectedId 20, a message carrying
    // 20 is still refused.
    if (validateMessageId(GetMessageId()) != 0 || GetMessageType() != IPC_MESSAGE_TYPE_ACKNOWLEDGE ||
        GetMessageId() != expectedId)
        result = TLV_ERROR_BAD_PARAMETER;
}

long CAcknowledge::validateMessageId(IPC_MESSAGE_ID id)
{
    switch (id) {
    case IPC_MESSAGE_ID_START_PARAMETERS_ACK:
    case IPC_MESSAGE_ID_GENERIC_ACK:
    case IPC_MESSAGE_ID_INCAPABLE_ACK:
    case IPC_MESSAGE_ID_PREFERENCE_UPDATE_ACK:
        return 0;
    default:
        return TLV_ERROR_BAD_PARAMETER;
    }
}

long CAcknowledge::setAckValue(int value)
{
    return addNumericValue<int>(ATTR_ACK_VALUE, value);
}

long CAcknowledge::getAckValue(int& value) const
{
    return getNumericValue(ATTR_ACK_VALUE, value);
}

long CAcknowledge::setSystemErrorValue(unsigned int value)
{
    return addNumericValue<unsigned int>(ATTR_SYSTEM_ERROR_VALUE, value);
}

long CAcknowledge::getSystemErrorValue(unsigned int& value) const
{
    return getNumericValue(ATTR_SYSTEM_ERROR_VALUE, value);
}
