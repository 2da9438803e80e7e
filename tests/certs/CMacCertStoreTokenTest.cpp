// The smart-card store over SoftHSM2 tokens made at test time: which identities it lists,
// signatures made on the token with the PIN asked through the certificate-password path,
// a wrong PIN, how long a token's login lasts (listings meanwhile included), and tokens
// added or removed after they were listed. The tests on SoftHSM2 tokens run with SoftHSM2
// loaded by its path and through the store's default module, p11-kit's proxy.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "certs/ApiCert.h"
#include "certs/CCertificate.h"
#include "certs/CCollectiveCertStore.h"
#include "certs/CMacCertStore.h"
#include "certs/CMacCertificate.h"
#include "certs/CertFixtures.h"
#include "certs/CertObj.h"
#include "certs/CertStatusCodes.h"
#include "certs/SoftHsmTokenSupport.h"
#include "common/LogTestSupport.h"
#include "common/TempDir.h"
#include "platform/CTokenIdentity.h"
#include "platform/OpenSSLPtr.h"

namespace {

using softhsm_test::SoftHsmTokens;

struct Listing
{
    CCertStore::CertList certs;
    ~Listing()
    {
        for (CCertificate* cert : certs) delete cert;
    }
};

std::vector<unsigned char> digestOf(const EVP_MD* md, const std::string& text)
{
    std::vector<unsigned char> digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &length, md, nullptr);
    digest.resize(length);
    return digest;
}

// Whether signature is the certificate key's signature of digest (RSA with the padding
// given, EC as raw r || s).
bool verifies(const certtest::CertFixture& fixture, const std::vector<unsigned char>& digest, const EVP_MD* md,
              int padding, std::vector<unsigned char> signature)
{
    const unsigned char* cursor = fixture.der.data();
    X509Ptr cert(d2i_X509(nullptr, &cursor, static_cast<long>(fixture.der.size())));
    EVP_PKEY* key = cert ? X509_get0_pubkey(cert.get()) : nullptr;
    if (key == nullptr) return false;
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_EC) {
        const size_t half = signature.size() / 2;
        EcdsaSigPtr sig(ECDSA_SIG_new());
        BIGNUM* r = BN_bin2bn(signature.data(), static_cast<int>(half), nullptr);
        BIGNUM* s = BN_bin2bn(signature.data() + half, static_cast<int>(half), nullptr);
        ECDSA_SIG_set0(sig.get(), r, s);
        unsigned char* der = nullptr;
        const int length = i2d_ECDSA_SIG(sig.get(), &der);
        OpenSSLMallocPtr<unsigned char> owned(der);
        signature.assign(der, der + length);
    }
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) return false;
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding);
        EVP_PKEY_CTX_set_signature_md(ctx.get(), md);
        if (padding == RSA_PKCS1_PSS_PADDING) EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), RSA_PSS_SALTLEN_DIGEST);
    }
    return EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(), digest.size()) == 1;
}

// Client certificates issued by a CA (listings of client certificates leave self-signed ones out).
void defineTokenClients()
{
    static const bool defined = [] {
        const std::vector<std::string> ext{"basicConstraints = CA:FALSE", "keyUsage = digitalSignature",
                                           "extendedKeyUsage = clientAuth"};
        certtest::CertFactory& f = certtest::StandardCerts();
        f.Define({"tok_client_rsa", "rsa:2048", "", "/CN=rsa.card.example.com", "intermediate", ext});
        f.Define({"tok_client_ec", "ec:P-256", "", "/CN=ec.card.example.com", "intermediate", ext});
        return true;
    }();
    (void)defined;
}

// The openssl command line's SHA-1 fingerprint of a fixture, without separators.
std::string thumbprintOf(const std::string& fixture)
{
    std::string text = certtest::StandardCerts().X509Field(fixture, {"-fingerprint", "-sha1"});
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == ':' || c == '\n'; }), text.end());
    return text;
}

std::shared_ptr<CertObj> objectOf(const ApiCert::CertObjList& list, const std::string& fixture)
{
    const std::string thumbprint = thumbprintOf(fixture);
    for (const std::shared_ptr<CertObj>& object : list) {
        if (object->getCertThumbprint() == thumbprint) return object;
    }
    return nullptr;
}

class MacCertStoreTokenTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        startLog();
        if (!SoftHsmTokens::Available()) GTEST_SKIP() << "SoftHSM2 or pkcs11-tool is not installed";
        m_tokens = std::make_unique<SoftHsmTokens>();
    }
    void TearDown() override
    {
        CCollectiveCertStore::SetStoreFactory({});
        m_store.reset();  // the module goes with the last store, before its token folder
        m_tokens.reset();
        CapturedLogTest::TearDown();
    }

    static certtest::CertFactory& Certs() { return certtest::StandardCerts(); }

    void addToken(const std::string& label, const std::string& fixture, const std::string& id = "01")
    {
        const certtest::CertFixture* f = Certs().Get(fixture);
        ASSERT_NE(f, nullptr);
        ASSERT_TRUE(m_tokens->InitToken(label));
        ASSERT_TRUE(m_tokens->AddIdentity(label, f->certPath, f->keyPath, id));
    }

    CMacCertStore& store(uint32_t bits = CERT_STORE_MAC_SCARD)
    {
        CMacCertStore::Locations locations;
        locations.tokenModule = m_module;
        locations.identityFolder = m_home.Path("identities");
        long rc = -1;
        m_store = std::make_unique<CMacCertStore>(rc, "", bits, locations);
        EXPECT_EQ(rc, 0);
        return *m_store;
    }

    // The collective store opens this test's smart-card store and user store (an empty identity
    // folder), as an application's listing and a look-up by thumbprint reach them.
    void useTokenStores()
    {
        const std::string folder = m_home.Path("identities");
        CCollectiveCertStore::SetStoreFactory(
            [folder, module = m_module](uint32_t bit, const std::string& user, std::unique_ptr<CCertStore>& out) -> long {
                if (bit != CERT_STORE_MAC_SCARD && bit != CERT_STORE_MAC) return CERTSTORE_ERROR_NOT_IMPLEMENTED;
                CMacCertStore::Locations locations;
                locations.tokenModule = module;
                locations.identityFolder = folder;
                long status = 0;
                auto made = std::make_unique<CMacCertStore>(status, user, bit, locations);
                if (status == 0) out = std::move(made);
                return status;
            });
    }

    // The one identity the store lists.
    CMacCertificate* only(Listing& listing)
    {
        EXPECT_EQ(m_store->Enumerate(CERT_TYPE_CLIENT, listing.certs), 0);
        EXPECT_EQ(listing.certs.size(), 1U);
        return listing.certs.empty() ? nullptr : static_cast<CMacCertificate*>(listing.certs.front());
    }

    long sign(CMacCertificate& cert, const std::vector<unsigned char>& digest, eHashAlg hash, eRSAPaddingType padding,
              std::vector<unsigned char>& signature)
    {
        unsigned int length = 0;
        EXPECT_EQ(cert.SignHash(digest.data(), static_cast<unsigned int>(digest.size()), nullptr, length, hash,
                                padding),
                  CERTIFICATE_ERROR_INSUFFICIENT_BUFFER);
        signature.assign(length, 0);
        const long rc = cert.SignHash(digest.data(), static_cast<unsigned int>(digest.size()), signature.data(),
                                      length, hash, padding);
        signature.resize(rc == 0 ? length : 0);
        return rc;
    }

    // A SHA-256 signature in the key's form: RSA padded PKCS#1 here, EC over the digest as it is.
    long signAnyKey(CCertificate& cert, const std::vector<unsigned char>& digest)
    {
        std::string algorithms;
        bool modern = false;
        eRSADigestFormat format = RSA_DIGEST_FORMAT_NOT_APPLICABLE;
        cert.GetClientSignCapabilities(algorithms, modern, format);
        const eRSAPaddingType padding =
            format == RSA_DIGEST_FORMAT_NOT_APPLICABLE ? RSA_PADDING_TYPE_NONE : RSA_PADDING_TYPE_PKCS1;
        std::vector<unsigned char> signature;
        return sign(static_cast<CMacCertificate&>(cert), digest, HASH_ALG_SHA256, padding, signature);
    }

    // The certificates (DER, sorted) of a listing of the store.
    std::vector<std::vector<unsigned char>> listedCerts()
    {
        Listing listing;
        std::vector<std::vector<unsigned char>> ders;
        if (m_store->Enumerate(CERT_TYPE_CLIENT, listing.certs) != 0) return ders;
        for (CCertificate* cert : listing.certs) {
            unsigned char* der = nullptr;
            unsigned int length = 0;
            if (cert->GetCertDERAlloc(length, der) != 0) continue;
            ders.emplace_back(der, der + length);
            delete[] der;
        }
        std::sort(ders.begin(), ders.end());
        return ders;
    }

    // The certificates (DER, sorted) of those fixtures.
    static std::vector<std::vector<unsigned char>> fixtures(const std::vector<std::string>& names)
    {
        std::vector<std::vector<unsigned char>> ders;
        for (const std::string& name : names) ders.push_back(Certs().Get(name)->der);
        std::sort(ders.begin(), ders.end());
        return ders;
    }

    TempDir m_home;
    std::unique_ptr<SoftHsmTokens> m_tokens;
    std::unique_ptr<CMacCertStore> m_store;
    // The module the stores load: SoftHSM2 by its path, or (empty) the store's default.
    std::string m_module = SoftHsmTokens::ModulePath();
};

// How the store reaches SoftHSM2: by the module's path, or through its default module,
// p11-kit's proxy, where SoftHSM2 is registered (as the softhsm2 package does).
enum class TokenModule { BY_PATH, DEFAULT };

[[maybe_unused]] void PrintTo(TokenModule module, std::ostream* out)
{
    *out << (module == TokenModule::DEFAULT ? "the default module" : "SoftHSM2 by its path");
}

class MacCertStoreTokenModuleTest : public MacCertStoreTokenTest, public testing::WithParamInterface<TokenModule>
{
protected:
    void SetUp() override
    {
        MacCertStoreTokenTest::SetUp();
        if (IsSkipped() || GetParam() != TokenModule::DEFAULT) return;
        if (!SoftHsmTokens::RegisteredWithP11Kit()) GTEST_SKIP() << "SoftHSM2 is not registered with p11-kit";
        m_module.clear();
    }
};

INSTANTIATE_TEST_SUITE_P(Modules, MacCertStoreTokenModuleTest,
                         testing::Values(TokenModule::BY_PATH, TokenModule::DEFAULT),
                         [](const testing::TestParamInfo<TokenModule>& info) {
                             return info.param == TokenModule::DEFAULT ? std::string("DefaultModule")
                                                                       : std::string("ByPath");
                         });

TEST_P(MacCertStoreTokenModuleTest, TokenIdentityIsListedOnceBySmartCardStoreAndNotByUserStore)
{
    addToken("first", "rsa2048");
    addToken("second", "rsa2048", "02");  // the same identity on a second card
    addToken("third", "ec256");

    Listing listing;
    ASSERT_EQ(store().Enumerate(CERT_TYPE_CLIENT, listing.certs), 0);
    ASSERT_EQ(listing.certs.size(), 2U);
    std::vector<std::vector<unsigned char>> ders;
    for (CCertificate* cert : listing.certs) {
        bool fromCard = false;
        EXPECT_EQ(cert->FromSmartcard(fromCard), 0);
        EXPECT_TRUE(fromCard);
        EXPECT_EQ(cert->GetStoreType(), CERT_STORE_MAC_SCARD);
        unsigned char* der = nullptr;
        unsigned int length = 0;
        ASSERT_EQ(cert->GetCertDERAlloc(length, der), 0);
        ders.emplace_back(der, der + length);
        delete[] der;
    }
    // Tokens are listed in the order their slots come, which the module does not fix.
    std::vector<std::vector<unsigned char>> expected{Certs().Get("rsa2048")->der, Certs().Get("ec256")->der};
    std::sort(ders.begin(), ders.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ders, expected);
    EXPECT_TRUE(logged("Duplicate identity found on token"));

    Listing user;
    EXPECT_EQ(store(CERT_STORE_MAC).Enumerate(CERT_TYPE_CLIENT, user.certs), CERTSTORE_ERROR_CERT_NOT_FOUND);
    EXPECT_TRUE(user.certs.empty());
}

TEST_P(MacCertStoreTokenModuleTest, PinIsAskedForThroughThePasswordPathAndWipedAfterItsLogin)
{
    addToken("card", "rsa2048");
    store();
    Listing listing;
    CMacCertificate* cert = only(listing);
    ASSERT_NE(cert, nullptr);
    const std::vector<unsigned char> digest = digestOf(EVP_sha256(), "to be signed");
    std::vector<unsigned char> signature;

    // No PIN yet: the caller is to ask for the certificate's password.
    EXPECT_EQ(sign(*cert, digest, HASH_ALG_SHA256, RSA_PADDING_TYPE_PKCS1, signature),
              CERTIFICATE_ERROR_BAD_PASSWORD);
    EXPECT_TRUE(logged("needs its PIN"));
    // A wrong PIN is refused by the token, and not tried again.
    EXPECT_EQ(cert->SetPassword("000000"), 0);
    EXPECT_EQ(sign(*cert, digest, HASH_ALG_SHA256, RSA_PADDING_TYPE_PKCS1, signature),
              CERTIFICATE_ERROR_BAD_PASSWORD);
    EXPECT_TRUE(logged("refused the PIN"));
    EXPECT_EQ(sign(*cert, digest, HASH_ALG_SHA256, RSA_PADDING_TYPE_PKCS1, signature),
              CERTIFICATE_ERROR_BAD_PASSWORD);
    // The right one logs in; the token stays logged in for the next signatures of this
    // certificate.
    EXPECT_EQ(cert->SetPassword(softhsm_test::USER_PIN), 0);
    ASSERT_EQ(sign(*cert, digest, HASH_ALG_SHA256, RSA_PADDING_TYPE_PKCS1, signature), 0);
    EXPECT_TRUE(verifies(*Certs().Get("rsa2048"), digest, EVP_sha256(), RSA_PKCS1_PADDING, signature));
    EXPECT_EQ(sign(*cert, digest, HASH_ALG_SHA256, RSA_PADDING_TYPE_PKCS1, signature), 0);
    EXPECT_FALSE(logged(softhsm_test::USER_PIN));
}

// A login belongs to the token: another identity of the token signs without the PIN after the
// certificate that logged in is gone; once no certificate of the token is held, the token is
// logged out (the module, its slot list and sessions stay meanwhile).
TEST_P(MacCertStoreTokenModuleTest, LoginLastsWhileAnyCertificateOfTheTokenIsHeld)
{
    addToken("card", "rsa2048");
    const certtest::CertFixture* second = Certs().Get("ec256");
    ASSERT_TRUE(m_tokens->AddIdentity("card", second->certPath, second->keyPath, "02"));
    store();
    const std::vector<unsigned char> digest = digestOf(EVP_sha256(), "one login");
    std::vector<unsigned char> signature;
    // RSA keys pad PKCS#1 here, EC keys take the digest as it is.
    const auto signs = [&](CCertificate* cert) {
        std::string algorithms;
        bool modern = false;
        eRSADigestFormat format = RSA_DIGEST_FORMAT_NOT_APPLICABLE;
        cert->GetClientSignCapabilities(algorithms, modern, format);
        const eRSAPaddingType padding =
            format == RSA_DIGEST_FORMAT_NOT_APPLICABLE ? RSA_PADDING_TYPE_NONE : RSA_PADDING_TYPE_PKCS1;
        return sign(*static_cast<CMacCertificate*>(cert), digest, HASH_ALG_SHA256, padding, signature);
    };
    auto first = std::make_unique<Listing>();
    ASSERT_EQ(m_store->Enumerate(CERT_TYPE_CLIENT, first->certs), 0);
    ASSERT_EQ(first->certs.size(), 2U);
    CCertificate* loggingIn = first->certs.front();
    loggingIn->SetPassword(softhsm_test::USER_PIN);
    ASSERT_EQ(signs(loggingIn), 0);
    first->certs.pop_front();
    delete loggingIn;
    EXPECT_EQ(signs(first->certs.front()), 0);

    // The last certificate of the token goes: the token is logged out. A certificate made
    // from the same identity, without relisting the slots, needs the PIN again.
    std::shared_ptr<const CTokenIdentity> identity =
        static_cast<CMacCertificate*>(first->certs.front())->TokenIdentity();
    ASSERT_NE(identity, nullptr);
    first.reset();
    long rc = -1;
    CMacCertificate again(rc, CERT_STORE_MAC_SCARD, identity);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(signs(&again), CERTIFICATE_ERROR_BAD_PASSWORD);
}

// Listing the smart-card store again ends no login that a held certificate relies on: not an
// application's listing, nor the agent's expiry request looking a certificate up by thumbprint.
// Both identities of the token sign after one PIN; once nothing of the token is held, the token
// is logged out.
TEST_P(MacCertStoreTokenModuleTest, ListingsWhileACertificateIsHeldKeepItsTokensLogin)
{
    defineTokenClients();
    addToken("card", "tok_client_rsa", "01");
    const certtest::CertFixture* second = Certs().Get("tok_client_ec");
    ASSERT_TRUE(m_tokens->AddIdentity("card", second->certPath, second->keyPath, "02"));
    useTokenStores();
    const std::string text = "signed after one PIN";
    const std::vector<unsigned char> data(text.begin(), text.end());
    const std::vector<unsigned char> digest = digestOf(EVP_sha256(), text);
    std::vector<unsigned char> signature;

    auto api = std::make_unique<ApiCert>();
    ApiCert::CertObjList held = api->getCertList("All");
    ASSERT_EQ(held.size(), 2U);
    std::shared_ptr<CertObj> first = objectOf(held, "tok_client_rsa");
    std::shared_ptr<CertObj> other = objectOf(held, "tok_client_ec");
    ASSERT_TRUE(first && other);
    first->setCertPin(softhsm_test::USER_PIN);
    ASSERT_EQ(first->HashAndSignData(data, signature, HASH_ALG_SHA256), 0);

    // While the first is held: the application lists again, and the expiry request opens the
    // other by its thumbprint (as SCEPIfc does) and lets it go.
    {
        const ApiCert::CertObjList again = api->getCertList("All");
        EXPECT_EQ(again.size(), 2U);
        EXPECT_NE(objectOf(again, "tok_client_rsa"), nullptr);
        EXPECT_NE(objectOf(again, "tok_client_ec"), nullptr);
    }
    {
        CertObj lookedUp(thumbprintOf("tok_client_ec"), CERT_OBJ_TYPE_CLIENT, false);
        ASSERT_EQ(lookedUp.GetLastResult(), 0);
        EXPECT_EQ(lookedUp.GetStoreType(), CERT_STORE_MAC_SCARD);
        EXPECT_GT(lookedUp.getDaysUntilExpired(), 0);
    }
    const struct
    {
        CertObj* object;
        const char* fixture;
        int padding;
    } signers[] = {{first.get(), "tok_client_rsa", RSA_PKCS1_PADDING}, {other.get(), "tok_client_ec", 0}};
    for (const auto& signer : signers) {
        SCOPED_TRACE(signer.fixture);
        ASSERT_EQ(signer.object->HashAndSignData(data, signature, HASH_ALG_SHA256), 0);
        EXPECT_TRUE(verifies(*Certs().Get(signer.fixture), digest, EVP_sha256(), signer.padding, signature));
    }

    // Nothing of the token is held any more: it is logged out. A certificate made from the same
    // identity, without listing the slots again, needs the PIN.
    std::shared_ptr<const CTokenIdentity> identity =
        static_cast<CMacCertificate*>(first->getClientCertificate())->TokenIdentity();
    ASSERT_NE(identity, nullptr);
    first.reset();
    other.reset();
    held.clear();
    api.reset();
    long rc = -1;
    CMacCertificate again(rc, CERT_STORE_MAC_SCARD, identity);
    ASSERT_EQ(rc, 0);
    CertObj borrowed(&again, CERT_OBJ_TYPE_CLIENT, false);
    EXPECT_EQ(borrowed.HashAndSignData(data, signature, HASH_ALG_SHA256), CERTIFICATE_ERROR_BAD_PASSWORD);
}

// Tokens put in while a certificate is held: while no held token is logged in, the next
// listing shows the new token; while one is, a listing keeps that login, and the first listing
// after the last holder is gone shows the token put in meanwhile.
TEST_P(MacCertStoreTokenModuleTest, TokenPutInWhileALoginIsHeldIsListedOnceTheLastHolderIsGone)
{
    addToken("first", "rsa2048");
    store();
    auto held = std::make_unique<Listing>();
    CMacCertificate* cert = only(*held);
    ASSERT_NE(cert, nullptr);
    // A card put in now (SoftHSM2 sees only tokens made through the module it runs).
    const auto putIn = [&](const std::string& label, const std::string& fixture) {
        const certtest::CertFixture* f = Certs().Get(fixture);
        return SoftHsmTokens::InsertToken(label) && m_tokens->AddIdentity(label, f->certPath, f->keyPath, "01");
    };
    ASSERT_TRUE(putIn("second", "ec256"));
    EXPECT_EQ(listedCerts(), fixtures({"rsa2048", "ec256"}));

    cert->SetPassword(softhsm_test::USER_PIN);
    const std::vector<unsigned char> digest = digestOf(EVP_sha256(), "one login");
    std::vector<unsigned char> signature;
    ASSERT_EQ(sign(*cert, digest, HASH_ALG_SHA256, RSA_PADDING_TYPE_PKCS1, signature), 0);
    ASSERT_TRUE(putIn("third", "ec384"));
    // The listing keeps the login: it answers from the slots as they were at the login.
    EXPECT_EQ(listedCerts(), fixtures({"rsa2048", "ec256"}));
    EXPECT_EQ(sign(*cert, digest, HASH_ALG_SHA256, RSA_PADDING_TYPE_PKCS1, signature), 0);

    held.reset();
    EXPECT_EQ(listedCerts(), fixtures({"rsa2048", "ec256", "ec384"}));
}

// Identities sign from any thread: two certificates of one token sign on threads of their own
// while a third thread lists the store again and again, all after one PIN.
TEST_P(MacCertStoreTokenModuleTest, SignaturesOnTwoThreadsOutlastListingsOnAThird)
{
    addToken("card", "rsa2048");
    const certtest::CertFixture* second = Certs().Get("ec256");
    ASSERT_TRUE(m_tokens->AddIdentity("card", second->certPath, second->keyPath, "02"));
    store();
    Listing held;
    ASSERT_EQ(m_store->Enumerate(CERT_TYPE_CLIENT, held.certs), 0);
    ASSERT_EQ(held.certs.size(), 2U);
    const std::vector<unsigned char> digest = digestOf(EVP_sha256(), "from any thread");
    held.certs.front()->SetPassword(softhsm_test::USER_PIN);
    ASSERT_EQ(signAnyKey(*held.certs.front(), digest), 0);

    constexpr int ROUNDS = 4;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (CCertificate* cert : held.certs) {
        threads.emplace_back([&, cert] {
            for (int round = 0; round < ROUNDS; ++round) {
                if (signAnyKey(*cert, digest) != 0) ++failures;
            }
        });
    }
    threads.emplace_back([&] {
        for (int round = 0; round < ROUNDS; ++round) {
            Listing again;
            if (m_store->Enumerate(CERT_TYPE_CLIENT, again.certs) != 0 || again.certs.size() != 2U) ++failures;
        }
    });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    // Every listing has run: the login outlasted them all.
    for (CCertificate* cert : held.certs) EXPECT_EQ(signAnyKey(*cert, digest), 0);
}

TEST_P(MacCertStoreTokenModuleTest, KeysSignOnTheTokenInEveryFormTheyOffer)
{
    const struct
    {
        const char* fixture;
        eHashAlg hash;
        eRSAPaddingType padding;
        const EVP_MD* md;
        int opensslPadding;
    } cases[] = {
        {"rsa2048", HASH_ALG_SHA256, RSA_PADDING_TYPE_PKCS1, EVP_sha256(), RSA_PKCS1_PADDING},
        {"rsa2048", HASH_ALG_SHA512, RSA_PADDING_TYPE_PKCS1, EVP_sha512(), RSA_PKCS1_PADDING},
        {"rsa2048", HASH_ALG_SHA384, RSA_PADDING_TYPE_PSS, EVP_sha384(), RSA_PKCS1_PSS_PADDING},
        {"ec256", HASH_ALG_SHA256, RSA_PADDING_TYPE_NONE, EVP_sha256(), 0},
        {"ec384", HASH_ALG_SHA384, RSA_PADDING_TYPE_NONE, EVP_sha384(), 0},
    };
    addToken("rsa", "rsa2048");
    addToken("ec256", "ec256");
    addToken("ec384", "ec384");
    store();
    Listing listing;
    ASSERT_EQ(m_store->Enumerate(CERT_TYPE_CLIENT, listing.certs), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " hash " + std::to_string(c.hash));
        const certtest::CertFixture* fixture = Certs().Get(c.fixture);
        CMacCertificate* cert = nullptr;
        for (CCertificate* listed : listing.certs) {
            unsigned char* der = nullptr;
            unsigned int length = 0;
            listed->GetCertDERAlloc(length, der);
            if (std::vector<unsigned char>(der, der + length) == fixture->der) {
                cert = static_cast<CMacCertificate*>(listed);
            }
            delete[] der;
        }
        ASSERT_NE(cert, nullptr);
        cert->SetPassword(softhsm_test::USER_PIN);
        const std::vector<unsigned char> digest = digestOf(c.md, "signed on the card");
        std::vector<unsigned char> signature;
        ASSERT_EQ(sign(*cert, digest, c.hash, c.padding, signature), 0);
        EXPECT_TRUE(verifies(*fixture, digest, c.md, c.opensslPadding, signature));
    }
}

TEST_P(MacCertStoreTokenModuleTest, RsaTokenKeySignsTheBlockItsCallerPadded)
{
    addToken("card", "rsa2048");
    store();
    Listing listing;
    CMacCertificate* cert = only(listing);
    ASSERT_NE(cert, nullptr);
    std::string algorithms;
    bool modern = false;
    eRSADigestFormat format = RSA_DIGEST_FORMAT_NOT_APPLICABLE;
    ASSERT_EQ(cert->GetClientSignCapabilities(algorithms, modern, format), 0);
    EXPECT_EQ(algorithms, "RSA+SHA256:RSA+SHA384:RSA+SHA512:RSA-PSS+SHA256:RSA-PSS+SHA384:RSA-PSS+SHA512");
    EXPECT_TRUE(modern);
    EXPECT_EQ(format, RSA_DIGEST_FORMAT_PADDED_DIGEST);

    // A PKCS#1 block of the key's size, padded here, signed raw on the token.
    const std::vector<unsigned char> digest = digestOf(EVP_sha256(), "padded by the caller");
    static const unsigned char sha256Prefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                                 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    // Sized first: GCC 12 misreads an insert after a range constructor as an over-read.
    std::vector<unsigned char> info;
    info.reserve(sizeof(sha256Prefix) + digest.size());
    info.insert(info.end(), std::begin(sha256Prefix), std::end(sha256Prefix));
    info.insert(info.end(), digest.begin(), digest.end());
    std::vector<unsigned char> block(256, 0xFF);
    block[0] = 0x00;
    block[1] = 0x01;
    block[256 - info.size() - 1] = 0x00;
    std::copy(info.begin(), info.end(), block.end() - static_cast<long>(info.size()));
    cert->SetPassword(softhsm_test::USER_PIN);
    std::vector<unsigned char> signature;
    ASSERT_EQ(sign(*cert, block, HASH_ALG_INVALID, RSA_PADDING_TYPE_NONE, signature), 0);
    EXPECT_TRUE(verifies(*Certs().Get("rsa2048"), digest, EVP_sha256(), RSA_PKCS1_PADDING, signature));
}

// The signature forms of a token key come from the token's own mechanisms: without raw RSA
// (CKM_RSA_X_509) the token pads itself, PKCS#1 v1.5 by CKM_RSA_PKCS and PSS by CKM_RSA_PKCS_PSS,
// each offered where the token has it; without ECDSA an EC key offers nothing.
TEST_P(MacCertStoreTokenModuleTest, SignatureFormsFollowTheTokensMechanisms)
{
    const struct
    {
        const char* name;
        const char* config;
        const char* fixture;
        const char* algorithms;
        bool modern;
        eRSADigestFormat format;
    } cases[] = {
        {"every mechanism", "", "rsa2048",
         "RSA+SHA256:RSA+SHA384:RSA+SHA512:RSA-PSS+SHA256:RSA-PSS+SHA384:RSA-PSS+SHA512", true,
         RSA_DIGEST_FORMAT_PADDED_DIGEST},
        {"no raw RSA", "slots.mechanisms = CKM_RSA_PKCS,CKM_RSA_PKCS_PSS,CKM_ECDSA\n", "rsa2048",
         "RSA+SHA256:RSA+SHA384:RSA+SHA512:RSA-PSS+SHA256:RSA-PSS+SHA384:RSA-PSS+SHA512", true,
         RSA_DIGEST_FORMAT_DIGEST_AND_PADDING},
        {"PSS only", "slots.mechanisms = CKM_RSA_PKCS_PSS,CKM_ECDSA\n", "rsa2048",
         "RSA-PSS+SHA256:RSA-PSS+SHA384:RSA-PSS+SHA512", true, RSA_DIGEST_FORMAT_DIGEST_AND_PADDING},
        {"PKCS#1 v1.5 only", "slots.mechanisms = CKM_RSA_PKCS,CKM_ECDSA\n", "rsa2048",
         "RSA+SHA256:RSA+SHA384:RSA+SHA512", false, RSA_DIGEST_FORMAT_DIGEST_AND_PADDING},
        {"no RSA signing", "slots.mechanisms = CKM_ECDSA\n", "rsa2048", "", false,
         RSA_DIGEST_FORMAT_NOT_APPLICABLE},
        {"EC", "", "ec384", "ECDSA+SHA384", true, RSA_DIGEST_FORMAT_NOT_APPLICABLE},
        {"EC without ECDSA", "slots.mechanisms = CKM_RSA_PKCS,CKM_RSA_X_509\n", "ec384", "", false,
         RSA_DIGEST_FORMAT_NOT_APPLICABLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The module reads its configuration when it is loaded: each case loads it anew.
        m_store.reset();
        m_tokens.reset();
        m_tokens = std::make_unique<SoftHsmTokens>(c.config);
        addToken("card", c.fixture);
        store();
        Listing listing;
        CMacCertificate* cert = only(listing);
        ASSERT_NE(cert, nullptr);
        std::string algorithms;
        bool modern = false;
        eRSADigestFormat format = RSA_DIGEST_FORMAT_NOT_APPLICABLE;
        EXPECT_EQ(cert->GetClientSignCapabilities(algorithms, modern, format),
                  *c.algorithms == '\0' ? CERTIFICATE_ERROR_UNEXPECTED : 0);
        EXPECT_EQ(algorithms, c.algorithms);
        EXPECT_EQ(modern, c.modern);
        EXPECT_EQ(format, c.format);
        if (c.format != RSA_DIGEST_FORMAT_DIGEST_AND_PADDING) continue;
        // What is offered signs on that token, padded by the token.
        const struct
        {
            const char* sigalg;
            eRSAPaddingType padding;
            int opensslPadding;
        } forms[] = {
            {"RSA+SHA384", RSA_PADDING_TYPE_PKCS1, RSA_PKCS1_PADDING},
            {"RSA-PSS+SHA384", RSA_PADDING_TYPE_PSS, RSA_PKCS1_PSS_PADDING},
        };
        const std::vector<unsigned char> digest = digestOf(EVP_sha384(), "padded on the card");
        for (const auto& form : forms) {
            if (algorithms.find(form.sigalg) == std::string::npos) continue;
            SCOPED_TRACE(form.sigalg);
            cert->SetPassword(softhsm_test::USER_PIN);
            std::vector<unsigned char> signature;
            ASSERT_EQ(sign(*cert, digest, HASH_ALG_SHA384, form.padding, signature), 0);
            EXPECT_TRUE(verifies(*Certs().Get(c.fixture), digest, EVP_sha384(), form.opensslPadding, signature));
        }
    }
}

// A signature the token refuses (a form it has no mechanism for) is a failed signature, not
// a missing key: the token is still there.
TEST_P(MacCertStoreTokenModuleTest, SignatureTheTokenRefusesFailsAndIsNoMissingKey)
{
    m_store.reset();
    m_tokens.reset();
    m_tokens = std::make_unique<SoftHsmTokens>("slots.mechanisms = CKM_ECDSA\n");
    addToken("card", "rsa2048");
    store();
    Listing listing;
    CMacCertificate* cert = only(listing);
    ASSERT_NE(cert, nullptr);
    cert->SetPassword(softhsm_test::USER_PIN);
    const std::vector<unsigned char> digest = digestOf(EVP_sha256(), "not a form of this card");
    std::vector<unsigned char> signature;
    EXPECT_EQ(sign(*cert, digest, HASH_ALG_SHA256, RSA_PADDING_TYPE_PKCS1, signature), CERTIFICATE_ERROR_SIGN_FAILED);
    EXPECT_TRUE(logged("Signing on the smart-card token failed"));
    EXPECT_FALSE(logged("is not present"));
}

// A module may pad a token's texts with NUL instead of blanks: such a token stays in the
// listings made while its login is held, and its certificate signs on.
TEST_P(MacCertStoreTokenModuleTest, TokenWhoseLabelIsPaddedWithNulStaysListedWhileItsLoginIsHeld)
{
    addToken("card", "rsa2048");
    store();
    // The module is loaded now: the token put in next is made through it.
    ASSERT_EQ(listedCerts(), fixtures({"rsa2048"}));
    ASSERT_TRUE(SoftHsmTokens::InsertToken("nul-padded", '\0'));
    const certtest::CertFixture* ec = Certs().Get("ec256");
    ASSERT_TRUE(m_tokens->AddIdentity("nul-padded", ec->certPath, ec->keyPath, "01"));
    Listing held;
    ASSERT_EQ(m_store->Enumerate(CERT_TYPE_CLIENT, held.certs), 0);
    CMacCertificate* cert = nullptr;
    for (CCertificate* candidate : held.certs) {
        unsigned char* der = nullptr;
        unsigned int length = 0;
        ASSERT_EQ(candidate->GetCertDERAlloc(length, der), 0);
        if (std::vector<unsigned char>(der, der + length) == ec->der) cert = static_cast<CMacCertificate*>(candidate);
        delete[] der;
    }
    ASSERT_NE(cert, nullptr);
    cert->SetPassword(softhsm_test::USER_PIN);
    const std::vector<unsigned char> digest = digestOf(EVP_sha256(), "padded with NUL");
    std::vector<unsigned char> signature;
    ASSERT_EQ(sign(*cert, digest, HASH_ALG_SHA256, RSA_PADDING_TYPE_NONE, signature), 0);

    EXPECT_EQ(listedCerts(), fixtures({"rsa2048", "ec256"}));
    EXPECT_EQ(sign(*cert, digest, HASH_ALG_SHA256, RSA_PADDING_TYPE_NONE, signature), 0);
    EXPECT_TRUE(verifies(*ec, digest, EVP_sha256(), 0, signature));
}

// Once no certificate of a logged-in token is held, nothing of its login stays: the slot list
// goes with its sessions (and the copy of the PIN that libp11 keeps with it), so the token
// can be initialised anew, which a token refuses while a session is open on it.
TEST_P(MacCertStoreTokenModuleTest, NoSessionOutlivesTheLastCertificateOfALoggedInToken)
{
    addToken("card", "ec256");
    store();
    auto listing = std::make_unique<Listing>();
    CMacCertificate* cert = only(*listing);
    ASSERT_NE(cert, nullptr);
    cert->SetPassword(softhsm_test::USER_PIN);
    const std::vector<unsigned char> digest = digestOf(EVP_sha256(), "one login, then none");
    std::vector<unsigned char> signature;
    ASSERT_EQ(sign(*cert, digest, HASH_ALG_SHA256, RSA_PADDING_TYPE_NONE, signature), 0);
    EXPECT_EQ(SoftHsmTokens::InitTokenAnew("card"), CKR_SESSION_EXISTS);

    listing.reset();
    EXPECT_EQ(SoftHsmTokens::InitTokenAnew("card"), CKR_OK);
}

TEST_P(MacCertStoreTokenModuleTest, RemovedTokenNoLongerSignsNorIsListed)
{
    addToken("card", "ec256");
    store();
    Listing listing;
    CMacCertificate* cert = only(listing);
    ASSERT_NE(cert, nullptr);
    cert->SetPassword(softhsm_test::USER_PIN);
    const std::vector<unsigned char> digest = digestOf(EVP_sha256(), "before and after");
    std::vector<unsigned char> signature;
    ASSERT_EQ(sign(*cert, digest, HASH_ALG_SHA256, RSA_PADDING_TYPE_NONE, signature), 0);

    ASSERT_TRUE(m_tokens->DeleteToken("card"));
    EXPECT_EQ(sign(*cert, digest, HASH_ALG_SHA256, RSA_PADDING_TYPE_NONE, signature),
              CERTIFICATE_ERROR_CERT_KEY_NOT_FOUND);
    // Nothing is listed: no identity is found, or SoftHSM fails the slot listing once its
    // last token went (which it does depends on its version). Any other status is a fault.
    Listing after;
    const long listed = m_store->Enumerate(CERT_TYPE_CLIENT, after.certs);
    EXPECT_TRUE(listed == CERTSTORE_ERROR_CERT_NOT_FOUND || listed == CERTSTORE_ERROR_PROVIDER_ERROR)
        << std::hex << listed;
    EXPECT_EQ(logged("No identity on any smart-card token"), listed == CERTSTORE_ERROR_CERT_NOT_FOUND);
    EXPECT_TRUE(after.certs.empty());
}

TEST_F(MacCertStoreTokenTest, ModuleThatCannotBeLoadedListsNothing)
{
    CMacCertStore::Locations locations;
    locations.tokenModule = m_home.Path("no-such-module.so");
    long rc = -1;
    CMacCertStore cards(rc, "", CERT_STORE_MAC_SCARD, locations);
    ASSERT_EQ(rc, 0);
    Listing listing;
    EXPECT_EQ(cards.Enumerate(CERT_TYPE_CLIENT, listing.certs), CERTSTORE_ERROR_PROVIDER_ERROR);
    EXPECT_TRUE(listing.certs.empty());
    EXPECT_TRUE(logged("Cannot load the PKCS#11 module"));
}

// A module without any slot lists no identity, which is no failure of the module. This one
// hands out a new instance on every C_GetFunctionList, as p11-kit's proxy does: the store
// initialises the instance it asks itself, and finalises it when the module goes.
TEST_F(MacCertStoreTokenTest, ModuleWithoutSlotsListsNoIdentity)
{
    void* module = ::dlopen(VPN_STANDIN_PKCS11_EMPTY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << ::dlerror();
    using Count = int (*)();
    const auto initialised = reinterpret_cast<Count>(::dlsym(module, "StandinInitialisedInstances"));
    ASSERT_NE(initialised, nullptr);
    {
        CMacCertStore::Locations locations;
        locations.tokenModule = VPN_STANDIN_PKCS11_EMPTY;
        locations.identityFolder = m_home.Path("identities");
        long rc = -1;
        CMacCertStore cards(rc, "", CERT_STORE_MAC_SCARD, locations);
        ASSERT_EQ(rc, 0);
        Listing listing;
        EXPECT_EQ(cards.Enumerate(CERT_TYPE_CLIENT, listing.certs), CERTSTORE_ERROR_CERT_NOT_FOUND);
        EXPECT_TRUE(listing.certs.empty());
        EXPECT_TRUE(logged("No identity on any smart-card token"));
    }
    EXPECT_EQ(initialised(), 0);
    ::dlclose(module);
}

}  // namespace
