// Server verification through the certificate helper over the collective store and the PEM
// stores on a temporary root: a table of chains, names, dates, pins, store masks and keys
// or digests below the security level with the status and confirm-reason bits of each;
// verifications on several threads with different masks and pins, each getting its own
// answer; a helper's mask that no other holder widens or narrows; the transport's verifier
// under the local policy's RestrictServerCertStore; client-certificate order and lookup by
// thumbprint; the CRL distribution points of a chain as host locators.
#include "certs/CCertHelper.h"
#include "certs/CCollectiveCertStore.h"
#include "certs/COpenSSLCertificate.h"
#include "certs/CertConfirmReason.h"
#include "certs/CertStatusCodes.h"
#include "common/CStoragePath.h"
#include "common/StorageTestSupport.h"
#include "gateway/CCertHelperServerCertVerifier.h"
#include "net/CHostLocator.h"
#include "net/CIPv6Util.h"
#include "platform/OpenSSLPtr.h"
#include "prefs/PreferenceMgr.h"

#include "PemStoreTestSupport.h"

#include <gtest/gtest.h>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <tuple>

namespace {

using pemstoretest::PemStoreTest;

constexpr uint32_t kUserPem = CERT_STORE_PEM_USER;
constexpr uint32_t kMachinePem = CERT_STORE_PEM_MACHINE;
constexpr uint32_t kAll = CCollectiveCertStore::ALL_STORES;

X509Ptr helperTestLoad(const std::string& fixture)
{
    const certtest::CertFixture* f = certtest::StandardCerts().Get(fixture);
    if (f == nullptr) return nullptr;
    const unsigned char* p = f->der.data();
    return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(f->der.size())));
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
        // Below the security level: a short RSA key, a SHA-1 signature.
        const std::vector<std::string> rsaExt{"basicConstraints = CA:FALSE",
                                              "keyUsage = digitalSignature, keyEncipherment",
                                              "extendedKeyUsage = serverAuth", "subjectAltName = DNS:vpn.example.com",
                                              "authorityKeyIdentifier = keyid"};
        f.Define({"gw_rsa1024", "rsa:1024", "", "/CN=vpn.example.com", "intermediate", rsaExt});
        f.Define({"gw_sha1", "ec:P-256", "", "/CN=vpn.example.com", "intermediate", ext, -day, 30 * day, "sha1"});
        // A name that hides a NUL: the text before it is the gateway's name.
        f.Define({"gw_nul", "ec:P-256", "", "/CN=vpn.example.com", "intermediate",
                  {"basicConstraints = CA:FALSE", "keyUsage = digitalSignature", "extendedKeyUsage = serverAuth",
                   "subjectAltName = " + certtest::SubjectAltNameDnsDer(certtest::NameHidingNul()),
                   "authorityKeyIdentifier = keyid"}});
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
        pemstoretest::UsePemStoresOn(m_roots);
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

    std::list<X509Ptr> m_loaded;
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
                         CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER, CertConfirmReason::UNTRUSTED_SOURCE},
        // Trusted chains below the security level are beyond asking.
        HelperVerifyCase{"ShortRsaKey", "gw_rsa1024", "vpn.example.com", kAll, nullptr, true,
                         CERTIFICATE_ERROR_VERIFY_KEYSIZE_FAILED, CertConfirmReason::KEY_TOO_SHORT},
        HelperVerifyCase{"Sha1Signature", "gw_sha1", "vpn.example.com", kAll, nullptr, true,
                         CERTIFICATE_ERROR_VERIFY_SIGNATURE_ALGORITHM_FAILED, CertConfirmReason::SIGNATURE_ALGORITHM},
        // Refused before any name is compared.
        HelperVerifyCase{"NameHidingANul", "gw_nul", "vpn.example.com", kAll, nullptr, true,
                         CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED, 0}),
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

// The stores a helper may consult are its own: a later holder of the collective store with
// another mask neither widens nor narrows them.
TEST_F(CertHelperTest, EachHelperVerifiesWithItsOwnMask)
{
    const auto chain = Chain({"leaf", "intermediate"});
    // The status of a verification through helper with the call's mask.
    auto verify = [&chain](CCertHelper& helper, uint32_t callMask) {
        unsigned int reasons = 0;
        const long status = helper.VerifyServerCertificate(chain, CERT_CONTEXT_SSL, "vpn.example.com", reasons,
                                                           CERT_VERIFY_REVOCATION_DEFAULT, true, callMask);
        EXPECT_EQ(reasons, status == 0 ? 0u : static_cast<unsigned int>(CertConfirmReason::UNTRUSTED_SOURCE));
        return status;
    };
    constexpr long UNTRUSTED = CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER;
    long rc = -1;
    CCertHelper machineOnly(rc, kMachinePem, "tester");
    ASSERT_EQ(rc, 0);
    CCertHelper everything(rc, kAll, "tester");
    ASSERT_EQ(rc, 0);
    CCertHelper userOnly(rc, kUserPem, "tester");
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(CCollectiveCertStore::GetAcquisitionCount(), 3u);
    // The chain's root is in the user's store only.
    EXPECT_EQ(verify(machineOnly, kAll), UNTRUSTED);
    EXPECT_EQ(verify(everything, kAll), 0);
    // The call's mask narrows the helper's further.
    EXPECT_EQ(verify(everything, kMachinePem), UNTRUSTED);
    {
        CCertHelper another(rc, kMachinePem, "tester");
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(verify(userOnly, kAll), 0);
    }
    EXPECT_EQ(CCollectiveCertStore::GetAcquisitionCount(), 3u);
}

// The last holder gives the store back and it is gone; the next acquisition makes a new one.
TEST_F(CertHelperTest, LastHelperReleasesTheCollectiveStore)
{
    long rc = -1;
    {
        CCertHelper first(rc, kAll, "tester");
        ASSERT_EQ(rc, 0);
        CCertHelper second(rc, kUserPem, "tester");
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(CCollectiveCertStore::GetAcquisitionCount(), 2u);
    }
    EXPECT_EQ(CCollectiveCertStore::GetAcquisitionCount(), 0u);
    // A mask of no store this platform can open makes no instance.
    CCertHelper none(rc, CERT_STORE_MAC_SYSTEM, "tester");
    EXPECT_EQ(rc, CERTSTORE_ERROR_NO_STORE);
    EXPECT_EQ(CCollectiveCertStore::GetAcquisitionCount(), 0u);
    unsigned int reasons = 0;
    EXPECT_EQ(none.VerifyServerCertificate(Chain({"leaf"}), CERT_CONTEXT_SSL, "vpn.example.com", reasons,
                                           CERT_VERIFY_REVOCATION_DEFAULT, true, kAll),
              CERTSTORE_ERROR_NOT_INITIALIZED);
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
    X509StoreCtxPtr ctx(X509_STORE_CTX_new());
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

// The local policy installed for one test: storage paths on a temporary root and the
// preference manager that reads the policy file there.
class HelperLocalPolicy
{
public:
    explicit HelperLocalPolicy(const std::string& policyElements)
    {
        const std::string install = m_root.path() + "/install";
        std::filesystem::create_directories(install);
        CStoragePath::Roots roots;
        roots.installDir = install;
        roots.tempDir = m_root.path();
        const std::string home = m_root.path();
        roots.userHome = [home](const std::string&, std::string& out) {
            out = home;
            return true;
        };
        roots.homeVariable = [](std::string&) { return false; };
        EXPECT_EQ(CStoragePath::CreateSingletonInstance(m_storage, roots), 0);
        storage_test::writeText(install + "/QuellaportLocalPolicy.xml",
                                "<?xml version=\"1.0\"?>\n<QuellaportLocalPolicy>" + policyElements +
                                    "</QuellaportLocalPolicy>\n");
        EXPECT_EQ(PreferenceMgr::createSingletonInstance(m_preferences, false, nullptr, VPN_TUNNEL_SCOPE_USER, true,
                                                         {}),
                  0);
    }
    ~HelperLocalPolicy()
    {
        if (m_preferences != nullptr) m_preferences->releaseInstance();
        if (m_storage != nullptr) m_storage->releaseInstance();
    }

private:
    storage_test::TempFolder m_root;
    CStoragePath* m_storage = nullptr;
    PreferenceMgr* m_preferences = nullptr;
};

// With RestrictServerCertStore only the machine's stores vouch for a gateway on the TLS
// path: a root the user put into their own store is not trusted.
TEST_F(CertHelperTest, TransportVerifierKeepsToTheMachineStoresWhenThePolicyRestrictsThem)
{
    X509StoreCtxPtr ctx(X509_STORE_CTX_new());
    ASSERT_EQ(CCertHelper::initStoreCtx(Chain({"leaf", "intermediate"}), ctx.get()), 0);
    CCertHelperServerCertVerifier verifier("tester");
    std::string thumbprint;
    uint32_t reasons = 0;
    {
        HelperLocalPolicy policy("<RestrictServerCertStore>false</RestrictServerCertStore>");
        EXPECT_EQ(verifier.VerifyServerCertificate(ctx.get(), "vpn.example.com", {}, thumbprint, reasons), 0);
    }
    {
        HelperLocalPolicy policy("<RestrictServerCertStore>true</RestrictServerCertStore>");
        EXPECT_EQ(verifier.VerifyServerCertificate(ctx.get(), "vpn.example.com", {}, thumbprint, reasons),
                  CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER);
        EXPECT_EQ(reasons, static_cast<uint32_t>(CertConfirmReason::UNTRUSTED_SOURCE));
        // The machine's own anchor still counts.
        PutCert(kMachinePem, "ca/", "root", "root.pem");
        EXPECT_EQ(verifier.VerifyServerCertificate(ctx.get(), "vpn.example.com", {}, thumbprint, reasons), 0);
        EXPECT_EQ(reasons, 0u);
    }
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

// CRL distribution points written by the openssl command line: the leaf's, then its
// issuer's new ones, one named twice (in another letter case) kept once, port 80 where
// the URL gives none, nothing resolved; a point that is no URL ends the walk.
void helperTestDefineCdps()
{
    static const bool defined = [] {
        certtest::CertFactory& f = certtest::StandardCerts();
        f.Define({"cdp_ca", "rsa:2048", "cdp_ca", "/O=Example Corp/CN=Example CDP CA", "",
                  {"basicConstraints = critical, CA:TRUE", "keyUsage = critical, keyCertSign, cRLSign",
                   "subjectKeyIdentifier = hash",
                   "crlDistributionPoints = URI:http://crl.example.com/ca.crl, URI:http://crl.example.com:8080/alt.crl"}});
        f.Define({"cdp_leaf", "ec:P-256", "", "/CN=vpn.example.com", "cdp_ca",
                  {"basicConstraints = CA:FALSE", "authorityKeyIdentifier = keyid",
                   "crlDistributionPoints = URI:http://CRL.example.com/ca.crl, URI:http://10.0.0.80/v4.crl"}});
        f.Define({"cdp_badport", "ec:P-256", "", "/CN=bad.example.com", "cdp_ca",
                  {"basicConstraints = CA:FALSE",
                   "crlDistributionPoints = URI:http://crl.example.com/first.crl, URI:http://crl.example.com:99999/x.crl, "
                   "URI:http://crl.example.com/never.crl"}});
        return true;
    }();
    (void)defined;
}

using HelperCdpRow = std::tuple<std::string, std::string, std::string, std::string>;

// Host, port, path and IPv4 literal of each locator.
std::vector<HelperCdpRow> helperCdpRows(const std::list<CHostLocator>& locators)
{
    std::vector<HelperCdpRow> rows;
    for (const CHostLocator& l : locators) {
        rows.emplace_back(l.getURL().m_host, l.getURL().m_port, l.getURL().m_location,
                          l.getIPv4Addr().isZero() ? "" : l.getIPv4Addr().getIPAddrStr());
    }
    return rows;
}

TEST_F(CertHelperTest, CrlDistributionPointsOfTheChainInOrder)
{
    helperTestDefineCdps();
    long rc = -1;
    CCertHelper helper(rc, kAll, "tester");
    ASSERT_EQ(rc, 0);
    std::list<CHostLocator> locators{CHostLocator()};
    ASSERT_EQ(helper.GetCertCDPsFromChain(Chain({"cdp_leaf", "cdp_ca"}), locators), 0);
    EXPECT_EQ(helperCdpRows(locators), (std::vector<HelperCdpRow>{{"CRL.example.com", "80", "/ca.crl", ""},
                                                                   {"10.0.0.80", "80", "/v4.crl", "10.0.0.80"},
                                                                   {"crl.example.com", "8080", "/alt.crl", ""}}));
    const ADDR_FAMILY family = CIPv6Util::IsIPv6VpnConnectionSupported() ? ADDR_FAMILY_ANY : ADDR_FAMILY_IPV4;
    for (const CHostLocator& l : locators) {
        EXPECT_EQ(l.getURL().m_protocol, URL::PROTOCOL_HTTPS);
        EXPECT_EQ(l.getAddrFamily(), family);
        EXPECT_EQ(l.getTimeLimit(), 5000u);
        EXPECT_EQ(l.getCallback(), nullptr);
        EXPECT_TRUE(l.getIPv6Addr().isZero());
    }
    EXPECT_EQ(locators.front().getHostKind(), CHostLocator::HOST_KIND_NAME) << "not resolved";

    // The store-context form, the leaf repeated in its untrusted chain.
    X509StoreCtxPtr ctx(X509_STORE_CTX_new());
    ASSERT_TRUE(ctx);
    ASSERT_EQ(CCertHelper::initStoreCtx(Chain({"cdp_leaf", "cdp_leaf", "cdp_ca"}), ctx.get()), 0);
    std::list<CHostLocator> fromContext;
    EXPECT_EQ(helper.GetCertCDPsFromChain(ctx.get(), fromContext), 0);
    EXPECT_EQ(fromContext, locators);
    CCertHelper::clearStoreCtx(ctx.get());

    EXPECT_EQ(helper.GetCertCDPsFromChain(static_cast<const X509_STORE_CTX*>(nullptr), locators),
              CERTSTORE_ERROR_BAD_PARAMETER);
    EXPECT_EQ(helper.GetCertCDPsFromChain(std::list<const X509*>(), locators), CERTSTORE_ERROR_BAD_PARAMETER);
    EXPECT_TRUE(locators.empty());
}

TEST_F(CertHelperTest, ACrlDistributionPointThatIsNoUrlEndsTheWalk)
{
    helperTestDefineCdps();
    long rc = -1;
    CCertHelper helper(rc, kAll, "tester");
    ASSERT_EQ(rc, 0);
    std::list<CHostLocator> locators;
    EXPECT_EQ(helper.GetCertCDPsFromChain(Chain({"cdp_badport", "cdp_ca"}), locators), URL_ERROR_BAD_URL_PORT);
    EXPECT_EQ(helperCdpRows(locators), (std::vector<HelperCdpRow>{{"crl.example.com", "80", "/first.crl", ""}}));
    EXPECT_TRUE(logged("CDP http://crl.example.com:99999/x.crl"));

    // Points that are not http or LDAP URLs with a host never reach the walk: the
    // certificate's properties leave them out.
    EXPECT_EQ(helper.GetCertCDPsFromChain(Chain({"cdp"}), locators), 0);
    EXPECT_EQ(helperCdpRows(locators), (std::vector<HelperCdpRow>{{"crl.example.com", "80", "/a.crl", ""},
                                                                   {"ldap.example.com", "80", "/cn=x", ""},
                                                                   {"CRL.example.com", "80", "/B.crl", ""}}));
}

}  // namespace
