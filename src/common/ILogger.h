// Back end of the application log: takes one finished message and hands it to a system log.
// CAppLog owns the one back end in use and may call it from any thread at once, so every
// implementation must be safe for concurrent calls.
#pragma once

#include "common/CAppLog.h"

class ILogger
{
public:
    // text: the finished message (never formatted again); name and id: the message's row
    // in the log message table. 0, or GLOBAL_ERROR_BAD_PARAMETER for a null text.
    virtual long Log(Logging::Severity severity, const char* text, const char* name,
                     Logging::MessageID id, Logging::DebugImportance importance) = 0;
    virtual ~ILogger() = default;
};
