// Agent messages the agent link forwards to the API core: the connection manager's requests
// reach it (queued for its connect thread in the event model, handled at once otherwise) and
// its refusal answers false; ids no one here takes answer false and are logged.
#include "ClientIfcInternalFixture.h"

#include "../ipc/IpcTestUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using apitest::ClientIfcInternalTest;
using apitest::RecordingConnectMgr;
using apitest::s_lastCore;

class ClientIfcInternalForwardedMessagesTest : public ClientIfcInternalTest
{
protected:
    bool forward(unsigned int id)
    {
        CIpcMessagePtr message = ipctest::agentMessage(id, 0x01, {});
        return message != nullptr && s_lastCore->handleIpcMessage(message.get());
    }
};

TEST_F(ClientIfcInternalForwardedMessagesTest, ConnectionManagerRequestsReachItInTheApplicationsModel)
{
    const unsigned int managerIds[] = {24, 25, 28, 34, 38};
    for (bool eventModel : {true, false}) {
        SCOPED_TRACE(eventModel);
        ASSERT_TRUE(attachOpen(makeApp(eventModel)));
        ASSERT_EQ(s_lastCore->isUsingEventModel(), eventModel);
        RecordingConnectMgr* mgr = RecordingConnectMgr::last;
        ASSERT_NE(mgr, nullptr);
        std::vector<std::string> expected;
        for (unsigned int id : managerIds) {
            EXPECT_TRUE(forward(id)) << id;
            expected.push_back(std::to_string(id) + (eventModel ? " queued" : " at once"));
        }
        EXPECT_EQ(mgr->inboundMessages(), expected);

        // The manager's refusal is the core's.
        mgr->inboundResult = 0xFE3D0009;
        EXPECT_FALSE(forward(24));
        EXPECT_TRUE(logged("ConnectMgr::SetInboundIpcMessage"));
    }
}

TEST_F(ClientIfcInternalForwardedMessagesTest, MessagesNoOneTakesAnswerFalse)
{
    makeApp();
    for (unsigned int id : {0u, 26u, 37u, 39u, 45u}) {
        EXPECT_FALSE(forward(id)) << id;
        EXPECT_TRUE(logged("Unknown IPC message ID '" + std::to_string(id) + "'")) << id;
    }
    EXPECT_TRUE(RecordingConnectMgr::last->inboundMessages().empty());
    EXPECT_FALSE(s_lastCore->handleIpcMessage(nullptr));
}

TEST_F(ClientIfcInternalForwardedMessagesTest, LocalizationImportIsRefusedAndLogged)
{
    ASSERT_TRUE(attachOpen(makeApp()));
    const std::vector<unsigned char> catalogue = {'m', 's', 'g', 'i', 'd', 0};
    EXPECT_FALSE(s_lastCore->requestImportLocalization("de-de", catalogue));
    EXPECT_FALSE(s_lastCore->requestImportLocalization("", {}));
    size_t refusals = 0;
    for (const auto& e : entries()) {
        if (e.text.find("Import API not supported") != std::string::npos) {
            ++refusals;
            EXPECT_EQ(e.importance, Logging::IMPORTANCE_INFO);
        }
    }
    EXPECT_EQ(refusals, 2u);
    // Nothing reaches the connection manager.
    EXPECT_TRUE(RecordingConnectMgr::last->inboundMessages().empty());
}

}  // namespace
