// Trust anchors kept while their folder is unchanged: a second load is served from memory,
// every kind of change to the folder or a certificate file is read again, refusals stay
// refusals, and a folder whose stamps are younger than the settle time is read every time. A
// load for a chain decodes and hands out only the anchors that chain reaches.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/x509.h>

#include "certs/CTrustAnchorCache.h"
#include "certs/CertFixtures.h"
#include "certs/CertStatusCodes.h"
#include "common/LogTestSupport.h"
#include "common/TempDir.h"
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

    // The fixtures' names of what a load gives, in order; the status in status.
    std::vector<std::string> load(const std::string& folder, long& status,
                                  std::chrono::milliseconds settle = NO_SETTLE)
    {
        X509StackPtr anchors(sk_X509_new_null());
        status = CTrustAnchorCache::Load(folder, m_rules, settle, anchors.get());
        std::vector<std::string> names;
        for (int i = 0; i < sk_X509_num(anchors.get()); ++i) {
            const std::vector<unsigned char> der = certtest::DerOf(sk_X509_value(anchors.get(), i));
            std::string name = "?";
            for (const char* fixture : {"root", "intermediate", "leaf"}) {
                if (Certs().Get(fixture)->der == der) name = fixture;
            }
            names.push_back(name);
        }
        return names;
    }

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

TEST_F(TrustAnchorCacheTest, EveryChangeIsReadAgain)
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
        const std::string folder = freshFolder("change" + std::to_string(++n));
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

}  // namespace
