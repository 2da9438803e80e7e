// What the gateway dialogue asks of its owner (the connection manager) on the connect
// thread: beyond the transport's untrusted-certificate question, telling the agent which
// host is about to be contacted (and taking its answer into the attempt record), telling
// it which gateway address was accepted, the captive-portal notice text, and when the
// posture token poll runs.
#pragma once

#include "gateway/ITransportCB.h"

#include <string>

class CIPAddr;

class IConnectIfcCB : public ITransportCB
{
public:
    ~IConnectIfcCB() override = default;

    // CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT when the agent refuses the host.
    virtual long NotifyAgentOfConnectHostCB(const std::string& host, bool redirected) = 0;
    virtual long NotifyAgentOfAcceptableServerCert(const CIPAddr& address) = 0;
    virtual std::string GetCaptivePortalDetectedMsg() = 0;
    // The posture token poll started (true) or ended (false); the owner keeps a mirror that
    // other threads may read.
    virtual void PVHTokenPollChanged(bool polling) { (void)polling; }
};
