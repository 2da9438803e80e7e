// Digests checked against `openssl dgst` for every algorithm of the common table, on a
// buffer, a text and a file; object life cycle, size probes and file edge cases.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "crypt/COpenSSLHash.h"
#include "crypt/CryptTestSupport.h"

using namespace crypttest;

namespace {

// Checks the digest class against the openssl program and against fixed digests. Each row of the
// algorithm table drives one run of the parameterized test, in which the same bytes are hashed by
// the class and, from a file in a temporary directory, by openssl. The name in a row serves both
// sides, and the size checks the digest length. The remaining tests cover what a digest object
// accepts before and after its result is read, how sizes are probed, and how files and bad
// arguments are handled.
struct Algorithm
{
    CHash::CommonHashAlgorithm id;
    const char* name;
    unsigned int size;
};
const Algorithm ALGORITHMS[] = {
    {CHash::HASH_SHA1, "sha1", 20},     {CHash::HASH_MD5, "md5", 16},       {CHash::HASH_SHA256, "sha256", 32},
    {CHash::HASH_SHA384, "sha384", 48}, {CHash::HASH_SHA512, "sha512", 64},
};

// gtest finds this by its name and uses it in failure messages. Without it the struct would be
// printed as raw bytes.
void PrintTo(const Algorithm& alg, std::ostream* os)
{
    *os << alg.name;
}

// `openssl dgst -<name> -r file` prints "<lower-case hex> *file".
std::string OpensslDigest(const std::string& name, const std::string& path)
{
    std::string out;
    if (RunOpenssl({"dgst", "-" + name, "-r", path}, &out) != 0) {
        // This text can never equal a hex digest, so a missing or failing openssl makes the
        // comparison fail and shows why.
        return "openssl dgst failed";
    }
    // The hex ends at the first space. It is raised to upper case because the class writes its
    // text form that way.
    return ToUpper(out.substr(0, out.find(' ')));
}

class HashAgainstOpenssl : public ::testing::TestWithParam<Algorithm>
{
protected:
    // gtest builds a new fixture for each algorithm, so every run has its own directory.
    TempDir m_dir;
};

TEST_P(HashAgainstOpenssl, DataTextAndFileMatch)
{
    const Algorithm& alg = GetParam();

    // Binary data with zero bytes, longer than a file chunk.
    std::vector<unsigned char> data(3000);
    for (size_t i = 0; i < data.size(); ++i) {
        // 131 is odd, so the values go through all 256 bytes before repeating: 0, 131, 6 and so
        // on.
        data[i] = static_cast<unsigned char>((i * 131) % 256);
    }
    ASSERT_TRUE(WriteFile(m_dir.file("data.bin"), data));
    const std::string expectedData = OpensslDigest(alg.name, m_dir.file("data.bin"));

    unsigned char digest[CHash::MAX_DIGEST_SIZE];
    // Goes in as the capacity and comes back as the digest size.
    unsigned int digestLength = sizeof(digest);
    const unsigned int length = static_cast<unsigned int>(data.size());
    ASSERT_EQ(0, CHash::GetHash(CHash::HASH_PROVIDER_OPENSSL, alg.id, data.data(), length, digest, digestLength));
    EXPECT_EQ(alg.size, digestLength);
    EXPECT_EQ(expectedData, ToHex(digest, digestLength, true));

    std::string hex;
    // This overload looks the algorithm up by name and returns hex text, so both ways of choosing
    // it are compared with the same openssl result.
    ASSERT_EQ(0, CHash::GetHash(CHash::HASH_PROVIDER_OPENSSL, alg.name, data.data(), length, hex));
    EXPECT_EQ(expectedData, hex);

    // Text.
    const std::string text = "The quick brown fox jumps over the lazy dog\n";
    ASSERT_TRUE(WriteFile(m_dir.file("text.txt"), text));
    long rc = -1;
    COpenSSLHash textHash(rc, alg.name);
    ASSERT_EQ(0, rc);
    // The file has no terminator, so the digests match only if HashString hashes just the
    // characters.
    ASSERT_EQ(0, textHash.HashString(text, hex));
    EXPECT_EQ(OpensslDigest(alg.name, m_dir.file("text.txt")), hex);
    // Two hex digits per byte, such as 40 for the 20 bytes of sha1.
    EXPECT_EQ(2 * alg.size, hex.size());

    // File, 2500 bytes: two full chunks and a partial one.
    std::vector<unsigned char> fileBytes(data.begin(), data.begin() + 2500);
    ASSERT_TRUE(WriteFile(m_dir.file("file.bin"), fileBytes));
    // A new object is used because one whose digest has been read refuses more input, as
    // ReadOutOnceWithSizeProbe shows.
    COpenSSLHash fileHash(rc, alg.name);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, fileHash.HashFile(m_dir.file("file.bin"), hex));
    EXPECT_EQ(OpensslDigest(alg.name, m_dir.file("file.bin")), hex);
}

// The lambda ends each test name with the digest name. gtest needs these to be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(CommonAlgorithms, HashAgainstOpenssl, ::testing::ValuesIn(ALGORITHMS),
                         [](const ::testing::TestParamInfo<Algorithm>& info) { return std::string(info.param.name); });

TEST(Hash, UnknownDigestNameFailsConstruction)
{
    // Starts at 0, so the error can only come from the constructor.
    long rc = 0;
    COpenSSLHash hash(rc, "no-such-digest");
    EXPECT_EQ(HASH_ERROR_GET_DIGEST, rc);
    const unsigned char byte = 0;
    // An object whose construction failed still exists, and it has to refuse input.
    EXPECT_EQ(HASH_ERROR_NOT_INITIALIZED, hash.Update(&byte, 1));

    COpenSSLHash unnamed(rc, nullptr);
    EXPECT_EQ(HASH_ERROR_NULL_POINTER, rc);
}

// A digest can be read once. A failed read does not use it up, but after a successful one the
// object takes no more calls.
TEST(Hash, ReadOutOnceWithSizeProbe)
{
    long rc = -1;
    COpenSSLHash hash(rc, "sha256");
    ASSERT_EQ(0, rc);
    const unsigned char abc[] = {'a', 'b', 'c'};
    ASSERT_EQ(0, hash.Update(abc, 3));
    // An empty update is accepted and leaves the digest unchanged.
    ASSERT_EQ(0, hash.Update(abc, 0));

    unsigned char digest[64];
    unsigned int length = 16;
    // 16 bytes are too few for sha256, so the call reports 32 and keeps the state for the read
    // below.
    EXPECT_EQ(HASH_ERROR_INSUFFICIENT_BUFFER, hash.GetHash(digest, length));
    EXPECT_EQ(32u, length);
    // length is now 32, so the capacity is enough and the null buffer itself is the error.
    EXPECT_EQ(HASH_ERROR_NULL_POINTER, hash.GetHash(nullptr, length));
    length = 32;
    ASSERT_EQ(0, hash.GetHash(digest, length));
    // The published SHA-256 test value for "abc".
    EXPECT_EQ("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", ToHex(digest, length, true));

    std::string hex;
    EXPECT_EQ(HASH_ERROR_NOT_INITIALIZED, hash.GetHash(digest, length));
    EXPECT_EQ(HASH_ERROR_NOT_INITIALIZED, hash.GetHash(hex));
    EXPECT_EQ(HASH_ERROR_NOT_INITIALIZED, hash.Update(abc, 3));
    // The refused read must not have written to the text.
    EXPECT_TRUE(hex.empty());
}

TEST(Hash, TextFormIsUpperCase)
{
    long rc = -1;
    COpenSSLHash sha1(rc, "sha1");
    ASSERT_EQ(0, rc);
    std::string hex;
    ASSERT_EQ(0, sha1.HashString("abc", hex));
    // A fixed value, so this check does not need the openssl program.
    EXPECT_EQ("A9993E364706816ABA3E25717850C26C9CD0D89D", hex);
}

TEST(Hash, FileEdgeCases)
{
    TempDir dir;
    // A marker that shows whether a failed HashFile changes its output.
    std::string hex = "untouched";
    long rc = -1;
    {
        COpenSSLHash hash(rc, "sha1");
        EXPECT_EQ(HASH_ERROR_IO, hash.HashFile(dir.file("missing"), hex));
        EXPECT_EQ("untouched", hex);
    }
    {
        COpenSSLHash hash(rc, "sha1");
        // On Linux, opening a directory for reading can succeed and fail only at the first read,
        // so checking the open alone would not be enough.
        EXPECT_EQ(HASH_ERROR_IO, hash.HashFile(dir.path(), hex));  // a directory is not a file
        EXPECT_EQ("untouched", hex);
    }
    {
        ASSERT_TRUE(WriteFile(dir.file("empty"), std::string()));
        COpenSSLHash hash(rc, "sha1");
        ASSERT_EQ(0, hash.HashFile(dir.file("empty"), hex));
        // The SHA-1 of no input at all: an empty file is valid and not an error.
        EXPECT_EQ("DA39A3EE5E6B4B0D3255BFEF95601890AFD80709", hex);
    }
    {
        // With exactly one chunk, the next read finds the end at once. That empty read must not
        // change the digest.
        std::vector<unsigned char> chunk(CHash::FILE_CHUNK_SIZE, 0x7E);
        ASSERT_TRUE(WriteFile(dir.file("chunk"), chunk));
        COpenSSLHash hash(rc, "sha512");
        ASSERT_EQ(0, hash.HashFile(dir.file("chunk"), hex));
        std::string oneShot;
        const unsigned int length = CHash::FILE_CHUNK_SIZE;
        ASSERT_EQ(0, CHash::GetHash(CHash::HASH_PROVIDER_OPENSSL, "sha512", chunk.data(), length, oneShot));
        EXPECT_EQ(oneShot, hex);
        EXPECT_EQ(128u, hex.size());
    }
}

TEST(Hash, OneShotArgumentChecks)
{
    const unsigned char data[] = {1, 2, 3};
    const unsigned int length = 3;
    unsigned char digest[64];
    unsigned int digestLength = sizeof(digest);
    struct Case
    {
        // Plain integers, so that values without an enumerator can be cast and passed in.
        unsigned int provider, algorithm;
        long expected;
    } cases[] = {
        {1, CHash::HASH_SHA1, HASH_ERROR_NOT_IMPLEMENTED},
        {2, CHash::HASH_SHA1, HASH_ERROR_BAD_PARAMETER},
        {0, 5, HASH_ERROR_BAD_PARAMETER},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, CHash::GetHash(static_cast<CHash::HashProvider>(c.provider),
                                             static_cast<CHash::CommonHashAlgorithm>(c.algorithm), data, length,
                                             digest, digestLength));
    }
    std::string hex;
    EXPECT_EQ(HASH_ERROR_NOT_IMPLEMENTED,
              CHash::GetHash(CHash::HASH_PROVIDER_NOT_BUILT, "sha1", data, length, hex));

    // Size query: no buffer, length 0.
    digestLength = 0;
    // With length 0 a null buffer counts as a size query and not as a null-pointer error. SHA-384
    // needs 384 / 8 = 48 bytes.
    EXPECT_EQ(HASH_ERROR_INSUFFICIENT_BUFFER,
              CHash::GetHash(CHash::HASH_PROVIDER_OPENSSL, CHash::HASH_SHA384, data, length, nullptr, digestLength));
    EXPECT_EQ(48u, digestLength);
    // An unknown name gives the same error here as in the constructor.
    EXPECT_EQ(HASH_ERROR_GET_DIGEST, CHash::GetHash(CHash::HASH_PROVIDER_OPENSSL, "bogus", data, length, hex));
}

}  // namespace
