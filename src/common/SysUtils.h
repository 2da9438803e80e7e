// Operating-system helpers used across the library: the descriptor wait under every event
// wait (kvn_poll), millisecond sleeps and clock readings, local-time texts, the process
// list, file tests, a signal-handler installer, and whole-file text operations that read,
// search and rewrite text files line by line. Nothing keeps state; any thread may call.
//
// Text files are read as bytes and split at "\n"; every rewrite goes through
// SetTextFileContents, which replaces the file atomically (CAtomicFile).
#pragma once

#include "common/CTimeVal.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/CProcessTable.h"  // kinfo_proc

enum TIME_REPRESENTATION {
    TIME_REPRESENTATION_LOCALE = 0,   // strftime "%c"
    TIME_REPRESENTATION_COMPACT = 1,  // "_MMDD_hhmm"
    TIME_REPRESENTATION_ASCTIME = 2,  // asctime text, ends with "\n"
};

// Waits until a descriptor of fds is ready or the timeout passes, retrying interruptions
// against a deadline fixed at the call (monotonic clock). A null timeout polls without
// blocking. Result as poll(2): the count of ready entries, 0 on time-out, -1 on an error
// other than EINTR (logged; errno kept).
int kvn_poll(struct pollfd* fds, nfds_t count, const CTimeVal* timeout);

// Sleeps ms milliseconds (restarting after interruptions); the flag has no effect.
// 0, or -1 for a negative ms.
int milliseconds_sleep(int ms, int unused);
// Monotonic milliseconds in 32 bits, wrapping; only differences are meaningful.
uint32_t GetCurrentTimeMillis();
// The 32-bit millisecond count of a time value: seconds * 1000 + micro / 1000, wrapping.
uint32_t TimeValToMillis32(const CTimeVal& value);
time_t GetCurrentTimeSeconds();  // time(NULL)
long TimeNow(struct tm* out);    // local time
long TimeNowToString(const char* format, char* buffer, size_t size);

// Every process of the system as a malloc'ed array the caller frees; 0 or an errno value.
int GetBSDProcessList(kinfo_proc** list, size_t* count);

int unlink_file(const char* path);  // 0, the errno of the failure, EINVAL for null
bool fileExists(const std::string& path);
bool directoryExists(const std::string& path);
bool fileIsReadable(const std::string& path);
// The checks of fileIsReadable on what a stat of path already answered (no stat of its own).
bool fileIsReadable(const std::string& path, const struct stat& info);
bool ReleaseMemory();

using sighandler_fn = void (*)(int);
bool install_sighdlr(int signal, sighandler_fn handler, sighandler_fn* previous);

class SysUtils
{
public:
    enum eFileInsertPos { AFTER = 0, BEFORE = 1 };

    SysUtils() = default;
    ~SysUtils() = default;

    static bool getFileInfo(const char* path, struct stat* info);
    static std::string GetFormattedTime(TIME_REPRESENTATION representation);
    static std::string GetFormattedTime(TIME_REPRESENTATION representation, const struct tm& when);

    static bool InsertIntoFileBeforeMatchingLine(const std::string& path, const std::string& line,
                                                 const std::string& match);
    static bool InsertIntoFileAfterMatchingLine(const std::string& path, const std::string& line,
                                                const std::string& match);
    static bool insertIntoFilePrePostMatchingLine(const std::string& path, const std::string& line,
                                                  const std::string& match, eFileInsertPos position);
    static bool RemoveFromFileMatchingLine(const std::string& path, const std::string& line);
    static bool SeachFileForMatchingLine(const std::string& path, const std::string& line);
    static bool AppendLineToFile(const std::string& path, const std::string& text);
    static bool FileHasOnlyWhiteSpace(const std::string& path);
    static bool ReadTextFile(const std::string& path, std::vector<std::string>& lines);
    static bool SetTextFileContents(const std::string& path, const std::string& contents);
};
