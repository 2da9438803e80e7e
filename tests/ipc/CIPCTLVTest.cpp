/*
 * Drives CIPCTLV as writer and reader of the attribute bytes that follow a 26-byte IPC message
 * header, and pins wire bytes, error codes and size limits. An attribute starts with a two-byte
 * type and a two-byte length, high byte first; when the top bit of the type is set, the second
 * pair holds the value itself. Some tests build attributes, pass them through serialise and read
 * the message with a second CIPCTLV, while others feed hand-written bytes in through
 * receivedMessage. Constructors report their result through rc. With a FakeDataCrypt factory the
 * values travel encrypted, and the fake's static counters track what was freed.
 */
#include "ipc/CIPCTLV.h"

#include <gtest/gtest.h>

#include "FakeDataCrypt.h"
#include "IpcTestUtil.h"

using ipctest::hex;
using ipctest::serialise;
using ipctest::toHex;

namespace {

std::vector<unsigned char> payloadOf(const CIpcMessage& m)
{
    return std::vector<unsigned char>(m.getPayload(), m.getPayload() + m.getPayloadLength());
}

// A state message as received, carrying body as its attribute bytes.
void receivedMessage(const std::vector<unsigned char>& body, CIpcMessagePtr& msg)
{
    // The ASSERT macros can only return from a void function, so the message leaves through a
    // parameter and callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop on a failure in here.
    CIpcMessage* raw = nullptr;
    ASSERT_EQ(CIpcMessage::buildIpcMessage(raw, static_cast<unsigned int>(body.size()),
                                           IPC_MESSAGE_ID_STATE, IPC_MESSAGE_TYPE_STATE,
                                           CIpcResponseInfo(), false),
              0);
    // From here the smart pointer owns the message, so a later failing assertion does not leak it.
    msg.reset(raw);
    std::memcpy(msg->getPayload(), body.data(), body.size());
}

}  // namespace

TEST(CIPCTLV, StringGoldenVectorsAndReadBack)
{
    const struct {
        const char* name;
        std::string text;
        const char* wire;
    } cases[] = {
        {"cli", "cli", "00 02 00 04 63 6C 69 00"},
        {"empty string is one NUL", "", "00 02 00 01 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting at -1 shows that the constructor itself writes the 0.
        long rc = -1;
        CIPCTLV m(rc, IPC_MESSAGE_ID_STATE, IPC_MESSAGE_TYPE_STATE, nullptr);
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(m.addStringValue(2, c.text), 0);
        CIpcMessagePtr msg = serialise(m);
        // For "cli" the wire holds type 2, length 4 (three letters and the NUL), then the text.
        // The length counts the terminator, so an empty string still takes one byte.
        EXPECT_EQ(toHex(payloadOf(*msg)), toHex(hex(c.wire)));
        CIPCTLV back(rc, *msg, nullptr);
        ASSERT_EQ(rc, 0);
        // The old content must be replaced even when the stored text is empty.
        std::string out = "junk";
        EXPECT_EQ(back.getStringValue(2, out, 0), 0);
        EXPECT_EQ(out, c.text);
    }
}

TEST(CIPCTLV, StringReaderTakesTextUpToTheForcedNul)
{
    // The last stored byte is taken as the terminator whatever it holds: 61 62 63 reads as "ab".
    // The text then ends at the first NUL, so 61 00 62 00 reads as "a". In the two error rows the
    // output is still emptied, so a caller never sees its old text.
    const struct {
        const char* wire;
        const char* expected;
        long rc;
    } cases[] = {
        {"00 02 00 03 61 62 63", "ab", 0},             // written without NUL: last char lost
        {"00 02 00 04 61 00 62 00", "a", 0},           // embedded NUL ends the text
        {"00 02 00 00", "", 0},                        // empty value
        {"80 02 00 05", "", TLV_ERROR_NOT_TLV_FIELD},  // inline value
        {"00 03 00 01 00", "", TLV_ERROR_NO_ATTRIBUTE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wire);
        CIpcMessagePtr msg;
        ASSERT_NO_FATAL_FAILURE(receivedMessage(hex(c.wire), msg));
        long rc = -1;
        CIPCTLV m(rc, *msg, nullptr);
        ASSERT_EQ(rc, 0);
        std::string out = "junk";
        EXPECT_EQ(m.getStringValue(2, out, 0), c.rc);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(CIPCTLV, WideStringReaderTakesTextUpToTheForcedNul)
{
    const struct {
        const char* name;
        // A wide character takes 4 bytes here, so three of them make the 12 bytes of the first two
        // rows. The 6-byte row holds one and a half characters and reads as empty text with a
        // success code.
        std::wstring units;  // stored characters, host order
        size_t bytes;        // stored length: all of units unless shorter
        const wchar_t* expected;
    } cases[] = {
        {"written without NUL: last char lost", L"abc", 12, L"ab"},
        {"embedded NUL ends the text", std::wstring(L"a\0b", 3), 12, L"a"},
        {"length not a whole character", L"ab", 6, L""},
        {"empty value", L"", 0, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The stored lengths are at most 12, so the low length byte is enough and the high one
        // stays 0.
        std::vector<unsigned char> body = {0x00, 0x02, 0x00, static_cast<unsigned char>(c.bytes)};
        const auto* raw = reinterpret_cast<const unsigned char*>(c.units.data());
        body.insert(body.end(), raw, raw + c.bytes);
        CIpcMessagePtr msg;
        ASSERT_NO_FATAL_FAILURE(receivedMessage(body, msg));
        long rc = -1;
        CIPCTLV m(rc, *msg, nullptr);
        ASSERT_EQ(rc, 0);
        std::wstring out = L"junk";
        EXPECT_EQ(m.getStringValue(2, out, 0), 0);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(CIPCTLV, ValueSizeLimits)
{
    long rc = -1;
    CIPCTLV m(rc, IPC_MESSAGE_ID_STATE, IPC_MESSAGE_TYPE_STATE, nullptr);
    // The terminator counts towards the 65535-byte limit, so 65535 letters need 65536 bytes and
    // are refused. In wide text 16383 letters and the NUL take 16384 * 4 = 65536 bytes, one too
    // many, while 16382 letters take 65532 and fit.
    EXPECT_EQ(m.addStringValue(1, std::string(65535, 'x')), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
    EXPECT_EQ(m.addVectorValue(1, std::vector<unsigned char>(65536)), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
    EXPECT_EQ(m.addStringValue(1, std::wstring(16383, L'x')), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
    EXPECT_EQ(m.addStringValue(1, std::wstring(16382, L'x')), 0);
    EXPECT_EQ(m.addVectorValue(2, {}), 0);
    // One element to begin with, so that an empty result proves the getter cleared the vector.
    std::vector<unsigned char> v{1};
    EXPECT_EQ(m.getVectorValue(2, v, 0), 0);
    EXPECT_TRUE(v.empty());
    std::wstring w;
    // The text read for type 1 is the accepted one, not one of the refused values added under the
    // same type before it.
    EXPECT_EQ(m.getStringValue(1, w, 0), 0);
    EXPECT_EQ(w.size(), 16382u);
}

TEST(CIPCTLV, CheckTotalKeepsTheMessageReadable)
{
    for (unsigned short body : {0, 8, 1000}) {
        SCOPED_TRACE(body);
        long rc = -1;
        CIPCTLV m(rc, IPC_MESSAGE_ID_SESSION_INFO, IPC_MESSAGE_TYPE_SESSION_DATA, nullptr);
        if (body) {
            // The attribute header takes 4 bytes, so a filler of body - 4 makes the first
            // attribute exactly body bytes long.
            std::vector<unsigned char> filler(body - 4);
            ASSERT_EQ(m.AddAttribute(1, static_cast<unsigned short>(filler.size()), filler.data(), false), 0);
        }
        // The whole message may reach 65535 bytes: 26 of header, body, 4 of attribute header and
        // the value. That leaves 65505 - body for the value, and this is one more. With body 1000,
        // 64506 bytes are refused and 64505 give 26 + 1000 + 4 + 64505 = 65535.
        std::vector<unsigned char> value(65505 - body + 1);
        EXPECT_EQ(m.AddAttribute(2, static_cast<unsigned short>(value.size()), value.data(), true),
                  TLV_ERROR_IPC_MSG_MAX_SIZE_EXCEEDED);
        // The same type is added again after the refusal, and the exact total below shows that the
        // refused attempt left nothing in the message.
        ASSERT_EQ(m.AddAttribute(2, static_cast<unsigned short>(value.size() - 1), value.data(), true), 0);
        CIpcMessagePtr msg = serialise(m);
        unsigned int total = 0;
        EXPECT_EQ(CIpcMessage::checkIpcHeader(msg->getBytes(), 26, total), 0);
        EXPECT_EQ(total, 65535u);
    }
}

TEST(CIPCTLV, ConstructionFormsSetRouting)
{
    // Received request: cookie -1, request id 7, transport id 4.
    CIpcMessage* raw = nullptr;
    ASSERT_EQ(CIpcMessage::buildIpcMessage(raw, 0, IPC_MESSAGE_ID_KEY_EXCHANGE,
                                           IPC_MESSAGE_TYPE_REQUEST,
                                           CIpcResponseInfo(CIpcResponseInfo::GeneralCallbackCookie(), 7, 4),
                                           false),
              0);
    CIpcMessagePtr request(raw);
    long rc = -1;
    CIPCTLV received(rc, *request, nullptr);
    ASSERT_EQ(rc, 0);
    // Passing the received object makes this a response: it takes over the cookie, request id and
    // transport id, which is how an answer finds its way back.
    CIPCTLV response(rc, IPC_MESSAGE_ID_KEY_EXCHANGE, IPC_MESSAGE_TYPE_REQUEST, received, nullptr);
    ASSERT_EQ(rc, 0);
    CIpcMessagePtr out = serialise(response);
    // The numbers are stored low byte first, unlike those in attributes. 1A is the header size of
    // 26, the eight FF bytes are the cookie of -1, and 7 and 4 follow as request id and transport
    // id. In 8C the top bit marks a response, and reading masks it off the type.
    EXPECT_EQ(toHex(out->getBytes(), 26),
              "4F 4E 52 5A 1A 00 00 00 FF FF FF FF FF FF FF FF 07 00 00 00 04 00 00 00 8C 1D");

    // Reading a response: response flag false, type masked.
    CIPCTLV readBack(rc, *out, nullptr);
    ASSERT_EQ(rc, 0);
    EXPECT_FALSE(readBack.IsResponseMessage());
    EXPECT_EQ(readBack.GetMessageType(), IPC_MESSAGE_TYPE_REQUEST);
    EXPECT_EQ(readBack.GetRequestId(), 7u);

    // The cast picks the constructor that takes a callback, since a bare nullptr names no type. A
    // request without a callback is refused.
    CIPCTLV noCookie(rc, IPC_MESSAGE_ID_STATE, IPC_MESSAGE_TYPE_STATE,
                     static_cast<IIpcResponseCB*>(nullptr), nullptr);
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
}

TEST(CIPCTLV, ReceivedBodyIsAcceptedWholeOrNotAtAll)
{
    const auto body = hex("80 03 00 01 00 01 00 04 01 02 03");  // last attribute short
    CIpcMessagePtr msg;
    ASSERT_NO_FATAL_FAILURE(receivedMessage(body, msg));
    // Starts at 0, so the error below must come from the constructor.
    long rc = 0;
    CIPCTLV m(rc, *msg, nullptr);
    EXPECT_EQ(rc, TLV_ERROR_INVALID_BUFFER);
    // The first attribute is complete, but the second announces 4 bytes and brings 3. The first is
    // given up too, so no half-read message is left to work with.
    EXPECT_EQ(m.GetAttributeCount(), 0u);
}

TEST(CIPCTLV, NumericGetterRequiresTheExactSize)
{
    // Three attributes of 2, 4 and 8 bytes. The value 01 00 00 00 reads as 1, so numbers are in
    // host order although the lengths before them are high byte first.
    const auto body = hex("00 01 00 02 01 02  00 02 00 04 01 00 00 00  00 03 00 08 00 00 00 00 00 00 00 00");
    CIpcMessagePtr msg;
    ASSERT_NO_FATAL_FAILURE(receivedMessage(body, msg));
    long rc = -1;
    CIPCTLV m(rc, *msg, nullptr);
    ASSERT_EQ(rc, 0);
    // A recognisable value shows that failed reads leave the caller's variable alone. A value too
    // short and a value too long give different codes.
    unsigned int v = 0xDEADBEEF;
    EXPECT_EQ(m.getNumericValue(1, v), TLV_ERROR_INVALID_BUFFER);
    EXPECT_EQ(v, 0xDEADBEEFu);
    EXPECT_EQ(m.getNumericValue(3, v), TLV_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(m.getNumericValue(4, v), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(v, 0xDEADBEEFu);
    EXPECT_EQ(m.getNumericValue(2, v), 0);
    EXPECT_EQ(v, 1u);
}

// The fake's counters and its failure switch are static and outlive a test, so they are reset on
// both sides of each one.
class ProtectedMessage : public ::testing::Test
{
protected:
    void SetUp() override { FakeDataCrypt::Reset(); }
    void TearDown() override
    {
        // Checked before the reset, which would hide a crypt object that was not destroyed.
        EXPECT_EQ(FakeDataCrypt::s_alive, 0);
        // A failing factory left set would break whichever test runs next.
        FakeDataCrypt::Reset();
    }
};

TEST_F(ProtectedMessage, ValuesTravelProtectedAndReadBackPlain)
{
    // Declared outside the block so that it outlives the writing object: the reader below has
    // nothing but the bytes to go on.
    CIpcMessagePtr msg;
    {
        long rc = -1;
        CIPCTLV m(rc, IPC_MESSAGE_ID_USER_AUTHENTICATION, IPC_MESSAGE_TYPE_REQUEST,
                  CIpcResponseInfo::GeneralCallbackCookie(), &FakeDataCrypt::Create);
        ASSERT_EQ(rc, 0);
        EXPECT_TRUE(m.IsProtected());
        ASSERT_EQ(m.addStringValue(4, std::string("hunter2")), 0);
        ASSERT_EQ(m.AddAttribute(11, static_cast<unsigned short>(0x0102)), 0);
        msg = serialise(m);
        EXPECT_EQ(FakeDataCrypt::s_plainFrees, 2);  // cipher buffers: released unwiped
    }
    const auto payload = payloadOf(*msg);
    // The secret never appears in clear; the inline value became a protected 2-byte value.
    const std::string wire(payload.begin(), payload.end());
    EXPECT_EQ(wire.find("hunter2"), std::string::npos);
    // The 8 plain bytes of the password and its NUL became 11, and the 2 bytes of the number
    // became 5, so the fake adds three bytes to a value.
    EXPECT_EQ(toHex(std::vector<unsigned char>(payload.begin(), payload.begin() + 4)), "00 04 00 0B");
    EXPECT_EQ(toHex(std::vector<unsigned char>(payload.end() - 9, payload.end())),
              toHex(hex("00 0B 00 05 45 4E 43 58 5B")));

    long rc = -1;
    CIPCTLV read(rc, *msg, &FakeDataCrypt::Create);
    ASSERT_EQ(rc, 0);
    std::string text;
    EXPECT_EQ(read.getStringValue(4, text, 0), 0);
    EXPECT_EQ(text, "hunter2");
    unsigned short v = 0;
    EXPECT_EQ(read.GetInfoByType(11, v, 0), 0);
    EXPECT_EQ(v, 0x0102);

    // Too small a buffer reports the plain length, not the cipher length.
    unsigned char small[2];
    // Goes in as the buffer's capacity and comes out as the size needed: 7 letters and the NUL.
    unsigned int len = 2;
    EXPECT_EQ(read.GetInfoByType(4, small, len, 0), TLV_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(len, 8u);
    // Protected values cannot be read in place.
    const unsigned char* p = nullptr;
    len = 0;
    EXPECT_EQ(read.GetInfoByType(4, p, len, 0), TLV_ERROR_NOT_IMPLEMENTED);
    // A plain value longer than 2 bytes is not a 16-bit value.
    EXPECT_EQ(read.GetInfoByType(4, v, 0), TLV_ERROR_NOT_TV_FIELD);
    EXPECT_GE(FakeDataCrypt::s_wipedFrees, 3);  // every plain copy released wiped
}

TEST_F(ProtectedMessage, FactoryFailureIsReported)
{
    FakeDataCrypt::s_failCreate = true;
    // Set to 0 so that the failure has to be written by the constructor.
    long rc = 0;
    CIPCTLV m(rc, IPC_MESSAGE_ID_CONNECT_IFC_DATA, IPC_MESSAGE_TYPE_TUNNEL_START, &FakeDataCrypt::Create);
    EXPECT_EQ(rc, 0xFE730005L);
    EXPECT_FALSE(m.IsProtected());
}
