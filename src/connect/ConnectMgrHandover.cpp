// The manager's hand-over operations, which the hand-over (TunnelHandover) carries out, and
// the tunnel wait it uses. Connect thread (or the caller's, in the non-event model).
#include "connect/ConnectMgr.h"

#include "connect/TunnelHandover.h"

long ConnectMgr::initiateTunnel()
{
    return TunnelHandover(*this).run();
}

std::string ConnectMgr::getClientAuthCertHash()
{
    return TunnelHandover(*this).clientAuthCertHash();
}

long ConnectMgr::waitTunnelInitiationCompletion(unsigned int ms)
{
    return m_tunnelInitEvent.wait(ms);
}

void ConnectMgr::setAlternativeProfileName(const std::string& name)
{
    m_alternativeProfileName = name;
}
