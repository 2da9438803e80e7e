// System log socket watch: no record is handed over while nothing is at the log's path; a
// log started later (its socket appearing) is reached from the next record on; once seen,
// records keep going to syslog even if the socket goes away (syslog renews its connection).
#include "platform/CLogSocketWatch.h"

#include "common/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A listening datagram socket at path, as a system log daemon makes it.
int bindLogSocket(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(LogSocketWatch, ReachesALogStartedLaterAndKeepsReachingItOnceSeen)
{
    TempDir dir;
    const std::string path = dir.Path("log");
    CLogSocketWatch watch(path.c_str());
    EXPECT_FALSE(watch.MayReach());
    EXPECT_FALSE(watch.MayReach());  // asked anew for every record

    const int daemon = bindLogSocket(path);
    ASSERT_GE(daemon, 0);
    EXPECT_TRUE(watch.MayReach());

    ::close(daemon);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    EXPECT_TRUE(watch.MayReach());  // from here syslog itself answers, as without the watch
}

TEST(LogSocketWatch, AnythingAtThePathGoesToSyslog)
{
    TempDir dir;
    // A stale file and a link (as /dev/log often is) are left for syslog to answer.
    const std::string file = dir.Write("stale", "");
    CLogSocketWatch staleWatch(file.c_str());
    EXPECT_TRUE(staleWatch.MayReach());

    const std::string link = dir.Path("link");
    ASSERT_EQ(::symlink(dir.Path("nowhere").c_str(), link.c_str()), 0);
    CLogSocketWatch linkWatch(link.c_str());
    EXPECT_TRUE(linkWatch.MayReach());

    const std::string missingFolder = dir.Path("no-folder/log");
    CLogSocketWatch missingWatch(missingFolder.c_str());
    EXPECT_FALSE(missingWatch.MayReach());
}

}  // namespace
