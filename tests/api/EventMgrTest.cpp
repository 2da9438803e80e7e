// The callback queue: order of delivery, wake-ups of the application, the single-sign-on
// logout rules, prompt copies and the wiping of delivered texts.
#include "ApiTestDoubles.h"
#include "common/WipeObserver.h"

#include "api/EventInst.h"
#include "common/LogTestSupport.h"

#include <gtest/gtest.h>

namespace {

using Lines = std::vector<std::string>;

// The recorded prompt line ends in a number: a prompt built here is delivered as
// "Prompt:prompt:1", while the test that adds one entry expects ":2". The default type lets later
// prompts replace this one; SSO_LOGOUT makes the queue refuse them.
ConnectPromptInfo makePrompt(const std::string& message, ConnectPromptType type = CREDENTIALS)
{
    ConnectPromptInfo prompt("Connect");
    prompt.setMessage(message);
    prompt.setConnectPromptType(type);
    return prompt;
}

VPNStats makeStats(const std::string& bytesSent)
{
    VPNStats stats;
    stats.setStatValue(VPNStats::BytesSent, bytesSent);
    return stats;
}

// Each test starts with a fresh, attached client, an empty queue and an empty delivery record. The
// wake-up count is not reset: it stands at 1 after SetUp, so tests compare with that or with a
// count taken beforehand.
class EventMgrTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_client = std::make_unique<RecordingClient>();
        // A fatal failure here makes GoogleTest skip the test body, so no test runs on a client
        // that did not attach.
        ASSERT_TRUE(m_client->attach(ClientType_GUI, true, true));
        // attach queued service ready: drain it so every test starts from an empty queue.
        m_client->ProcessEvents();
        m_client->clearDelivered();
    }

    EventMgr& queue() { return m_client->queue(); }

    // Declared before the client so that it outlives it: members are destroyed in reverse order.
    FakeCoreInstaller m_installer;
    std::unique_ptr<RecordingClient> m_client;
};

struct OrderCase
{
    const char* name;
    std::function<void(EventMgr&)> queueEvents;
    Lines expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// OrderCase. Otherwise a failing case would be printed as raw bytes instead of by name.
void PrintTo(const OrderCase& c, std::ostream* os)
{
    *os << c.name;
}

class DeliveryOrderTest : public EventMgrTest, public ::testing::WithParamInterface<OrderCase>
{
};

TEST_P(DeliveryOrderTest, ProcessEventsDeliversInPrecedenceOrder)
{
    GetParam().queueEvents(queue());
    m_client->ProcessEvents();
    EXPECT_EQ(m_client->delivered(), GetParam().expected);
    EXPECT_FALSE(queue().isEventAvailable());
}

// Every kind queued in the reverse of its precedence.
void queueEveryKindReversed(EventMgr& q)
{
    // Insertion order is the exact opposite of the expected order, so a queue that merely kept
    // arrival order would fail with all twelve lines reversed.
    q.setCertBlocked("blocked");
    q.setCertWarning("warning", {"line1", "line2"}, true);
    q.setPreConnectReminder("reminder");
    q.setBanner("banner");
    q.setActiveHost("host.example");
    VPNStats stats = makeStats("42");
    // The snapshot is passed by address and dies when this function returns, before ProcessEvents
    // runs. Since "Stats:42" is still expected, the queue has to keep a copy of its own.
    q.setStats(&stats);
    q.setServiceReady();
    q.setConnectPromptInfo(makePrompt("prompt"));
    q.addMessage("notice", MSG_INFO, false);
    q.setState(CONNECTING, VPNSS_NORMAL, "Connecting", false);
    q.setWMHint(SHOWWINDOW, WMHR_API);
    q.setExitNotice("exit", 3);
}

// Numbers in the expected lines are the enum values passed in: "State:1:2:expiring" is CONNECTED
// (1), VPNSS_SESSION_EXPIRING (2) and the text, "Hint:1:5" is SHOWWINDOW with reason WMHR_API, and
// "Notice:n1:0" ends in its type, MSG_ERROR.
const OrderCase kOrderCases[] = {
    {"EveryKind", queueEveryKindReversed,
     {"Exit:exit:3", "Hint:1:5", "State:0:0:Connecting", "Notice:notice:3", "Prompt:prompt:1", "Ready",
      "Stats:42", "Host:host.example", "Banner:banner", "Reminder:reminder",
      "CertWarning:warning|line1|line2:import", "CertBlocked:blocked"}},
    {"ListsAreFirstInFirstOut",
     [](EventMgr& q) {
         // Three kinds are interleaved: each keeps its own arrival order, but hints go before
         // states and states before notices, so n1, queued first, is delivered fifth.
         q.addMessage("n1", MSG_ERROR, false);
         q.setState(CONNECTING, VPNSS_NORMAL, "s1", false);
         q.addMessage("n2", MSG_WARNING, false);
         q.setState(CONNECTED, VPNSS_NORMAL, "s2", false);
         q.setWMHint(MINIMIZE, WMHR_CONNECT_MGR);
         q.setWMHint(TUNNELDOWN, WMHR_AGENT_NOTICE);
     },
     {"Hint:0:6", "Hint:3:3", "State:0:0:s1", "State:1:0:s2", "Notice:n1:0", "Notice:n2:2"}},
    {"StatesGoBeforeAnEarlierPrompt",
     [](EventMgr& q) {
         q.setConnectPromptInfo(makePrompt("p"));
         q.setState(CONNECTING, VPNSS_NORMAL, "s", false);
     },
     {"State:0:0:s", "Prompt:p:1"}},
    {"DisconnectedAfterAPromptWaitsForNoticesAndThePrompt",
     [](EventMgr& q) {
         q.setConnectPromptInfo(makePrompt("p"));
         // Disconnected arriving while a prompt waits turns the order round: the state moves
         // behind the prompt, and even a notice queued after it goes first.
         q.setState(DISCONNECTED, VPNSS_NORMAL, "down", false);
         q.addMessage("n", MSG_ERROR, false);
     },
     {"Notice:n:0", "Prompt:p:1", "State:4:0:down"}},
    {"AStateAfterThatDisconnectedPutsStatesFirstAgain",
     [](EventMgr& q) {
         q.setConnectPromptInfo(makePrompt("p"));
         q.setState(DISCONNECTED, VPNSS_NORMAL, "down", false);
         // The exception holds only while that Disconnected is the newest state. Once "up"
         // follows, both states return to the front, still in arrival order.
         q.setState(CONNECTING, VPNSS_NORMAL, "up", false);
         q.addMessage("n", MSG_ERROR, false);
     },
     {"State:4:0:down", "State:0:0:up", "Notice:n:0", "Prompt:p:1"}},
    {"DisconnectedWithoutAPromptIsAnOrdinaryState",
     [](EventMgr& q) {
         q.addMessage("n", MSG_ERROR, false);
         q.setState(DISCONNECTED, VPNSS_NORMAL, "down", false);
     },
     {"State:4:0:down", "Notice:n:0"}},
    {"ExitNoticeAndHintGoBeforeThePromptFirstException",
     [](EventMgr& q) {
         q.setConnectPromptInfo(makePrompt("p"));
         q.setState(DISCONNECTED, VPNSS_NORMAL, "down", false);
         q.setWMHint(SHOWWINDOW, WMHR_API);
         q.setExitNotice("bye", 0);
     },
     {"Exit:bye:0", "Hint:1:5", "Prompt:p:1", "State:4:0:down"}},
    {"UnchangedStateWithoutForceIsDeliveredOnce",
     [](EventMgr& q) {
         q.setState(CONNECTED, VPNSS_NORMAL, "up", false);
         q.setState(CONNECTED, VPNSS_NORMAL, "up", false);
     },
     {"State:1:0:up"}},
    {"UnchangedStateWithForceIsDeliveredAgain",
     [](EventMgr& q) {
         q.setState(CONNECTED, VPNSS_NORMAL, "up", false);
         q.setState(CONNECTED, VPNSS_NORMAL, "up", true);
     },
     {"State:1:0:up", "State:1:0:up"}},
    {"ChangedSubstateIsANewState",
     [](EventMgr& q) {
         q.setState(CONNECTED, VPNSS_NORMAL, "up", false);
         // The comparison covers the substate as well: going from 0 to 2 under CONNECTED is stored
         // without force.
         q.setState(CONNECTED, VPNSS_SESSION_EXPIRING, "expiring", false);
     },
     {"State:1:0:up", "State:1:2:expiring"}},
    {"NotifyStateQueuesTheLastStateAgain",
     [](EventMgr& q) {
         q.setState(CONNECTED, VPNSS_NORMAL, "up", false);
         // No state is passed in: the queue repeats the last one it was given, text included,
         // although the first copy is still undelivered.
         q.notifyState();
     },
     {"State:1:0:up", "State:1:0:up"}},
    {"SecondBannerReplacesTheFirst",
     [](EventMgr& q) {
         q.setBanner("first");
         // A banner has one slot rather than a list, as do the prompt and the exit notice below,
         // so an earlier undelivered value is lost.
         q.setBanner("second");
     },
     {"Banner:second"}},
    {"SecondPromptReplacesTheFirst",
     [](EventMgr& q) {
         q.setConnectPromptInfo(makePrompt("first"));
         q.setConnectPromptInfo(makePrompt("second"));
     },
     {"Prompt:second:1"}},
    {"SecondExitNoticeReplacesTheFirst",
     [](EventMgr& q) {
         q.setExitNotice("first", 1);
         q.setExitNotice("second", 2);
     },
     {"Exit:second:2"}},
    {"CertificateBlockedKeepsItsOwnTextAfterAWarning",
     [](EventMgr& q) {
         q.setCertBlocked("blocked text");
         // The two certificate texts are stored apart, so the later warning must not overwrite the
         // blocked text. Passing false also leaves out the ":import" ending seen in EveryKind.
         q.setCertWarning("warning text", {"why"}, false);
     },
     {"CertWarning:warning text|why", "CertBlocked:blocked text"}},
    {"NullStatisticsWithdrawsAPendingSnapshot",
     [](EventMgr& q) {
         VPNStats stats = makeStats("7");
         q.setStats(&stats);
         // Null is not ignored here: it empties the slot, so the snapshot with "7" never reaches
         // the application.
         q.setStats(nullptr);
         q.setBanner("b");
     },
     {"Banner:b"}},
    {"LatestStatisticsSnapshotWins",
     [](EventMgr& q) {
         VPNStats first = makeStats("1");
         VPNStats second = makeStats("2");
         q.setStats(&first);
         q.setStats(&second);
     },
     {"Stats:2"}},
    {"TextsAreCutAtTheirFirstNul",
     [](EventMgr& q) {
         // The explicit length matters: built from the literal alone, the string would already end
         // at the NUL and the case would prove nothing. Here 7 characters go in and 3 come out.
         q.setBanner(std::string("ban\0ner", 7));
         q.setCertBlocked(std::string("blo\0cked", 8));
     },
     {"Banner:ban", "CertBlocked:blo"}},
};

// GoogleTest requires unique names made of letters, digits and underscores, so a new row's name
// may not contain spaces.
INSTANTIATE_TEST_SUITE_P(Mixes, DeliveryOrderTest, ::testing::ValuesIn(kOrderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EventMgrTest, EventAvailableOnlyWhenTheQueueTurnsNonEmpty)
{
    EXPECT_EQ(m_client->eventAvailableCount(), 1);  // from attach, for service ready
    queue().addMessage("a", MSG_INFO, false);
    // The queue was empty, so this notice wakes the application. The next two events find it
    // non-empty and add no wake-up, even though the banner is of another kind.
    EXPECT_EQ(m_client->eventAvailableCount(), 2);
    queue().addMessage("b", MSG_INFO, false);
    queue().setBanner("c");
    EXPECT_EQ(m_client->eventAvailableCount(), 2);
    m_client->ProcessEvents();
    // Draining arms the wake-up again: this event finds an empty queue and takes the count from 2
    // to 3.
    queue().setServiceReady();
    EXPECT_EQ(m_client->eventAvailableCount(), 3);
}

TEST_F(EventMgrTest, NoEventAvailableWhenNothingWasStored)
{
    queue().setState(CONNECTED, VPNSS_NORMAL, "up", false);
    m_client->ProcessEvents();
    int before = m_client->eventAvailableCount();
    queue().setState(CONNECTED, VPNSS_NORMAL, "up", false);  // unchanged: not stored
    queue().setStats(nullptr);
    EXPECT_EQ(m_client->eventAvailableCount(), before);
    EXPECT_FALSE(queue().isEventAvailable());
}

TEST(EventMgrAttachTest, EventsQueuedBeforeAttachWakeTheApplicationOnceAtAttach)
{
    FakeCoreInstaller installer;
    RecordingClient client;
    EventMgr& q = client.queue();
    q.addMessage("early", MSG_INFO, false);
    q.setBanner("banner");
    client.ProcessEvents();  // not attached: nothing is delivered
    EXPECT_TRUE(client.delivered().empty());
    EXPECT_EQ(client.eventAvailableCount(), 0);

    ASSERT_TRUE(client.attach(ClientType_GUI, true, false));
    EXPECT_EQ(client.eventAvailableCount(), 1);
    client.ProcessEvents();
    // Ready was queued last, by attach, yet precedence puts it between the notice and the banner.
    EXPECT_EQ(client.delivered(), (Lines{"Notice:early:3", "Ready", "Banner:banner"}));
}

TEST(EventMgrAttachTest, UnattachedQueueDoesNotWakeTheApplication)
{
    FakeCoreInstaller installer;
    RecordingClient client;
    ASSERT_TRUE(client.attach(ClientType_GUI, true, false));
    client.ProcessEvents();
    // The queue was drained first, so the missing wake-up below comes from the detached state and
    // not from an event that was already waiting.
    client.queue().unSetAttached();
    int before = client.eventAvailableCount();
    client.queue().addMessage("while detached", MSG_INFO, false);
    EXPECT_EQ(client.eventAvailableCount(), before);
    client.queue().setAttached();
    EXPECT_EQ(client.eventAvailableCount(), before + 1);
}

TEST_F(EventMgrTest, NothingIsDeliveredAfterShutdown)
{
    m_client->detach();
    int before = m_client->eventAvailableCount();
    queue().addMessage("late", MSG_INFO, false);
    queue().setState(DISCONNECTED, VPNSS_NORMAL, "down", false);
    m_client->ProcessEvents();
    EXPECT_TRUE(m_client->delivered().empty());
    EXPECT_EQ(m_client->eventAvailableCount(), before);
    // The events were stored all the same; what stops after shutdown is the wake-up and the
    // delivery.
    EXPECT_TRUE(queue().isEventAvailable());
}

TEST_F(EventMgrTest, LogoutPromptRefusesDisconnectedAndNewPromptsButNotOtherStates)
{
    ASSERT_EQ(queue().setConnectPromptInfo(makePrompt("logout", SSO_LOGOUT)), 0);
    EXPECT_EQ(queue().setState(DISCONNECTED, VPNSS_NORMAL, "down", false), EVENTMGR_ERROR_SSO_LOGOUT_PENDING);
    // The refusal is reported by the return value and nothing is stored, so a logout prompt cannot
    // be replaced the way an ordinary one is.
    EXPECT_EQ(queue().setConnectPromptInfo(makePrompt("other")), EVENTMGR_ERROR_SSO_LOGOUT_PENDING);
    EXPECT_EQ(queue().setState(DISCONNECTING, VPNSS_NORMAL, "going", false), 0);
    EXPECT_EQ(queue().getState(), DISCONNECTING);

    m_client->ProcessEvents();
    EXPECT_EQ(m_client->delivered(), (Lines{"State:3:0:going", "Prompt:logout:1"}));

    // Delivered but not answered: still refused.
    m_client->clearDelivered();
    EXPECT_EQ(queue().setState(DISCONNECTED, VPNSS_DISABLED, "down again", false),
              EVENTMGR_ERROR_SSO_LOGOUT_PENDING);
    m_client->ProcessEvents();
    EXPECT_TRUE(m_client->delivered().empty());
}

TEST_F(EventMgrTest, DisconnectedRefusedDuringLogoutIsDeliveredOnceAnswered)
{
    ASSERT_EQ(queue().setConnectPromptInfo(makePrompt("logout", SSO_LOGOUT)), 0);
    // This runs while the prompt is being delivered, so the refusal has to last until the prompt
    // is answered, not just while it is queued.
    m_client->onPrompt = [&](ConnectPromptInfo&) {
        // The agent reports Disconnected while the user looks at the logout prompt.
        EXPECT_EQ(queue().setState(DISCONNECTED, VPNSS_NORMAL, "down", false),
                  EVENTMGR_ERROR_SSO_LOGOUT_PENDING);
    };
    m_client->ProcessEvents();
    EXPECT_EQ(m_client->delivered(), (Lines{"Prompt:logout:1"}));

    m_client->clearDelivered();
    // Answering releases the refused state: it becomes the current state at once, before the
    // ProcessEvents that delivers it, and the producer does not report it again.
    m_client->UserSubmit();
    EXPECT_EQ(queue().getState(), DISCONNECTED);
    m_client->ProcessEvents();
    EXPECT_EQ(m_client->delivered(), (Lines{"State:4:0:down"}));
    EXPECT_EQ(queue().setConnectPromptInfo(makePrompt("next")), 0);
}

TEST_F(EventMgrTest, ApplicationGetsItsOwnPromptCopyAndSubmitsWhatItFilled)
{
    ConnectPromptInfo prompt = makePrompt("sign in");
    prompt.addPromptEntry(new PromptEntry("password", "Password", Prompt_Password, "", {}));
    ASSERT_EQ(queue().setConnectPromptInfo(prompt), 0);
    prompt.setMessage("changed by the producer afterwards");

    ConnectPromptInfo* seen = nullptr;
    m_client->onPrompt = [&](ConnectPromptInfo& delivered) {
        seen = &delivered;
        EXPECT_NE(&delivered, &prompt);
        delivered.getPromptEntry("password")->setValue("hunter2");
        // Submitting from inside the callback releases the queue's hold; the set stays
        // usable until the callback returns.
        m_client->UserSubmit();
        EXPECT_EQ(delivered.getPromptEntry("password")->getValue(), "hunter2");
    };
    m_client->core().m_connectRequestActive = true;
    m_client->ProcessEvents();
    // Used only for this null check, which proves the callback ran; the set it pointed to may be
    // gone by now.
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(m_client->delivered(), (Lines{"Prompt:sign in:2"}));
    ASSERT_NE(m_client->core().m_submitted, nullptr);
    EXPECT_EQ(m_client->core().m_submitted->getPromptEntry("password")->getValue(), "hunter2");
    EXPECT_EQ(queue().getPendingConnectPromptInfo(), nullptr);
}

TEST_F(EventMgrTest, DeliveredPromptStaysPendingUntilCleared)
{
    ASSERT_EQ(queue().setConnectPromptInfo(makePrompt("first")), 0);
    m_client->ProcessEvents();
    // Pending means the prompt last delivered, not one still waiting in the queue, which is why
    // queueing "second" does not change it yet.
    std::shared_ptr<ConnectPromptInfo> pending = queue().getPendingConnectPromptInfo();
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(pending->getMessage(), "first");

    ASSERT_EQ(queue().setConnectPromptInfo(makePrompt("second")), 0);
    EXPECT_EQ(queue().getPendingConnectPromptInfo(), pending);  // until delivered
    m_client->ProcessEvents();
    EXPECT_EQ(queue().getPendingConnectPromptInfo()->getMessage(), "second");
    EXPECT_EQ(pending->getMessage(), "first");  // an earlier holder keeps its set alive

    queue().clearPendingConnectPromptInfo();
    EXPECT_EQ(queue().getPendingConnectPromptInfo(), nullptr);
}

TEST_F(EventMgrTest, CallbackThatQueuesIsServedInTheSameRunInOrder)
{
    m_client->onBanner = [&](const std::string&) {
        // A nested ProcessEvents (the default EventAvailable does this) must not re-enter.
        queue().addMessage("from callback", MSG_INFO, false);
        m_client->ProcessEvents();
        queue().setState(CONNECTED, VPNSS_NORMAL, "up", false);
    };
    queue().setBanner("b");
    queue().setPreConnectReminder("r");
    m_client->ProcessEvents();
    // After each callback the queue chooses afresh by precedence: the state, queued last,
    // overtakes the notice, and both overtake the reminder that was waiting before the run began.
    // Had the nested call delivered anything, the notice would stand before the state.
    EXPECT_EQ(m_client->delivered(),
              (Lines{"Banner:b", "State:1:0:up", "Notice:from callback:3", "Reminder:r"}));
}

class EventMgrWipeTest : public WipeObserverTest
{
protected:
    FakeCoreInstaller m_installer;
};

TEST_F(EventMgrWipeTest, DeliveredNoticeTextIsWipedAfterTheCallback)
{
    RecordingClient client;
    ASSERT_TRUE(client.attach(ClientType_GUI, true, false));
    client.ProcessEvents();
    // The length has to exceed the string's inline storage: a short text would lie inside the
    // string object, with no separate buffer to follow.
    const std::string secret = "one-time code 123456 that is long enough for the heap";
    const void* buffer = nullptr;
    // The address comes from the reference handed to the callback. Copying the text first would
    // give another buffer, and the check would watch the wrong one.
    client.onNotice = [&](const std::string& text) { buffer = text.data(); };
    client.queue().addMessage(secret, MSG_INFO, true);
    client.ProcessEvents();
    ASSERT_NE(buffer, nullptr);
    // The buffer may be freed by now, so the test does not read through the pointer and leaves the
    // judgement to wasWiped.
    EXPECT_TRUE(wasWiped(buffer, secret.size()));
}

TEST_F(EventMgrWipeTest, StateInstanceWipesItsText)
{
    const std::string text = "state text long enough to live on the heap, not inline";
    const void* buffer = nullptr;
    {
        // The inner scope ends the instance's life before the check, so the wipe has to be done by
        // the end of its destructor.
        EventInst inst(CONNECTED, VPNSS_NORMAL, text);
        buffer = inst.getText().data();
        EXPECT_EQ(inst.getText(), text);
        EXPECT_EQ(inst.getMessageType(), MSG_STATUS);
    }
    EXPECT_TRUE(wasWiped(buffer, text.size()));
}

class EventMgrLogTest : public CapturedLogTest
{
protected:
    FakeCoreInstaller m_installer;
};

TEST_F(EventMgrLogTest, SensitiveNoticeIsLoggedMasked)
{
    m_dir.write("debuglogconfig.json", "{\"vpn_state\": 1}");
    startLog();
    RecordingClient client;
    ASSERT_TRUE(client.attach(ClientType_GUI, true, false));
    client.queue().addMessage("PIN 9876", MSG_INFO, true);
    client.queue().addMessage("plain notice", MSG_INFO, false);
    client.ProcessEvents();

    bool masked = false;
    bool plain = false;
    for (const auto& e : entries()) {
        // Every entry is searched, not just the callback's, because the text could also be logged
        // while it is being queued.
        EXPECT_EQ(e.text.find("9876"), std::string::npos) << e.text;
        masked = masked || e.text.find("Invoking NoticeCB type=3 text=****") != std::string::npos;
        plain = plain || e.text.find("text=plain notice") != std::string::npos;
    }
    // Without these two checks an empty log would pass. The plain notice also shows that masking
    // follows each notice's own sensitive flag.
    EXPECT_TRUE(masked);
    EXPECT_TRUE(plain);
}

}  // namespace
