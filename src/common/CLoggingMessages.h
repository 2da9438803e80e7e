// The log message table: every message that reaches the system log is one row, giving its
// symbolic name, its severity and its printf layout. Static read-only data; any thread.
#pragma once

#include "common/CAppLog.h"

#include <cstdint>

struct LogMessageRow
{
    const char* name;
    Logging::Severity severity;
    const char* format;
};

struct LogMessageSet
{
    const LogMessageRow* rows;
    Logging::MessageID firstId;
    uint64_t count;
};

class CLoggingMessages
{
public:
    // The row of the id, or the miss row ("UNKNOWN", severity 7, empty format); never null.
    static const LogMessageRow* GetLogMessage(Logging::MessageID id);
    // The eleven sets in search order; count = 11.
    static const LogMessageSet* getTables(unsigned long& count);

    static const LogMessageRow* get_message_set_0(unsigned long& count);
    static const LogMessageRow* get_message_set_10(unsigned long& count);
    static const LogMessageRow* get_message_set_2000(unsigned long& count);
    static const LogMessageRow* get_message_set_3000(unsigned long& count);
    static const LogMessageRow* get_message_set_4000(unsigned long& count);
    static const LogMessageRow* get_message_set_5000(unsigned long& count);
    static const LogMessageRow* get_message_set_5900(unsigned long& count);
    static const LogMessageRow* get_message_set_6100(unsigned long& count);
    static const LogMessageRow* get_message_set_6200(unsigned long& count);
    static const LogMessageRow* get_message_set_6300(unsigned long& count);
    static const LogMessageRow* get_message_set_7000(unsigned long& count);
};
