// Process launching, waiting and queries; see CProcessApi.h.
#include "common/CProcessApi.h"

#include "common/CAppLog.h"
#include "common/CCEvent.h"
#include "common/IVerifyFileSignature.h"
#include "common/SysUtils.h"
#include "platform/CChildProcess.h"
#include "platform/CScopedFd.h"
#include "platform/CSealedFile.h"
#include "platform/CUserDatabase.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <string>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts programs, waits for them, ends them and answers questions about processes. Launch
// prepares arguments, environment, account and, on request, a verified copy of the program in the
// parent, then spawns the child and enters it in a process-wide ChildTable unless it is detached.
// Waiting, IsRunning and the terminate calls all reap through that table, so an exit status goes
// to exactly one caller and the others learn that it was taken. Process descriptors are used where
// they can be had, because they keep naming the same process when its pid is reused; otherwise the
// code falls back to the pid and short polling sleeps.
extern char** environ;

namespace {

// The children this process launched and has not reaped yet, with their process
// descriptors, and the pids it has reaped lately. Every reap happens under the lock, so a
// pid is recorded as reaped before anyone could see it again as a new process.
class ChildTable
{
public:
    // REAP_NOW means that this call collected the status; REAP_BEFORE that an earlier reap did and
    // the status is no longer to be had.
    enum ReapResult { REAP_RUNNING, REAP_NOW, REAP_BEFORE, REAP_FAILED };

    void Add(pid_t pid, CScopedFd pidFd)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The kernel may reuse a pid. Without dropping the old mark, the new child would be
        // reported as already reaped.
        forgetReaped(pid);
        m_live[pid] = std::move(pidFd);
    }

    // A copy of pid's descriptor for the caller to wait on, -1 when there is none.
    CScopedFd PidFd(pid_t pid, bool& reapedBefore)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        reapedBefore = isReaped(pid);
        auto it = m_live.find(pid);
        if (it == m_live.end() || !it->second.valid()) return CScopedFd();
        // A duplicate, so that a reap on another thread, which drops the table's own descriptor,
        // cannot pull it away from a poll in progress. The new number is at least 3, clear of the
        // standard streams.
        return CScopedFd(::fcntl(it->second.get(), F_DUPFD_CLOEXEC, 3));
    }

    // waitpid without blocking. REAP_FAILED leaves errno.
    ReapResult Reap(pid_t pid, int& status)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Asked first because waitpid would answer ECHILD both for a pid reaped earlier and for a
        // process that was never a child; callers need to tell the two apart.
        if (isReaped(pid)) return REAP_BEFORE;
        pid_t rc;
        do {
            // WNOHANG keeps the lock held only briefly; a blocking wait here would stall every
            // launch and reap in the process.
            rc = ::waitpid(pid, &status, WNOHANG);
        } while (rc < 0 && errno == EINTR);
        if (rc == 0) return REAP_RUNNING;
        if (rc < 0) return REAP_FAILED;
        recordReaped(pid);
        return REAP_NOW;
    }

    // After a blocking waitpid made outside the lock.
    void Reaped(pid_t pid)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        recordReaped(pid);
    }

private:
    // Bounds the memory of old pids. Once 1024 later ones have been recorded, a pid is forgotten
    // and reaping it again gives REAP_FAILED instead of REAP_BEFORE.
    static constexpr size_t MAX_REAPED = 1024;

    bool isReaped(pid_t pid) const
    {
        for (pid_t p : m_reaped) {
            if (p == pid) return true;
        }
        return false;
    }
    void forgetReaped(pid_t pid)
    {
        for (auto it = m_reaped.begin(); it != m_reaped.end(); ++it) {
            if (*it == pid) {
                m_reaped.erase(it);
                return;
            }
        }
    }
    void recordReaped(pid_t pid)
    {
        m_live.erase(pid);
        // Removing an older mark first keeps each pid in the queue once, at the place of its
        // latest reap.
        forgetReaped(pid);
        m_reaped.push_back(pid);
        if (m_reaped.size() > MAX_REAPED) m_reaped.pop_front();
    }

    std::mutex m_lock;
    std::map<pid_t, CScopedFd> m_live;
    std::deque<pid_t> m_reaped;
};

// One table for all CProcessApi objects, since children belong to the process and not to the
// object that launched them. It is built on first use.
ChildTable& children()
{
    static ChildTable table;
    return table;
}

// The environment of a child: "name=value" entries, a later entry replacing an earlier
// one of the same name.
void procSetEnv(std::vector<std::string>& env, const std::string& entry)
{
    // The comparison includes the equals sign, so "PATH=/bin" replaces "PATH=/usr/bin" but leaves
    // "PATHS=x" alone. The entry must contain one, which Launch checks beforehand.
    size_t nameLength = entry.find('=');
    for (std::string& existing : env) {
        if (existing.compare(0, nameLength + 1, entry, 0, nameLength + 1) == 0) {
            existing = entry;
            return;
        }
    }
    env.push_back(entry);
}

// The result points into the strings, so neither the vector nor its strings may change while it is
// in use. The closing null is what exec expects.
std::vector<char*> procPointers(std::vector<std::string>& strings)
{
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// For these two paths, in either letter case, Launch verifies the script in the first argument
// instead of the program.
bool procIsShell(const std::string& path)
{
    return strcasecmp(path.c_str(), "/bin/sh") == 0 || strcasecmp(path.c_str(), "/bin/bash") == 0;
}

int procPollMs(unsigned int ms)
{
    // A larger value would turn negative in the cast, and poll takes a negative time-out as
    // endless; 3000000000 becomes 2147483647.
    return ms > static_cast<unsigned int>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

long CProcessApi::Launch(ProcessAttributes& attributes, const char* program, ...)
{
    std::vector<const char*> argv;
    va_list args;
    va_start(args, program);
    // The argument list must end with a null const char pointer, as nothing else marks its end. A
    // null program leaves argv empty, which the other overload refuses.
    for (const char* arg = program; arg != nullptr; arg = va_arg(args, const char*)) {
        argv.push_back(arg);
    }
    va_end(args);
    return Launch(attributes, argv);
}

// Does the launch in a fixed order: arguments, environment, account, verification, and only then
// the pointer arrays and the spawn. Every failure before the spawn returns with processId still 0
// and no child started.
long CProcessApi::Launch(ProcessAttributes& attributes, std::vector<const char*>& argv)
{
    attributes.processId = 0;
    if (argv.empty() || argv[0] == nullptr) {
        return PROCESS_API_ERROR_BAD_PARAMETER;
    }
    // The terminator is added to the caller's own vector and stays there. Launching again with the
    // same vector works, because the copy below stops at the first null.
    argv.push_back(nullptr);
    std::vector<std::string> args;
    for (const char* arg : argv) {
        if (arg == nullptr) break;  // the vector's own terminator, or an early one
        args.emplace_back(arg);
    }
    // The directory is used only for the path to execute: "/opt/x" and "tool" run /opt/x/tool,
    // while the child still sees "tool" as its argument 0.
    std::string programPath = attributes.pExeDir != nullptr
                                  ? std::string(attributes.pExeDir) + "/" + argv[0]
                                  : std::string(argv[0]);
    if (programPath[0] != '/') {
        // No search along PATH: a relative name could run whatever the search finds first.
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CProcessApi::Launch", PROCESS_API_ERROR_BAD_PARAMETER,
                              "program path is not absolute: %s", programPath.c_str());
        return PROCESS_API_ERROR_BAD_PARAMETER;
    }

    // Environment and account, prepared here: the child may not touch the user database.
    const bool asUser = attributes.bRunAsUser && attributes.pUserName != nullptr;
    std::vector<std::string> env;
    // A child that runs as another user inherits nothing from this process's environment and gets
    // just the extra entries.
    if (!asUser) {
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) env.emplace_back(*entry);
    }
    for (const char* const* extra = attributes.ppExtraEnv; extra != nullptr && *extra != nullptr; ++extra) {
        const char* equals = strchr(*extra, '=');
        // The second test refuses an entry with an empty name, such as "=value".
        if (equals == nullptr || equals == *extra) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CProcessApi::Launch", PROCESS_API_ERROR_BAD_PARAMETER,
                                  "environment entry without a name=value form");
            return PROCESS_API_ERROR_BAD_PARAMETER;
        }
        procSetEnv(env, *extra);
    }
    ChildLaunchSpec spec;
    UserAccount account;
    if (asUser) {
        int rc = UserDatabase::FindByName(attributes.pUserName, account, true);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "getpwnam_r", rc, "user: %s", attributes.pUserName);
            return rc == ENOENT ? PROCESS_API_ERROR_USER_NOT_FOUND : PROCESS_API_ERROR_UNKNOWN;
        }
        spec.switchUser = true;
        spec.uid = account.uid;
        spec.gid = account.gid;
        // Points into account, which is declared outside this block because it has to live until
        // the spawn.
        spec.groups = account.groups.data();
        spec.groupCount = account.groups.size();
    }

    // Both descriptors are held at function level: spec and the rewritten script argument carry
    // only their numbers, so closing them before the spawn would leave those numbers dangling.
    CScopedFd verified;
    CScopedFd signedCopy;
    if (attributes.bVerifySignature) {
        // A verifier must have been set through SetVerifyFileSignature. Without one the launch
        // fails rather than going ahead unchecked.
        if (m_pVerifier == nullptr) {
            return PROCESS_API_ERROR_BAD_HANDLE;
        }
        const bool shell = procIsShell(programPath);
        if (shell && args.size() < 2) {
            return PROCESS_API_ERROR_BAD_PARAMETER;
        }
        // The argument right after the shell must be the script. A call such as /bin/sh -c "..."
        // is refused below, because "-c" is not an absolute path.
        const std::string file = shell ? args[1] : programPath;
        if (file.empty() || file[0] != '/') {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CProcessApi::Launch", PROCESS_API_ERROR_BAD_PARAMETER,
                                  "file to verify is not an absolute path: %s", file.c_str());
            return PROCESS_API_ERROR_BAD_PARAMETER;
        }
        // From here on the file is reached through this descriptor, so renaming or replacing the
        // path has no effect on what is checked. O_NOFOLLOW makes the open fail when the last path
        // component is a symbolic link.
        verified.reset(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        // open returns the lowest free number, which can be 0, 1 or 2 if this process has closed a
        // standard stream.
        if (verified.valid()) verified.reset(ChildProcess::MoveAboveStdio(verified.release()));
        if (!verified.valid()) {
            // Saved at once, since the logging call may change errno before the return value is
            // chosen.
            int error = errno;
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "open", error, "%s", file.c_str());
            return error == ENOENT ? PROCESS_API_ERROR_FILENOTFOUND : PROCESS_API_ERROR_UNKNOWN;
        }
        struct stat info {};
        if (::fstat(verified.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "fstat", PROCESS_API_ERROR_BAD_PARAMETER,
                                  "not a regular file: %s", file.c_str());
            return PROCESS_API_ERROR_BAD_PARAMETER;
        }
        std::vector<const char*> signers;
        if (attributes.pSignerNameA != nullptr) signers.push_back(attributes.pSignerNameA);
        if (attributes.pSignerNameB != nullptr) signers.push_back(attributes.pSignerNameB);
        // The verifier takes a path, and this one leads to the file already open, whatever now
        // stands under its original name.
        const std::string fdPath = "/proc/self/fd/" + std::to_string(verified.get());
        std::vector<unsigned char> content;
        long rc = m_pVerifier->IsValidContent(fdPath.c_str(), signers, attributes.killDate,
                                              attributes.pRequiredName, attributes.pFileVersion, content);
        // The verifier's own code is passed to the caller unchanged, so results here are not
        // limited to the PROCESS_API_ERROR values.
        if (rc != 0) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "VerifyFileSignature IsValid", rc, "%s", file.c_str());
            return rc;
        }
        // What runs is the signed bytes as checked, from a sealed memory file: neither a
        // writer of the file nor an unsigned tail after the signed part reaches the child.
        // Only a program executed from it needs an executable file; the shell reads a script.
        const size_t slash = file.rfind('/');
        // The path is absolute, so a slash was found and the copy is named by the last component:
        // "/opt/a/run.sh" gives "run.sh".
        int error = CSealedFile::Create(file.c_str() + slash + 1, content, signedCopy,
                                        shell ? CSealedFile::Contents::DATA : CSealedFile::Contents::CODE);
        if (error == 0) {
            signedCopy.reset(ChildProcess::MoveAboveStdio(signedCopy.release()));
            if (!signedCopy.valid()) error = errno;
        }
        if (error != 0) {
            const char* cause = CSealedFile::DescribeError(error);
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "memfd_create", error, "%s%s%s", file.c_str(),
                                  cause != nullptr ? ": " : "", cause != nullptr ? cause : "");
            return PROCESS_API_ERROR_UNKNOWN;
        }
        if (shell) {
            // The shell reads the script from the sealed copy.
            args[1] = "/dev/fd/" + std::to_string(signedCopy.get());
            // The shell opens the /dev/fd path itself after exec, so the descriptor has to stay
            // open in the child under the same number.
            spec.keepFd = signedCopy.get();
        } else {
            spec.programFd = signedCopy.get();
            // For a "#!" file the kernel starts the interpreter and hands it a /dev/fd path. A
            // descriptor closed on exec would be gone by then, whereas a binary is already loaded
            // and needs none.
            if (content.size() >= 2 && content[0] == '#' && content[1] == '!') {
                spec.keepFd = signedCopy.get();  // its interpreter opens /dev/fd/N
            }
        }
    }

    // Built only after args[1] may have been rewritten; pointers taken earlier could refer to the
    // old text.
    std::vector<char*> argvPointers = procPointers(args);
    std::vector<char*> envPointers = procPointers(env);
    spec.programPath = programPath.c_str();
    spec.argv = argvPointers.data();
    spec.envp = envPointers.data();
    spec.workingDirectory = attributes.pWorkingDir;
    spec.detach = attributes.bDetach;
    pid_t pid = 0;
    int error = ChildProcess::Spawn(spec, pid);
    if (error != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, error == ECHILD ? "waitpid" : "fork", error, "%s",
                              programPath.c_str());
        return PROCESS_API_ERROR_UNKNOWN;
    }
    // A detached child is not entered, so later calls find no stored descriptor for it. If no
    // process descriptor can be opened for an attached one, an invalid one is stored and the waits
    // fall back to polling.
    if (!attributes.bDetach) {
        // Taken before anyone can reap the child, so it names this child.
        children().Add(pid, CScopedFd(ChildProcess::OpenPidFd(pid)));
    }
    attributes.processId = pid;
    return 0;
}

// The pointer is kept as given, so the verifier must outlive the launches that use it. It can be
// replaced but not removed, since null is refused.
long CProcessApi::SetVerifyFileSignature(IVerifyFileSignature* verifier)
{
    if (verifier == nullptr) {
        return PROCESS_API_ERROR_BAD_PARAMETER;
    }
    m_pVerifier = verifier;
    return 0;
}

// Waits until the child ends, the abort event fires or the time-out passes. Each round computes
// the time left, tries to reap, and only then sleeps in poll, so a child that has already ended is
// found without sleeping.
long CProcessApi::WaitForProcess(int pid, unsigned int& exitCode, CCEvent* abortEvent, bool /*unused*/,
                                 unsigned int timeoutMs)
{
    // This value stands on every return that has no exit status, including time-out and
    // interruption.
    exitCode = 1;
    int status = -1;
    bool reapedBefore = false;
    CScopedFd pidFd = children().PidFd(pid, reapedBefore);
    if (reapedBefore) {
        return PROCESS_API_ERROR_UNKNOWN;  // its status went to whoever reaped it
    }
    // Plain blocking is possible only with no event and no time limit to observe. With a process
    // descriptor the loop below is used even then, as it reaps under the table's lock.
    if (abortEvent == nullptr && timeoutMs == INFINITE_TIMEOUT && !pidFd.valid()) {
        pid_t rc;
        do {
            rc = ::waitpid(pid, &status, 0);
        } while (rc < 0 && errno == EINTR);
        if (rc != pid) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "waitpid failed: %s", strerror(errno));
            return PROCESS_API_ERROR_UNKNOWN;
        }
        children().Reaped(pid);
    } else {
        {
            // The start time is a member so that ResetWaitTimer can move it from another thread.
            // Waits on the same object therefore share one clock.
            std::lock_guard<std::mutex> guard(m_waitMutex);
            m_waitStart = GetCurrentTimeMillis();
        }
        bool timedOut = false;
        for (;;) {
            unsigned int left = INFINITE_TIMEOUT;
            if (timeoutMs != INFINITE_TIMEOUT) {
                std::lock_guard<std::mutex> guard(m_waitMutex);
                // Taken modulo 2^32, so a clock that wraps does no harm: from 4294967000 to 704 is
                // 1000 ms. With a time-out of 5000 and 1200 elapsed, 3800 are left.
                uint32_t elapsed = GetCurrentTimeMillis() - m_waitStart;
                if (!m_waitSuspended && elapsed >= timeoutMs) {
                    timedOut = true;
                } else {
                    // While suspended, wake after a whole time-out to look again.
                    left = m_waitSuspended ? timeoutMs : timeoutMs - elapsed;
                }
            }
            // Tried once more even when the time is up, so a child that ended right at the
            // deadline still yields its status.
            ChildTable::ReapResult reaped = children().Reap(pid, status);
            if (reaped == ChildTable::REAP_NOW) {
                timedOut = false;  // it ended in time: its status is the answer, not a time-out
                break;
            }
            // Another thread's wait, IsRunning or Terminate may have taken the status in the
            // meantime; it cannot be fetched twice.
            if (reaped != ChildTable::REAP_RUNNING) {
                CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "waitpid failed: %s",
                              reaped == ChildTable::REAP_BEFORE ? "reaped by another wait" : strerror(errno));
                return PROCESS_API_ERROR_UNKNOWN;
            }
            if (timedOut) break;

            pollfd fds[3] = {};
            nfds_t count = 0;
            if (pidFd.valid()) fds[count++] = {pidFd.get(), POLLIN, 0};
            // Index of the first event entry: 1 when the child's descriptor fills slot 0,
            // otherwise 0.
            nfds_t firstEvent = count;
            if (abortEvent != nullptr) {
                fds[count++] = {abortEvent->GetReadDescriptor(), POLLIN, 0};
                // An event can also wrap a descriptor of its own; it is watched for reading or
                // writing according to its handle type.
                if (abortEvent->GetDescriptor() >= 0 &&
                    (abortEvent->GetHandleType() == CCEvent::EVENT_HANDLE_READ ||
                     abortEvent->GetHandleType() == CCEvent::EVENT_HANDLE_WRITE)) {
                    short what = abortEvent->GetHandleType() == CCEvent::EVENT_HANDLE_READ ? POLLIN : POLLOUT;
                    fds[count++] = {abortEvent->GetDescriptor(), what, 0};
                }
            }
            int waitMs = left == INFINITE_TIMEOUT ? -1 : procPollMs(left);
            // Without a process descriptor the child's end wakes nobody, so the sleep is capped
            // and the loop looks again by reaping.
            if (!pidFd.valid() && (waitMs < 0 || waitMs > static_cast<int>(WAIT_POLL_MS))) {
                waitMs = WAIT_POLL_MS;
            }
            int ready = ::poll(fds, count, waitMs);
            // An interrupted poll is not an error: the event results are skipped because ready is
            // negative, and the next round computes the time left afresh.
            if (ready < 0 && errno != EINTR) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "poll", errno);
                return PROCESS_API_ERROR_UNKNOWN;
            }
            bool eventReady = false;
            // The child's own entry is left out, as the reap at the top of the next round deals
            // with it.
            for (nfds_t i = firstEvent; ready > 0 && i < count; ++i) eventReady |= fds[i].revents != 0;
            if (eventReady) {
                // A ready descriptor is only a hint, so the event itself is asked, with zero
                // time-out. If it answers time-out, the wait goes on. An event that did fire wins
                // over a child that ended at the same moment; that child stays unreaped and can be
                // waited for again.
                long rc = abortEvent->WaitEvent(0, false, false);
                if (rc == 0) return PROCESS_API_ERROR_WAIT_INTERRUPTED;
                if (rc != EVENT_ERROR_WAIT_TIMEOUT) {
                    CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCEvent::WaitEvent", rc);
                    return PROCESS_API_ERROR_UNKNOWN;
                }
            }
        }
        if (timedOut) return PROCESS_API_ERROR_WAIT_TIMEOUT;
    }
    // A child killed by SIGKILL gives exitCode 9 with PROCESS_API_ERROR_PROCESS_ABORTED; one that
    // calls exit(3) gives 3 with result 0.
    if (WIFSIGNALED(status)) {
        exitCode = static_cast<unsigned int>(WTERMSIG(status));
        return PROCESS_API_ERROR_PROCESS_ABORTED;
    }
    exitCode = static_cast<unsigned int>(WEXITSTATUS(status));
    return 0;
}

// Restarts the clock in either case, so resuming grants the full time-out again. A wait of 5000 ms
// suspended at 4000 and resumed at 9000 ends at 14000 at the earliest. A sleeping wait is not
// woken; it sees the change when its current sleep ends.
void CProcessApi::ResetWaitTimer(bool suspend)
{
    std::lock_guard<std::mutex> guard(m_waitMutex);
    m_waitSuspended = suspend;
    m_waitStart = GetCurrentTimeMillis();
}

// graceMs is the time Terminate allows after SIGTERM before it sends SIGKILL; killWaitMs is how
// long it and TerminateProcessByName then wait for the process to go.
void CProcessApi::SetTerminateGracePeriod(unsigned int graceMs, unsigned int killWaitMs)
{
    m_terminateGraceMs = graceMs;
    m_killWaitMs = killWaitMs;
}

// Answers true once the process has ended, false after waitMs. A child is reaped here and its
// status dropped, so a later WaitForProcess on it fails. pidFd may be negative, in which case the
// pid is probed at short intervals.
bool CProcessApi::waitUntilGone(int pid, int pidFd, unsigned int waitMs)
{
    const uint32_t start = GetCurrentTimeMillis();
    for (;;) {
        int status = 0;
        ChildTable::ReapResult reaped = children().Reap(pid, status);
        if (reaped == ChildTable::REAP_NOW || reaped == ChildTable::REAP_BEFORE) return true;
        // Not a child of this process: it is gone when its descriptor says it has exited.
        pollfd pfd{pidFd, POLLIN, 0};
        if (reaped == ChildTable::REAP_FAILED) {
            // A process descriptor becomes readable when its process exits. Without one, signal 0
            // merely tests for existence, and a foreign process keeps answering until its own
            // parent has reaped it.
            if (pidFd >= 0 ? ::poll(&pfd, 1, 0) > 0 : (::kill(pid, 0) != 0 && errno == ESRCH)) return true;
        }
        uint32_t elapsed = GetCurrentTimeMillis() - start;
        // Checked after the reap, so even a waitMs of 0 looks once.
        if (elapsed >= waitMs) return false;
        unsigned int left = waitMs - elapsed;
        if (pidFd < 0) left = left < WAIT_POLL_MS ? left : WAIT_POLL_MS;
        pfd.revents = 0;
        if (pidFd >= 0) {
            ::poll(&pfd, 1, procPollMs(left));
        } else {
            milliseconds_sleep(static_cast<int>(left), 0);
        }
    }
}

// Asks with SIGTERM, waits for the grace period, then forces with SIGKILL. It also works for
// processes that are not children of this one, and it reaps those that are.
long CProcessApi::Terminate(int pid)
{
    // kill takes 0 and negative numbers as whole process groups, so they must not get through.
    if (pid <= 0) {
        return PROCESS_API_ERROR_BAD_PARAMETER;
    }
    bool reapedBefore = false;
    CScopedFd pidFd = children().PidFd(pid, reapedBefore);
    if (reapedBefore) {
        return PROCESS_API_ERROR_NOTRUNNING;  // the pid may belong to someone else by now
    }
    if (!pidFd.valid()) {
        // The process is not in the table or has no descriptor there. Opening one now ties both
        // signals to the same process. If that fails for a reason other than ESRCH, the signals go
        // by pid.
        pidFd.reset(ChildProcess::OpenPidFd(pid));
        if (!pidFd.valid() && errno == ESRCH) return PROCESS_API_ERROR_NOTRUNNING;
    }
    int error = ChildProcess::SendSignal(pidFd.get(), pid, SIGTERM);
    if (error == ESRCH) return PROCESS_API_ERROR_NOTRUNNING;
    if (error != 0) return PROCESS_API_ERROR_UNKNOWN;
    if (waitUntilGone(pid, pidFd.get(), m_terminateGraceMs)) return 0;
    error = ChildProcess::SendSignal(pidFd.get(), pid, SIGKILL);
    // ESRCH only means that the process ended between the grace period and this signal; the wait
    // below confirms it.
    if (error != 0 && error != ESRCH) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "kill", error);
        return PROCESS_API_ERROR_TERMINATE_FAILED;
    }
    if (!waitUntilGone(pid, pidFd.get(), m_killWaitMs)) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CProcessApi::Terminate", PROCESS_API_ERROR_TERMINATE_FAILED,
                              "process %d outlived SIGKILL", pid);
        return PROCESS_API_ERROR_TERMINATE_FAILED;
    }
    return 0;
}

// Answers for children of this process; any other pid gives PROCESS_API_ERROR_UNKNOWN. It has a
// side effect: finding the child ended reaps it, and its exit code is then lost to WaitForProcess.
long CProcessApi::IsRunning(int pid)
{
    int status = 0;
    switch (children().Reap(pid, status)) {
    case ChildTable::REAP_RUNNING: return 0;
    case ChildTable::REAP_NOW:
    case ChildTable::REAP_BEFORE: return PROCESS_API_ERROR_NOTRUNNING;
    case ChildTable::REAP_FAILED: break;
    }
    return PROCESS_API_ERROR_UNKNOWN;
}

int CProcessApi::GetCurrentProcessId()
{
    return static_cast<int>(::getpid());
}

long CProcessApi::SetThreadPriority(int& priority)
{
    // -1 is a valid priority as well as the error value, so errno has to be cleared first to tell
    // them apart.
    errno = 0;
    int previous = ::getpriority(PRIO_PROCESS, 0);
    if (previous == -1 && errno != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "getpriority", errno);
        return PROCESS_API_ERROR_GET_THREAD_PRIORITY_FAILED;
    }
    if (::setpriority(PRIO_PROCESS, 0, priority) != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "setpriority", errno);
        return PROCESS_API_ERROR_SET_THREAD_PRIORITY_FAILED;
    }
    // Handing back the old value lets the caller undo the change: with 10 passed in at a current
    // priority of 0, the variable now holds 0 for a second call.
    priority = previous;
    return 0;
}

long CProcessApi::GetProcessPathName(int pid, char* buffer, int length)
{
    if (buffer == nullptr || length < 1) {
        return PROCESS_API_ERROR_BAD_PARAMETER;
    }
    kinfo_proc record{};
    if (CProcessTable().ReadOne(pid, record) != 0) {
        return PROCESS_API_ERROR_PROCESS_NOT_FOUND;
    }
    // Copies the command name held in the process record, not a full path. strncpy writes no
    // terminator when the name fills the buffer, so the last byte is set below: with length 5,
    // "daemon" comes back as "daem".
    strncpy(buffer, record.p_comm, static_cast<size_t>(length));
    buffer[length - 1] = '\0';
    return 0;
}

// On success the caller owns the record and must release it with delete, since it was allocated
// with new. On failure the caller's pointer is null.
bool CProcessApi::GetProcessInfo(kinfo_proc** out, int pid)
{
    if (out == nullptr) return false;
    *out = nullptr;
    auto record = std::make_unique<kinfo_proc>();
    if (CProcessTable().ReadOne(pid, *record) != 0) return false;
    *out = record.release();
    return true;
}

// Reads the process table and reaps nothing, so unlike IsRunning it leaves the exit status in
// place and is not limited to children. A process in any state other than these three, such as a
// stopped one, counts as not alive.
bool CProcessApi::ProcessIsAlive(int pid)
{
    kinfo_proc record{};
    if (CProcessTable().ReadOne(pid, record) != 0) return false;
    return record.p_stat == SIDL || record.p_stat == SRUN || record.p_stat == SSLEEP;
}

int CProcessApi::GetWebKitProcessForBrowser(int /*browserPid*/)
{
    static std::atomic<bool> s_logged{false};
    // exchange lets exactly one caller see false, so the message is logged once per process even
    // when threads race.
    if (!s_logged.exchange(true)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO,
                      "No browser networking helper process exists on this platform; none is looked for");
    }
    return 0;
}

// Sends SIGKILL straight away, with no SIGTERM first, to every listed process whose executable
// path equals the argument exactly; a bare file name matches nothing unless that is the whole
// path.
long CProcessApi::TerminateProcessByName(const char* executablePath, unsigned long& count)
{
    count = 0;
    if (executablePath == nullptr) {
        return PROCESS_API_ERROR_BAD_PARAMETER;
    }
    CProcessTable table;
    std::vector<kinfo_proc> list;
    int error = table.ReadAll(list);
    if (error != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "GetBSDProcessList", error);
        return PROCESS_API_ERROR_ENUM_FAILED;
    }
    long result = 0;
    const pid_t self = ::getpid();
    for (const kinfo_proc& process : list) {
        std::string path;
        // This process is left out even if its path matches. An entry whose path cannot be read is
        // passed over too, for example because the process has ended since the list was made.
        if (process.p_pid <= 0 || process.p_pid == self || table.ReadExePath(process.p_pid, path) != 0 ||
            path != executablePath) {
            continue;
        }
        CScopedFd pidFd(ChildProcess::OpenPidFd(process.p_pid));
        if (!pidFd.valid() && errno == ESRCH) continue;  // ended meanwhile
        error = ChildProcess::SendSignal(pidFd.get(), process.p_pid, SIGKILL);
        if (error == ESRCH) continue;
        if (error != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "kill", error);
            // One failure does not stop the loop: the remaining processes are still killed and
            // counted, and the error is returned at the end.
            result = PROCESS_API_ERROR_TERMINATE_FAILED;
            continue;
        }
        // The answer is not used, so count holds the processes that were sent SIGKILL, whether or
        // not they were seen to end within the wait.
        waitUntilGone(process.p_pid, pidFd.get(), m_killWaitMs);
        ++count;
    }
    return result;
}
