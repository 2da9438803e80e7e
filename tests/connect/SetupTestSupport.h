// Fixture of the attempt set-up, connect and certificate-decision tests: a private
// installation root and home with profiles (the preference-manager fixture), the two
// execution contexts, an agent link that reaches no agent (or a stand-in agent), a recording
// API core and the connection manager under test. Everything runs on the test's thread.
#pragma once

#include "common/CExecutionContext.h"
#include "common/CInstanceSmartPtr.h"
#include "connect/ConnectMgr.h"
#include "connect/IConnectMgrHost.h"
#include "ipc/AgentIfc.h"
#include "ipc/AgentLinkTestSupport.h"
#include "ipc/RecordingAgentClient.h"
#include "prefs/PreferenceMgrTestSupport.h"
#include "common/MsgWithArg.h"
#include "gateway/ScriptedTransport.h"
#include "vpnapi/ConnectPromptInfo.h"

#include <atomic>
#include <deque>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace setuptest {

// The API core as the connection manager sees it: notices and questions are recorded as
// lines, modes and answers come from fields the test sets.
class RecordingHost : public IConnectMgrHost
{
public:
    void notice(const std::string& text, MessageType type, bool, bool, bool, bool) override
    {
        record("notice " + std::to_string(type) + " " + text);
    }
    void notice(const MsgWithArg& text, MessageType type, bool, bool, bool, bool) override
    {
        record("notice " + std::to_string(type) + " " + text.getMessage());
    }
    void setState(VPNState state, VPNState, VPNSubState, bool, bool) override
    {
        record("setState " + std::to_string(state));
    }
    VPNState getCurrentState() override { return DISCONNECTED; }
    NETENV_STATE getCurrentNetEnvState() override { return NETENV_ACCESSIBLE; }
    bool isOperatingMode(OperatingMode mode) override { return (modes.load() & mode) != 0; }
    bool isUsingEventModel() override { return eventModel; }
    bool isEventShutdown() override { return false; }
    bool isStandaloneConnection() override { return false; }
    bool suppressConnectionErrorPopups() override { return suppressPopups; }
    long setUserPrompt(ConnectPromptInfo&) override
    {
        record("setUserPrompt");
        return 0;
    }
    ConnectPromptInfo getConnectPromptInfo() override { return ConnectPromptInfo(""); }
    void resetConnectPromptPasswordData() override {}
    void sendSSoLogoutPrompt(ConnectPromptInfo&) override {}
    void setProxyAuthPrompts(ProxyIfc*, const std::string&) override {}
    void setBanner(const std::string& banner) override { record("setBanner " + banner); }
    void setCertWarning(const std::string& host, const std::list<std::string>& reasons, bool importAllowed) override
    {
        std::string line = "setCertWarning " + host + " import=" + std::to_string(importAllowed);
        for (const auto& r : reasons) line += " | " + r;
        record(line);
        answerNow();
    }
    void setCertBlocked(const std::string& host) override
    {
        record("setCertBlocked " + host);
        answerNow();
    }
    bool getUserResponse() override { return userResponse; }
    bool isUserResponseSet() override { return userResponseSet; }
    bool getCertImportResponse() override { return importResponse; }
    void clearUserSetResponseFlag() override { userResponseSet = false; }
    void deliverActiveHost(const std::string&, ConnectProtocolType, bool) override {}
    std::vector<std::string> getAHSHostList() override { return {}; }
    std::string getCaptivePortalDetectedMsg() override { return "captive portal"; }
    // From the process's preference service, as the API core answers.
    std::shared_ptr<ProfileMgr> getProfileMgr() override
    {
        std::shared_ptr<ProfileMgr> out;
        CInstanceSmartPtr<PreferenceMgr> preferences;
        if (preferences) preferences->getProfileMgr(out);
        return out;
    }
    std::shared_ptr<UserPreferences> getUserPreferences() override
    {
        std::shared_ptr<UserPreferences> out;
        CInstanceSmartPtr<PreferenceMgr> preferences;
        if (preferences) preferences->getParsedPreferenceFile(UserPreferenceScope, out);
        return out;
    }
    void setOperatingMode(OperatingMode mode) override { modes |= mode; }
    void unsetOperatingMode(OperatingMode mode) override { modes &= ~static_cast<uint32_t>(mode); }
    void setStandaloneConnection(bool standalone) override { record("standalone " + std::to_string(standalone)); }
    void setDefaultHost(const std::string& host) override { defaultHost = host; }
    std::string getDefaultHostName() override { return defaultHost; }
    time_t getLastDisconnectTime() override { return lastDisconnect; }
    void resetLastDisconnectTime(time_t time) override { lastDisconnect = time; }
    std::string getMgmtTunnelHostname() override { return mgmtHost; }
    void setLastVpnError(VPNError error) override { record("setLastVpnError " + std::to_string(error)); }

    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }
    bool has(const std::string& prefix)
    {
        for (const auto& l : lines()) {
            if (l.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }

    // With scriptedAnswer set, each question is answered as it is asked (non-event model).
    void answerNow()
    {
        userResponseSet = false;
        if (scriptedAnswer) {
            userResponse = scriptedAccept;
            importResponse = scriptedImport;
            userResponseSet = true;
        }
    }

    std::atomic<uint32_t> modes{0};
    bool scriptedAnswer = false;
    bool scriptedAccept = false;
    bool scriptedImport = false;
    bool eventModel = false;
    bool suppressPopups = false;
    bool userResponse = false;
    bool userResponseSet = false;
    bool importResponse = false;
    std::string defaultHost;
    time_t lastDisconnect = 0;
    std::string mgmtHost;

private:
    void record(const std::string& line)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.push_back(line);
    }
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// Execution context 2 exists while the holder lives.
class ConnectContext
{
public:
    ConnectContext()
    {
        ok = CExecutionContext::CreateMultitonInstance(m_context, CExecutionContext::INSTANCE_ID_CONNECT_THREAD) == 0;
    }
    ~ConnectContext()
    {
        if (m_context != nullptr) m_context->releaseInstance();
    }
    ConnectContext(const ConnectContext&) = delete;
    ConnectContext& operator=(const ConnectContext&) = delete;
    bool ok = false;

private:
    CExecutionContext* m_context = nullptr;
};

// A scripted transport that keeps a copy of each request in the test's list.
class KeepingTransport : public dialogue_test::ScriptedTransport
{
public:
    explicit KeepingTransport(std::vector<Sent>& keep) : m_keep(keep) {}
    long SendRequest() override
    {
        const long rc = ScriptedTransport::SendRequest();
        m_keep.push_back(m_sent.back());
        return rc;
    }

private:
    std::vector<Sent>& m_keep;
};

class SetupTest : public prefmgr_test::PreferenceMgrTest
{
protected:
    void SetUp() override
    {
        prefmgr_test::PreferenceMgrTest::SetUp();
        ASSERT_TRUE(m_ipcContext.ok);
        ASSERT_TRUE(m_connectContext.ok);
    }
    void TearDown() override
    {
        m_mgr.reset();
        m_agent.reset();
        prefmgr_test::PreferenceMgrTest::TearDown();
    }

    // The manager over an agent link on port (0: a port where nothing listens).
    ConnectMgr& makeMgr(const ApiIpcTimings& ipcTimings = agentlinktest::noRetryTimings(), unsigned short port = 0)
    {
        m_agent = std::make_unique<AgentIfc>(&m_client, ipcTimings, port != 0 ? port : m_deadPort.port);
        m_client.agent = m_agent.get();
        m_mgr = std::make_unique<ConnectMgr>(m_host, *m_agent, m_timings);
        m_mgr->setClock([this] { return m_now; });
        // The dialogue runs over a transport the test scripts.
        m_mgr->setConnectIfcFactory([this](ConnectMgr& mgr) -> std::unique_ptr<ConnectIfc> {
            auto transport = std::make_unique<KeepingTransport>(m_sent);
            transport->m_replies = m_replies;
            m_replies.clear();
            long rc = 0;
            auto dialogue = std::make_unique<dialogue_test::TestConnectIfc>(rc, std::move(transport), &mgr);
            if (rc != 0) return nullptr;
            return dialogue;
        });
        return *m_mgr;
    }
    // Profiles written, then the manager loaded with them.
    PreferenceMgr* loadProfiles(const std::string& clientInit, const std::string& hosts)
    {
        writeProfile("test.xml", prefmgr_test::profileXml(clientInit, hosts));
        PreferenceMgr* mgr = create();
        if (mgr != nullptr) {
            EXPECT_EQ(mgr->loadPreferences("", "test.xml", true, VPN_TUNNEL_SCOPE_USER), 0);
        }
        return mgr;
    }

    agentlinktest::IpcContext m_ipcContext;
    ConnectContext m_connectContext;
    agentlinktest::DeadPort m_deadPort;
    RecordingAgentClient m_client;
    RecordingHost m_host;
    ConnectMgr::Timings m_timings;
    time_t m_now = 1000000;
    std::unique_ptr<AgentIfc> m_agent;
    std::unique_ptr<ConnectMgr> m_mgr;
    // Replies for the next dialogue the manager makes, and every request its dialogues sent
    // (kept beyond the dialogue's life).
    std::deque<dialogue_test::ScriptedTransport::Reply> m_replies;
    std::vector<dialogue_test::ScriptedTransport::Sent> m_sent;
};

}  // namespace setuptest
