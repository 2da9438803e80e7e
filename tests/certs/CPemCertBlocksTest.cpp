// Plain PEM certificate blocks read in one pass: every text taken gives exactly the blocks the
// general PEM reader gives, and every text that reader might read otherwise is declined.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "certs/CPemCertBlocks.h"
#include "certs/CertFixtures.h"
#include "certs/PemReaderSupport.h"

// Its own namespace: the unity build puts this file beside others with helpers of these names.
namespace pem_cert_blocks_test {

using Ders = std::vector<std::vector<unsigned char>>;

certtest::CertFactory& Certs()
{
    return certtest::StandardCerts();
}

// Reads the certificate file from disk on each call, so the tests split the same bytes a file
// holds. Cases join these texts directly, which needs each file to end in a newline so that the
// next begin line starts a line of its own.
std::string pemTextOf(const char* fixture)
{
    const std::vector<unsigned char> file = certtest::ReadFileBytes(Certs().Get(fixture)->certPath);
    return std::string(file.begin(), file.end());
}

std::vector<unsigned char> bytesOf(const std::string& text)
{
    return std::vector<unsigned char>(text.begin(), text.end());
}

// The yardstick for the first test: what it puts in ders is what Split must reproduce, block for
// block and in order.
bool readByGeneralReader(const std::string& text, Ders& ders)
{
    return certtest::ReadPlainCertBlocksGenerally(bytesOf(text), ders);
}

// Replaces every "\n" with "\r\n".
std::string withCrLf(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// The first data line of the first block with text inserted at offset.
std::string withDataLineEdit(const std::string& pem, size_t offset, const std::string& insert)
{
    std::string out = pem;
    // The offset counts from just after the first newline, so 0 lands directly below the begin
    // line and an insert ending in a newline becomes whole lines there. An offset of 8 falls
    // between two groups of four letters.
    out.insert(out.find('\n') + 1 + offset, insert);
    return out;
}

TEST(PemCertBlocksTest, TakenTextGivesTheGeneralReadersBlocks)
{
    const std::string root = pemTextOf("root");
    const std::string leaf = pemTextOf("leaf");
    const std::string ec = pemTextOf("ec256");
    std::string noFinalNewline = root + leaf;
    // Removes only the newline after the last end line, so the text stops right at its dashes.
    noFinalNewline.pop_back();
    // Base64 of 1, 2 and 3 bytes: two, one and no "=".
    const std::string shortBlocks = "-----BEGIN CERTIFICATE-----\nMA==\n-----END CERTIFICATE-----\n"
                                    "-----BEGIN CERTIFICATE-----\nMAA=\n-----END CERTIFICATE-----\n"
                                    "-----BEGIN CERTIFICATE-----\nMAAA\n-----END CERTIFICATE-----\n";
    // The blocks need not be real certificates, as only decoded bytes are compared. In "lines of
    // other lengths" the lines hold 4, 6 and 2 letters, so a group of four runs across a line end;
    // the 12 letters together give 9 bytes.
    const struct
    {
        const char* name;
        std::string text;
        size_t blocks;
    } cases[] = {
        {"one certificate", root, 1},
        {"a bundle", root + leaf + ec + root, 4},
        {"comments and blank lines between blocks", "# Root\n\n" + root + "\n# Leaf: x\t y\n" + leaf + "trailer", 2},
        {"end line without a newline", noFinalNewline, 2},
        {"lines of other lengths", "-----BEGIN CERTIFICATE-----\nMAAA\nMAAAMA\nAA\n-----END CERTIFICATE-----\n", 1},
        {"short blocks", shortBlocks, 3},
        {"no block", "just text\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ders expected;
        ASSERT_TRUE(readByGeneralReader(c.text, expected));
        // The count written by hand guards the yardstick itself: without it, two readers that both
        // found nothing would agree and pass.
        ASSERT_EQ(expected.size(), c.blocks);
        Ders ders;
        // True means the text was taken, not that it held a block: "no block" must return true
        // with an empty list.
        ASSERT_TRUE(CPemCertBlocks::Split(bytesOf(c.text), ders));
        EXPECT_EQ(ders, expected);
    }
    Ders ders;
    ASSERT_TRUE(CPemCertBlocks::Split(bytesOf(root), ders));
    ASSERT_EQ(ders.size(), 1u);
    // Checked against the fixture's own DER, so this result does not rest on the general reader.
    EXPECT_EQ(ders[0], Certs().Get("root")->der);
}

// The general reader is not run here. A declined text is not necessarily invalid, only one that
// Split must leave alone.
TEST(PemCertBlocksTest, TextTheGeneralReaderMayReadOtherwiseIsDeclined)
{
    const std::string root = pemTextOf("root");
    const std::vector<unsigned char> keyFile = certtest::ReadFileBytes(Certs().Get("rsa2048")->keyPath);
    const std::string key(keyFile.begin(), keyFile.end());
    std::string trusted;
    // Stops the test if the command fails, since an empty text would not exercise the trusted
    // block case.
    ASSERT_EQ(certtest::CertFactory::RunOpenssl({"x509", "-in", Certs().Get("root")->certPath, "-addtrust",
                                                 "serverAuth", "-trustout"},
                                                &trusted),
              0);
    std::string beginWithSpace = root;
    // The space goes before the first newline, so it follows the begin line's closing dashes.
    beginWithSpace.insert(beginWithSpace.find('\n'), " ");
    std::string unterminated = root.substr(0, root.find("-----END"));
    const std::string begin = "-----BEGIN CERTIFICATE-----\n";
    const std::string end = "-----END CERTIFICATE-----\n";
    // Each text is meant to differ in one respect. "M===" is four characters long, so counting
    // letters alone would let it through, and 200 is a multiple of four, so only the line's length
    // stands out.
    const struct
    {
        const char* name;
        std::string text;
    } cases[] = {
        {"CRLF line ends", withCrLf(root)},
        {"encryption headers", withDataLineEdit(root, 0, "Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00\n\n")},
        {"a trusted certificate block", trusted},
        {"a key after the certificate", root + key},
        {"a blank line inside a block", withDataLineEdit(root, 0, "\n")},
        {"a space inside a data line", withDataLineEdit(root, 8, " ")},
        {"a colon inside a data line", withDataLineEdit(root, 8, ":")},
        {"padding before the last line", withDataLineEdit(root, 4, "==")},
        {"a begin line with a trailing space", beginWithSpace},
        {"dashes between blocks", root + "-----\n" + root},
        {"a byte-order mark", "\xEF\xBB\xBF" + root},
        {"a byte beyond ASCII between blocks", root + "# caf\xC3\xA9\n" + root},
        {"no end line", unterminated},
        {"an empty block", begin + end},
        {"letters not in groups of four", begin + "MAAAM\n" + end},
        {"three padding letters", begin + "M===\n" + end},
        {"a data line longer than any bundle's", begin + std::string(200, 'A') + "\n" + end},
        {"an end line of another type", begin + "MAAA\n-----END X509 CRL-----\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts with one block already in the list, so the emptiness check below shows that
        // declining also clears what the caller passed in.
        Ders ders{{1}};
        EXPECT_FALSE(CPemCertBlocks::Split(bytesOf(c.text), ders));
        EXPECT_TRUE(ders.empty());
    }
}

}  // namespace pem_cert_blocks_test
