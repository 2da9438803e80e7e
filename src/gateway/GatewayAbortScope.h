// Lets a cancel or stop of the owner end the dialogue's requests for as long as the scope
// lives: the check is installed on the dialogue's transport and removed again at the end.
// Connect thread only, like the dialogue.
#pragma once

#include "gateway/ConnectIfc.h"

#include <functional>

class GatewayAbortScope
{
public:
    GatewayAbortScope(ConnectIfc& dialogue, std::function<bool()> abortCheck);
    ~GatewayAbortScope();
    GatewayAbortScope(const GatewayAbortScope&) = delete;
    GatewayAbortScope& operator=(const GatewayAbortScope&) = delete;

private:
    ConnectIfc& m_dialogue;
};
