// The API core's view of the attempt's posture token: it follows the connection manager's
// mark (read while another thread may set it) and is false when no real manager exists.
#include "ClientIfcInternalFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using apitest::ClientIfcInternalTest;
using apitest::RecordingConnectMgr;
using apitest::s_lastCore;

class ClientIfcInternalPostureTest : public ClientIfcInternalTest
{
};

TEST_F(ClientIfcInternalPostureTest, TokenVerifiedFollowsTheConnectionManager)
{
    makeApp();
    ASSERT_NE(s_lastCore, nullptr);
    RecordingConnectMgr* mgr = RecordingConnectMgr::last;
    ASSERT_NE(mgr, nullptr);
    EXPECT_FALSE(s_lastCore->IsPvhTokenVerified());

    // Set by another thread (the connect thread's poll) while the application asks.
    std::atomic<bool> seen{false};
    std::thread reader([&] {
        while (!s_lastCore->IsPvhTokenVerified()) std::this_thread::yield();
        seen = true;
    });
    mgr->pvhTokenVerified = true;
    reader.join();
    EXPECT_TRUE(seen.load());
    EXPECT_TRUE(s_lastCore->IsPvhTokenVerified());

    mgr->pvhTokenVerified = false;
    EXPECT_FALSE(s_lastCore->IsPvhTokenVerified());
}

TEST_F(ClientIfcInternalPostureTest, WithoutAConnectionManagerNoTokenIsVerified)
{
    // No manager made: the core runs with the refusing stand-in.
    ClientIfcInternal::setConnectMgrCreateFunction([](ClientIfcBase&, AgentIfc&) -> IConnectMgr* { return nullptr; });
    makeApp();
    ASSERT_NE(s_lastCore, nullptr);
    EXPECT_FALSE(s_lastCore->IsPvhTokenVerified());
}

}  // namespace
