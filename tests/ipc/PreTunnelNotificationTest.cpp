// The pre-tunnel notification message (ids 21, 23, 32, 37, 43, 44): ids and types it takes,
// its wire form, the address list of attribute 19; the answer correlator; and AgentIfc's
// reading of the connect-host answer and its refusals, without an agent (the IPC thread,
// where one runs, finds nothing listening).
#include "AgentLinkTestSupport.h"
#include "IpcTestUtil.h"
#include "RecordingAgentClient.h"
#include "common/LogTestSupport.h"

#include "ipc/AgentIfc.h"
#include "ipc/ApiIpc.h"
#include "ipc/CIpcAnswerCorrelator.h"
#include "ipc/CNotifyAgentPreTunnelTlv.h"
#include "ipc/CStartParameters.h"
#include "ipc/TlvStatus.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using agentlinktest::DeadPort;
using agentlinktest::IpcContext;

namespace {

// Builds one attribute as it lies in a message body: two bytes of type, two of length, high byte
// first, then the text and a terminating zero that the length counts. ptText(1, "gw") gives 00 01
// 00 03 67 77 00. Only the low bytes of type and length are filled in, so the type must stay below
// 256 and the text within 254 characters.
std::vector<unsigned char> ptText(unsigned short type, const std::string& text)
{
    // The zero fill supplies both high bytes and the terminator, which is why nothing is written
    // to them below.
    std::vector<unsigned char> out(4 + text.size() + 1, 0);
    out[1] = static_cast<unsigned char>(type);
    out[3] = static_cast<unsigned char>(text.size() + 1);
    std::copy(text.begin(), text.end(), out.begin() + 4);
    return out;
}
// The one-byte form of an attribute: ptFlag(14, true) gives 00 0E 00 01 01.
std::vector<unsigned char> ptFlag(unsigned short type, bool value)
{
    return {0, static_cast<unsigned char>(type), 0, 1, static_cast<unsigned char>(value ? 1 : 0)};
}
// Puts attributes one after another in the order given. Nothing is needed between them, since each
// carries its own length.
std::vector<unsigned char> ptJoin(std::initializer_list<std::vector<unsigned char>> parts)
{
    std::vector<unsigned char> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The constructor cannot return a result, so it reports through rc. Ids 22 and 33 lie right beside
// accepted ones, which shows that the check goes by single ids and not by a range from 21 to 44.
TEST(PreTunnelNotificationTest, OnlyThePreTunnelIdsAreTaken)
{
    const struct
    {
        unsigned int id;
        long expected;
    } cases[] = {{21, 0}, {23, 0}, {32, 0}, {37, 0}, {43, 0}, {44, 0}, {22, TLV_ERROR_BAD_PARAMETER},
                 {33, TLV_ERROR_BAD_PARAMETER}, {1, TLV_ERROR_BAD_PARAMETER}, {19, TLV_ERROR_BAD_PARAMETER}};
    for (const auto& c : cases) {
        long rc = 0;
        CNotifyAgentPreTunnelTlv notification(rc, static_cast<IPC_MESSAGE_ID>(c.id));
        EXPECT_EQ(rc, c.expected) << c.id;
        // The form that takes a callback cookie, used for requests that want an answer, must apply
        // the same id check as the plain one.
        CNotifyAgentPreTunnelTlv request(rc, static_cast<IPC_MESSAGE_ID>(c.id), CIpcResponseInfo::GeneralCallbackCookie());
        EXPECT_EQ(rc, c.expected) << c.id;
    }
}

TEST(PreTunnelNotificationTest, ReadingChecksIdAndMaskedType)
{
    // The type is compared without its top bit, which marks a response: 0x81 & 0x7F is 1 and
    // passes, 0x0C is 12 and does not. In the last row the message and the caller agree on id 22,
    // yet it is refused because this class does not take that id at all.
    const struct
    {
        unsigned int id;
        unsigned char typeByte;
        IPC_MESSAGE_ID expected;
        long rc;
    } cases[] = {
        {23, 0x81, IPC_MESSAGE_ID_NOTIFY_CONNECT_HOST, 0},                        // a response of type 1
        {23, 0x01, IPC_MESSAGE_ID_NOTIFY_CONNECT_HOST, 0},
        {23, 0x0C, IPC_MESSAGE_ID_NOTIFY_CONNECT_HOST, TLV_ERROR_BAD_PARAMETER},  // type 12
        {43, 0x81, IPC_MESSAGE_ID_NOTIFY_CONNECT_HOST, TLV_ERROR_BAD_PARAMETER},  // not the id expected
        {22, 0x01, IPC_MESSAGE_ID_HOST_SELECTION, TLV_ERROR_BAD_PARAMETER},
    };
    for (const auto& c : cases) {
        CIpcMessagePtr message = ipctest::agentMessage(c.id, c.typeByte, {});
        ASSERT_TRUE(message);
        long rc = 0;
        CNotifyAgentPreTunnelTlv read(rc, *message, c.expected);
        EXPECT_EQ(rc, c.rc) << c.id << " " << int(c.typeByte);
    }
}

// Host, profile, protocol, pid, determine-proxy flag (one byte) and the scope (four bytes),
// as the connect-host notification carries them.
TEST(PreTunnelNotificationTest, ConnectHostRequestBytes)
{
    // Attributes go out in the order of the setter calls, here 1, 5, 2, 3, 9, 22, so reordering
    // the calls below changes the expected bytes.
    long rc = 0;
    CNotifyAgentPreTunnelTlv request(rc, IPC_MESSAGE_ID_NOTIFY_CONNECT_HOST, CIpcResponseInfo::GeneralCallbackCookie());
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(request.SetHostAddress("gw"), 0);
    ASSERT_EQ(request.SetProfileName("p"), 0);
    ASSERT_EQ(request.SetHostProtocol("SSL"), 0);
    // Four different bytes make the byte order visible: the value goes out as 04 03 02 01, low
    // byte first, while the type and length before it are high byte first.
    ASSERT_EQ(request.SetUIProcessPID(0x01020304), 0);
    ASSERT_EQ(request.SetDetermineProxy(true), 0);
    ASSERT_EQ(request.SetVpnTunnelScope(VPN_TUNNEL_SCOPE_MANAGEMENT), 0);
    CIpcMessagePtr wire = ipctest::serialise(request);
    ASSERT_TRUE(wire);
    // The header takes 26 bytes (1A 00) and the body 42 (2A 00), the sum of attributes of 7, 6, 8,
    // 8, 5 and 8 bytes. The eight FF bytes are the general callback cookie; the last two header
    // bytes are type 01 and id 0x17, which is 23.
    EXPECT_EQ(ipctest::toHex(ipctest::bytesOf(*wire)),
              "4F 4E 52 5A 1A 00 2A 00 FF FF FF FF FF FF FF FF 00 00 00 00 00 00 00 00 01 17"
              " 00 01 00 03 67 77 00"
              " 00 05 00 02 70 00"
              " 00 02 00 04 53 53 4C 00"
              " 00 03 00 04 04 03 02 01"
              " 00 09 00 01 01"
              " 00 16 00 04 01 00 00 00");
}

TEST(PreTunnelNotificationTest, AnswerFieldsReadBack)
{
    long rc = 0;
    // Building the message from response info makes it an answer: it gets the response bit and
    // carries request id 7 back, which is how the asking side can match it.
    CNotifyAgentPreTunnelTlv answer(rc, IPC_MESSAGE_ID_NOTIFY_CONNECT_HOST, CIpcResponseInfo(nullptr, 7, 1));
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(answer.SetConnectContinue(false), 0);
    ASSERT_EQ(answer.SetConnectStopReason(CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_CAPTIVE_PORTAL), 0);
    ASSERT_EQ(answer.SetDecodedSSOToken("tok"), 0);
    CIpcMessagePtr wire = ipctest::serialise(answer);
    ASSERT_TRUE(wire);
    EXPECT_TRUE(wire->isResponse());
    const std::vector<unsigned char> body(wire->getPayload(), wire->getPayload() + wire->getPayloadLength());
    // Three attributes without padding: 4 is the one-byte flag, 8 the stop reason 10 as 0A 00 00
    // 00, and 0x1A the token with its terminating zero counted in the length of 4.
    EXPECT_EQ(ipctest::toHex(body), "00 04 00 01 00 00 08 00 04 0A 00 00 00 00 1A 00 04 74 6F 6B 00");

    CNotifyAgentPreTunnelTlv read(rc, *wire, IPC_MESSAGE_ID_NOTIFY_CONNECT_HOST);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(read.GetRequestId(), 7u);
    // Preset to the opposite of what is expected, so a getter that returned 0 without writing its
    // output would be noticed.
    bool flag = true;
    EXPECT_EQ(read.GetConnectContinue(flag), 0);
    EXPECT_FALSE(flag);
    CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON reason = CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_INVALID;
    EXPECT_EQ(read.GetConnectStopReason(reason), 0);
    EXPECT_EQ(reason, CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_CAPTIVE_PORTAL);
    // An absent string attribute is an error and also empties the output, so a caller never goes
    // on with text from an earlier read.
    std::string text = "old";
    EXPECT_EQ(read.GetProxyString(text), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_TRUE(text.empty());

    // A flag is exactly one byte, a stop reason exactly four.
    CIpcMessagePtr wide = ipctest::agentMessage(23, 0x81, {0, 14, 0, 4, 1, 0, 0, 0, 0, 8, 0, 1, 9});
    ASSERT_TRUE(wide);
    CNotifyAgentPreTunnelTlv odd(rc, *wide, IPC_MESSAGE_ID_NOTIFY_CONNECT_HOST);
    // Constructing succeeds although both attributes have the wrong width: widths are checked by
    // the getters, not when the message is read.
    ASSERT_EQ(rc, 0);
    // The four-byte value starts with 01, so a getter that simply took the first byte would turn
    // this flag true.
    flag = false;
    EXPECT_NE(odd.GetHostRequiresProxyWithAlwaysOn(flag), 0);
    EXPECT_FALSE(flag);
    EXPECT_NE(odd.GetConnectStopReason(reason), 0);
}

TEST(PreTunnelNotificationTest, MacAddressText)
{
    long rc = 0;
    CNotifyAgentPreTunnelTlv message(rc, IPC_MESSAGE_ID_NOTIFY_CONNECT_HOST);
    ASSERT_EQ(rc, 0);
    // The addresses are held in a map, so they are written in key order: "bb" is given first here,
    // but "aa" comes first in the text.
    ASSERT_EQ(message.SetMacAddresses({{"bb", false}, {"aa", true}}), 0);
    CIpcMessagePtr wire = ipctest::serialise(message);
    ASSERT_TRUE(wire);
    const std::vector<unsigned char> body(wire->getPayload(), wire->getPayload() + wire->getPayloadLength());
    // Cuts off the four bytes of type and length in front and the terminating zero behind, leaving
    // the bare text.
    const std::string text(body.begin() + 4, body.end() - 1);
    EXPECT_EQ(text, "aa$true$bb$false$");

    // Reading is lenient. The last "$" may be missing, an empty flag drops its address, and a
    // leading "$" does no harm. Only the exact lower-case "true" counts as true, so "TRUE" gives
    // false. For a repeated address the first entry wins, and a name with no flag after it yields
    // nothing.
    const struct
    {
        const char* text;
        std::map<std::string, bool> expected;
    } cases[] = {
        {"aa$true$bb$false", {{"aa", true}, {"bb", false}}},
        {"aa$$bb$true$", {{"bb", true}}},
        {"aa$TRUE$", {{"aa", false}}},
        {"$aa$true", {{"aa", true}}},
        {"aa$true$aa$false$", {{"aa", true}}},
        {"aa", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        CIpcMessagePtr received = ipctest::agentMessage(23, 0x01, ptText(19, c.text));
        ASSERT_TRUE(received);
        CNotifyAgentPreTunnelTlv reading(rc, *received, IPC_MESSAGE_ID_NOTIFY_CONNECT_HOST);
        ASSERT_EQ(rc, 0);
        // The stale entry must be gone after each read, even when the text is empty: the getter
        // replaces the map and does not add to it, and an empty list is still a success.
        std::map<std::string, bool> parsed{{"stale", true}};
        EXPECT_EQ(reading.GetMacAddresses(parsed), 0);
        EXPECT_EQ(parsed, c.expected) << c.text;
    }
}

// ---- answer correlator ----------------------------------------------------------------

TEST(IpcAnswerCorrelatorTest, AnAnswerIsTakenOnceAndOnlyForTheWrittenRequest)
{
    // Follows one request through its states: not awaited, expected but not yet written, written
    // under a request id, answered. An answer is accepted only in the written state and only with
    // the id noted there.
    CIpcAnswerCorrelator answers;
    const IPC_MESSAGE_ID id = IPC_MESSAGE_ID_NOTIFY_CONNECT_HOST;

    EXPECT_EQ(answers.accept(id, 5), CIpcAnswerCorrelator::ANSWER_NOT_AWAITED);
    const CIpcAnswerCorrelator::Ticket first = answers.expect(id);
    // Ticket 0 stands for a message whose answer nobody awaits, as in the noteWritten call below,
    // so expect must not hand it out.
    EXPECT_NE(first, 0u);
    EXPECT_TRUE(answers.isOutstanding(id));
    EXPECT_EQ(answers.accept(id, 5), CIpcAnswerCorrelator::ANSWER_BEFORE_REQUEST);
    answers.noteWritten(0, 5);  // a message nobody awaits an answer to
    EXPECT_EQ(answers.accept(id, 5), CIpcAnswerCorrelator::ANSWER_BEFORE_REQUEST);
    answers.noteWritten(first, 6);
    EXPECT_EQ(answers.accept(id, 5), CIpcAnswerCorrelator::ANSWER_OTHER_REQUEST);
    // Waiting is tracked per message id: request id 6 is the right number, but no token decode is
    // outstanding. Neither this refusal nor the one before uses up the pending request, so the
    // next answer is still accepted.
    EXPECT_EQ(answers.accept(IPC_MESSAGE_ID_SSO_TOKEN_DECODE, 6), CIpcAnswerCorrelator::ANSWER_NOT_AWAITED);
    EXPECT_EQ(answers.accept(id, 6), CIpcAnswerCorrelator::ANSWER_ACCEPTED);
    EXPECT_EQ(answers.accept(id, 6), CIpcAnswerCorrelator::ANSWER_NOT_AWAITED);  // once

    // The next request: the late answer of the one before is refused.
    const CIpcAnswerCorrelator::Ticket second = answers.expect(id);
    answers.noteWritten(second, 9);
    // The refusal leaves the second request outstanding; it takes the withdraw below to end it,
    // after which even its own id 9 is no longer accepted.
    EXPECT_EQ(answers.accept(id, 6), CIpcAnswerCorrelator::ANSWER_OTHER_REQUEST);
    answers.withdraw(id);
    EXPECT_FALSE(answers.isOutstanding(id));
    EXPECT_EQ(answers.accept(id, 9), CIpcAnswerCorrelator::ANSWER_NOT_AWAITED);
}

// A request whose message was dropped unwritten (the link went down before its turn) stays
// unwritten: the next message written, whatever it is and wherever it lies in memory, is
// not taken for it, so the answer to that message is never delivered to the waiting
// requester; only its own request id would be.
TEST(IpcAnswerCorrelatorTest, ARequestDroppedUnwrittenIsNeverMatchedByAnotherWrite)
{
    CIpcAnswerCorrelator answers;
    const IPC_MESSAGE_ID id = IPC_MESSAGE_ID_SSO_TOKEN_DECODE;
    const CIpcAnswerCorrelator::Ticket dropped = answers.expect(id);
    // The requester gives up and asks again; the first message is never written.
    answers.withdraw(id);
    const CIpcAnswerCorrelator::Ticket again = answers.expect(id);
    // The differing ticket is the only thing that separates the two requests, since both use the
    // same message id.
    EXPECT_NE(again, dropped);
    answers.noteWritten(dropped, 21);  // a stale ticket writes nothing into the new request
    EXPECT_EQ(answers.accept(id, 21), CIpcAnswerCorrelator::ANSWER_BEFORE_REQUEST);
    answers.noteWritten(again, 22);
    // Now that the new request is bound to 22, the answer to message 21 is refused for its id and
    // no longer for being early.
    EXPECT_EQ(answers.accept(id, 21), CIpcAnswerCorrelator::ANSWER_OTHER_REQUEST);
    EXPECT_EQ(answers.accept(id, 22), CIpcAnswerCorrelator::ANSWER_ACCEPTED);
}

TEST(PreTunnelTimingsTest, AnswerWaitsAreTheProtocolsAndScale)
{
    // Scaling divides the waits: with a factor of 100, 60000 ms becomes 600 and 3000 ms becomes
    // 30.
    const ApiIpcTimings protocol;
    EXPECT_EQ(protocol.notifyConnectHostTimeoutMs, 60000u);
    EXPECT_EQ(protocol.ssoTokenDecodeTimeoutMs, 3000u);
    const ApiIpcTimings fast = ApiIpcTimings::Scaled(100);
    EXPECT_EQ(fast.notifyConnectHostTimeoutMs, 600u);
    EXPECT_EQ(fast.ssoTokenDecodeTimeoutMs, 30u);
}

// ---- AgentIfc without an agent ---------------------------------------------------------

class PreTunnelAgentIfcTest : public CapturedLogTest
{
protected:
    // The base class is set up and the log started before the AgentIfc exists, so its messages can
    // be checked from the start. The client and the AgentIfc refer to each other, which is why the
    // client gets its pointer only after construction.
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        ASSERT_TRUE(m_context.ok);
        ASSERT_NE(m_deadPort.port, 0);
        startLog();
        m_agent = std::make_unique<AgentIfc>(&m_client, agentlinktest::noRetryTimings(), m_deadPort.port);
        m_client.agent = m_agent.get();
        ASSERT_NE(m_agent->getApiIpc(), nullptr);
    }
    void TearDown() override
    {
        // The AgentIfc has to go while the client it was given and the log are still there, hence
        // before the base class is torn down.
        m_agent.reset();
        CapturedLogTest::TearDown();
    }

    // The agent's answer to a written connect-host request with request id 40.
    void answerConnectHost(const std::vector<unsigned char>& body, uint32_t requestId = 40)
    {
        // The noted request id is fixed at 40, while requestId only sets what the answer claims.
        // Passing 41 therefore produces an answer to some other request.
        CIpcAnswerCorrelator& answers = m_agent->getApiIpc()->answers();
        // Takes the place of a real send: expect opens the wait and noteWritten binds it to id 40,
        // which without a link would not happen.
        answers.noteWritten(answers.expect(IPC_MESSAGE_ID_NOTIFY_CONNECT_HOST), 40);
        CIpcMessagePtr message =
            ipctest::agentMessage(23, 0x81, body, CIpcResponseInfo(CIpcResponseInfo::GeneralCallbackCookie(), requestId, 1));
        ASSERT_TRUE(message);
        long rc = 0;
        CNotifyAgentPreTunnelTlv answer(rc, *message, IPC_MESSAGE_ID_NOTIFY_CONNECT_HOST);
        ASSERT_EQ(rc, 0);
        m_agent->activateAgentConnectNotifyResponseEvent(answer);
        // A refused answer leaves the request outstanding, and this closes it so that the next
        // call starts afresh.
        answers.withdraw(IPC_MESSAGE_ID_NOTIFY_CONNECT_HOST);
    }

    // Members are destroyed in reverse order, so m_agent, declared last, goes before the client
    // and the context it works with.
    IpcContext m_context;
    DeadPort m_deadPort;
    RecordingAgentClient m_client;
    std::unique_ptr<AgentIfc> m_agent;
};

TEST_F(PreTunnelAgentIfcTest, ConnectHostAnswerReadingRules)
{
    // The four attributes that the valid rows have in common: host address, proxy string and the
    // two always-on proxy flags.
    const auto required = ptJoin({ptText(1, "gw.example"), ptText(13, "PROXY p:1"), ptFlag(14, true), ptFlag(15, false)});
    const std::vector<unsigned char> stop9{0, 8, 0, 4, 9, 0, 0, 0};
    // Beyond the common attributes the continue flag decides what else is needed: true calls for a
    // primary address, false for a stop reason. The secondary address, device name, public key and
    // address list may be missing.
    const struct
    {
        const char* name;
        std::vector<unsigned char> body;
        bool valid;
        std::string primary;
        std::string secondary;
        uint32_t stopReason;
    } cases[] = {
        {"complete", ptJoin({required, ptFlag(4, true), ptText(20, "dev"), ptText(19, "m1$true$"), ptText(23, "K"),
                             ptText(6, "192.0.2.10"), ptText(7, "192.0.2.11")}),
         true, "192.0.2.10", "192.0.2.11", 0},
        {"no secondary", ptJoin({required, ptFlag(4, true), ptText(6, "192.0.2.10")}), true, "192.0.2.10", "", 0},
        {"no primary", ptJoin({required, ptFlag(4, true)}), false, "", "", 0},
        {"stop", ptJoin({required, ptFlag(4, false), stop9}), true, "", "", 9},
        {"stop without reason", ptJoin({required, ptFlag(4, false)}), false, "", "", 0},
        {"no proxy string", ptJoin({ptText(1, "gw.example"), ptFlag(14, true), ptFlag(15, false), ptFlag(4, true),
                                    ptText(6, "192.0.2.10")}),
         false, "", "", 0},
    };
    for (const auto& c : cases) {
        answerConnectHost(c.body);
        const AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE r = m_agent->getAgentNotifyConnectResponse();
        EXPECT_EQ(r.valid, c.valid) << c.name;
        // For an answer marked invalid the other fields carry no promise, so they are not
        // compared.
        if (!c.valid) continue;
        EXPECT_EQ(r.hostAddress, "gw.example") << c.name;
        EXPECT_EQ(r.proxyString, "PROXY p:1") << c.name;
        EXPECT_TRUE(r.hostRequiresProxyWithAlwaysOn) << c.name;
        EXPECT_FALSE(r.hostMightRequireProxyWithAlwaysOn) << c.name;
        EXPECT_EQ(r.primaryHostIPAddress, c.primary) << c.name;
        EXPECT_EQ(r.secondaryHostIPAddress, c.secondary) << c.name;
        EXPECT_EQ(r.stopReason, c.stopReason) << c.name;
    }
    // The loop ended on an invalid answer, so the complete one is delivered again before its
    // optional fields are looked at.
    answerConnectHost(cases[0].body);
    const AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE r = m_agent->getAgentNotifyConnectResponse();
    EXPECT_EQ(r.deviceName, "dev");
    EXPECT_EQ(r.strapPublicKey, "K");
    EXPECT_EQ(r.macAddresses, (std::map<std::string, bool>{{"m1", true}}));
    EXPECT_TRUE(logged("CNotifyAgentPreTunnelTlv::GetProxyString"));
    EXPECT_TRUE(logged("primary address not available"));
}

TEST_F(PreTunnelAgentIfcTest, AnswerToAnotherRequestOrToNoneIsDropped)
{
    // The proxy string is empty but present, an attribute of length 1 holding just the zero. That
    // satisfies the rule that it must be there, unlike the row without it in the test above.
    const auto body = ptJoin({ptText(1, "gw.example"), ptText(13, ""), ptFlag(14, false), ptFlag(15, false),
                              ptFlag(4, true), ptText(6, "192.0.2.10")});
    answerConnectHost(body);
    ASSERT_TRUE(m_agent->getAgentNotifyConnectResponse().valid);
    answerConnectHost(ptJoin({ptText(1, "other.example"), ptText(13, ""), ptFlag(14, false), ptFlag(15, false),
                              ptFlag(4, true), ptText(6, "192.0.2.99")}),
                      41);
    EXPECT_EQ(m_agent->getAgentNotifyConnectResponse().primaryHostIPAddress, "192.0.2.10");
    EXPECT_TRUE(logged("Dropping the agent's connect-host answer (request id 41): it answers another request"));

    // A decoded token without a request is dropped as well.
    m_agent->onSSOTokenDecoded(CIpcResponseInfo(nullptr, 40, 1), "token");
    // Request id 40 was used for connect-host in this test, but that does not help here, since a
    // token answer needs a token request outstanding.
    EXPECT_TRUE(logged("Dropping a decoded token from the agent (request id 40): no request is outstanding"));
}

// Without a link nothing is queued: each request fails at once instead of waiting for an
// answer that cannot come; the cookie is wiped all the same.
TEST_F(PreTunnelAgentIfcTest, RequestsWithoutALinkFailAtOnce)
{
    AgentIfc::START_PARAMS p;
    AgentIfc::ClearStartParams(p);
    p.vpnType = PROTOCOL_TYPE_SSL;
    p.sgCookie = "secret";
    p.invokedByCode = "tc";
    EXPECT_EQ(m_agent->SendStartParams(p), GLOBAL_ERROR_UNEXPECTED);
    // The six characters of "secret" are overwritten in the caller's own structure and the length
    // stays 6, so the comparison needs a string of six zeros, not an empty one.
    EXPECT_EQ(p.sgCookie, std::string(6, '\0'));
    EXPECT_TRUE(logged("Failed to send start parameters."));

    EXPECT_EQ(m_agent->notifyAgentOfConnectHost("gw", "p", "SSL", false), APIIPC_ERROR_UNEXPECTED);
    // A failed send must also take back the wait it opened, or a later answer could be matched to
    // a request that never left.
    EXPECT_FALSE(m_agent->getApiIpc()->answers().isOutstanding(IPC_MESSAGE_ID_NOTIFY_CONNECT_HOST));
    std::string decoded = "unchanged";
    EXPECT_EQ(m_agent->decodeSSOToken("enc", decoded), APIIPC_ERROR_UNEXPECTED);
    // On failure the output string is left alone, so callers must go by the return code.
    EXPECT_EQ(decoded, "unchanged");
    EXPECT_FALSE(m_agent->getApiIpc()->answers().isOutstanding(IPC_MESSAGE_ID_SSO_TOKEN_DECODE));
    EXPECT_TRUE(logged("ApiIpc::sendIpcMessage failed, unable to send pretunnel notification"));
}

}  // namespace
