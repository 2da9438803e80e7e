// The agent's commands to the library (type 12): connect (id 20), choose a host (id 22, which
// the library answers with the chosen host name) and a client certificate about to expire
// (id 34, carrying its thumbprint). Read and answered on the IPC thread.
#pragma once

#include <string>

#include "ipc/CIPCTLV.h"

class CApiCommandTlv : public CIPCTLV
{
public:
    enum Attribute : unsigned short { ATTR_STRING_PARAM = 1 };

    // The id must be 20, 22 or 34, else TLV_ERROR_BAD_PARAMETER. No response expected.
    CApiCommandTlv(long& result, IPC_MESSAGE_ID id);
    // A request; the cookie routes the response back.
    CApiCommandTlv(long& result, IPC_MESSAGE_ID id, IIpcResponseCB* responseCookie);
    // The answer to a received command, with its routing.
    CApiCommandTlv(long& result, IPC_MESSAGE_ID id, const CIpcResponseInfo& request);
    // Reading: the id must be a command id equal to expectedId and the masked type 12,
    // else TLV_ERROR_BAD_PARAMETER.
    CApiCommandTlv(long& result, const CIpcMessage& message, IPC_MESSAGE_ID expectedId);
    ~CApiCommandTlv() override = default;

    // 0 for ids 20, 22 and 34; TLV_ERROR_BAD_PARAMETER for any other.
    static long validateMessageId(IPC_MESSAGE_ID id);

    long SetStringParam(const std::string& param);
    long GetStringParam(std::string& param) const;
};
