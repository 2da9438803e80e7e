// Base64 over streams: the encoder's line breaks and padding, the decoder's handling of
// whitespace, padding, unpadded ends and foreign characters, and agreement with the
// coreutils base64 program on a table of inputs.
#include "common/StatusCodes.h"
#include "common/lBase64.h"

#include "StorageTestSupport.h"
#include "ToolRunnerSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

using storage_test::TempFolder;
using storage_test::writeText;

namespace {

// Must be an absolute path, as runTool refuses a program name that does not start with a slash.
const char* const kBase64Tool = "/usr/bin/base64";

// Returns what reached the stream whatever the status; a caller that wants the status passes a
// pointer.
std::string encode(const std::string& data, int lineLength, long* status = nullptr)
{
    std::istringstream in(data);
    std::ostringstream out;
    const long rc = lBase64::Encode(in, out, lineLength);
    if (status != nullptr) {
        *status = rc;
    }
    return out.str();
}

// The text returned may be partial: after a refusal it holds the groups written before the error,
// which the malformed-input test compares.
std::string decode(const std::string& text, long& status)
{
    std::istringstream in(text);
    std::ostringstream out;
    status = lBase64::Decode(in, out);
    return out.str();
}

// Inputs checked against the tool: the RFC 4648 vectors, every byte value, and
// pseudo-random data of lengths around the group and line boundaries.
std::vector<std::string> crossCheckInputs()
{
    std::vector<std::string> inputs = {"", "f", "fo", "foo", "foob", "fooba", "foobar"};
    std::string everyByte;
    for (int i = 0; i < 256; ++i) {
        // Characters are added one at a time because the data contains NUL, where a C string would
        // end.
        everyByte.push_back(static_cast<char>(i));
    }
    inputs.push_back(everyByte);
    // The fixed seed gives the same inputs on each run, so a failure can be repeated.
    std::mt19937 random(20240611);
    // 48 bytes fill a line of 64 characters and 57 bytes a line of 76, so these lengths and their
    // neighbours end just before, on and just after a line break.
    for (size_t length : {1u, 2u, 3u, 47u, 48u, 49u, 56u, 57u, 58u, 100u, 1000u}) {
        std::string data;
        for (size_t i = 0; i < length; ++i) {
            data.push_back(static_cast<char>(random() & 0xFF));
        }
        inputs.push_back(data);
    }
    return inputs;
}

}  // namespace

TEST(Base64, EncodesWithPaddingAndLineBreaks)
{
    // A break follows a whole group that fills the line, even at the end of the text, so "abcdef"
    // at 4 ends in a line feed. The padded group "ZA==" gets none, although it is four characters
    // long too.
    struct Case
    {
        const char* input;
        int lineLength;
        const char* expected;
    } cases[] = {
        {"abc", 0, "YWJj"},
        {"ab", 0, "YWI="},
        {"a", 0, "YQ=="},
        {"", 0, ""},
        {"abcdef", 4, "YWJj\nZGVm\n"},
        {"abcd", 4, "YWJj\nZA=="},
        {"abcd", -4, "YWJjZA=="},  // a negative length means no breaks
        {"abcdefghi", 91, "YWJjZGVmZ2hp"},
    };
    for (const Case& c : cases) {
        long status = -1;
        EXPECT_EQ(encode(c.input, c.lineLength, &status), c.expected)
            << c.input << " / " << c.lineLength;
        EXPECT_EQ(status, GLOBAL_SUCCESS);
    }
}

TEST(Base64, HundredBytesAtSixtyFourPerLine)
{
    const std::string text = encode(std::string(100, '\x5A'), 64);
    // 100 bytes make 33 whole groups and a padded one, 136 characters, plus two breaks. The second
    // break is at 129, not 128, because the first one shifts the line after it. The last 8
    // characters do not fill a line and end without a break.
    ASSERT_EQ(text.size(), 136u + 2u);
    EXPECT_EQ(text[64], '\n');
    EXPECT_EQ(text[129], '\n');
    EXPECT_EQ(text.find('\n', 130), std::string::npos);
}

TEST(Base64, DecodesWellFormedAndLenientInput)
{
    // A pad closes the group under way and the next character starts a new one, so "YQ==YWI=YWJj"
    // decodes as three texts. Pads with no group open are skipped. An end without pads is accepted
    // when two or three characters are left: "YQ" carries 12 bits, of which 8 make "a" and 4 are
    // dropped.
    struct Case
    {
        const char* what;
        std::string text;
        std::string expected;
    } cases[] = {
        {"whole group", "YWJj", "abc"},
        {"two pads", "YQ==", "a"},
        {"one pad", "YWI=", "ab"},
        {"empty", "", ""},
        {"no padding, two characters", "YQ", "a"},
        {"no padding, three characters", "YWI", "ab"},
        {"line feed inside a group", "YW\nJj", "abc"},
        {"CR LF between groups", "YWJj\r\nZGVm\r\n", "abcdef"},
        {"blanks and tabs", " YWJj\tZA= = ", "abcd"},
        {"only whitespace", " \r\n\t", ""},
        {"padded texts concatenated", "YQ==YWI=YWJj", "aababc"},
        {"missing second pad", "YQ=", "a"},
        {"pad at the start", "=YWJj", "abc"},
        {"pads after a whole group", "YWJj==ZGVm=", "abcdef"},
        {"third pad", "YQ===", "a"},
        {"only pads", "====", ""},
        {"upper alphabet", "+/+/", std::string("\xFB\xFF\xBF", 3)},
    };
    for (const Case& c : cases) {
        long status = -1;
        EXPECT_EQ(decode(c.text, status), c.expected) << c.what;
        EXPECT_EQ(status, GLOBAL_SUCCESS) << c.what;
    }
}

TEST(Base64, RefusesMalformedInputAfterTheGroupsBeforeIt)
{
    // One character left over carries 6 bits, too few for a byte, so it is refused at a pad as
    // well as at the end. Output is not taken back: "YWJj" has already given "abc" when the bad
    // character is met, while the NUL case fails inside its first group and writes nothing.
    struct Case
    {
        const char* what;
        std::string text;
        std::string writtenBefore;
    } cases[] = {
        {"character outside the alphabet", "YWJj*ZGVm", "abc"},
        {"URL-safe alphabet", "YWJj-_", "abc"},
        {"byte from 0x80 up", "YWJj\xC3\xA9", "abc"},
        {"NUL byte", std::string("YW\0Jj", 5), ""},
        {"pad after one character", "YWJjZ===", "abc"},
        {"pad after one character of a text", "=Z=", ""},
        {"single character at the end", "YWJjZ", "abc"},
        {"single character alone", "Q", ""},
    };
    for (const Case& c : cases) {
        long status = 0;
        EXPECT_EQ(decode(c.text, status), c.writtenBefore) << c.what;
        EXPECT_EQ(status, GLOBAL_ERROR_BAD_PARAMETER) << c.what;
    }
}

TEST(Base64, RoundTripsEveryLineLength)
{
    const std::vector<std::string> inputs = crossCheckInputs();
    for (const std::string& data : inputs) {
        // Lengths 1 and 3 are shorter than a group of four characters, and 0 means no breaks; the
        // decoder must restore the data from each of these layouts.
        for (int lineLength : {0, 1, 3, 4, 64, 76}) {
            long status = -1;
            EXPECT_EQ(decode(encode(data, lineLength), status), data)
                << data.size() << " bytes, line length " << lineLength;
            EXPECT_EQ(status, GLOBAL_SUCCESS);
        }
    }
}

TEST(Base64, FailingOutputStreamIsReported)
{
    std::istringstream in("abc");
    std::ostringstream out;
    // The stream is broken before the call and the input is well formed, so the error can come
    // only from the output side.
    out.setstate(std::ios::badbit);
    EXPECT_EQ(lBase64::Encode(in, out, 0), GLOBAL_ERROR_UNEXPECTED);

    std::istringstream text("YWJj");
    std::ostringstream bytes;
    bytes.setstate(std::ios::badbit);
    EXPECT_EQ(lBase64::Decode(text, bytes), GLOBAL_ERROR_UNEXPECTED);
}

TEST(Base64, TablesMatchTheAlphabet)
{
    int members = 0;
    for (int c = 0; c < 256; ++c) {
        const bool member = lBase64::IsAlphabetCharacter(static_cast<unsigned char>(c));
        members += member ? 1 : 0;
        if (member) {
            // The two tables must be inverse to each other: character to 6-bit value and back.
            EXPECT_EQ(lBase64::BCTable[lBase64::CBTable[c]], static_cast<char>(c));
        } else {
            // 0 is also the value of "A", so CBTable alone cannot tell a foreign character from a
            // member; IsAlphabetCharacter has to be asked.
            EXPECT_EQ(lBase64::CBTable[c], 0) << c;
        }
    }
    EXPECT_EQ(members, 64);
}

// Reference results from coreutils: our text must be the tool's, and each must decode
// the other's.
TEST(Base64, AgreesWithCoreutils)
{
    if (::access(kBase64Tool, X_OK) != 0) {
        GTEST_SKIP() << kBase64Tool << " is not installed (scripts/install-deps)";
    }
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    // The data goes through files because runTool gives the tool an empty standard input.
    const std::string dataFile = folder / "data.bin";
    const std::string textFile = folder / "data.b64";
    for (const std::string& data : crossCheckInputs()) {
        // The inputs are binary, so a failure names them by their size.
        SCOPED_TRACE(std::to_string(data.size()) + " bytes");
        writeText(dataFile, data);

        std::string unwrapped;
        // With -w 0 the tool writes no line feed at all, so the texts compare without adjustment.
        ASSERT_TRUE(tool_test::runTool({kBase64Tool, "-w", "0", dataFile}, unwrapped));
        EXPECT_EQ(encode(data, 0), unwrapped);

        // The tool ends every line, the last partial one included, with a line feed.
        std::string wrapped;
        ASSERT_TRUE(tool_test::runTool({kBase64Tool, "-w", "76", dataFile}, wrapped));
        std::string ours = encode(data, 76);
        // Empty input gives no output from the tool either, so nothing is added to it. A text
        // whose last line is full, such as that of 57 bytes, already ends in a line feed.
        if (!ours.empty() && ours.back() != '\n') {
            ours.push_back('\n');
        }
        EXPECT_EQ(ours, wrapped);

        long status = -1;
        EXPECT_EQ(decode(wrapped, status), data);
        EXPECT_EQ(status, GLOBAL_SUCCESS);

        // Wrapped at 64, not at the tool's 76, to show that it reads our breaks at another width.
        writeText(textFile, encode(data, 64));
        std::string decoded;
        ASSERT_TRUE(tool_test::runTool({kBase64Tool, "-d", textFile}, decoded));
        EXPECT_EQ(decoded, data);
    }
}
