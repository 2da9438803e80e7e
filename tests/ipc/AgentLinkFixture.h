// The fixture of the agent-link tests: an AgentIfc over the real IPC thread, whose API core
// is a recording stand-in and whose agent is an in-test FakeAgent on a loopback port of its
// own, with delays scaled down a hundredfold, and helpers for what the agent pushes.
#pragma once

#include "AgentLinkTestSupport.h"
#include "FakeAgent.h"
#include "RecordingAgentClient.h"
#include "common/LogTestSupport.h"

#include "ipc/AgentIfc.h"
#include "ipc/ApiIpc.h"
#include "ipc/CStateTlv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

namespace agentlinktest {

constexpr unsigned int FULL = 0x151D;
constexpr unsigned int MANAGEMENT = 0x1D19;
constexpr unsigned int UI_ONLY = 0x519;

class AgentLinkTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        ASSERT_TRUE(m_context.ok);
        ASSERT_NE(peer().port, 0);
        startLog();
    }
    void TearDown() override
    {
        m_agent.reset();
        CapturedLogTest::TearDown();
    }

    AgentIfc& make(uint32_t modes, const ApiIpcTimings& timings = agentlinktest::fastTimings(),
                   unsigned short port = 0)
    {
        m_client.modes = modes;
        m_agent = std::make_unique<AgentIfc>(&m_client, timings, port != 0 ? port : peer().port);
        m_client.agent = m_agent.get();
        return *m_agent;
    }
    std::future<bool> attachAsync(bool full = true, bool management = false)
    {
        return std::async(std::launch::async, [this, full, management] {
            return m_agent->AgentAttach(full, management);
        });
    }
    // A client (by default the command-line client) attached through the whole opening.
    bool attachOpen(STATE state = STATE_DISCONNECTED, unsigned int policy = 0, uint32_t modes = OM_CLI)
    {
        make(modes);
        auto attached = attachAsync();
        const bool opened = peer().open(state, FULL, policy);
        return attached.get() && opened;
    }
    bool waitLogged(const std::string& text)
    {
        return m_store->WaitFor([&](const CCaptureLogger::Entry& e) { return e.text.find(text) != std::string::npos; },
                                std::chrono::seconds(20));
    }
    template <class Tlv>
    void push(Tlv& tlv)
    {
        ASSERT_TRUE(peer().send(tlv));
    }
    // A state report pushed by the agent.
    void pushState(STATE state, unsigned int subState = 0, NETENV_STATE env = NETENV_ACCESSIBLE)
    {
        long rc = 0;
        CStateTlv report(rc);
        ASSERT_EQ(report.setSessionState(state), 0);
        ASSERT_EQ(report.setSessionSubState(static_cast<VPNCON_SUBSTATE>(subState)), 0);
        ASSERT_EQ(report.setNetEnvState(env), 0);
        ASSERT_EQ(report.setNetCtrlState(NETCTRL_AVAILABLE), 0);
        ASSERT_EQ(report.setNetType(NETWORK_UNTRUSTED), 0);
        push(report);
    }

    FakeAgent& peer() { return *m_peer; }
    // A new agent on a new port, so that no connection of an earlier client is pending.
    void renewPeer()
    {
        m_agent.reset();
        m_peer = std::make_unique<FakeAgent>();
        ASSERT_NE(m_peer->port, 0);
    }

    IpcContext m_context;
    std::unique_ptr<FakeAgent> m_peer = std::make_unique<FakeAgent>();
    RecordingAgentClient m_client;
    std::unique_ptr<AgentIfc> m_agent;
};

}  // namespace agentlinktest
