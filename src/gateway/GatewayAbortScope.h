// Lets a check end the dialogue's requests for as long as the scope lives: a cancel or stop
// of the owner, or the bound of a request that must not hold its caller (a logout). The
// check is installed on the dialogue's transport and the one it replaced is put back at the
// end, so a scope may open inside another. Connect thread only, like the dialogue.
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
    std::function<bool()> m_replaced;
};
