// Fixture of the attempt set-up, connect and certificate-decision tests: a private
// installation root and home with profiles (the preference-manager fixture), the two
// execution contexts, an agent link that reaches no agent (or a stand-in agent), a recording
// API core and the connection manager under test. Everything runs on the test's thread.
#pragma once

#include "common/CExecutionContext.h"
#include "common/CInstanceSmartPtr.h"
#include "connect/ConnectMgr.h"
#include "RecordingConnectHost.h"
#include "ipc/AgentIfc.h"
#include "ipc/AgentLinkTestSupport.h"
#include "ipc/RecordingAgentClient.h"
#include "prefs/PreferenceMgrTestSupport.h"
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
        m_host.eventModel = false;
        m_host.preferencesFrom = RecordingConnectHost::Preferences::SERVICE;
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
    RecordingConnectHost m_host;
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
