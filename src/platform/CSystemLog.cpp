// syslog(3) front of the log back ends; see CSystemLog.h.
#include "platform/CSystemLog.h"

#include "platform/CLogSocketWatch.h"

#include <mutex>
#include <paths.h>
#include <syslog.h>

namespace {

std::mutex& writerLock()
{
    static std::mutex lock;
    return lock;
}
CSystemLog::Writer g_writer = nullptr;
void* g_writerContext = nullptr;

CLogSocketWatch& logSocket()
{
    static CLogSocketWatch watch(_PATH_LOG);
    return watch;
}

void openOnce()
{
    // The identity string must outlive every syslog call: a literal does.
    static std::once_flag once;
    std::call_once(once, [] { openlog(CSystemLog::SUBSYSTEM, LOG_PID, LOG_USER); });
}

}  // namespace

void CSystemLog::Write(int priority, const char* category, const char* text)
{
    if (text == nullptr) {
        return;
    }
    if (category == nullptr) {
        category = "";
    }
    {
        std::lock_guard<std::mutex> guard(writerLock());
        if (g_writer != nullptr) {
            g_writer(g_writerContext, priority, category, text);
            return;
        }
    }
    if (!logSocket().MayReach()) {
        return;  // syslog would drop the record too, after a socket, a connect and a close
    }
    openOnce();
    syslog(LOG_MAKEPRI(LOG_USER, priority & LOG_PRIMASK), "[%s] %s", category, text);
}

void CSystemLog::SetWriter(Writer writer, void* context)
{
    std::lock_guard<std::mutex> guard(writerLock());
    g_writer = writer;
    g_writerContext = context;
}
