// Unified-logging back end; see CAppleUnifiedLoggingLogger.h.
#include "common/CAppleUnifiedLoggingLogger.h"

#include "common/StatusCodes.h"
#include "platform/CSystemLog.h"

#include <algorithm>
#include <cstring>
#include <syslog.h>

namespace {

int syslogPriorityOf(int logType)
{
    switch (logType) {
    case CAppleUnifiedLoggingLogger::LOG_TYPE_FAULT:
        return LOG_CRIT;
    case CAppleUnifiedLoggingLogger::LOG_TYPE_ERROR:
        return LOG_ERR;
    default:
        return LOG_NOTICE;
    }
}

}  // namespace

CAppleUnifiedLoggingLogger::CAppleUnifiedLoggingLogger(const char* name)
    : m_category(name != nullptr ? name : "")
{
}

CAppleUnifiedLoggingLogger::~CAppleUnifiedLoggingLogger() = default;

int CAppleUnifiedLoggingLogger::getLevel(Logging::Severity severity,
                                         Logging::DebugImportance importance) const
{
    if (severity <= Logging::SEVERITY_CRITICAL) {
        return LOG_TYPE_FAULT;
    }
    if (severity == Logging::SEVERITY_ERROR) {
        return LOG_TYPE_ERROR;
    }
    if (severity < Logging::SEVERITY_DEBUG) {
        return LOG_TYPE_DEFAULT;
    }
    return importance == Logging::IMPORTANCE_ERROR ? LOG_TYPE_ERROR : LOG_TYPE_DEFAULT;
}

long CAppleUnifiedLoggingLogger::Log(Logging::Severity severity, const char* text, const char*,
                                     Logging::MessageID, Logging::DebugImportance importance)
{
    if (text == nullptr) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    const size_t length = std::strlen(text);
    const int priority = syslogPriorityOf(getLevel(severity, importance));

    // Long texts are cut at the last blank or line feed of each 1000-character window;
    // "-->" ends a piece that continues and "<--" starts a continuation.
    static constexpr char kContinues[] = " -->";
    static constexpr char kContinued[] = "<-- ";
    char piece[sizeof(kContinued) - 1 + MAX_PIECE_LENGTH + sizeof(kContinues)];
    size_t p = 0;
    bool continuation = false;
    while (p < length) {
        size_t pieceLength;
        size_t next;
        bool last;
        if (p + MAX_PIECE_LENGTH < length) {
            size_t i = MAX_PIECE_LENGTH;
            while (i > 0 && text[p + i - 1] != ' ' && text[p + i - 1] != '\n') {
                --i;
            }
            if (i > 0) {
                pieceLength = i - 1;
                next = p + i;
            } else {
                pieceLength = MAX_PIECE_LENGTH;
                next = p + MAX_PIECE_LENGTH;
            }
            last = false;
        } else {
            pieceLength = length - p;
            next = length;
            last = true;
        }

        size_t n = 0;
        if (continuation) {
            std::memcpy(piece, kContinued, sizeof(kContinued) - 1);
            n = sizeof(kContinued) - 1;
        }
        std::memcpy(piece + n, text + p, pieceLength);
        std::replace(piece + n, piece + n + pieceLength, '\n', ' ');
        n += pieceLength;
        if (!last) {
            std::memcpy(piece + n, kContinues, sizeof(kContinues) - 1);
            n += sizeof(kContinues) - 1;
            continuation = true;
        }
        piece[n] = '\0';
        CSystemLog::Write(priority, m_category.c_str(), piece);
        p = next;
    }
    return 0;
}
