/*
 * Checks CSignFile against files built byte by byte in memory, so that each expected result is
 * known without asking the class. A typical test writes an image to a temporary folder, opens it,
 * edits the fields or the block, writes it out and compares both the raw bytes and a second
 * object's reading of them. Tables of images cover the refusals and their status codes. Field
 * values are replaced by others of the same width throughout, because a signed part that changed
 * length would no longer match the size recorded inside it.
 */
#include "certs/CSignFile.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/StatusCodes.h"

// POSIX leaves this declaration to the program; it hands the test's own environment to the child
// process.
extern char** environ;

namespace {

// Owns one folder for the length of a test and removes it with its contents. Assert ok() before
// using a path: when no folder could be made m_path stays empty, and file("a") would then name
// "/a" in the root folder.
class SignFileTempDir
{
public:
    SignFileTempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "signfile.XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so it needs the string's writable
        // buffer, and the path is kept only once the folder exists.
        if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
    }
    ~SignFileTempDir()
    {
        std::error_code ec;
        // The error_code overload reports failure without throwing, which matters in a destructor.
        // The test for an empty path skips the removal when no folder was made.
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    std::string write(const std::string& name, const std::string& bytes) const
    {
        const std::string p = file(name);
        // The stream is a temporary, closed at the end of this statement, so the bytes have been
        // handed to the system before the path is returned. Truncation lets a loop reuse one file
        // name without leftovers of a longer image.
        std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
        return p;
    }
    bool ok() const { return !m_path.empty(); }

private:
    std::string m_path;
};

// A file that can't be opened reads as an empty string, so callers compare the content or its
// length rather than rely on an error.
std::string readSignFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Returns a copy, which stays valid and unchanged while the test goes on to edit the file object;
// that is what makes before-and-after comparisons possible. If GetBinary fails, the expectation is
// recorded and the result is empty.
std::string signedPartOf(const CSignFile& file)
{
    const unsigned char* data = nullptr;
    unsigned int length = 0;
    EXPECT_EQ(file.GetBinary(data, length), 0);
    return data ? std::string(reinterpret_cast<const char*>(data), length) : std::string();
}

// Asks twice: a null buffer of size 0 is refused but yields the size needed, then a buffer of that
// size is filled. Tests compare blocks through these bytes.
std::string serialisedBlock(const CCodeSignTlv& block)
{
    unsigned int size = 0;
    EXPECT_EQ(block.GetCodeSignTlv(nullptr, size), TLV_ERROR_INSUFFICIENT_BUFFER);
    std::string out(size, '\0');
    EXPECT_EQ(block.GetCodeSignTlv(reinterpret_cast<unsigned char*>(out.data()), size), 0);
    out.resize(size);
    return out;
}

std::string heldBlock(const CSignFile& file)
{
    CCodeSignTlv block;
    EXPECT_EQ(file.GetTlv(block), 0);
    return serialisedBlock(block);
}

// Gives the ten-character form of a size field, such as 36 as "0x00000024". Values up to
// 0xffffffff keep that width, so putting one in place of another moves no later byte.
std::string sizeHex(size_t n)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08zx", n);
    return text;
}

// The round trip below replaces 256 characters at this field, so the default has to fill the whole
// width of the object name.
const std::string kObjnameDefault = CSignFile::m_szVexloQPObjnameVarDefault;

// An unsigned script: the three fields at their defaults, then a body that carries bytes a
// text reader would trip over.
std::string scriptImage(const std::string& sizeValue = "0x00000000")
{
    // Callers pass ten characters for sizeValue, so the image's length is the same for each value
    // and can be measured before the real size is filled in. The raw bytes need their explicit
    // length of 4, since a string built from the literal alone would end at its leading zero byte.
    return "#!/bin/sh\n"
           "BASH_BASE_SIZE=" + sizeValue + "\n"
           "VEXLO_QP_TIMESTAMP=0x0000000000000000\n"
           "VEXLO_QP_OBJNAME=" + kObjnameDefault + "\n"
           "payload() { :; }\n"
           "# raw bytes: " + std::string("\x00\x01\xfe\xff", 4) + "\n"
           "exit 0\n";
}

std::string xmlImage(const std::string& sizeValue = "0x00000000")
{
    // The fields sit in an XML comment, where a parser ignores them. The size field has another
    // name here than in a script.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!-- VEXLO_QP_BASE_SIZE=" + sizeValue +
           " VEXLO_QP_TIMESTAMP=0x0000000000000000"
           " VEXLO_QP_OBJNAME=" + kObjnameDefault + " -->\n"
           "<profile><item name=\"a\">value</item></profile>\n";
}

// A block with a signer certificate, two intermediates and a signature.
void fillSampleBlock(CCodeSignTlv& block)
{
    // Plain filler rather than decodable certificates: the block takes them as bytes. Differing
    // lengths and fill values make swapped, merged or cut entries show in a comparison.
    const std::vector<unsigned char> cert(200, 0x30), im1(70, 0x31), im2(3, 0x32), sig(256, 0x5A);
    EXPECT_EQ(block.SetCert(cert.data(), static_cast<unsigned int>(cert.size())), 0);
    EXPECT_EQ(block.AddImCert(im1.data(), static_cast<unsigned int>(im1.size())), 0);
    EXPECT_EQ(block.AddImCert(im2.data(), static_cast<unsigned int>(im2.size())), 0);
    EXPECT_EQ(block.SetSignature(nullptr, sig.data(), static_cast<unsigned int>(sig.size()),
                                 CCodeSignTlv::TLV_TYPE_SIGNATURE),
              0);
}

// Base64 with a line feed after every 76 characters, computed by OpenSSL.
std::string opensslBase64Lines(const std::string& bytes)
{
    // Each started group of 3 bytes gives 4 characters, and one more is reserved for the
    // terminating zero that EVP_EncodeBlock writes but does not count in its result. For 57 bytes
    // that is 4 * 19 + 1 = 77.
    std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    encoded.resize(static_cast<size_t>(n));
    std::string lines;
    for (size_t i = 0; i < encoded.size(); i += 76) {
        lines += encoded.substr(i, 76);
        // A line feed follows full lines, the last one included: 76 characters end with one, while
        // 80 become 76, a line feed and 4 characters with nothing after them.
        if (i + 76 <= encoded.size()) lines += '\n';
    }
    return lines;
}

// Runs a program by absolute path with arguments; its exit status, or -1.
int runSignFileTool(const std::vector<std::string>& argv)
{
    // The pointers borrow from the strings in argv, which outlive the call, and the list must end
    // with a null pointer. argv must hold at least the program's path, since args[0] is what gets
    // started.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does not search PATH, hence the absolute paths.
    if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    // Waiting also reaps the child. One ended by a signal has no exit status and counts as -1, so
    // it can't pass for success.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace

// Write -> read: the signed part with its fields set, the block appended raw.
TEST(CSignFile, ScriptRoundTrip)
{
    SignFileTempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string image = scriptImage();
    const std::string in = dir.write("tool.sh", image);

    CSignFile file;
    ASSERT_EQ(file.Open(in.c_str()), 0);
    std::string expected = image;
    // The name with its equals sign is 15 characters and its value 10. A recorded size of zero
    // makes the whole file the signed part, and Open puts the real length into its copy in memory.
    expected.replace(expected.find("BASH_BASE_SIZE=") + 15, 10, sizeHex(image.size()));
    EXPECT_EQ(signedPartOf(file), expected);
    EXPECT_EQ(heldBlock(file), serialisedBlock(CCodeSignTlv()));  // the marker alone

    ASSERT_EQ(file.SetObjname("tool.sh"), 0);
    ASSERT_EQ(file.SetTimestamp(0x6553F100ull), 0);
    CCodeSignTlv block;
    fillSampleBlock(block);
    ASSERT_EQ(file.SetTlv(block), 0);
    const std::string out = dir.file("signed.sh");
    ASSERT_EQ(file.Write(out.c_str()), 0);

    // The timestamp is 18 characters wide, "0x" and 16 lower-case digits. The object name is 256
    // wide: 7 characters of "tool.sh" and 249 blanks.
    expected.replace(expected.find("VEXLO_QP_TIMESTAMP=") + 19, 18, "0x000000006553f100");
    expected.replace(expected.find("VEXLO_QP_OBJNAME=") + 17, 256, "tool.sh" + std::string(249, ' '));
    // The recorded size still gives the length of the signed part alone; the block follows it and
    // is not counted.
    EXPECT_EQ(readSignFileBytes(out), expected + serialisedBlock(block));

    // A fresh object has nothing but the file to go by, so this checks the parsing and not what
    // the first object still holds.
    CSignFile back;
    ASSERT_EQ(back.Open(out.c_str()), 0);
    EXPECT_EQ(signedPartOf(back), expected);
    EXPECT_EQ(heldBlock(back), serialisedBlock(block));
    unsigned long long timestamp = 0;
    ASSERT_EQ(back.GetTimestamp(timestamp), 0);
    EXPECT_EQ(timestamp, 0x6553F100ull);
    std::string name;
    ASSERT_EQ(back.GetObjname(name), 0);
    EXPECT_EQ(name, "tool.sh");

    // The signed script still runs: the shell stops at its exit before the block.
    if (::access("/bin/sh", X_OK) == 0) {
        EXPECT_EQ(runSignFileTool({"/bin/sh", out}), 0);
    }
    EXPECT_TRUE(CSignFile::IsBashFile(out.c_str()));
    EXPECT_FALSE(CSignFile::IsXmlFile(out.c_str()));
}

// Write -> read: the block as base64 lines inside an XML comment; the file stays XML.
TEST(CSignFile, XmlRoundTrip)
{
    SignFileTempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string image = xmlImage();
    const std::string in = dir.write("profile.xml", image);

    CSignFile file;
    ASSERT_EQ(file.Open(in.c_str()), 0);
    ASSERT_EQ(file.SetObjname("profile.xml"), 0);
    ASSERT_EQ(file.SetTimestamp(1337659200ull), 0);
    CCodeSignTlv block;
    fillSampleBlock(block);
    ASSERT_EQ(file.SetTlv(block), 0);
    const std::string out = dir.file("signed.xml");
    ASSERT_EQ(file.Write(out.c_str()), 0);

    const std::string signedPart = signedPartOf(file);
    EXPECT_NE(signedPart.find("VEXLO_QP_BASE_SIZE=" + sizeHex(image.size())), std::string::npos);
    const std::string written = readSignFileBytes(out);
    // The expected base64 is made apart from CSignFile, so writing and reading that were wrong in
    // the same way would still be caught here.
    EXPECT_EQ(written, signedPart + "<!--VEXLO_QP_BASE64_SIGNATURE=" +
                           opensslBase64Lines(serialisedBlock(block)) + "-->");

    CSignFile back;
    ASSERT_EQ(back.Open(out.c_str()), 0);
    EXPECT_EQ(signedPartOf(back), signedPart);
    EXPECT_EQ(heldBlock(back), serialisedBlock(block));
    unsigned long long timestamp = 0;
    ASSERT_EQ(back.GetTimestamp(timestamp), 0);
    EXPECT_EQ(timestamp, 1337659200ull);
    std::string name;
    ASSERT_EQ(back.GetObjname(name), 0);
    EXPECT_EQ(name, "profile.xml");

    EXPECT_TRUE(CSignFile::IsXmlFile(out.c_str()));
    // Where xmllint is installed, it confirms that the result is well-formed. Base64 has no hyphen
    // in its alphabet, so the block can't produce the "--" that XML forbids inside a comment.
    if (::access("/usr/bin/xmllint", X_OK) == 0) {
        EXPECT_EQ(runSignFileTool({"/usr/bin/xmllint", "--noout", out}), 0);
    }
}

// A 57-byte block is exactly one base64 line: 76 characters and a line feed.
TEST(CSignFile, XmlBlockOfOneFullBase64Line)
{
    SignFileTempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string in = dir.write("p.xml", xmlImage());
    CSignFile file;
    ASSERT_EQ(file.Open(in.c_str()), 0);
    CCodeSignTlv block;
    // Six certificate bytes bring the block to 57 bytes, which is 19 groups of 3 and so 19 * 4 =
    // 76 characters without padding.
    const unsigned char cert[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(block.SetCert(cert, sizeof(cert)), 0);
    ASSERT_EQ(serialisedBlock(block).size(), 57u);
    ASSERT_EQ(file.SetTlv(block), 0);
    const std::string out = dir.file("out.xml");
    ASSERT_EQ(file.Write(out.c_str()), 0);

    const std::string written = readSignFileBytes(out);
    const std::string tail = written.substr(signedPartOf(file).size());
    // The parts are "<!--", the 26-character tag, one base64 line, its line feed and "-->", 110 in
    // all. The data therefore starts at 30 and ends at 106, where the line feed must stand even
    // though no further line follows.
    ASSERT_EQ(tail.size(), 4 + 26 + 76 + 1 + 3);
    EXPECT_EQ(tail.substr(0, 30), "<!--VEXLO_QP_BASE64_SIGNATURE=");
    EXPECT_EQ(tail.substr(106), "\n-->");

    CSignFile back;
    ASSERT_EQ(back.Open(out.c_str()), 0);
    EXPECT_EQ(heldBlock(back), serialisedBlock(block));
}

// A program is not a signable file: refused whole, nothing held.
TEST(CSignFile, BinaryIsNotSignable)
{
    SignFileTempDir dir;
    ASSERT_TRUE(dir.ok());
    // A real program from the system serves as the image; the assertions stop the test where that
    // file is not an ELF binary.
    std::string elf = readSignFileBytes("/bin/true");
    ASSERT_GT(elf.size(), 4u);
    ASSERT_EQ(elf.substr(0, 4), "\x7f" "ELF");
    // Even with a size field inside, a program's bytes are not a script.
    elf += "BASH_BASE_SIZE=0x00000000";
    const std::string path = dir.write("program", elf);

    CSignFile file;
    EXPECT_EQ(file.Open(path.c_str()), GLOBAL_ERROR_UNKNOWN);
    const unsigned char* data = nullptr;
    unsigned int length = 0;
    // With nothing held, the calls answer with different codes, and callers may tell them apart:
    // not initialised from GetBinary, a bad parameter from Write, unknown from the field readers.
    // Write also has to refuse before it creates the target.
    EXPECT_EQ(file.GetBinary(data, length), GLOBAL_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(file.Write(dir.file("copy").c_str()), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_FALSE(std::filesystem::exists(dir.file("copy")));
    unsigned long long timestamp = 0;
    EXPECT_EQ(file.GetTimestamp(timestamp), GLOBAL_ERROR_UNKNOWN);
    EXPECT_FALSE(CSignFile::IsBashFile(path.c_str()));
    EXPECT_FALSE(CSignFile::IsXmlFile(path.c_str()));
}

// Opens each image with an object of its own and checks the status. A known header without its own
// size field gives BAD_HANDLE; an unknown header or an unusable size value gives UNKNOWN; a raw
// block that does not parse gives the block's own error; an XML block with wrong framing or
// characters gives UNEXPECTED.
TEST(CSignFile, OpenOutcomes)
{
    const std::string marker = serialisedBlock(CCodeSignTlv());
    const std::string script = scriptImage();
    const std::string xml = xmlImage();
    struct Case {
        const char* name;
        std::string image;
        long status;
        size_t signedLength;  // when status is 0
    };
    // Lengths written as numbers can be counted: the bash header case is 12 + 15 + 10 + 1 = 38
    // bytes, and the blank-padded cases are 10 + 15 + 10 + 1 = 36, or 0x24. The value "1000000000"
    // is ten hexadecimal digits, which need more than 32 bits. A size of 9 ends the signed part
    // before the size field itself, so it is refused.
    const std::vector<Case> cases = {
        {"script, default size, no block", script, 0, script.size()},
        {"bash header", "#!/bin/bash\nBASH_BASE_SIZE=0x00000000\n", 0, 38},
        {"xml, default size, no block", xml, 0, xml.size()},
        {"script with a raw block", scriptImage(sizeHex(script.size())) + marker, 0, script.size()},
        {"size value with trailing blanks", "#!/bin/sh\nBASH_BASE_SIZE=0x24      \n" + marker, 0, 0x24},
        {"size value without 0x", "#!/bin/sh\nBASH_BASE_SIZE=00000024  \n" + marker, 0, 0x24},
        {"size larger than the file", scriptImage("0x00100000"), GLOBAL_ERROR_UNKNOWN, 0},
        {"size field after the signed part",
         "#!/bin/sh\n# x\nBASH_BASE_SIZE=0x00000009\n", GLOBAL_ERROR_UNKNOWN, 0},
        {"size value not hexadecimal", scriptImage("0x12z45678"), GLOBAL_ERROR_UNKNOWN, 0},
        {"size value empty", scriptImage("          "), GLOBAL_ERROR_UNKNOWN, 0},
        {"size value 0x alone", scriptImage("0x        "), GLOBAL_ERROR_UNKNOWN, 0},
        {"size value signed", scriptImage("+0000001a "), GLOBAL_ERROR_UNKNOWN, 0},
        {"size value too large for 32 bits", scriptImage("1000000000"), GLOBAL_ERROR_UNKNOWN, 0},
        {"size value cut by the end of the file", "#!/bin/sh\nBASH_BASE_SIZE=0x0000",
         GLOBAL_ERROR_UNKNOWN, 0},
        {"script without size field", "#!/bin/sh\n", GLOBAL_ERROR_BAD_HANDLE, 0},
        {"xml carrying the script's field name",
         "<?xml version=\"1.0\"?>\n<!-- BASH_BASE_SIZE=0x00000000 -->\n<a/>\n",
         GLOBAL_ERROR_BAD_HANDLE, 0},
        {"neither script nor xml", "#!/usr/bin/env sh\nBASH_BASE_SIZE=0x00000000\n",
         GLOBAL_ERROR_UNKNOWN, 0},
        {"xml header cut short", "<?xml version", GLOBAL_ERROR_UNKNOWN, 0},
        {"empty file", "", GLOBAL_ERROR_UNKNOWN, 0},
        {"script block that does not parse", scriptImage(sizeHex(script.size())) + std::string("\x00\x01", 2),
         TLV_ERROR_INVALID_BUFFER, 0},
        {"xml block without comment prefix", xmlImage(sizeHex(xml.size())) + "VEXLO_QP_BASE64_SIGNATURE=AAA=-->",
         GLOBAL_ERROR_UNEXPECTED, 0},
        {"xml block without tag", xmlImage(sizeHex(xml.size())) + "<!--AAEAAA==-->",
         GLOBAL_ERROR_UNEXPECTED, 0},
        {"xml block without comment postfix",
         xmlImage(sizeHex(xml.size())) + "<!--VEXLO_QP_BASE64_SIGNATURE=AAEAAA==\n",
         GLOBAL_ERROR_UNEXPECTED, 0},
        {"xml block with a foreign character",
         xmlImage(sizeHex(xml.size())) + "<!--VEXLO_QP_BASE64_SIGNATURE=AA*EAAA==-->",
         GLOBAL_ERROR_UNEXPECTED, 0},
        {"xml block with text around the comment",
         xmlImage(sizeHex(xml.size())) + "\n<!--VEXLO_QP_BASE64_SIGNATURE=AAEAAA==\n-->\n", 0,
         xml.size()},
    };
    SignFileTempDir dir;
    ASSERT_TRUE(dir.ok());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("case", c.image);
        // A new object for each case, because a block held from an earlier file would outlast a
        // failed Open.
        CSignFile file;
        EXPECT_EQ(file.Open(path.c_str()), c.status);
        const unsigned char* data = nullptr;
        unsigned int length = 0;
        if (c.status == 0) {
            // An assertion and not an expectation, since the string below is built from data and
            // must not be reached with a null pointer.
            ASSERT_EQ(file.GetBinary(data, length), 0);
            EXPECT_EQ(length, c.signedLength);
            // The size field now reads the signed length, canonically.
            const std::string part(reinterpret_cast<const char*>(data), length);
            // The text searched for is the ending shared by the script's and the XML file's field
            // names, so one check serves both. A value read as "0x24" and six blanks now stands as
            // "0x00000024".
            EXPECT_NE(part.find("_BASE_SIZE=" + sizeHex(c.signedLength)), std::string::npos);
        } else {
            EXPECT_EQ(file.GetBinary(data, length), GLOBAL_ERROR_NOT_INITIALIZED);
        }
    }
}

// Reuses one object on purpose: the signed bytes are dropped when an Open fails, while the block
// lives on until another one replaces it.
TEST(CSignFile, FailedOpenKeepsTheHeldBlockAndEmptiesTheObject)
{
    SignFileTempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string script = scriptImage();
    CCodeSignTlv block;
    fillSampleBlock(block);
    // The size of the default image can be recorded in this one because both size values have the
    // same width.
    const std::string signedPath = dir.write("a.sh", scriptImage(sizeHex(script.size())) +
                                                         serialisedBlock(block));
    const std::string brokenPath =
        dir.write("b.sh", scriptImage(sizeHex(script.size())) + std::string("\x00\x01\x00\x09short", 9));
    const std::string plainPath = dir.write("c.sh", script);

    CSignFile file;
    ASSERT_EQ(file.Open(signedPath.c_str()), 0);
    EXPECT_EQ(file.Open(brokenPath.c_str()), TLV_ERROR_INVALID_BUFFER);
    EXPECT_EQ(heldBlock(file), serialisedBlock(block));
    EXPECT_EQ(file.Open(dir.file("missing").c_str()), GLOBAL_ERROR_BAD_HANDLE);
    EXPECT_EQ(file.Open(nullptr), GLOBAL_ERROR_BAD_PARAMETER);
    std::string name;
    // After the failures the object answers like one that never opened a file.
    EXPECT_EQ(file.GetObjname(name), GLOBAL_ERROR_UNKNOWN);
    // A file without a block keeps the block of the one before.
    ASSERT_EQ(file.Open(plainPath.c_str()), 0);
    EXPECT_EQ(heldBlock(file), serialisedBlock(block));
}

TEST(CSignFile, FieldsReadAndWriteTheFirstOccurrenceWithinTheirWidth)
{
    SignFileTempDir dir;
    ASSERT_TRUE(dir.ok());
    // The second field of the same name shows that both reading and writing stop at the first.
    std::string image = scriptImage() + "VEXLO_QP_OBJNAME=second\n";
    const std::string path = dir.write("t.sh", image);
    CSignFile file;
    ASSERT_EQ(file.Open(path.c_str()), 0);

    std::string name;
    ASSERT_EQ(file.GetObjname(name), 0);
    EXPECT_EQ(name, kObjnameDefault);
    ASSERT_EQ(file.SetObjname("tool.sh"), 0);
    const std::string afterName = signedPartOf(file);
    // The padding reaches the end of the field, so nothing of the longer name before it remains.
    EXPECT_NE(afterName.find("VEXLO_QP_OBJNAME=tool.sh" + std::string(249, ' ') + "\n"),
              std::string::npos);
    EXPECT_NE(afterName.find("VEXLO_QP_OBJNAME=second\n"), std::string::npos);

    // Too long for the field: refused, buffer unchanged.
    EXPECT_EQ(file.SetObjname(std::string(257, 'n')), GLOBAL_ERROR_UNKNOWN);
    EXPECT_EQ(signedPartOf(file), afterName);
    // A name of exactly 256 characters leaves no blank to mark its end, so reading has to stop at
    // the field's width.
    ASSERT_EQ(file.SetObjname(std::string(256, 'n')), 0);
    ASSERT_EQ(file.GetObjname(name), 0);
    EXPECT_EQ(name, std::string(256, 'n'));

    ASSERT_EQ(file.SetTimestamp(255), 0);
    EXPECT_NE(signedPartOf(file).find("VEXLO_QP_TIMESTAMP=0x00000000000000ff\n"), std::string::npos);
    // The largest value takes all 16 digits after "0x", so each 64-bit timestamp fits the field.
    ASSERT_EQ(file.SetTimestamp(0xFFFFFFFFFFFFFFFFull), 0);
    unsigned long long timestamp = 0;
    ASSERT_EQ(file.GetTimestamp(timestamp), 0);
    EXPECT_EQ(timestamp, 0xFFFFFFFFFFFFFFFFull);
}

TEST(CSignFile, FieldFailures)
{
    SignFileTempDir dir;
    ASSERT_TRUE(dir.ok());
    struct Case {
        const char* name;
        std::string image;
        long timestampStatus;  // GetTimestamp
        long objnameStatus;    // SetObjname("x")
    };
    // BAD_HANDLE stands for a field that is absent, UNKNOWN for one that is there but unusable.
    // Eighteen hexadecimal digits fill the timestamp's width but make 72 bits, too many for 64. In
    // the last case the file ends after 4 of the timestamp's 18 characters, and fewer than 256 are
    // left for the name.
    const std::vector<Case> cases = {
        {"no timestamp or object-name field", "#!/bin/sh\nBASH_BASE_SIZE=0x00000000\n",
         GLOBAL_ERROR_BAD_HANDLE, GLOBAL_ERROR_BAD_HANDLE},
        {"timestamp of 18 digits without 0x overflows",
         "#!/bin/sh\nBASH_BASE_SIZE=0x00000000\nVEXLO_QP_TIMESTAMP=ffffffffffffffffff\n",
         GLOBAL_ERROR_UNKNOWN, GLOBAL_ERROR_BAD_HANDLE},
        {"fields cut by the end of the file",
         "#!/bin/sh\nBASH_BASE_SIZE=0x00000000\nVEXLO_QP_OBJNAME=ab\nVEXLO_QP_TIMESTAMP=0x00",
         GLOBAL_ERROR_UNKNOWN, GLOBAL_ERROR_UNKNOWN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSignFile file;
        ASSERT_EQ(file.Open(dir.write("f.sh", c.image).c_str()), 0);
        const std::string before = signedPartOf(file);
        // A value no image contains, so that a failed read which still touched its output would
        // show.
        unsigned long long timestamp = 7;
        EXPECT_EQ(file.GetTimestamp(timestamp), c.timestampStatus);
        EXPECT_EQ(timestamp, 7u);
        EXPECT_EQ(file.SetObjname("x"), c.objnameStatus);
        EXPECT_EQ(signedPartOf(file), before);
    }

    // An object that never opened a file refuses each field call, and Write must not be given
    // anything to do.
    CSignFile empty;
    unsigned long long timestamp = 0;
    std::string name;
    EXPECT_EQ(empty.GetTimestamp(timestamp), GLOBAL_ERROR_UNKNOWN);
    EXPECT_EQ(empty.SetTimestamp(1), GLOBAL_ERROR_UNKNOWN);
    EXPECT_EQ(empty.GetObjname(name), GLOBAL_ERROR_UNKNOWN);
    EXPECT_EQ(empty.SetObjname("x"), GLOBAL_ERROR_UNKNOWN);
    EXPECT_EQ(empty.Write(dir.file("never").c_str()), GLOBAL_ERROR_BAD_PARAMETER);
}

// The signature block is not covered by the signature: a timestamp or object name that
// someone added there must never feed the kill-date or original-name checks. A field found
// only in the block is absent; one whose value runs from the signed part into the block is
// refused, for reading and for writing alike.
TEST(CSignFile, FieldsAfterTheSignedPartAreNotRead)
{
    // Both forged values have their full width, 18 characters for the timestamp and 4 + 252 = 256
    // for the name. They would read without error if they were looked at, so a refusal can only
    // come from where they stand.
    const std::string forged = "VEXLO_QP_TIMESTAMP=0x00000000deadbeef VEXLO_QP_OBJNAME=evil" +
                               std::string(252, ' ');
    // A script whose signed part lacks both fields, with the forged text in an extra
    // intermediate certificate of its block.
    const std::string bareScript = "#!/bin/sh\nBASH_BASE_SIZE=0x00000000\nexit 0\n";
    CCodeSignTlv scriptBlock;
    fillSampleBlock(scriptBlock);
    // A script's block is appended raw, so this text appears literally in the file. In XML the
    // block is base64 and would hide it, which is why those cases put the text beside the comment
    // instead.
    ASSERT_EQ(scriptBlock.AddImCert(reinterpret_cast<const unsigned char*>(forged.data()),
                                    static_cast<unsigned int>(forged.size())),
              0);
    const std::string xmlBlock =
        "<!--VEXLO_QP_BASE64_SIGNATURE=" + opensslBase64Lines(serialisedBlock(scriptBlock)) + "-->";
    const std::string bareXml = "<?xml version=\"1.0\"?>\n<!-- VEXLO_QP_BASE_SIZE=0x00000000 -->\n<a/>\n";
    // A signed part that ends with a field's name, its value the first bytes of the block
    // (text before the XML comment is not part of the code-sign block).
    const std::string cutXml = "<?xml version=\"1.0\"?>\n<!-- VEXLO_QP_BASE_SIZE=0x00000000 "
                               "VEXLO_QP_OBJNAME=";

    struct Case {
        const char* name;
        std::string signedPart;
        std::string block;
        long timestampStatus;  // GetTimestamp
        long objnameStatus;    // GetObjname
    };
    // BAD_HANDLE means that the name does not occur in the signed part; UNKNOWN means that it does
    // but its value runs past the end. The last case is the counterpart, with proper fields in the
    // signed part and forged ones in the block.
    const std::vector<Case> cases = {
        {"script, fields only in the block", bareScript, serialisedBlock(scriptBlock),
         GLOBAL_ERROR_BAD_HANDLE, GLOBAL_ERROR_BAD_HANDLE},
        {"xml, fields only after the comment", bareXml, xmlBlock + "\n<!-- " + forged + " -->\n",
         GLOBAL_ERROR_BAD_HANDLE, GLOBAL_ERROR_BAD_HANDLE},
        {"xml, fields only before the comment", bareXml, "<!-- " + forged + " -->\n" + xmlBlock,
         GLOBAL_ERROR_BAD_HANDLE, GLOBAL_ERROR_BAD_HANDLE},
        {"xml, object-name value inside the block", cutXml,
         "evil.xml" + std::string(248, ' ') + " -->\n" + xmlBlock, GLOBAL_ERROR_BAD_HANDLE,
         GLOBAL_ERROR_UNKNOWN},
        {"script, signed fields win over the block's", scriptImage(), serialisedBlock(scriptBlock), 0, 0},
    };
    SignFileTempDir dir;
    ASSERT_TRUE(dir.ok());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string signedPart = c.signedPart;
        // The shared ending "_BASE_SIZE=" is 11 characters long, so this finds the value in
        // scripts and XML alike. The replacement keeps the length, so the size taken beforehand
        // stays right.
        const size_t sizeAt = signedPart.find("_BASE_SIZE=") + 11;
        signedPart.replace(sizeAt, 10, sizeHex(signedPart.size()));
        const std::string image = signedPart + c.block;
        CSignFile file;
        ASSERT_EQ(file.Open(dir.write("f", image).c_str()), 0);
        ASSERT_EQ(signedPartOf(file), signedPart);
        // The forged text must not disturb the block itself: it is found and decoded the same with
        // other text before or after its comment.
        ASSERT_EQ(heldBlock(file), serialisedBlock(scriptBlock));

        unsigned long long timestamp = 7;
        EXPECT_EQ(file.GetTimestamp(timestamp), c.timestampStatus);
        // The default timestamp reads as 0, while a refused read leaves the 7 in place.
        EXPECT_EQ(timestamp, c.timestampStatus == 0 ? 0u : 7u);
        std::string name = "unchanged";
        EXPECT_EQ(file.GetObjname(name), c.objnameStatus);
        EXPECT_EQ(name, c.objnameStatus == 0 ? kObjnameDefault : "unchanged");

        // Writing refuses the same fields and leaves the signed part as it was.
        if (c.objnameStatus != 0) {
            EXPECT_EQ(file.SetObjname("x"), c.objnameStatus);
            EXPECT_EQ(file.SetTimestamp(1), c.timestampStatus);
            EXPECT_EQ(signedPartOf(file), signedPart);
        }
    }
}

TEST(CSignFile, EmptyBlockWritesTheSignedPartAlone)
{
    SignFileTempDir dir;
    ASSERT_TRUE(dir.ok());
    CSignFile file;
    ASSERT_EQ(file.Open(dir.write("a.xml", xmlImage()).c_str()), 0);
    const unsigned char none = 0;
    CCodeSignTlv empty;
    // A new block still serialises to its marker; setting zero bytes removes even that. The
    // pointer is real although nothing is to be read through it.
    ASSERT_EQ(empty.SetCodeSignTlv(&none, 0), 0);
    ASSERT_EQ(file.SetTlv(empty), 0);
    const std::string out = dir.file("b.xml");
    ASSERT_EQ(file.Write(out.c_str()), 0);
    // With no block bytes the XML comment that would wrap them is left out as well.
    EXPECT_EQ(readSignFileBytes(out), signedPartOf(file));
}

TEST(CSignFile, HeaderProbesAcceptAFileThatIsOnlyItsHeader)
{
    SignFileTempDir dir;
    ASSERT_TRUE(dir.ok());
    struct Case {
        const char* content;
        bool bash;
        bool xml;
    };
    // Pairs around the limit: "#!/bin/sh" and "<?xml version=" are accepted with nothing after
    // them, and the same texts one character shorter are not. The probes look for no size field,
    // so a positive answer does not mean that Open will succeed.
    const Case cases[] = {
        {"#!/bin/bash", true, false},
        {"#!/bin/sh", true, false},
        {"#!/bin/sh\n", true, false},
        {"#!/bin/bash\necho\n", true, false},
        {"#!/bin/s", false, false},
        {"#!/usr/bin/env bash\n", false, false},
        {"<?xml version=", false, true},
        {"<?xml version=\"1.0\"?><a/>", false, true},
        {"<?xml versio", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        const std::string path = dir.write("probe", c.content);
        EXPECT_EQ(CSignFile::IsBashFile(path.c_str()), c.bash);
        EXPECT_EQ(CSignFile::IsXmlFile(path.c_str()), c.xml);
    }
    // A 10-byte script header opens as a script (and fails for want of its size field).
    CSignFile file;
    EXPECT_EQ(file.Open(dir.write("short.sh", "#!/bin/sh\n").c_str()), GLOBAL_ERROR_BAD_HANDLE);

    // The probes have no status to return, so a null path, a missing file and a folder all come
    // back as false. The folder is a case of its own because on Linux a folder can be opened for
    // reading and fails only when it is read.
    EXPECT_FALSE(CSignFile::IsBashFile(nullptr));
    EXPECT_FALSE(CSignFile::IsXmlFile(nullptr));
    EXPECT_FALSE(CSignFile::IsBashFile(dir.file("missing").c_str()));
    EXPECT_FALSE(CSignFile::IsXmlFile(dir.file("missing").c_str()));
    ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0700), 0);
    EXPECT_FALSE(CSignFile::IsBashFile(dir.file("folder").c_str()));
    EXPECT_FALSE(CSignFile::IsXmlFile(dir.file("folder").c_str()));
}
