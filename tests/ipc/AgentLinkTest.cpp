// The IPC thread against an in-test agent on a loopback port: the opening of the link
// (negotiation, keys, first state), the negotiation outcomes, the agent's reports and
// requests, the library's commands, link loss and back-off, and prompt shutdown. Delays are
// scaled down a hundredfold.
#include "AgentLinkFixture.h"

#include "ipc/AgentIfc.h"
#include "ipc/ApiIpc.h"
#include "ipc/CAcknowledge.h"
#include "ipc/CApiCommandTlv.h"
#include "ipc/CConnectFailureTlv.h"
#include "ipc/CExtensibleStats.h"
#include "ipc/CLocalLAN.h"
#include "ipc/CProxyAuthentication.h"
#include "ipc/ProxyIfc.h"
#include "ipc/CSessionInfoTlv.h"
#include "ipc/CStatisticsTlv.h"
#include "ipc/CTerminateTlv.h"
#include "ipc/CUserMessageTlv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

using agentlinktest::DeadPort;
using agentlinktest::IpcContext;

namespace {

using agentlinktest::AgentLinkTest;

// However a test ends, the link (and its thread) goes before the notice hook's captures.
struct LinkBeforeNoticeHook
{
    // A reference to the fixture's own pointer, so that the reset below destroys the link itself
    // and leaves the fixture with an empty pointer.
    std::unique_ptr<AgentIfc>& agent;
    RecordingAgentClient& client;
    ~LinkBeforeNoticeHook()
    {
        // The order matters: onNotice is called from the IPC thread, so that thread must have
        // ended before the function is replaced.
        agent.reset();
        client.onNotice = nullptr;
    }
};
using agentlinktest::FULL;
using agentlinktest::MANAGEMENT;
using agentlinktest::UI_ONLY;

TEST_F(AgentLinkTest, AttachNegotiatesExchangesKeysAndMirrorsTheFirstState)
{
    ASSERT_TRUE(attachOpen(STATE_DISCONNECTED));
    EXPECT_TRUE(m_agent->isConnectedToAgent());
    EXPECT_TRUE(m_agent->isFullAgentConnection());
    EXPECT_FALSE(m_agent->isMgmtAgentConnection());

    // The negotiation request: bitmap 5405, "cli", our process id, operating mode 0.
    const int pid = static_cast<int>(::getpid());
    // The bytes before the last two lines of the frame hold no surprises, but the bitmap is stored
    // low byte first: 5405 is 0x151D and appears as 1D 15. The process id is left zero here and
    // filled in below.
    std::vector<unsigned char> expected = ipctest::hex(
        "4F 4E 52 5A 1A 00 20 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 05 00"
        " 00 01 00 04 1D 15 00 00 00 02 00 04 63 6C 69 00 00 04 00 04 00 00 00 00 00 05 00 04 00 00 00 00");
    // The offset is the 26-byte header, then two attributes of eight bytes and the four bytes that
    // lead the third one: 26 + 8 + 8 + 4 = 46.
    std::memcpy(&expected[26 + 20], &pid, sizeof pid);
    EXPECT_EQ(ipctest::toHex(peer().negotiationRequest), ipctest::toHex(expected));

    // The state request: header only, type 4, id 15, general callback, a request id.
    ASSERT_EQ(peer().stateRequest.size(), 26u);
    // The comparison stops after 16 bytes, since the request id that starts there differs from run
    // to run; it merely has to be nonzero.
    EXPECT_EQ(ipctest::toHex(std::vector<unsigned char>(peer().stateRequest.begin(), peer().stateRequest.begin() + 16)),
              "4F 4E 52 5A 1A 00 00 00 FF FF FF FF FF FF FF FF");
    EXPECT_EQ(peer().stateRequest[24], 0x04);
    EXPECT_EQ(peer().stateRequest[25], 15);
    uint32_t requestId = 0;
    std::memcpy(&requestId, &peer().stateRequest[16], sizeof requestId);
    EXPECT_NE(requestId, 0u);

    // The mirror starts unknown and takes the first state as the link's initial state; the
    // application hears only that one.
    EXPECT_EQ(m_client.matching("initState"), (std::vector<std::string>{"initState 4 -1 0"}));
    EXPECT_EQ(m_agent->getCurrentState(), STATE_DISCONNECTED);
    EXPECT_TRUE(m_client.has("script full 1"));
    EXPECT_TRUE(m_client.has("script tunnel 9 4"));
    EXPECT_TRUE(logged("Principal Application Agent Connection started."));
    EXPECT_TRUE(logged("Established Agent IPC"));
}

// The IPC thread alone reads the agent's answers: a request that waits for one, made on it
// (from a report's callback), is refused at once instead of waiting for itself until its
// time-out. The same requests on another thread still go out.
TEST_F(AgentLinkTest, ARequestThatWaitsForTheAgentIsRefusedAtOnceOnTheIpcThread)
{
    make(OM_CLI);
    ASSERT_TRUE(attachOpen());
    // The codes start at 0, which is not the expected error, so a call that was skipped would show
    // up in the comparison.
    struct Results
    {
        long notify = 0;
        long decode = 0;
        long connectIfc = 0;
        bool onIpcThread = false;
    };
    std::promise<Results> done;
    // set_value may be called once on a promise and throws the second time; the exchange lets a
    // single notice through.
    std::atomic<bool> asked{false};
    m_client.onNotice = [&](const std::string& text) {
        if (text.find("ask") == std::string::npos || asked.exchange(true)) return;
        Results r;
        // Recorded inside the callback, as it proves that the three calls below were really made
        // on the thread under test.
        r.onIpcThread = m_agent->isIpcThread();
        r.notify = m_agent->notifyAgentOfConnectHost("gw.example", "", "SSL", false);
        std::string decoded;
        r.decode = m_agent->decodeSSOToken("encoded", decoded);
        r.connectIfc = m_agent->sendAgentConnectIfcRequest(static_cast<AgentConnectRequestType>(1));
        done.set_value(r);
    };
    // Declared after the promise and the flag that the hook captures, so it is destroyed before
    // them even when an assertion returns early.
    const LinkBeforeNoticeHook cleanup{m_agent, m_client};
    long rc = 0;
    CUserMessageTlv ask(rc, USER_MESSAGE_TYPE_STATUS);
    ASSERT_EQ(ask.setMessageText("ask"), 0);
    push(ask);
    std::future<Results> results = done.get_future();
    // A bounded wait with a fatal check: had the callback blocked, the get below would hang the
    // test instead of failing it.
    ASSERT_EQ(results.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const Results r = results.get();
    EXPECT_TRUE(r.onIpcThread);
    EXPECT_EQ(r.notify, APIIPC_ERROR_WAIT_ON_IPC_THREAD);
    EXPECT_EQ(r.decode, APIIPC_ERROR_WAIT_ON_IPC_THREAD);
    EXPECT_EQ(r.connectIfc, APIIPC_ERROR_WAIT_ON_IPC_THREAD);
    EXPECT_TRUE(logged("AgentIfc::notifyAgentOfConnectHost"));
    // The refusal has to come before the request is registered as waiting, or a later request
    // could find a stale entry.
    EXPECT_FALSE(m_agent->getApiIpc()->answers().isOutstanding(IPC_MESSAGE_ID_NOTIFY_CONNECT_HOST));
    // The same query gives the opposite answer on the test's own thread.
    EXPECT_FALSE(m_agent->isIpcThread());
}

// Two links are tried: one to a port without a listener, which shows who makes the first attempt
// and who retries, and one to the in-test agent, which shows who reads after a successful attach.
TEST_F(AgentLinkTest, AttachingThreadMakesTheFirstAttemptAndTheIpcThreadServesTheLinkAfterIt)
{
    // Notices tell the thread: the first attempt's come from the attaching thread, which
    // waits for no other; every later one from the IPC thread.
    std::mutex mutex;
    std::condition_variable noted;
    std::vector<std::pair<std::string, std::thread::id>> notices;
    m_client.onNotice = [&](const std::string& text) {
        {
            std::lock_guard<std::mutex> guard(mutex);
            // The notice is stored with the thread that delivered it; the guard's scope ends
            // before the notification, so a woken waiter does not run into a held lock.
            notices.emplace_back(text, std::this_thread::get_id());
        }
        noted.notify_all();
    };
    // Stands after the mutex, the condition and the list, so the link's thread is gone before any
    // of them is destroyed.
    const LinkBeforeNoticeHook cleanup{m_agent, m_client};
    // The thread of the first notice that starts with prefix (waited for; none past the limit).
    auto threadOf = [&](const std::string& prefix) {
        std::unique_lock<std::mutex> guard(mutex);
        std::thread::id found;
        // The predicate searches the list from its start on each wake-up, so a notice that came
        // before the call is found as well. After 20 seconds a default thread id is returned,
        // which belongs to no running thread.
        noted.wait_for(guard, std::chrono::seconds(20), [&] {
            for (const auto& n : notices) {
                if (n.first.rfind(prefix, 0) == 0) {
                    found = n.second;
                    return true;
                }
            }
            return false;
        });
        return found;
    };
    {
        DeadPort dead;
        make(OM_CLI, agentlinktest::fastTimings(), dead.port);
        // The attach fails and yet leaves the IPC thread running, which goes on trying.
        EXPECT_FALSE(m_agent->AgentAttach(true, false));
        EXPECT_TRUE(m_agent->IsIpcThreadRunning());
        EXPECT_EQ(threadOf("No connection to VPN service. Reattach failed."), std::this_thread::get_id());
        // The back-off the first attempt started is carried out by the IPC thread.
        const std::thread::id ipcThread = threadOf("No connection to VPN service. Reattaching...");
        // Rules out the default id first; a notice that did not come would otherwise pass as
        // "another thread" in the next check.
        EXPECT_NE(ipcThread, std::thread::id());
        EXPECT_NE(ipcThread, std::this_thread::get_id());
        // The retrying link goes while the dead port is still held by its scope.
        m_agent.reset();
    }

    // With an agent: what arrives after the attach returned is read by the IPC thread.
    make(OM_CLI);
    // Written on the async thread before the attach and read here after attached.get(), which
    // makes the write visible without a lock.
    std::thread::id attacher;
    auto attached = std::async(std::launch::async, [&] {
        attacher = std::this_thread::get_id();
        return m_agent->AgentAttach(true, false);
    });
    ASSERT_TRUE(peer().open(STATE_CONNECTED, FULL, 0));
    ASSERT_TRUE(attached.get());
    long rc = 0;
    CUserMessageTlv message(rc, USER_MESSAGE_TYPE_STATUS);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(message.setMessageText("after the hand-over"), 0);
    push(message);
    const std::thread::id reader = threadOf("after the hand-over");
    EXPECT_NE(reader, std::thread::id());
    EXPECT_NE(reader, attacher);
}

// The grant in the agent's answer, not the wish of the client, settles the outcome. The table
// gives the steps the peer has to play for a grant and what the link must then say of itself.
TEST_F(AgentLinkTest, NegotiationGrantDecidesTheKindOfLink)
{
    const struct
    {
        const char* name;
        bool fullClient;
        bool managementClient;
        unsigned int grant;
        // Whether the peer goes through a key exchange: it does for the full and the management
        // grant, and not for the UI-only or the unknown one.
        bool keys;
        // The scope sent with the keys; it has to fit the kind of client, as a later test shows
        // with a mismatch.
        VPN_TUNNEL_SCOPE scope;
        bool attached;
        bool full;
        bool management;
        const char* line;
    } cases[] = {
        {"full", true, false, FULL, true, VPN_TUNNEL_SCOPE_USER, true, true, false,
         "Principal Application Agent Connection started."},
        {"management", false, true, MANAGEMENT, true, VPN_TUNNEL_SCOPE_MANAGEMENT, true, false, true,
         "Diminished Application Agent Connection (management) started."},
        {"UI only on a first link", true, false, UI_ONLY, false, VPN_TUNNEL_SCOPE_USER, true, false, false,
         "Diminished Application Agent Connection (UI only) started."},
        {"unknown grant", true, false, 0x7, false, VPN_TUNNEL_SCOPE_USER, false, false, false,
         "Failed to establish Agent IPC connection."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_store->Clear();
        // The management client is made with no operating mode at all, the full one as a
        // command-line client.
        make(c.managementClient ? 0u : static_cast<uint32_t>(OM_CLI));
        auto attached = attachAsync(c.fullClient, c.managementClient);
        ASSERT_TRUE(peer().accept());
        ASSERT_TRUE(peer().answerNegotiation(c.grant));
        if (c.keys) {
            ASSERT_TRUE(peer().exchangeKeys(c.scope));
        }
        // After an unknown grant the library gives up before it asks for the state, so there would
        // be no request to answer.
        if (c.attached) {
            ASSERT_TRUE(peer().answerStateRequest(STATE_DISCONNECTED));
        }
        EXPECT_EQ(attached.get(), c.attached);
        EXPECT_EQ(m_agent->isFullAgentConnection(), c.full);
        EXPECT_EQ(m_agent->isMgmtAgentConnection(), c.management);
        // The log entry tells the two reduced links apart, which the two flags alone would not do
        // for every case.
        EXPECT_TRUE(logged(c.line));
        renewPeer();
    }
}

// The same grant that is accepted on a first link is turned down here, because a full link existed
// before; the library drops the reduced one and tries again.
TEST_F(AgentLinkTest, UiOnlyGrantAfterAFullLinkIsRetried)
{
    ASSERT_TRUE(attachOpen(STATE_DISCONNECTED));
    peer().closeClient();  // the link breaks; the next grant is the reduced one
    // The second connection on the same port is the library's own attempt; nothing in the test
    // asks for it.
    ASSERT_TRUE(peer().accept());
    ASSERT_TRUE(peer().answerNegotiation(UI_ONLY));
    EXPECT_TRUE(waitLogged("Only recovered a Diminished Application Agent connection. Retrying."));
    // The full set is asked for again on the next attempt.
    ASSERT_TRUE(peer().accept());
    ASSERT_TRUE(peer().answerNegotiation(FULL));
    // Byte 4 of the payload is the low byte of the bitmap. 0x1D is the value of the first request
    // (5405 = 0x151D), so the reduced grant has not narrowed what is asked for.
    EXPECT_EQ(peer().negotiationRequest[26 + 4], 0x1D);
    ASSERT_TRUE(peer().exchangeKeys());
    ASSERT_TRUE(peer().answerStateRequest(STATE_DISCONNECTED));
    EXPECT_TRUE(waitLogged("Re-established Agent IPC in"));
}

TEST_F(AgentLinkTest, KeyExchangeOfTheWrongScopeGetsNoAnswer)
{
    ApiIpcTimings timings = agentlinktest::fastTimings();
    // Lowered to one second so that the attach, which is bound to fail, comes back soon.
    timings.negotiationTimeoutMs = 1000;
    make(OM_CLI, timings);
    auto attached = attachAsync();
    ASSERT_TRUE(peer().accept());
    ASSERT_TRUE(peer().answerNegotiation(FULL));
    // The client was made for the user scope, so keys for the management scope do not fit it.
    ASSERT_TRUE(peer().sendKeyExchange(VPN_TUNNEL_SCOPE_MANAGEMENT));
    // The missing answer makes the whole attach fail, although the full set had been granted
    // before the keys.
    EXPECT_FALSE(attached.get());
    EXPECT_TRUE(logged("Unexpected tunnel scope received"));
    EXPECT_TRUE(logged("Failed to exchange keys for obfuscating IPC"));
}

TEST_F(AgentLinkTest, DisconnectAndResetStatisticsAreHeaderOnlyCommands)
{
    ASSERT_TRUE(attachOpen(STATE_CONNECTED));
    ASSERT_TRUE(peer().readId(IPC_MESSAGE_ID_SESSION_INFO));  // asked for on Connected
    EXPECT_TRUE(m_agent->disconnect());
    CIpcMessagePtr command = peer().readId(IPC_MESSAGE_ID_SESSION_DISCONNECT);
    ASSERT_TRUE(command);
    // The whole frame is the 26-byte header: payload length 0, no cookie and no request id, then
    // type 06 and id 0B, which is 11.
    EXPECT_EQ(ipctest::toHex(ipctest::bytesOf(*command)),
              "4F 4E 52 5A 1A 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 06 0B");
    m_agent->resetStats();
    command = peer().readId(IPC_MESSAGE_ID_SESSION_RESET_STATISTICS);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->getPayloadLength(), 0u);
    EXPECT_EQ(command->getTypeByte(), 0x06);
}

TEST_F(AgentLinkTest, MessagesQueuedInABurstAreWrittenInOrder)
{
    ASSERT_TRUE(attachOpen(STATE_CONNECTED));
    // Taken off the link first, because the loop below uses read(), which returns whatever comes
    // next; this request would be mistaken for the first command.
    ASSERT_TRUE(peer().readId(IPC_MESSAGE_ID_SESSION_INFO));
    long rc = 0;
    CApiCommandTlv third(rc, IPC_MESSAGE_ID_CERT_EXPIRY_WARNING);
    // Serialised before the burst, so that nothing delays the three sends.
    CIpcMessagePtr ready = ipctest::serialise(third);
    // Two different entry points are mixed: sendCommand builds the message from an id,
    // SendIpcMessageToAgent takes a finished one. Both have to end up in the same order on the
    // wire.
    ASSERT_TRUE(m_agent->getApiIpc()->sendCommand(IPC_MESSAGE_ID_SESSION_RESET_STATISTICS));
    ASSERT_TRUE(m_agent->getApiIpc()->sendCommand(IPC_MESSAGE_ID_SESSION_DISCONNECT));
    ASSERT_EQ(m_agent->SendIpcMessageToAgent(*ready), 0);
    const IPC_MESSAGE_ID order[] = {IPC_MESSAGE_ID_SESSION_RESET_STATISTICS, IPC_MESSAGE_ID_SESSION_DISCONNECT,
                                    IPC_MESSAGE_ID_CERT_EXPIRY_WARNING};
    for (IPC_MESSAGE_ID id : order) {
        // Reads the next frame without skipping, so a swapped pair fails at its first message.
        CIpcMessagePtr message = peer().read();
        ASSERT_TRUE(message);
        EXPECT_EQ(message->getId(), id);
    }
}

TEST_F(AgentLinkTest, LocalLanRequestIsAnsweredWithFlagOne)
{
    ASSERT_TRUE(attachOpen());
    long rc = 0;
    CLocalLAN request(rc, CIpcResponseInfo::GeneralCallbackCookie());
    CIpcMessagePtr sent = ipctest::serialise(request);
    // Two distinct numbers that a fresh message would hardly carry; both have to come back in the
    // answer.
    sent->setRequestId(77);
    sent->setTransportId(5);
    ASSERT_TRUE(peer().write(*sent));
    CIpcMessagePtr answer = peer().readId(IPC_MESSAGE_ID_LOCAL_LAN);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->getTypeByte(), 0x8C);
    // All bits set is the general callback cookie, the same eight FF bytes that the state request
    // carries.
    EXPECT_EQ(answer->getResponseCookie(), ~0ULL);
    EXPECT_EQ(answer->getRequestId(), 77u);
    EXPECT_EQ(answer->getTransportId(), 5u);
    EXPECT_EQ(ipctest::toHex(answer->getPayload(), answer->getPayloadLength()), "80 01 00 01");
}

TEST_F(AgentLinkTest, StatisticsAreDeliveredOnlyAfterTheFirstSessionInformation)
{
    // Statistics that arrive while the request for session information is still open must not
    // reach the client; they count from the first such information on.
    ASSERT_TRUE(attachOpen(STATE_CONNECTED));
    CIpcMessagePtr infoRequest = peer().readId(IPC_MESSAGE_ID_SESSION_INFO);
    ASSERT_TRUE(infoRequest);
    // Lines from the attach are dropped, so the count of "stats" below starts at zero.
    m_client.clear();

    long rc = 0;
    CExtensibleStats counters(rc);
    ASSERT_EQ(counters.SetUserVisibleStat(7, 5, 1234), 0);
    CStatisticsTlv statistics(rc);
    ASSERT_EQ(statistics.SetStatisticsInfo(counters), 0);
    // Sent ahead of the session information, so this is the one that has to be held back.
    push(statistics);

    CSessionInfoTlv info(rc, infoRequest->getResponseInfo());
    ASSERT_EQ(info.setSGHostName("gw.example"), 0);
    push(info);
    ASSERT_TRUE(m_client.waitFor("host "));
    push(statistics);
    // Two lines are needed, because session information brings a "stats" line of its own; the
    // second is from the statistics pushed after it.
    ASSERT_TRUE(m_client.waitFor("stats", 2));
    const std::vector<std::string> lines = m_client.lines();
    const auto host = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("host ", 0) == 0; });
    // Counts within the lines before the host. Had the early statistics been delivered, a "stats"
    // line would stand there.
    EXPECT_EQ(std::count(lines.begin(), host, std::string("stats")), 0);
    EXPECT_EQ(*host, "host gw.example 0 0");
}

TEST_F(AgentLinkTest, StoppedStatisticsDeliveryHoldsTheAgentsStatisticsBack)
{
    ASSERT_TRUE(attachOpen(STATE_CONNECTED));
    CIpcMessagePtr infoRequest = peer().readId(IPC_MESSAGE_ID_SESSION_INFO);
    ASSERT_TRUE(infoRequest);
    // Switched off before the session information is sent, since that message too would otherwise
    // produce a "stats" line.
    m_agent->setStatsDelivery(false);
    m_client.clear();

    long rc = 0;
    CSessionInfoTlv info(rc, infoRequest->getResponseInfo());
    ASSERT_EQ(info.setSGHostName("gw.example"), 0);
    push(info);
    CExtensibleStats counters(rc);
    ASSERT_EQ(counters.SetUserVisibleStat(7, 5, 1234), 0);
    CStatisticsTlv statistics(rc);
    ASSERT_EQ(statistics.SetStatisticsInfo(counters), 0);
    push(statistics);
    // A state pushed last marks that the link has handled everything before it.
    pushState(STATE_DISCONNECTING);
    ASSERT_TRUE(m_client.waitFor("setState 3"));
    // The switch touches the statistics alone: the host from the same session information is still
    // reported.
    EXPECT_TRUE(m_client.has("host "));
    EXPECT_EQ(m_client.count("stats"), 0u);

    m_agent->setStatsDelivery(true);
    // Pushed once more, so that a message arrives after delivery has been switched on again.
    push(statistics);
    EXPECT_TRUE(m_client.waitFor("stats"));
}

// Six states are pushed and two are reported; the others are a changed substate, a refused
// transition, a repeat and a state that is mirrored without a report.
TEST_F(AgentLinkTest, StateChangesAreReportedByTheTransitionRule)
{
    ASSERT_TRUE(attachOpen(STATE_DISCONNECTED));
    m_client.clear();
    pushState(STATE_DISCONNECTED, 1);   // same state, other substate: not reported
    pushState(STATE_DISCONNECTING);     // Disconnected -> Disconnecting: refused
    pushState(STATE_CONNECTING);
    pushState(STATE_CONNECTING);        // a repeat
    pushState(STATE_AUTHENTICATING);    // mirrored only
    pushState(STATE_DISCONNECTED, 512, NETENV_AUTH_PROXY);
    // Headend selection runs again on each Disconnected report that is not a mere repeat:
    // the first push changed the network type, the last the state.
    ASSERT_TRUE(m_client.waitFor("ahs 5", 2));
    // The exact list is compared. The first line is Connecting (0) after Disconnected (4) with
    // substate 0; the second is Disconnected with the pushed substate 512.
    EXPECT_EQ(m_client.matching("setState"), (std::vector<std::string>{"setState 0 4 0", "setState 4 4 512"}));
    EXPECT_TRUE(logged("Bad state transition detected."));
}

TEST_F(AgentLinkTest, IncapableAnswerOfTheDepotReportsDisconnected)
{
    ASSERT_TRUE(attachOpen(STATE_CONNECTED));
    m_client.clear();
    long rc = 0;
    CAcknowledge incapable(rc, IPC_MESSAGE_ID_INCAPABLE_ACK, CIpcResponseInfo::GeneralCallbackCookie());
    ASSERT_EQ(incapable.setAckValue(1), 0);
    CIpcMessagePtr message = ipctest::serialise(incapable);
    ASSERT_TRUE(peer().write(*message));
    // The agent sent no state here. The library itself reports Disconnected (4) after Connected
    // (1), with substate 0.
    ASSERT_TRUE(m_client.waitFor("setState 4 1 0"));
    EXPECT_TRUE(logged("Depot incapable of ACK."));
}

TEST_F(AgentLinkTest, FailedStartAcknowledgementShowsAnErrorAndReportsDisconnected)
{
    ASSERT_TRUE(attachOpen(STATE_CONNECTING));
    m_client.clear();
    long rc = 0;
    CAcknowledge ack(rc, IPC_MESSAGE_ID_START_PARAMETERS_ACK, CIpcResponseInfo::GeneralCallbackCookie());
    // A nonzero value, which means that the start failed.
    ASSERT_EQ(ack.setAckValue(5), 0);
    CIpcMessagePtr message = ipctest::serialise(ack);
    ASSERT_TRUE(peer().write(*message));
    ASSERT_TRUE(m_client.waitFor("setState 4"));
    // Tested without a wait, which relies on the error being shown before the state is reported.
    EXPECT_TRUE(m_client.has("notice 0 Error initiating VPN session."));
}

// A reason either ends the application with an exit code or shows a notice and restarts the link.
// The messages after which the link is restarted are the ones that expect a notice in the table.
TEST_F(AgentLinkTest, TerminateReasonDecidesTheExit)
{
    const struct
    {
        // The codes 1 to 8 have a text of their own; 0 and 9 lie just outside and share the one
        // for an unspecified reason.
        int reason;  // -1: a message that cannot be read
        const char* expected;
        bool reconnects;
    } cases[] = {
        {1, "exit 0 Exiting.  System shutting down.", false},
        {2, "notice 3 The VPN service has failed. Contact your help desk.", true},
        {3, "notice 3 The VPN service was stopped", true},
        {4, "exit 0 Exiting.  User logging off.", false},
        {5, "exit 0 Exiting.  Upgrade in progress.", false},
        {6, "exit 0 Exiting.  Uninstall in progress.", false},
        {7, "exit 100001 Exiting. Bypassing start before logon.", false},
        {8, "exit 0 Exiting. User tunnel started.", false},
        {0, "notice 3 The VPN service shutdown for unspecified reason.", true},
        {9, "notice 3 The VPN service shutdown for unspecified reason.", true},
        {-1, "exit 0 Exiting. Messaging problems during VPN service shutdown.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        ASSERT_TRUE(attachOpen(STATE_CONNECTED));
        long rc = 0;
        if (c.reason >= 0) {
            CTerminateTlv terminate(rc);
            ASSERT_EQ(terminate.SetReasonCode(static_cast<CTerminateTlv::REASON_CODE>(c.reason)), 0);
            // A zero limit lets the exit follow at once; the next test covers a delayed one.
            ASSERT_EQ(terminate.SetDelayLimit(0), 0);
            push(terminate);
        } else {
            CTerminateTlv terminate(rc);  // relabelled with a type the message does not have
            CIpcMessagePtr message = ipctest::serialise(terminate);
            // Byte 24 of the header is the type. The frame stays well formed and keeps its id, so
            // it passes the framing and fails when it is read as a terminate message.
            message->getBytes()[24] = IPC_MESSAGE_TYPE_LINK_CONTROL;
            ASSERT_TRUE(peer().write(*message));
        }
        ASSERT_TRUE(m_client.waitFor(c.expected));
        if (c.reconnects) {
            EXPECT_TRUE(m_client.has("setState 4"));
            // The library closes its end of the link itself; the peer has not closed anything.
            EXPECT_FALSE(m_agent->isConnectedToAgent());
            EXPECT_TRUE(peer().accept());  // the link is restarted after the back-off
        }
        renewPeer();
        // Several cases expect the same text, so a line left from this round could satisfy the
        // wait of the next.
        m_client.clear();
    }
}

TEST_F(AgentLinkTest, DeferredExitShowsTheNoticeFirstAndExitsAfterTheDelay)
{
    ASSERT_TRUE(attachOpen(STATE_CONNECTED));
    long rc = 0;
    CTerminateTlv terminate(rc);
    ASSERT_EQ(terminate.SetReasonCode(CTerminateTlv::REASON_SBL_BYPASS), 0);
    // Any limit above zero puts the exit off, and the user is shown the text as a notice in the
    // meantime.
    ASSERT_EQ(terminate.SetDelayLimit(30), 0);
    push(terminate);
    ASSERT_TRUE(m_client.waitFor("exit 100001 Exiting. Bypassing start before logon."));
    const std::vector<std::string> notices = m_client.matching("notice 3 Exiting. Bypassing");
    // The delay must not repeat the notice, so exactly one is expected.
    EXPECT_EQ(notices.size(), 1u);
    // The request still counts as pending after the exit has been reported.
    EXPECT_TRUE(m_agent->isTerminateRequestPending());
}

TEST_F(AgentLinkTest, UserMessageTypeDecidesTheNotice)
{
    const struct
    {
        // A missing type and the value 10 both come out as "notice 3", the same as the types 0 and
        // 3.
        int type;  // -1: no type attribute
        // The number after "notice" is what the client was told, not the type sent: type 8 becomes
        // 1 and type 9 becomes 7.
        const char* expected;  // null: nothing shown
    } cases[] = {
        {-1, "notice 3 hello"}, {0, "notice 3 hello"},  {1, "notice 0 clear hello"}, {2, "notice 2 hello"},
        {3, "notice 3 hello"},  {4, "notice 4 hello"},  {5, "notice 0 hello"},       {6, nullptr},
        {7, "notice 0 hello"},  {8, "notice 1 hello"},  {9, "notice 7 hello"},       {10, "notice 3 hello"},
    };
    ASSERT_TRUE(attachOpen(STATE_CONNECTED));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        m_client.clear();
        long rc = 0;
        // Built from the general message class, because the type attribute has to be left out in
        // one case and carry values outside the usual ones in others.
        CIPCTLV message(rc, IPC_MESSAGE_ID_USER_MESSAGE, IPC_MESSAGE_TYPE_NOTICE, nullptr);
        if (c.type >= 0) {
            ASSERT_EQ(message.AddAttribute(CUserMessageTlv::ATTR_MESSAGE_TYPE, static_cast<unsigned short>(c.type)), 0);
        }
        ASSERT_EQ(message.addStringValue(CUserMessageTlv::ATTR_MESSAGE_TEXT, "hello"), 0);
        push(message);
        // A marker behind it shows that the message has been handled.
        CUserMessageTlv marker(rc, USER_MESSAGE_TYPE_STATUS);
        ASSERT_EQ(marker.setMessageText("marker"), 0);
        push(marker);
        ASSERT_TRUE(m_client.waitFor("notice 4 marker"));
        const std::vector<std::string> notices = m_client.matching("notice");
        if (c.expected == nullptr) {
            // For a type that shows nothing, the marker has to be the sole notice.
            EXPECT_EQ(notices, (std::vector<std::string>{"notice 4 marker"}));
        } else {
            EXPECT_EQ(notices, (std::vector<std::string>{c.expected, "notice 4 marker"}));
        }
    }
}

// One message spreads its text over three parts, the other has placeholders; both have to arrive
// as a single finished notice.
TEST_F(AgentLinkTest, UserMessagePartsAreJoinedAndArgumentsFilledIn)
{
    ASSERT_TRUE(attachOpen(STATE_CONNECTED));
    long rc = 0;
    CUserMessageTlv parts(rc, USER_MESSAGE_TYPE_INFO);
    ASSERT_EQ(parts.AddMessage("A", true), 0);
    ASSERT_EQ(parts.AddMessage("B", false), 0);
    ASSERT_EQ(parts.AddMessage("C", true), 0);
    // The count matches the three parts added above.
    ASSERT_EQ(parts.SetMessageCount(3), 0);
    push(parts);
    CUserMessageTlv withArguments(rc, USER_MESSAGE_TYPE_WARNING);
    ASSERT_EQ(withArguments.setMessageText("Host %s port %s"), 0);
    // Arguments fill the placeholders in the order they were added: "Host %s port %s" with gw and
    // 443 becomes "Host gw port 443".
    ASSERT_EQ(withArguments.addMessageArg("gw"), 0);
    ASSERT_EQ(withArguments.addMessageArg("443"), 0);
    ASSERT_EQ(withArguments.setArgumentCount(2), 0);
    push(withArguments);
    // Waiting for the second message is enough, as the first is handled before it.
    ASSERT_TRUE(m_client.waitFor("notice 2"));
    EXPECT_EQ(m_client.matching("notice"), (std::vector<std::string>{"notice 3 ABC", "notice 2 Host gw port 443"}));
}

TEST_F(AgentLinkTest, FipsMismatchShowsAnErrorAndExitsAfterTheDelay)
{
    make(OM_CLI);
    auto attached = attachAsync();
    ASSERT_TRUE(peer().accept());
    ASSERT_TRUE(peer().answerNegotiation(FULL, 0x2));  // the agent runs in FIPS mode, the API does not
    ASSERT_TRUE(m_client.waitFor(
        "exit 0 The GUI and Agent Processes are not both in FIPS Mode.  Restarting your device may fix this issue."));
    // Fetched to make sure that the attaching thread is done; the result itself does not matter
    // here.
    attached.get();
    const std::vector<std::string> lines = m_client.lines();
    const auto notice = std::find(lines.begin(), lines.end(),
                                  "notice 0 The GUI and Agent Processes are not both in FIPS Mode.  Restarting your "
                                  "device may fix this issue.");
    const auto exit = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("exit", 0) == 0; });
    // Compares positions in the list of lines. A missing notice gives the end of the list, which
    // cannot be less than the exit, so it fails here as well.
    EXPECT_LT(notice, exit);
    EXPECT_TRUE(logged("Agent and API have conflicting FIPS mode settings: API is 'DISABLED', Agent is 'ENABLED'"));
}

TEST_F(AgentLinkTest, LostLinkIsReportedAndReestablished)
{
    ASSERT_TRUE(attachOpen(STATE_CONNECTED));
    peer().closeClient();
    // Waited for before the peer accepts again, so the loss is seen on its own and not only the
    // recovery.
    ASSERT_TRUE(m_client.waitFor("notice 2 Lost connection to VPN service. Reattaching..."));
    ASSERT_TRUE(peer().open(STATE_CONNECTED));
    // The outage is given in whole seconds, and the scaled-down delays stay below one.
    EXPECT_TRUE(waitLogged("Re-established Agent IPC in 2 attempt(s), Total IPC outage was 0 seconds"));
    EXPECT_FALSE(m_client.has("notice 2 Lost connection to VPN service. Reattach failed."));
}

TEST_F(AgentLinkTest, BackOffFollowsTheScheduleWhileNoAgentListens)
{
    DeadPort dead;
    make(OM_CLI, agentlinktest::fastTimings(), dead.port);
    EXPECT_FALSE(m_agent->AgentAttach(true, false));
    // Ten failures guarantee at least nine waits between them, which is the number compared below.
    ASSERT_TRUE(m_client.waitFor("notice 2 No connection to VPN service. Reattach failed.", 10));
    std::vector<std::string> delays;
    for (const auto& e : entries()) {
        const std::string marker = "Agent IPC back-off of ";
        const size_t at = e.text.find(marker);
        // Cuts out what stands between the marker and " ms": "Agent IPC back-off of 20 ms" yields
        // "20".
        if (at != std::string::npos) delays.push_back(e.text.substr(at + marker.size(), e.text.find(" ms", at) - at - marker.size()));
    }
    ASSERT_GE(delays.size(), 9u);
    // The thread goes on retrying while the test reads the log, so there may be more than nine
    // entries.
    delays.resize(9);
    // Three short waits, then growing ones up to a ceiling of 600 that repeats. At the scale of
    // one hundredth, 20 ms stands for 2 s and 600 ms for a minute.
    EXPECT_EQ(delays, (std::vector<std::string>{"20", "20", "20", "50", "100", "200", "400", "600", "600"}));
    EXPECT_GE(m_client.count("notice 2 No connection to VPN service. Reattaching..."), 9u);
}

TEST_F(AgentLinkTest, MuteAgentStillLetsAttachReturnAndDetachIsPrompt)
{
    // The protocol's 120 s negotiation limit: only the stop request ends the wait.
    ApiIpcTimings timings;
    // The close time-out is the one limit shortened, so that it does not add to the time measured
    // below.
    timings.peerCloseTimeoutMs = 50;
    make(OM_CLI, timings);
    auto attached = attachAsync();
    ASSERT_TRUE(peer().accept());
    // The request is read and left unanswered, which puts the attaching thread into its long wait
    // before the detach.
    ASSERT_TRUE(peer().readId(IPC_MESSAGE_ID_MESSAGE_TYPE_BITMAP));
    const auto start = std::chrono::steady_clock::now();
    m_agent->AgentDetach();
    // Checked with a limit before get(), which would otherwise sit out the full two minutes if the
    // stop had no effect.
    ASSERT_EQ(attached.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(attached.get());
    m_agent.reset();
    // The measured time includes destroying the link and ending its thread, not just the return of
    // the attach.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // A wait ended on request is not a failure, so the user is not told that the service cannot be
    // reached.
    EXPECT_FALSE(m_client.has("notice 3 Unable to contact the VPN service."));
}

TEST_F(AgentLinkTest, MalformedFramesDropTheLinkWhichIsReestablished)
{
    const struct
    {
        const char* name;
        // A frame differs from a proper header in one place. The first starts with 58 instead of
        // 4F; the second gives its length as 1B, 27 instead of 26; the third announces a payload
        // of 0xFFE6, which is 65510 bytes and makes 65536 with the header.
        const char* header;
    } cases[] = {
        {"bad magic", "58 4E 52 5A 1A 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 04 0F"},
        {"header length not 26", "4F 4E 52 5A 1B 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 04 0F"},
        {"oversize", "4F 4E 52 5A 1A 00 E6 FF 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 04 0F"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(attachOpen(STATE_CONNECTED));
        ASSERT_TRUE(peer().writeBytes(ipctest::hex(c.header)));
        // open() needs a new connection from the library, so its success also shows that the old
        // link was dropped.
        ASSERT_TRUE(peer().open(STATE_CONNECTED));  // a new link after the back-off
        renewPeer();
    }
}

TEST_F(AgentLinkTest, UnmatchedResponseIsDroppedAndTheLinkStaysUp)
{
    ASSERT_TRUE(attachOpen(STATE_DISCONNECTED));
    long rc = 0;
    // Marked as the answer to request 999999, which the library has not sent, and carrying a state
    // that would be plainly visible if it were taken.
    CStateTlv stray(rc, CIpcResponseInfo(CIpcResponseInfo::GeneralCallbackCookie(), 999999, 0));
    ASSERT_EQ(stray.setSessionState(STATE_CONNECTED), 0);
    push(stray);
    // A valid state behind the stray one gives the test something to wait for.
    pushState(STATE_CONNECTING);
    // The previous state is still 4; had the stray Connected been taken into the mirror, it would
    // read 1.
    ASSERT_TRUE(m_client.waitFor("setState 0 4 0"));
    EXPECT_FALSE(m_client.has("setState 1"));
    EXPECT_TRUE(m_agent->IsIpcConnected());
}

// The whole round trip is followed: the agent's request becomes a prompt, the filled prompt
// becomes an answer, and the peer decrypts what it receives.
TEST_F(AgentLinkTest, ProxyRequestIsAnsweredWithTheUsersCredentialsEncrypted)
{
    ASSERT_TRUE(attachOpen(STATE_DISCONNECTED));
    long rc = 0;
    CProxyAuthentication request(rc, CIpcResponseInfo::GeneralCallbackCookie());
    ASSERT_EQ(request.SetServerName("proxy.example"), 0);
    ASSERT_EQ(request.SetScheme("NTLM"), 0);
    ASSERT_EQ(request.SetSGDomainName("gw.example"), 0);
    push(request);
    ASSERT_TRUE(m_client.waitFor("prompt 2"));
    // The gateway named in the proxy request is reported as the host before any session
    // information exists.
    EXPECT_TRUE(m_client.has("host gw.example 0 0"));
    ConnectPromptInfo prompt = m_client.lastPrompt();
    ASSERT_NE(prompt.getPromptEntry(ProxyIfc::AuthorityTag), nullptr);  // NTLM asks for the domain
    prompt.getPromptEntry(ProxyIfc::UserTag)->setValue("alice");
    prompt.getPromptEntry(ProxyIfc::PswdTag)->setValue("s3cret");
    prompt.getPromptEntry(ProxyIfc::AuthorityTag)->setValue("CORP");
    m_agent->sendResponse(prompt);

    CIpcMessagePtr answer = peer().readId(IPC_MESSAGE_ID_PROXY_AUTHENTICATION);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->isResponse());
    CProxyAuthentication read(rc, *answer);
    ASSERT_EQ(rc, 0);
    // Reads one encrypted field through the getter passed in. The length goes in as the buffer's
    // capacity and comes back as the number of bytes written, to which the buffer is then cut.
    auto value = [&](long (CProxyAuthentication::*getter)(unsigned char*, unsigned int&) const) {
        std::vector<unsigned char> bytes(1024);
        unsigned int length = static_cast<unsigned int>(bytes.size());
        EXPECT_EQ((read.*getter)(bytes.data(), length), 0);
        bytes.resize(length);
        return bytes;
    };
    const std::vector<unsigned char> password = value(&CProxyAuthentication::GetEnPassword);
    // Looks at the raw bytes first: the password must not appear in them as plain text.
    EXPECT_EQ(std::string(password.begin(), password.end()).find("s3cret"), std::string::npos);
    // The peer decrypts with what it agreed on with the library in the key exchange, so matching
    // texts show that both ends hold fitting keys.
    EXPECT_EQ(peer().unprotect(value(&CProxyAuthentication::GetEnPrincipal)), "alice");
    EXPECT_EQ(peer().unprotect(password), "s3cret");
    EXPECT_EQ(peer().unprotect(value(&CProxyAuthentication::GetEnAuthority)), "CORP");
}

TEST_F(AgentLinkTest, ProxyAnswerWithoutARequestTellsTheUser)
{
    ASSERT_TRUE(attachOpen(STATE_DISCONNECTED));
    ConnectPromptInfo prompt("Connect");
    prompt.setConnectPromptType(PROXY);
    m_agent->sendResponse(prompt);
    // No wait is needed, because the notice is given on the calling thread before sendResponse
    // returns.
    EXPECT_TRUE(m_client.has("notice 3 Unable to process remote proxy request.  Please try again."));
}

TEST_F(AgentLinkTest, HostSelectionRequestIsAnsweredWithTheChosenHost)
{
    ASSERT_TRUE(attachOpen(STATE_DISCONNECTED));
    // Recorded in the log as a missing request, which the last line of the test checks.
    m_agent->setHostSelection("early.example");  // no request yet: nothing is sent
    long rc = 0;
    CApiCommandTlv request(rc, IPC_MESSAGE_ID_HOST_SELECTION, CIpcResponseInfo::GeneralCallbackCookie());
    push(request);
    ASSERT_TRUE(m_client.waitFor("ahs 1 0"));
    m_agent->setHostSelection("gw.example");
    // Had the early choice been sent or kept back, it would be read here first and the host
    // comparison below would fail.
    CIpcMessagePtr answer = peer().readId(IPC_MESSAGE_ID_HOST_SELECTION);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->isResponse());
    CApiCommandTlv read(rc, *answer, IPC_MESSAGE_ID_HOST_SELECTION);
    std::string host;
    ASSERT_EQ(read.GetStringParam(host), 0);
    EXPECT_EQ(host, "gw.example");
    EXPECT_TRUE(logged("MESSAGE_ID_API_CMD_HOST_SELECTION request message is NULL"));
}

TEST_F(AgentLinkTest, AgentRequestsReachTheApiCore)
{
    ASSERT_TRUE(attachOpen(STATE_DISCONNECTED));
    long rc = 0;
    CConnectFailureTlv failure(rc);
    ASSERT_EQ(failure.SetFailureReason(CONNECT_FAILURE_REASON_GATEWAY_UNREACHABLE), 0);
    push(failure);
    CApiCommandTlv connect(rc, IPC_MESSAGE_ID_API_CONNECT_REQUEST);
    push(connect);
    CApiCommandTlv expiry(rc, IPC_MESSAGE_ID_CERT_EXPIRY_WARNING);
    push(expiry);
    // The expiry warning was pushed last, so its line shows that the two messages before it have
    // been handled.
    ASSERT_TRUE(m_client.waitFor("forward 34"));
    // The connect request names no host, and the core is asked for its default one.
    EXPECT_TRUE(m_client.has("connect default.example 0"));
    // The failure reason is not passed on as a line; it is kept by the link and fetched here.
    EXPECT_EQ(m_agent->GetConnectionFailure(true), 1u);
    EXPECT_TRUE(waitLogged("ApiIpc::forwardIPCMessage"));  // the stand-in core refuses it
}

}  // namespace
