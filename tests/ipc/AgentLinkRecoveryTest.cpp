// How the IPC thread recovers the link, over the real thread and an in-test agent: a write
// that fails restarts the link, an agent that announced the end of the session is not
// reconnected to, and after the agent reported that its service was stopped the retries run
// without notices until it accepts a connection again.
#include "AgentLinkFixture.h"

#include "ipc/CTerminateTlv.h"

#include <gtest/gtest.h>

namespace {

using agentlinktest::AgentLinkTest;

TEST_F(AgentLinkTest, FailedWriteRestartsTheLink)
{
    ASSERT_TRUE(attachOpen(STATE_DISCONNECTED));
    // A message the transport refuses to write: its header does not begin as a frame must.
    CIpcMessagePtr broken = ipctest::agentMessage(IPC_MESSAGE_ID_SESSION_DISCONNECT, 0x06, {});
    ASSERT_TRUE(broken);
    broken->getBytes()[0] = 'X';
    ASSERT_EQ(m_agent->getApiIpc()->sendIpcMessage(broken), 0);
    EXPECT_TRUE(peer().waitForClose());
    EXPECT_TRUE(logged("CIpcTransport::writeIpc"));
    ASSERT_TRUE(peer().open(STATE_DISCONNECTED));  // the next link, after the back-off
    EXPECT_TRUE(waitLogged("Re-established Agent IPC in 2 attempt(s)"));
}

// The agent announced that the session ends (a deferred exit): a link lost meanwhile is not
// tried again.
TEST_F(AgentLinkTest, NoReconnectionWhileTheEndOfTheSessionIsPending)
{
    ASSERT_TRUE(attachOpen(STATE_CONNECTED));
    long rc = 0;
    CTerminateTlv terminate(rc);
    ASSERT_EQ(terminate.SetReasonCode(CTerminateTlv::REASON_USER_LOGOFF), 0);
    ASSERT_EQ(terminate.SetDelayLimit(600000), 0);  // the exit itself stays out of the test
    push(terminate);
    ASSERT_TRUE(m_client.waitFor("notice 3 Exiting.  User logging off."));
    ASSERT_TRUE(m_agent->isTerminateRequestPending());
    m_client.clear();

    peer().closeClient();
    ASSERT_TRUE(waitLogged("Reinitializing Agent IPC in"));
    // The back-off is 20 ms here: fifty times that passes without a connection attempt.
    EXPECT_FALSE(peer().accept(1000));
    EXPECT_FALSE(logged("Init IPC Timer expired. Initiating Agent connection."));
    EXPECT_FALSE(m_client.has("notice 2"));
}

// Termination reason 3: the failure notice, then retries without the reattach notices
// until a TCP connection to the agent succeeds again; later outages are told again.
TEST_F(AgentLinkTest, StoppedServiceIsRetriedSilentlyUntilItAcceptsAgain)
{
    ASSERT_TRUE(attachOpen(STATE_CONNECTED));
    peer().stopListening();  // the restarted link finds no agent
    long rc = 0;
    CTerminateTlv terminate(rc);
    ASSERT_EQ(terminate.SetReasonCode(CTerminateTlv::REASON_SERVICE_STOPPED), 0);
    push(terminate);
    ASSERT_TRUE(m_client.waitFor("notice 3 The VPN service was stopped"));
    EXPECT_TRUE(m_client.has("setState 4"));
    // Three refused attempts after the restart.
    ASSERT_TRUE(waitLogged("Agent IPC back-off of 50 ms after 4 attempt(s)"));
    EXPECT_EQ(m_client.count("notice 2"), 0u);

    ASSERT_TRUE(peer().listenAgain());
    ASSERT_TRUE(peer().open(STATE_CONNECTED));
    ASSERT_TRUE(waitLogged("Re-established Agent IPC in"));
    EXPECT_EQ(m_client.count("notice 2"), 0u);
    peer().closeClient();
    EXPECT_TRUE(m_client.waitFor("notice 2 Lost connection to VPN service. Reattaching..."));
}

}  // namespace
