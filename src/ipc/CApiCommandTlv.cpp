// Agent command message. See CApiCommandTlv.h.
#include "ipc/CApiCommandTlv.h"

// Builds and reads the agent's commands on top of CIPCTLV, with one optional string as payload.
// The constructors differ in routing: none, a response cookie, or the routing of a received
// request. Every constructor leaves its outcome in result, and an error from the base class is
// never overwritten by the id check.
CApiCommandTlv::CApiCommandTlv(long& result, IPC_MESSAGE_ID id)
    : CIPCTLV(result, id, IPC_MESSAGE_TYPE_REQUEST, nullptr)
{
    if (result == 0) result = validateMessageId(id);
}

CApiCommandTlv::CApiCommandTlv(long& result, IPC_MESSAGE_ID id, IIpcResponseCB* responseCookie)
    : CIPCTLV(result, id, IPC_MESSAGE_TYPE_REQUEST, responseCookie, nullptr)
{
    if (result == 0) result = validateMessageId(id);
}

CApiCommandTlv::CApiCommandTlv(long& result, IPC_MESSAGE_ID id, const CIpcResponseInfo& request)
    : CIPCTLV(result, id, IPC_MESSAGE_TYPE_REQUEST, request, nullptr)
{
    if (result == 0) result = validateMessageId(id);
}

CApiCommandTlv::CApiCommandTlv(long& result, const CIpcMessage& message, IPC_MESSAGE_ID expectedId)
    : CIPCTLV(result, message, nullptr)
{
    if (result != 0) return;
    // The three tests share one error code. A host-selection message (22) read with expectedId 20
    // passes the first two and fails the last.
    if (validateMessageId(GetMessageId()) != 0 || GetMessageType() != IPC_MESSAGE_TYPE_REQUEST ||
        GetMessageId() != expectedId)
        result = TLV_ERROR_BAD_PARAMETER;
}

long CApiCommandTlv::validateMessageId(IPC_MESSAGE_ID id)
{
    switch (id) {
    case IPC_MESSAGE_ID_API_CONNECT_REQUEST:
    case IPC_MESSAGE_ID_HOST_SELECTION:
    case IPC_MESSAGE_ID_CERT_EXPIRY_WARNING:
        return 0;
    default:
        return TLV_ERROR_BAD_PARAMETER;
    }
}

long CApiCommandTlv::SetStringParam(const std::string& param)
{
    return addStringValue(ATTR_STRING_PARAM, param);
}

long CApiCommandTlv::GetStringParam(std::string& param) const
{
    return getStringValue(ATTR_STRING_PARAM, param, 0);
}
