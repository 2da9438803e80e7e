// Fixed system commands and their output; see CCommandShell.h.
#include "common/CCommandShell.h"

#include "common/CAppLog.h"
#include "common/SysUtils.h"
#include "platform/CChildProcess.h"
#include "platform/CScopedFd.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Extraction skips runs of white space, so "/bin/netstat  -nr" gives two words and a blank text
// gives none. No word is ever empty.
std::vector<std::string> cmdSplitWords(const char* commandLine)
{
    std::vector<std::string> words;
    std::istringstream in(commandLine);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// A close-on-exec descriptor numbered 3 or above, or none.
CScopedFd cmdAboveStdio(int fd)
{
    // A failed open (-1) passes through as an empty descriptor, which lets the caller test all its
    // descriptors in one place.
    return CScopedFd(fd < 0 ? -1 : ChildProcess::MoveAboveStdio(fd));
}

}  // namespace

// A null command line is kept as an empty one, which the Execute calls then report as not
// initialized.
CCommandShell::CCommandShell(const char* commandLine) : m_commandLine(commandLine != nullptr ? commandLine : "") {}

long CCommandShell::Execute(std::string& output)
{
    if (m_commandLine.empty()) {
        return GLOBAL_ERROR_NOT_INITIALIZED;
    }
    std::ostringstream text;
    long rc = Execute(m_commandLine.c_str(), text, m_timeoutMs);
    output = text.str();
    return rc;
}

long CCommandShell::Execute(std::ofstream& file)
{
    if (m_commandLine.empty()) {
        return GLOBAL_ERROR_NOT_INITIALIZED;
    }
    // Output goes straight into the file as it is read, so a run that fails later leaves its
    // earlier output there.
    return Execute(m_commandLine.c_str(), file, m_timeoutMs);
}

long CCommandShell::Execute(std::list<std::string>& lines)
{
    std::ostringstream text;
    // An empty command line needs no check here: the static Execute finds no words in it and
    // returns GLOBAL_ERROR_NOT_INITIALIZED.
    long rc = Execute(m_commandLine.c_str(), text, m_timeoutMs);
    if (rc == 0) ExtractLines(text.str(), lines);
    return rc;
}

long CCommandShell::Execute(const char* commandLine, std::list<std::string>& lines, unsigned int timeoutMs)
{
    if (commandLine == nullptr) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    std::ostringstream text;
    long rc = Execute(commandLine, text, timeoutMs);
    if (rc == 0) ExtractLines(text.str(), lines);
    return rc;
}

long CCommandShell::Execute(const char* commandLine, std::ostream& out, unsigned int timeoutMs)
{
    if (commandLine == nullptr) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    std::vector<std::string> words = cmdSplitWords(commandLine);
    if (words.empty()) {
        return GLOBAL_ERROR_NOT_INITIALIZED;
    }
    if (words[0][0] != '/') {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CCommandShell::Execute", GLOBAL_ERROR_BAD_PARAMETER,
                              "program is not an absolute path: %s", commandLine);
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    std::vector<char*> argv;
    // argv points into the strings of words, so words must stay alive and unchanged until the
    // child is started. The closing null marks the end of the vector.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    char pathEntry[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char localeEntry[] = "LC_ALL=C";
    // The child gets these two variables and nothing of the caller's environment, so neither the
    // user's PATH nor locale can change what is printed.
    char* envp[] = {pathEntry, localeEntry, nullptr};

    int ends[2] = {-1, -1};
    // Close-on-exec keeps the write end out of programs that other threads start meanwhile; a copy
    // held there would delay the end of file on the reader.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "pipe2", errno);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    CScopedFd reader = cmdAboveStdio(ends[0]);
    CScopedFd writer = cmdAboveStdio(ends[1]);
    CScopedFd devNull = cmdAboveStdio(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!reader || !writer || !devNull) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "open", errno);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    ChildLaunchSpec spec;
    spec.programPath = argv[0];
    spec.argv = argv.data();
    spec.envp = envp;
    spec.stdinFd = devNull.get();
    spec.stdoutFd = writer.get();
    spec.stderrFd = devNull.get();
    pid_t pid = 0;
    int error = ChildProcess::Spawn(spec, pid);
    if (error != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "fork", error, "%s", commandLine);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    // The parent must give up its own write end: while it is open, read never reports end of file
    // and the loop below would run to the deadline.
    writer.reset();
    CScopedFd pidFd(ChildProcess::OpenPidFd(pid));

    long rc = 0;
    bool timedOut = false;
    size_t total = 0;
    const uint32_t start = GetCurrentTimeMillis();
    for (;;) {
        // The unsigned difference stays right when the counter wraps: from 0xFFFFFFF0 to 0x10 it
        // gives 32 ms.
        uint32_t elapsed = GetCurrentTimeMillis() - start;
        if (elapsed >= timeoutMs) {
            timedOut = true;
            break;
        }
        uint32_t left = timeoutMs - elapsed;
        pollfd pfd{reader.get(), POLLIN, 0};
        // poll takes an int, and a negative one would wait without limit. A longer remainder is
        // cut to INT_MAX, and the next round waits for the rest.
        int ready = ::poll(&pfd, 1, left > INT_MAX ? INT_MAX : static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "poll", errno);
            rc = GLOBAL_ERROR_UNEXPECTED;
            break;
        }
        if (ready == 0) continue;  // the deadline is checked at the top
        char buffer[4096];
        // Any report leads to a read, a bare hang-up too, so a closed pipe shows up as the
        // zero-byte read that ends the loop.
        ssize_t n = ::read(reader.get(), buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "read", errno);
            rc = GLOBAL_ERROR_UNEXPECTED;
            break;
        }
        if (n == 0) break;
        // With MAX_OUTPUT at 4194304 and total at 4194000, a read of 4096 bytes keeps 304, and
        // later reads keep 0. Reading goes on regardless, because a full pipe would block the
        // command.
        size_t keep = total >= MAX_OUTPUT ? 0 : std::min(static_cast<size_t>(n), MAX_OUTPUT - total);
        total += keep;
        if (keep > 0 && !out.write(buffer, static_cast<std::streamsize>(keep))) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "std::ostream::write", GLOBAL_ERROR_UNEXPECTED);
            rc = GLOBAL_ERROR_UNEXPECTED;
            break;
        }
    }
    // A command can close its output before it exits. The process descriptor becomes readable when
    // the process ends, which allows a wait with a time limit that waitpid lacks.
    if (!timedOut && rc == 0 && pidFd.valid()) {
        // The output is closed; the command itself still has the rest of its time.
        uint32_t elapsed = GetCurrentTimeMillis() - start;
        uint32_t left = elapsed >= timeoutMs ? 0 : timeoutMs - elapsed;
        pollfd pfd{pidFd.get(), POLLIN, 0};
        int ready;
        do {
            ready = ::poll(&pfd, 1, left > INT_MAX ? INT_MAX : static_cast<int>(left));
        } while (ready < 0 && errno == EINTR);
        // Even with no time left, poll still looks once, so a command that has already ended is
        // not taken for a late one.
        timedOut = ready == 0;
    }
    // The kill must come before waitpid, which would otherwise block until the command ended by
    // itself. The child is not yet reaped, so its pid cannot have passed to another process.
    if (timedOut || rc != 0) {
        ChildProcess::SendSignal(pidFd.get(), pid, SIGKILL);
    }
    int status = 0;
    pid_t reaped;
    // The child is reaped on the failure paths too, so that no zombie stays behind.
    do {
        reaped = ::waitpid(pid, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    if (reaped != pid) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "waitpid", errno);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    if (rc != 0) return rc;
    // Tested before the signal check, because a command killed for lateness also ends by SIGKILL
    // and would be logged as ended by signal 9.
    if (timedOut) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CCommandShell::Execute", GLOBAL_ERROR_UNEXPECTED,
                              "'%s' did not end within %u ms", commandLine, timeoutMs);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    if (WIFSIGNALED(status)) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CCommandShell::Execute", GLOBAL_ERROR_UNEXPECTED,
                              "'%s' was ended by signal %d", commandLine, WTERMSIG(status));
        return GLOBAL_ERROR_UNEXPECTED;
    }
    if (WEXITSTATUS(status) != 0) {
        int code = WEXITSTATUS(status);
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CCommandShell::Execute", GLOBAL_ERROR_UNEXPECTED,
                              "'%s' exited with status %d%s", commandLine, code,
                              code == ChildProcess::EXIT_NOT_FOUND ? " (program not found)" : "");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

// "a\r\n\nb" gives "a", "" and "b": empty lines are kept. "a\n" gives just "a", because start then
// equals the size and the loop ends.
void CCommandShell::ExtractLines(const std::string& text, std::list<std::string>& lines)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        size_t cr = line.find('\r');
        if (cr != std::string::npos) line.erase(cr);
        lines.push_back(line);
        start = end + 1;
    }
}

long CCommandShell::ExecuteAndLogResults()
{
    const uint32_t start = GetCurrentTimeMillis();
    std::list<std::string> lines;
    long rc = Execute(lines);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCommandShell::Execute", rc);
        return rc;
    }
    // The text is rebuilt from the extracted lines, so the log shows it without carriage returns
    // and with a newline after each line.
    std::string joined;
    for (const std::string& line : lines) {
        joined += line;
        joined += '\n';
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Command '%s' took %u ms. Output: %s", m_commandLine.c_str(),
                  static_cast<unsigned int>(GetCurrentTimeMillis() - start), joined.c_str());
    return 0;
}
