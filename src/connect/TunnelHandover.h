// Hands a finished login to the agent: settles the profile the gateway configures, fills
// the start parameters (gateway URL and addresses, proxy, session cookie, configured
// modules and server-certificate thumbprint, client certificates, friendly host name,
// invoked-by code), sends them and waits for the tunnel. Also what a failed hand-over means
// for the user and for the gateway session (the failure table).
//
// Runs on the attempt's thread (the connect thread, or the caller's in the non-event
// model); no state of its own, no lock held while it waits.
#pragma once

#include "ipc/AgentIfc.h"

#include <string>

class ConnectMgr;

class TunnelHandover
{
public:
    // The user text and the logout reason of a failed hand-over, by its status.
    struct Failure
    {
        long status;
        const char* userText;
        const char* logoutReason;
    };
    static const Failure& failureOf(long status);

    explicit TunnelHandover(ConnectMgr& mgr);
    TunnelHandover(const TunnelHandover&) = delete;
    TunnelHandover& operator=(const TunnelHandover&) = delete;

    // 0 once the agent reports the tunnel connected.
    long run();
    // The client-certificate thumbprint the gateway's configuration names (empty if none).
    std::string clientAuthCertHash();

private:
    struct Profile
    {
        std::string name;
        std::string hash;
        std::string file;
        std::string current;  // the profile loaded now
        bool useLocal = false;
    };

    long settleProfile(Profile& profile);
    bool useLocalProfileAsAlternative(const Profile& profile);
    void fillGateway(AgentIfc::START_PARAMS& params, const Profile& profile);
    void fillProxy(AgentIfc::START_PARAMS& params);
    long fillCookie(AgentIfc::START_PARAMS& params);
    long fillConfiguration(AgentIfc::START_PARAMS& params);
    long fillCertificates(AgentIfc::START_PARAMS& params);
    long sendAndWait(const AgentIfc::START_PARAMS& params);

    ConnectMgr& m_mgr;
};
