// Callback of a client IPC transport (the library's IPC thread): received messages, the
// outcome of its own message-type negotiation, and notices of other applications'
// negotiation at the depot. Called on the thread of the transport's execution context,
// under the rules of IIpcTransportBaseCB.
#pragma once

#include "ipc/IIpcTransportBaseCB.h"

#include <string>

class IIpcTransportCB : public IIpcTransportBaseCB
{
public:
    // The depot's answer to negotiateMessageTypes (result 0), or the failure that ended
    // reading while the answer was awaited (bitmap 0 and whatever the failed message gave).
    virtual void OnNegotiateMessageTypesComplete(long result, unsigned int bitmap,
                                                 const std::string& application,
                                                 unsigned int activeClientPolicy,
                                                 unsigned int sameApplicationCount,
                                                 void* context) = 0;
    // Another application negotiated (or left: bitmap 0, or all ones for the master).
    virtual void OnOtherApplicationNegotiation(unsigned int bitmap,
                                               const std::string& application,
                                               void* context) = 0;
    ~IIpcTransportCB() override = default;
};
