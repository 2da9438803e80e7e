// Listing and reading a certificate folder: each entry's type as the listing gives it (or
// unknown, as some file systems give it), whether an entry is a regular file of its own
// (never what a link names) from that type or, where it is unknown, from the entry's status,
// and the status of the folder and the file opened, handed back with what was judged.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "certs/CCertFileAccess.h"
#include "certs/CertStatusCodes.h"
#include "common/LogTestSupport.h"
#include "common/TempDir.h"
#include "platform/CScopedFd.h"

namespace {

class CertFileAccessTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        startLog();
        ::chmod(m_dir.Root().c_str(), 0755);
        m_rules = CCertFileAccess::AccountRules(::geteuid());
        m_dir.Write("file.pem", "text");
        ::chmod(m_dir.Path("file.pem").c_str(), 0644);
        std::filesystem::create_symlink(m_dir.Path("file.pem"), m_dir.Path("link.pem"));
        std::filesystem::create_directory(m_dir.Path("folder.pem"));
        ASSERT_EQ(::mkfifo(m_dir.Path("pipe.pem").c_str(), 0644), 0);
        ASSERT_EQ(CCertFileAccess::OpenFolder(m_dir.Root(), m_rules, m_folder), 0);
    }
    void TearDown() override
    {
        CCertFileAccess::SetEntryTypesUnknownForTesting(false);
        CapturedLogTest::TearDown();
    }

    std::vector<CCertFileAccess::FolderEntry> list()
    {
        std::vector<CCertFileAccess::FolderEntry> entries;
        EXPECT_EQ(CCertFileAccess::ListFolder(m_folder.get(), entries), 0);
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
        return entries;
    }

    TempDir m_dir;
    CCertFileAccess::Rules m_rules;
    CScopedFd m_folder;
};

TEST_F(CertFileAccessTest, ListingGivesEachEntryItsTypeOrUnknown)
{
    std::vector<CCertFileAccess::FolderEntry> entries = list();
    ASSERT_EQ(entries.size(), 4U);
    const std::vector<std::string> names{"file.pem", "folder.pem", "link.pem", "pipe.pem"};
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(entries[i].name, names[i]);
        // A file system may leave the type unknown; where it names one, it is the right one.
        const unsigned char types[] = {DT_REG, DT_DIR, DT_LNK, DT_FIFO};
        EXPECT_TRUE(entries[i].type == types[i] || entries[i].type == DT_UNKNOWN);
    }

    CCertFileAccess::SetEntryTypesUnknownForTesting(true);
    entries = list();
    ASSERT_EQ(entries.size(), 4U);
    for (const auto& entry : entries) EXPECT_EQ(entry.type, DT_UNKNOWN) << entry.name;

    // The names-only listing is the same listing.
    std::vector<std::string> listed;
    ASSERT_EQ(CCertFileAccess::ListFolder(m_folder.get(), listed), 0);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, names);
}

TEST_F(CertFileAccessTest, RegularFileEntryFromTheListingsTypeOrTheEntrysOwnStatus)
{
    const struct
    {
        const char* name;
        unsigned char type;
        bool regular;
    } cases[] = {
        {"file.pem", DT_REG, true},
        {"file.pem", DT_UNKNOWN, true},
        {"link.pem", DT_LNK, false},
        {"link.pem", DT_UNKNOWN, false},  // a link to a regular file is still a link
        {"folder.pem", DT_DIR, false},
        {"folder.pem", DT_UNKNOWN, false},
        {"pipe.pem", DT_FIFO, false},
        {"pipe.pem", DT_UNKNOWN, false},
        {"missing.pem", DT_UNKNOWN, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " type " + std::to_string(c.type));
        EXPECT_EQ(CCertFileAccess::IsRegularFileEntry(m_folder.get(), {c.name, c.type}), c.regular);
    }
}

TEST_F(CertFileAccessTest, OpenedStatusIsWhatWasJudged)
{
    struct stat expected {};
    ASSERT_EQ(::stat(m_dir.Root().c_str(), &expected), 0);
    CScopedFd folder;
    struct stat opened {};
    ASSERT_EQ(CCertFileAccess::OpenFolder(m_dir.Root(), m_rules, folder, &opened), 0);
    EXPECT_EQ(opened.st_ino, expected.st_ino);
    EXPECT_EQ(opened.st_dev, expected.st_dev);

    const struct
    {
        const char* name;
        mode_t mode;         // set on file.pem first
        long status;
        bool statusTaken;    // the opened file's status handed back
        bool regular;
    } cases[] = {
        {"file.pem", 0644, 0, true, true},
        {"file.pem", 0664, CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED, true, true},  // refused, still stamped
        {"link.pem", 0644, CERTSTORE_ERROR_CERT_NOT_FOUND, false, false},           // never followed
        {"folder.pem", 0644, CERTSTORE_ERROR_CERT_NOT_FOUND, true, false},
        {"missing.pem", 0644, CERTSTORE_ERROR_CERT_NOT_FOUND, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::chmod(m_dir.Path("file.pem").c_str(), c.mode);
        std::vector<unsigned char> bytes;
        struct stat st {};
        st.st_mode = 1;
        EXPECT_EQ(CCertFileAccess::ReadFileAt(m_folder.get(), c.name, m_dir.Path(c.name), m_rules, bytes, &st),
                  c.status);
        EXPECT_EQ(st.st_mode != 0, c.statusTaken);
        EXPECT_EQ(S_ISREG(st.st_mode), c.regular);
        if (c.regular) {
            struct stat own {};
            ASSERT_EQ(::lstat(m_dir.Path(c.name).c_str(), &own), 0);
            EXPECT_EQ(st.st_ino, own.st_ino);
            EXPECT_EQ(st.st_mode, own.st_mode);
        }
        EXPECT_EQ(bytes.size(), c.status == 0 ? 4U : 0U);
    }
    EXPECT_TRUE(logged("writable by group or others"));
}

}  // namespace
