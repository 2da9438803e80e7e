// The stand-in agent's JSON-lines log; see AgentJsonLog.h.
#include "AgentJsonLog.h"

#include "ipc/CIpcMessage.h"

#include <cstdio>

// Appends events as JSON lines to standard output, a file or nowhere. frame() turns a message into
// fields and hands them to write(), which stamps the time, joins the fields and flushes, so both
// kinds of entry share one layout.
AgentJsonLog::AgentJsonLog(const std::string& path)
{
    if (path == "-") {
        m_file = stdout;
    } else if (!path.empty()) {
        // "a" keeps the lines of earlier runs, and "e" closes the file in child processes. If
        // opening fails, m_file stays null and write() does nothing.
        m_file = std::fopen(path.c_str(), "ae");
        m_owned = m_file != nullptr;
    }
}

AgentJsonLog::~AgentJsonLog()
{
    if (m_owned) {
        std::fclose(m_file);
    }
}

std::string AgentJsonLog::quote(const std::string& text)
{
    std::string out = "\"";
    // Unsigned, so that bytes from 0x80 up don't turn negative and pass as control characters.
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void AgentJsonLog::write(const std::string& event, const std::vector<Field>& fields)
{
    if (m_file == nullptr) {
        return;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    char t[32];
    std::snprintf(t, sizeof t, "%.6f", seconds);
    std::string line = std::string("{\"t\": ") + t + ", \"event\": " + quote(event);
    for (const Field& f : fields) {
        // Only the name is quoted here; a text value must already have gone through quote().
        line += ", " + quote(f.first) + ": " + f.second;
    }
    line += "}\n";
    std::fputs(line.c_str(), m_file);
    std::fflush(m_file);
}

void AgentJsonLog::frame(const std::string& event, const CIpcMessage& message, const std::vector<Field>& extra)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    const unsigned char* bytes = message.getBytes();
    for (unsigned int i = 0; i < message.getTotalLength(); ++i) {
        // High half first: byte 0xAF gives "af".
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 0xF];
    }
    std::vector<Field> fields{
        {"cookie", number(message.getResponseCookie())},
        {"request_id", number(message.getRequestId())},
        {"transport_id", number(message.getTransportId())},
        {"type", number(message.getType())},
        {"response", boolean(message.isResponse())},
        {"id", number(message.getId())},
        {"payload_length", number(message.getPayloadLength())},
    };
    fields.insert(fields.end(), extra.begin(), extra.end());
    fields.emplace_back("frame_len", number(message.getTotalLength()));
    fields.emplace_back("frame_hex", quote(hex));
    write(event, fields);
}
