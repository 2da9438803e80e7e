// Hexadecimal conversion: the size-query convention, too-small buffers, bad digits and
// agreement with xxd on a table of inputs.
#include "common/CBinHex.h"
#include "common/StatusCodes.h"

#include "StorageTestSupport.h"
#include "ToolRunnerSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using storage_test::TempFolder;
using storage_test::writeText;

namespace {

const char* const kXxdTool = "/usr/bin/xxd";

// Follows the calling convention under test: a first call with a null buffer yields the needed
// size, a second one fills a buffer of that size. If the query ends with anything but the
// insufficient-buffer status, that status is passed on with an empty string.
std::string toHex(const std::string& data, long& status)
{
    unsigned int size = 0;
    status = CBinHex::bin2hex(reinterpret_cast<const unsigned char*>(data.data()),
                              static_cast<unsigned int>(data.size()), nullptr, size);
    if (status != GLOBAL_ERROR_INSUFFICIENT_BUFFER) {
        return std::string();
    }
    // The filler is not zero, so the terminator that the return statement relies on has to come
    // from bin2hex.
    std::vector<char> text(size, '\x7F');
    status = CBinHex::bin2hex(reinterpret_cast<const unsigned char*>(data.data()),
                              static_cast<unsigned int>(data.size()), text.data(), size);
    return std::string(text.data());
}

// The same two steps in the other direction. The result is bytes without a terminator, so the
// string is built from the vector's full range and may contain zeros.
std::string fromHex(const std::string& text, long& status)
{
    unsigned int size = 0;
    status = CBinHex::hex2bin(text.data(), static_cast<unsigned int>(text.size()), nullptr, size);
    if (status != GLOBAL_ERROR_INSUFFICIENT_BUFFER) {
        return std::string();
    }
    std::vector<unsigned char> bytes(size);
    status = CBinHex::hex2bin(text.data(), static_cast<unsigned int>(text.size()), bytes.data(), size);
    return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> crossCheckInputs()
{
    // The lengths are given explicitly because a zero byte would otherwise end the string, and the
    // second input consists of nothing else.
    std::vector<std::string> inputs = {std::string("\x0A\xFF", 2), std::string(1, '\0')};
    std::string everyByte;
    for (int i = 0; i < 256; ++i) {
        everyByte.push_back(static_cast<char>(i));
    }
    inputs.push_back(everyByte);
    // A fixed seed gives the same inputs on every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (size_t length : {1u, 20u, 31u, 32u, 64u, 129u}) {
        std::string data;
        for (size_t i = 0; i < length; ++i) {
            data.push_back(static_cast<char>(random() & 0xFF));
        }
        inputs.push_back(data);
    }
    return inputs;
}

// xxd breaks a long plain dump into lines, while bin2hex writes one unbroken run of digits.
// Without the line feeds the two can be compared.
std::string withoutLineFeeds(std::string text)
{
    std::erase(text, '\n');
    return text;
}

}  // namespace

TEST(BinHex, BytesToUpperCaseDigits)
{
    const unsigned char data[] = {0x0A, 0xFF};
    char out[5];
    std::memset(out, 'x', sizeof(out));
    unsigned int size = sizeof(out);
    ASSERT_EQ(CBinHex::bin2hex(data, 2, out, size), GLOBAL_SUCCESS);
    // Comparing all five characters includes the terminator: two bytes need 2 * 2 digits plus one,
    // which is the size passed in.
    EXPECT_EQ(std::string(out, 5), std::string("0AFF\0", 5));
    EXPECT_EQ(size, 5u);  // the length argument is left as it was
}

TEST(BinHex, SizeQueriesAndShortBuffersAnswerTheNeededSize)
{
    const unsigned char data[] = {0x0A, 0xFF};
    struct Case
    {
        const char* what;
        bool withBuffer;
        unsigned int size;
    } cases[] = {
        {"null buffer, size 0", false, 0},
        {"null buffer, any size", false, 100},
        {"buffer one short", true, 4},
        {"empty buffer", true, 0},
    };
    for (const Case& c : cases) {
        char out[8];
        std::memset(out, 'x', sizeof(out));
        unsigned int size = c.size;
        EXPECT_EQ(CBinHex::bin2hex(data, 2, c.withBuffer ? out : nullptr, size),
                  GLOBAL_ERROR_INSUFFICIENT_BUFFER) << c.what;
        EXPECT_EQ(size, 5u) << c.what;
        EXPECT_EQ(out[0], 'x') << c.what;  // nothing written

        const char hex[] = "0aFf";
        unsigned char bytes[4] = {0x11, 0x11, 0x11, 0x11};
        // hex2bin needs just 2 bytes here, so sizes such as 100 or 4 are lowered to 1 to stay too
        // small, while 0 stays 0.
        size = c.size > 1 ? 1 : c.size;
        EXPECT_EQ(CBinHex::hex2bin(hex, 4, c.withBuffer ? bytes : nullptr, size),
                  GLOBAL_ERROR_INSUFFICIENT_BUFFER) << c.what;
        EXPECT_EQ(size, 2u) << c.what;
        EXPECT_EQ(bytes[0], 0x11) << c.what;
    }
}

TEST(BinHex, EmptyDataWritesNothing)
{
    // With no input not even a terminator is written, so a caller must not treat the output buffer
    // as a string after converting empty data.
    const unsigned char data[] = {0};
    char out[1] = {'x'};
    unsigned int size = 1;
    EXPECT_EQ(CBinHex::bin2hex(data, 0, out, size), GLOBAL_SUCCESS);
    EXPECT_EQ(out[0], 'x');
    EXPECT_EQ(size, 1u);

    unsigned char bytes[1] = {0x11};
    size = 0;
    EXPECT_EQ(CBinHex::hex2bin("", 0, bytes, size), GLOBAL_SUCCESS);
    EXPECT_EQ(bytes[0], 0x11);
}

TEST(BinHex, DigitsOfEitherCaseToBytes)
{
    long status = -1;
    EXPECT_EQ(fromHex("0aFf", status), std::string("\x0A\xFF", 2));
    EXPECT_EQ(status, GLOBAL_SUCCESS);
    EXPECT_EQ(fromHex("DeadBEEF00", status), std::string("\xDE\xAD\xBE\xEF\x00", 5));
    EXPECT_EQ(status, GLOBAL_SUCCESS);
}

TEST(BinHex, BadArgumentsAreRefused)
{
    unsigned char bytes[4] = {0x11, 0x11, 0x11, 0x11};
    unsigned int size = sizeof(bytes);
    EXPECT_EQ(CBinHex::hex2bin("0aF", 3, bytes, size), GLOBAL_ERROR_BAD_PARAMETER);
    // An odd number of digits is refused even as a size query, so the null buffer does not turn
    // the answer into the insufficient-buffer status.
    EXPECT_EQ(CBinHex::hex2bin("0aF", 3, nullptr, size), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(CBinHex::hex2bin(nullptr, 4, bytes, size), GLOBAL_ERROR_BAD_PARAMETER);

    char out[8];
    size = sizeof(out);
    EXPECT_EQ(CBinHex::bin2hex(nullptr, 2, out, size), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(CBinHex::bin2hex(nullptr, 2, nullptr, size), GLOBAL_ERROR_BAD_PARAMETER);
    const unsigned char data[] = {1};
    // 0x80000000 bytes would need 2^32 + 1 characters, which wraps to 1 in 32 bits and would seem
    // to fit into out. The refusal must also come before any reading, since data holds a single
    // byte.
    EXPECT_EQ(CBinHex::bin2hex(data, 0x80000000u, out, size), GLOBAL_ERROR_BAD_PARAMETER);
}

TEST(BinHex, NonDigitStopsAfterTheEarlierPairs)
{
    // The bad character sits in the second pair each time, as its first or its second digit. The
    // last text uses bytes above 0x7F, which are negative where char is signed.
    const char* const texts[] = {"0aFg", "0a G", "0a0x", "0a\xC3\xA9"};
    for (const char* text : texts) {
        unsigned char bytes[2] = {0x11, 0x11};
        unsigned int size = sizeof(bytes);
        EXPECT_EQ(CBinHex::hex2bin(text, 4, bytes, size), GLOBAL_ERROR_BAD_PARAMETER) << text;
        // Conversion works pair by pair straight into the output: the valid "0a" has been stored
        // by the time the error is found, and the second byte keeps its filler.
        EXPECT_EQ(bytes[0], 0x0A) << text;
        EXPECT_EQ(bytes[1], 0x11) << text;
    }
}

TEST(BinHex, DigitValuesOfEveryCharacter)
{
    const std::string lower = "0123456789abcdef";
    const std::string upper = "0123456789ABCDEF";
    for (int c = 0; c < 256; ++c) {
        // 0xEE is no possible digit value, so it shows whether a refused character left the output
        // alone.
        unsigned char value = 0xEE;
        const long status = CBinHex::hexCharToInt(static_cast<char>(c), value);
        const size_t inLower = lower.find(static_cast<char>(c));
        const size_t inUpper = upper.find(static_cast<char>(c));
        if (c != 0 && (inLower != std::string::npos || inUpper != std::string::npos)) {
            EXPECT_EQ(status, GLOBAL_SUCCESS) << c;
            // The position within the digit string is the expected value: 'B' is not in lower and
            // stands at index 11 in upper.
            EXPECT_EQ(value, inLower != std::string::npos ? inLower : inUpper) << c;
        } else {
            EXPECT_EQ(status, GLOBAL_ERROR_BAD_PARAMETER) << c;
            EXPECT_EQ(value, 0xEE) << c;  // untouched
        }
    }
}

// Reference results from xxd: our text is its upper-case plain dump, and our bytes are
// what it reverses our text (and its own lower-case dump) to.
TEST(BinHex, AgreesWithXxd)
{
    if (::access(kXxdTool, X_OK) != 0) {
        GTEST_SKIP() << kXxdTool << " is not installed (scripts/install-deps)";
    }
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::string dataFile = folder / "data.bin";
    const std::string hexFile = folder / "data.hex";
    for (const std::string& data : crossCheckInputs()) {
        SCOPED_TRACE(std::to_string(data.size()) + " bytes");
        writeText(dataFile, data);
        long status = -1;
        const std::string ours = toHex(data, status);
        ASSERT_EQ(status, GLOBAL_SUCCESS);

        std::string upper;
        // 256 bytes per line is enough for the longest input. The -u option gives upper-case
        // digits, to match what bin2hex writes.
        ASSERT_TRUE(tool_test::runTool({kXxdTool, "-p", "-u", "-c", "256", dataFile}, upper));
        EXPECT_EQ(ours, withoutLineFeeds(upper));

        std::string lower;
        ASSERT_TRUE(tool_test::runTool({kXxdTool, "-p", dataFile}, lower));
        // This dump is in lower case, so hex2bin is checked on digits that bin2hex never produces.
        EXPECT_EQ(fromHex(withoutLineFeeds(lower), status), data);
        EXPECT_EQ(status, GLOBAL_SUCCESS);

        writeText(hexFile, ours);
        std::string reversed;
        ASSERT_TRUE(tool_test::runTool({kXxdTool, "-r", "-p", hexFile}, reversed));
        EXPECT_EQ(reversed, data);
    }
}
