// SCEP host notice (id 31, type 7): the library gives the agent the SCEP host to enroll
// against; nothing answers it. The host URL is no secret, so the message is not protected.
// A message object belongs to one thread at a time.
#pragma once

#include <string>

#include "ipc/CIPCTLV.h"

class NotifyAgentTlv : public CIPCTLV
{
public:
    enum Attribute : unsigned short {
        ATTR_SCEP_HOST_URL = 2,
    };

    NotifyAgentTlv(long& result, IPC_MESSAGE_ID id);
    NotifyAgentTlv(long& result, IPC_MESSAGE_ID id, IIpcResponseCB* cookie);
    NotifyAgentTlv(long& result, IPC_MESSAGE_ID id, const CIpcResponseInfo& request);
    // A received message: id 31 and masked type 7, else BAD_PARAMETER.
    NotifyAgentTlv(long& result, const CIpcMessage& message, IPC_MESSAGE_ID id);
    ~NotifyAgentTlv() override = default;

    static long validateMessageId(IPC_MESSAGE_ID id);

    long SetSCEPHostUrl(const std::string& url);
    long GetSCEPHostUrl(std::string& url) const;

private:
    void checkBuilt(long& result, IPC_MESSAGE_ID id);
};
