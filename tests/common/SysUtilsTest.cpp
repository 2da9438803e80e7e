/*
 * Tests polling, time, process-list, file-type and signal-handler functions declared by
 * common/SysUtils.h. The poll tests use pipes, so the test itself decides when a descriptor
 * becomes ready. Two of them interrupt the wait by sending SIGUSR1 from a second thread, with the
 * deliveries counted in g_signals, which they share and therefore reset first. The handler has to
 * be in place before the first signal and stay until the sending thread is joined, since the
 * default action of SIGUSR1 ends the process; scopes and joins keep that order.
 */
#include "common/StatusCodes.h"
#include "common/SysUtils.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

// Atomic because the handler raises it on the waiting thread while the writer thread reads it.
std::atomic<int> g_signals{0};
void countSignal(int) { ++g_signals; }

// A pipe whose ends are closed with the test.
struct Pipe
{
    // -1 marks an end that was not opened, which the destructor skips.
    int fds[2] = {-1, -1};
    // A fatal ASSERT cannot be used in a constructor, so a failure is recorded and the test goes
    // on.
    Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0); }
    ~Pipe()
    {
        for (int fd : fds) if (fd >= 0) close(fd);
    }
};

// Installs the counting handler for SIGUSR1 (no restart flag: poll sees EINTR).
struct SignalScope
{
    sighandler_fn previous = nullptr;
    SignalScope() { EXPECT_TRUE(install_sighdlr(SIGUSR1, countSignal, &previous)); }
    ~SignalScope() { install_sighdlr(SIGUSR1, previous, nullptr); }
};

// Sends SIGUSR1 to a thread about every millisecond until stopped.
class SignalSender
{
public:
    // The thread holds the mutex except while it waits, so m_stop is read under the lock. A
    // timeout and a notification both lead back to the check of m_stop.
    explicit SignalSender(pthread_t target)
        : m_thread([this, target] {
              std::unique_lock<std::mutex> lock(m_mutex);
              while (!m_stop) {
                  pthread_kill(target, SIGUSR1);
                  m_cv.wait_for(lock, std::chrono::milliseconds(1));
              }
          })
    {
    }
    // Once the join returns no further signal can be sent, so the handler may then be removed.
    ~SignalSender()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_stop = false;
    // Declared last because members are initialised in order of declaration, and the thread starts
    // at once and uses the three above.
    std::thread m_thread;
};

}  // namespace

TEST(KvnPoll, NullTimeoutPollsWithoutBlocking)
{
    Pipe p;
    pollfd entry{p.fds[0], POLLIN, 0};
    EXPECT_EQ(kvn_poll(&entry, 1, nullptr), 0);
    // Two bytes, as the literal's closing zero goes along. The result below is still 1, because
    // poll counts descriptors and not bytes.
    ASSERT_EQ(write(p.fds[1], "x", 2), 2);
    EXPECT_EQ(kvn_poll(&entry, 1, nullptr), 1);
    EXPECT_TRUE(entry.revents & POLLIN);
}

TEST(KvnPoll, ZeroTimeoutReturnsZeroAndReadyDescriptorsAreCounted)
{
    Pipe a, b;
    // The read end of an empty pipe is not ready, while the write end is ready at once. The first
    // call passes only one entry and so sees just the read end.
    pollfd entries[2] = {{a.fds[0], POLLIN, 0}, {b.fds[1], POLLOUT, 0}};
    CTimeVal zero;
    EXPECT_EQ(kvn_poll(entries, 1, &zero), 0);
    // 3000000 s are 3,000,000,000 ms, more than the int timeout of poll(2) can hold
    // (2,147,483,647).
    CTimeVal longWait(3000000, 0);  // beyond what one poll(2) call takes
    EXPECT_EQ(kvn_poll(entries, 2, &longWait), 1);
    EXPECT_TRUE(entries[1].revents & POLLOUT);
}

TEST(KvnPoll, HighDescriptorsAndDescriptorZeroWork)
{
    struct rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // The duplicate at 1500 or above needs a higher soft limit than the common 1024; raising it up
    // to the hard limit takes no privileges.
    if (limit.rlim_cur < 2048 && limit.rlim_max >= 2048) {
        limit.rlim_cur = 2048;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    if (limit.rlim_cur < 2048) GTEST_SKIP() << "descriptor limit below 2048";

    Pipe p;
    // Yields the lowest free descriptor from 1500 up, beyond the 1024 that an fd_set of select(2)
    // covers.
    int high = fcntl(p.fds[0], F_DUPFD_CLOEXEC, 1500);
    ASSERT_GE(high, 1024);
    int savedStdin = dup(0);
    ASSERT_GE(savedStdin, 0);
    ASSERT_EQ(dup2(p.fds[0], 0), 0);

    // Both entries refer to the same pipe end, so one write makes both ready and the count is 2.
    pollfd entries[2] = {{high, POLLIN, 0}, {0, POLLIN, 0}};
    CTimeVal wait(30, 0);
    ASSERT_EQ(write(p.fds[1], "x", 2), 2);
    int rc = kvn_poll(entries, 2, &wait);

    // Standard input is put back before the checks, so that a failed one cannot leave the pipe in
    // its place.
    dup2(savedStdin, 0);
    close(savedStdin);
    close(high);
    EXPECT_EQ(rc, 2);
    EXPECT_TRUE(entries[0].revents & POLLIN);
    EXPECT_TRUE(entries[1].revents & POLLIN);
}

TEST(KvnPoll, InterruptionsDoNotEndTheWait)
{
    SignalScope scope;
    g_signals = 0;
    Pipe p;
    pthread_t self = pthread_self();
    int rc = -2;
    {
        // Data arrives only after several signals have hit the waiting thread.
        std::thread writer([&] {
            std::mutex m;
            std::condition_variable cv;
            std::unique_lock<std::mutex> lock(m);
            // Counts handler runs, not signals sent: a SIGUSR1 sent while another is pending
            // merges with it.
            while (g_signals < 5) {
                pthread_kill(self, SIGUSR1);
                cv.wait_for(lock, std::chrono::milliseconds(2));
            }
            EXPECT_EQ(write(p.fds[1], "x", 2), 2);
        });
        pollfd entry{p.fds[0], POLLIN, 0};
        // Long enough not to expire in a normal run, yet a wait that misses the data ends with a
        // failure and does not hang.
        CTimeVal wait(60, 0);
        rc = kvn_poll(&entry, 1, &wait);
        writer.join();
    }
    EXPECT_EQ(rc, 1);
    EXPECT_GE(g_signals, 5);
}

TEST(KvnPoll, DeadlineIsFixedAtTheCallDespiteInterruptions)
{
    // With signals arriving faster than the timeout, a wait that restarted its full
    // timeout after each interruption would never end.
    SignalScope scope;
    g_signals = 0;
    Pipe p;
    pollfd entry{p.fds[0], POLLIN, 0};
    CTimeVal wait(0, 200000);
    int rc = -2;
    {
        // The inner block joins the sender before scope restores the old handler. At about one
        // signal per millisecond, the 200 ms wait is interrupted many times.
        SignalSender sender(pthread_self());
        rc = kvn_poll(&entry, 1, &wait);
    }
    EXPECT_EQ(rc, 0);
}

TEST(SysUtilsTime, MillisecondCountWrapsAndDifferencesSurvive)
{
    // 4294967 * 1000 + 295 is 4294967295, the largest 32-bit value; one millisecond more wraps to
    // 0.
    uint32_t beforeWrap = TimeValToMillis32(CTimeVal(4294967, 295000));
    EXPECT_EQ(beforeWrap, 0xFFFFFFFFu);
    uint32_t afterWrap = TimeValToMillis32(CTimeVal(4294967, 296000));
    EXPECT_EQ(afterWrap, 0u);
    // Unsigned subtraction gives the true distance across the wrap: 0 - 0xFFFFFFFF is 1. Times
    // must be compared by such differences, not by size.
    EXPECT_EQ(static_cast<uint32_t>(afterWrap - beforeWrap), 1u);
    // Microseconds are cut off, not rounded: 345999 counts as 345 ms.
    EXPECT_EQ(TimeValToMillis32(CTimeVal(12, 345999)), 12345u);
    uint32_t first = GetCurrentTimeMillis();
    uint32_t second = GetCurrentTimeMillis();
    EXPECT_LT(static_cast<uint32_t>(second - first), 60000u);
}

TEST(SysUtilsTime, SleepRejectsNegativeDurations)
{
    EXPECT_EQ(milliseconds_sleep(-1, 0), -1);
    EXPECT_EQ(milliseconds_sleep(0, 1), 0);
    EXPECT_EQ(milliseconds_sleep(1, 0), 0);
}

TEST(SysUtilsTime, FormattedTimeRepresentations)
{
    struct tm when{};
    // Years count from 1900 and months from 0, so this is Sunday, 3 March 2024, 09:05.
    when.tm_year = 124;
    when.tm_mon = 2;
    when.tm_mday = 3;
    when.tm_hour = 9;
    when.tm_min = 5;
    when.tm_wday = 0;
    EXPECT_EQ(SysUtils::GetFormattedTime(TIME_REPRESENTATION_COMPACT, when), "_0303_0905");
    std::string asc = SysUtils::GetFormattedTime(TIME_REPRESENTATION_ASCTIME, when);
    EXPECT_EQ(asc, "Sun Mar  3 09:05:00 2024\n");
    EXPECT_FALSE(SysUtils::GetFormattedTime(TIME_REPRESENTATION_LOCALE, when).empty());
    // Unknown representations behave as the locale's.
    EXPECT_EQ(SysUtils::GetFormattedTime(static_cast<TIME_REPRESENTATION>(9), when),
              SysUtils::GetFormattedTime(TIME_REPRESENTATION_LOCALE, when));
    // The current time has the same fixed width: two underscores and eight digits.
    EXPECT_EQ(SysUtils::GetFormattedTime(TIME_REPRESENTATION_COMPACT).size(), 10u);
}

TEST(SysUtilsTime, TimeNowToStringChecksArgumentsAndRoom)
{
    char buffer[64];
    EXPECT_EQ(TimeNowToString(nullptr, buffer, sizeof(buffer)), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(TimeNowToString("%Y", nullptr, sizeof(buffer)), GLOBAL_ERROR_BAD_PARAMETER);
    EXPECT_EQ(TimeNowToString("%Y", buffer, 0), GLOBAL_ERROR_BAD_PARAMETER);
    // Filled with letters, so the zero found afterwards must come from the call. The date needs 10
    // characters and a terminator, which do not fit into 4 bytes; the caller gets an empty string,
    // not a cut one.
    char small[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(TimeNowToString("%Y-%m-%d", small, sizeof(small)), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_EQ(small[0], '\0');
    ASSERT_EQ(TimeNowToString("%Y-%m-%d", buffer, sizeof(buffer)), 0);
    EXPECT_EQ(strlen(buffer), 10u);
    EXPECT_EQ(TimeNow(nullptr), GLOBAL_ERROR_BAD_PARAMETER);
    struct tm now{};
    EXPECT_EQ(TimeNow(&now), 0);
    EXPECT_GE(now.tm_year, 124);
}

TEST(SysUtilsProcesses, ListHoldsThisProcess)
{
    kinfo_proc* list = nullptr;
    size_t count = 0;
    ASSERT_EQ(GetBSDProcessList(&list, &count), 0);
    ASSERT_NE(list, nullptr);
    char comm[32] = {};
    {
        int fd = open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ssize_t n = read(fd, comm, sizeof(comm) - 1);
        close(fd);
        ASSERT_GT(n, 0);
        // The kernel ends the name with a newline, which p_comm does not have.
        comm[strcspn(comm, "\n")] = '\0';
    }
    bool found = false;
    for (size_t i = 0; i < count; ++i) {
        if (list[i].p_pid == getpid()) {
            found = true;
            EXPECT_STREQ(list[i].p_comm, comm);
            EXPECT_EQ(list[i].p_ruid, getuid());
            EXPECT_EQ(list[i].p_ppid, getppid());
            // The process is running while it asks, but a multi-threaded one may be shown as
            // sleeping.
            EXPECT_TRUE(list[i].p_stat == SRUN || list[i].p_stat == SSLEEP);
        }
    }
    // The list belongs to the caller, who releases it with free.
    free(list);
    EXPECT_TRUE(found);

    // The list pointer must be null on entry. Any other value serves to show the refusal, so the
    // address of count will do.
    kinfo_proc* notEmpty = reinterpret_cast<kinfo_proc*>(&count);
    EXPECT_EQ(GetBSDProcessList(&notEmpty, &count), EINVAL);
    EXPECT_EQ(GetBSDProcessList(nullptr, &count), EINVAL);
    list = nullptr;
    EXPECT_EQ(GetBSDProcessList(&list, nullptr), EINVAL);
}

TEST(SysUtilsFiles, TypeAndReadabilityTests)
{
    TempDir dir;
    std::string regular = dir.Write("regular", "x");
    std::string empty = dir.Write("empty", "");
    std::string writeOnly = dir.Write("writeonly", "x");
    ASSERT_EQ(chmod(writeOnly.c_str(), 0200), 0);
    // The existence test accepts regular files only, so a folder fails it. An empty file exists
    // but does not count as readable.
    struct { std::string path; bool exists, isDir, readable; } cases[] = {
        {regular, true, false, true},
        {empty, true, false, false},
        {writeOnly, true, false, false},
        {dir.Root(), false, true, false},
        {dir.Path("missing"), false, false, false},
        {"", false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fileExists(c.path), c.exists) << c.path;
        EXPECT_EQ(directoryExists(c.path), c.isDir) << c.path;
        EXPECT_EQ(fileIsReadable(c.path), c.readable) << c.path;
    }
    struct stat info{};
    EXPECT_TRUE(SysUtils::getFileInfo(regular.c_str(), &info));
    EXPECT_EQ(info.st_size, 1);
    EXPECT_FALSE(SysUtils::getFileInfo(nullptr, &info));
    EXPECT_FALSE(SysUtils::getFileInfo(dir.Path("missing").c_str(), &info));

    EXPECT_EQ(unlink_file(nullptr), EINVAL);
    EXPECT_EQ(unlink_file(dir.Path("missing").c_str()), ENOENT);
    EXPECT_EQ(unlink_file(regular.c_str()), 0);
    EXPECT_FALSE(fileExists(regular));
    EXPECT_TRUE(ReleaseMemory());
}

TEST(SysUtilsSignals, InstallReturnsThePreviousHandler)
{
    // Preset to a value that the call has to overwrite, as in the SIGKILL case below.
    sighandler_fn previous = countSignal;
    ASSERT_TRUE(install_sighdlr(SIGUSR2, countSignal, &previous));
    sighandler_fn mine = nullptr;
    ASSERT_TRUE(install_sighdlr(SIGUSR2, previous, &mine));
    EXPECT_EQ(mine, countSignal);
    previous = countSignal;
    // The system does not allow a handler for SIGKILL. The failed call also resets the output to
    // null, so a stale handler is not put back by mistake.
    EXPECT_FALSE(install_sighdlr(SIGKILL, countSignal, &previous));
    EXPECT_EQ(previous, nullptr);
}
