// Process-wide application log. Every failure is logged once, where it is detected,
// through LogReturnCode; free text through LogDebugMessage; rows of the log message
// table through LogMessage; per-feature tracing through LogVerboseMessage. Any thread
// may log: formatting uses thread-local buffers, the back end serialises its output.
//
// Each CAppLog instance is one user of the shared log; the first creates the back end and
// the debug-log configuration, the last deletes them. A logging thread holds its own
// reference to the back end for the length of one call, so the back end can be replaced
// (UpdateLogger) or released while other threads log.
//
// Never log secrets (passwords, cookies, tokens, keys, PINs): the system log shows every
// record as it is, so callers log "****" in their place.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <shared_mutex>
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

namespace KVNAGENT {
struct ErrorTableEntry;
}

class CAppLog
{
public:
    // Size of the caller's formatted text and of the finished message, terminator included.
    static constexpr unsigned long MAX_CALLER_TEXT = 2049;
    static constexpr unsigned long MAX_MESSAGE_TEXT = 2561;

    // logger: a back end to use, or null for the platform's. CAppLog takes ownership in
    // every case: a back end that is not needed (one is installed already) is deleted.
    CAppLog(long& rc, const char* loggerName, ILogger* logger);
    ~CAppLog();
    CAppLog(const CAppLog&) = delete;
    CAppLog& operator=(const CAppLog&) = delete;

    static long createLogger(const char* loggerName, ILogger*& out);
    static bool HasLogger();
    static long UpdateLogger(const char* loggerName);

    static void LogMessage(Logging::MessageID id, ...);
    // importance is an int only because the last named parameter before "..." must not be
    // a type that undergoes promotion; pass the importance letter as usual.
    static void log(Logging::MessageID id, int importance, ...);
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

private:
    struct Shared
    {
        std::shared_ptr<ILogger> logger;
        std::shared_ptr<CAppLogCustomConfig> config;
    };
    // A snapshot of the back end and configuration, valid for as long as it is held.
    static Shared snapshot();
    static CUST_LOG_LEVEL configuredLevel(CAppLogCustomConfig& config,
                                          CUST_LOG_COMPONENT component);
    static std::unique_ptr<ILogger> newPlatformLogger(const char* loggerName);

    // Guarded by getLock().
    static uint32_t sm_instanceCount;
    // Written under getLock() and sm_sharedLock (exclusive); read under sm_sharedLock.
    static std::shared_ptr<ILogger> sm_pLogger;
    static std::shared_ptr<CAppLogCustomConfig> sm_pCustomConfig;
    static std::shared_mutex sm_sharedLock;
    // Installed by the first instance, never reset.
    static std::atomic<const KVNAGENT::ErrorTableEntry*> sm_pErrorTables;
    static std::atomic<uint32_t> sm_errorTablesCount;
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
