/*
 * Builds code-signing blocks, compares their wire bytes with golden hex and parses them back. A
 * block is a run of attributes that starts with a fixed marker, and IsValid accepts it only when
 * that marker matches byte for byte. Setters append to the block, codeSignWire turns it into
 * bytes, and SetCodeSignTlv replaces the content from bytes or from another block. Signatures are
 * filed under a type that is either given outright or looked up from the base name of a file.
 * Reads follow a size-query protocol in which the length argument carries the capacity in and the
 * needed or actual size out.
 */
#include "ipc/CCodeSignTlv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "IpcTestUtil.h"

using ipctest::hex;
using ipctest::toHex;

namespace {

// Serialises in two calls: the null buffer must be refused with the needed size stored in size,
// and the second call fills a buffer of exactly that size. The expectations are non-fatal because
// ASSERT macros need a function that returns void.
std::vector<unsigned char> codeSignWire(const CCodeSignTlv& block)
{
    unsigned int size = 0;
    EXPECT_EQ(block.GetCodeSignTlv(nullptr, size), TLV_ERROR_INSUFFICIENT_BUFFER);
    std::vector<unsigned char> out(size);
    EXPECT_EQ(block.GetCodeSignTlv(out.data(), size), 0);
    out.resize(size);
    return out;
}

// Takes the characters without a terminating NUL, which matters because the marker is stored
// without one.
std::vector<unsigned char> codeSignText(const std::string& text)
{
    return std::vector<unsigned char>(text.begin(), text.end());
}

// A block body whose first attribute is type 1 with the given value.
std::vector<unsigned char> codeSignBodyWithMarker(const std::vector<unsigned char>& marker)
{
    // Four header bytes come first, then the value. The 43-byte marker gives 00 01 00 2B, and an
    // empty marker leaves the header alone with length 0.
    std::vector<unsigned char> body(4 + marker.size());
    body[0] = 0x00;
    body[1] = 0x01;
    body[2] = static_cast<unsigned char>(marker.size() >> 8);
    body[3] = static_cast<unsigned char>(marker.size() & 0xFF);
    std::copy(marker.begin(), marker.end(), body.begin() + 4);
    return body;
}

// The hex form is computed from the string above it, so the two definitions must keep this order:
// within one source file, such objects are initialised from top to bottom.
const std::string kCodeSignMarker = CCodeSignTlv::ms_Cookie;
const std::string kCodeSignMarkerHex = toHex(codeSignText(kCodeSignMarker));

}  // namespace

TEST(CCodeSignTlv, NewBlockIsTheMarkerAttributeAlone)
{
    // 43 is 0x2B, the length byte written into the expected headers below. A marker of another
    // length would make those literals wrong, so the test stops here.
    ASSERT_EQ(kCodeSignMarker.size(), 43u);
    CCodeSignTlv block;
    EXPECT_EQ(toHex(codeSignWire(block)), "00 01 00 2B " + kCodeSignMarkerHex);
    EXPECT_EQ(block.IsValid(), 0);
}

TEST(CCodeSignTlv, FilledBlockGoldenBytesAndParseBack)
{
    CCodeSignTlv block;
    const auto cert = hex("30 82 01 0A");
    const auto im1 = hex("30 03 01 01");
    const auto im2 = hex("30 03 02 02 02");
    const auto sig = hex("5A A5");
    const auto agentSig = hex("01 02 03");
    ASSERT_EQ(block.SetCert(cert.data(), static_cast<unsigned int>(cert.size())), 0);
    ASSERT_EQ(block.AddImCert(im1.data(), static_cast<unsigned int>(im1.size())), 0);
    ASSERT_EQ(block.AddImCert(im2.data(), static_cast<unsigned int>(im2.size())), 0);
    // With an explicit type no path is needed, so null is accepted. The type taken from a file
    // name, as in the next call, does need one.
    ASSERT_EQ(block.SetSignature(nullptr, sig.data(), static_cast<unsigned int>(sig.size()),
                                 CCodeSignTlv::TLV_TYPE_SIGNATURE),
              0);
    // Type from the file name: the agent daemon's row, matched ignoring case.
    ASSERT_EQ(block.SetSignature("/opt/vpn/bin/VPNAGENTD", agentSig.data(),
                                 static_cast<unsigned int>(agentSig.size()),
                                 CCodeSignTlv::TLV_TYPE_FROM_FILE),
              0);
    // Attributes appear in the order they were added. Type 3 occurs twice because intermediate
    // certificates accumulate, and the last type, 0x66, is 102, the number found for the agent's
    // file name.
    const std::string golden = "00 01 00 2B " + kCodeSignMarkerHex +
                               " 00 02 00 04 30 82 01 0A"
                               " 00 03 00 04 30 03 01 01"
                               " 00 03 00 05 30 03 02 02 02"
                               " 00 06 00 02 5A A5"
                               " 00 66 00 03 01 02 03";
    EXPECT_EQ(toHex(codeSignWire(block)), golden);

    const auto wire = hex(golden);
    CCodeSignTlv back;
    ASSERT_EQ(back.SetCodeSignTlv(wire.data(), static_cast<unsigned int>(wire.size())), 0);
    EXPECT_EQ(back.IsValid(), 0);
    EXPECT_EQ(back.GetTypeCount(CCodeSignTlv::TLV_TYPE_IM_CERT), 2u);

    unsigned char buffer[16];
    // length is capacity on the way in and value size on the way out, so it has to be reset before
    // each read. Left at 4 after a short value, it would make a longer one fail.
    unsigned int length = sizeof(buffer);
    ASSERT_EQ(back.GetImCert(buffer, length), 0);  // the first of the two
    EXPECT_EQ(toHex(buffer, length), toHex(im1));
    length = sizeof(buffer);
    ASSERT_EQ(back.GetCert(buffer, length), 0);
    EXPECT_EQ(toHex(buffer, length), toHex(cert));
    length = sizeof(buffer);
    // The path plays no part when the type is explicit: "ignored" matches no known file, yet the
    // signature is found.
    ASSERT_EQ(back.GetSignature("ignored", buffer, length, CCodeSignTlv::TLV_TYPE_SIG_AGENT), 0);
    EXPECT_EQ(toHex(buffer, length), toHex(agentSig));

    CCodeSignTlv copy;
    ASSERT_EQ(copy.SetCodeSignTlv(back), 0);
    EXPECT_EQ(toHex(codeSignWire(copy)), golden);
}

TEST(CCodeSignTlv, ValueReadsQuerySizeAndReportAbsence)
{
    CCodeSignTlv block;
    unsigned int length = 0;
    // Absence is reported before buffer size, so a null buffer with length 0 gives the
    // missing-attribute code and not the size-query answer.
    EXPECT_EQ(block.GetCert(nullptr, length), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(block.GetImCert(nullptr, length), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(block.GetSignature(nullptr, nullptr, length, CCodeSignTlv::TLV_TYPE_SIGNATURE),
              TLV_ERROR_NO_ATTRIBUTE);

    // 300 is 0x012C, so the length needs both bytes of its field and a reader that used only the
    // low byte would report 44.
    const std::vector<unsigned char> cert(300, 0xAB);
    ASSERT_EQ(block.SetCert(cert.data(), static_cast<unsigned int>(cert.size())), 0);
    length = 0;
    EXPECT_EQ(block.GetCert(nullptr, length), TLV_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, 300u);
    // One byte short is refused just like the null query, and length again receives the full 300.
    // With room for 400, length shrinks to the 300 bytes written.
    std::vector<unsigned char> shortBuffer(299);
    length = 299;
    EXPECT_EQ(block.GetCert(shortBuffer.data(), length), TLV_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, 300u);
    std::vector<unsigned char> buffer(400);
    length = 400;
    ASSERT_EQ(block.GetCert(buffer.data(), length), 0);
    EXPECT_EQ(length, 300u);
    EXPECT_TRUE(std::equal(cert.begin(), cert.end(), buffer.begin()));

    // A value wider than the attribute's length field is refused, not cut.
    const std::vector<unsigned char> huge(0x10000, 1);
    EXPECT_EQ(block.SetCert(huge.data(), static_cast<unsigned int>(huge.size())),
              TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
    EXPECT_EQ(block.AddImCert(huge.data(), static_cast<unsigned int>(huge.size())),
              TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
    // The marker and the 300-byte certificate remain. The refused SetCert did not remove the
    // earlier certificate, and the refused AddImCert added nothing.
    EXPECT_EQ(block.GetAttributeCount(), 2u);
}

TEST(CCodeSignTlv, MarkerMustMatchExactly)
{
    // The variants are built from one another: withNul has 44 bytes, longer has 45 and prefix has
    // 42.
    std::vector<unsigned char> marker = codeSignText(kCodeSignMarker);
    std::vector<unsigned char> withNul = marker;
    withNul.push_back(0);
    std::vector<unsigned char> longer = withNul;
    longer.push_back('x');
    std::vector<unsigned char> prefix(marker.begin(), marker.end() - 1);

    struct Case {
        const char* name;
        std::vector<unsigned char> body;
        long expected;
    };
    // The expected codes separate the ways to fail. A value of up to 44 bytes is read and then
    // found different, while 45 bytes already exceed what the check can read. In the inline case
    // the high bit of the type is set and 00 2B is the value itself, not a length, so no marker
    // bytes follow.
    const std::vector<Case> cases = {
        {"exact marker", codeSignBodyWithMarker(marker), 0},
        {"exact marker, then other attributes", [&] {
             auto b = codeSignBodyWithMarker(marker);
             auto more = hex("00 02 00 01 30");
             b.insert(b.end(), more.begin(), more.end());
             return b;
         }(), 0},
        {"no marker attribute", hex("00 02 00 01 30"), TLV_ERROR_NO_ATTRIBUTE},
        {"empty body", {}, TLV_ERROR_NO_ATTRIBUTE},
        {"empty marker value", codeSignBodyWithMarker({}), TLV_ERROR_UNEXPECTED},
        {"proper prefix of the marker", codeSignBodyWithMarker(prefix), TLV_ERROR_UNEXPECTED},
        {"marker followed by a NUL", codeSignBodyWithMarker(withNul), TLV_ERROR_UNEXPECTED},
        {"45-byte value", codeSignBodyWithMarker(longer), TLV_ERROR_INSUFFICIENT_BUFFER},
        {"marker as an inline attribute", hex("80 01 00 2B"), TLV_ERROR_NOT_TLV_FIELD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CCodeSignTlv block;
        // An empty vector may return a null data pointer, and a null pointer is refused as an
        // invalid buffer. The dummy byte keeps the empty body a valid parse of zero attributes, so
        // that IsValid is what reports the missing marker.
        static const unsigned char none = 0;
        ASSERT_EQ(block.SetCodeSignTlv(c.body.empty() ? &none : c.body.data(),
                                       static_cast<unsigned int>(c.body.size())),
                  0);
        EXPECT_EQ(block.IsValid(), c.expected);
    }

    // Any one of the 43 bytes changed.
    for (size_t i = 0; i < marker.size(); ++i) {
        auto changed = marker;
        // Flipping this bit always changes the byte, and for an ASCII letter it changes just the
        // case, so a comparison that ignored case would be caught.
        changed[i] ^= 0x20;
        const auto body = codeSignBodyWithMarker(changed);
        CCodeSignTlv block;
        ASSERT_EQ(block.SetCodeSignTlv(body.data(), static_cast<unsigned int>(body.size())), 0);
        EXPECT_EQ(block.IsValid(), TLV_ERROR_UNEXPECTED) << "byte " << i;
    }
}

TEST(CCodeSignTlv, ClearKeepsTheMarkerAndParseFailureEmptiesTheBlock)
{
    CCodeSignTlv block;
    const auto cert = hex("30 00");
    ASSERT_EQ(block.SetCert(cert.data(), 2), 0);
    // Clear goes back to the state of a new block: the certificate is gone and the marker is
    // present again.
    ASSERT_EQ(block.Clear(), 0);
    EXPECT_EQ(toHex(codeSignWire(block)), "00 01 00 2B " + kCodeSignMarkerHex);
    EXPECT_EQ(block.IsValid(), 0);

    EXPECT_EQ(block.SetCodeSignTlv(nullptr, 0), TLV_ERROR_INVALID_BUFFER);
    // The header promises 0x2B bytes and two follow. The failed parse takes the earlier marker
    // with it, so the block has to be cleared or filled again before it is valid.
    const auto truncated = hex("00 01 00 2B 41 42");
    EXPECT_EQ(block.SetCodeSignTlv(truncated.data(), static_cast<unsigned int>(truncated.size())),
              TLV_ERROR_INVALID_BUFFER);
    EXPECT_EQ(block.GetAttributeCount(), 0u);
    EXPECT_EQ(block.IsValid(), TLV_ERROR_NO_ATTRIBUTE);
}

TEST(CCodeSignTlv, FileTypeLookupByBaseName)
{
    struct Case {
        const char* path;
        long status;
        unsigned int type;
    };
    // The whole base name has to match, ignoring case. A known name as a directory or with an
    // added suffix finds nothing, while VpnDownloader.sh is a row of its own with type 101, next
    // to 100 for the plain name.
    const Case cases[] = {
        {"/opt/vpn/bin/VPNAGENTD", 0, 102},
        {"vpnagentd", 0, 102},
        {"/opt/vpn/bin/vpndownloader", 0, 100},
        {"/tmp/x/VpnDownloader.sh", 0, 101},
        {"/usr/bin/vpn", 0, 103},
        {"/opt/vpn/lib/libvpncommon.so", 0, 112},
        {"/opt/vpn/bin/", TLV_ERROR_NO_ATTRIBUTE, 7},  // empty base name
        {"/opt/vpnagentd/other", TLV_ERROR_NO_ATTRIBUTE, 7},
        {"vpnagentd.bak", TLV_ERROR_NO_ATTRIBUTE, 7},
        {"", TLV_ERROR_NO_ATTRIBUTE, 7},
        {nullptr, TLV_ERROR_BAD_PARAMETER, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path ? c.path : "(null)");
        // 7 is a sentinel that shows the output is untouched on failure.
        CCodeSignTlv::TLV_TYPE type = static_cast<CCodeSignTlv::TLV_TYPE>(7);
        EXPECT_EQ(CCodeSignTlv::GetTlvFileTypeFromFile(c.path, type), c.status);
        EXPECT_EQ(static_cast<unsigned int>(type), c.type);
    }

    // Every row is found under its own name, by the row's type.
    ASSERT_EQ(CCodeSignTlv::ms_NumFileSignTuple, 16u);
    // Several names share a type, for example 100 in rows 0, 2 and 3, and 105 has no row. The list
    // follows the table's order, so inserting or moving a row means changing it here too.
    const unsigned int rowTypes[16] = {100, 102, 100, 100, 101, 102, 103, 104,
                                       104, 106, 107, 108, 109, 110, 111, 112};
    for (unsigned int i = 0; i < CCodeSignTlv::ms_NumFileSignTuple; ++i) {
        const auto& row = CCodeSignTlv::ms_FileSignTuple[i];
        EXPECT_EQ(static_cast<unsigned int>(row.type), rowTypes[i]) << "row " << i;
        CCodeSignTlv::TLV_TYPE type = CCodeSignTlv::TLV_TYPE_FROM_FILE;
        // The result is compared with the row's own type, so a name listed twice under different
        // types would fail for one of its rows.
        EXPECT_EQ(CCodeSignTlv::GetTlvFileTypeFromFile((std::string("/x/") + row.fileName).c_str(), type), 0);
        EXPECT_EQ(type, row.type) << row.fileName;
    }
}

TEST(CCodeSignTlv, SignatureByFileNameSkipsUnknownFilesAndNeedsAPath)
{
    CCodeSignTlv block;
    const auto before = codeSignWire(block);
    const auto sig = hex("AA BB");
    // An unknown file counts as success with nothing stored, although the lookup itself reports a
    // missing attribute for such a name. A caller cannot tell from the return code that a
    // signature was added.
    EXPECT_EQ(block.SetSignature("/tmp/someone-elses-tool", sig.data(), 2,
                                 CCodeSignTlv::TLV_TYPE_FROM_FILE),
              0);
    EXPECT_EQ(codeSignWire(block), before);
    EXPECT_EQ(block.SetSignature(nullptr, sig.data(), 2, CCodeSignTlv::TLV_TYPE_FROM_FILE),
              TLV_ERROR_BAD_PARAMETER);
    EXPECT_EQ(codeSignWire(block), before);
}

// Both date calls answer that they are not implemented, and the attempt to set one must leave the
// wire form as it was.
TEST(CCodeSignTlv, DatesAreNotCarried)
{
    CCodeSignTlv block;
    const auto before = codeSignWire(block);
    unsigned char buffer[8];
    unsigned int length = sizeof(buffer);
    EXPECT_EQ(block.GetDate(buffer, length), TLV_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(block.SetDate(buffer, sizeof(buffer)), TLV_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(codeSignWire(block), before);
}
