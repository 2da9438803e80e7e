// The connection manager a core uses until a real one is installed: it refuses every
// request with GLOBAL_ERROR_RESOURCE_NOT_AVAILABLE (logged once per call) and reports no
// active attempt. run() returns at once, so no connect thread is started for it.
// Any thread; it keeps no state.
#pragma once

#include "api/IConnectMgr.h"

class NullConnectMgr final : public IConnectMgr
{
public:
    void run() override {}
    long WaitForConnectThreadToStart() override;
    void stopEventLoop() override {}
    void releaseWaits() override {}

    bool connectRequest(const std::string& host, bool eventModel, bool notifyAgent) override;
    bool userResponse(bool eventModel) override;
    long cancelUserAuth(bool eventModel) override;
    long Disconnect() override;
    long setNewTunnelGroup(const std::string& group) override;
    void setConnectRequestComplete(bool) override {}
    long AttemptBackupServers(bool eventModel) override;
    void setProxyCredentials(const ProxyIfc&) override {}
    void SetQuarantinedReconnect(bool) override {}
    bool ShouldAutoSCEPEnroll(bool) override { return false; }
    void setExternalSSOLogoutUrlFromAgent(const std::string&) override {}
    long SetInboundIpcMessage(CIpcMessage* message, bool queue) override;

    long activateTunnelInitiationCompletionEvent() override;
    void activateUserResponseEvent() override {}
    void onUserPromptRequested(ConnectPromptInfo&) override {}
    void cancelAuthIdleTimer() override {}

    bool isConnectRequestActive() override { return false; }
    bool isConnectRequestFailed() override { return false; }
    bool isAuthCancelled() override { return false; }
    bool isAggAuthEnabled() override { return false; }
    bool isLastConnectType(ConnectPromptType) override { return false; }
    std::string getConnectHost() override { return {}; }
    std::string GetConnectHostCurrent() override { return {}; }
    void SetConnectHost(const std::string&) override {}
    bool isPvhTokenVerified() override { return false; }
};
