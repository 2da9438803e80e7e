// The unified-logging back end: each message becomes one or more system-log records of at
// most 1000 characters under the subsystem "com.vexlo.morrowline.vpn" with the logger's
// name as category. On Linux the records go to syslog through CSystemLog. Safe for
// concurrent calls from any thread; takes no lock of its own.
#pragma once

#include "common/ILogger.h"

#include <string>

class CAppleUnifiedLoggingLogger : public ILogger
{
public:
    // Record types of unified logging, by their platform values.
    static constexpr int LOG_TYPE_DEFAULT = 0x00;
    static constexpr int LOG_TYPE_ERROR = 0x10;
    static constexpr int LOG_TYPE_FAULT = 0x11;

    static constexpr size_t MAX_PIECE_LENGTH = 1000;

    explicit CAppleUnifiedLoggingLogger(const char* name);
    ~CAppleUnifiedLoggingLogger() override;

    long Log(Logging::Severity severity, const char* text, const char* name,
             Logging::MessageID id, Logging::DebugImportance importance) override;

    int getLevel(Logging::Severity severity, Logging::DebugImportance importance) const;

private:
    std::string m_category;
};
