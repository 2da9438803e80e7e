// The abort check a scope installs on the dialogue's transport: in place while the scope
// lives, and the one it replaced back at its end, so a bounded request (a logout) may run
// inside a scope that a cancellation has already tripped.
#include "ScriptedTransport.h"

#include "gateway/GatewayAbortScope.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using dialogue_test::RecordingConnectIfcCB;
using dialogue_test::ScriptedTransport;
using dialogue_test::TestConnectIfc;

TEST(GatewayAbortScopeTest, AnInnerScopeReplacesTheCheckAndTheOuterOneComesBackAtItsEnd)
{
    RecordingConnectIfcCB callback;
    auto owned = std::make_unique<ScriptedTransport>();
    ScriptedTransport* transport = owned.get();
    long rc = -1;
    TestConnectIfc dialogue(rc, std::move(owned), &callback);
    ASSERT_EQ(rc, 0);

    EXPECT_FALSE(transport->IsAbortRequested());
    {
        const GatewayAbortScope cancelled(dialogue, [] { return true; });
        EXPECT_TRUE(transport->IsAbortRequested());
        {
            const GatewayAbortScope bounded(dialogue, [] { return false; });
            EXPECT_FALSE(transport->IsAbortRequested());
        }
        EXPECT_TRUE(transport->IsAbortRequested());
    }
    EXPECT_FALSE(transport->IsAbortRequested());
}

}  // namespace
