// Runs one of the library's fixed system commands ("/sbin/ifconfig -a", "/bin/netstat -nr")
// and returns what it printed on standard output: whole, as lines, into a stream or into
// the log. The statistics export uses it.
//
// No shell is involved: the command text is split at blanks into an argument vector whose
// first word must be an absolute program path, so command texts must not need quoting.
// The command runs with standard input and error on /dev/null, a fixed PATH and the C
// locale, and is killed when it outlives its time-out. Its exit status counts: a program
// that cannot run, fails, is killed or times out is a failure, never empty success.
//
// An object is used by one thread at a time; Execute blocks that thread until the command
// has ended.
#pragma once

#include "common/StatusCodes.h"

#include <cstddef>
#include <fstream>
#include <list>
#include <ostream>
#include <string>

class CCommandShell
{
public:
    static constexpr unsigned int DEFAULT_TIMEOUT_MS = 30000;
    // Output beyond this is dropped (the command still runs to its end).
    static constexpr size_t MAX_OUTPUT = 4 * 1024 * 1024;

    CCommandShell() = default;
    explicit CCommandShell(const char* commandLine);
    virtual ~CCommandShell() = default;

    // Everything the command printed; assigned even when the run failed (what was read).
    // GLOBAL_ERROR_NOT_INITIALIZED for an empty command line (output untouched).
    long Execute(std::string& output);
    long Execute(std::ofstream& file);
    // Appends the output's lines, only when the run succeeded.
    long Execute(std::list<std::string>& lines);
    // The output, with how long the command took, as one debug entry of the log.
    long ExecuteAndLogResults();

    void SetTimeout(unsigned int timeoutMs) { m_timeoutMs = timeoutMs; }

    // 0; GLOBAL_ERROR_BAD_PARAMETER for a null command line or one whose program is not an
    // absolute path; GLOBAL_ERROR_NOT_INITIALIZED for a blank one; GLOBAL_ERROR_UNEXPECTED
    // when the command could not run, failed, or its output could not be read or written.
    static long Execute(const char* commandLine, std::ostream& out,
                        unsigned int timeoutMs = DEFAULT_TIMEOUT_MS);
    static long Execute(const char* commandLine, std::list<std::string>& lines,
                        unsigned int timeoutMs = DEFAULT_TIMEOUT_MS);

    // Appends the lines of text: cut at each "\n", a carriage return and what follows it
    // removed from each line. Text after the last "\n" is a line of its own.
    static void ExtractLines(const std::string& text, std::list<std::string>& lines);

private:
    std::string m_commandLine;
    unsigned int m_timeoutMs = DEFAULT_TIMEOUT_MS;
};
