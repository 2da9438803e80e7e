// The fixture of the API-core tests against an in-test agent: the library's own core with a
// recording connection manager, storage paths and a loaded preference manager in a folder of
// the test's own, the agent link pointed at a FakeAgent on a loopback port and its delays
// scaled down a hundredfold.
#pragma once

#include "../ipc/FakeAgent.h"
#include "ApiTestDoubles.h"
#include "api/ClientIfcInternal.h"
#include "api/ClientIfcInternalFactory.h"
#include "api/IConnectMgr.h"
#include "common/CStoragePath.h"
#include "common/LogTestSupport.h"
#include "common/TempDir.h"
#include "ipc/AgentIfc.h"
#include "ipc/ApiIpcTimings.h"
#include "ipc/CStateTlv.h"
#include "prefs/PreferenceMgr.h"
#include "vpnapi/ConnectPromptInfo.h"
#include "vpnapi/PromptEntry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace apitest {

// The connection manager as the core sees it: records what it is asked.
class RecordingConnectMgr : public IConnectMgr
{
public:
    void run() override {}
    long WaitForConnectThreadToStart() override { return 0; }
    void stopEventLoop() override {}
    void releaseWaits() override {}
    // The host is recorded before anything can throw or refuse, so a failing request still shows
    // up in connectHosts(). The lock is dropped before onConnectRequest runs: the mutex is not
    // recursive, and a hook that calls connectHosts() would otherwise deadlock.
    bool connectRequest(const std::string& host, bool, bool) override
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            hosts.push_back(host);
        }
        if (throwOnConnect) throw std::runtime_error("connectRequest");
        if (onConnectRequest) onConnectRequest();
        return acceptConnect;
    }
    // Counted before the hook and before the verdict, so a refused answer raises `responses` too.
    bool userResponse(bool eventModel) override
    {
        ++responses;
        if (onUserResponse) onUserResponse(eventModel);
        return !refuseAnswers.load();
    }
    long cancelUserAuth(bool) override
    {
        ++cancels;
        return 0;
    }
    long Disconnect() override { return 0; }
    long setNewTunnelGroup(const std::string&) override { return 0; }
    void setConnectRequestComplete(bool) override { ++completions; }
    long AttemptBackupServers(bool) override { return 0; }
    void setProxyCredentials(const ProxyIfc&) override {}
    void SetQuarantinedReconnect(bool) override {}
    // Only calls that pass resetGroup as true are counted; a call with false gets the same answer
    // and leaves the count alone.
    bool ShouldAutoSCEPEnroll(bool resetGroup) override
    {
        autoEnrollAsked += resetGroup ? 1 : 0;
        return autoEnroll.load();
    }
    void setExternalSSOLogoutUrlFromAgent(const std::string&) override {}
    // Keeps a text line rather than the message: id 27 put on the queue becomes "27 queued",
    // handled directly "27 at once", and a null message counts as id -1. The pointer is neither
    // stored nor freed here.
    long SetInboundIpcMessage(CIpcMessage* message, bool queue) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        inbound.push_back(std::to_string(message != nullptr ? static_cast<int>(message->getId()) : -1) +
                          (queue ? " queued" : " at once"));
        return inboundResult;
    }
    long activateTunnelInitiationCompletionEvent() override
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            ++tunnelCompletions;
        }
        // Notified after the lock is released, so a woken waiter can take the mutex at once. The
        // count, not the signal, carries the news: a completion that comes before anyone waits is
        // not lost.
        m_wake.notify_all();
        return 0;
    }
    // How often the agent link has reported a tunnel up or down (the first state included).
    int tunnelCompletionCount()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return tunnelCompletions;
    }
    // Waits, as the tunnel hand-over does, until that count has reached `count`.
    bool waitForTunnelCompletion(int count, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // The predicate is checked before sleeping, so a count already reached returns true
        // immediately; false means the timeout passed. To wait for a new report, read
        // tunnelCompletionCount() first, cause the change, then wait for that value plus one.
        return m_wake.wait_for(lock, timeout, [&] { return tunnelCompletions >= count; });
    }
    void activateUserResponseEvent() override {}
    void onUserPromptRequested(ConnectPromptInfo&) override { ++promptsRequested; }
    void cancelAuthIdleTimer() override {}
    bool isConnectRequestActive() override { return active.load(); }
    bool isConnectRequestFailed() override { return false; }
    bool isAuthCancelled() override { return false; }
    bool isAggAuthEnabled() override { return false; }
    bool isLastConnectType(ConnectPromptType) override { return false; }
    // Fixed, whatever SetConnectHost was given. The enrollment tests' profiles list this same
    // address, so a change here has to be made there too.
    std::string getConnectHost() override { return "running.example.com"; }
    std::string GetConnectHostCurrent() override { return "running.example.com"; }
    void SetConnectHost(const std::string& host) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        setHosts.push_back(host);
    }
    bool isPvhTokenVerified() override { return pvhTokenVerified.load(); }

    std::vector<std::string> connectHosts()
    {
        // Returns a copy made under the lock, so the test can walk it while core threads go on
        // appending.
        std::lock_guard<std::mutex> lock(m_lock);
        return hosts;
    }
    std::vector<std::string> connectHostsSet()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return setHosts;
    }

    // A plain pointer that owns nothing and is not cleared on teardown: use it only while the
    // application whose core asked for the manager is alive.
    inline static RecordingConnectMgr* last = nullptr;
    static IConnectMgr* create(ClientIfcBase&, AgentIfc&)
    {
        last = new RecordingConnectMgr;
        return last;
    }

    std::vector<std::string> inboundMessages()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return inbound;
    }
    // Not atomic, unlike the switches below: set it before the core can call in from another
    // thread.
    long inboundResult = 0;
    bool acceptConnect = true;
    // connectRequest throws (as a manager that fails unexpectedly might).
    bool throwOnConnect = false;
    std::atomic<bool> pvhTokenVerified{false};
    std::atomic<bool> active{false};
    std::atomic<bool> autoEnroll{false};
    std::atomic<int> autoEnrollAsked{0};
    std::atomic<int> responses{0};
    // userResponse refuses the answer (another thread is sending one).
    std::atomic<bool> refuseAnswers{false};
    std::atomic<int> cancels{0};
    // The ends of a connection the core reported (its clean-up: logout, the agent told).
    std::atomic<int> completions{0};
    std::atomic<int> promptsRequested{0};
    // Runs inside userResponse, on the submitting thread (set before the answer is given).
    std::function<void(bool eventModel)> onUserResponse;
    // Runs inside connectRequest, on the requesting thread (set before the request).
    std::function<void()> onConnectRequest;

private:
    // Guards the tunnel count and the three lists; m_wake signals the count alone.
    std::mutex m_lock;
    std::condition_variable m_wake;
    int tunnelCompletions = 0;  // m_lock
    std::vector<std::string> hosts;
    std::vector<std::string> setHosts;
    std::vector<std::string> inbound;
};

// Installs the library's core and remembers the last one made.
inline ClientIfcInternal* s_lastCore = nullptr;
inline IClientIfcInternal* createCore(ClientIfcBase& owner)
{
    // The cast is unchecked and relies on create making a ClientIfcInternal. s_lastCore does not
    // own the core and goes stale once its application is replaced or reset.
    auto* core = static_cast<ClientIfcInternal*>(ClientIfcInternal::create(owner));
    s_lastCore = core;
    return core;
}

// A test calls makeApp, then attachOpen, and from there drives the core through pushState, m_peer
// or s_lastCore. Overrides and creation functions are process-wide, so what SetUp installs
// TearDown has to undo.
class ClientIfcInternalTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        // Zero is also what TearDown passes to lift the port override, so a fake agent without a
        // port must stop the test here.
        ASSERT_NE(m_peer.port, 0);
        const std::string root = m_root.Root();
        std::filesystem::create_directories(root + "/home/me");
        CStoragePath::Roots roots;
        roots.installDir = root + "/opt/vexlo/morrowline";
        roots.tempDir = root + "/tmp";
        std::filesystem::create_directories(roots.installDir);
        std::filesystem::create_directories(roots.tempDir);
        // Captures the root by value, because the storage may call this after SetUp has returned.
        roots.userHome = [root](const std::string&, std::string& home) {
            home = root + "/home/me";
            return true;
        };
        roots.homeVariable = [](std::string&) { return false; };
        ASSERT_EQ(CStoragePath::CreateSingletonInstance(m_storage, roots), 0);
        // Made here because derived fixtures write their profiles straight into this folder.
        std::filesystem::create_directories(m_storage->GetVpnProfilesPath(VPN_TUNNEL_SCOPE_USER));
        startLog();
        ASSERT_EQ(PreferenceMgr::createSingletonInstance(m_prefs, false, nullptr, VPN_TUNNEL_SCOPE_USER, false, {}), 0);
        m_previousCore = ClientIfcInternalFactory::setCreateFunction(&createCore);
        // A derived SetUp may install its own manager afterwards; TearDown still restores the
        // function saved here.
        m_previousMgr = ClientIfcInternal::setConnectMgrCreateFunction(&RecordingConnectMgr::create);
        ClientIfcInternal::setAgentPortOverride(m_peer.port);
        ApiIpcTimings timings = ApiIpcTimings::Scaled(100);
        // Set after the scaling, which would otherwise shrink these two as well: 20 seconds leaves
        // a slow machine time to finish the opening.
        timings.negotiationTimeoutMs = 20000;
        timings.firstStateTimeoutMs = 20000;
        ClientIfcInternal::setAgentTimingsOverride(&timings);
    }
    void TearDown() override
    {
        // The application goes first, while the agent, preferences and storage its core works with
        // still exist. The preferences are released before the storage, the reverse of their
        // creation. The null checks matter because TearDown also runs when an assertion ended
        // SetUp early.
        m_app.reset();
        ClientIfcInternal::setAgentPortOverride(0);
        ClientIfcInternal::setAgentTimingsOverride(nullptr);
        ClientIfcInternal::setConnectMgrCreateFunction(m_previousMgr);
        ClientIfcInternalFactory::setCreateFunction(m_previousCore);
        if (m_prefs != nullptr) m_prefs->releaseInstance();
        CapturedLogTest::TearDown();
        if (m_storage != nullptr) m_storage->releaseInstance();
    }

    // One application at a time: the process-wide execution contexts belong to one core.
    RecordingClient& makeApp(bool eventModel = true)
    {
        // Without this reset, make_unique would build the new client before the assignment
        // destroyed the old one, and two cores would overlap. References from an earlier makeApp
        // are dead from here on.
        m_app.reset();
        m_app = std::make_unique<RecordingClient>(eventModel);
        return *m_app;
    }
    // Attaches a command-line client through the agent's whole opening; policy is the
    // agent's active-client policy (4: Always-On).
    bool attachOpen(RecordingClient& app, STATE state = STATE_DISCONNECTED, unsigned int policy = 0)
    {
        // Attaching runs on its own thread because this one has to play the agent's side of the
        // opening meanwhile. get() joins it before returning, which keeps the captured reference
        // valid.
        auto attached = std::async(std::launch::async, [&app] { return app.attach(ClientType_CLI, true, true); });
        const bool opened = m_peer.open(state, 0x151D, policy);
        return attached.get() && opened;
    }
    bool logged(const std::string& text) const
    {
        // Matches part of an entry, anywhere in the log captured so far, and does not wait: poll
        // for text another thread writes, and remember that an earlier occurrence still matches.
        for (const auto& e : entries()) {
            if (e.text.find(text) != std::string::npos) return true;
        }
        return false;
    }
    static bool has(const std::vector<std::string>& lines, const std::string& line)
    {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // Returns once the report is sent, not once the core has handled it; wait for an effect before
    // checking. A failed assertion ends only this helper, and the test carries on.
    void pushState(STATE state)
    {
        long rc = 0;
        CStateTlv report(rc);
        ASSERT_EQ(report.setSessionState(state), 0);
        ASSERT_EQ(report.setSessionSubState(VPNCON_SUBSTATE_NORMAL), 0);
        ASSERT_EQ(report.setNetEnvState(NETENV_ACCESSIBLE), 0);
        ASSERT_EQ(report.setNetCtrlState(NETCTRL_AVAILABLE), 0);
        ASSERT_EQ(report.setNetType(NETWORK_UNTRUSTED), 0);
        ASSERT_TRUE(m_peer.send(report));
    }
    static ConnectPromptInfo credentialPrompt(const std::string& message)
    {
        ConnectPromptInfo prompt("Connect");
        prompt.setConnectPromptType(CREDENTIALS);
        prompt.setMessage(message);
        prompt.addPromptEntry(new PromptEntry("username", "Username:", Prompt_Input, "", PromptEntryBase::EmptyLabelValues));
        return prompt;
    }

    // Declared first and so destroyed last, after the agent and any application still left.
    TempDir m_root;
    FakeAgent m_peer;
    // Both singletons are given back through releaseInstance in TearDown, not deleted.
    CStoragePath* m_storage = nullptr;
    PreferenceMgr* m_prefs = nullptr;
    ClientIfcInternalFactory::CreateFunction m_previousCore = nullptr;
    ClientIfcInternal::ConnectMgrCreateFunction m_previousMgr = nullptr;
    std::unique_ptr<RecordingClient> m_app;
};

}  // namespace apitest
