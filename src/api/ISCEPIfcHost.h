// What the API's SCEP handler (SCEPIfc) needs of the API core and the agent link: notices,
// prompts, the enrollment-prompt operating-mode bit, disconnect, the enrolled certificate,
// and sending a message to the agent. SCEPIfcCoreHost implements it over ClientIfcInternal
// and AgentIfc; tests give a recording double. SCEPIfc calls the sending operation with its
// own lock held (it only queues) and every other operation without it.
#pragma once

#include <memory>
#include <string>

#include "vpnapi/ApiTypes.h"

class CertObj;
class CIpcMessage;
class ConnectPromptInfo;

class ISCEPIfcHost
{
public:
    virtual ~ISCEPIfcHost() = default;

    virtual void notice(const std::string& text, MessageType type) = 0;
    // Queues a copy of the prompt set for the application; its answer comes back to the
    // handler (ProcessSCEPInfoFromPrompt or ProcessCancelledPrompt), never to the gateway.
    virtual long setUserPrompt(ConnectPromptInfo& prompt) = 0;
    // The request of the handler's prompt is gone: the prompt is withdrawn, undelivered or
    // forgotten, so that nothing answers it. A host without a prompt queue has none to
    // withdraw.
    virtual void withdrawUserPrompt() {}
    virtual void disconnect() = 0;
    virtual void setOperatingMode(OperatingMode mode) = 0;
    virtual void unsetOperatingMode(OperatingMode mode) = 0;
    // Takes over the certificate object of a freshly imported certificate.
    virtual void setEnrollClientCert(std::unique_ptr<CertObj> cert) = 0;
    // Queues a copy of the message for the agent; does not wait.
    virtual long SendIpcMessageToAgent(const CIpcMessage& message) = 0;
};
