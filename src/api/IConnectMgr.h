// What the API core needs of the connection manager: starting, answering, cancelling and
// ending a connect attempt, and the flags and hosts of the attempt that the core reads.
// The core owns one per application object and creates it through the function installed
// with ClientIfcInternal::setConnectMgrCreateFunction; without one it uses NullConnectMgr,
// which refuses every request. The real manager lives in src/connect (below this area) and
// is plugged in by a thin adapter in src/api that implements this interface.
//
// Threads: called on the application's thread (requests, answers), the IPC thread (agent
// messages, agent-initiated connects) and the connect thread itself. run() is the connect
// thread's loop in the event model; stopEventLoop() makes it return.
#pragma once

#include "vpnapi/ApiTypes.h"

#include <string>

class CIpcMessage;
class ConnectPromptInfo;
class ProxyIfc;

class IConnectMgr
{
public:
    virtual ~IConnectMgr() = default;

    // The connect thread (event model only).
    virtual void run() = 0;
    // Waits (bounded) until run() has started; status code.
    virtual long WaitForConnectThreadToStart() = 0;
    virtual void stopEventLoop() = 0;
    // Ends every wait of the attempts at once (the answer and tunnel waits, a gateway request
    // under way) and every one that begins later, as stopEventLoop does, without stopping the
    // loop yet.
    virtual void releaseWaits() = 0;

    // Attempts.
    // False when a request is already active, the agent is not Disconnected or the
    // attempt could not be started.
    virtual bool connectRequest(const std::string& host, bool eventModel, bool notifyAgent) = 0;
    // The application's answer to the current prompt set; false when it was refused (without
    // the event model another thread is sending an answer of the attempt).
    virtual bool userResponse(bool eventModel) = 0;
    virtual long cancelUserAuth(bool eventModel) = 0;
    virtual long Disconnect() = 0;
    virtual long setNewTunnelGroup(const std::string& group) = 0;
    virtual void setConnectRequestComplete(bool eventModel) = 0;
    virtual long AttemptBackupServers(bool eventModel) = 0;
    virtual void setProxyCredentials(const ProxyIfc& proxy) = 0;
    virtual void SetQuarantinedReconnect(bool reconnect) = 0;
    virtual bool ShouldAutoSCEPEnroll(bool resetGroup) = 0;
    virtual void setExternalSSOLogoutUrlFromAgent(const std::string& url) = 0;
    // Takes an agent message of the manager's ids; a status code (taken: 0).
    virtual long SetInboundIpcMessage(CIpcMessage* message, bool queue) = 0;

    // Events the manager waits on.
    virtual long activateTunnelInitiationCompletionEvent() = 0;
    virtual void activateUserResponseEvent() = 0;
    virtual void onUserPromptRequested(ConnectPromptInfo& prompt) = 0;
    virtual void cancelAuthIdleTimer() = 0;

    // Flags and hosts of the attempt.
    virtual bool isConnectRequestActive() = 0;
    virtual bool isConnectRequestFailed() = 0;
    virtual bool isAuthCancelled() = 0;
    virtual bool isAggAuthEnabled() = 0;
    virtual bool isLastConnectType(ConnectPromptType type) = 0;
    virtual std::string getConnectHost() = 0;
    virtual std::string GetConnectHostCurrent() = 0;
    // Whether the profile names backup servers for the current host.
    virtual bool hasBackupServers() { return false; }
    // Whether a local request of the given kind waits (0: certificate-authority enrollment).
    virtual bool hasPendingLocalRequest(unsigned int kind)
    {
        (void)kind;
        return false;
    }
    virtual void SetConnectHost(const std::string& host) = 0;
    // Whether the attempt's posture token is verified; any thread.
    virtual bool isPvhTokenVerified() { return false; }
};
