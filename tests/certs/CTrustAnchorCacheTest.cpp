// Trust anchors kept while their folder is unchanged: a second load is served from memory,
// every kind of change to the folder or a certificate file is read again (also where the
// folder's listing gives no entry types), links among the files are passed over, refusals
// stay refusals, and a folder whose stamps are younger than the settle time is read every
// time. A load for a chain decodes and hands out only the anchors that chain reaches. Within
// one verification a load that asks again is answered without opening the folder again, a
// refusal excepted; the next verification opens and judges it afresh, and the keychain
// stores of one verification of the collective store open it once.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/x509.h>

#include "certs/CCollectiveCertStore.h"
#include "certs/CMacCertStore.h"
#include "certs/CTrustAnchorCache.h"
#include "certs/CertConfirmReason.h"
#include "certs/CertFixtures.h"
#include "certs/CertStatusCodes.h"
#include "common/CInstanceSmartPtr.h"
#include "common/LogTestSupport.h"
#include "common/TempDir.h"
#include "platform/CCertDecodeMemo.h"
#include "platform/CTrustEvaluator.h"
#include "platform/CVerificationScope.h"
#include "platform/OpenSSLPtr.h"

namespace {

constexpr std::chrono::milliseconds NO_SETTLE{0};

class TrustAnchorCacheTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        startLog();
        ::chmod(m_dir.Root().c_str(), 0755);
        m_rules = CCertFileAccess::AccountRules(::geteuid());
    }
    void TearDown() override
    {
        CCertFileAccess::SetEntryTypesUnknownForTesting(false);
        CCollectiveCertStore::SetStoreFactory({});
        CapturedLogTest::TearDown();
    }

    static certtest::CertFactory& Certs() { return certtest::StandardCerts(); }

    // A folder of its own per case: the cache is process-wide, keyed by the folder.
    std::string freshFolder(const std::string& name)
    {
        const std::string folder = m_dir.Path(name);
        std::filesystem::create_directories(folder);
        ::chmod(folder.c_str(), 0755);
        return folder;
    }

    // The fixture's certificate as folder/file, with a modification time of its own (an hour
    // back plus seconds), so that a rewrite is told apart from the file before it however
    // quickly it follows.
    static void putCertificate(const std::string& folder, const std::string& file, const std::string& fixture,
                               int seconds)
    {
        const std::string path = folder + "/" + file;
        std::filesystem::copy_file(Certs().Get(fixture)->certPath, path,
                                   std::filesystem::copy_options::overwrite_existing);
        ::chmod(path.c_str(), 0644);
        const timespec times[2] = {{::time(nullptr) - 3600 + seconds, 0}, {::time(nullptr) - 3600 + seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    // The fixtures' names of a stack of anchors, in order.
    static std::vector<std::string> namesOf(STACK_OF(X509)* anchors)
    {
        std::vector<std::string> names;
        for (int i = 0; i < sk_X509_num(anchors); ++i) {
            const std::vector<unsigned char> der = certtest::DerOf(sk_X509_value(anchors, i));
            std::string name = "?";
            for (const char* fixture : {"root", "intermediate", "leaf"}) {
                if (Certs().Get(fixture)->der == der) name = fixture;
            }
            names.push_back(name);
        }
        return names;
    }

    // The fixtures' names of what a load gives, in order; the status in status.
    std::vector<std::string> load(const std::string& folder, long& status,
                                  std::chrono::milliseconds settle = NO_SETTLE)
    {
        X509StackPtr anchors(sk_X509_new_null());
        status = CTrustAnchorCache::Load(folder, m_rules, settle, anchors.get());
        return namesOf(anchors.get());
    }

    // The same for a load for a chain of these fixtures.
    std::vector<std::string> loadFor(const std::string& folder, const std::vector<const char*>& chain, long& status)
    {
        std::vector<std::vector<unsigned char>> certificates;
        for (const char* fixture : chain) certificates.push_back(Certs().Get(fixture)->der);
        X509StackPtr anchors(sk_X509_new_null());
        status = CTrustAnchorCache::LoadFor(folder, m_rules, NO_SETTLE, certificates, anchors.get());
        return namesOf(anchors.get());
    }

    void everyChangeIsReadAgain(const std::string& prefix);

    TempDir m_dir;
    CCertFileAccess::Rules m_rules;
};

TEST_F(TrustAnchorCacheTest, UnchangedFolderIsServedFromMemory)
{
    const std::string folder = freshFolder("unchanged");
    putCertificate(folder, "root.pem", "root", 1);
    long status = -1;
    const unsigned long before = CTrustAnchorCache::ReadCount();
    EXPECT_EQ(load(folder, status), std::vector<std::string>{"root"});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(CTrustAnchorCache::ReadCount(), before + 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(load(folder, status), std::vector<std::string>{"root"});
        EXPECT_EQ(status, 0);
    }
    EXPECT_EQ(CTrustAnchorCache::ReadCount(), before + 1);
}

void TrustAnchorCacheTest::everyChangeIsReadAgain(const std::string& prefix)
{
    const struct
    {
        const char* name;
        void (*change)(const std::string& folder);
        std::vector<std::string> expected;
        long status;
    } cases[] = {
        {"file rewritten in place", [](const std::string& f) { putCertificate(f, "root.pem", "intermediate", 2); },
         {"intermediate"}, 0},
        {"file added", [](const std::string& f) { putCertificate(f, "more.crt", "intermediate", 2); },
         {"intermediate", "root"}, 0},
        {"file removed", [](const std::string& f) { std::filesystem::remove(f + "/root.pem"); }, {}, 0},
        {"file replaced by a link",
         [](const std::string& f) {
             putCertificate(f, "target.txt", "root", 2);
             std::filesystem::remove(f + "/root.pem");
             std::filesystem::create_symlink(f + "/target.txt", f + "/root.pem");
         },
         {}, 0},
        {"file made writable by group", [](const std::string& f) { ::chmod((f + "/root.pem").c_str(), 0664); }, {},
         CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED},
        {"folder made writable by others", [](const std::string& f) { ::chmod(f.c_str(), 0777); }, {},
         CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = freshFolder(prefix + std::to_string(++n));
        putCertificate(folder, "root.pem", "root", 1);
        long status = -1;
        ASSERT_EQ(load(folder, status), std::vector<std::string>{"root"});
        ASSERT_EQ(load(folder, status), std::vector<std::string>{"root"});
        c.change(folder);
        // Twice: a refusal is not kept, and what was read again is what is served next.
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(load(folder, status), c.expected);
            EXPECT_EQ(status, c.status);
        }
    }
    EXPECT_TRUE(logged("writable by group or others"));
}

TEST_F(TrustAnchorCacheTest, EveryChangeIsReadAgain)
{
    everyChangeIsReadAgain("change");
}

// Some file systems give no entry type in a listing: each entry's own status tells instead.
TEST_F(TrustAnchorCacheTest, EveryChangeIsReadAgainWhereTheListingGivesNoTypes)
{
    CCertFileAccess::SetEntryTypesUnknownForTesting(true);
    everyChangeIsReadAgain("untyped");
}

TEST_F(TrustAnchorCacheTest, LinksAmongTheFilesArePassedOver)
{
    for (const bool typesUnknown : {false, true}) {
        SCOPED_TRACE(typesUnknown ? "listing without types" : "listing with types");
        CCertFileAccess::SetEntryTypesUnknownForTesting(typesUnknown);
        const std::string folder = freshFolder(typesUnknown ? "links-untyped" : "links");
        const std::string outside = freshFolder(typesUnknown ? "outside-untyped" : "outside");
        putCertificate(folder, "root.pem", "root", 1);
        putCertificate(folder, "target.txt", "intermediate", 1);
        putCertificate(outside, "leaf.pem", "leaf", 1);
        std::filesystem::create_symlink(folder + "/target.txt", folder + "/inside.pem");
        std::filesystem::create_symlink(outside + "/leaf.pem", folder + "/outside.crt");
        std::filesystem::create_directory(folder + "/folder.pem");
        long status = -1;
        const unsigned long before = CTrustAnchorCache::ReadCount();
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(load(folder, status), std::vector<std::string>{"root"});
            EXPECT_EQ(status, 0);
        }
        EXPECT_EQ(CTrustAnchorCache::ReadCount(), before + 1);
        // What a link names changing changes nothing here; a regular file added is seen.
        putCertificate(outside, "leaf.pem", "intermediate", 2);
        EXPECT_EQ(load(folder, status), std::vector<std::string>{"root"});
        EXPECT_EQ(CTrustAnchorCache::ReadCount(), before + 1);
        putCertificate(folder, "added.crt", "leaf", 2);
        EXPECT_EQ(load(folder, status), (std::vector<std::string>{"leaf", "root"}));
        EXPECT_EQ(CTrustAnchorCache::ReadCount(), before + 2);
    }
}

TEST_F(TrustAnchorCacheTest, StampsYoungerThanTheSettleTimeAreReadEveryTime)
{
    const std::string folder = freshFolder("young");
    putCertificate(folder, "root.pem", "root", 1);  // the folder itself was changed just now
    long status = -1;
    const unsigned long before = CTrustAnchorCache::ReadCount();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(load(folder, status, std::chrono::hours(1)), std::vector<std::string>{"root"});
        EXPECT_EQ(status, 0);
    }
    EXPECT_EQ(CTrustAnchorCache::ReadCount(), before + 3);
}

TEST_F(TrustAnchorCacheTest, LoadForAChainDecodesOnlyTheAnchorsItReaches)
{
    const std::string folder = freshFolder("reach");
    putCertificate(folder, "other.pem", "leaf", 1);
    putCertificate(folder, "root.pem", "root", 1);
    const unsigned long before = CTrustAnchorCache::ReadCount();
    const std::vector<std::vector<unsigned char>> chain{Certs().Get("intermediate")->der};
    for (int i = 0; i < 2; ++i) {
        X509StackPtr anchors(sk_X509_new_null());
        ASSERT_EQ(CTrustAnchorCache::LoadFor(folder, m_rules, NO_SETTLE, chain, anchors.get()), 0);
        ASSERT_EQ(sk_X509_num(anchors.get()), 1);
        EXPECT_EQ(certtest::DerOf(sk_X509_value(anchors.get(), 0)), Certs().Get("root")->der);
        EXPECT_EQ(CTrustAnchorCache::DecodedCount(folder), 1u);
    }
    EXPECT_EQ(CTrustAnchorCache::ReadCount(), before + 1);
    long status = -1;
    EXPECT_EQ(load(folder, status), (std::vector<std::string>{"leaf", "root"}));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(CTrustAnchorCache::DecodedCount(folder), 2u);

    // A refusal is the same for a chain's load.
    ::chmod((folder + "/root.pem").c_str(), 0666);
    X509StackPtr anchors(sk_X509_new_null());
    EXPECT_EQ(CTrustAnchorCache::LoadFor(folder, m_rules, NO_SETTLE, chain, anchors.get()),
              CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED);
}

TEST_F(TrustAnchorCacheTest, MissingFolderGivesNoAnchors)
{
    long status = -1;
    EXPECT_TRUE(load(m_dir.Path("none"), status).empty());
    EXPECT_EQ(status, 0);
}

TEST_F(TrustAnchorCacheTest, OneVerificationOpensTheFolderOncePerQuestion)
{
    const std::string folder = freshFolder("verification");
    putCertificate(folder, "root.pem", "root", 1);
    putCertificate(folder, "other.pem", "leaf", 1);
    long status = -1;
    const unsigned long opened = CTrustAnchorCache::OpenCount();
    {
        const CVerificationScope verification;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(loadFor(folder, {"intermediate"}, status), std::vector<std::string>{"root"});
            EXPECT_EQ(status, 0);
        }
        EXPECT_EQ(CTrustAnchorCache::OpenCount(), opened + 1);
        {
            // A scope inside the verification adds nothing and ends nothing.
            const CVerificationScope inner;
            EXPECT_EQ(loadFor(folder, {"intermediate"}, status), std::vector<std::string>{"root"});
        }
        EXPECT_EQ(loadFor(folder, {"intermediate"}, status), std::vector<std::string>{"root"});
        EXPECT_EQ(CTrustAnchorCache::OpenCount(), opened + 1);
        // Another question is asked of the folder.
        EXPECT_EQ(loadFor(folder, {"leaf"}, status), std::vector<std::string>{"leaf"});
        EXPECT_EQ(CTrustAnchorCache::OpenCount(), opened + 2);
        EXPECT_EQ(load(folder, status), (std::vector<std::string>{"leaf", "root"}));
        EXPECT_EQ(load(folder, status), (std::vector<std::string>{"leaf", "root"}));
        EXPECT_EQ(CTrustAnchorCache::OpenCount(), opened + 3);
        // Another folder, or the same under other rules, is another question.
        const std::string second = freshFolder("verification-second");
        putCertificate(second, "root.pem", "root", 1);
        EXPECT_EQ(loadFor(second, {"leaf", "intermediate"}, status), std::vector<std::string>{"root"});
        m_rules = CCertFileAccess::MachineRules();
        m_rules.ownerChecked = false;
        EXPECT_EQ(loadFor(folder, {"intermediate"}, status), std::vector<std::string>{"root"});
        EXPECT_EQ(CTrustAnchorCache::OpenCount(), opened + 5);
    }
    // Without a verification every load opens and judges the folder.
    EXPECT_EQ(loadFor(folder, {"intermediate"}, status), std::vector<std::string>{"root"});
    EXPECT_EQ(loadFor(folder, {"intermediate"}, status), std::vector<std::string>{"root"});
    EXPECT_EQ(CTrustAnchorCache::OpenCount(), opened + 7);
}

TEST_F(TrustAnchorCacheTest, EachVerificationSeesTheFolderAsItIsThen)
{
    const std::string folder = freshFolder("between");
    putCertificate(folder, "root.pem", "root", 1);
    long status = -1;
    {
        const CVerificationScope verification;
        EXPECT_EQ(loadFor(folder, {"intermediate"}, status), std::vector<std::string>{"root"});
    }
    std::filesystem::remove(folder + "/root.pem");
    {
        const CVerificationScope verification;
        EXPECT_EQ(loadFor(folder, {"intermediate"}, status), std::vector<std::string>{});
        EXPECT_EQ(status, 0);
    }
    putCertificate(folder, "root.pem", "root", 3);
    ::chmod(folder.c_str(), 0777);
    {
        // A refusal is never reused: each load of the verification judges and refuses again.
        const CVerificationScope verification;
        const unsigned long opened = CTrustAnchorCache::OpenCount();
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(loadFor(folder, {"intermediate"}, status), std::vector<std::string>{});
            EXPECT_EQ(status, CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED);
        }
        EXPECT_EQ(CTrustAnchorCache::OpenCount(), opened + 2);
        EXPECT_EQ(countLogged("writable by group or others"), 2U);
    }
    ::chmod(folder.c_str(), 0755);
    {
        const CVerificationScope verification;
        EXPECT_EQ(loadFor(folder, {"intermediate"}, status), std::vector<std::string>{"root"});
        EXPECT_EQ(status, 0);
    }
}

TEST_F(TrustAnchorCacheTest, KeychainStoresOfOneVerificationOpenTheFolderOnce)
{
    // Two keychain stores over this folder, neither of which vouches for the chain: the walk
    // asks both.
    CMacCertStore::Locations locations;
    locations.identityFolder = m_dir.Path("identities");
    locations.anchorFolder = freshFolder("keychain");
    locations.anchorOwner = ::geteuid();
    locations.anchorSettleTime = NO_SETTLE;
    putCertificate(locations.anchorFolder, "other.pem", "leaf", 1);
    CCollectiveCertStore::SetStoreFactory(
        [locations](uint32_t bit, const std::string& user, std::unique_ptr<CCertStore>& out) -> long {
            if (bit != CERT_STORE_MAC && bit != CERT_STORE_MAC_SYSTEM) return CERTSTORE_ERROR_NOT_IMPLEMENTED;
            long status = 0;
            auto made = std::make_unique<CMacCertStore>(status, user, bit, locations);
            if (status == 0) out = std::move(made);
            return status;
        });
    CInstanceSmartPtr<CCollectiveCertStore> collective;
    ASSERT_EQ(CCollectiveCertStore::AcquireStore(collective, CERT_STORE_MAC | CERT_STORE_MAC_SYSTEM, ""), 0);
    const std::vector<unsigned char>& leaf = Certs().Get("leaf")->der;
    CCollectiveCertStore::VerifyOptions options;
    options.intermediates.push_back(Certs().Get("intermediate")->der);
    auto verify = [&](unsigned int& reasons) {
        return collective->VerifyServerCertificate(static_cast<unsigned int>(leaf.size()), leaf.data(),
                                                   CERT_CONTEXT_SSL, "vpn.example.com", reasons,
                                                   CERT_VERIFY_REVOCATION_DEFAULT, true, options);
    };
    unsigned long opened = CTrustAnchorCache::OpenCount();
    const unsigned long evaluated = CTrustEvaluator::EvaluationCount();
    unsigned long decodes = CCertDecodeMemo::DecodesOnThisThread();
    unsigned int reasons = 0;
    verify(reasons);
    EXPECT_NE(reasons & CertConfirmReason::UNTRUSTED_SOURCE, 0U);
    EXPECT_EQ(CTrustAnchorCache::OpenCount(), opened + 1);
    EXPECT_EQ(CTrustEvaluator::EvaluationCount(), evaluated + 1);
    // The leaf and the intermediate, each decoded once for the collective store's checks,
    // both keychain stores and the evaluation.
    EXPECT_EQ(CCertDecodeMemo::DecodesOnThisThread(), decodes + 2);

    // The next verification sees the anchor added in between.
    putCertificate(locations.anchorFolder, "root.pem", "root", 2);
    opened = CTrustAnchorCache::OpenCount();
    decodes = CCertDecodeMemo::DecodesOnThisThread();
    EXPECT_EQ(verify(reasons), 0);
    EXPECT_EQ(reasons, 0U);
    EXPECT_EQ(CTrustAnchorCache::OpenCount(), opened + 1);
    EXPECT_EQ(CCertDecodeMemo::DecodesOnThisThread(), decodes + 2);
}

TEST_F(TrustAnchorCacheTest, EvaluationsOfOneVerificationAreMadeOncePerQuestion)
{
    auto x509 = [](const char* fixture) {
        const std::vector<unsigned char>& der = Certs().Get(fixture)->der;
        const unsigned char* p = der.data();
        return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    };
    X509Ptr root = x509("root");
    X509Ptr sameRootAgain = x509("root");
    X509StackPtr anchors(sk_X509_new_null());
    X509StackPtr otherAnchors(sk_X509_new_null());
    ASSERT_TRUE(root && sameRootAgain && anchors && otherAnchors);
    ASSERT_GT(sk_X509_push(anchors.get(), root.get()), 0);
    ASSERT_GT(sk_X509_push(otherAnchors.get(), sameRootAgain.get()), 0);
    TrustRequest request;
    request.certificates = {Certs().Get("leaf")->der, Certs().Get("intermediate")->der};
    request.anchors = anchors.get();
    request.serverPolicy = true;
    request.hostName = "vpn.example.com";
    const CTrustEvaluator evaluator;
    auto evaluate = [&](const TrustRequest& r) {
        TrustOutcome outcome;
        EXPECT_EQ(evaluator.Evaluate(r, outcome), 0);
        return outcome;
    };
    const unsigned long before = CTrustEvaluator::EvaluationCount();
    {
        const CVerificationScope verification;
        const TrustOutcome first = evaluate(request);
        EXPECT_EQ(first.result, TrustResult::Unspecified);
        ASSERT_EQ(first.chain.size(), 3U);
        const TrustOutcome again = evaluate(request);
        EXPECT_EQ(again.result, first.result);
        ASSERT_EQ(again.chain.size(), 3U);
        EXPECT_EQ(again.chain[2].der, Certs().Get("root")->der);
        EXPECT_NE(again.chain[2].statusBits & TrustCertBits::IN_ANCHORS, 0U);
        EXPECT_EQ(CTrustEvaluator::EvaluationCount(), before + 1);

        // Each difference is another question: the host, the anchors (other objects, even of
        // the same certificate), the certificates.
        TrustRequest otherHost = request;
        otherHost.hostName = "other.example.com";
        EXPECT_EQ(evaluate(otherHost).result, TrustResult::RecoverableTrustFailure);
        TrustRequest otherObjects = request;
        otherObjects.anchors = otherAnchors.get();
        EXPECT_EQ(evaluate(otherObjects).result, TrustResult::Unspecified);
        TrustRequest noIntermediate = request;
        noIntermediate.certificates.pop_back();
        EXPECT_NE(evaluate(noIntermediate).result, TrustResult::Unspecified);
        EXPECT_EQ(CTrustEvaluator::EvaluationCount(), before + 4);
    }
    // Outside a verification every evaluation is made.
    evaluate(request);
    evaluate(request);
    EXPECT_EQ(CTrustEvaluator::EvaluationCount(), before + 6);
}

}  // namespace
