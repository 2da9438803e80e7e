// Process-wide application log; see CAppLog.h. Formatting happens in thread-local buffers
// without a lock; the back end and the debug-log configuration are reached through a
// snapshot taken under a reader lock, so replacing or releasing them never frees an
// object another thread is still using.
#include "common/CAppLog.h"

#include "common/CAppLogCustomConfig.h"
#include "common/CLoggingMessages.h"
#include "common/CManualLock.h"
#include "common/ErrorTables.h"
#include "common/ILogger.h"
#include "common/StatusCodes.h"
#include "common/safe_string.h"
#include "common/CASLLogger.h"
#include "common/CAppleUnifiedLoggingLogger.h"
#include "common/OsVersion.h"

#include <cstring>
#include <mutex>
#include <string>
#include <string_view>


// Carries a message from the static logging calls to one shared back end. The debug, return-code
// and verbose entries format the caller's text first, then log and logV put it into a row of the
// message table and hand the result to the logger. CAppLog instances are counted: the first
// installs the logger and configuration, the last removes them, and messages logged while there is
// no logger are dropped. Code that needs both locks takes getLock first and sm_sharedLock second;
// the reverse order could deadlock.
uint32_t CAppLog::sm_instanceCount = 0;
std::shared_ptr<ILogger> CAppLog::sm_pLogger;
std::shared_ptr<CAppLogCustomConfig> CAppLog::sm_pCustomConfig;
std::shared_mutex CAppLog::sm_sharedLock;
// Atomic because LogReturnCode reads the table pointer and the count without a lock.
std::atomic<const KVNAGENT::ErrorTableEntry*> CAppLog::sm_pErrorTables{nullptr};
std::atomic<uint32_t> CAppLog::sm_errorTablesCount{0};

namespace {

// LogReturnCode looks up codes from this value upwards in the error tables and treats smaller ones
// as errno numbers.
constexpr unsigned int OWN_CODE_BASE = 0xFE000000u;
constexpr size_t ERRNO_TEXT_SIZE = 256;

const char* orEmpty(const char* s) { return s != nullptr ? s : ""; }

// A caller's __FILE__ carries the build machine's absolute path; the log names the file
// relative to the source tree instead. The tree's root is this file's own path less its
// place in the tree, so no build flag has to say where the tree was.
const char* sourceRelative(const char* file)
{
    static constexpr std::string_view kSelf = "src/common/CAppLog.cpp";
    // Worked out once. If this file was compiled as "/work/src/common/CAppLog.cpp", root is
    // "/work/" and "/work/src/common/AtomicFile.cpp" is logged as "src/common/AtomicFile.cpp". If
    // the path does not end in kSelf, root is empty and no prefix is cut.
    static const std::string_view root = [] {
        const std::string_view self = __FILE__;
        if (self.size() < kSelf.size() || self.substr(self.size() - kSelf.size()) != kSelf) return std::string_view{};
        return self.substr(0, self.size() - kSelf.size());
    }();
    const char* text = orEmpty(file);
    // Moves the pointer within the caller's string, so nothing is allocated and the result lives
    // as long as file does.
    if (!root.empty() && std::string_view(text).starts_with(root)) text += root.size();
    // A compiler launcher may have named the file relative to the build folder.
    while (std::string_view(text).starts_with("../")) text += 3;
    return text;
}

// The caller's text of a debug, return-code or verbose entry, formatted into this thread's
// buffer (empty without a format). Each entry formats it last, nothing that could log in
// between, and log() copies it into the finished message before a back end runs, so one
// buffer serves them all even when a back end logs again.
const char* formatCallerText(const char* format, va_list args)
{
    thread_local char text[CAppLog::MAX_CALLER_TEXT];
    CAppLog::getFormattedMessage(format, args, text, sizeof(text));
    return text;
}

}  // namespace

CManualLock& CAppLog::getLock()
{
    // Created on first use, so it is ready even for a static object of another source file that
    // logs while the program loads.
    static CManualLock lock(500);
    return lock;
}

CAppLog::Shared CAppLog::snapshot()
{
    // The lock covers just the copying of two pointers. The copies keep both objects alive
    // afterwards, so a slow back end does not hold up a replacement.
    std::shared_lock<std::shared_mutex> guard(sm_sharedLock);
    return Shared{sm_pLogger, sm_pCustomConfig};
}

std::unique_ptr<ILogger> CAppLog::newPlatformLogger(const char* loggerName)
{
    if (IsOS_MacOSX_10_12_OrGreater()) {
        return std::make_unique<CAppleUnifiedLoggingLogger>(loggerName);
    }
    return std::make_unique<CASLLogger>(loggerName);
}

CAppLog::CAppLog(long& rc, const char* loggerName, ILogger* logger)
{
    // Owned from here on, whether it is installed or not.
    std::unique_ptr<ILogger> given(logger);
    std::shared_ptr<ILogger> released;

    // Held to the end, so what is found missing below is still missing when it is installed. The
    // guard is declared after given and therefore goes first: a logger that was not needed is
    // deleted after the lock is released.
    CManualLockGuard guard(getLock());
    ++sm_instanceCount;
    sm_pErrorTables.store(KVNAGENT::errorTableInfo.data());
    sm_errorTablesCount.store(KVNAGENT::ERROR_TABLE_COUNT);

    bool needLogger;
    bool needConfig;
    {
        std::shared_lock<std::shared_mutex> read(sm_sharedLock);
        needLogger = !sm_pLogger;
        needConfig = !sm_pCustomConfig;
    }
    // New objects are built before the writer lock is taken. A constructor that logs would call
    // snapshot, and a thread must not ask for sm_sharedLock while it already holds it.
    std::shared_ptr<ILogger> newLogger;
    if (needLogger) {
        newLogger = given ? std::move(given) : newPlatformLogger(loggerName);
    }
    std::shared_ptr<CAppLogCustomConfig> newConfig;
    if (needConfig) {
        newConfig = std::make_shared<CAppLogCustomConfig>();
    }
    {
        std::unique_lock<std::shared_mutex> write(sm_sharedLock);
        if (newLogger) {
            sm_pLogger = std::move(newLogger);
        }
        if (newConfig) {
            sm_pCustomConfig = std::move(newConfig);
        }
    }
    rc = 0;
}

CAppLog::~CAppLog()
{
    // Declared before the guard, so the old objects are let go after both locks are released.
    std::shared_ptr<ILogger> oldLogger;
    std::shared_ptr<CAppLogCustomConfig> oldConfig;
    CManualLockGuard guard(getLock());
    // Without this test the unsigned count would wrap from 0 to 4294967295 and the logger would
    // not be released.
    if (sm_instanceCount == 0) {
        return;
    }
    if (--sm_instanceCount == 0) {
        std::unique_lock<std::shared_mutex> write(sm_sharedLock);
        oldLogger = std::move(sm_pLogger);
        oldConfig = std::move(sm_pCustomConfig);
        sm_pLogger.reset();
        sm_pCustomConfig.reset();
    }
    // The old objects are deleted here, or by the last thread still logging through them.
}

long CAppLog::createLogger(const char* loggerName, ILogger*& out)
{
    out = newPlatformLogger(loggerName).release();  // the caller owns it
    return 0;
}

bool CAppLog::HasLogger()
{
    // Waits for a constructor, destructor or UpdateLogger in progress on another thread, so the
    // answer is not taken from the middle of a change.
    CManualLockGuard guard(getLock());
    std::shared_lock<std::shared_mutex> read(sm_sharedLock);
    return static_cast<bool>(sm_pLogger);
}

long CAppLog::UpdateLogger(const char* loggerName)
{
    CManualLockGuard guard(getLock());
    // The last instance's destructor is what releases the logger, so none is installed while no
    // instance exists.
    if (sm_instanceCount == 0) {
        return GLOBAL_ERROR_NO_INSTANCE;
    }
    // The replacement is the platform's own logger, even when the current one was passed to the
    // constructor.
    std::shared_ptr<ILogger> newLogger = newPlatformLogger(loggerName);
    // Outlives the inner block, so the old logger is let go after the writer lock is dropped,
    // though still under getLock.
    std::shared_ptr<ILogger> oldLogger;
    {
        std::unique_lock<std::shared_mutex> write(sm_sharedLock);
        oldLogger = std::move(sm_pLogger);
        sm_pLogger = std::move(newLogger);
    }
    return 0;
}

void CAppLog::LogMessage(Logging::MessageID id, ...)
{
    va_list args;
    va_start(args, id);
    logV(id, Logging::IMPORTANCE_TRACE, args);
    va_end(args);
}

// va_start needs a last named parameter that default argument promotion leaves unchanged, which
// holds for int; the cast below restores the enumeration.
void CAppLog::log(Logging::MessageID id, int importance, ...)
{
    va_list args;
    va_start(args, importance);
    logV(id, static_cast<Logging::DebugImportance>(importance), args);
    va_end(args);
}

void CAppLog::logV(Logging::MessageID id, Logging::DebugImportance importance, va_list args)
{
    // One buffer for each thread, so no lock is needed to format. The text handed to the back end
    // stays valid until this thread logs again.
    thread_local char formattedLogMessage[MAX_MESSAGE_TEXT];
    const LogMessageRow* row = CLoggingMessages::GetLogMessage(id);
    // The row's format comes from the static message table, never from outside input.
    getFormattedMessage(row->format, args, formattedLogMessage, sizeof(formattedLogMessage));

    // This copy keeps the logger alive through the call, even if another thread replaces it
    // meanwhile.
    std::shared_ptr<ILogger> logger = snapshot().logger;
    if (logger) {
        (void)logger->Log(row->severity, formattedLogMessage, row->name, id, importance);
    }
}

void CAppLog::LogDebugMessage(const char* function, const char* file, unsigned int line,
                              Logging::DebugImportance importance, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const char* formattedLogMessage = formatCallerText(format, args);
    va_end(args);
    // The arguments must match the row's format in number, order and type, since nothing checks
    // them through the variable argument list. orEmpty is there because a null passed for a string
    // conversion is undefined.
    log(Logging::MID_DEBUG_MESSAGE, importance, orEmpty(function), sourceRelative(file), line,
        formattedLogMessage);
}

void CAppLog::LogReturnCode(const char* function, const char* file, unsigned int line,
                            Logging::DebugImportance importance, const char* invokedFunction,
                            unsigned int statusCode, const char* description,
                            const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const char* formattedLogMessage = formatCallerText(format, args);
    va_end(args);

    // Declared at function level because description may point into it until the final log call.
    char errnoText[ERRNO_TEXT_SIZE];
    // A description from the caller takes precedence, and code 0 is not looked up.
    if (statusCode != 0 && description == nullptr) {
        if (statusCode < OWN_CODE_BASE) {
            // No text for an unknown error number: the description stays empty.
            errnoText[0] = '\0';
            const char* text = strerrordesc_np(static_cast<int>(statusCode));
            if (text != nullptr) {
                safe_strlcpyA(errnoText, text, sizeof(errnoText));
            }
            description = errnoText;
        } else {
            const KVNAGENT::ErrorTableEntry* tables = sm_pErrorTables.load();
            const uint32_t tableCount = sm_errorTablesCount.load();
            // Bits 16 to 23 select the component's table and the low 16 bits the row: 0xFE91000B
            // gives component 0x91 and row 11, the unsupported-type text of the PKCS#7 table. A
            // component without a table leaves the description null.
            const uint32_t component = (statusCode >> 16) & 0xFFu;
            const uint32_t index = statusCode & 0xFFFFu;
            if (tables != nullptr && component < tableCount && tables[component].rows != nullptr &&
                tables[component].count > 0) {
                const KVNAGENT::ErrorTableEntry& entry = tables[component];
                if (index < entry.count && entry.rows[index] != nullptr) {
                    description = entry.rows[index];
                } else {
                    // The last row stands in for an index past the end or a null row: index 20 in
                    // a table of 13 rows gives row 12.
                    description = entry.rows[entry.count - 1];
                }
            }
        }
    }

    const char* detail = formattedLogMessage;
    // For a success code without a description, the caller's text becomes the description, and
    // detail is emptied so the text is not logged twice. An errno number without a text has an
    // empty description, not a null one, so it does not become "unknown".
    if (statusCode == 0 && description == nullptr && format != nullptr) {
        description = formattedLogMessage;
        detail = "";
    } else if (description == nullptr) {
        description = "unknown";
    }

    log(Logging::MID_DEBUG_RETURN_CODE, importance, orEmpty(function), sourceRelative(file), line,
        orEmpty(invokedFunction), static_cast<int>(statusCode), statusCode, description, detail);
}

CUST_LOG_LEVEL CAppLog::configuredLevel(CAppLogCustomConfig& config, CUST_LOG_COMPONENT component)
{
    const CAppLogCustomConfig::ConfigMap& levels = config.GetConfiguration();
    auto it = levels.find(component);
    // A component missing from the map counts as level 0, so its verbose messages are off.
    return it != levels.end() ? it->second : 0;
}

void CAppLog::LogVerboseMessage(const char* function, const char* file, unsigned int line,
                                Logging::DebugImportance importance, CUST_LOG_COMPONENT component,
                                CUST_LOG_LEVEL level, const char* format, ...)
{
    // Level 0 must be stopped here: an unconfigured component also reads as 0, and 0 < 0 is false,
    // so the message would pass the test below.
    if (level == 0) {
        return;
    }
    std::shared_ptr<CAppLogCustomConfig> config = snapshot().config;
    // Tested before formatting, so a message that is switched off costs little more than the
    // snapshot and a lookup.
    if (!config || configuredLevel(*config, component) < level) {
        return;
    }
    // Kept in a local string because the log call below uses its characters.
    const std::string componentName = config->GetComponentName(component);
    va_list args;
    va_start(args, format);
    const char* formattedLogMessage = formatCallerText(format, args);
    va_end(args);
    log(Logging::MID_VERBOSE_MESSAGE, importance, componentName.c_str(), sourceRelative(file), line,
        orEmpty(function), formattedLogMessage);
}

void CAppLog::LogAggVerboseMessage(const char* function, const char* file, unsigned int line,
                                   Logging::DebugImportance importance,
                                   const std::vector<CUST_LOG_COMPONENT>& components,
                                   CUST_LOG_LEVEL level, const char* format, ...)
{
    if (components.empty() || level == 0) {
        return;
    }
    std::shared_ptr<CAppLogCustomConfig> config = snapshot().config;
    if (!config) {
        return;
    }
    // Collects the components whose level is high enough, so that one message names them all. With
    // levels 3, 1 and 2 and a message of level 2, the first and third are named, separated by a
    // blank.
    std::string names;
    for (CUST_LOG_COMPONENT component : components) {
        if (configuredLevel(*config, component) >= level) {
            if (!names.empty()) {
                names += ' ';
            }
            names += config->GetComponentName(component);
        }
    }
    // No component wants the message, so it is dropped before any formatting.
    if (names.empty()) {
        return;
    }
    va_list args;
    va_start(args, format);
    const char* formattedLogMessage = formatCallerText(format, args);
    va_end(args);
    log(Logging::MID_VERBOSE_MESSAGE, importance, names.c_str(), sourceRelative(file), line,
        orEmpty(function), formattedLogMessage);
}

CUST_LOG_LEVEL CAppLog::GetLogLevel(CUST_LOG_COMPONENT component)
{
    std::shared_ptr<CAppLogCustomConfig> config = snapshot().config;
    // Without a configuration the answer is 0, the same as for a component that is not configured.
    return config ? configuredLevel(*config, component) : 0;
}

void CAppLog::getFormattedMessage(const char* format, va_list args, char* buffer,
                                  unsigned long size)
{
    if (buffer == nullptr) {
        return;
    }
    // Emptied first, so a null format leaves a terminated empty string; args is then not read.
    // With size 0 the buffer is not touched at all.
    if (size != 0) {
        buffer[0] = '\0';
    }
    if (format != nullptr && size != 0) {
        safe_vsnprintfA(buffer, size, format, args);
    }
}
