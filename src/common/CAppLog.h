// Process-wide application log. Every failure is logged once, where it is detected,
// through LogReturnCode; free text through LogDebugMessage; rows of the log message
// table through LogMessage; per-feature tracing through LogVerboseMessage. Any thread
// may log: formatting uses thread-local buffers, the back end serialises its output.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <vector>

class ILogger;
class CAppLogCustomConfig;
class CManualLock;

namespace Logging {
using DebugImportance = char;  // 'E' error, 'W' warning, 'I' information, 'T' trace
constexpr DebugImportance IMPORTANCE_ERROR = 'E';
constexpr DebugImportance IMPORTANCE_WARNING = 'W';
constexpr DebugImportance IMPORTANCE_INFO = 'I';
constexpr DebugImportance IMPORTANCE_TRACE = 'T';

enum Severity : uint32_t {
    SEVERITY_EMERGENCY = 0,
    SEVERITY_ALERT = 1,
    SEVERITY_CRITICAL = 2,
    SEVERITY_ERROR = 3,
    SEVERITY_WARNING = 4,
    SEVERITY_NOTICE = 5,
    SEVERITY_INFO = 6,
    SEVERITY_DEBUG = 7,  // the back end derives the level from the importance letter
};

using MessageID = uint32_t;
constexpr MessageID MID_DEBUG_MESSAGE = 1;
constexpr MessageID MID_DEBUG_RETURN_CODE = 2;
constexpr MessageID MID_VERBOSE_MESSAGE = 3;
}  // namespace Logging

using CUST_LOG_COMPONENT = uint32_t;
using CUST_LOG_LEVEL = uint32_t;

class CAppLog
{
public:
    CAppLog(long& rc, const char* loggerName, ILogger* logger);
    ~CAppLog();
    CAppLog(const CAppLog&) = delete;
    CAppLog& operator=(const CAppLog&) = delete;

    static long createLogger(const char* loggerName, ILogger*& out);
    static bool HasLogger();
    static long UpdateLogger(const char* loggerName);

    static void LogMessage(Logging::MessageID id, ...);
    static void log(Logging::MessageID id, Logging::DebugImportance importance, ...);
    static void logV(Logging::MessageID id, Logging::DebugImportance importance, va_list args);

    static void LogDebugMessage(const char* function, const char* file, unsigned int line,
                                Logging::DebugImportance importance, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    static void LogReturnCode(const char* function, const char* file, unsigned int line,
                              Logging::DebugImportance importance, const char* invokedFunction,
                              unsigned int statusCode, const char* description,
                              const char* format, ...)
        __attribute__((format(printf, 8, 9)));
    static void LogVerboseMessage(const char* function, const char* file, unsigned int line,
                                  Logging::DebugImportance importance, CUST_LOG_COMPONENT component,
                                  CUST_LOG_LEVEL level, const char* format, ...)
        __attribute__((format(printf, 7, 8)));
    static void LogAggVerboseMessage(const char* function, const char* file, unsigned int line,
                                     Logging::DebugImportance importance,
                                     const std::vector<CUST_LOG_COMPONENT>& components,
                                     CUST_LOG_LEVEL level, const char* format, ...)
        __attribute__((format(printf, 7, 8)));

    static CUST_LOG_LEVEL GetLogLevel(CUST_LOG_COMPONENT component);
    static void getFormattedMessage(const char* format, va_list args, char* buffer,
                                    unsigned long size);

    static CManualLock& getLock();
};

// Call-site helpers: the caller's own function, file and line are filled in.
#define CAPPLOG_RETURN_CODE(importance, invoked, rc)                                        \
    CAppLog::LogReturnCode(__func__, __FILE__, __LINE__, (importance), (invoked),          \
                           static_cast<unsigned int>(rc), nullptr, nullptr)
#define CAPPLOG_RETURN_CODE_F(importance, invoked, rc, ...)                                 \
    CAppLog::LogReturnCode(__func__, __FILE__, __LINE__, (importance), (invoked),          \
                           static_cast<unsigned int>(rc), nullptr, __VA_ARGS__)
#define CAPPLOG_DEBUG(importance, ...)                                                      \
    CAppLog::LogDebugMessage(__func__, __FILE__, __LINE__, (importance), __VA_ARGS__)
#define CAPPLOG_VERBOSE(importance, component, level, ...)                                  \
    CAppLog::LogVerboseMessage(__func__, __FILE__, __LINE__, (importance), (component),    \
                               (level), __VA_ARGS__)
