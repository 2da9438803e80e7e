/*
 * Pins the wire form and the reading rules of four IPC message classes: the bitmap negotiation,
 * the closing message, the key exchange and the acknowledgement. The tests mostly build a message
 * through its setters, serialise it, compare the bytes and parse them back into a second object.
 * Constructors report through rc, so each test looks at rc before it relies on the object. Output
 * variables often start with a value the message does not hold, which shows whether a getter wrote
 * to them.
 */
#include <gtest/gtest.h>

#include "IpcTestUtil.h"
#include "ipc/CAcknowledge.h"
#include "ipc/CIpcClosingTlv.h"
#include "ipc/CKeyExchangeTLV.h"
#include "ipc/CMessageTypeBitmapTlv.h"

using ipctest::hex;
using ipctest::serialise;
using ipctest::toHex;

TEST(CMessageTypeBitmapTlv, NegotiationRequestForCliIsByteExact)
{
    const struct {
        unsigned int bitmap;
        const char* expected;
    } cases[] = {
        {5405,
         "4F 4E 52 5A 1A 00 20 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 05 00"
         " 00 01 00 04 1D 15 00 00"
         " 00 02 00 04 63 6C 69 00"
         " 00 04 00 04 34 12 00 00"
         " 00 05 00 04 00 00 00 00"},
        {1305,
         "4F 4E 52 5A 1A 00 20 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 05 00"
         " 00 01 00 04 19 05 00 00"
         " 00 02 00 04 63 6C 69 00"
         " 00 04 00 04 34 12 00 00"
         " 00 05 00 04 00 00 00 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bitmap);
        long rc = -1;
        CMessageTypeBitmapTlv m(rc, c.bitmap);
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(m.SetApplicationName("cli"), 0);
        ASSERT_EQ(m.SetPID(0x1234), 0);
        ASSERT_EQ(m.SetAppOperatingMode(0), 0);
        CIpcMessagePtr msg = serialise(m);
        EXPECT_EQ(toHex(ipctest::bytesOf(*msg)), toHex(hex(c.expected)));

        CMessageTypeBitmapTlv back(rc, *msg);
        ASSERT_EQ(rc, 0);
        // Mode starts at 9 because the expected value is 0, which a getter that wrote nothing
        // would otherwise seem to deliver.
        unsigned int bitmap = 0, mode = 9;
        std::string app;
        int pid = 0;
        EXPECT_EQ(back.GetMessageTypeBitmap(bitmap), 0);
        EXPECT_EQ(bitmap, c.bitmap);
        EXPECT_EQ(back.GetApplicationName(app), 0);
        EXPECT_EQ(app, "cli");
        EXPECT_EQ(back.GetPID(pid), 0);
        EXPECT_EQ(pid, 0x1234);
        EXPECT_EQ(back.GetAppOperatingMode(mode), 0);
        EXPECT_EQ(mode, 0u);
        // The request carries neither a notification flag nor a policy; the getter must report the
        // absence, and policy must keep its 77.
        bool flag = true;
        EXPECT_EQ(back.GetNotificationFlag(flag), TLV_ERROR_NO_ATTRIBUTE);
        unsigned int policy = 77;
        EXPECT_EQ(back.GetActiveClientPolicy(policy), TLV_ERROR_NO_ATTRIBUTE);
        EXPECT_EQ(policy, 77u);
    }
}

TEST(CMessageTypeBitmapTlv, DepotAnswerReadsWithResponseFlagAndRefusesOtherIds)
{
    // A depot notice: bitmap, notification flag 2 (any nonzero), name, policy, count.
    const auto body = hex("00 01 00 04 FF 00 00 00  80 03 00 02  00 02 00 04 67 75 69 00"
                          "  00 06 00 04 05 00 00 00  00 07 00 04 02 00 00 00");
    const struct {
        unsigned char typeByte, id;
        // The response flag makes no difference to acceptance: 0x85 and 0x05 both carry type 5. Id
        // 13 with type 5 is what CIpcClosingTlv sends, so the id has to be checked as well as the
        // type; the last case has the right id but type 6.
        long expected;
    } cases[] = {{0x85, 0, 0}, {0x05, 0, 0}, {0x05, 13, TLV_ERROR_BAD_PARAMETER},
                 {0x06, 0, TLV_ERROR_BAD_PARAMETER}};
    for (const auto& c : cases) {
        CIpcMessage* raw = nullptr;
        ASSERT_EQ(CIpcMessage::buildIpcMessage(raw, static_cast<unsigned int>(body.size()),
                                               static_cast<IPC_MESSAGE_ID>(c.id),
                                               static_cast<IPC_MESSAGE_TYPE>(c.typeByte & 0x1F),
                                               CIpcResponseInfo(), (c.typeByte & 0x80) != 0),
                  0);
        CIpcMessagePtr msg(raw);
        std::memcpy(msg->getPayload(), body.data(), body.size());
        long rc = -1;
        CMessageTypeBitmapTlv m(rc, *msg);
        EXPECT_EQ(rc, c.expected);
        // A refused message has no attributes worth reading, so the getters are tried only on the
        // accepted cases.
        if (rc != 0) continue;
        bool flag = false;
        unsigned int policy = 0, count = 0;
        std::string app;
        EXPECT_EQ(m.GetNotificationFlag(flag), 0);
        EXPECT_TRUE(flag);
        EXPECT_EQ(m.GetApplicationName(app), 0);
        EXPECT_EQ(app, "gui");
        EXPECT_EQ(m.GetActiveClientPolicy(policy), 0);
        EXPECT_EQ(policy, 5u);
        EXPECT_EQ(m.GetNumSameAppRegistration(count), 0);
        EXPECT_EQ(count, 2u);
    }
    long rc = -1;
    CMessageTypeBitmapTlv m(rc, 1u);
    EXPECT_EQ(m.SetApplicationName(static_cast<const char*>(nullptr)), TLV_ERROR_BAD_PARAMETER);
    // Attribute lengths are 16 bits wide and include the terminating zero, so 65535 characters
    // would need 65536 bytes, one more than fits.
    EXPECT_EQ(m.SetApplicationName(std::string(65535, 'a')), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
}

TEST(CIpcClosingTlv, HeaderOnlyClosingAndAbsentExitStatus)
{
    long rc = -1;
    CIpcClosingTlv closing(rc);
    ASSERT_EQ(rc, 0);
    CIpcMessagePtr msg = serialise(closing);
    // The payload length is 0, and the last two bytes are type 5 and id 13. An exit status that
    // was never set adds no attribute.
    EXPECT_EQ(toHex(ipctest::bytesOf(*msg)),
              "4F 4E 52 5A 1A 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 05 0D");
    CIpcClosingTlv back(rc, *msg);
    ASSERT_EQ(rc, 0);
    int status = 5;
    EXPECT_EQ(back.GetExitStatus(status), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(status, 5);

    CIpcClosingTlv withStatus(rc);
    ASSERT_EQ(withStatus.SetExitStatus(-3), 0);
    CIpcMessagePtr msg2 = serialise(withStatus);
    // The status is a signed 32-bit value in little-endian order, so -3 becomes FD FF FF FF.
    EXPECT_EQ(toHex(msg2->getPayload(), msg2->getPayloadLength()), "00 01 00 04 FD FF FF FF");
}

TEST(CKeyExchangeTLV, RequestAndResponseCarryKeysAndScope)
{
    const std::vector<unsigned char> publicKey{0x30, 0x82, 0x01, 0x22, 0x30};
    long rc = -1;
    CKeyExchangeTLV request(rc, CIpcResponseInfo::GeneralCallbackCookie());
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(request.SetPublicKey(publicKey.data(), static_cast<unsigned int>(publicKey.size())), 0);
    ASSERT_EQ(request.SetVpnTunnelScope(VPN_TUNNEL_SCOPE_MANAGEMENT), 0);
    // The refused scope must leave the earlier one in place: the payload below still holds a
    // single scope attribute with the value 1.
    EXPECT_EQ(request.SetVpnTunnelScope(static_cast<VPN_TUNNEL_SCOPE>(2)), TLV_ERROR_BAD_PARAMETER);
    CIpcMessagePtr msg = serialise(request);
    // The five key bytes are not padded, so the next attribute starts right behind them at offset
    // 9. The scope uses the short form: the high bit of the type (80 03) is set and the value 1
    // stands where a length would be.
    EXPECT_EQ(toHex(msg->getPayload(), msg->getPayloadLength()),
              "00 01 00 05 30 82 01 22 30 80 03 00 01");
    EXPECT_EQ(msg->getTypeByte(), 0x0C);
    EXPECT_EQ(msg->getId(), IPC_MESSAGE_ID_KEY_EXCHANGE);

    CKeyExchangeTLV received(rc, *msg);
    ASSERT_EQ(rc, 0);
    unsigned char buf[8] = {};
    unsigned char* p = buf;
    // Two bytes are too few for the key; the call fails but sets len to the 5 bytes needed, so a
    // caller can retry with a larger buffer. The second call fills the caller's own buffer and
    // leaves p pointing to it.
    unsigned int len = 2;
    EXPECT_EQ(received.GetPublicKey(p, len), TLV_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(len, 5u);
    len = sizeof buf;
    EXPECT_EQ(received.GetPublicKey(p, len), 0);
    EXPECT_EQ(p, buf);
    EXPECT_EQ(std::vector<unsigned char>(buf, buf + len), publicKey);
    VPN_TUNNEL_SCOPE scope = VPN_TUNNEL_SCOPE_USER;
    EXPECT_EQ(received.GetVpnTunnelScope(scope), 0);
    EXPECT_EQ(scope, VPN_TUNNEL_SCOPE_MANAGEMENT);

    // Building from the received request makes a response: type byte 0x8C is type 12 with bit 7
    // set, and the request's cookie comes back. The scope is not copied over.
    CKeyExchangeTLV response(rc, received);
    ASSERT_EQ(rc, 0);
    const unsigned char enc[] = {9, 9, 9};
    ASSERT_EQ(response.SetEncryptedKey(enc, 3), 0);
    CIpcMessagePtr answer = serialise(response);
    EXPECT_EQ(answer->getTypeByte(), 0x8C);
    EXPECT_EQ(answer->getResponseCookie(), ~0ULL);
    CKeyExchangeTLV answerRead(rc, *answer);
    ASSERT_EQ(rc, 0);
    // Unlike the getters above that leave their output alone, this one overwrites scope with
    // NO_VPN_TUNNEL_SCOPE when the attribute is absent.
    scope = VPN_TUNNEL_SCOPE_USER;
    EXPECT_EQ(answerRead.GetVpnTunnelScope(scope), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(scope, CKeyExchangeTLV::NO_VPN_TUNNEL_SCOPE);
}

TEST(CAcknowledge, AcceptsOnlyAcknowledgementIds)
{
    // Tries ids on both sides of the four valid ones, so that accepting a whole range such as 3 to
    // 18 would fail.
    for (unsigned int id = 0; id < 40; ++id) {
        const bool valid = id == 3 || id == 9 || id == 12 || id == 18;
        long rc = -1;
        CAcknowledge a(rc, static_cast<IPC_MESSAGE_ID>(id), CIpcResponseInfo::GeneralCallbackCookie());
        EXPECT_EQ(rc, valid ? 0 : TLV_ERROR_BAD_PARAMETER) << id;
    }
}

TEST(CAcknowledge, ReadingChecksIdTypeAndExpectedId)
{
    const struct {
        unsigned int id, type, expected;
        // Each refused row breaks one rule: 12 is an acknowledgement id but not the expected one,
        // 4 matches the expectation but is no acknowledgement id, and 18 has type 1 instead of 0.
        long rc;
    } cases[] = {
        {3, 0, 3, 0},
        {12, 0, 3, TLV_ERROR_BAD_PARAMETER},
        {4, 0, 4, TLV_ERROR_BAD_PARAMETER},
        {18, 1, 18, TLV_ERROR_BAD_PARAMETER},
    };
    for (const auto& c : cases) {
        CIpcResponseInfo request(CIpcResponseInfo::GeneralCallbackCookie(), 11, 0);
        long rc = -1;
        // The generic class is used because CAcknowledge refuses to build ids such as 4, and the
        // reader has to be shown them. Both attributes are present in every row, so a refusal
        // comes from the id or type.
        CIPCTLV built(rc, static_cast<IPC_MESSAGE_ID>(c.id), static_cast<IPC_MESSAGE_TYPE>(c.type),
                      request, nullptr);
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(built.addNumericValue<int>(CAcknowledge::ATTR_ACK_VALUE, -7), 0);
        ASSERT_EQ(built.addNumericValue<unsigned int>(CAcknowledge::ATTR_SYSTEM_ERROR_VALUE, 13u), 0);
        CIpcMessagePtr msg = serialise(built);
        // Building with the request's routing data sets the response flag in every row, the
        // refused ones included.
        EXPECT_EQ(msg->getTypeByte() & 0x80, 0x80);
        CAcknowledge ack(rc, *msg, static_cast<IPC_MESSAGE_ID>(c.expected));
        EXPECT_EQ(rc, c.rc) << c.id;
        if (rc == 0) {
            int value = 0;
            unsigned int sys = 0;
            EXPECT_EQ(ack.getAckValue(value), 0);
            EXPECT_EQ(value, -7);
            EXPECT_EQ(ack.getSystemErrorValue(sys), 0);
            EXPECT_EQ(sys, 13u);
            EXPECT_EQ(ack.GetMessageType(), IPC_MESSAGE_TYPE_ACKNOWLEDGE);
        }
    }
}
