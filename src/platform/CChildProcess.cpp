// Child process creation; see CChildProcess.h.
#include "platform/CChildProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef CLOSE_RANGE_CLOEXEC
// Forks a child, prepares it with plain system calls and turns it into the requested program.
// Spawn hands the spec to childRun, which does not return: it ends in exec or in an exit status
// that tells the parent what went wrong. The other functions open a process descriptor, send
// signals and move descriptors out of the stdio range.
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace {

// Everything below runs in the child between fork and exec: system calls only.

void childResetSignals()
{
    // Ignored signals and the blocked mask survive exec, so without this the program would inherit
    // the caller's choices, such as an ignored SIGPIPE.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) {
            ::sigaction(sig, &dfl, nullptr);  // numbers that are no signal just fail
        }
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

bool childPlaceStdio(int from, int to)
{
    if (from < 0) return true;
    return ::dup2(from, to) == to;  // the copy is not close-on-exec
}

bool childBecomeUser(const ChildLaunchSpec& spec)
{
    // The user goes last: once setuid has given up root, setgroups and setgid would be refused.
    if (::setgroups(spec.groupCount, spec.groups) != 0) return false;
    if (::setgid(spec.gid) != 0 || ::setuid(spec.uid) != 0) return false;
    if (::getuid() != spec.uid || ::geteuid() != spec.uid || ::getgid() != spec.gid ||
        ::getegid() != spec.gid) {
        return false;
    }
    // Dropped for good: a process that could take root back has not really switched.
    if (spec.uid != 0 && ::setuid(0) == 0) return false;
    return true;
}

[[noreturn]] void childRun(const ChildLaunchSpec& spec)
{
    childResetSignals();
    if (spec.detach) {
        pid_t grandchild = ::_Fork();  // no fork handlers: they are not async-signal-safe
        if (grandchild < 0) ::_exit(ChildProcess::EXIT_SETUP_FAILED);
        // Spawn reads this 0 as a successful second fork; the grandchild carries on alone.
        if (grandchild > 0) ::_exit(0);
        ::setsid();
    }
    if (!childPlaceStdio(spec.stdinFd, STDIN_FILENO) || !childPlaceStdio(spec.stdoutFd, STDOUT_FILENO) ||
        !childPlaceStdio(spec.stderrFd, STDERR_FILENO)) {
        ::_exit(ChildProcess::EXIT_SETUP_FAILED);
    }
    // Whatever another thread opened without close-on-exec stays behind as well.
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    // Must follow close_range, which would set the close-on-exec flag on this descriptor again.
    if (spec.keepFd >= 0 && ::fcntl(spec.keepFd, F_SETFD, 0) != 0) {
        ::_exit(ChildProcess::EXIT_SETUP_FAILED);
    }
    if (spec.switchUser && !childBecomeUser(spec)) {
        ::_exit(ChildProcess::EXIT_SETUP_FAILED);
    }
    // Done after the user switch, so the directory is entered with the new account's permissions.
    if (spec.workingDirectory != nullptr) {
        (void)::chdir(spec.workingDirectory);
    }
    // Either call returns only on failure, so what follows it runs only when exec failed.
    if (spec.programFd >= 0) {
        ::fexecve(spec.programFd, spec.argv, spec.envp);
    } else {
        ::execve(spec.programPath, spec.argv, spec.envp);
    }
    ::_exit(errno == ENOENT ? ChildProcess::EXIT_NOT_FOUND : ChildProcess::EXIT_EXEC_FAILED);
}

}  // namespace

int ChildProcess::Spawn(const ChildLaunchSpec& spec, pid_t& pid)
{
    pid = 0;
    pid_t child = ::fork();
    if (child < 0) return errno;
    if (child == 0) childRun(spec);
    if (!spec.detach) {
        pid = child;
        return 0;
    }
    // The intermediate process exits at once, so this wait is short and leaves no zombie; its exit
    // status 255 becomes ECHILD.
    int status = 0;
    pid_t reaped;
    do {
        reaped = ::waitpid(child, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    if (reaped != child) return errno;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : ECHILD;
}

int ChildProcess::OpenPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

int ChildProcess::SendSignal(int pidFd, pid_t pid, int signal)
{
#ifdef SYS_pidfd_send_signal
    if (pidFd >= 0) {
        // A failure here does not fall back to kill, because the pid may already belong to another
        // process.
        return ::syscall(SYS_pidfd_send_signal, pidFd, signal, nullptr, 0U) == 0 ? 0 : errno;
    }
#else
    (void)pidFd;
#endif
    return ::kill(pid, signal) == 0 ? 0 : errno;
}

int ChildProcess::MoveAboveStdio(int fd)
{
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    // Takes the lowest free number from 3 up: fd 1 becomes 5 when 3 and 4 are in use.
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) return -1;
    ::close(fd);
    return moved;
}
