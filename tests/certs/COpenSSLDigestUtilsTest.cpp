// Digest and signature-format helpers, cross-checked with the openssl command line: keys
// and certificates are made at test time in a private folder, and openssl signs, verifies
// and recovers what the helpers produce.
#include "certs/COpenSSLDigestUtils.h"
#include "platform/OpenSSLPtr.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Checks digest selection, DigestInfo encoding, RSA padding, ECDSA conversion, signing and PKCS#12
// rewriting against a spawned openssl program. Data moves through files: a case writes a helper's
// output into the suite folder, runs openssl on it, then looks at the exit status or reads
// openssl's result back. The fixture makes the folder, keys, certificates and signed data before
// its first test, and the path, key and certificate lookups all depend on that folder name.
// Scratch names such as "dgst.sig" are reused between tests, so each result must be read before
// the next command overwrites it. The two plain TEST groups at selector level, and the one on
// hand-made ECDSA values, need no folder.
extern char** environ;

namespace {

using DigestBytes = std::vector<unsigned char>;

// An absolute path is needed because posix_spawn, unlike posix_spawnp, does not search PATH.
const char* const kDigestUtilsOpenssl = "/usr/bin/openssl";

// A file that cannot be opened comes back as an empty vector, so a missing output shows up in the
// caller's comparison rather than here.
DigestBytes digestUtilsReadFile(const std::string& path)
{
    // Stream-buffer iterators take raw characters without skipping whitespace, which matters for
    // DER and signature bytes.
    std::ifstream in(path, std::ios::binary);
    return DigestBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void digestUtilsWriteFile(const std::string& path, const DigestBytes& bytes)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // an openssl process opens the file. Truncation keeps the tail of a longer earlier file from
    // surviving under a reused name.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs openssl with the arguments (no shell), its output discarded; the exit status or -1.
int digestUtilsRunOpenssl(const std::vector<std::string>& args)
{
    // The pointers borrow the strings in args, which must stay alive and unchanged until the spawn
    // call returns. The casts only satisfy the char* signature.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kDigestUtilsOpenssl));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // The argument array has to end with a null pointer, since no count is passed.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors 1 and 2 are redirected in the child only, so the test's own output stays
    // readable. The mode is 0 because nothing is created.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawn returns the error number itself, so any nonzero value means that no child has to
    // be waited for.
    const int spawned = posix_spawn(&pid, kDigestUtilsOpenssl, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    // A child ended by a signal has no exit status and also gives -1, which cannot be confused
    // with a real status of 0 to 255.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Takes any digest name openssl knows, "md5" included, and hashes in one call. It uses EXPECT
// because the ASSERT macros need a function returning void.
DigestBytes digestUtilsSha(const char* name, const DigestBytes& data)
{
    // The buffer starts at the largest digest size and is cut to the length reported, for example
    // from 64 to 32 bytes for "sha256".
    DigestBytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &length,
                         EVP_get_digestbyname(name), nullptr),
              1);
    out.resize(length);
    return out;
}

using DigestUtilsPkey = EvpPkeyPtr;
using DigestUtilsX509 = X509Ptr;

// Keys and certificates shared by every case of the suite (made once: RSA generation is
// the slow part).
class DigestUtilsFixture : public ::testing::Test
{
protected:
    // googletest calls this once, before the first test of the suite. A failed ASSERT leaves the
    // function at once, so later files are then not made.
    static void SetUpTestSuite()
    {
        // mkdtemp overwrites the six X characters in place, so the string must be writable, and it
        // creates the folder with access for the owner only.
        std::string pattern = (std::filesystem::temp_directory_path() / "digestutils.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // Set only after the folder exists: if mkdtemp fails, the name stays empty and the
        // teardown has nothing to remove.
        s_dir = pattern;
        ASSERT_EQ(::access(kDigestUtilsOpenssl, X_OK), 0) << "the openssl program is needed";
        // The first member becomes the file name that key() looks up, the second holds the genpkey
        // options. The 512-bit RSA key is there for the case where a DigestInfo does not fit.
        const std::vector<std::pair<std::string, std::vector<std::string>>> keys = {
            {"rsa2048", {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"}},
            {"rsa4096", {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:4096"}},
            {"rsa512", {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:512"}},
            {"ec256", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"}},
            {"ec384", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384"}},
            {"ec521", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-521"}},
        };
        for (const auto& [name, options] : keys) {
            std::vector<std::string> args = {"genpkey"};
            args.insert(args.end(), options.begin(), options.end());
            args.insert(args.end(), {"-out", file(name + ".pem")});
            ASSERT_EQ(digestUtilsRunOpenssl(args), 0) << name;
        }
        // These certificates share one RSA key and differ in the digest that signs them, so tests
        // can tell a refusal by digest from other causes. The digest name also forms the file
        // name, as in "cert-md5.pem".
        for (const char* digest : {"md5", "sha1", "sha256"}) {
            ASSERT_EQ(digestUtilsRunOpenssl({"req", "-x509", "-new", "-key", file("rsa2048.pem"), "-subj",
                                  std::string("/CN=") + digest, std::string("-") + digest, "-days", "2",
                                  "-out", file(std::string("cert-") + digest + ".pem")}),
                      0)
                << digest;
        }
        // The EC certificate carries an ECDSA signature algorithm, so digest lookup is exercised
        // beyond the RSA identifiers.
        ASSERT_EQ(digestUtilsRunOpenssl({"req", "-x509", "-new", "-key", file("ec384.pem"), "-subj", "/CN=ec",
                              "-sha384", "-days", "2", "-out", file("cert-ec-sha384.pem")}),
                  0);
        // The same 12 bytes, newline included, are kept in memory and in a file, so a digest
        // computed here equals the one openssl dgst computes from the file.
        s_data = DigestBytes{'s', 'i', 'g', 'n', 'e', 'd', ' ', 'd', 'a', 't', 'a', '\n'};
        digestUtilsWriteFile(file("data"), s_data);
    }
    static void TearDownTestSuite()
    {
        // With an error_code the removal reports failure through ec instead of throwing out of the
        // teardown.
        std::error_code ec;
        if (!s_dir.empty()) std::filesystem::remove_all(s_dir, ec);
    }

    static std::string file(const std::string& name) { return s_dir + "/" + name; }

    // Loads a fresh copy of a suite key, owned by the returned pointer. A missing file records a
    // failure and returns null, so callers assert the result before using it.
    static DigestUtilsPkey key(const std::string& name)
    {
        FILE* f = std::fopen(file(name + ".pem").c_str(), "r");
        EXPECT_NE(f, nullptr) << name;
        if (f == nullptr) return nullptr;
        // No passphrase callback is given, which fits because genpkey was run without a cipher and
        // wrote the keys unencrypted.
        DigestUtilsPkey k(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
        std::fclose(f);
        return k;
    }
    // Works like key(), but adds the "cert-" prefix itself: cert("md5") opens "cert-md5.pem".
    static DigestUtilsX509 cert(const std::string& name)
    {
        FILE* f = std::fopen(file("cert-" + name + ".pem").c_str(), "r");
        EXPECT_NE(f, nullptr) << name;
        if (f == nullptr) return nullptr;
        DigestUtilsX509 c(PEM_read_X509(f, nullptr, nullptr, nullptr));
        std::fclose(f);
        return c;
    }
    // Signs a prepared block with the raw private-key operation (pkeyutl's -sign takes
    // digests only; the unpadded private-key operation is its -decrypt).
    static DigestBytes rawRsaSign(const std::string& keyName, const DigestBytes& block)
    {
        // With no padding mode the block must be exactly as long as the RSA modulus, 256 bytes for
        // a 2048-bit key, and smaller than it in value. The padding helper has to deliver that.
        digestUtilsWriteFile(file("block"), block);
        EXPECT_EQ(digestUtilsRunOpenssl({"pkeyutl", "-decrypt", "-inkey", file(keyName + ".pem"), "-pkeyopt",
                              "rsa_padding_mode:none", "-in", file("block"), "-out", file("block.sig")}),
                  0);
        // The next call overwrites this file, so the bytes are returned by value.
        return digestUtilsReadFile(file("block.sig"));
    }
    // openssl dgst's verdict on a signature over the suite's data.
    static int opensslVerify(const std::string& keyName, const char* digest, const DigestBytes& signature,
                             const std::vector<std::string>& sigopts = {})
    {
        // Returns 0 when openssl accepts the signature. Callers compare with 0 for acceptance and
        // expect another value for refusal.
        digestUtilsWriteFile(file("check.sig"), signature);
        // -prverify takes the private key file and uses its public half, so no separate public key
        // files are needed.
        std::vector<std::string> args = {"dgst", std::string("-") + digest, "-prverify",
                                         file(keyName + ".pem"), "-signature", file("check.sig")};
        // Each option needs its own -sigopt flag. With none given, an RSA signature is checked as
        // PKCS#1 v1.5.
        for (const auto& o : sigopts) args.insert(args.end(), {"-sigopt", o});
        // The data file is a positional argument and must follow all the options.
        args.push_back(file("data"));
        return digestUtilsRunOpenssl(args);
    }

    // Both statics are filled by SetUpTestSuite and only read by the tests, which is why one set
    // of keys can serve every case.
    static std::string s_dir;
    static DigestBytes s_data;
};

std::string DigestUtilsFixture::s_dir;
DigestBytes DigestUtilsFixture::s_data;

// Comparing hex strings instead of vectors makes a failed expectation print readable bytes.
std::string digestUtilsHex(const DigestBytes& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        // The high half comes first, so 0x3D gives "3D".
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace

TEST(COpenSSLDigestUtils, HashSelectorToDigestByKeyType)
{
    // An expected nid of -1 stands for a refusal, where the NID lookup returns -1 and the EVP_MD
    // lookup returns null.
    struct Case {
        eHashAlg hash;
        eCertKeyType key;
        int nid;
    };
    // MD5 and MD5+SHA-1 are accepted for RSA but refused for EC, while SHA-1 is accepted for both.
    // An unknown key type refuses even SHA-256, and the casts check selector values that must map
    // to no digest.
    const Case cases[] = {
        {HASH_ALG_MD5_SHA1, CERT_KEY_TYPE_RSA, NID_md5_sha1},
        {HASH_ALG_MD5, CERT_KEY_TYPE_RSA, NID_md5},
        {HASH_ALG_SHA1, CERT_KEY_TYPE_RSA, NID_sha1},
        {HASH_ALG_SHA256, CERT_KEY_TYPE_RSA, NID_sha256},
        {HASH_ALG_SHA384, CERT_KEY_TYPE_RSA, NID_sha384},
        {HASH_ALG_SHA512, CERT_KEY_TYPE_RSA, NID_sha512},
        {HASH_ALG_MD5_SHA1, CERT_KEY_TYPE_EC, -1},
        {HASH_ALG_MD5, CERT_KEY_TYPE_EC, -1},
        {HASH_ALG_SHA1, CERT_KEY_TYPE_EC, NID_sha1},
        {HASH_ALG_SHA512, CERT_KEY_TYPE_EC, NID_sha512},
        {HASH_ALG_SHA256, CERT_KEY_TYPE_UNKNOWN, -1},
        {static_cast<eHashAlg>(0), CERT_KEY_TYPE_RSA, -1},
        {static_cast<eHashAlg>(7), CERT_KEY_TYPE_RSA, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "hash " << c.hash << " key " << c.key);
        EXPECT_EQ(COpenSSLDigestUtils::HashEnumToOpenSSLNid(c.hash, c.key), c.nid);
        const EVP_MD* md = COpenSSLDigestUtils::HashEnumToOpenSSLMD(c.hash, c.key);
        if (c.nid < 0) {
            EXPECT_EQ(md, nullptr);
        } else {
            // This must be an ASSERT, because the next line reads the digest's type through the
            // pointer.
            ASSERT_NE(md, nullptr);
            EXPECT_EQ(EVP_MD_get_type(md), c.nid);
        }
    }
}

TEST(COpenSSLDigestUtils, SignatureAlgorithmToDigest)
{
    // RSA and ECDSA identifiers that use the same hash must give the same digest NID, since the
    // key type plays no part in this result.
    const std::map<int, int> accepted = {
        {NID_sha1WithRSAEncryption, NID_sha1},     {NID_ecdsa_with_SHA1, NID_sha1},
        {NID_sha256WithRSAEncryption, NID_sha256}, {NID_ecdsa_with_SHA256, NID_sha256},
        {NID_sha384WithRSAEncryption, NID_sha384}, {NID_ecdsa_with_SHA384, NID_sha384},
        {NID_sha512WithRSAEncryption, NID_sha512}, {NID_ecdsa_with_SHA512, NID_sha512},
    };
    for (const auto& [sigAlg, digest] : accepted) {
        // Starting from -1, a value no row expects, proves that the helper writes the output
        // itself.
        int out = -1;
        EXPECT_EQ(COpenSSLDigestUtils::GetDigestNidFromSigAlgNid(sigAlg, out), 0) << sigAlg;
        EXPECT_EQ(out, digest);
    }
    // Each refusal must also reset the output from -1 to 0, so a caller that overlooks the status
    // does not keep an old NID. The last value, 0, is OpenSSL's undefined NID.
    for (int refused : {NID_md5WithRSAEncryption, NID_sha224WithRSAEncryption, NID_ED25519, 0}) {
        int out = -1;
        EXPECT_EQ(COpenSSLDigestUtils::GetDigestNidFromSigAlgNid(refused, out),
                  CERTIFICATE_ERROR_UNEXPECTED)
            << refused;
        EXPECT_EQ(out, 0);
    }
}

TEST_F(DigestUtilsFixture, CertificateDigestAndCodeSigningDigests)
{
    const EVP_MD* md = nullptr;
    EXPECT_EQ(COpenSSLDigestUtils::GetDigest(nullptr, md), CERTIFICATE_ERROR_BAD_PARAMETER);
    auto md5 = cert("md5");
    auto sha1 = cert("sha1");
    auto sha256 = cert("sha256");
    auto ec = cert("ec-sha384");
    // All four are checked together because the calls below take the raw pointers.
    ASSERT_TRUE(md5 && sha1 && sha256 && ec);

    // The MD5 certificate is refused at digest lookup, in line with md5WithRSAEncryption being
    // refused by the algorithm mapping, and the output pointer is null afterwards.
    EXPECT_EQ(COpenSSLDigestUtils::GetDigest(md5.get(), md), CERTIFICATE_ERROR_UNEXPECTED);
    EXPECT_EQ(md, nullptr);
    ASSERT_EQ(COpenSSLDigestUtils::GetDigest(sha256.get(), md), 0);
    EXPECT_EQ(EVP_MD_get_type(md), NID_sha256);
    ASSERT_EQ(COpenSSLDigestUtils::GetDigest(ec.get(), md), 0);
    EXPECT_EQ(EVP_MD_get_type(md), NID_sha384);

    // The second argument lists the accepted digests. An empty list accepts nothing, so the same
    // certificate fails on the next line.
    EXPECT_EQ(COpenSSLDigestUtils::VerifyDigest(sha1.get(), {NID_sha1}), 0);
    EXPECT_EQ(COpenSSLDigestUtils::VerifyDigest(sha1.get(), {}),
              CERTIFICATE_ERROR_VERIFY_SIGNATURE_ALGORITHM_FAILED);
    // Listing MD5 does not help: the status is the one GetDigest gives for this certificate, not
    // the one for a digest absent from the list.
    EXPECT_EQ(COpenSSLDigestUtils::VerifyDigest(md5.get(), {NID_md5}), CERTIFICATE_ERROR_UNEXPECTED);

    // Code signing: SHA-256 or stronger only.
    EXPECT_EQ(COpenSSLDigestUtils::VerifyCodeSigningDigest(sha256.get()), 0);
    EXPECT_EQ(COpenSSLDigestUtils::VerifyCodeSigningDigest(ec.get()), 0);
    EXPECT_EQ(COpenSSLDigestUtils::VerifyCodeSigningDigest(sha1.get()),
              CERTIFICATE_ERROR_VERIFY_SIGNATURE_ALGORITHM_FAILED);
    // Only the refusal is fixed here, not which error code reports it.
    EXPECT_NE(COpenSSLDigestUtils::VerifyCodeSigningDigest(md5.get()), 0);
    EXPECT_EQ(COpenSSLDigestUtils::VerifyCodeSigningDigest(nullptr), CERTIFICATE_ERROR_BAD_PARAMETER);
}

// Our DigestInfo is what openssl's own PKCS#1 v1.5 signature carries: recover it from a
// signature openssl made over the same digest.
TEST_F(DigestUtilsFixture, DigestInfoMatchesOpenssl)
{
    struct Case {
        eHashAlg hash;
        const char* name;
    };
    const Case cases[] = {{HASH_ALG_MD5, "md5"},
                          {HASH_ALG_SHA1, "sha1"},
                          {HASH_ALG_SHA256, "sha256"},
                          {HASH_ALG_SHA384, "sha384"},
                          {HASH_ALG_SHA512, "sha512"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DigestBytes digest = digestUtilsSha(c.name, s_data);
        DigestBytes info;
        // The helper receives the bare digest and its selector and returns the encoded structure
        // in info.
        ASSERT_EQ(COpenSSLDigestUtils::GetX509SIGFromHashInfo(digest.size(), digest.data(), c.hash, info), 0);

        // With the digest option, pkeyutl takes a finished digest, wraps it in a DigestInfo and
        // pads it, so the input must be the hash and not the data.
        digestUtilsWriteFile(file("digest"), digest);
        ASSERT_EQ(digestUtilsRunOpenssl({"pkeyutl", "-sign", "-inkey", file("rsa2048.pem"), "-pkeyopt",
                              std::string("digest:") + c.name, "-in", file("digest"), "-out",
                              file("digest.sig")}),
                  0);
        // Recovery without a digest option strips only the PKCS#1 padding and leaves the whole
        // DigestInfo, which is what info should hold.
        ASSERT_EQ(digestUtilsRunOpenssl({"pkeyutl", "-verifyrecover", "-inkey", file("rsa2048.pem"), "-in",
                              file("digest.sig"), "-out", file("recovered")}),
                  0);
        EXPECT_EQ(digestUtilsHex(info), digestUtilsHex(digestUtilsReadFile(file("recovered"))));
    }

    const DigestBytes digest256 = digestUtilsSha("sha256", s_data);
    DigestBytes info;
    ASSERT_EQ(COpenSSLDigestUtils::GetX509SIGFromHashInfo(32, digest256.data(), HASH_ALG_SHA256, info), 0);
    // SHA-256 gives a 19-byte prefix plus 32 digest bytes, 51 in all.
    ASSERT_EQ(info.size(), 51u);
    // The lengths inside the prefix agree with that: the second byte, 0x31, is 49, the bytes that
    // follow the two-byte header, and the last, 0x20, is the 32-byte digest length.
    EXPECT_EQ(digestUtilsHex(DigestBytes(info.begin(), info.begin() + 19)),
              "3031300D060960864801650304020105000420");

    // MD5+SHA-1 travels bare; every digest must have its algorithm's length.
    const DigestBytes both(36, 0xA5);
    // 36 is 16 bytes of MD5 plus 20 of SHA-1. The output equals the input because no algorithm
    // identifier is added.
    ASSERT_EQ(COpenSSLDigestUtils::GetX509SIGFromHashInfo(36, both.data(), HASH_ALG_MD5_SHA1, info), 0);
    EXPECT_EQ(info, both);
    EXPECT_EQ(COpenSSLDigestUtils::GetX509SIGFromHashInfo(35, both.data(), HASH_ALG_MD5_SHA1, info),
              CERTIFICATE_ERROR_BAD_PARAMETER);
    // 20 bytes would suit SHA-1, but the length is judged against the selector given, here SHA-256
    // with 32.
    EXPECT_EQ(COpenSSLDigestUtils::GetX509SIGFromHashInfo(20, digest256.data(), HASH_ALG_SHA256, info),
              CERTIFICATE_ERROR_BAD_PARAMETER);
    // info held 36 bytes after the last success, so finding it empty shows that a refusal clears
    // the output.
    EXPECT_TRUE(info.empty());
    EXPECT_EQ(COpenSSLDigestUtils::GetX509SIGFromHashInfo(32, digest256.data(), HASH_ALG_SHA384, info),
              CERTIFICATE_ERROR_BAD_PARAMETER);
    // A selector outside the known algorithms is refused as a bad parameter even though the length
    // looks plausible.
    EXPECT_EQ(COpenSSLDigestUtils::GetX509SIGFromHashInfo(32, digest256.data(), static_cast<eHashAlg>(9), info),
              CERTIFICATE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(COpenSSLDigestUtils::GetX509SIGFromHashInfo(0, digest256.data(), HASH_ALG_SHA256, info),
              CERTIFICATE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(COpenSSLDigestUtils::GetX509SIGFromHashInfo(32, nullptr, HASH_ALG_SHA256, info),
              CERTIFICATE_ERROR_BAD_PARAMETER);
}

// A block-type-1 block signed raw is, byte for byte, openssl's PKCS#1 v1.5 signature.
TEST_F(DigestUtilsFixture, Pkcs1Type1BlockSignsLikeOpenssl)
{
    struct Case {
        const char* key;
        eHashAlg hash;
        const char* name;
    };
    const Case cases[] = {{"rsa2048", HASH_ALG_SHA256, "sha256"},
                          {"rsa2048", HASH_ALG_SHA1, "sha1"},
                          {"rsa4096", HASH_ALG_SHA512, "sha512"},
                          {"rsa4096", HASH_ALG_SHA384, "sha384"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.name);
        auto k = key(c.key);
        ASSERT_TRUE(k);
        const DigestBytes digest = digestUtilsSha(c.name, s_data);
        // The padding helper works in place, so the digest is copied first and the original stays
        // available for the DigestInfo comparison.
        DigestBytes block = digest;
        ASSERT_EQ(COpenSSLDigestUtils::AddRSAPaddingToDigest(block, k.get(), c.hash, RSA_PADDING_TYPE_PKCS1), 0);
        // The block must fill the modulus exactly: 256 bytes for rsa2048, 512 for rsa4096.
        ASSERT_EQ(block.size(), static_cast<size_t>(EVP_PKEY_get_size(k.get())));
        // The block opens with 00, then type 01, then the first FF filler byte. The leading zero
        // also keeps its value below the modulus.
        EXPECT_EQ(digestUtilsHex(DigestBytes(block.begin(), block.begin() + 3)), "0001FF");
        DigestBytes info;
        ASSERT_EQ(COpenSSLDigestUtils::GetX509SIGFromHashInfo(digest.size(), digest.data(), c.hash, info), 0);
        // Walking both from the back checks that the block ends with the DigestInfo, without
        // working out how long the filler is. For SHA-256 and a 2048-bit key that is the last 51
        // of 256 bytes.
        EXPECT_TRUE(std::equal(info.rbegin(), info.rend(), block.rbegin()));

        const DigestBytes ours = rawRsaSign(c.key, block);
        ASSERT_EQ(digestUtilsRunOpenssl({"dgst", std::string("-") + c.name, "-sign", file(std::string(c.key) + ".pem"),
                              "-out", file("dgst.sig"), file("data")}),
                  0);
        // PKCS#1 v1.5 signing has no random part, so the two signatures can be compared byte for
        // byte.
        EXPECT_EQ(digestUtilsHex(ours), digestUtilsHex(digestUtilsReadFile(file("dgst.sig"))));
    }

    // A 512-bit key has no room for a SHA-512 DigestInfo (83 > 64 - 11).
    auto small = key("rsa512");
    ASSERT_TRUE(small);
    // The 83 bytes are a 19-byte prefix plus the 64-byte digest. The 11 are the least framing
    // allowed: 00 01, eight FF bytes and a 00 separator, which leaves 53 bytes in a 64-byte block.
    DigestBytes block = digestUtilsSha("sha512", s_data);
    EXPECT_EQ(COpenSSLDigestUtils::AddRSAPaddingToDigest(block, small.get(), HASH_ALG_SHA512, RSA_PADDING_TYPE_PKCS1),
              CERTIFICATE_ERROR_UNEXPECTED);
}

// A PSS block signed raw verifies with openssl as a PSS signature (salt = digest length).
TEST_F(DigestUtilsFixture, PssBlockVerifiesWithOpenssl)
{
    struct Case {
        const char* key;
        eHashAlg hash;
        const char* name;
    };
    const Case cases[] = {{"rsa2048", HASH_ALG_SHA256, "sha256"},
                          {"rsa2048", HASH_ALG_SHA384, "sha384"},
                          {"rsa4096", HASH_ALG_SHA512, "sha512"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.name);
        auto k = key(c.key);
        ASSERT_TRUE(k);
        DigestBytes block = digestUtilsSha(c.name, s_data);
        // The selector must name the hash that made the digest, because PSS uses it both for the
        // block's inner hash and for its mask.
        ASSERT_EQ(COpenSSLDigestUtils::AddRSAPaddingToDigest(block, k.get(), c.hash, RSA_PADDING_TYPE_PSS), 0);
        ASSERT_EQ(block.size(), static_cast<size_t>(EVP_PKEY_get_size(k.get())));
        // Every PSS block ends with the fixed trailer byte 0xBC, which masking does not touch.
        EXPECT_EQ(block.back(), 0xBC);
        const DigestBytes signature = rawRsaSign(c.key, block);
        // PSS mixes in a random salt, so two signatures over the same data differ and openssl's
        // verdict replaces a byte comparison. The salt length option demands exactly the digest's
        // length, 32 bytes for SHA-256.
        EXPECT_EQ(opensslVerify(c.key, c.name, signature,
                                {"rsa_padding_mode:pss", "rsa_pss_saltlen:digest"}),
                  0);
        // The same bytes are not a PKCS#1 v1.5 signature.
        EXPECT_NE(opensslVerify(c.key, c.name, signature), 0);
    }
}

TEST_F(DigestUtilsFixture, RsaPaddingRefusals)
{
    auto rsa = key("rsa2048");
    auto ec = key("ec256");
    ASSERT_TRUE(rsa && ec);
    const DigestBytes digest = digestUtilsSha("sha256", s_data);
    struct Case {
        const char* name;
        // A borrowed pointer: rsa and ec above own the keys and must outlive the table.
        EVP_PKEY* key;
        DigestBytes digest;
        eHashAlg hash;
        eRSAPaddingType padding;
        long status;
    };
    // The EC key is the one row expecting CERTIFICATE_ERROR_UNEXPECTED, because the arguments are
    // well formed but the key is of the wrong kind. The others are bad parameters, including
    // digests whose length does not match the selector, such as 32 bytes given as SHA-512.
    const std::vector<Case> cases = {
        {"no key", nullptr, digest, HASH_ALG_SHA256, RSA_PADDING_TYPE_PKCS1, CERTIFICATE_ERROR_BAD_PARAMETER},
        {"padding none", rsa.get(), digest, HASH_ALG_SHA256, RSA_PADDING_TYPE_NONE, CERTIFICATE_ERROR_BAD_PARAMETER},
        {"padding 3", rsa.get(), digest, HASH_ALG_SHA256, static_cast<eRSAPaddingType>(3),
         CERTIFICATE_ERROR_BAD_PARAMETER},
        {"EC key", ec.get(), digest, HASH_ALG_SHA256, RSA_PADDING_TYPE_PSS, CERTIFICATE_ERROR_UNEXPECTED},
        {"PSS, short digest", rsa.get(), DigestBytes(digest.begin(), digest.begin() + 20), HASH_ALG_SHA256,
         RSA_PADDING_TYPE_PSS, CERTIFICATE_ERROR_BAD_PARAMETER},
        {"PSS, digest of another algorithm", rsa.get(), digest, HASH_ALG_SHA512, RSA_PADDING_TYPE_PSS,
         CERTIFICATE_ERROR_BAD_PARAMETER},
        {"PKCS#1, digest of another algorithm", rsa.get(), digest, HASH_ALG_SHA1, RSA_PADDING_TYPE_PKCS1,
         CERTIFICATE_ERROR_BAD_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The helper changes its argument, so each case works on a copy of the row's digest.
        DigestBytes block = c.digest;
        EXPECT_EQ(COpenSSLDigestUtils::AddRSAPaddingToDigest(block, c.key, c.hash, c.padding), c.status);
    }
}

// openssl's DER ECDSA signatures go to raw r || s and back to the same DER, for each curve.
TEST_F(DigestUtilsFixture, EcdsaRawAndDerRoundTripWithOpenssl)
{
    struct Case {
        const char* key;
        unsigned int bits;
        size_t rawLength;
    };
    // The raw length is twice the curve size rounded up to whole bytes: 521 bits need 66 bytes, so
    // r and s together take 132.
    const Case cases[] = {{"ec256", 256, 64}, {"ec384", 384, 96}, {"ec521", 521, 132}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // Several signatures, so r or s with leading zero bytes turn up now and then.
        for (int round = 0; round < 8; ++round) {
            // ECDSA normally takes a fresh random value for each signature, so every round yields
            // different r and s.
            ASSERT_EQ(digestUtilsRunOpenssl({"dgst", "-sha256", "-sign", file(std::string(c.key) + ".pem"), "-out",
                                  file("ec.sig"), file("data")}),
                      0);
            const DigestBytes der = digestUtilsReadFile(file("ec.sig"));
            DigestBytes raw;
            ASSERT_EQ(COpenSSLDigestUtils::GetRawSigFromECDSASig(c.bits, der, raw), 0);
            // The length must not depend on the values. An r that DER stores in 31 bytes still
            // takes 32 in the raw form of a 256-bit key.
            ASSERT_EQ(raw.size(), c.rawLength);
            DigestBytes back;
            // No curve size is passed on the way back, so the split into r and s has to come from
            // the raw length alone.
            ASSERT_EQ(COpenSSLDigestUtils::GetECDSASigFromRawSig(raw, back), 0);
            // DER allows one encoding for each integer, so dropping the raw form's leading zeros
            // must restore openssl's exact bytes.
            EXPECT_EQ(digestUtilsHex(back), digestUtilsHex(der));
            EXPECT_EQ(opensslVerify(c.key, "sha256", back), 0);
        }
    }
}

TEST(COpenSSLDigestUtils, EcdsaRawFormKeepsLeadingZerosAndRefusesOversizedValues)
{
    // r = 1, s = 0x0203: right-aligned in 66 bytes each for a 521-bit key.
    const DigestBytes der = {0x30, 0x07, 0x02, 0x01, 0x01, 0x02, 0x02, 0x02, 0x03};
    DigestBytes raw;
    ASSERT_EQ(COpenSSLDigestUtils::GetRawSigFromECDSASig(521, der, raw), 0);
    // r fills bytes 0 to 65 and s bytes 66 to 131. The value 1 therefore lands at index 65, and
    // the two bytes of 0x0203 at 130 and 131.
    DigestBytes expected(132, 0);
    expected[65] = 0x01;
    expected[130] = 0x02;
    expected[131] = 0x03;
    EXPECT_EQ(raw, expected);
    DigestBytes back;
    // The conversion back must drop the padding zeros again and return the nine-byte DER.
    ASSERT_EQ(COpenSSLDigestUtils::GetECDSASigFromRawSig(raw, back), 0);
    EXPECT_EQ(back, der);

    // r of 33 significant bytes cannot come from a 256-bit key.
    DigestBytes wide = {0x30, 0x26, 0x02, 0x21};
    // The outer length 0x26 is 38: two header bytes and 33 value bytes for r, plus three bytes for
    // s. 0x11 has its top bit clear, so all 33 bytes are significant and none is a sign byte.
    wide.insert(wide.end(), 33, 0x11);
    wide.insert(wide.end(), {0x02, 0x01, 0x01});
    EXPECT_EQ(COpenSSLDigestUtils::GetRawSigFromECDSASig(256, wide, raw), CERTIFICATE_ERROR_INVALID_SIGNATURE);
    // raw held 132 bytes from the earlier success, so this shows that the refusal empties it.
    EXPECT_TRUE(raw.empty());
    // The same DER is fine for a 384-bit key, where each value has 48 bytes. The refusal above is
    // thus about the size and not the encoding.
    EXPECT_EQ(COpenSSLDigestUtils::GetRawSigFromECDSASig(384, wide, raw), 0);

    // A DER INTEGER is signed, so the single byte 0xFF means -1, which cannot be an r value.
    const DigestBytes negative = {0x30, 0x06, 0x02, 0x01, 0xFF, 0x02, 0x01, 0x01};
    EXPECT_NE(COpenSSLDigestUtils::GetRawSigFromECDSASig(256, negative, raw), 0);
    EXPECT_TRUE(raw.empty());
    // The structure itself is valid. The one byte after its end must be enough for a refusal, so
    // the whole input has to be consumed.
    DigestBytes trailing = der;
    trailing.push_back(0);
    EXPECT_EQ(COpenSSLDigestUtils::GetRawSigFromECDSASig(521, trailing, raw), CERTIFICATE_ERROR_PROVIDER_ERROR);
    EXPECT_EQ(COpenSSLDigestUtils::GetRawSigFromECDSASig(521, DigestBytes{0x30}, raw), CERTIFICATE_ERROR_PROVIDER_ERROR);
    EXPECT_EQ(COpenSSLDigestUtils::GetRawSigFromECDSASig(521, DigestBytes{}, raw), CERTIFICATE_ERROR_PROVIDER_ERROR);
    // The DER is good and its values are small, so the refusal is due to the key size of 224
    // alone.
    EXPECT_EQ(COpenSSLDigestUtils::GetRawSigFromECDSASig(224, der, raw), CERTIFICATE_ERROR_BAD_PARAMETER);

    // The accepted lengths are 64, 96 and 132. These are near misses: 63 and 65 surround 64, 66 is
    // one half of a 521-bit signature, 128 is even but fits no curve, and 133 is one too long.
    for (size_t length : {0u, 1u, 63u, 65u, 66u, 128u, 133u}) {
        EXPECT_EQ(COpenSSLDigestUtils::GetECDSASigFromRawSig(DigestBytes(length, 1), back),
                  CERTIFICATE_ERROR_BAD_PARAMETER)
            << length;
        // On the first pass back still holds the DER from above, so this also shows that a refusal
        // clears the old result.
        EXPECT_TRUE(back.empty());
    }
}

// A digest cut or widened to the curve size is what ECDSA itself takes of it: openssl
// verifies the signature over the adjusted digest as a signature over the data.
TEST_F(DigestUtilsFixture, EcdsaDigestAdjustmentVerifiesWithOpenssl)
{
    struct Case {
        const char* key;
        unsigned long bits;
        const char* name;
        size_t length;
    };
    // The rows cover a cut from 64 to 32 bytes, a widening from 20 to 48, and two digests left as
    // they are. For P-521 the result stays at 64 bytes and is not widened to 66.
    const Case cases[] = {{"ec256", 256, "sha512", 32},
                          {"ec384", 384, "sha1", 48},
                          {"ec521", 521, "sha512", 64},
                          {"ec384", 384, "sha384", 48}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.name);
        const DigestBytes digest = digestUtilsSha(c.name, s_data);
        DigestBytes adjusted = digest;
        // The selector is SHA-256 in every row although the digests vary, so the expected lengths
        // must follow from the curve size and the digest itself.
        ASSERT_EQ(COpenSSLDigestUtils::AdjustECDSADigest(adjusted, c.bits, HASH_ALG_SHA256), 0);
        ASSERT_EQ(adjusted.size(), c.length);
        // Cutting keeps the leading bytes, because ECDSA uses the leftmost bits of a digest longer
        // than the group order.
        if (digest.size() >= c.length) {
            EXPECT_TRUE(std::equal(adjusted.begin(), adjusted.end(), digest.begin()));
        } else {
            // Widening puts zeros in front, 28 of them for SHA-1 on P-384. Read as a big-endian
            // integer the value is unchanged, whereas zeros at the end would alter it.
            EXPECT_EQ(adjusted, [&] {
                DigestBytes widened(c.length - digest.size(), 0);
                widened.insert(widened.end(), digest.begin(), digest.end());
                return widened;
            }());
        }
        // pkeyutl signs the adjusted bytes without hashing them, while the check below hashes the
        // original data with the row's digest. They agree only if the adjustment keeps what ECDSA
        // uses.
        digestUtilsWriteFile(file("adjusted"), adjusted);
        ASSERT_EQ(digestUtilsRunOpenssl({"pkeyutl", "-sign", "-inkey", file(std::string(c.key) + ".pem"), "-in",
                              file("adjusted"), "-out", file("adjusted.sig")}),
                  0);
        EXPECT_EQ(opensslVerify(c.key, c.name, digestUtilsReadFile(file("adjusted.sig"))), 0);
    }
    DigestBytes digest(20, 1);
    EXPECT_EQ(COpenSSLDigestUtils::AdjustECDSADigest(digest, 224, HASH_ALG_SHA1), CERTIFICATE_ERROR_UNEXPECTED);
    // Here a refusal leaves the caller's digest as it was, unlike the conversions, which clear
    // their output.
    EXPECT_EQ(digest, DigestBytes(20, 1));
}

// SignDigest signs with the padding asked for, or not at all.
TEST_F(DigestUtilsFixture, SignDigestHonoursThePaddingAskedFor)
{
    auto rsa = key("rsa2048");
    auto ec = key("ec384");
    ASSERT_TRUE(rsa && ec);
    const DigestBytes digest = digestUtilsSha("sha256", s_data);
    DigestBytes signature;

    // SignDigest takes the bare digest and adds the DigestInfo and padding itself, so the result
    // must equal what openssl makes from the data file.
    ASSERT_EQ(COpenSSLDigestUtils::SignDigest(rsa.get(), digest, HASH_ALG_SHA256, RSA_PADDING_TYPE_PKCS1, signature), 0);
    ASSERT_EQ(digestUtilsRunOpenssl({"dgst", "-sha256", "-sign", file("rsa2048.pem"), "-out", file("dgst.sig"),
                          file("data")}),
              0);
    EXPECT_EQ(digestUtilsHex(signature), digestUtilsHex(digestUtilsReadFile(file("dgst.sig"))));

    ASSERT_EQ(COpenSSLDigestUtils::SignDigest(rsa.get(), digest, HASH_ALG_SHA256, RSA_PADDING_TYPE_PSS, signature), 0);
    EXPECT_EQ(opensslVerify("rsa2048", "sha256", signature, {"rsa_padding_mode:pss", "rsa_pss_saltlen:digest"}), 0);
    // Checking the PSS signature as PKCS#1 v1.5 must fail, which shows that the requested padding
    // was really used.
    EXPECT_NE(opensslVerify("rsa2048", "sha256", signature), 0);

    // Padding none: the caller's block is signed as it is.
    DigestBytes block = digest;
    // Unpadded signing needs a block of the key's full length, so the padding helper turns the
    // 32-byte digest into 256 bytes first.
    ASSERT_EQ(COpenSSLDigestUtils::AddRSAPaddingToDigest(block, rsa.get(), HASH_ALG_SHA256, RSA_PADDING_TYPE_PKCS1), 0);
    ASSERT_EQ(COpenSSLDigestUtils::SignDigest(rsa.get(), block, HASH_ALG_SHA256, RSA_PADDING_TYPE_NONE, signature), 0);
    EXPECT_EQ(opensslVerify("rsa2048", "sha256", signature), 0);

    const DigestBytes digest384 = digestUtilsSha("sha384", s_data);
    // With an EC key the PKCS#1 value is accepted though ECDSA has no padding. The result is DER,
    // since openssl verifies it directly.
    ASSERT_EQ(COpenSSLDigestUtils::SignDigest(ec.get(), digest384, HASH_ALG_SHA384, RSA_PADDING_TYPE_PKCS1, signature), 0);
    EXPECT_EQ(opensslVerify("ec384", "sha384", signature), 0);

    struct Refusal {
        const char* name;
        EVP_PKEY* key;
        DigestBytes digest;
        eHashAlg hash;
        eRSAPaddingType padding;
    };
    // For the wrong algorithm row the digest has 32 bytes where SHA-384 needs 48, and for the
    // unpadded row 32 where the key needs 256. PSS with an EC key is refused rather than ignored.
    const std::vector<Refusal> refusals = {
        {"unknown padding", rsa.get(), digest, HASH_ALG_SHA256, static_cast<eRSAPaddingType>(3)},
        {"PSS with an EC key", ec.get(), digest384, HASH_ALG_SHA384, RSA_PADDING_TYPE_PSS},
        {"digest of another algorithm", rsa.get(), digest, HASH_ALG_SHA384, RSA_PADDING_TYPE_PKCS1},
        {"unpadded input shorter than the key", rsa.get(), digest, HASH_ALG_SHA256, RSA_PADDING_TYPE_NONE},
        {"MD5 with an EC key", ec.get(), DigestBytes(16, 1), HASH_ALG_MD5, RSA_PADDING_TYPE_PKCS1},
        {"no key", nullptr, digest, HASH_ALG_SHA256, RSA_PADDING_TYPE_PKCS1},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.name);
        // Three dummy bytes are put in before each call, so the empty check below shows that a
        // refusal clears the output and does not just leave it untouched.
        signature.assign(3, 7);
        EXPECT_EQ(COpenSSLDigestUtils::SignDigest(r.key, r.digest, r.hash, r.padding, signature),
                  CERTIFICATE_ERROR_BAD_PARAMETER);
        EXPECT_TRUE(signature.empty());
    }
}

// Code signatures made by openssl dgst verify with SHA-2 only; MD5 and SHA-1 are refused
// even when the signature itself is good.
TEST_F(DigestUtilsFixture, CodeSignatureNeedsSha256OrStronger)
{
    struct Case {
        const char* key;
        const char* name;
        eHashAlg hash;
        long status;
    };
    // An unsupported hash and a failed check have different codes. The last row signs with SHA-256
    // but claims SHA-384: the claimed hash is allowed, so it ends as a verification failure.
    const Case cases[] = {
        {"rsa2048", "sha256", HASH_ALG_SHA256, 0},
        {"rsa4096", "sha512", HASH_ALG_SHA512, 0},
        {"ec256", "sha256", HASH_ALG_SHA256, 0},
        {"ec384", "sha384", HASH_ALG_SHA384, 0},
        {"rsa2048", "sha1", HASH_ALG_SHA1, CERTIFICATE_ERROR_HASH_ALGORITHM_NOT_SUPPORTED},
        {"rsa2048", "md5", HASH_ALG_MD5, CERTIFICATE_ERROR_HASH_ALGORITHM_NOT_SUPPORTED},
        {"ec256", "sha1", HASH_ALG_SHA1, CERTIFICATE_ERROR_HASH_ALGORITHM_NOT_SUPPORTED},
        {"rsa2048", "sha256", HASH_ALG_SHA384, CERTIFICATE_ERROR_SIGN_VERIFY_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.name);
        auto k = key(c.key);
        ASSERT_TRUE(k);
        ASSERT_EQ(digestUtilsRunOpenssl({"dgst", std::string("-") + c.name, "-sign", file(std::string(c.key) + ".pem"),
                              "-out", file("code.sig"), file("data")}),
                  0);
        const DigestBytes signature = digestUtilsReadFile(file("code.sig"));
        // The helper gets the data itself and not a digest, so it does the hashing with the
        // algorithm the caller names.
        EXPECT_EQ(COpenSSLDigestUtils::VerifyCodeSignature(k.get(), s_data.data(), s_data.size(), signature.data(),
                                                           signature.size(), c.hash),
                  c.status);
        if (c.status == 0) {
            DigestBytes tampered = s_data;
            // Flipping the lowest bit turns the first letter from 's' into 'r', leaving the length
            // and everything else equal.
            tampered[0] ^= 1;
            EXPECT_EQ(COpenSSLDigestUtils::VerifyCodeSignature(k.get(), tampered.data(), tampered.size(),
                                                               signature.data(), signature.size(), c.hash),
                      CERTIFICATE_ERROR_SIGN_VERIFY_FAILED);
        }
    }
    auto k = key("rsa2048");
    // An absent signature counts as a bad parameter, distinct from a signature that was checked
    // and did not match.
    EXPECT_EQ(COpenSSLDigestUtils::VerifyCodeSignature(k.get(), s_data.data(), s_data.size(), nullptr, 0,
                                                       HASH_ALG_SHA256),
              CERTIFICATE_ERROR_BAD_PARAMETER);
}

// The rewritten PKCS#12 names the provider on its key, as openssl reads it back.
TEST_F(DigestUtilsFixture, ProviderNameAddedToPkcs12)
{
    // The key and its matching certificate go into one password-protected file, which is the input
    // for the rewrite.
    ASSERT_EQ(digestUtilsRunOpenssl({"pkcs12", "-export", "-inkey", file("rsa2048.pem"), "-in", file("cert-sha256.pem"),
                          "-passout", "pass:p12-secret", "-out", file("in.p12")}),
              0);
    const DigestBytes blob = digestUtilsReadFile(file("in.p12"));
    DigestBytes out;
    // The password is needed to open the input, and the rewritten file must open with the same
    // one, as the next command does.
    ASSERT_EQ(COpenSSLDigestUtils::ChangeCSPName(blob.size(), blob.data(), "p12-secret", "Test Provider", out), 0);
    digestUtilsWriteFile(file("out.p12"), out);
    // -nodes writes the key unencrypted, which is why the text below is expected to contain "BEGIN
    // PRIVATE KEY" and not an encrypted header.
    ASSERT_EQ(digestUtilsRunOpenssl({"pkcs12", "-in", file("out.p12"), "-passin", "pass:p12-secret", "-nodes", "-out",
                          file("out.txt")}),
              0);
    const DigestBytes text = digestUtilsReadFile(file("out.txt"));
    const std::string printed(text.begin(), text.end());
    // This is the label openssl prints for the provider-name attribute of a key entry.
    EXPECT_NE(printed.find("Microsoft CSP Name: Test Provider"), std::string::npos) << printed;
    // The key and the certificate must both survive the rewrite, not just gain the new attribute.
    EXPECT_NE(printed.find("BEGIN PRIVATE KEY"), std::string::npos);
    EXPECT_NE(printed.find("BEGIN CERTIFICATE"), std::string::npos);

    // out still holds the rewritten file from the success above, so the empty check after this
    // call shows that a wrong password clears it.
    EXPECT_EQ(COpenSSLDigestUtils::ChangeCSPName(blob.size(), blob.data(), "wrong", "X", out),
              CERTIFICATE_ERROR_PROVIDER_ERROR);
    EXPECT_TRUE(out.empty());
    // Ten bytes cut the outer structure short, so this fails in parsing although the password is
    // right.
    EXPECT_EQ(COpenSSLDigestUtils::ChangeCSPName(10, blob.data(), "p12-secret", "X", out),
              CERTIFICATE_ERROR_PROVIDER_ERROR);
    // Missing input is reported as a bad parameter, unlike input that is present but cannot be
    // parsed or opened.
    EXPECT_EQ(COpenSSLDigestUtils::ChangeCSPName(0, nullptr, "p12-secret", "X", out), CERTIFICATE_ERROR_BAD_PARAMETER);
}
