// The API core's side of the SCEP handler. See SCEPIfcCoreHost.h.
#include "api/SCEPIfcCoreHost.h"

#include "api/ClientIfcInternal.h"
#include "api/SCEPIfcStatusCodes.h"
#include "certs/CertObj.h"
#include "ipc/AgentIfc.h"

// Passes what the SCEP handler asks of its host on to the API core, or to the core's agent link
// for IPC messages, and hands back unchanged the status where there is one. The core is held by
// reference, so it must outlive this object.
SCEPIfcCoreHost::SCEPIfcCoreHost(ClientIfcInternal& core) : m_core(core) {}

SCEPIfcCoreHost::~SCEPIfcCoreHost() = default;

void SCEPIfcCoreHost::notice(const std::string& text, MessageType type)
{
    m_core.notice(text, type, false, false, false, false);
}

long SCEPIfcCoreHost::setUserPrompt(ConnectPromptInfo& prompt)
{
    return m_core.setEnrollmentPrompt(prompt);
}

void SCEPIfcCoreHost::withdrawUserPrompt()
{
    m_core.withdrawEnrollmentPrompt();
}

void SCEPIfcCoreHost::disconnect()
{
    m_core.disconnect();
}

void SCEPIfcCoreHost::setOperatingMode(OperatingMode mode)
{
    m_core.setOperatingMode(mode);
}

void SCEPIfcCoreHost::unsetOperatingMode(OperatingMode mode)
{
    m_core.unsetOperatingMode(mode);
}

void SCEPIfcCoreHost::setEnrollClientCert(std::unique_ptr<CertObj> cert)
{
    std::lock_guard<std::mutex> guard(m_certLock);
    // The certificate object held before is destroyed by this assignment, still under the lock; a
    // null argument just empties the slot.
    m_enrolledCert = std::move(cert);
}

long SCEPIfcCoreHost::SendIpcMessageToAgent(const CIpcMessage& message)
{
    AgentIfc* agent = m_core.getAgentIfc(true);
    if (agent == nullptr) return SCEPIFC_ERROR_NOT_INITIALIZED;
    return agent->SendIpcMessageToAgent(message);
}
