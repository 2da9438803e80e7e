// Interim log front: formats and drops. Replaced by the full implementation with the
// message table, error tables and back ends.
#include "common/CAppLog.h"

#include "common/CManualLock.h"
#include "common/safe_string.h"

CAppLog::CAppLog(long& rc, const char*, ILogger*) { rc = 0; }
CAppLog::~CAppLog() = default;
long CAppLog::createLogger(const char*, ILogger*& out) { out = nullptr; return 0; }
bool CAppLog::HasLogger() { return false; }
long CAppLog::UpdateLogger(const char*) { return 0; }
void CAppLog::LogMessage(Logging::MessageID, ...) {}
void CAppLog::log(Logging::MessageID, Logging::DebugImportance, ...) {}
void CAppLog::logV(Logging::MessageID, Logging::DebugImportance, va_list) {}
void CAppLog::LogDebugMessage(const char*, const char*, unsigned int, Logging::DebugImportance,
                              const char*, ...) {}
void CAppLog::LogReturnCode(const char*, const char*, unsigned int, Logging::DebugImportance,
                            const char*, unsigned int, const char*, const char*, ...) {}
void CAppLog::LogVerboseMessage(const char*, const char*, unsigned int, Logging::DebugImportance,
                                CUST_LOG_COMPONENT, CUST_LOG_LEVEL, const char*, ...) {}
void CAppLog::LogAggVerboseMessage(const char*, const char*, unsigned int,
                                   Logging::DebugImportance, const std::vector<CUST_LOG_COMPONENT>&,
                                   CUST_LOG_LEVEL, const char*, ...) {}
CUST_LOG_LEVEL CAppLog::GetLogLevel(CUST_LOG_COMPONENT) { return 0; }
void CAppLog::getFormattedMessage(const char* format, va_list args, char* buffer,
                                  unsigned long size)
{
    if (buffer == nullptr) return;
    buffer[0] = '\0';
    if (format != nullptr && size != 0) safe_vsnprintfA(buffer, size, format, args);
}
CManualLock& CAppLog::getLock()
{
    static CManualLock lock(500);
    return lock;
}
