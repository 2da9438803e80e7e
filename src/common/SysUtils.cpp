// Operating-system helpers; see SysUtils.h.
#include "common/SysUtils.h"

#include "common/CAppLog.h"
#include "common/CAtomicFile.h"
#include "common/CStringUtils.h"
#include "common/StatusCodes.h"
#include "common/safe_string.h"
#include "platform/CScopedFd.h"
#include "platform/CWholeFileReader.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace {

constexpr mode_t TEXT_FILE_MODE = CAtomicFile::MODE_MACHINE_WIDE;  // new files; others keep theirs

// Milliseconds for poll(2), rounded up so a wait never ends before its deadline, and
// bounded to what poll takes (longer waits are resumed by the caller's loop).
int pollMilliseconds(const CTimeVal& left)
{
    // A part of a millisecond left over counts as a whole one: 1500 µs must become 2 ms, since a 1
    // ms wait would wake early and a remainder below 1 ms would become 0 and make the caller's
    // loop spin.
    uint64_t ms = left.ToMilliseconds();
    if (left.tv_usec % 1000 != 0) ++ms;
    // INT_MAX milliseconds is a little under 25 days. A longer wait is cut to that here, and
    // kvn_poll goes round again for the rest.
    return ms > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

// Each retry starts with the full ms again, so interruptions could stretch a real wait. The one
// caller passes 0, where a restart costs nothing; timed waits use the deadline loop in kvn_poll.
int pollRetryingInterrupts(struct pollfd* fds, nfds_t count, int ms)
{
    int rc;
    do {
        rc = poll(fds, count, ms);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

// Opening and reading fail separately because the callers log them differently, and because lines
// read before a read error are still usable.
enum class ReadResult { OK, OPEN_FAILED, READ_FAILED };

// Removes every trailing CR and LF.
void trimLineEnd(std::string& line)
{
    line = CStringUtils::removeTrailingWhitespaces(line, true);
}

// Splits the file at "\n". A last line without "\n" is still a line; lastHasNewline says
// whether the file ended with one. Lines are returned untrimmed.
ReadResult readLines(const std::string& path, std::vector<std::string>& lines, bool& lastHasNewline)
{
    lines.clear();
    lastHasNewline = false;
    std::string data;
    CWholeFileReader::Options options;
    // The limit is lifted because a rewrite based on a shortened read would drop the end of the
    // file.
    options.maxSize = SIZE_MAX;  // text files of any length
    const CWholeFileReader::Result read = CWholeFileReader::Read(path, options, data);
    if (read.step == CWholeFileReader::Step::OPEN) {
        return ReadResult::OPEN_FAILED;
    }
    // A folder or special file cannot be inspected, like a file that fails to read.
    const ReadResult result = read.ok() ? ReadResult::OK : ReadResult::READ_FAILED;

    // Lines read before an error are kept (ReadTextFile hands them out).
    size_t start = 0;
    // "a\nb" gives the lines "a" and "b" with lastHasNewline false; "a\nb\n" gives the same lines
    // with it true. An empty file gives no lines at all, and "\n" gives one empty line.
    while (start < data.size()) {
        size_t eol = data.find('\n', start);
        if (eol == std::string::npos) {
            lines.emplace_back(data, start);
            break;
        }
        lines.emplace_back(data, start, eol - start);
        start = eol + 1;
    }
    lastHasNewline = !data.empty() && data.back() == '\n';
    return result;
}

// Logs a text-file failure with the path and yields false; the In form logs under the
// name of the public operation the shared helpers below work for.
#define logAndFail(format, path) (CAPPLOG_DEBUG('E', format, (path).c_str()), false)
// File and line are those of the helper where the macro expands; only the function name is the
// caller's, which is why callers hand __func__ down.
#define logIn(caller, format, path) \
    CAppLog::LogDebugMessage((caller), __FILE__, __LINE__, 'E', format, (path).c_str())
// The comma expression makes the logging call yield false, so a helper can log and return in one
// statement.
#define logAndFailIn(caller, format, path) (logIn(caller, format, path), false)

// Reads the whole file for rewriting it; false (logged) unless every line was read.
bool readWholeFile(const char* caller, const std::string& path, std::vector<std::string>& lines,
                   bool& lastHasNewline)
{
    // A partial read must count as failure here: the callers write back what they got, so
    // accepting it would cut the file short for good.
    ReadResult read = readLines(path, lines, lastHasNewline);
    if (read == ReadResult::OPEN_FAILED) {
        return logAndFailIn(caller, "Failed to open file %s", path);
    }
    if (read == ReadResult::READ_FAILED) {
        return logAndFailIn(caller, "Failed to fully inspect file %s", path);
    }
    return true;
}

// Reads the file for inspection and hands each line to visit() until it answers true.
// Yields whether visit stopped at a line; nothing (logged) when the file does not open,
// or when a read error cut the file short before visit stopped.
template <typename Visit>
std::optional<bool> scanLines(const char* caller, const std::string& path, std::vector<std::string>& lines,
                              Visit visit)
{
    // Scanning has no use for the final-newline flag; readLines just needs somewhere to put it.
    bool lastHasNewline = false;
    ReadResult read = readLines(path, lines, lastHasNewline);
    if (read == ReadResult::OPEN_FAILED) {
        logIn(caller, "Failed to open file %s", path);
        return std::nullopt;
    }
    // visit gets a reference into the vector and may edit the line in place; ReadTextFile trims
    // its result this way. Lines after the one where visit stops stay untrimmed.
    for (std::string& line : lines) {
        if (visit(line)) {
            return true;  // seen before the read stopped: it counts all the same
        }
    }
    if (read == ReadResult::READ_FAILED) {
        logIn(caller, "Failed to inspect all lines in file %s", path);
        return std::nullopt;
    }
    return false;
}

// Replaces the file's contents with the rewritten text; false (logged) on failure.
bool writeBack(const char* caller, const std::string& path, const std::string& contents)
{
    // SetTextFileContents logs its own failure first, so a failed rewrite leaves two messages: the
    // cause, then this one under the caller's name.
    if (!SysUtils::SetTextFileContents(path, contents)) {
        return logAndFailIn(caller, "Failed to update file %s", path);
    }
    return true;
}

// A path that does not exist is an ordinary answer and gives false silently; other stat errors are
// logged with "what" as the label. stat follows links, so a dangling link counts as missing. info
// is filled only when the result is true.
bool statLogged(const std::string& path, struct stat& info, const char* what)
{
    if (stat(path.c_str(), &info) == 0) {
        return true;
    }
    // Saved at once, because the logging calls below may change errno.
    int err = errno;
    if (err != ENOENT) {
        char text[128];
        // This is the GNU strerror_r, which returns the message and may leave the text buffer
        // unused, so its return value is what gets printed.
        CAPPLOG_RETURN_CODE_F('E', "stat", err, "%s: %s\nError: %s", what, path.c_str(),
                              strerror_r(err, text, sizeof(text)));
    }
    return false;
}

}  // namespace

// Works like poll(2), but with a timeout that signals do not lengthen. A null timeout checks once
// and returns immediately; it does not mean waiting forever. Returns the number of ready
// descriptors, 0 on timeout, or -1 with errno set.
int kvn_poll(struct pollfd* fds, nfds_t count, const CTimeVal* timeout)
{
    int rc;
    if (timeout == nullptr) {
        rc = pollRetryingInterrupts(fds, count, 0);
    } else {
        // The end time is fixed once, before the first wait, so that time spent before an
        // interruption is not waited for again.
        CTimeVal deadline;
        deadline.TimeStamp();
        deadline += *timeout;
        CTimeVal left = *timeout;
        for (;;) {
            rc = poll(fds, count, pollMilliseconds(left));
            // Ready descriptors or a real error end the wait. Both 0 and EINTR go on to the clock
            // check, because a 0 may only mean that the bounded wait ran out.
            if (rc > 0 || (rc < 0 && errno != EINTR)) {
                break;
            }
            // Interrupted, or a wait longer than poll takes: go on with what is left.
            CTimeVal now;
            now.TimeStamp();
            left = deadline;
            left -= now;
            // Zero is the only sign of an expired deadline, so this loop relies on the subtraction
            // giving zero, not a negative value, once now has passed the deadline.
            if (left.IsZero()) {
                rc = 0;
                break;
            }
        }
    }
    if (rc < 0) {
        int err = errno;
        CAPPLOG_DEBUG('E', "kvn_poll failed with errno: %d", err);
        // Callers read errno after a -1, and logging may have overwritten it.
        errno = err;
    }
    return rc;
}

// Sleeps at least ms milliseconds, however many signals arrive. A negative ms gives -1 with errno
// EINVAL.
int milliseconds_sleep(int ms, int /*unused*/)
{
    if (ms < 0) {
        errno = EINVAL;
        return -1;
    }
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    // One carry is enough, since both parts are below a second. With ms = 2500 and a clock at .7
    // s, the sum is 1200000000 ns, which becomes one more second and 200000000 ns.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    // The deadline is absolute, so an interrupted sleep resumes with the same value and no drift.
    // clock_nanosleep returns the error number itself and does not set errno.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
    return 0;
}

// Keeps the low 32 bits, so the value wraps about every 49.7 days: 4294968 s is 4294968000 ms and
// gives 704. Compare two values by unsigned subtraction, not with "less than".
uint32_t TimeValToMillis32(const CTimeVal& value)
{
    return static_cast<uint32_t>(static_cast<uint64_t>(value.tv_sec) * 1000u +
                                 static_cast<uint64_t>(value.tv_usec / 1000));
}

// 0 stands for a clock that could not be read, though a wrapped time can also be 0.
uint32_t GetCurrentTimeMillis()
{
    CTimeVal now;
    if (now.TimeStamp() != 0) {
        return 0;
    }
    return TimeValToMillis32(now);
}

time_t GetCurrentTimeSeconds()
{
    return time(nullptr);
}

// Fills out with the current local time, not UTC.
long TimeNow(struct tm* out)
{
    if (out == nullptr) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    time_t now = time(nullptr);
    localtime_r(&now, out);
    return 0;
}

long TimeNowToString(const char* format, char* buffer, size_t size)
{
    if (format == nullptr || buffer == nullptr || size == 0) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    struct tm now{};
    TimeNow(&now);
    // strftime returns 0 when the text does not fit and also when the result is empty, so an empty
    // format ends here too. The buffer's contents are then unspecified, hence the terminator
    // below.
    if (strftime(buffer, size, format, &now) == 0) {
        CAPPLOG_RETURN_CODE_F('E', "strftime", GLOBAL_ERROR_UNEXPECTED, "%s", format);
        buffer[0] = '\0';
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

// Returns 0 or an errno value. *list must be null on entry, so that an earlier list is not
// overwritten and leaked. On success the caller owns the block and releases it with free().
int GetBSDProcessList(kinfo_proc** list, size_t* count)
{
    if (list == nullptr || *list != nullptr || count == nullptr) {
        return EINVAL;
    }
    *count = 0;
    std::vector<kinfo_proc> records;
    int rc = CProcessTable().ReadAll(records);
    if (rc != 0) {
        return rc;
    }
    // At least one byte so that an empty table is still a pointer the caller frees.
    auto* buffer = static_cast<kinfo_proc*>(malloc(records.empty() ? 1 : records.size() * sizeof(kinfo_proc)));
    if (buffer == nullptr) {
        return ENOMEM;
    }
    // For an empty table the block is one byte that must not be read as a record; count, which is
    // then 0, tells.
    if (!records.empty()) {
        memcpy(buffer, records.data(), records.size() * sizeof(kinfo_proc));
    }
    *list = buffer;
    *count = records.size();
    return 0;
}

// Returns the errno value itself instead of -1, so 0 is the only success.
int unlink_file(const char* path)
{
    if (path == nullptr) {
        return EINVAL;
    }
    return unlink(path) == 0 ? 0 : errno;
}

bool fileExists(const std::string& path)
{
    struct stat info{};
    return statLogged(path, info, "File") && S_ISREG(info.st_mode);
}

bool directoryExists(const std::string& path)
{
    struct stat info{};
    return statLogged(path, info, "Directory") && S_ISDIR(info.st_mode);
}

// The overload below judges the stat record alone: a regular file, the owner's read bit and a size
// above zero. It does not try to open the file, so a later open can still fail.
bool fileIsReadable(const std::string& path)
{
    struct stat info{};
    return statLogged(path, info, "File") && fileIsReadable(path, info);
}

bool fileIsReadable(const std::string& path, const struct stat& info)
{
    if (!S_ISREG(info.st_mode) || (info.st_mode & S_IRUSR) == 0) {
        CAPPLOG_DEBUG('W', "File (%s) is not readable or is not a regular file.", path.c_str());
        return false;
    }
    if (info.st_size == 0) {
        CAPPLOG_DEBUG('W', "File (%s) is empty.", path.c_str());
        return false;
    }
    return true;
}

bool ReleaseMemory()
{
    return true;
}

// previous receives the old handler. It is cleared first, so it is null after a failure; the
// default action is also a null pointer, so only the return value tells the two apart.
bool install_sighdlr(int signal, sighandler_fn handler, sighandler_fn* previous)
{
    if (previous != nullptr) {
        *previous = nullptr;
    }
    struct sigaction action{};
    struct sigaction old{};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Without SA_RESTART, blocking calls that this signal interrupts can fail with EINTR, so code
    // running alongside such a handler needs retry loops like those in this file.
    action.sa_flags = 0;
    if (sigaction(signal, &action, &old) != 0) {
        int err = errno;
        char text[128];
        CAPPLOG_RETURN_CODE_F('E', "sigaction", err, "Failed to install signal handler (%s). Signal# = %d.",
                              strerror_r(err, text, sizeof(text)), signal);
        return false;
    }
    if (previous != nullptr) {
        *previous = old.sa_handler;
    }
    return true;
}

bool SysUtils::getFileInfo(const char* path, struct stat* info)
{
    if (path == nullptr || info == nullptr) {
        return false;
    }
    return stat(path, info) == 0;
}

std::string SysUtils::GetFormattedTime(TIME_REPRESENTATION representation)
{
    time_t now = time(nullptr);
    struct tm local{};
    localtime_r(&now, &local);
    return GetFormattedTime(representation, local);
}

// An empty string means that the time could not be formatted. The asctime form keeps the newline
// asctime_r puts at its end, and the default form follows the current locale.
std::string SysUtils::GetFormattedTime(TIME_REPRESENTATION representation, const struct tm& when)
{
    char buffer[64] = {};
    switch (representation) {
    case TIME_REPRESENTATION_ASCTIME:
        // asctime_r needs 26 bytes; a year beyond four digits does not fit and gives null.
        if (asctime_r(&when, buffer) == nullptr) {
            buffer[0] = '\0';
        }
        break;
    case TIME_REPRESENTATION_COMPACT:
        // tm_mon counts from 0, hence the + 1: 5 March, 14:07 gives "_0305_1407".
        safe_snprintfA(buffer, sizeof(buffer), "_%02d%02d_%02d%02d", when.tm_mon + 1, when.tm_mday,
                       when.tm_hour, when.tm_min);
        break;
    default:
        if (strftime(buffer, sizeof(buffer), "%c", &when) == 0) {
            buffer[0] = '\0';
        }
        break;
    }
    return buffer;
}

bool SysUtils::InsertIntoFileBeforeMatchingLine(const std::string& path, const std::string& line,
                                                const std::string& match)
{
    return insertIntoFilePrePostMatchingLine(path, line, match, BEFORE);
}

bool SysUtils::InsertIntoFileAfterMatchingLine(const std::string& path, const std::string& line,
                                               const std::string& match)
{
    return insertIntoFilePrePostMatchingLine(path, line, match, AFTER);
}

// Inserts text once, next to the first line that begins with match, or at the end when none does.
// The file is rebuilt in memory and written in one go, with trimmed lines joined by "\n", so CRLF
// endings become LF.
bool SysUtils::insertIntoFilePrePostMatchingLine(const std::string& path, const std::string& text,
                                                 const std::string& match, eFileInsertPos position)
{
    if (path.empty() || text.empty() || match.empty()) {
        CAPPLOG_DEBUG('E', "At least one argument is invalid");
        return false;
    }
    std::vector<std::string> lines;
    bool lastHasNewline = false;
    if (!readWholeFile(__func__, path, lines, lastHasNewline)) {
        return false;
    }

    std::string out;
    bool inserted = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string line = lines[i];
        trimLineEnd(line);
        // This is a prefix test, unlike the whole-line comparison in RemoveFromFileMatchingLine:
        // match "host" also accepts "hostname x".
        bool matches = line.compare(0, match.size(), match) == 0;
        bool lastWithoutNewline = i + 1 == lines.size() && !lastHasNewline;
        if (position == BEFORE && !inserted && matches) {
            out += text + "\n";
            inserted = true;
        }
        out += line;
        // A missing final newline is kept only if the text is already in. For "a\nb", inserting x
        // before "b" gives "a\nx\nb"; inserting it after "b", or with no match, needs the newline
        // first and gives "a\nb\nx\n".
        if (!(inserted && lastWithoutNewline)) {
            out += "\n";
        }
        if (position == AFTER && !inserted && matches) {
            out += text + "\n";
            inserted = true;
        }
    }
    if (!inserted) {
        out += text + "\n";
    }
    return writeBack(__func__, path, out);
}

// Removes every line equal to the given one, duplicates included.
bool SysUtils::RemoveFromFileMatchingLine(const std::string& path, const std::string& line)
{
    if (path.empty() || line.empty()) {
        CAPPLOG_DEBUG('E', "At least one argument is invalid");
        return false;
    }
    // The search comes first so that a file without the line is not rewritten.
    if (!SeachFileForMatchingLine(path, line)) {
        return true;
    }
    std::vector<std::string> lines;
    bool lastHasNewline = false;
    if (!readWholeFile(__func__, path, lines, lastHasNewline)) {
        return false;
    }
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string current = lines[i];
        trimLineEnd(current);
        if (current == line) {
            continue;
        }
        out += current;
        // The newline depends on the line's place in the old file: removing "b" from "a\nb" leaves
        // "a\n".
        if (i + 1 < lines.size() || lastHasNewline) {
            out += "\n";
        }
    }
    return writeBack(__func__, path, out);
}

// Compares whole lines after trimming their ends. False means either that the line is absent or
// that the file could not be searched.
bool SysUtils::SeachFileForMatchingLine(const std::string& path, const std::string& line)
{
    if (path.empty() || line.empty()) {
        CAPPLOG_DEBUG('E', "At least one argument is invalid");
        return false;
    }
    std::vector<std::string> lines;
    return scanLines(__func__, path, lines, [&line](std::string& current) {
               trimLineEnd(current);
               return current == line;
           }).value_or(false);
}

bool SysUtils::AppendLineToFile(const std::string& path, const std::string& text)
{
    if (path.empty() || text.empty()) {
        CAPPLOG_DEBUG('E', "At least one argument is invalid");
        return false;
    }
    // Appending never truncates; O_NOFOLLOW keeps the write off a planted link.
    CScopedFd fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, TEXT_FILE_MODE));
    if (!fd) {
        return logAndFail("Failed to open file %s", path);
    }
    // The newline goes before the text and none follows it. Appending x to "a" gives "a\nx";
    // appending to a new file, or to one that ends in a newline, leaves an empty line before x.
    std::string out = "\n" + text;
    const char* p = out.data();
    size_t left = out.size();
    bool ok = true;
    while (left > 0) {
        // write may take only part of the data, so the loop moves on by what was accepted. After a
        // failure that part stays in the file.
        ssize_t n = write(fd.get(), p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result counts as well.
    if (fd.close() != 0) {
        ok = false;
    }
    if (!ok) {
        return logAndFail("Failed to append to file %s", path);
    }
    return true;
}

bool SysUtils::FileHasOnlyWhiteSpace(const std::string& path)
{
    if (path.empty()) {
        CAPPLOG_DEBUG('E', "File name argument is invalid");
        return false;
    }
    std::vector<std::string> lines;
    // The scan stops at the first line with any other character. An empty file has no lines and so
    // counts as blank, while one that cannot be read to its end gives false.
    std::optional<bool> foundText = scanLines(__func__, path, lines, [](const std::string& line) {
        return line.find_first_not_of("\t\n\v\f\r ") != std::string::npos;
    });
    return foundText.has_value() && !*foundText;
}

bool SysUtils::ReadTextFile(const std::string& path, std::vector<std::string>& lines)
{
    lines.clear();
    if (path.empty()) {
        CAPPLOG_DEBUG('E', "Invalid file name");
        return false;
    }
    // The visitor never stops the scan, so each line is trimmed in place and the result says only
    // whether the whole file was read. After a read error, lines still holds what came before it.
    return scanLines(__func__, path, lines, [](std::string& line) {
               trimLineEnd(line);
               return false;
           }).has_value();
}

bool SysUtils::SetTextFileContents(const std::string& path, const std::string& contents)
{
    if (path.empty()) {
        CAPPLOG_DEBUG('E', "File name argument is invalid");
        return false;
    }
    // Up to the first NUL, as the contents are text.
    size_t length = strnlen(contents.c_str(), contents.size());
    // An existing file keeps its permissions; TEXT_FILE_MODE applies to one created here.
    long rc = CAtomicFile::WriteFile(path, contents.data(), length, TEXT_FILE_MODE,
                                     CAtomicFile::KEEP_EXISTING_MODE);
    // The bad-handle code is reported as a failure to open, all others as a failed update.
    if (rc == GLOBAL_ERROR_BAD_HANDLE) {
        return logAndFail("Failed to open file %s", path);
    }
    if (rc != 0) {
        return logAndFail("Failed to update file %s", path);
    }
    return true;
}
