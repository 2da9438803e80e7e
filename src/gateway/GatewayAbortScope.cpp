// Abort check of the dialogue's requests for one scope. See GatewayAbortScope.h.
#include "gateway/GatewayAbortScope.h"

#include "gateway/CTransport.h"

#include <utility>

GatewayAbortScope::GatewayAbortScope(ConnectIfc& dialogue, std::function<bool()> abortCheck) : m_dialogue(dialogue)
{
    if (CTransport* transport = m_dialogue.getTransport()) {
        m_replaced = transport->SetAbortCheck(std::move(abortCheck));
    }
}

GatewayAbortScope::~GatewayAbortScope()
{
    if (CTransport* transport = m_dialogue.getTransport()) {
        transport->SetAbortCheck(std::move(m_replaced));
    }
}
