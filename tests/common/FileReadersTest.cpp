// Whole-file readers (FileUtility, CBinaryFile), the size limit, and extensions.
#include "common/CBinaryFile.h"
#include "common/FileUtility.h"
#include "common/StatusCodes.h"

#include "StorageTestSupport.h"

#include <fcntl.h>
#include <memory>

using namespace storage_test;

namespace {

class FileReaders : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_FALSE(m_folder.path().empty()); }

    // A file of the given size without writing its bytes (a hole reads as zeros).
    std::string sparseFile(const std::string& name, off_t size)
    {
        const std::string path = m_folder / name;
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
        return path;
    }

    TempFolder m_folder;
};

const std::string kAwkward = std::string("line one\r\n\tline two \0 after nul\n\n  ", 35);

}  // namespace

TEST_F(FileReaders, FileUtilityReadsEveryByte)
{
    const std::string path = m_folder / "data";
    writeText(path, kAwkward);
    FileUtility file(path);
    long status = -1;
    const std::vector<unsigned char> bytes = file.readBytes(status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), kAwkward);
    status = -1;
    EXPECT_EQ(file.readString(status), kAwkward);
    EXPECT_EQ(status, 0);

    writeText(path, "");
    EXPECT_TRUE(file.readBytes(status).empty());
    EXPECT_EQ(status, 0);
}

TEST_F(FileReaders, FileUtilityReportsFilesThatCannotBeRead)
{
    // A FIFO is refused rather than waited on.
    const std::string fifo = m_folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {m_folder / "missing", m_folder.path(), fifo}) {
        FileUtility file(path);
        long status = 0;
        EXPECT_TRUE(file.readBytes(status).empty()) << path;
        EXPECT_EQ(status, GLOBAL_ERROR_BAD_HANDLE) << path;
        status = 0;
        EXPECT_EQ(file.readString(status), "") << path;
        EXPECT_EQ(status, static_cast<long>(0xFE00000E)) << path;
    }
}

TEST(FileExtension, TextAfterTheLastDotLowerCased)
{
    struct Case
    {
        const char* path;
        const char* expected;
    } cases[] = {
        {"profile.XML", "xml"},
        {"/opt/a/archive.tar.GZ", "gz"},
        {"/opt/dir.d/file", "d/file"},  // the dot of a folder name counts
        {"name.", ""},
        {"noextension", ""},
        {".bashrc", "bashrc"},
        {"", ""},
        {"x.\xC3\x84Mo", "\xC3\x84mo"},  // bytes above ASCII are left as they are
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileUtility::getFileExtension(c.path), c.expected) << c.path;
    }
}

TEST_F(FileReaders, BinaryFileRoundTrip)
{
    const std::string path = m_folder / "blob";
    const auto* data = reinterpret_cast<const unsigned char*>(kAwkward.data());
    ASSERT_EQ(CBinaryFile::Write(path, data, static_cast<unsigned int>(kAwkward.size())), 0);
    EXPECT_EQ(modeOf(path), 0644);

    unsigned char* read = nullptr;
    unsigned int size = 0;
    ASSERT_EQ(CBinaryFile::Read(path, read, size), 0);
    std::unique_ptr<unsigned char[]> owned(read);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(read), size), kAwkward);

    // A rewrite keeps the file's mode and replaces it whole.
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    ASSERT_EQ(CBinaryFile::Write(path, data, 4), 0);
    EXPECT_EQ(modeOf(path), 0600);
    EXPECT_EQ(readText(path), kAwkward.substr(0, 4));
}

TEST_F(FileReaders, BinaryFileEmptyFile)
{
    const std::string path = m_folder / "empty";
    ASSERT_EQ(CBinaryFile::Write(path, nullptr, 0), 0);
    unsigned char* read = nullptr;
    unsigned int size = 99;
    ASSERT_EQ(CBinaryFile::Read(path, read, size), 0);
    EXPECT_EQ(size, 0U);
    EXPECT_NE(read, nullptr);
    delete[] read;
}

TEST_F(FileReaders, BinaryFileArgumentAndOpenFailures)
{
    unsigned char* read = reinterpret_cast<unsigned char*>(0x1);
    unsigned int size = 7;
    EXPECT_EQ(CBinaryFile::Read("", read, size), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(read, nullptr);
    EXPECT_EQ(CBinaryFile::Read(m_folder / "missing", read, size), GLOBAL_ERROR_BAD_HANDLE);
    EXPECT_EQ(CBinaryFile::Read(m_folder.path(), read, size), GLOBAL_ERROR_BAD_HANDLE);
    EXPECT_EQ(read, nullptr);
    EXPECT_EQ(size, 0U);

    const unsigned char byte = 1;
    EXPECT_EQ(CBinaryFile::Write("", &byte, 1), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(CBinaryFile::Write(m_folder / "x", nullptr, 1), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(CBinaryFile::Write(m_folder / "missing/x", &byte, 1), GLOBAL_ERROR_BAD_HANDLE);

    const std::string victim = m_folder / "victim";
    writeText(victim, "precious");
    ASSERT_EQ(::symlink(victim.c_str(), (m_folder / "link").c_str()), 0);
    EXPECT_EQ(CBinaryFile::Write(m_folder / "link", &byte, 1), GLOBAL_ERROR_BAD_HANDLE);
    EXPECT_EQ(readText(victim), "precious");
}

TEST_F(FileReaders, BinaryFileSizeLimit)
{
    struct Case
    {
        const char* name;
        off_t size;
        long expected;
    } cases[] = {
        {"at-limit", 0x6400000, 0},
        {"one-over", 0x6400001, GLOBAL_ERROR_BAD_HANDLE},
        // 4 GiB + 16 would pass as 16 bytes if the size were taken in 32 bits.
        {"wraps-32-bits", (off_t{1} << 32) + 16, GLOBAL_ERROR_BAD_HANDLE},
    };
    for (const Case& c : cases) {
        const std::string path = sparseFile(c.name, c.size);
        unsigned char* read = nullptr;
        unsigned int size = 0;
        EXPECT_EQ(CBinaryFile::Read(path, read, size), c.expected) << c.name;
        std::unique_ptr<unsigned char[]> owned(read);
        if (c.expected == 0) {
            EXPECT_EQ(size, static_cast<unsigned int>(c.size));
            ASSERT_NE(read, nullptr);
            EXPECT_EQ(read[size - 1], 0);
        } else {
            EXPECT_EQ(read, nullptr) << c.name;
        }
        ::unlink(path.c_str());
    }
}
