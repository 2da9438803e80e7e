// Obfuscation manager: key exchange checked against the openssl command line in both
// directions, the record format, key list rules and header checks of outside records.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <openssl/rand.h>

#include "crypt/CObfuscationMgr.h"
#include "crypt/CryptTestSupport.h"

using namespace crypttest;

namespace {

uint32_t ReadU32(const unsigned char* p)
{
    uint32_t v = 0;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

void PutU32(std::vector<unsigned char>& bytes, uint32_t v)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&v);
    bytes.insert(bytes.end(), p, p + sizeof(v));
}

// Turns a record into its flat bytes by the two-call pattern: a null buffer with length 0 makes
// the manager report the size needed, then a second call fills a buffer of that size. The checks
// are EXPECT and not ASSERT because gtest's fatal assertions work just in functions that return
// void.
std::vector<unsigned char> Serialize(const ObfuscatedData* record)
{
    unsigned int length = 0;
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER,
              CObfuscationMgr::SerializeObfuscatedData(record, length, nullptr));
    std::vector<unsigned char> bytes(length);
    EXPECT_EQ(0, CObfuscationMgr::SerializeObfuscatedData(record, length, bytes.data()));
    return bytes;
}

// One RSA key pair made by the openssl command line for the whole suite: the agent's side.
class ObfuscationMgrTest : public ::testing::Test
{
protected:
    // Runs once before the first fixture test. If a step fails, s_peerDer stays empty, which the
    // first test checks before it uses the key.
    static void SetUpTestSuite()
    {
        s_dir = new TempDir();
        ASSERT_FALSE(OpensslPath().empty()) << "openssl command line needed";
        ASSERT_EQ(0, RunOpenssl({"genrsa", "-out", s_dir->file("peer.pem"), "2048"}));
        // -RSAPublicKey_out writes the bare PKCS#1 RSAPublicKey structure, not the
        // SubjectPublicKeyInfo that -pubout would give. The manager is handed these bytes
        // unchanged, and a later test expects to get the same bytes back.
        ASSERT_EQ(0, RunOpenssl({"rsa", "-in", s_dir->file("peer.pem"), "-RSAPublicKey_out", "-outform",
                                 "DER", "-out", s_dir->file("peer.der")}));
        s_peerDer = ReadFile(s_dir->file("peer.der"));
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }

    // Shared by the tests of this fixture, so each of them uses file names of its own. It is a
    // pointer so that the directory is made in SetUpTestSuite and not during static
    // initialisation.
    static TempDir* s_dir;
    static std::vector<unsigned char> s_peerDer;
};
TempDir* ObfuscationMgrTest::s_dir = nullptr;
std::vector<unsigned char> ObfuscationMgrTest::s_peerDer;

TEST_F(ObfuscationMgrTest, KeyBlobAndRecordAreReadableByOpenssl)
{
    ASSERT_FALSE(s_peerDer.empty());
    // The constructor reports its result through rc. Starting from -1 means that a constructor
    // which left rc untouched would fail the check below.
    long rc = -1;
    CObfuscationMgr mgr(rc, s_peerDer.data(), static_cast<unsigned int>(s_peerDer.size()), false);
    ASSERT_EQ(0, rc);

    unsigned int ref = 0;
    ASSERT_EQ(0, mgr.GenerateSymmetricKey(ref));
    // The reserved reference stands for "the newest key" in calls such as GetEncrKeyData, so a
    // generated key must not carry it, or it could not be addressed by its own reference.
    EXPECT_NE(OBFUSCATION_KEY_REF_NEWEST, ref);

    // Size probe, then a buffer of exactly the modulus size.
    unsigned int length = 0;
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER, mgr.GetEncrKeyData(nullptr, length, OBFUSCATION_KEY_REF_NEWEST));
    ASSERT_EQ(256u, length);
    std::vector<unsigned char> blob(length);
    ASSERT_EQ(0, mgr.GetEncrKeyData(blob.data(), length, OBFUSCATION_KEY_REF_NEWEST));
    ASSERT_TRUE(WriteFile(s_dir->file("blob.bin"), blob));

    ASSERT_EQ(0, RunOpenssl({"pkeyutl", "-decrypt", "-inkey", s_dir->file("peer.pem"), "-pkeyopt",
                             "rsa_padding_mode:pkcs1", "-in", s_dir->file("blob.bin"), "-out",
                             s_dir->file("keydata.bin")}));
    std::vector<unsigned char> keyData = ReadFile(s_dir->file("keydata.bin"));
    // The transported key record is 36 bytes: a 4-byte reference followed by the 32-byte AES-256
    // key.
    ASSERT_EQ(36u, keyData.size());
    EXPECT_EQ(ref, ReadU32(keyData.data()));

    // A value encrypted under that key, read by openssl enc with the transported key.
    const std::string plain = "proxy password: correct horse battery staple";
    ObfuscatedData* record = nullptr;
    ASSERT_EQ(0, mgr.SymmetricEncrypt(reinterpret_cast<const unsigned char*>(plain.data()),
                                      static_cast<unsigned int>(plain.size()), record));
    std::vector<unsigned char> wire = Serialize(record);
    CObfuscationMgr::FreeObfuscatedData(record);

    // The wire form is a 28-byte header plus a buffer of plain length + 16. The 44 characters here
    // give a buffer of 60 and 28 + 60 = 88 bytes in all.
    ASSERT_EQ(plain.size() + 44, wire.size());
    EXPECT_EQ(ref, ReadU32(&wire[0]));
    EXPECT_EQ(plain.size() + 16, ReadU32(&wire[4]));
    const uint32_t cipherLength = ReadU32(&wire[8]);
    // PKCS#7 padding adds 1 to 16 bytes, so the cipher text is the next multiple of 16 above the
    // plain length: 44 gives 16 * (2 + 1) = 48. The buffer of 60 therefore has 12 bytes behind the
    // cipher text.
    EXPECT_EQ(16 * (plain.size() / 16 + 1), cipherLength);
    EXPECT_EQ(std::vector<unsigned char>(16, 0), std::vector<unsigned char>(wire.begin() + 12, wire.begin() + 28));

    // Cut at cipherLength and not at the end of the record: the spare buffer bytes are no cipher
    // text and would make openssl fail on the block length or the padding.
    ASSERT_TRUE(WriteFile(s_dir->file("ct.bin"),
                          std::vector<unsigned char>(wire.begin() + 28, wire.begin() + 28 + cipherLength)));
    // The AES key starts at offset 4, behind the reference. -K takes it as raw hexadecimal, so
    // openssl derives nothing from a password, and -nosalt matches a cipher text that has no salt
    // header.
    ASSERT_EQ(0, RunOpenssl({"enc", "-d", "-aes-256-ecb", "-nosalt", "-K", ToHex(keyData.data() + 4, 32), "-in",
                             s_dir->file("ct.bin"), "-out", s_dir->file("pt.bin")}));
    std::vector<unsigned char> decrypted = ReadFile(s_dir->file("pt.bin"));
    EXPECT_EQ(plain, std::string(decrypted.begin(), decrypted.end()));
}

TEST_F(ObfuscationMgrTest, KeyAndRecordMadeByOpensslAreAccepted)
{
    long rc = -1;
    CObfuscationMgr mgr(rc, false);
    ASSERT_EQ(0, rc);

    unsigned int length = 0;
    // A manager built without a key holds no RSA pair yet, so this size probe is the first call
    // that needs one. The second call has to describe the same pair.
    ASSERT_EQ(OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER, mgr.GetPublicKey(nullptr, length));
    std::vector<unsigned char> der(length);
    ASSERT_EQ(0, mgr.GetPublicKey(der.data(), length));
    // The second call sets length to the bytes really written, so the buffer is cut to it before
    // openssl parses the file.
    der.resize(length);
    ASSERT_TRUE(WriteFile(s_dir->file("own.der"), der));

    // Our public key is a PKCS#1 RSAPublicKey of 2048 bits with exponent 65537.
    std::string text;
    ASSERT_EQ(0, RunOpenssl({"rsa", "-RSAPublicKey_in", "-inform", "DER", "-in", s_dir->file("own.der"), "-noout",
                             "-text"},
                            &text));
    EXPECT_NE(std::string::npos, text.find("2048 bit")) << text;
    EXPECT_NE(std::string::npos, text.find("65537")) << text;
    ASSERT_EQ(0, RunOpenssl({"rsa", "-RSAPublicKey_in", "-inform", "DER", "-in", s_dir->file("own.der"), "-pubout",
                             "-out", s_dir->file("own.pem")}));

    // The peer sends a key record of its own under our public key.
    std::vector<unsigned char> keyData;
    // The peer chooses the reference, and the manager must take it over as it is. With the 32 key
    // bytes this makes the same 36-byte record that GetEncrKeyData sends the other way.
    PutU32(keyData, 0x11223344u);
    std::vector<unsigned char> aesKey(32);
    ASSERT_EQ(1, RAND_bytes(aesKey.data(), 32));
    keyData.insert(keyData.end(), aesKey.begin(), aesKey.end());
    ASSERT_TRUE(WriteFile(s_dir->file("peerkey.bin"), keyData));
    ASSERT_EQ(0, RunOpenssl({"pkeyutl", "-encrypt", "-pubin", "-inkey", s_dir->file("own.pem"), "-pkeyopt",
                             "rsa_padding_mode:pkcs1", "-in", s_dir->file("peerkey.bin"), "-out",
                             s_dir->file("peerblob.bin")}));
    std::vector<unsigned char> blob = ReadFile(s_dir->file("peerblob.bin"));
    ASSERT_EQ(256u, blob.size());

    unsigned int ref = 0;
    ASSERT_EQ(0, mgr.AddEncrSymmetricKey(blob.data(), static_cast<unsigned int>(blob.size()), ref));
    EXPECT_EQ(0x11223344u, ref);

    // The same blob again names a key already held.
    unsigned int again = 0;
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_DUPLICATE_SYMMETRIC_KEY,
              mgr.AddEncrSymmetricKey(blob.data(), static_cast<unsigned int>(blob.size()), again));
    EXPECT_EQ(OBFUSCATION_KEY_REF_NEWEST, again);
    EXPECT_EQ(1u, mgr.GetSymmetricKeyCount());

    // A value the peer encrypted with openssl enc, framed as the peer frames it.
    const std::string plain = "user name sent by the agent";
    ASSERT_TRUE(WriteFile(s_dir->file("peerplain.bin"), plain));
    ASSERT_EQ(0, RunOpenssl({"enc", "-aes-256-ecb", "-nosalt", "-K", ToHex(aesKey.data(), 32), "-in",
                             s_dir->file("peerplain.bin"), "-out", s_dir->file("peerct.bin")}));
    std::vector<unsigned char> ct = ReadFile(s_dir->file("peerct.bin"));
    std::vector<unsigned char> wire;
    PutU32(wire, 0x11223344u);
    // The buffer size field holds plain length + 16, not the cipher length. For these 27
    // characters it is 43, while the cipher text is 32 bytes.
    PutU32(wire, static_cast<uint32_t>(plain.size() + 16));
    PutU32(wire, static_cast<uint32_t>(ct.size()));
    wire.insert(wire.end(), 16, 0);
    wire.insert(wire.end(), ct.begin(), ct.end());
    // Pads the payload to the buffer size announced in the header: 28 + 32 = 60 bytes so far, 28 +
    // 43 = 71 wanted, so 11 zero bytes are added. Without them the record would be shorter than
    // its header claims and be refused.
    wire.resize(28 + plain.size() + 16, 0);

    ObfuscatedData* record = nullptr;
    ASSERT_EQ(0, CObfuscationMgr::DeserializeToObfuscatedData(wire.data(), static_cast<unsigned int>(wire.size()), record));
    // Decryption asks for room for the cipher length plus 16, here 48 bytes, although the result
    // is shorter. outLength goes in as the capacity and comes back as the plain length.
    std::vector<unsigned char> out(ct.size() + 16);
    unsigned int outLength = static_cast<unsigned int>(out.size());
    EXPECT_EQ(0, mgr.SymmetricDecrypt(record, out.data(), outLength));
    CObfuscationMgr::FreeObfuscatedData(record);
    EXPECT_EQ(plain, std::string(out.begin(), out.begin() + outLength));
}

TEST_F(ObfuscationMgrTest, ReceivedKeyBlobsAreChecked)
{
    long rc = -1;
    CObfuscationMgr mgr(rc, false);
    ASSERT_EQ(0, rc);
    unsigned int length = 0;
    // The result is not checked because this probe is expected to return the insufficient-buffer
    // code; a wrong length would show in the checked call that follows.
    mgr.GetPublicKey(nullptr, length);
    std::vector<unsigned char> der(length);
    ASSERT_EQ(0, mgr.GetPublicKey(der.data(), length));
    // A sender manager that encrypts arbitrary records under our public key.
    CObfuscationMgr sender(rc, der.data(), length, false);
    ASSERT_EQ(0, rc);

    // Wraps any bytes in a well-formed RSA blob for mgr, so the cases built with it get past
    // decryption and are judged by the record inside.
    auto blobFor = [&](const std::vector<unsigned char>& record) {
        std::vector<unsigned char> blob(256);
        unsigned int blobLength = 256;
        EXPECT_EQ(0, sender.PublicEncrypt(record.data(), static_cast<unsigned int>(record.size()), blob.data(),
                                          blobLength));
        return blob;
    };
    std::vector<unsigned char> reserved;
    PutU32(reserved, OBFUSCATION_KEY_REF_NEWEST);
    // Filled to the full 36 bytes so that the reference is the one thing wrong with this record.
    reserved.resize(36, 0xAB);
    std::vector<unsigned char> shortRecord(20, 0x01);

    // The first two cases fail on the decrypted record, the next two on the blob size, which must
    // be exactly 256. The last has the right size, so its refusal comes from OpenSSL.
    struct Case
    {
        const char* what;
        std::vector<unsigned char> blob;
        long expected;
    } cases[] = {
        {"reserved reference, even on an empty list", blobFor(reserved), OBFUSCATIONMGR_ERROR_DUPLICATE_SYMMETRIC_KEY},
        {"record shorter than 36 bytes", blobFor(shortRecord), OBFUSCATIONMGR_ERROR_BAD_PARAMETER},
        {"blob shorter than the modulus", std::vector<unsigned char>(255, 0x5A), OBFUSCATIONMGR_ERROR_BAD_PARAMETER},
        {"blob longer than the modulus", std::vector<unsigned char>(300, 0x5A), OBFUSCATIONMGR_ERROR_BAD_PARAMETER},
        {"garbage of the right size", std::vector<unsigned char>(256, 0x00), OBFUSCATIONMGR_ERROR_OPENSSL_LIB},
    };
    for (const Case& c : cases) {
        unsigned int ref = 0;
        EXPECT_EQ(c.expected, mgr.AddEncrSymmetricKey(c.blob.data(), static_cast<unsigned int>(c.blob.size()), ref))
            << c.what;
        EXPECT_EQ(OBFUSCATION_KEY_REF_NEWEST, ref) << c.what;
        // No refused blob may leave a key behind. Because the count stays at 0, each case also
        // starts from an empty list.
        EXPECT_EQ(0u, mgr.GetSymmetricKeyCount()) << c.what;
    }
}

TEST_F(ObfuscationMgrTest, PeerKeyReplacesOwnPairWithoutMakingOne)
{
    long rc = -1;
    CObfuscationMgr mgr(rc, false);
    ASSERT_EQ(0, rc);
    EXPECT_FALSE(mgr.HoldsRsaKey());  // no pair made up front
    ASSERT_EQ(0, mgr.SetPublicKey(s_peerDer.data(), static_cast<unsigned int>(s_peerDer.size())));
    EXPECT_TRUE(mgr.HoldsRsaKey());

    // GetPublicKey accepts a buffer larger than needed and returns the true length, unlike
    // GetEncrKeyData, which insists on the exact size.
    unsigned int length = 1024;
    std::vector<unsigned char> der(length);
    ASSERT_EQ(0, mgr.GetPublicKey(der.data(), length));
    der.resize(length);
    EXPECT_EQ(s_peerDer, der);

    // Only the public half is held now.
    unsigned int ref = 0;
    // The blob has the size of the modulus so that the missing private key, and not a wrong
    // length, decides the error in both calls below.
    std::vector<unsigned char> blob(256, 1);
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_NO_PRIVATE_KEY, mgr.AddEncrSymmetricKey(blob.data(), 256, ref));
    std::vector<unsigned char> out(256);
    unsigned int outLength = 256;
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_NO_PRIVATE_KEY, mgr.PrivateDecrypt(blob.data(), 256, out.data(), outLength));

    // A key that does not parse leaves no RSA key at all.
    const unsigned char junk[] = {0x30, 0x03, 0x02, 0x01, 0x05};
    // A failed SetPublicKey also drops the peer key that was held before; the manager does not
    // fall back to it.
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_OPENSSL_LIB, mgr.SetPublicKey(junk, sizeof(junk)));
    EXPECT_FALSE(mgr.HoldsRsaKey());
    length = 0;
    // No fresh pair is made here, unlike on a manager that was never given a key. After a failed
    // import the caller gets an error instead of a public key the peer does not expect.
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_NOT_INITIALIZED, mgr.GetPublicKey(nullptr, length));

    // The constructor has the same check, but can report it just through rc, so callers must look
    // at rc before using the object.
    CObfuscationMgr bad(rc, junk, sizeof(junk), false);
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_OPENSSL_LIB, rc);
}

TEST_F(ObfuscationMgrTest, EncryptedKeyBufferMustBeExactlyModulusSized)
{
    long rc = -1;
    CObfuscationMgr mgr(rc, s_peerDer.data(), static_cast<unsigned int>(s_peerDer.size()), false);
    ASSERT_EQ(0, rc);
    unsigned int ref = 0;
    ASSERT_EQ(0, mgr.GenerateSymmetricKey(ref));
    std::vector<unsigned char> buffer(300);
    // A buffer that is too large is refused just like one that is too small, and both times the
    // length comes back as 256. It is reloaded on each pass because the call overwrites it.
    for (unsigned int given : {300u, 255u}) {
        unsigned int length = given;
        EXPECT_EQ(OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER, mgr.GetEncrKeyData(buffer.data(), length, ref));
        EXPECT_EQ(256u, length);
    }
    unsigned int length = 256;
    // The list holds one key, so the next reference up is unknown. The length is right, which
    // leaves the lookup as the reason for failure.
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND, mgr.GetEncrKeyData(buffer.data(), length, ref + 1));
}

TEST(ObfuscationMgr, OwnKeyPairRoundTrip)
{
    long rc = -1;
    CObfuscationMgr mgr(rc, false);
    ASSERT_EQ(0, rc);
    const unsigned char secret[] = "short secret";
    std::vector<unsigned char> blob(256);
    unsigned int blobLength = 256;
    // This is the first use of an RSA key on a manager that has none, so the call makes the pair
    // itself. sizeof counts the terminating zero, so 13 bytes are encrypted.
    ASSERT_EQ(0, mgr.PublicEncrypt(secret, sizeof(secret), blob.data(), blobLength));
    EXPECT_TRUE(mgr.HoldsRsaKey());

    std::vector<unsigned char> plain(256);
    unsigned int plainLength = 100;  // must equal the input length
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER, mgr.PrivateDecrypt(blob.data(), 256, plain.data(), plainLength));
    // The capacity must be the full 256 bytes even though 13 come out; plainLength is then set to
    // the real size.
    plainLength = 256;
    ASSERT_EQ(0, mgr.PrivateDecrypt(blob.data(), 256, plain.data(), plainLength));
    ASSERT_EQ(sizeof(secret), plainLength);
    EXPECT_EQ(0, std::memcmp(secret, plain.data(), plainLength));
}

TEST(ObfuscationMgr, RecordSizesFollowThePlainLength)
{
    long rc = -1;
    CObfuscationMgr mgr(rc, false);
    ASSERT_EQ(0, rc);
    unsigned int ref = 0;
    ASSERT_EQ(0, mgr.GenerateSymmetricKey(ref));
    // For a plain length n the cipher is 16 * (n / 16 + 1), the buffer n + 16 and the serialised
    // form n + 44. At 15 the padding fits in one block (16, 31, 59); at 16 a whole padding block
    // is added (32, 32, 60). The buffer is never smaller than the cipher text, and the two are
    // equal when n is a multiple of 16.
    struct Case
    {
        unsigned int plain, cipher, buffer, serialised;
    } cases[] = {{1, 16, 17, 45}, {4, 16, 20, 48}, {15, 16, 31, 59}, {16, 32, 32, 60}, {17, 32, 33, 61}};
    for (const Case& c : cases) {
        std::vector<unsigned char> plain(c.plain, 0x42);
        ObfuscatedData* record = nullptr;
        ASSERT_EQ(0, mgr.SymmetricEncrypt(plain.data(), c.plain, record));
        EXPECT_EQ(c.cipher, record->uiCipherLength) << c.plain;
        EXPECT_EQ(c.buffer, record->uiBufferSize) << c.plain;
        EXPECT_EQ(ref, record->uiKeyRef);
        EXPECT_EQ(c.serialised, Serialize(record).size()) << c.plain;

        std::vector<unsigned char> out(c.cipher + 16);
        unsigned int outLength = static_cast<unsigned int>(out.size());
        ASSERT_EQ(0, mgr.SymmetricDecrypt(record, out.data(), outLength));
        EXPECT_EQ(c.plain, outLength);
        EXPECT_EQ(plain, std::vector<unsigned char>(out.begin(), out.begin() + outLength));
        CObfuscationMgr::FreeObfuscatedData(record);
    }
}

TEST(ObfuscationMgr, OlderRecordsStayReadableAfterNewKeys)
{
    long rc = -1;
    CObfuscationMgr mgr(rc, false);
    ASSERT_EQ(0, rc);
    const unsigned char plain[] = "same text twice";
    ObfuscatedData* noKey = nullptr;
    // Encryption does not make a key on demand: with an empty list it fails and the record pointer
    // stays null.
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND, mgr.SymmetricEncrypt(plain, sizeof(plain), noKey));
    EXPECT_EQ(nullptr, noKey);

    unsigned int refA = 0, refB = 0;
    ASSERT_EQ(0, mgr.GenerateSymmetricKey(refA));
    ObfuscatedData *a1 = nullptr, *a2 = nullptr, *b = nullptr;
    ASSERT_EQ(0, mgr.SymmetricEncrypt(plain, sizeof(plain), a1));
    ASSERT_EQ(0, mgr.SymmetricEncrypt(plain, sizeof(plain), a2));
    // The text is 16 bytes with its terminator, so the 32-byte buffer is filled by cipher text and
    // the comparison covers no spare bytes.
    EXPECT_EQ(Serialize(a1), Serialize(a2));  // ECB under one key: deterministic

    ASSERT_EQ(0, mgr.GenerateSymmetricKey(refB));
    ASSERT_EQ(0, mgr.SymmetricEncrypt(plain, sizeof(plain), b));
    // No key was made active, so new values go under the newest key, while records written earlier
    // keep the reference they were made with.
    EXPECT_EQ(refB, b->uiKeyRef);
    EXPECT_EQ(refA, a1->uiKeyRef);

    unsigned char out[64];
    unsigned int outLength = sizeof(out);
    // The key is found by the reference in the record, not by which key is newest; otherwise this
    // would fail now that B is the newest.
    ASSERT_EQ(0, mgr.SymmetricDecrypt(a1, out, outLength));
    EXPECT_EQ(0, std::memcmp(out, plain, sizeof(plain)));

    // Removing A makes its records unreadable; a size probe still answers.
    ASSERT_EQ(0, mgr.RemoveSymmetricKey(refA));
    outLength = 0;
    // The capacity check comes before the key lookup, so the probe reports 32 + 16 = 48 although
    // the key is gone. With enough room the same record gives the key error.
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER, mgr.SymmetricDecrypt(a1, nullptr, outLength));
    EXPECT_EQ(a1->uiCipherLength + 16, outLength);
    outLength = sizeof(out);
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND, mgr.SymmetricDecrypt(a1, out, outLength));

    // Removing a key does not release the records made with it; the caller still frees each one.
    for (ObfuscatedData* r : {a1, a2, b}) {
        CObfuscationMgr::FreeObfuscatedData(r);
    }
}

TEST(ObfuscationMgr, ActiveKeySelection)
{
    long rc = -1;
    CObfuscationMgr mgr(rc, false);
    ASSERT_EQ(0, rc);
    // On an empty list there is no newest key to stand for, so even the reserved reference is not
    // found.
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND, mgr.SetActiveSymmetricKey(OBFUSCATION_KEY_REF_NEWEST));
    unsigned int refA = 0, refB = 0;
    ASSERT_EQ(0, mgr.GenerateSymmetricKey(refA));
    ASSERT_EQ(0, mgr.GenerateSymmetricKey(refB));
    ASSERT_EQ(0, mgr.SetActiveSymmetricKey(refA));

    const unsigned char plain[] = "x";
    ObfuscatedData* r = nullptr;
    // B is newer, so a record under A shows that the explicit choice wins over the newest key.
    ASSERT_EQ(0, mgr.SymmetricEncrypt(plain, 1, r));
    EXPECT_EQ(refA, r->uiKeyRef);
    CObfuscationMgr::FreeObfuscatedData(r);

    // Removing the active key returns encryption to the newest.
    ASSERT_EQ(0, mgr.RemoveSymmetricKey(refA));
    ASSERT_EQ(0, mgr.SymmetricEncrypt(plain, 1, r));
    EXPECT_EQ(refB, r->uiKeyRef);
    CObfuscationMgr::FreeObfuscatedData(r);

    ASSERT_EQ(0, mgr.DeleteSymmetricKeys());
    EXPECT_EQ(0u, mgr.GetSymmetricKeyCount());
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND, mgr.RemoveSymmetricKey(refB));
}

TEST(ObfuscationMgr, KeyListKeepsOnlyTheNewestKeys)
{
    long rc = -1;
    CObfuscationMgr mgr(rc, false);
    ASSERT_EQ(0, rc);
    std::vector<unsigned int> refs;
    // Five keys more than the list holds, so the first five, indexes 0 to 4, have to be dropped as
    // newer ones arrive.
    for (unsigned int i = 0; i < OBFUSCATION_MAX_SYMMETRIC_KEYS + 5; ++i) {
        unsigned int ref = 0;
        ASSERT_EQ(0, mgr.GenerateSymmetricKey(ref));
        refs.push_back(ref);
        // The oldest key is made active to show that being active does not protect a key from
        // being dropped.
        if (i == 0) {
            ASSERT_EQ(0, mgr.SetActiveSymmetricKey(ref));
        }
    }
    EXPECT_EQ(OBFUSCATION_MAX_SYMMETRIC_KEYS, mgr.GetSymmetricKeyCount());
    for (size_t i = 0; i < refs.size(); ++i) {
        const bool kept = i >= refs.size() - OBFUSCATION_MAX_SYMMETRIC_KEYS;
        // Besides testing for presence, each successful call changes the active key, so the order
        // of the loop matters: it ends on the newest.
        EXPECT_EQ(kept ? 0 : OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND, mgr.SetActiveSymmetricKey(refs[i])) << i;
    }
    // The dropped active key handed encryption back to the newest; the loop above then
    // made the newest active explicitly.
    const unsigned char plain[] = "x";
    ObfuscatedData* r = nullptr;
    ASSERT_EQ(0, mgr.SymmetricEncrypt(plain, 1, r));
    EXPECT_EQ(refs.back(), r->uiKeyRef);
    CObfuscationMgr::FreeObfuscatedData(r);
}

TEST(ObfuscationMgr, OutsideRecordHeadersAreChecked)
{
    // Builds a record with chosen size fields at offsets 4 and 8 and zeros up to total. The
    // claimed sizes can thus disagree with the bytes really supplied. total must be at least 12,
    // or the resize would cut the fields.
    auto header = [](uint32_t bufferSize, uint32_t cipherLength, size_t total) {
        std::vector<unsigned char> bytes;
        PutU32(bytes, 1);
        PutU32(bytes, bufferSize);
        PutU32(bytes, cipherLength);
        bytes.resize(total, 0);
        return bytes;
    };
    // Each bad case breaks one rule. 59 bytes cannot hold 28 + 32 = 60. A size of 0xFFFFFFFF plus
    // 28 would wrap to 27 in 32 bits and seem to fit into 64, so the check must not add that way.
    // A cipher length of 32 in a buffer of 16 fails although all 44 bytes are present.
    struct Case
    {
        const char* what;
        std::vector<unsigned char> bytes;
        long expected;
    } cases[] = {
        {"shorter than the header", std::vector<unsigned char>(27, 0), OBFUSCATIONMGR_ERROR_BAD_PARAMETER},
        {"one byte short of its buffer", header(32, 32, 28 + 31), OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER},
        {"buffer size near 4 GiB", header(0xFFFFFFFFu, 16, 64), OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER},
        {"cipher longer than its buffer", header(16, 32, 28 + 16), OBFUSCATIONMGR_ERROR_BAD_PARAMETER},
        {"well formed", header(32, 32, 28 + 32), 0},
        {"header only, empty buffer", header(0, 0, 28), 0},
    };
    for (const Case& c : cases) {
        // Starts as a non-null dummy so that the null expected after a failure must have been
        // written by the call.
        ObfuscatedData* record = reinterpret_cast<ObfuscatedData*>(1);
        EXPECT_EQ(c.expected, CObfuscationMgr::DeserializeToObfuscatedData(
                                  c.bytes.data(), static_cast<unsigned int>(c.bytes.size()), record))
            << c.what;
        if (c.expected != 0) {
            EXPECT_EQ(nullptr, record) << c.what;
        }
        // Frees just the records of cases meant to succeed, so the dummy pointer never reaches the
        // release function if a failing call leaves it in place.
        CObfuscationMgr::FreeObfuscatedData(c.expected == 0 ? record : nullptr);
    }
    ObfuscatedData* record = nullptr;
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_BAD_PARAMETER, CObfuscationMgr::DeserializeToObfuscatedData(nullptr, 100, record));
    EXPECT_EQ(0, CObfuscationMgr::FreeObfuscatedData(nullptr));
}

TEST(ObfuscationMgr, DamagedCiphertextIsRefusedAndNothingIsHandedOut)
{
    long rc = -1;
    CObfuscationMgr mgr(rc, false);
    ASSERT_EQ(0, rc);
    unsigned int ref = 0;
    ASSERT_EQ(0, mgr.GenerateSymmetricKey(ref));
    std::vector<unsigned char> plain(40, 0x61);
    ObfuscatedData* record = nullptr;
    ASSERT_EQ(0, mgr.SymmetricEncrypt(plain.data(), 40, record));
    // The first block in place of the last: it decrypts to 'a' bytes, which is no padding.
    unsigned char* payload = ObfuscatedDataPayload(record);
    // 40 bytes give 48 of cipher text, so the last block starts at offset 32. ECB decrypts each
    // block on its own, so the copied block yields 16 bytes of 0x61, and 97 is no valid padding
    // length.
    std::memcpy(payload + record->uiCipherLength - 16, payload, 16);

    // The 0xEE fill makes the wipe visible: after the failure all 64 bytes must be zero, including
    // any blocks decrypted before the padding was checked.
    std::vector<unsigned char> out(record->uiCipherLength + 16, 0xEE);
    unsigned int outLength = static_cast<unsigned int>(out.size());
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_OPENSSL_LIB, mgr.SymmetricDecrypt(record, out.data(), outLength));
    EXPECT_EQ(std::vector<unsigned char>(out.size(), 0), out);

    // A record whose cipher length exceeds its buffer is refused before anything is read.
    record->uiCipherLength = record->uiBufferSize + 16;
    outLength = 1024;
    std::vector<unsigned char> big(1024);
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_BAD_PARAMETER, mgr.SymmetricDecrypt(record, big.data(), outLength));
    CObfuscationMgr::FreeObfuscatedData(record);
}

TEST(ObfuscationMgr, BadArguments)
{
    long rc = -1;
    CObfuscationMgr mgr(rc, false);
    ASSERT_EQ(0, rc);
    unsigned int ref = 0;
    // With a key present, the encryption calls below cannot fail for want of one.
    ASSERT_EQ(0, mgr.GenerateSymmetricKey(ref));
    ObfuscatedData* record = nullptr;
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_BAD_PARAMETER, mgr.SymmetricEncrypt(nullptr, 4, record));
    const unsigned char one = 1;
    // An empty value is refused as well, so callers have to handle empty strings themselves.
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_BAD_PARAMETER, mgr.SymmetricEncrypt(&one, 0, record));
    unsigned char out[16];
    unsigned int length = sizeof(out);
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_BAD_PARAMETER, mgr.SymmetricDecrypt(nullptr, out, length));
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_BAD_PARAMETER, CObfuscationMgr::SerializeObfuscatedData(nullptr, length, nullptr));
    unsigned int blobLength = 256;
    std::vector<unsigned char> blob(256);
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_BAD_PARAMETER, mgr.PublicEncrypt(nullptr, 4, blob.data(), blobLength));
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_BAD_PARAMETER, mgr.AddEncrSymmetricKey(nullptr, 256, ref));
}

}  // namespace
