// Whole-file reader: every byte of a regular file within the limit, refusals with the
// errno and stage of the failure, files that claim a wrong size (/proc), and the wiping
// of every buffer a secret passed through.
#include "platform/CWholeFileReader.h"

#include "../common/TempDir.h"
#include "../common/WipeObserver.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Step = CWholeFileReader::Step;

// The length is passed because the text holds a nul; without it the string would end there, after
// 20 bytes instead of 35. Line ends, tabs and trailing blanks are included to show that nothing is
// translated or trimmed.
const std::string kAwkward = std::string("line one\r\n\tline two \0 after nul\n\n  ", 35);

// By default a file over the limit is refused rather than cut, and no buffer is wiped.
CWholeFileReader::Options limitOf(size_t maxSize, bool truncate = false,
                                  CWholeFileReader::WipeFunction wipe = nullptr)
{
    CWholeFileReader::Options options;
    options.maxSize = maxSize;
    options.truncate = truncate;
    options.wipe = wipe;
    return options;
}

// Names the calling thread for the test's duration: /proc/thread-self/comm then holds
// "<name>\n", a file whose stat size is 0 whatever it holds.
class ThreadName
{
public:
    // The old name is saved before the new one is set, since the destructor needs it. The kernel
    // keeps at most 15 characters of a name, so a longer one would not come back whole from the
    // file.
    explicit ThreadName(const char* name)
    {
        ::prctl(PR_GET_NAME, m_saved);
        ::prctl(PR_SET_NAME, name);
    }
    // Acts on the calling thread, so the object must end on the thread that made it.
    ~ThreadName() { ::prctl(PR_SET_NAME, m_saved); }
    // A copy would restore the name a second time, possibly over a newer one.
    ThreadName(const ThreadName&) = delete;
    ThreadName& operator=(const ThreadName&) = delete;

    // Goes through thread-self and not self, so the name read is that of the calling thread even
    // when it is not the main one.
    static constexpr const char* PATH = "/proc/thread-self/comm";

private:
    // The kernel writes up to 16 bytes including the nul; zeroing all 17 keeps the array
    // terminated in any case.
    char m_saved[17] = {};
};

}  // namespace

// The rows sit on both sides of the limit: 8 bytes pass with limit 8, while 9 are refused with
// EFBIG or, with truncate, cut to the first 8. Limit 0 still accepts an empty file.
TEST(CWholeFileReader, RegularFilesWithinTheLimit)
{
    TempDir dir;
    struct Case
    {
        const char* name;
        std::string content;
        size_t maxSize;
        bool truncate;
        int error;
        Step step;
        std::string expected;
    } cases[] = {
        {"empty", "", 10, false, 0, Step::NONE, ""},
        {"every byte", kAwkward, 100, false, 0, Step::NONE, kAwkward},
        {"at the limit", "12345678", 8, false, 0, Step::NONE, "12345678"},
        {"one over the limit", "123456789", 8, false, EFBIG, Step::TOO_LARGE, ""},
        {"cut at the limit", "123456789", 8, true, 0, Step::NONE, "12345678"},
        {"empty with limit 0", "", 0, false, 0, Step::NONE, ""},
        {"one byte over limit 0", "x", 0, false, EFBIG, Step::TOO_LARGE, ""},
        {"cut to nothing", "abc", 0, true, 0, Step::NONE, ""},
    };
    for (const Case& c : cases) {
        const std::string path = dir.Write("file", c.content);
        // Starts with content so that a row expecting an empty result proves the old text was
        // removed.
        std::string text = "left over";
        const CWholeFileReader::Result result =
            CWholeFileReader::Read(path, limitOf(c.maxSize, c.truncate), text);
        EXPECT_EQ(result.error, c.error) << c.name;
        EXPECT_EQ(result.step, c.step) << c.name;
        EXPECT_EQ(result.ok(), c.error == 0) << c.name;
        // Also null for EFBIG: exceeding the limit is the reader's own refusal, not a system call
        // that failed.
        EXPECT_EQ(result.FailedCall(), nullptr) << c.name;
        EXPECT_EQ(text, c.expected) << c.name;

        // The byte containers read the same bytes.
        std::vector<unsigned char> bytes{1, 2};
        std::vector<char> chars{'z'};
        EXPECT_EQ(CWholeFileReader::Read(path, limitOf(c.maxSize, c.truncate), bytes).error, c.error);
        EXPECT_EQ(CWholeFileReader::Read(path, limitOf(c.maxSize, c.truncate), chars).error, c.error);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.expected) << c.name;
        EXPECT_EQ(std::string(chars.begin(), chars.end()), c.expected) << c.name;
    }
}

// The calls that fail in the system are told apart from files that open but are refused for their
// type. Only the missing path has a call to name.
TEST(CWholeFileReader, RefusesWhatIsNotARegularFile)
{
    TempDir dir;
    const std::string fifo = dir.Path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = dir.Path("link");
    ASSERT_EQ(::symlink(dir.Root().c_str(), link.c_str()), 0);
    struct Case
    {
        std::string path;
        int error;
        Step step;
        const char* call;
    } cases[] = {
        {dir.Path("missing"), ENOENT, Step::OPEN, "open"},
        {dir.Root(), EISDIR, Step::NOT_REGULAR, nullptr},
        {link, EISDIR, Step::NOT_REGULAR, nullptr},  // a link is followed to what it names
        {fifo, EINVAL, Step::NOT_REGULAR, nullptr},  // refused without waiting for a writer
        {"/dev/zero", EINVAL, Step::NOT_REGULAR, nullptr},  // would never end
    };
    for (const Case& c : cases) {
        std::string text = "left over";
        // The limit of 1 MiB is generous, so the type of the file and not its size must cause the
        // refusal.
        const CWholeFileReader::Result result = CWholeFileReader::Read(c.path, limitOf(1 << 20), text);
        EXPECT_EQ(result.error, c.error) << c.path;
        EXPECT_EQ(result.step, c.step) << c.path;
        EXPECT_FALSE(result.ok()) << c.path;
        if (c.call == nullptr) {
            EXPECT_EQ(result.FailedCall(), nullptr) << c.path;
        } else {
            EXPECT_STREQ(result.FailedCall(), c.call) << c.path;
        }
        // The earlier text must be gone after a refusal too, so a caller that ignores the error
        // cannot use stale content.
        EXPECT_EQ(text, "") << c.path;
    }
}

TEST(CWholeFileReader, ReadsToTheEndWhateverSizeTheFileClaims)
{
    // The name has 15 characters, so with the newline the file yields 16 bytes. The limits below
    // are chosen around that number.
    ThreadName name("reader-probe-42");
    struct stat st {};
    ASSERT_EQ(::stat(ThreadName::PATH, &st), 0);
    ASSERT_EQ(st.st_size, 0);  // the premise: a /proc file claims nothing

    std::string text;
    EXPECT_TRUE(CWholeFileReader::Read(ThreadName::PATH, limitOf(64), text).ok());
    EXPECT_EQ(text, "reader-probe-42\n");

    // The limit holds although the claimed size is within it.
    const CWholeFileReader::Result over = CWholeFileReader::Read(ThreadName::PATH, limitOf(15), text);
    // 16 bytes against a limit of 15: the excess shows only while reading, because the claimed
    // size of 0 gives no warning.
    EXPECT_EQ(over.error, EFBIG);
    EXPECT_EQ(over.step, Step::TOO_LARGE);
    EXPECT_EQ(text, "");

    EXPECT_TRUE(CWholeFileReader::Read(ThreadName::PATH, limitOf(6, true), text).ok());
    EXPECT_EQ(text, "reader");
}

TEST(CWholeFileReader, ReadErrorNamesTheCallAndKeepsWhatCameBefore)
{
    // Offset 0 of a process's memory is never mapped: the first read fails with EIO.
    std::string text = "left over";
    const CWholeFileReader::Result result = CWholeFileReader::Read("/proc/self/mem", limitOf(4096), text);
    // Whether this file may be opened depends on the system's settings, and a refused open says
    // nothing about read errors.
    if (result.step == Step::OPEN) {
        GTEST_SKIP() << "/proc/self/mem cannot be opened here";
    }
    EXPECT_EQ(result.step, Step::READ);
    EXPECT_EQ(result.error, EIO);
    EXPECT_STREQ(result.FailedCall(), "read");
    EXPECT_EQ(text, "");
}

// Runs the reader with wipeForRelease and inspects the list of wiped buffers afterwards. Both
// helpers take the list's lock while they look at it.
class CWholeFileReaderWipe : public WipeObserverTest
{
protected:
    // Also true for an empty list, so the tests pair it with a count or with a check for one
    // particular buffer.
    static bool everyWipeZeroed()
    {
        std::lock_guard<std::mutex> lock(g_wipedLock);
        for (const WipedBuffer& w : g_wiped) {
            if (!w.zeroed) return false;
        }
        return true;
    }
    static size_t wipeCount()
    {
        std::lock_guard<std::mutex> lock(g_wipedLock);
        return g_wiped.size();
    }
};

TEST_F(CWholeFileReaderWipe, OutgrownBuffersAreWipedBeforeRelease)
{
    ThreadName name("secret-grows-1");
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(CWholeFileReader::Read(ThreadName::PATH, limitOf(64, false, wipeForRelease), bytes).ok());
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "secret-grows-1\n");
    // The file claims 0 bytes, so the first buffer was outgrown and given up.
    EXPECT_GE(wipeCount(), 1U);
    EXPECT_TRUE(everyWipeZeroed());
}

TEST_F(CWholeFileReaderWipe, ContentOfAFailedReadIsWiped)
{
    // The file holds 16 bytes, twice the limit of 8 used below, so the read fails after secret
    // bytes have already reached the buffer.
    ThreadName name("secret-too-long");
    std::vector<unsigned char> bytes;
    const CWholeFileReader::Result result =
        CWholeFileReader::Read(ThreadName::PATH, limitOf(8, false, wipeForRelease), bytes);
    EXPECT_EQ(result.step, Step::TOO_LARGE);
    EXPECT_TRUE(bytes.empty());
    // The buffer stays the container's; what it held (one byte past the limit) is zeroed.
    EXPECT_TRUE(wasWiped(bytes.data(), 9));
    EXPECT_TRUE(everyWipeZeroed());
}

TEST_F(CWholeFileReaderWipe, PreviousContentIsWipedAndASecretReadExactly)
{
    TempDir dir;
    const std::string path = dir.Write("secret", kAwkward);
    std::string text(40, 's');  // longer than a string's inline buffer
    // Taken before the read, which may replace the buffer; afterwards the address serves only to
    // find the wipe.
    const void* previous = text.data();
    ASSERT_TRUE(CWholeFileReader::Read(path, limitOf(1024, false, wipeForRelease), text).ok());
    EXPECT_EQ(text, kAwkward);
    // All 40 old bytes count, although the new content has only 35; wiping just the new length
    // would leave the last five.
    EXPECT_TRUE(wasWiped(previous, 40));
    EXPECT_TRUE(everyWipeZeroed());
}

// The counterpart of the outgrown buffer test: this file claims 0 bytes as well, so the buffer has
// to grow, yet no wipe may be recorded.
TEST_F(CWholeFileReaderWipe, NothingIsWipedWithoutAWipeFunction)
{
    ThreadName name("plain-grows");
    std::string text;
    ASSERT_TRUE(CWholeFileReader::Read(ThreadName::PATH, limitOf(64), text).ok());
    EXPECT_EQ(text, "plain-grows\n");
    EXPECT_EQ(wipeCount(), 0U);
}

// The buffer starts with no zero byte, so a byte that Zero skipped would show.
TEST(CWholeFileReader, ZeroClearsEveryByte)
{
    unsigned char buffer[5] = {1, 2, 3, 4, 5};
    CWholeFileReader::Zero(buffer, sizeof(buffer));
    for (unsigned char b : buffer) EXPECT_EQ(b, 0);
}
