// Session commands to the agent (type 6): reset the statistics (id 10) and disconnect the
// tunnel (id 11). The id is the command, so the message is a header without body. Built by
// any thread and handed to the IPC thread's queue; the agent expects no response.
#pragma once

#include "ipc/CIPCTLV.h"

class CSessionCommandTlv : public CIPCTLV
{
public:
    // No response expected; an id other than 10 or 11 gives TLV_ERROR_BAD_PARAMETER.
    CSessionCommandTlv(long& result, IPC_MESSAGE_ID id);
    // Reading: id 10 or 11 equal to expectedId and masked type 6, else TLV_ERROR_BAD_PARAMETER.
    CSessionCommandTlv(long& result, const CIpcMessage& message, IPC_MESSAGE_ID expectedId);
    ~CSessionCommandTlv() override = default;

    // 0 for ids 10 and 11; TLV_ERROR_BAD_PARAMETER for any other.
    static long validateMessageId(IPC_MESSAGE_ID id);
};
