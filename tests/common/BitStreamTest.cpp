// Bit streams: groups of bits in byte order (most significant bit first), the short
// last group at the end of the input, the pending byte of the writer and its flush.
#include "common/lIBitStream.h"
#include "common/lOBitStream.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// The bits [first, first + n) of data, most significant bit of each byte first.
unsigned int referenceBits(const std::string& data, size_t first, int n)
{
    // The caller keeps first + n within the data and n at most 8. For "abc" with first 6 and n 6,
    // the bits are the last two of 'a' (01) and the first four of 'b' (0110), giving 010110, which
    // is 22.
    unsigned int value = 0;
    for (int i = 0; i < n; ++i) {
        const size_t bit = first + static_cast<size_t>(i);
        const unsigned char byte = static_cast<unsigned char>(data[bit / 8]);
        value = value << 1 | ((byte >> (7 - bit % 8)) & 1u);
    }
    return value;
}

// One input and the group widths it is cut into; the reading test and the writing test share these
// cases, so a width sequence added here is checked in both directions.
struct WidthCase
{
    const char* what;
    std::string data;
    std::vector<int> widths;  // repeated until the input ends
};

const std::vector<WidthCase>& widthCases()
{
    // Data with a zero byte needs its explicit length, or the string would stop at that byte. The
    // widths need not divide the input: "abcd" has 32 bits, so six groups of five leave a last
    // group of 2.
    static const std::vector<WidthCase> cases = {
        {"six at a time", "abc", {6}},
        {"single bits", std::string("\xA5\x0F", 2), {1}},
        {"whole bytes", std::string("\x00\xFF\x80\x01", 4), {8}},
        {"mixed widths", std::string("\xDE\xAD\xBE\xEF\x01\x02\x03", 7), {3, 5, 7, 1, 8, 2, 6, 4}},
        {"sevens across bytes", "Hello, world", {7}},
        {"five with a short end", "abcd", {5}},
    };
    return cases;
}

}  // namespace

TEST(BitStream, SixBitGroupsOfAbc)
{
    std::istringstream in("abc");
    lIBitStream bits(in);
    // The 24 bits 01100001 01100010 01100011 regroup as 011000, 010110, 001001 and 100011.
    const int expected[] = {24, 22, 9, 35};
    for (int value : expected) {
        char out = 0;
        ASSERT_EQ(bits.GetBits(6, out), 6);
        EXPECT_EQ(static_cast<unsigned char>(out), value);
    }
    char out = 0;
    // Six divides 24 evenly, so no short group precedes the end: a read there returns 0 instead of
    // failing in another way.
    EXPECT_EQ(bits.GetBits(6, out), 0);
    EXPECT_TRUE(bits.EndOfStream());
}

TEST(BitStream, ReadsEveryWidthSequenceLikeTheReference)
{
    for (const WidthCase& c : widthCases()) {
        SCOPED_TRACE(c.what);
        std::istringstream in(c.data);
        lIBitStream bits(in);
        const size_t total = c.data.size() * 8;
        size_t position = 0;
        for (size_t step = 0; position < total; ++step) {
            // The end must not be reported while even one bit is left, and after the loop it must
            // be reported without a failed read first.
            EXPECT_FALSE(bits.EndOfStream());
            const int n = c.widths[step % c.widths.size()];
            // The count returned is the number of bits delivered, not the number asked for. In the
            // mixed case 52 of the 56 bits are gone when a width of 8 comes up, so 4 is expected.
            const int expectedCount = static_cast<int>(std::min<size_t>(n, total - position));
            char out = 0;
            ASSERT_EQ(bits.GetBits(n, out), expectedCount) << "at bit " << position;
            EXPECT_EQ(static_cast<unsigned char>(out), referenceBits(c.data, position, expectedCount))
                << "at bit " << position;
            position += static_cast<size_t>(expectedCount);
        }
        EXPECT_TRUE(bits.EndOfStream());
        char out = 0;
        EXPECT_EQ(bits.GetBits(1, out), 0);
    }
}

TEST(BitStream, ShortLastGroupHoldsTheLastBits)
{
    std::istringstream in("a");  // 0110 0001
    lIBitStream bits(in);
    char out = 0;
    ASSERT_EQ(bits.GetBits(6, out), 6);
    EXPECT_EQ(out, 0x18);
    ASSERT_EQ(bits.GetBits(6, out), 2);
    // The two bits left are 01 and sit at the low end of the result, so the value is 1; they are
    // not shifted up to fill the six places asked for.
    EXPECT_EQ(out, 0x01);
}

TEST(BitStream, WidthsOutsideOneToEightAreRefused)
{
    std::istringstream in("ab");
    lIBitStream reader(in);
    char out = 0x55;
    EXPECT_EQ(reader.GetBits(0, out), 0);
    EXPECT_EQ(reader.GetBits(9, out), 0);
    EXPECT_EQ(reader.GetBits(-1, out), 0);
    ASSERT_EQ(reader.GetBits(8, out), 8);
    EXPECT_EQ(out, 'a');  // nothing was consumed by the refused calls

    std::ostringstream os;
    lOBitStream writer(os);
    // A refused write leaves no pending byte either, which is why the flush below has nothing to
    // put out.
    writer.PutBits(0x7F, 0);
    writer.PutBits(0x7F, 9);
    writer.Flush();
    EXPECT_TRUE(os.str().empty());
}

TEST(BitStream, EmptyInputIsAtItsEnd)
{
    std::istringstream in("");
    lIBitStream bits(in);
    // The end is known before the first read, so a caller may test for it at the top of its loop.
    EXPECT_TRUE(bits.EndOfStream());
    char out = 0;
    EXPECT_EQ(bits.GetBits(4, out), 0);
}

TEST(BitStream, WritingTheGroupsBackGivesTheBytes)
{
    for (const WidthCase& c : widthCases()) {
        SCOPED_TRACE(c.what);
        std::ostringstream os;
        lOBitStream out(os);
        const size_t total = c.data.size() * 8;
        size_t position = 0;
        for (size_t step = 0; position < total; ++step) {
            // The last width is cut to the bits that remain, so the groups add up to whole bytes
            // and the flush adds no padding that would spoil the comparison.
            const int n = static_cast<int>(
                std::min<size_t>(c.widths[step % c.widths.size()], total - position));
            // Bits above the n lowest are ignored.
            const unsigned int noise = 0xFFu << n;
            // The cast keeps the low eight bits. With n = 6 the noise is 0xFC0 and 0xC0 of it
            // survives above the value; with n = 8 none of it does.
            out.PutBits(static_cast<char>(referenceBits(c.data, position, n) | noise), n);
            position += static_cast<size_t>(n);
        }
        // Without this the last byte would be lost from the output, because a full byte is held
        // back until more bits or a flush arrive.
        out.Flush();
        EXPECT_EQ(os.str(), c.data);
    }
}

TEST(BitStream, PendingByteWaitsForFlushAndIsPaddedWithZeros)
{
    std::ostringstream os;
    lOBitStream out(os);
    out.PutBits(0x05, 3);  // 101
    out.PutBits(0x1F, 5);  // 11111: the byte is full but stays pending
    EXPECT_TRUE(os.str().empty());
    out.PutBits(0x01, 2);  // 01: the next bits push the full byte out
    // 101 followed by 11111 is 10111111, or 0xBF. The two bits that pushed it out are now pending
    // themselves.
    EXPECT_EQ(os.str(), std::string("\xBF", 1));
    out.Flush();
    // The pending 01 fills the top of its byte and six zeros follow: 01000000, or 0x40.
    EXPECT_EQ(os.str(), std::string("\xBF\x40", 2));
    out.Flush();  // nothing pending: nothing written
    EXPECT_EQ(os.str().size(), 2u);
}
