// The PEM file certificate's own work: signing digests and data with its key file (RSA
// with PKCS#1 and PSS padding or a padded block, ECDSA as raw r || s), checked with the
// public key through OpenSSL; the key-file failures told apart (missing, wrong password,
// another certificate's key); the strict-mode FIPS verdict of a verification; and what a
// certificate without a key file reports.
#include "certs/PemStoreTestSupport.h"

#include <thread>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "certs/CFileCertificate.h"
#include "certs/COpenSSLCertUtils.h"
#include "certs/CertStatusCodes.h"
#include "certs/StrictModeScope.h"
#include "crypt/CFipsVerifier.h"
#include "platform/OpenSSLPtr.h"

namespace {

using certtest::CertFactory;
using pemstoretest::PemStoreTest;
using pemstoretest::ReadText;
using Bytes = std::vector<unsigned char>;

// Parses the fixture's DER into an X509 the caller owns. d2i_X509 moves the pointer it is given
// past the bytes it read, so it works on a local cursor; bytes it cannot parse come back as a null
// pointer.
X509Ptr fileCertX509(const std::string& fixture)
{
    const auto& der = certtest::StandardCerts().Get(fixture)->der;
    const unsigned char* cursor = der.data();
    return X509Ptr(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
}

// Make pairs a fixture's certificate with a key file in the test's own store, and VerifiesDigest
// checks the result without the class under test: it takes the public key from the fixture's DER,
// so a signature made with another key or another padding fails there.
class CFileCertificateTest : public PemStoreTest
{
protected:
    // A certificate object over a fixture with the given key file (a copy, mode 0600).
    std::unique_ptr<CFileCertificate> Make(const std::string& fixture, const std::string& keyText)
    {
        // The key path depends on the fixture's name, not on the key text, so the key-failure test
        // can put a foreign, encrypted or broken key behind the rsa2048 certificate.
        const std::string keyPath = Put(CERT_STORE_PEM_USER, "client/private/", fixture + ".key", keyText, 0600);
        X509Ptr cert = fileCertX509(fixture);
        long rc = -1;
        // cert gives up its reference when Make returns while the certificate object lives on, so
        // the object must hold a reference or copy of its own. Key text that does not parse still
        // has to give rc 0: the key is judged when it is used, not here.
        auto made = std::make_unique<CFileCertificate>(rc, CERT_STORE_PEM_USER, cert.get(),
                                                       Certs().Get(fixture)->certPath, keyPath);
        EXPECT_EQ(rc, 0);
        return made;
    }
    std::unique_ptr<CFileCertificate> Make(const std::string& fixture)
    {
        return Make(fixture, ReadText(Certs().Get(fixture)->keyPath));
    }

    // Verifies a signature over digest (as the padding and hash name it) with the
    // certificate's public key.
    static bool VerifiesDigest(const std::string& fixture, const Bytes& digest, const Bytes& signature, int padding)
    {
        X509Ptr cert = fileCertX509(fixture);
        // get0 lends the key without a reference, so cert has to stay alive until the verification
        // has run.
        EVP_PKEY* key = X509_get0_pubkey(cert.get());
        EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
        if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) return false;
        if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding);
            EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256());
            // The salt must be as long as the digest, 32 bytes for SHA-256; a PSS signature with
            // another salt length does not verify.
            if (padding == RSA_PKCS1_PSS_PADDING) EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), RSA_PSS_SALTLEN_DIGEST);
        }
        // EVP_PKEY_verify gives 0 for a wrong signature and may give a negative value for an error
        // such as malformed DER, so anything but 1 counts as not verified.
        return EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(), digest.size()) == 1;
    }
};

Bytes sha256Of(const std::string& text)
{
    Bytes digest(32);
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

// DER ECDSA signature of a raw r || s.
Bytes ecdsaDer(const Bytes& raw)
{
    Bytes der;
    // OpenSSL verifies ECDSA over a DER sequence of two integers, while the certificate returns r
    // and s at fixed width, 32 bytes each for P-256. EXPECT is used because ASSERT cannot return
    // from a function that yields a value.
    EXPECT_EQ(COpenSSLCertUtils::GetECDSASigFromRawSig(raw, der), 0);
    return der;
}

TEST_F(CFileCertificateTest, SignHashAsksForTheBufferThenSignsWithTheKeyFile)
{
    const Bytes digest = sha256Of("client authentication");
    // An RSA-2048 signature fills 2048 / 8 = 256 bytes. A raw P-256 one takes 2 * 32 = 64 and a
    // P-384 one 2 * 48 = 96, but a null buffer is told 72 and 104, which is room for the longest
    // DER form: for P-256, 2 + 2 * (2 + 33) = 72. PKCS#1 asked of the ec384 key is accepted, and
    // the result is still r || s.
    const struct {
        const char* fixture;
        eRSAPaddingType padding;
        unsigned int size;      // what a null buffer is told
        unsigned int written;   // length of the signature made
        int verifyPadding;
    } cases[] = {
        {"rsa2048", RSA_PADDING_TYPE_PKCS1, 256, 256, RSA_PKCS1_PADDING},
        {"rsa2048", RSA_PADDING_TYPE_PSS, 256, 256, RSA_PKCS1_PSS_PADDING},
        {"ec256", RSA_PADDING_TYPE_NONE, 72, 64, 0},
        {"ec384", RSA_PADDING_TYPE_PKCS1, 104, 96, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " padding " + std::to_string(c.padding));
        auto cert = Make(c.fixture);
        unsigned int length = 0;
        EXPECT_EQ(cert->SignHash(digest.data(), 32, nullptr, length, HASH_ALG_SHA256, c.padding),
                  CERTIFICATE_ERROR_INSUFFICIENT_BUFFER);
        EXPECT_EQ(length, c.size);
        Bytes signature(length);
        ASSERT_EQ(cert->SignHash(digest.data(), 32, signature.data(), length, HASH_ALG_SHA256, c.padding), 0);
        EXPECT_EQ(length, c.written);
        // Drops the unused tail, for ec256 from 72 bytes to 64; the raw form carries no length of
        // its own, so extra bytes would be taken as part of the signature.
        signature.resize(length);
        // Padding 0 marks the EC rows, as neither RSA constant is 0; those signatures are turned
        // into DER before OpenSSL sees them.
        const Bytes checked = c.verifyPadding == 0 ? ecdsaDer(signature) : signature;
        EXPECT_TRUE(VerifiesDigest(c.fixture, digest, checked, c.verifyPadding));
    }
    // A raw RSA operation needs a block of the key's size.
    auto rsa = Make("rsa2048");
    unsigned int length = 256;
    Bytes signature(length);
    EXPECT_EQ(rsa->SignHash(digest.data(), 32, signature.data(), length, HASH_ALG_SHA256, RSA_PADDING_TYPE_NONE),
              CERTIFICATE_ERROR_SIGN_FAILED);
    EXPECT_TRUE(logged("Digest is not of the expected size for RSA signing"));
    EXPECT_EQ(rsa->SignHash(nullptr, 32, signature.data(), length, HASH_ALG_SHA256, RSA_PADDING_TYPE_PKCS1),
              CERTIFICATE_ERROR_BAD_PARAMETER);
    // The size query in the loop passes length 0; a null buffer with a length that claims room is
    // an error of its own.
    EXPECT_EQ(rsa->SignHash(digest.data(), 32, nullptr, length, HASH_ALG_SHA256, RSA_PADDING_TYPE_PKCS1),
              CERTIFICATE_ERROR_NULL_POINTER);
}

TEST_F(CFileCertificateTest, HashAndSignDataSignsWhatTheOtherSideVerifies)
{
    const std::string data = "the data the gateway asks to be signed";
    for (const char* fixture : {"rsa2048", "ec256", "ec521"}) {
        SCOPED_TRACE(fixture);
        auto cert = Make(fixture);
        unsigned int length = 0;
        EXPECT_EQ(cert->HashAndSignData(reinterpret_cast<const unsigned char*>(data.data()),
                                        static_cast<unsigned int>(data.size()), nullptr, length, HASH_ALG_SHA256,
                                        RSA_PADDING_TYPE_PKCS1),
                  CERTIFICATE_ERROR_INSUFFICIENT_BUFFER);
        Bytes signature(length);
        ASSERT_EQ(cert->HashAndSignData(reinterpret_cast<const unsigned char*>(data.data()),
                                        static_cast<unsigned int>(data.size()), signature.data(), length,
                                        HASH_ALG_SHA256, RSA_PADDING_TYPE_PKCS1),
                  0);
        signature.resize(length);
        const bool ec = std::string(fixture).rfind("ec", 0) == 0;
        EXPECT_TRUE(VerifiesDigest(fixture, sha256Of(data), ec ? ecdsaDer(signature) : signature,
                                   ec ? 0 : RSA_PKCS1_PADDING));
    }
}

// The padding asked for is the padding used: PSS is PSS, and a padding that cannot apply
// (none, or PSS with an EC key) is refused rather than replaced.
TEST_F(CFileCertificateTest, HashAndSignDataKeepsToThePaddingAskedFor)
{
    const std::string data = "the data the gateway asks to be signed";
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    const auto size = static_cast<unsigned int>(data.size());
    auto rsa = Make("rsa2048");
    unsigned int length = 256;
    Bytes signature(length);
    ASSERT_EQ(rsa->HashAndSignData(bytes, size, signature.data(), length, HASH_ALG_SHA256, RSA_PADDING_TYPE_PSS), 0);
    signature.resize(length);
    EXPECT_TRUE(VerifiesDigest("rsa2048", sha256Of(data), signature, RSA_PKCS1_PSS_PADDING));
    // The same signature must fail as PKCS#1, which shows that the check above can tell the two
    // paddings apart.
    EXPECT_FALSE(VerifiesDigest("rsa2048", sha256Of(data), signature, RSA_PKCS1_PADDING));

    // length is both input and output and the signature was resized, so both go back to full size;
    // the refusal below then cannot come from a short buffer.
    length = 256;
    signature.assign(length, 0);
    EXPECT_EQ(rsa->HashAndSignData(bytes, size, signature.data(), length, HASH_ALG_SHA256, RSA_PADDING_TYPE_NONE),
              CERTIFICATE_ERROR_BAD_PARAMETER);
    auto ec = Make("ec256");
    length = 64;
    EXPECT_EQ(ec->HashAndSignData(bytes, size, signature.data(), length, HASH_ALG_SHA256, RSA_PADDING_TYPE_PSS),
              CERTIFICATE_ERROR_BAD_PARAMETER);
}

TEST_F(CFileCertificateTest, KeyFileFailuresAreToldApart)
{
    CertFactory& f = Certs();
    const std::string encrypted = f.File("file-cert-encrypted.key");
    ASSERT_EQ(CertFactory::RunOpenssl({"pkey", "-in", f.Get("rsa2048")->keyPath, "-aes256", "-passout",
                                       "pass:right", "-out", encrypted}),
              0);
    const Bytes digest = sha256Of("x");
    // A key that parses but belongs to another certificate fails the match with the certificate,
    // while text that is no key fails in reading; a missing password and a wrong one share a
    // status.
    const struct {
        const char* name;
        std::string keyText;
        const char* password;
        long status;
    } cases[] = {
        {"plain key", ReadText(f.Get("rsa2048")->keyPath), nullptr, 0},
        {"encrypted without password", ReadText(encrypted), nullptr, CERTIFICATE_ERROR_BAD_PASSWORD},
        {"encrypted with a wrong password", ReadText(encrypted), "wrong", CERTIFICATE_ERROR_BAD_PASSWORD},
        {"encrypted with its password", ReadText(encrypted), "right", 0},
        {"another certificate's key", ReadText(f.Get("rsa4096")->keyPath), nullptr,
         CERTIFICATE_ERROR_PRIVKEY_VERIFY_FAILED},
        {"not a key", "garbage\n", nullptr, CERTIFICATE_ERROR_PROVIDER_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cert = Make("rsa2048", c.keyText);
        cert->SetPassword(c.password);
        unsigned int length = 256;
        Bytes signature(length);
        EXPECT_EQ(cert->SignHash(digest.data(), 32, signature.data(), length, HASH_ALG_SHA256, RSA_PADDING_TYPE_PKCS1),
                  c.status);
    }
    auto missing = Make("rsa2048");
    // The file goes after the object is built, which shows that getPrivateKey reads it at the call
    // and does not fall back on a copy from construction.
    ASSERT_EQ(::unlink(missing->GetKeyPath().c_str()), 0);
    EVP_PKEY* key = nullptr;
    EXPECT_EQ(missing->getPrivateKey(key), CERTIFICATE_ERROR_PROVIDER_ERROR);
    EXPECT_TRUE(logged("BIO_new_file failed on"));
    // getPrivateKey wants a null pointer as its output, so a key the caller already holds is not
    // overwritten and lost. notNull stays the owner; given merely points at it.
    const EvpPkeyPtr notNull(EVP_PKEY_new());
    EVP_PKEY* given = notNull.get();
    EXPECT_EQ(missing->getPrivateKey(given), CERTIFICATE_ERROR_BAD_PARAMETER);
}

TEST_F(CFileCertificateTest, CertificateWithoutKeyFileReadsAsServerCertificate)
{
    X509Ptr x509 = fileCertX509("eku_client");
    long rc = -1;
    CFileCertificate cert(rc, CERT_STORE_PEM_MACHINE, x509.get());
    ASSERT_EQ(rc, 0);
    eCertType type = CERT_TYPE_UNKNOWN;
    EXPECT_EQ(cert.GetCertType(type), 0);
    EXPECT_EQ(type, CERT_TYPE_SERVER);
    CERT_PROPERTIES* properties = nullptr;
    ASSERT_EQ(cert.GetProperties(properties), 0);
    EXPECT_EQ(properties->certType, CERT_TYPE_SERVER);
    cert.FreeProperties(properties);
    EXPECT_EQ(cert.GetStoreType(), CERT_STORE_PEM_MACHINE);
    EXPECT_EQ(cert.DeleteFromStore(), CERTIFICATE_ERROR_NOT_IMPLEMENTED);

    CFileCertificate empty(rc, CERT_STORE_PEM_USER);
    unsigned int reasons = 0;
    EXPECT_EQ(empty.Verify(CERT_CONTEXT_SSL, false, "x", reasons), CERTIFICATE_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(empty.Open(0, nullptr), CERTIFICATE_ERROR_BAD_PARAMETER);
    std::list<std::string> names;
    EXPECT_EQ(empty.GetCNList(names), CERTIFICATE_ERROR_NULL_POINTER);
    EXPECT_EQ(empty.SetTrusted(nullptr), CERTIFICATE_ERROR_BAD_PARAMETER);
}

TEST_F(CFileCertificateTest, StrictModeRefusesChainsThatAreNotFipsCompliant)
{
    const struct {
        const char* anchor;
        const char* host;
        long status;
        unsigned int reasons;
    } cases[] = {
        {"rsa2048", "rsa2048.example.com", 0, 0},
        // Below the security level as well as FIPS policy.
        {"rsa1024", "rsa1024.example.com", CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT,
         CertConfirmReason::NOT_FIPS_COMPLIANT | CertConfirmReason::KEY_TOO_SHORT},
    };
    StrictModeScope strict;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.anchor);
        // Each row must find just its own anchor, so what the row before left in the store goes
        // first.
        std::filesystem::remove_all(Folder(CERT_STORE_PEM_USER, ""));
        // The certificate verified below is its own anchor, so missing trust adds no reason, and
        // what remains in reasons comes from the certificate's key.
        PutCert(CERT_STORE_PEM_USER, "ca/", c.anchor, "anchor.pem");
        auto store = Open(CERT_STORE_PEM_USER);
        const auto& der = Certs().Get(c.anchor)->der;
        unsigned int reasons = 0;
        EXPECT_EQ(store->VerifyServerCertificate(static_cast<unsigned int>(der.size()), der.data(), CERT_CONTEXT_SSL,
                                                 c.host, reasons, CERT_VERIFY_REVOCATION_DEFAULT, false),
                  c.status);
        EXPECT_EQ(reasons, c.reasons);
    }
    EXPECT_TRUE(logged("COpenSSLCertificate::IsFIPSCompliant reason 0x"));
}

TEST_F(CFileCertificateTest, ConcurrentVerificationsKeepTheirOwnReasons)
{
    // Each verification's reasons travel with its own OpenSSL context: threads verifying
    // different certificates at once never see each other's.
    const struct {
        const char* fixture;
        unsigned int reasons;
    } cases[] = {
        {"expired", CertConfirmReason::UNTRUSTED_SOURCE | CertConfirmReason::EXPIRED},
        {"notyet", CertConfirmReason::UNTRUSTED_SOURCE | CertConfirmReason::NOT_YET_VALID},
        {"rsa2048", CertConfirmReason::UNTRUSTED_SOURCE},
        {"san", 0},
    };
    // san alone is the anchor, so the other rows add UNTRUSTED_SOURCE. The masks differ from row
    // to row, so a bit picked up from another thread, such as EXPIRED in the notyet row, shows as
    // a mismatch.
    X509Ptr anchor = fileCertX509("san");
    std::vector<const Bytes*> ders;  // made before the threads start
    for (const auto& c : cases) ders.push_back(&Certs().Get(c.fixture)->der);
    std::vector<int> wrong(std::size(cases), 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < std::size(cases); ++i) {
        // i is copied because the loop goes on changing it; the rest is captured by reference and
        // outlives the threads, which are joined before the test ends.
        threads.emplace_back([&, i] {
            const Bytes& der = *ders[i];
            for (int round = 0; round < 50; ++round) {
                long rc = -1;
                CFileCertificate cert(rc, CERT_STORE_PEM_USER);
                const X509StackPtr anchors(sk_X509_new_null());
                // Freeing a stack drops one reference to the anchor. Without this extra one the
                // shared X509 would be freed while other threads still use it.
                X509_up_ref(anchor.get());
                sk_X509_push(anchors.get(), anchor.get());  // the stack's reference now
                const bool ok = rc == 0 && cert.Open(static_cast<unsigned int>(der.size()), der.data()) == 0 &&
                                cert.SetTrusted(anchors.get()) == 0;
                unsigned int reasons = 0;
                cert.Verify(CERT_CONTEXT_IPSEC, false, nullptr, reasons);
                if (!ok || reasons != cases[i].reasons) ++wrong[i];
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(wrong[i], 0) << cases[i].fixture;
}

}  // namespace
