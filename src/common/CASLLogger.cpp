// Apple-System-Log back end; see CASLLogger.h.
#include "common/CASLLogger.h"

#include "common/StatusCodes.h"
#include "platform/CSystemLog.h"

#include <algorithm>
#include <string>

// Turns a message into one system-log line under a lock shared by all instances. Log copies the
// text before it replaces line feeds, since the caller's buffer is const, then getLevel picks the
// level and CSystemLog writes the line under the name given at construction.
CManualLock CASLLogger::sm_instanceLock(500);

CASLLogger::CASLLogger(const char* name) : m_sender(name != nullptr ? name : "") {}

CASLLogger::~CASLLogger() = default;

int CASLLogger::getLevel(Logging::Severity severity, Logging::DebugImportance importance) const
{
    // Severities below debug already serve as level numbers and pass unchanged; for debug messages
    // the importance decides, so a debug error becomes 3.
    if (severity < Logging::SEVERITY_DEBUG) {
        return static_cast<int>(severity);
    }
    switch (importance) {
    case Logging::IMPORTANCE_ERROR:
        return 3;
    case Logging::IMPORTANCE_WARNING:
        return 4;
    case Logging::IMPORTANCE_INFO:
    case Logging::IMPORTANCE_TRACE:
        return 6;
    default:
        return 7;
    }
}

long CASLLogger::Log(Logging::Severity severity, const char* text, const char*,
                     Logging::MessageID, Logging::DebugImportance importance)
{
    CManualLockGuard guard(sm_instanceLock);
    if (text == nullptr) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    std::string line(text);
    std::replace(line.begin(), line.end(), '\n', ' ');
    CSystemLog::Write(getLevel(severity, importance), m_sender.c_str(), line.c_str());
    return 0;
}
