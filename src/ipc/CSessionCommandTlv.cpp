// Session commands. See CSessionCommandTlv.h.
#include "ipc/CSessionCommandTlv.h"

// Builds and checks session commands that consist of a header alone. Both constructors report
// through result, keep an error the base already set, and rely on validateMessageId for the ids
// allowed.
CSessionCommandTlv::CSessionCommandTlv(long& result, IPC_MESSAGE_ID id)
    : CIPCTLV(result, id, IPC_MESSAGE_TYPE_SESSION_COMMAND, nullptr)
{
    if (result == 0) result = validateMessageId(id);
}

CSessionCommandTlv::CSessionCommandTlv(long& result, const CIpcMessage& message,
                                       IPC_MESSAGE_ID expectedId)
    : CIPCTLV(result, message, nullptr)
{
    if (result != 0) return;
    // The id must be a command as well as equal expectedId, so passing expectedId 16 cannot admit
    // a session-information message.
    if (validateMessageId(GetMessageId()) != 0 ||
        GetMessageType() != IPC_MESSAGE_TYPE_SESSION_COMMAND || GetMessageId() != expectedId)
        result = TLV_ERROR_BAD_PARAMETER;
}

long CSessionCommandTlv::validateMessageId(IPC_MESSAGE_ID id)
{
    switch (id) {
    case IPC_MESSAGE_ID_SESSION_RESET_STATISTICS:
    case IPC_MESSAGE_ID_SESSION_DISCONNECT:
        return 0;
    default:
        return TLV_ERROR_BAD_PARAMETER;
    }
}
