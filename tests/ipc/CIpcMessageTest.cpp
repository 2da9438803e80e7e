/*
 * Pins the binary layout of an IPC message and the limits of the code that writes and reads it.
 * Fixed byte vectors are checked in both directions: the writer must produce them, and framing
 * them must give back the same fields. Other cases feed malformed headers, boundary lengths and
 * altered blocks, and expect a particular status code. Messages come out of the build, parse and
 * copy calls as raw pointers, which the tests hand to a CIpcMessagePtr or destroy by hand.
 */
#include "ipc/CIpcMessage.h"

#include <gtest/gtest.h>

#include <cstring>

#include "IpcTestUtil.h"
#include "common/StatusCodes.h"
#include "ipc/IpcTransportStatus.h"

using ipctest::hex;
using ipctest::toHex;

namespace {

struct HeaderCase {
    const char* name;
    IPC_MESSAGE_ID id;
    IPC_MESSAGE_TYPE type;
    uint64_t cookie;
    uint32_t requestId;
    uint32_t transportId;
    bool response;
    const char* expected;  // 26 header bytes
};

// Offsets in the vectors: 0 magic, 4 header length (1A 00 = 26), 6 payload length, 8 cookie, 16
// request id, 20 transport id, 24 type, 25 id. Multi-byte fields are little-endian, so request id
// 0x01020304 reads 04 03 02 01. A response sets the top bit of the type byte: type 12 becomes 0x0C
// | 0x80 = 0x8C.
const HeaderCase kHeaders[] = {
    {"disconnect command, header only", IPC_MESSAGE_ID_SESSION_DISCONNECT,
     IPC_MESSAGE_TYPE_SESSION_COMMAND, 0, 0, 0, false,
     "4F 4E 52 5A 1A 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 06 0B"},
    {"state request to the general callback", IPC_MESSAGE_ID_STATE, IPC_MESSAGE_TYPE_STATE,
     ~0ULL, 0, 0, false,
     "4F 4E 52 5A 1A 00 00 00 FF FF FF FF FF FF FF FF 00 00 00 00 00 00 00 00 04 0F"},
    {"acknowledgement response", IPC_MESSAGE_ID_START_PARAMETERS_ACK,
     IPC_MESSAGE_TYPE_ACKNOWLEDGE, ~0ULL, 7, 3, true,
     "4F 4E 52 5A 1A 00 00 00 FF FF FF FF FF FF FF FF 07 00 00 00 03 00 00 00 80 03"},
    {"response to a type-12 request", IPC_MESSAGE_ID_KEY_EXCHANGE, IPC_MESSAGE_TYPE_REQUEST,
     0x1122334455667788ULL, 0x01020304, 0x0A0B0C0D, true,
     "4F 4E 52 5A 1A 00 00 00 88 77 66 55 44 33 22 11 04 03 02 01 0D 0C 0B 0A 8C 1D"},
    {"largest id and type", static_cast<IPC_MESSAGE_ID>(255), static_cast<IPC_MESSAGE_TYPE>(31),
     0, 0, 0, false,
     "4F 4E 52 5A 1A 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 1F FF"},
};

}  // namespace

TEST(CIpcMessage, HeaderGoldenVectorsBuildAndReadBack)
{
    for (const HeaderCase& c : kHeaders) {
        SCOPED_TRACE(c.name);
        CIpcResponseInfo routing;
        routing.SetResponseCookieValue(c.cookie);
        routing.SetRequestId(c.requestId);
        routing.SetTransportId(c.transportId);
        CIpcMessage* raw = nullptr;
        ASSERT_EQ(CIpcMessage::buildIpcMessage(raw, 0, c.id, c.type, routing, c.response), 0);
        CIpcMessagePtr m(raw);
        // The expected text goes through hex and toHex as well, so both sides have the same
        // formatting and a mismatch prints as readable bytes.
        EXPECT_EQ(toHex(m->getBytes(), 26), toHex(hex(c.expected)));
        EXPECT_EQ(m->getBlockSize(), 26u);

        long rc = 0;
        // The reader gets the fixed vector and not the writer's output, so a mistake shared by
        // writer and reader can't cancel itself out.
        CIpcMessagePtr back = ipctest::frame(hex(c.expected), rc);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(back->getId(), c.id);
        EXPECT_EQ(back->getType(), c.type);
        EXPECT_EQ(back->isResponse(), c.response);
        EXPECT_EQ(back->getResponseCookie(), c.cookie);
        EXPECT_EQ(back->getRequestId(), c.requestId);
        EXPECT_EQ(back->getTransportId(), c.transportId);
        EXPECT_EQ(back->getPayloadLength(), 0u);
    }
}

TEST(CIpcMessage, WriterLimitsRefuseOutOfRangeIdTypeAndSize)
{
    // The first row puts id, type and size at their maximum together; the other rows each push one
    // value a single step beyond it. The size limit here is for the payload alone, without the 26
    // header bytes.
    struct {
        unsigned int id, type, size;
        long expected;
    } cases[] = {
        {255, 31, 65535, 0},
        {256, 5, 0, GLOBAL_ERROR_BAD_PARAMETER},
        {0, 32, 0, GLOBAL_ERROR_BAD_PARAMETER},
        {0, 5, 65536, GLOBAL_ERROR_BAD_PARAMETER},
    };
    for (const auto& c : cases) {
        // A recognisable address that is compared but not dereferenced. A null start value could
        // not tell an untouched output from one that was set to null.
        CIpcMessage* sentinel = reinterpret_cast<CIpcMessage*>(0x1);
        CIpcMessage* out = sentinel;
        long rc = CIpcMessage::buildIpcMessage(out, c.size, static_cast<IPC_MESSAGE_ID>(c.id),
                                               static_cast<IPC_MESSAGE_TYPE>(c.type),
                                               CIpcResponseInfo(), false);
        EXPECT_EQ(rc, c.expected) << c.id << "/" << c.type << "/" << c.size;
        if (rc == 0) {
            EXPECT_EQ(out->getBlockSize(), 26u + c.size);
            EXPECT_EQ(out->getPayloadLength(), c.size);
            // This pointer has no CIpcMessagePtr around it, so it must be released here. In the
            // failing rows it still holds the sentinel and must not be.
            out->destroyIpcMessage();
        } else {
            EXPECT_EQ(out, sentinel);  // output untouched
        }
    }
}

TEST(CIpcMessage, ReaderAcceptsPayload65509AndRefusesOneMore)
{
    // Builds a 26-byte header with the two lengths copied in host order, type 5 at offset 24 and
    // zeros elsewhere after the magic.
    auto header = [](uint16_t headerLength, uint16_t payloadLength) {
        std::vector<unsigned char> h = hex("4F 4E 52 5A");
        h.resize(26, 0);
        std::memcpy(&h[4], &headerLength, 2);
        std::memcpy(&h[6], &payloadLength, 2);
        h[24] = 5;
        return h;
    };
    unsigned int total = 0;
    // 26 + 65509 = 65535, the largest total the reader takes. One more payload byte gives 65536.
    auto ok = header(26, 65509);
    EXPECT_EQ(CIpcMessage::checkIpcHeader(ok.data(), 26, total), 0);
    EXPECT_EQ(total, 65535u);
    auto big = header(26, 65510);
    EXPECT_EQ(CIpcMessage::checkIpcHeader(big.data(), 26, total),
              IPCTRANSPORT_ERROR_INVALID_MESSAGE_LENGTH);

    // A writer-built message one byte too large is refused by the reader.
    CIpcMessage* raw = nullptr;
    // The writer limits the payload to 65535 and the reader limits header plus payload to 65535,
    // so payloads from 65510 to 65535 can be built but not read back.
    ASSERT_EQ(CIpcMessage::buildIpcMessage(raw, 65510, IPC_MESSAGE_ID_STATE, IPC_MESSAGE_TYPE_STATE,
                                           CIpcResponseInfo(), false),
              0);
    CIpcMessagePtr m(raw);
    EXPECT_EQ(CIpcMessage::checkIpcHeader(m->getBytes(), m->getBlockSize(), total),
              IPCTRANSPORT_ERROR_INVALID_MESSAGE_LENGTH);

    // The whole 65535-byte message frames.
    std::vector<unsigned char> whole = ok;
    // Growing the vector keeps the 26 header bytes and fills the 65509 payload bytes with 0xAB, so
    // index 65508 below is the last byte of the message.
    whole.resize(65535, 0xAB);
    long rc = 0;
    CIpcMessagePtr framed = ipctest::frame(whole, rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(framed->getPayloadLength(), 65509u);
    EXPECT_EQ(framed->getPayload()[65508], 0xAB);
}

TEST(CIpcMessage, ReaderRefusesMalformedHeadersWithTheirCodes)
{
    // A valid 30-byte message, 26 of header and 4 of payload. The malformed rows below are cut
    // from it or change one byte of it, apart from the empty one.
    const std::vector<unsigned char> good =
        hex("4F 4E 52 5A 1A 00 04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 05 00"
            " 80 03 00 01");
    struct {
        const char* name;
        std::vector<unsigned char> bytes;
        long expected;
    } cases[] = {
        {"short header", std::vector<unsigned char>(good.begin(), good.begin() + 25),
         IPCTRANSPORT_ERROR_TOO_FEW_BYTES_READ},
        {"empty", {}, IPCTRANSPORT_ERROR_TOO_FEW_BYTES_READ},
        {"bad magic", [&] { auto b = good; b[3] = 'X'; return b; }(), IPCTRANSPORT_ERROR_BAD_ID_TAG},
        {"header length 25", [&] { auto b = good; b[4] = 25; return b; }(),
         IPCTRANSPORT_ERROR_INVALID_MESSAGE_LENGTH},
        {"header length 30", [&] { auto b = good; b[4] = 30; return b; }(),
         IPCTRANSPORT_ERROR_INVALID_MESSAGE_LENGTH},
        {"header length 0", [&] { auto b = good; b[4] = 0; return b; }(),
         IPCTRANSPORT_ERROR_INVALID_MESSAGE_LENGTH},
        {"payload longer than read", [&] { auto b = good; b[6] = 5; return b; }(),
         IPCTRANSPORT_ERROR_MISMATCHED_BYTES_READ},
        {"good", good, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from -1 makes the good row fail if framing leaves rc unset.
        long rc = -1;
        CIpcMessagePtr m = ipctest::frame(c.bytes, rc);
        EXPECT_EQ(rc, c.expected);
        EXPECT_EQ(m != nullptr, c.expected == 0);
    }
}

TEST(CIpcMessage, ParseFramesOneMessageAndLeavesTheRest)
{
    // Two messages back to back: 30 bytes, then a header-only one of 26.
    std::vector<unsigned char> stream =
        hex("4F 4E 52 5A 1A 00 04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 05 00"
            " 80 03 00 01"
            " 4F 4E 52 5A 1A 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 06 0B");
    CIpcMessage* m = nullptr;
    unsigned int consumed = 0;
    ASSERT_EQ(CIpcMessage::parseIpcMessage(m, stream.data(), static_cast<unsigned int>(stream.size()),
                                           consumed),
              0);
    CIpcMessagePtr first(m);
    EXPECT_EQ(consumed, 30u);
    EXPECT_EQ(first->getBlockSize(), 30u);
    // The offset and the remaining size (56 - 30 = 26) are worked out from the old value of
    // consumed before the call can overwrite it.
    ASSERT_EQ(CIpcMessage::parseIpcMessage(m, stream.data() + consumed,
                                           static_cast<unsigned int>(stream.size()) - consumed,
                                           consumed),
              0);
    CIpcMessagePtr second(m);
    EXPECT_EQ(second->getId(), IPC_MESSAGE_ID_SESSION_DISCONNECT);
}

TEST(CIpcMessage, CopyYieldsExactlyHeaderAndPayload)
{
    CIpcMessage* raw = nullptr;
    ASSERT_EQ(CIpcMessage::buildIpcMessage(raw, 5, IPC_MESSAGE_ID_STATE, IPC_MESSAGE_TYPE_STATE,
                                           CIpcResponseInfo(nullptr, 9, 2), false),
              0);
    CIpcMessagePtr m(raw);
    // The payload contains zero bytes, so a copy that stopped at a terminator would be caught.
    std::memcpy(m->getPayload(), "\x00\x01\x00\x01\x7A", 5);
    CIpcMessage* copy = nullptr;
    ASSERT_EQ(m->copyIpcMessage(copy), 0);
    CIpcMessagePtr c(copy);
    EXPECT_EQ(c->getBlockSize(), 31u);
    EXPECT_EQ(0, std::memcmp(c->getBytes(), m->getBytes(), 31));
}

TEST(CIpcMessage, CopyNeverReadsPastTheBlockWhenTheHeaderLies)
{
    // A block of 30 bytes whose header was altered to announce a larger payload, or a
    // different header length: the copy refuses instead of reading beyond the block.
    CIpcMessage* raw = nullptr;
    ASSERT_EQ(CIpcMessage::buildIpcMessage(raw, 4, IPC_MESSAGE_ID_STATE, IPC_MESSAGE_TYPE_STATE,
                                           CIpcResponseInfo(), false),
              0);
    CIpcMessagePtr m(raw);
    CIpcMessage* copy = nullptr;
    uint16_t big = 60000;
    std::memcpy(m->getBytes() + 6, &big, 2);
    EXPECT_EQ(m->copyIpcMessage(copy), IPCTRANSPORT_ERROR_MISMATCHED_BYTES_READ);
    // The true payload length goes back first, so that the header length of 200 is the one
    // remaining fault.
    uint16_t four = 4, hl = 200;
    std::memcpy(m->getBytes() + 6, &four, 2);
    std::memcpy(m->getBytes() + 4, &hl, 2);
    EXPECT_EQ(m->copyIpcMessage(copy), IPCTRANSPORT_ERROR_INVALID_MESSAGE_LENGTH);
    EXPECT_EQ(copy, nullptr);
}

TEST(CIpcMessage, ReaderConstructorKeepsHeaderAndZeroesTheRest)
{
    const std::vector<unsigned char> h =
        hex("4F 4E 52 5A 1A 00 04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 05 00");
    CIpcMessage* raw = nullptr;
    // This overload takes the bytes already read and the total block size: 26 copied, 4 left for
    // the payload.
    ASSERT_EQ(CIpcMessage::buildIpcMessage(raw, h.data(), 26, 30), 0);
    CIpcMessagePtr m(raw);
    EXPECT_EQ(0, std::memcmp(m->getBytes(), h.data(), 26));
    EXPECT_EQ(m->getBlockSize(), 30u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(m->getPayload()[i], 0);

    struct {
        // Refused are a null source, a count of zero, a count that leaves no payload, a total
        // shorter than a header, and a remainder of 65536, which a 16-bit length can't hold. The
        // source has 26 bytes, so the row with count 30 must be turned down before anything is
        // copied.
        const unsigned char* src;
        unsigned int count, total;
    } bad[] = {{nullptr, 26, 30}, {h.data(), 0, 30}, {h.data(), 30, 30}, {h.data(), 10, 20},
               {h.data(), 26, 26 + 65536}};
    for (const auto& b : bad) {
        CIpcMessage* out = nullptr;
        EXPECT_EQ(CIpcMessage::buildIpcMessage(out, b.src, b.count, b.total),
                  GLOBAL_ERROR_BAD_PARAMETER);
        EXPECT_EQ(out, nullptr);
    }
}
