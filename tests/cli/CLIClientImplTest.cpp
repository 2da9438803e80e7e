// The command-line program's application class driven through its callbacks, without an
// agent: what each callback prints, when a request counts as answered and how, and that the
// notice of an unreachable agent replaces everything the run printed.
#include "CLIClientImpl.h"
#include "SecretString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class TestClient : public CLIClientImpl
{
public:
    using CLIClientImpl::EventAvailable;
    using CLIClientImpl::ExitNoticeCB;
    using CLIClientImpl::NoticeCB;
    using CLIClientImpl::StateCB;

    std::string flushed()
    {
        ::testing::internal::CaptureStdout();
        flushOutput();
        return ::testing::internal::GetCapturedStdout();
    }
};

struct NoticeCase
{
    MessageType type;
    bool sensitive;
    const char* expected;
};

TEST(CLIClientImplTest, NoticesPrintTheirTypeWordAndMaskSensitiveTexts)
{
    const NoticeCase cases[] = {
        {MSG_ERROR, false, "Notice (Error): gateway says hi\n"},
        {MSG_ALERT, false, "Notice (Unknown): gateway says hi\n"},
        {MSG_WARNING, false, "Notice (Warn): gateway says hi\n"},
        {MSG_INFO, false, "Notice (Info): gateway says hi\n"},
        {MSG_ANNOUNCEMENT, false, "Notice (Unknown): gateway says hi\n"},
        {MSG_ERROR, true, "Notice (Error): ****\n"},
        {MSG_INFO, true, "Notice (Info): ****\n"},
    };
    for (const NoticeCase& c : cases) {
        TestClient client;
        client.SetRequestType(REQUEST_STATE);
        client.NoticeCB("gateway says hi", c.type, c.sensitive);
        EXPECT_EQ(client.flushed(), c.expected) << "type " << c.type;
        EXPECT_EQ(client.outcome(), RequestOutcome::PENDING);
    }
}

TEST(CLIClientImplTest, UnreachableAgentNoticeReplacesTheRunsOutput)
{
    for (const char* notice : {"Unable to proceed.\nCannot contact the VPN service.", "VPN Service not available."}) {
        TestClient client;
        client.SetRequestType(REQUEST_STATE);
        client.StateCB(STATE_UNKNOWN, VPNSubState(0), "Unknown");  // answers the state request...
        client.NoticeCB(notice, MSG_ERROR, false);                  // ...but the agent was never reached
        EXPECT_EQ(client.outcome(), RequestOutcome::AGENT_UNREACHABLE);
        EXPECT_EQ(client.flushed(), "");
    }
}

struct StateRunCase
{
    const char* name;
    RequestType request;
    std::vector<VPNState> states;
    RequestOutcome outcome;
};

TEST(CLIClientImplTest, RequestsEndOnTheirAnsweringStates)
{
    const StateRunCase cases[] = {
        {"connect: Disconnected before Connecting keeps waiting", REQUEST_CONNECT, {DISCONNECTED}, RequestOutcome::PENDING},
        {"connect: Connecting then Disconnected failed", REQUEST_CONNECT, {CONNECTING, DISCONNECTED}, RequestOutcome::FAILED},
        {"connect: Connecting then Connected", REQUEST_CONNECT, {CONNECTING, CONNECTED}, RequestOutcome::DONE},
        {"connect: Connected at once", REQUEST_CONNECT, {CONNECTED}, RequestOutcome::DONE},
        {"showGroups: Connecting then Disconnected failed", REQUEST_SHOW_GROUPS, {CONNECTING, DISCONNECTED},
         RequestOutcome::FAILED},
        {"state: any state answers", REQUEST_STATE, {RECONNECTING}, RequestOutcome::DONE},
        {"disconnect: Disconnecting keeps waiting", REQUEST_DISCONNECT, {DISCONNECTING}, RequestOutcome::PENDING},
        {"disconnect: Disconnected answers", REQUEST_DISCONNECT, {DISCONNECTING, DISCONNECTED}, RequestOutcome::DONE},
        {"stats: states do not answer", REQUEST_STATS, {CONNECTED, DISCONNECTED}, RequestOutcome::PENDING},
    };
    for (const StateRunCase& c : cases) {
        TestClient client;
        client.SetRequestType(c.request);
        std::string expected;
        for (VPNState s : c.states) {
            client.StateCB(s, VPNSubState(0), "text");
            expected += "Current State (" + std::to_string(static_cast<int>(s)) + "): text\n";
        }
        EXPECT_EQ(client.outcome(), c.outcome) << c.name;
        EXPECT_EQ(client.flushed(), expected) << c.name;
    }
}

TEST(CLIClientImplTest, CallbacksAfterTheAnswerAreNotPrinted)
{
    TestClient client;
    client.SetRequestType(REQUEST_STATE);
    client.StateCB(DISCONNECTED, VPNSubState(0), "Disconnected");
    client.StateCB(CONNECTING, VPNSubState(0), "Connecting");
    client.NoticeCB("late", MSG_INFO, false);
    client.ExitNoticeCB("late", 3);
    EXPECT_EQ(client.flushed(), "Current State (4): Disconnected\n");
}

TEST(CLIClientImplTest, RefusedDisconnectFails)
{
    TestClient client;
    client.SetRequestType(REQUEST_DISCONNECT);
    client.NoticeCB("VPN disconnect request failed.", MSG_ERROR, false);
    EXPECT_EQ(client.outcome(), RequestOutcome::FAILED);
    EXPECT_EQ(client.flushed(), "Notice (Error): VPN disconnect request failed.\n");
}

TEST(CLIClientImplTest, ExitNoticeIsPrintedAndDoesNotEndTheProgram)
{
    TestClient client;
    client.SetRequestType(REQUEST_CONNECT);
    client.ExitNoticeCB("Service stopping", 7);
    EXPECT_EQ(client.flushed(), "ExitNoticeCB (7): Service stopping\n");
    EXPECT_EQ(client.outcome(), RequestOutcome::PENDING);
}

TEST(CLIClientImplTest, PollingEndsAtTheTimeOutWhenNothingAnswers)
{
    TestClient client;
    client.SetRequestType(REQUEST_STATE);
    client.EventAvailable();  // a wake-up with nothing to deliver
    client.ProcessEvents(std::chrono::milliseconds(60));
    EXPECT_EQ(client.outcome(), RequestOutcome::TIMED_OUT);
}

TEST(SecretStringTest, TakingOverWipesTheSource)
{
    char argument[] = "hunter2";
    SecretString secret;
    secret.takeFrom(argument);
    EXPECT_EQ(std::string(argument, sizeof argument), std::string(sizeof argument, '\0'));
    std::string copy = secret.copy();
    EXPECT_EQ(copy, "hunter2");
    SecretString::wipe(copy);
    EXPECT_TRUE(copy.empty());
    secret.takeFrom(nullptr);
    EXPECT_TRUE(secret.empty());
}

}  // namespace
