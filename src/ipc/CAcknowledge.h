// Acknowledgement (type 0, ids 3, 9, 12 and 18): the agent's answer to the start
// parameters (3) and the preference update (18), and the depot's incapable answer (12,
// value = the refused request's id). Read on the IPC thread.
#pragma once

#include "ipc/CIPCTLV.h"

class CAcknowledge : public CIPCTLV
{
public:
    enum Attribute : unsigned short {
        ATTR_ACK_VALUE = 1,
        ATTR_SYSTEM_ERROR_VALUE = 2,
    };

    CAcknowledge(long& result, IPC_MESSAGE_ID id, IIpcResponseCB* responseCookie);
    CAcknowledge(long& result, IPC_MESSAGE_ID id, const CIpcResponseInfo& request);
    // Reading: the id must be an acknowledgement id equal to expectedId, the masked type 0.
    CAcknowledge(long& result, const CIpcMessage& message, IPC_MESSAGE_ID expectedId);
    ~CAcknowledge() override = default;

    // 0 for ids 3, 9, 12 and 18; TLV_ERROR_BAD_PARAMETER for any other.
    static long validateMessageId(IPC_MESSAGE_ID id);

    long setAckValue(int value);
    long getAckValue(int& value) const;
    long setSystemErrorValue(unsigned int value);
    long getSystemErrorValue(unsigned int& value) const;
};
