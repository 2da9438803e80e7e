// Our stand-in for the host's system log: one line per record through syslog(3), under the
// identity "com.vexlo.morrowline.vpn", the logger's name (its category or sender) in
// brackets before the text. Any thread; syslog serialises its own output.
//
// syslog has no marking that hides parts of a record, so what reaches it is shown as is:
// callers never log secrets (passwords, cookies, tokens, keys), they log "****" instead.
#pragma once

class CSystemLog
{
public:
    static constexpr const char* SUBSYSTEM = "com.vexlo.morrowline.vpn";

    // priority: a syslog level, LOG_EMERG (0) to LOG_DEBUG (7).
    static void Write(int priority, const char* category, const char* text);

    // Replaces the destination of Write (null restores syslog), so tests can read what
    // the back ends emit instead of filling the machine's log.
    using Writer = void (*)(void* context, int priority, const char* category, const char* text);
    static void SetWriter(Writer writer, void* context);
};
