// The Apple-System-Log back end: one system-log record per message, line feeds turned into
// blanks, with the logger's name as sender. On Linux the records go to syslog through
// CSystemLog. All instances serialise their output through sm_instanceLock; any thread.
#pragma once

#include "common/CManualLock.h"
#include "common/ILogger.h"

#include <string>

class CASLLogger : public ILogger
{
public:
    explicit CASLLogger(const char* name);
    ~CASLLogger() override;

    long Log(Logging::Severity severity, const char* text, const char* name,
             Logging::MessageID id, Logging::DebugImportance importance) override;

    // ASL level, 0 emergency to 7 debug (the same numbers as syslog's).
    int getLevel(Logging::Severity severity, Logging::DebugImportance importance) const;

private:
    static CManualLock sm_instanceLock;
    std::string m_sender;
};
