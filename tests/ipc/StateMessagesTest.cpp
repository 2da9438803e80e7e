// The state report and request, the session commands and the terminate order: golden wire
// bytes, round trips through the wire, per-tunnel occurrences and the refusals of the
// building and reading constructors and setters.
#include <gtest/gtest.h>

#include <cstring>

#include "IpcTestUtil.h"
#include "ipc/CSessionCommandTlv.h"
#include "ipc/CStateTlv.h"
#include "ipc/CTerminateTlv.h"

using ipctest::hex;
using ipctest::serialise;
using ipctest::toHex;

namespace {

// A received message with the given id, type byte and body.
CIpcMessagePtr stateTestMessage(unsigned char id, unsigned char typeByte,
                                const std::vector<unsigned char>& body)
{
    // The type byte is passed on as given. Tests can thus set its top bit, as in 0x84 for type 4,
    // or pair ids and types that the building constructors would not produce.
    return ipctest::agentMessage(id, typeByte, body);
}

}  // namespace

TEST(CStateTlv, StateRequestIsAnEmptyMessageWithTheGeneralCookie)
{
    // rc starts at -1, so a constructor that forgot to report success would fail the next check.
    long rc = -1;
    CStateTlv request(rc, CIpcResponseInfo::GeneralCallbackCookie());
    ASSERT_EQ(rc, 0);
    CIpcMessagePtr msg = serialise(request);
    ASSERT_TRUE(msg);
    // The message is a bare 26-byte header. 1A 00 is that header length and the 00 00 after it the
    // body length, both low byte first. The eight FF bytes are the general cookie, and the last
    // two bytes are type 4 and id 15.
    EXPECT_EQ(toHex(ipctest::bytesOf(*msg)),
              "4F 4E 52 5A 1A 00 00 00 FF FF FF FF FF FF FF FF 00 00 00 00 00 00 00 00 04 0F");

    // The cast selects the constructor that takes a callback pointer. rc is 0 from the request
    // above, so the error has to be written by this call.
    CStateTlv nullCookie(rc, static_cast<IIpcResponseCB*>(nullptr));
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
}

TEST(CStateTlv, ReportAttributesHaveTheirWireLayout)
{
    long rc = -1;
    // Built without a cookie argument, a report carries eight zero bytes where the request above
    // has FF.
    CStateTlv report(rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(report.setSessionState(STATE_CONNECTED), 0);
    ASSERT_EQ(report.setUserTunnelStateOnly(true), 0);
    ASSERT_EQ(report.setMgmtTunSGHostName("gw"), 0);
    ASSERT_EQ(report.SetDKVHostAddr("d"), 0);
    CIpcMessagePtr msg = serialise(report);
    ASSERT_TRUE(msg);
    // The attributes leave in the order of the setter calls, 1, 17, 18, 13, and are not sorted.
    // Their sizes 8 + 5 + 7 + 6 make 26, which is the second 1A 00 in the header. Attribute
    // headers are high byte first, but the state value 1 is 01 00 00 00, and "gw" counts 3 bytes
    // with its NUL.
    EXPECT_EQ(toHex(ipctest::bytesOf(*msg)),
              "4F 4E 52 5A 1A 00 1A 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 04 0F"
              " 00 01 00 04 01 00 00 00"
              " 00 11 00 01 01"
              " 00 12 00 03 67 77 00"
              " 00 0D 00 02 64 00");
}

TEST(CStateTlv, EveryAttributeSurvivesTheWire)
{
    long rc = -1;
    CStateTlv report(rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(report.setSessionState(STATE_RECONNECTING), 0);
    ASSERT_EQ(report.setTunnelCount(2), 0);
    ASSERT_EQ(report.setActiveTunnelIndex(1), 0);
    // The add calls append one occurrence per tunnel: the first call describes tunnel 0 and the
    // second tunnel 1. All the per-tunnel lists have to be filled in the same tunnel order for an
    // index to mean the same tunnel in each.
    ASSERT_EQ(report.addTunnelState(STATE_CONNECTED), 0);
    ASSERT_EQ(report.addTunnelState(STATE_RECONNECTING), 0);
    ASSERT_EQ(report.addTunnelProtocolVersion(PROTOCOL_VERSION_TLS1_2), 0);
    ASSERT_EQ(report.addTunnelProtocolVersion(PROTOCOL_VERSION_DTLS1_2), 0);
    ASSERT_EQ(report.addTunnelProtocolCipher(PROTOCOL_CIPHER_AES_256_SHA1), 0);
    ASSERT_EQ(report.addTunnelProtocolCipher(PROTOCOL_CIPHER_CHACHA20_POLY1305_SHA256), 0);
    ASSERT_EQ(report.addTunnelComprAlgorithm(COMPR_NONE), 0);
    ASSERT_EQ(report.addTunnelComprAlgorithm(COMPR_LZS), 0);
    ASSERT_EQ(report.setAggregateTunnelState(STATE_RECONNECTING), 0);
    ASSERT_EQ(report.setNetEnvState(NETENV_WEB_AUTH_REQUIRED), 0);
    ASSERT_EQ(report.setNetCtrlState(NETCTRL_RESTRICTED), 0);
    ASSERT_EQ(report.setNetType(NETWORK_TRUSTED), 0);
    ASSERT_EQ(report.SetDKVStatus(DKV_STATUS_ENABLED), 0);
    ASSERT_EQ(report.SetDKVHostAddr("appliance.example.com"), 0);
    ASSERT_EQ(report.setSessionSubState(VPNCON_SUBSTATE_OPTIMIZING_CONNECTION), 0);
    ASSERT_EQ(report.setMgmtTunSessionState(STATE_CONNECTED), 0);
    ASSERT_EQ(report.setMgmtTunSessionSubState(VPNCON_SUBSTATE_SESSION_EXPIRING), 0);
    ASSERT_EQ(report.setUserTunnelStateOnly(false), 0);
    ASSERT_EQ(report.setMgmtTunSGHostName("mgmt.example.com"), 0);
    ASSERT_EQ(report.setQPBrowserForCPRemediation(true), 0);
    CIpcMessagePtr msg = serialise(report);
    ASSERT_TRUE(msg);

    // The second object is built from the message alone, so whatever it returns has passed through
    // the wire form.
    CStateTlv back(rc, *msg);
    ASSERT_EQ(rc, 0);
    STATE state = STATE_UNDEFINED;
    unsigned int u = 0;
    EXPECT_EQ(back.getSessionState(state), 0);
    EXPECT_EQ(state, STATE_RECONNECTING);
    EXPECT_EQ(back.getTunnelCount(u), 0);
    EXPECT_EQ(u, 2u);
    EXPECT_EQ(back.getActiveTunnelIndex(u), 0);
    EXPECT_EQ(u, 1u);
    // Index 1 is the second value added. Reading index 1 for some lists and index 0 for the cipher
    // shows that the getters honour the index and do not just take the first match.
    EXPECT_EQ(back.getTunnelState(1, state), 0);
    EXPECT_EQ(state, STATE_RECONNECTING);
    ProtocolVersion version{};
    EXPECT_EQ(back.getTunnelProtocolVersion(1, version), 0);
    EXPECT_EQ(version, PROTOCOL_VERSION_DTLS1_2);
    ProtocolCipher cipher{};
    EXPECT_EQ(back.getTunnelProtocolCipher(0, cipher), 0);
    EXPECT_EQ(cipher, PROTOCOL_CIPHER_AES_256_SHA1);
    COMPR_ALGORITHM compression{};
    EXPECT_EQ(back.getTunnelComprAlgorithm(1, compression), 0);
    EXPECT_EQ(compression, COMPR_LZS);
    EXPECT_EQ(back.getAggregateTunnelState(state), 0);
    EXPECT_EQ(state, STATE_RECONNECTING);
    NETENV_STATE env{};
    EXPECT_EQ(back.getNetEnvState(env), 0);
    EXPECT_EQ(env, NETENV_WEB_AUTH_REQUIRED);
    NETCTRL_STATE ctrl = NETCTRL_AVAILABLE;
    EXPECT_EQ(back.getNetCtrlState(ctrl), 0);
    EXPECT_EQ(ctrl, NETCTRL_RESTRICTED);
    NETWORK_TYPE type = NETWORK_UNDEFINED;
    EXPECT_EQ(back.getNetType(type), 0);
    EXPECT_EQ(type, NETWORK_TRUSTED);
    DKV_STATUS dkv{};
    EXPECT_EQ(back.GetDKVStatus(dkv), 0);
    EXPECT_EQ(dkv, DKV_STATUS_ENABLED);
    std::string text;
    EXPECT_EQ(back.GetDKVHostAddr(text), 0);
    EXPECT_EQ(text, "appliance.example.com");
    VPNCON_SUBSTATE sub{};
    EXPECT_EQ(back.getSessionSubState(sub), 0);
    EXPECT_EQ(sub, VPNCON_SUBSTATE_OPTIMIZING_CONNECTION);
    EXPECT_EQ(back.getMgmtTunSessionState(state), 0);
    EXPECT_EQ(state, STATE_CONNECTED);
    EXPECT_EQ(back.getMgmtTunSessionSubState(sub), 0);
    EXPECT_EQ(sub, VPNCON_SUBSTATE_SESSION_EXPIRING);
    // The flag starts as true because false is expected. The next flag getter then starts from
    // false and expects true, so neither can pass without writing.
    bool flag = true;
    EXPECT_EQ(back.getUserTunnelStateOnly(flag), 0);
    EXPECT_FALSE(flag);
    EXPECT_EQ(back.getMgmtTunSGHostName(text), 0);
    EXPECT_EQ(text, "mgmt.example.com");
    EXPECT_EQ(back.getQPBrowserForCPRemediation(flag), 0);
    EXPECT_TRUE(flag);
}

TEST(CStateTlv, RepeatedTunnelAttributesAreReadByOccurrence)
{
    long rc = -1;
    CStateTlv report(rc);
    ASSERT_EQ(rc, 0);
    // Four different values are used, so an occurrence read from the wrong position cannot match
    // by chance.
    const STATE states[] = {STATE_CONNECTED, STATE_RECONNECTING, STATE_PAUSED, STATE_DISCONNECTING};
    for (STATE s : states) ASSERT_EQ(report.addTunnelState(s), 0);
    CIpcMessagePtr msg = serialise(report);
    ASSERT_TRUE(msg);
    CStateTlv back(rc, *msg);
    ASSERT_EQ(rc, 0);
    for (unsigned int n = 0; n < 4; ++n) {
        STATE s = STATE_UNDEFINED;
        EXPECT_EQ(back.getTunnelState(n, s), 0);
        EXPECT_EQ(s, states[n]);
    }
    STATE untouched = STATE_UNDEFINED;
    // Occurrences count from 0, so 4 is one past the last. The getter reports a missing attribute
    // and leaves the output as it was.
    EXPECT_EQ(back.getTunnelState(4, untouched), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(untouched, STATE_UNDEFINED);
}

TEST(CStateTlv, AbsentAttributesLeaveNumbersAndEmptyStrings)
{
    long rc = -1;
    CStateTlv empty(rc);
    ASSERT_EQ(rc, 0);
    STATE state = STATE_UNDEFINED;
    // The starting values are deliberately not plain zeros, so a getter that reset its output on
    // failure would be noticed.
    unsigned int u = 77;
    NETENV_STATE env = NETENV_AUTH_PROXY;
    VPNCON_SUBSTATE sub = VPNCON_SUBSTATE_DISABLED;
    bool flag = true;
    // Text behaves differently from numbers: the getter empties the string even when the attribute
    // is missing, so old content does not survive a failed read.
    std::string text = "stale";
    EXPECT_EQ(empty.getSessionState(state), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(empty.getTunnelCount(u), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(empty.getNetEnvState(env), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(empty.getMgmtTunSessionSubState(sub), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(empty.getQPBrowserForCPRemediation(flag), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(state, STATE_UNDEFINED);
    EXPECT_EQ(u, 77u);
    EXPECT_EQ(env, NETENV_AUTH_PROXY);
    EXPECT_EQ(sub, VPNCON_SUBSTATE_DISABLED);
    EXPECT_TRUE(flag);
    EXPECT_EQ(empty.GetDKVHostAddr(text), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(text, "");
    // The getter before has emptied the string, so it is filled again to make the second check
    // mean something.
    text = "stale";
    EXPECT_EQ(empty.getMgmtTunSGHostName(text), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(text, "");
}

TEST(CStateTlv, ValuesOfTheWrongSizeAreRefusedAndLeaveTheOutput)
{
    // Attribute 1 with 2 bytes, attribute 19 with byte 2 (any non-zero byte is true).
    CIpcMessagePtr msg = stateTestMessage(15, 4, hex("00 01 00 02 01 00  00 13 00 01 02"));
    ASSERT_TRUE(msg);
    long rc = -1;
    CStateTlv report(rc, *msg);
    // Construction succeeds although attribute 1 is too short for its value. The constructor
    // checks that the attributes are framed correctly, and the size of a value is checked when its
    // getter is called.
    ASSERT_EQ(rc, 0);
    STATE state = STATE_UNDEFINED;
    EXPECT_NE(report.getSessionState(state), 0);
    EXPECT_EQ(state, STATE_UNDEFINED);
    bool flag = false;
    EXPECT_EQ(report.getQPBrowserForCPRemediation(flag), 0);
    EXPECT_TRUE(flag);
}

TEST(CStateTlv, HostSettersRefuseEmptyAndOverlongHosts)
{
    long rc = -1;
    CStateTlv report(rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(report.setMgmtTunSGHostName(""), TLV_ERROR_BAD_PARAMETER);
    EXPECT_EQ(report.SetDKVHostAddr(""), TLV_ERROR_BAD_PARAMETER);
    // 65535 characters plus the NUL come to 65536 bytes, one too many for the 16-bit length;
    // 65534, tried below, is the longest host that fits.
    EXPECT_EQ(report.SetDKVHostAddr(std::string(65535, 'h')), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
    // The three refused calls have added nothing, so a failed setter leaves the report as it was.
    EXPECT_EQ(report.GetAttributeCount(), 0u);
    EXPECT_EQ(report.SetDKVHostAddr(std::string(65534, 'h')), 0);
    std::string host;
    EXPECT_EQ(report.GetDKVHostAddr(host), 0);
    // The NUL that takes up the last byte on the wire is not part of the text read back.
    EXPECT_EQ(host.size(), 65534u);
}

TEST(CStateTlv, ReadingRefusesOtherIdsTypesAndBrokenBodies)
{
    // One complete attribute: type 1, length 4, value 1. The first broken body cuts it after 2 of
    // its 4 value bytes; the second keeps it whole but adds 2 stray bytes, too few for another
    // 4-byte header.
    const auto good = hex("00 01 00 04 01 00 00 00");
    const struct {
        const char* what;
        unsigned char id, typeByte;
        std::vector<unsigned char> body;
        bool accepted;
    } cases[] = {
        {"state report", 15, 0x04, good, true},
        {"state response (flag masked off)", 15, 0x84, good, true},
        {"empty report", 15, 0x04, {}, true},
        {"other id", 16, 0x04, good, false},
        {"other type", 15, 0x08, good, false},
        {"truncated attribute", 15, 0x04, hex("00 01 00 04 01 00"), false},
        {"attribute header cut", 15, 0x04, hex("00 01 00 04 01 00 00 00 00 02"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CIpcMessagePtr msg = stateTestMessage(c.id, c.typeByte, c.body);
        ASSERT_TRUE(msg);
        // rc starts at 0 here, so a refusal has to be written by the constructor.
        long rc = 0;
        CStateTlv report(rc, *msg);
        if (c.accepted) {
            EXPECT_EQ(rc, 0);
        } else {
            // For refusals the loop asks for just a non-zero code. The exact code for a wrong id
            // is pinned after the loop.
            EXPECT_NE(rc, 0);
        }
    }
    long rc = 0;
    // The temporary message lives until the end of this statement, which is enough for the
    // constructor. The report itself is not read afterwards.
    CStateTlv report(rc, *stateTestMessage(16, 4, good));
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
}

TEST(CSessionCommandTlv, CommandsAreHeaderOnlyMessagesWithoutResponse)
{
    // The two messages differ in their last byte alone, 0A or 0B, which is the id 10 or 11. The
    // cookie bytes are zero because no response is expected.
    const struct {
        IPC_MESSAGE_ID id;
        const char* expected;
    } cases[] = {
        {IPC_MESSAGE_ID_SESSION_RESET_STATISTICS,
         "4F 4E 52 5A 1A 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 06 0A"},
        {IPC_MESSAGE_ID_SESSION_DISCONNECT,
         "4F 4E 52 5A 1A 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 06 0B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        long rc = -1;
        CSessionCommandTlv command(rc, c.id);
        ASSERT_EQ(rc, 0);
        CIpcMessagePtr msg = serialise(command);
        ASSERT_TRUE(msg);
        EXPECT_EQ(toHex(ipctest::bytesOf(*msg)), c.expected);

        // Both commands share type 6 and have no body, so the reader has to say which id it
        // expects to tell them apart.
        CSessionCommandTlv back(rc, *msg, c.id);
        EXPECT_EQ(rc, 0);
    }
}

TEST(CSessionCommandTlv, OnlyTheTwoCommandIdsAreAccepted)
{
    // 9 and 12 are the direct neighbours of the two accepted ids, so a range check that is off by
    // one would fail here.
    const struct {
        unsigned int id;
        long expected;
    } building[] = {{10, 0}, {11, 0}, {12, TLV_ERROR_BAD_PARAMETER}, {9, TLV_ERROR_BAD_PARAMETER},
                    {15, TLV_ERROR_BAD_PARAMETER}};
    for (const auto& c : building) {
        SCOPED_TRACE(c.id);
        long rc = -1;
        CSessionCommandTlv command(rc, static_cast<IPC_MESSAGE_ID>(c.id));
        EXPECT_EQ(rc, c.expected);
        // The static check has to give the same answer as the constructor for each id, so callers
        // can test an id without building a command.
        EXPECT_EQ(CSessionCommandTlv::validateMessageId(static_cast<IPC_MESSAGE_ID>(c.id)), c.expected);
    }

    // The third row has two valid ids that do not match each other. In the fourth they match, but
    // 12 is no session command. The last has the right id with type 5 in place of 6. Each is
    // refused with the same code.
    const struct {
        unsigned char id, typeByte;
        unsigned int expectedId;
        long expected;
    } reading[] = {
        {11, 0x06, 11, 0},
        {10, 0x06, 10, 0},
        {11, 0x06, 10, TLV_ERROR_BAD_PARAMETER},
        {12, 0x06, 12, TLV_ERROR_BAD_PARAMETER},
        {10, 0x05, 10, TLV_ERROR_BAD_PARAMETER},
    };
    for (const auto& c : reading) {
        SCOPED_TRACE(testing::Message() << int(c.id) << " expecting " << c.expectedId);
        CIpcMessagePtr msg = stateTestMessage(c.id, c.typeByte, {});
        ASSERT_TRUE(msg);
        long rc = -1;
        CSessionCommandTlv command(rc, *msg, static_cast<IPC_MESSAGE_ID>(c.expectedId));
        EXPECT_EQ(rc, c.expected);
    }
}

TEST(CTerminateTlv, ReasonAndDelaySurviveTheWire)
{
    long rc = -1;
    CTerminateTlv order(rc);
    ASSERT_EQ(rc, 0);
    // The reason takes the short form 80 01 00 05: top bit set, type 1, and the value 5 high byte
    // first.
    ASSERT_EQ(order.SetReasonCode(CTerminateTlv::REASON_SOFTWARE_UPDATE), 0);
    // The delay takes 8 bytes, low byte first: 1000 is 0x3E8 and becomes E8 03 followed by six
    // zero bytes. With the 4 bytes of the reason and its own 4-byte header the body is 16 bytes
    // long, the 10 00 in the header.
    ASSERT_EQ(order.SetDelayLimit(1000), 0);
    CIpcMessagePtr msg = serialise(order);
    ASSERT_TRUE(msg);
    EXPECT_EQ(toHex(ipctest::bytesOf(*msg)),
              "4F 4E 52 5A 1A 00 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 03 08"
              " 80 01 00 05"
              " 00 02 00 08 E8 03 00 00 00 00 00 00");

    CTerminateTlv back(rc, *msg);
    ASSERT_EQ(rc, 0);
    CTerminateTlv::REASON_CODE reason = CTerminateTlv::REASON_UNKNOWN;
    unsigned long delay = 0;
    EXPECT_EQ(back.GetReasonCode(reason), 0);
    EXPECT_EQ(reason, CTerminateTlv::REASON_SOFTWARE_UPDATE);
    EXPECT_EQ(back.GetDelayLimit(delay), 0);
    EXPECT_EQ(delay, 1000ul);
}

TEST(CTerminateTlv, MissingOrMisshapenAttributesLeaveTheOutputs)
{
    // In the second case both attributes are present but in the wrong shape. The reason has a
    // length of 2 where the inline form is expected, and the delay has 4 bytes where the getter
    // wants 8.
    const struct {
        const char* what;
        std::vector<unsigned char> body;
    } cases[] = {
        {"no attributes", {}},
        {"reason length-prefixed, delay of 4 bytes", hex("00 01 00 02 05 00  00 02 00 04 E8 03 00 00")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CIpcMessagePtr msg = stateTestMessage(8, 3, c.body);
        ASSERT_TRUE(msg);
        long rc = -1;
        CTerminateTlv order(rc, *msg);
        // The order is accepted in both cases, so success here does not promise that a reason or
        // delay can be read. Callers have to check each getter's result.
        ASSERT_EQ(rc, 0);
        // Neither starting value is a default such as 0, so the last two checks prove that a
        // failed getter keeps its hands off the output.
        CTerminateTlv::REASON_CODE reason = CTerminateTlv::REASON_SBL_BYPASS;
        unsigned long delay = 42;
        EXPECT_NE(order.GetReasonCode(reason), 0);
        EXPECT_NE(order.GetDelayLimit(delay), 0);
        EXPECT_EQ(reason, CTerminateTlv::REASON_SBL_BYPASS);
        EXPECT_EQ(delay, 42ul);
    }
}

TEST(CTerminateTlv, ReadingRefusesOtherIdsAndTypes)
{
    // 0x83 is type 3 with the top bit set, and it is accepted because that bit is not part of the
    // type. Each refused row is wrong in one respect, first the type and then the id.
    const struct {
        unsigned char id, typeByte;
        long expected;
    } cases[] = {{8, 0x03, 0}, {8, 0x83, 0}, {8, 0x04, TLV_ERROR_BAD_PARAMETER}, {9, 0x03, TLV_ERROR_BAD_PARAMETER}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.id) << "/" << int(c.typeByte));
        CIpcMessagePtr msg = stateTestMessage(c.id, c.typeByte, {});
        ASSERT_TRUE(msg);
        long rc = -1;
        CTerminateTlv order(rc, *msg);
        EXPECT_EQ(rc, c.expected);
    }
}

TEST(CTerminateTlv, ReasonTexts)
{
    // 0 is a listed reason with the text "UNKNOWN". Numbers outside the list, from 9 up to 0xFFFF,
    // the largest value the inline form can carry, give "UNLISTED", so a reason read from the wire
    // can be logged without a range check first.
    const struct {
        unsigned int reason;
        const char* text;
    } cases[] = {
        {0, "UNKNOWN"},          {1, "SYSTEM_SHUTDOWN"},    {2, "SERVICE_FAILURE"},
        {3, "SERVICE_STOPPED"},  {4, "USER_LOGOFF"},        {5, "SOFTWARE_UPDATE"},
        {6, "SOFTWARE_UNINSTALL"}, {7, "SBL_BYPASS"},       {8, "USER_TUNNEL_STARTED"},
        {9, "UNLISTED"},         {0xFFFF, "UNLISTED"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(CTerminateTlv::GetReasonCodeText(static_cast<CTerminateTlv::REASON_CODE>(c.reason)), c.text)
            << c.reason;
    }
}
