// Scoped file descriptor: closes what it holds exactly once, hands it on when moved, and
// gives it up on release.
#include "platform/CScopedFd.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {

bool isOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

// A pipe whose write end a test hands to a CScopedFd: the read end sees end of file
// exactly when the write end was closed.
class ScopedFd : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(::pipe2(m_fds, O_CLOEXEC | O_NONBLOCK), 0); }
    void TearDown() override
    {
        ::close(m_fds[0]);
        if (m_writerLeftOpen) {
            ::close(m_fds[1]);
        }
    }

    int reader() const { return m_fds[0]; }
    int writer() const { return m_fds[1]; }

    // True once every copy of the write end is closed.
    bool writerClosed() const
    {
        char byte = 0;
        return ::read(m_fds[0], &byte, 1) == 0;
    }

    int m_fds[2] = {-1, -1};
    bool m_writerLeftOpen = false;
};

}  // namespace

TEST_F(ScopedFd, ClosesOnDestruction)
{
    {
        CScopedFd fd(writer());
        EXPECT_TRUE(fd.valid());
        EXPECT_EQ(fd.get(), writer());
        EXPECT_FALSE(writerClosed());
    }
    EXPECT_TRUE(writerClosed());
}

TEST_F(ScopedFd, ClosesOnlyOnce)
{
    const int number = writer();
    {
        CScopedFd fd(writer());
        fd.reset();
        EXPECT_FALSE(fd.valid());
        // The lowest free number is handed out next: the closed one.
        const int reused = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(reused, number);
    }
    // The scoped object's destruction did not close the number again.
    EXPECT_TRUE(isOpen(number));
    ::close(number);
}

TEST_F(ScopedFd, MoveHandsTheDescriptorOn)
{
    CScopedFd target;
    {
        CScopedFd source(writer());
        target = std::move(source);
        EXPECT_FALSE(source.valid());  // a moved-from owner holds none
        EXPECT_EQ(target.get(), writer());
        CScopedFd constructed(std::move(target));
        EXPECT_FALSE(target.valid());
        target = std::move(constructed);
    }
    EXPECT_FALSE(writerClosed());
    EXPECT_EQ(::write(target.get(), "x", 1), 1);

    // Moving onto an owner closes what that owner held.
    int other[2];
    ASSERT_EQ(::pipe2(other, O_CLOEXEC), 0);
    ::close(other[0]);
    target = CScopedFd(other[1]);
    char byte = 0;
    EXPECT_EQ(::read(reader(), &byte, 1), 1);
    EXPECT_TRUE(writerClosed());

    // Self-move keeps the descriptor.
    CScopedFd& alias = target;
    target = std::move(alias);
    EXPECT_TRUE(isOpen(other[1]));
}

TEST_F(ScopedFd, ReleaseGivesUpWithoutClosing)
{
    int released = -1;
    {
        CScopedFd fd(writer());
        released = fd.release();
        EXPECT_FALSE(fd.valid());
        EXPECT_EQ(fd.get(), -1);
    }
    EXPECT_EQ(released, writer());
    EXPECT_FALSE(writerClosed());
    m_writerLeftOpen = true;
}

TEST_F(ScopedFd, ResetClosesTheOldAndTakesTheNew)
{
    int other[2];
    ASSERT_EQ(::pipe2(other, O_CLOEXEC), 0);
    ::close(other[0]);
    CScopedFd fd(writer());
    fd.reset(other[1]);
    EXPECT_TRUE(writerClosed());
    EXPECT_EQ(fd.get(), other[1]);
    fd.reset(other[1]);  // the descriptor already held is kept, not closed
    EXPECT_TRUE(isOpen(other[1]));
}

TEST_F(ScopedFd, CloseReportsItsResult)
{
    CScopedFd fd(writer());
    EXPECT_EQ(fd.close(), 0);
    EXPECT_FALSE(fd.valid());
    EXPECT_TRUE(writerClosed());
    EXPECT_EQ(fd.close(), EBADF);  // nothing held
    EXPECT_EQ(CScopedFd().close(), EBADF);
}
