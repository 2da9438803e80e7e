// Server verification through the certificate helper over the collective store and the PEM
// stores on a temporary root: a table of chains, names, dates, pins and store masks with
// the status and confirm-reason bits of each; verifications on several threads with
// different masks and pins, each getting its own answer; client-certificate order and
// lookup by thumbprint.
#include "certs/CCertHelper.h"
#include "certs/CCollectiveCertStore.h"
#include "certs/COpenSSLCertificate.h"
#include "certs/CertConfirmReason.h"
#include "certs/CertStatusCodes.h"
#include "gateway/CCertHelperServerCertVerifier.h"

#include "PemStoreTestSupport.h"

#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

using pemstoretest::PemStoreTest;

constexpr uint32_t kUserPem = CERT_STORE_PEM_USER;
constexpr uint32_t kMachinePem = CERT_STORE_PEM_MACHINE;
constexpr uint32_t kAll = CCollectiveCertStore::ALL_STORES;

struct HelperX509Free
{
    void operator()(X509* p) const { X509_free(p); }
};
using HelperTestX509 = std::unique_ptr<X509, HelperX509Free>;

HelperTestX509 helperTestLoad(const std::string& fixture)
{
    const certtest::CertFixture* f = certtest::StandardCerts().Get(fixture);
    if (f == nullptr) return nullptr;
    const unsigned char* p = f->der.data();
    return HelperTestX509(d2i_X509(nullptr, &p, static_cast<long>(f->der.size())));
}

// The pin of a fixture's public key, as the stores compute it.
std::string helperTestPin(const std::string& fixture)
{
    const certtest::CertFixture* f = certtest::StandardCerts().Get(fixture);
    long rc = -1;
    COpenSSLCertificate cert(rc);
    EXPECT_EQ(cert.Open(static_cast<unsigned int>(f->der.size()), f->der.data()), 0);
    std::string pin, names;
    cert.VerifyCertificatePinPolicy({"none"}, pin, names);
    return pin;
}

// Gateway certificates under the standard chain's issuing CA, made once.
void helperTestDefineGateways()
{
    static const bool defined = [] {
        const int64_t day = 86400;
        const std::vector<std::string> ext{"basicConstraints = CA:FALSE", "keyUsage = digitalSignature",
                                           "extendedKeyUsage = serverAuth", "subjectAltName = DNS:vpn.example.com",
                                           "authorityKeyIdentifier = keyid"};
        certtest::CertFactory& f = certtest::StandardCerts();
        f.Define({"gw_expired", "ec:P-256", "", "/CN=vpn.example.com", "intermediate", ext, -30 * day, -day});
        f.Define({"gw_notyet", "ec:P-256", "", "/CN=vpn.example.com", "intermediate", ext, day, 30 * day});
        // Client certificates under the same CA, of three key kinds.
        const std::vector<std::string> clientExt{"basicConstraints = CA:FALSE", "keyUsage = digitalSignature",
                                                 "extendedKeyUsage = clientAuth"};
        f.Define({"cl_rsa2048", "rsa:2048", "", "/CN=rsa2048.client.example.com", "intermediate", clientExt});
        f.Define({"cl_ec256", "ec:P-256", "", "/CN=ec256.client.example.com", "intermediate", clientExt});
        f.Define({"cl_rsa3072", "rsa:3072", "", "/CN=rsa3072.client.example.com", "intermediate", clientExt});
        f.Define({"cl_ec384", "ec:P-384", "", "/CN=ec384.client.example.com", "intermediate", clientExt});
        f.Define({"gw_stranger", "ec:P-256", "", "/CN=vpn.example.com", "",
                  {"basicConstraints = CA:FALSE", "keyUsage = digitalSignature", "extendedKeyUsage = serverAuth",
                   "subjectAltName = DNS:vpn.example.com"}});
        return true;
    }();
    (void)defined;
}

class CertHelperTest : public PemStoreTest
{
protected:
    void SetUp() override
    {
        PemStoreTest::SetUp();
        helperTestDefineGateways();
        const CFileCertStore::Roots roots = m_roots;
        CCollectiveCertStore::SetStoreFactory(
            [roots](uint32_t bit, const std::string& user, std::unique_ptr<CCertStore>& out) -> long {
                if (bit != kUserPem && bit != kMachinePem) return CERTSTORE_ERROR_NOT_IMPLEMENTED;
                long status = 0;
                auto store = std::make_unique<CFileCertStore>(status, user, bit, roots);
                if (status == 0) out = std::move(store);
                return status;
            });
        // The chain's root is trusted by the user's store only.
        PutCert(kUserPem, "ca/", "root", "root.pem");
        Put(kMachinePem, "ca/", "empty.txt", "");
    }
    void TearDown() override
    {
        CCollectiveCertStore::SetStoreFactory({});
        PemStoreTest::TearDown();
    }

    std::list<const X509*> Chain(std::initializer_list<const char*> fixtures)
    {
        std::list<const X509*> chain;
        for (const char* name : fixtures) {
            m_loaded.push_back(helperTestLoad(name));
            chain.push_back(m_loaded.back().get());
        }
        return chain;
    }

    std::list<HelperTestX509> m_loaded;
};

struct HelperVerifyCase
{
    const char* name;
    const char* leaf;
    const char* host;
    uint32_t storeMask;
    const char* pinOf;  // fixture whose pin is set; "wrong" for a pin of nothing; null: none
    bool gather;
    long status;
    unsigned int reasons;
};

class CertHelperVerify : public CertHelperTest, public ::testing::WithParamInterface<HelperVerifyCase>
{
};

TEST_P(CertHelperVerify, StatusAndReasons)
{
    const HelperVerifyCase& c = GetParam();
    long rc = -1;
    CCertHelper helper(rc, kAll, "tester");
    ASSERT_EQ(rc, 0);
    if (c.pinOf != nullptr) {
        const std::string pin = std::string(c.pinOf) == "wrong" ? std::string(128, 'A') : helperTestPin(c.pinOf);
        ASSERT_EQ(helper.SetCertificatePinList({pin}), 0);
    }
    unsigned int reasons = 0xDEAD;
    EXPECT_EQ(helper.VerifyServerCertificate(Chain({c.leaf, "intermediate"}), CERT_CONTEXT_SSL, c.host, reasons,
                                             CERT_VERIFY_REVOCATION_DEFAULT, c.gather, c.storeMask),
              c.status);
    EXPECT_EQ(reasons, c.reasons);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CertHelperVerify,
    ::testing::Values(
        HelperVerifyCase{"TrustedChain", "leaf", "vpn.example.com", kAll, nullptr, true, 0, 0},
        HelperVerifyCase{"UntrustedRoot", "gw_stranger", "vpn.example.com", kAll, nullptr, true,
                         CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER, CertConfirmReason::UNTRUSTED_SOURCE},
        HelperVerifyCase{"WrongName", "leaf", "other.example.com", kAll, nullptr, true,
                         CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER, CertConfirmReason::NAME_MISMATCH},
        HelperVerifyCase{"WrongNameFirstFailureAnswers", "leaf", "other.example.com", kAll, nullptr, false,
                         CERTIFICATE_ERROR_VERIFY_NAME_FAILED, CertConfirmReason::NAME_MISMATCH},
        HelperVerifyCase{"Expired", "gw_expired", "vpn.example.com", kAll, nullptr, true,
                         CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER, CertConfirmReason::EXPIRED},
        HelperVerifyCase{"NotYetValid", "gw_notyet", "vpn.example.com", kAll, nullptr, true,
                         CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER, CertConfirmReason::NOT_YET_VALID},
        HelperVerifyCase{"PinMatches", "leaf", "vpn.example.com", kAll, "leaf", true, 0, 0},
        HelperVerifyCase{"PinOfTheIssuerMatches", "leaf", "vpn.example.com", kAll, "intermediate", true, 0, 0},
        HelperVerifyCase{"PinMismatch", "leaf", "vpn.example.com", kAll, "wrong", true,
                         CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED, CertConfirmReason::PIN_FAILED},
        HelperVerifyCase{"MaskOfTheTrustingStore", "leaf", "vpn.example.com", kUserPem, nullptr, true, 0, 0},
        HelperVerifyCase{"MaskWithoutTheTrustingStore", "leaf", "vpn.example.com", kMachinePem, nullptr, true,
                         CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER, CertConfirmReason::UNTRUSTED_SOURCE},
        HelperVerifyCase{"MaskOfNoOpenStore", "leaf", "vpn.example.com", CERT_STORE_MAC_SYSTEM, nullptr, true,
                         CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER, CertConfirmReason::UNTRUSTED_SOURCE}),
    [](const ::testing::TestParamInfo<HelperVerifyCase>& info) { return std::string(info.param.name); });

// Nothing of one verification stays behind for the next: not the mask, not the pins, not
// the intermediates.
TEST_F(CertHelperTest, VerificationStateIsPerCall)
{
    long rc = -1;
    CCertHelper pinned(rc, kAll, "tester");
    ASSERT_EQ(rc, 0);
    CCertHelper plain(rc, kAll, "tester");
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(pinned.SetCertificatePinList({std::string(128, 'A')}), 0);
    unsigned int reasons = 0;
    const auto chain = Chain({"leaf", "intermediate"});
    EXPECT_EQ(pinned.VerifyServerCertificate(chain, CERT_CONTEXT_SSL, "vpn.example.com", reasons,
                                             CERT_VERIFY_REVOCATION_DEFAULT, true, kMachinePem),
              CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED);
    EXPECT_EQ(reasons, static_cast<unsigned int>(CertConfirmReason::UNTRUSTED_SOURCE | CertConfirmReason::PIN_FAILED));
    EXPECT_EQ(plain.VerifyServerCertificate(chain, CERT_CONTEXT_SSL, "vpn.example.com", reasons,
                                            CERT_VERIFY_REVOCATION_DEFAULT, true, kAll),
              0);
    EXPECT_EQ(reasons, 0u);
    // Without the intermediate the leaf does not chain: the one sent before is not kept.
    EXPECT_EQ(plain.VerifyServerCertificate(Chain({"leaf"}), CERT_CONTEXT_SSL, "vpn.example.com", reasons,
                                            CERT_VERIFY_REVOCATION_DEFAULT, true, kAll),
              CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER);
    EXPECT_EQ(reasons, static_cast<unsigned int>(CertConfirmReason::UNTRUSTED_SOURCE));
}

TEST_F(CertHelperTest, ParallelVerificationsWithDifferentMasksEachGetTheirOwnAnswer)
{
    // One helper per thread, as each TLS callback makes its own.
    struct Job
    {
        uint32_t mask;
        bool wrongPin;
        long status;
        unsigned int reasons;
    };
    const std::vector<Job> jobs{
        {kUserPem, false, 0, 0},
        {kMachinePem, false, CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER, CertConfirmReason::UNTRUSTED_SOURCE},
        {kAll, false, 0, 0},
        {kUserPem, true, CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED, CertConfirmReason::PIN_FAILED},
    };
    constexpr int kRounds = 15;
    const auto chain = Chain({"leaf", "intermediate"});
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (const Job& job : jobs) {
        threads.emplace_back([&chain, &wrong, job] {
            long rc = -1;
            CCertHelper helper(rc, kAll, "tester");
            if (rc != 0) {
                ++wrong;
                return;
            }
            if (job.wrongPin) helper.SetCertificatePinList({std::string(128, 'A')});
            for (int i = 0; i < kRounds; ++i) {
                unsigned int reasons = 0;
                const long status = helper.VerifyServerCertificate(chain, CERT_CONTEXT_SSL, "vpn.example.com",
                                                                   reasons, CERT_VERIFY_REVOCATION_DEFAULT, true,
                                                                   job.mask);
                if (status != job.status || reasons != job.reasons) ++wrong;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The gateway transport's default verifier is this helper over the same stores: the
// handshake's chain, the gateway's pins (in the stores' form), the leaf's thumbprint.
TEST_F(CertHelperTest, TransportVerifierAnswersThroughTheHelper)
{
    std::unique_ptr<X509_STORE_CTX, void (*)(X509_STORE_CTX*)> ctx(X509_STORE_CTX_new(), X509_STORE_CTX_free);
    ASSERT_EQ(CCertHelper::initStoreCtx(Chain({"leaf", "intermediate"}), ctx.get()), 0);
    CCertHelperServerCertVerifier verifier("tester");
    std::string thumbprint;
    uint32_t reasons = 0xDEAD;
    EXPECT_EQ(verifier.VerifyServerCertificate(ctx.get(), "vpn.example.com", {helperTestPin("leaf")}, thumbprint,
                                               reasons),
              0);
    EXPECT_EQ(reasons, 0u);
    std::string expected = certtest::StandardCerts().X509Field("leaf", {"-fingerprint", "-sha1"});
    expected.erase(std::remove_if(expected.begin(), expected.end(), [](char ch) { return ch == ':' || ch == '\n'; }),
                   expected.end());
    EXPECT_EQ(thumbprint, expected);
    EXPECT_EQ(verifier.VerifyServerCertificate(ctx.get(), "other.example.com", {std::string(128, 'A')}, thumbprint,
                                               reasons),
              CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED);
    EXPECT_EQ(reasons, static_cast<uint32_t>(CertConfirmReason::NAME_MISMATCH | CertConfirmReason::PIN_FAILED));
    CCertHelper::clearStoreCtx(ctx.get());
}

TEST_F(CertHelperTest, ClientCertificatesInOrderAndByThumbprint)
{
    PutClient(kUserPem, "cl_rsa2048", "a.pem");
    PutClient(kUserPem, "cl_ec256", "b.pem");
    PutClient(kUserPem, "cl_rsa3072", "c.pem");
    PutClient(kMachinePem, "cl_ec384", "d.pem");
    long rc = -1;
    CCertHelper helper(rc, kAll, "tester");
    ASSERT_EQ(rc, 0);

    pemstoretest::OwnedCerts listed;
    ASSERT_EQ(helper.GetClientCertificates(nullptr, nullptr, listed.certs, kUserPem), 0);
    CCertHelper::SortCertList(listed.certs);
    EXPECT_EQ(listed.Names(),
              (std::vector<std::string>{"ec256.client.example.com", "rsa3072.client.example.com",
                                        "rsa2048.client.example.com"}));

    ASSERT_EQ(listed.certs.size(), 3u);
    std::string thumbprint;
    ASSERT_EQ(listed.certs.back()->GetFingerprint(thumbprint, HASH_ALG_SHA1), 0);
    CCertificate* opened = nullptr;
    EXPECT_EQ(helper.OpenClientCertificate(thumbprint, opened, kAll), 0);
    ASSERT_NE(opened, nullptr);
    std::list<std::string> names;
    opened->GetCNList(names);
    EXPECT_EQ(names.front(), "rsa2048.client.example.com");
    delete opened;
    // Fingerprints are upper case: a lower-case one names nothing, as does one outside the mask.
    std::string lower = thumbprint;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(helper.OpenClientCertificate(lower, opened, kAll), CERTIFICATE_ERROR_NO_SUCH_ENTRY);
    EXPECT_EQ(opened, nullptr);
    EXPECT_EQ(helper.OpenClientCertificate(thumbprint, opened, kMachinePem), CERTIFICATE_ERROR_NO_SUCH_ENTRY);

    // A mask of no store lists nothing.
    pemstoretest::OwnedCerts none;
    EXPECT_EQ(helper.Enumerate(CERT_TYPE_CLIENT, none.certs, 0), 0);
    EXPECT_TRUE(none.certs.empty());
}

}  // namespace
