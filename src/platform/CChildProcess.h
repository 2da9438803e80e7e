// Creation of child processes for the process launcher and the command runner. The caller
// prepares everything the child needs (argument and environment vectors, credentials,
// descriptors) before the call; between fork and exec the child makes only
// async-signal-safe system calls, so a launch from a multi-threaded process cannot
// deadlock on a lock some other thread held at the fork. Also the process-descriptor
// (pidfd) calls that let a parent signal and wait for a child without ever reaching a
// recycled pid. Stateless; any thread may call.
#pragma once

#include <cstddef>
#include <sys/types.h>

struct ChildLaunchSpec
{
    // Executed with execve; absolute. Unused when programFd is set.
    const char* programPath = nullptr;
    // When >= 0, the open program file executed with fexecve in place of programPath: the
    // file that was checked is the file that runs.
    int programFd = -1;
    // A descriptor whose close-on-exec flag the child clears, so the program reaches it
    // after exec (a script run through its descriptor is reopened by its interpreter as
    // /dev/fd/N). Must be 3 or above.
    int keepFd = -1;
    char* const* argv = nullptr;  // null-terminated; argv[0] the program's name
    char* const* envp = nullptr;  // null-terminated; the child's whole environment
    const char* workingDirectory = nullptr;  // chdir target; a failure is ignored

    // Switch to this account for good (groups, group, then user) before exec; a switch
    // that fails, or that could be undone, ends the child with EXIT_SETUP_FAILED.
    bool switchUser = false;
    uid_t uid = 0;
    gid_t gid = 0;
    const gid_t* groups = nullptr;
    size_t groupCount = 0;

    // Run as a grandchild in a session of its own that the caller never waits for.
    bool detach = false;

    // Standard input, output and error of the child; -1 leaves the caller's. Must be 3
    // or above (MoveAboveStdio).
    int stdinFd = -1;
    int stdoutFd = -1;
    int stderrFd = -1;
};

namespace ChildProcess {

// Exit statuses of a child that could not become its program.
constexpr int EXIT_NOT_FOUND = 238;      // exec: ENOENT
constexpr int EXIT_EXEC_FAILED = 239;    // exec: any other error
constexpr int EXIT_SETUP_FAILED = 255;   // user switch, detach fork or descriptor set-up

// Forks and runs the program. pid: the child's, or 0 for a detached launch (after the
// intermediate process has ended). 0, or the errno value of fork / waitpid; ECHILD when
// the intermediate process of a detached launch failed to fork the program.
int Spawn(const ChildLaunchSpec& spec, pid_t& pid);

// A close-on-exec process descriptor for pid, or -1 with errno (ENOSYS: the kernel has
// none; ESRCH: no such process).
int OpenPidFd(pid_t pid);
// Signals the process through its descriptor, or through kill when pidFd is -1. 0 or an
// errno value.
int SendSignal(int pidFd, pid_t pid, int signal);

// A close-on-exec copy of fd numbered 3 or above (the original is closed); fd itself when
// it already is. -1 with errno on failure (fd is then left open).
int MoveAboveStdio(int fd);

}  // namespace ChildProcess
