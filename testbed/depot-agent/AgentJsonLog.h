// The stand-in agent's log: one JSON object per line, flushed line by line, in the layout
// of the Python stand-in's log ("t" seconds since start, "event", then the fields), so the
// tests read either the same way. Used by the agent's one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CIpcMessage;

class AgentJsonLog
{
public:
    // One field: its name and its value already in JSON form.
    using Field = std::pair<std::string, std::string>;

    // path empty: no log; "-": standard output.
    explicit AgentJsonLog(const std::string& path);
    ~AgentJsonLog();

    AgentJsonLog(const AgentJsonLog&) = delete;
    AgentJsonLog& operator=(const AgentJsonLog&) = delete;

    void write(const std::string& event, const std::vector<Field>& fields);
    // A frame received or sent, with its header fields and its bytes in hex.
    void frame(const std::string& event, const CIpcMessage& message, const std::vector<Field>& extra = {});

    static std::string quote(const std::string& text);
    static std::string number(uint64_t value) { return std::to_string(value); }
    static std::string boolean(bool value) { return value ? "true" : "false"; }

private:
    std::FILE* m_file = nullptr;
    bool m_owned = false;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};
