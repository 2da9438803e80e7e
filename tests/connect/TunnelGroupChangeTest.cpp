// Tunnel-group change without a running SSL exchange: refused without aggregate
// authentication and before a protocol is chosen, and over IKEv2 a new init document for the
// agent that empties the single sign-on data (the agent link of this fixture is down, so the
// document cannot go out and its failure is the result).
#include "ResponsesTestSupport.h"

namespace {

class TunnelGroupChangeTest : public ConnectMgrResponsesFixture
{
};

TEST_F(TunnelGroupChangeTest, RefusedWithoutAggregateAuthenticationAndChangesNothing)
{
    m_mgr->setConnectionType(ConnectMgr::CONNECTION_TYPE_SSL);
    m_mgr->setConnectGroup("Employees");
    EXPECT_EQ(m_mgr->setNewTunnelGroup("Contractors"), CONNECTMGR_ERROR_UNEXPECTED);
    EXPECT_TRUE(logged("called when aggregate authentication is disabled"));
    EXPECT_EQ(m_mgr->getConnectGroup(), "Employees");
    EXPECT_FALSE(m_mgr->isConnectRequestActive());
}

TEST_F(TunnelGroupChangeTest, RefusedBeforeAProtocolIsChosen)
{
    m_mgr->setAggAuthFlag("1");
    m_mgr->setConnectionType(ConnectMgr::CONNECTION_TYPE_NONE);
    EXPECT_EQ(m_mgr->setNewTunnelGroup("Contractors"), CONNECTMGR_ERROR_UNKNOWN);
    EXPECT_TRUE(logged("Invalid Connection type (1)"));
    EXPECT_FALSE(m_mgr->isConnectRequestActive());
}

TEST_F(TunnelGroupChangeTest, OverIkev2TheNewInitDocumentGoesToTheAgent)
{
    m_mgr->setAggAuthFlag("1");
    m_mgr->setConnectionType(ConnectMgr::CONNECTION_TYPE_IKEV2);
    attempt().m_ssoLoginUrl = "https://idp.test/login?session={session}";
    const long rc = m_mgr->setNewTunnelGroup("Contractors");
    EXPECT_NE(rc, 0);
    EXPECT_TRUE(logged("ConnectMgr::sendAggAuthResponseToAgent"));
    EXPECT_TRUE(attempt().m_ssoLoginUrl.empty());
    // The attempt is kept: no new request was made.
    EXPECT_FALSE(logged("New tunnel group requested"));
}

}  // namespace
