// A back end that keeps every message in memory instead of writing a system log, for tests
// that check what the library logs. The records live in a Store that the test owns, so it
// outlives the back end that CAppLog deletes. Any thread may log; readers take copies.
#pragma once

#include "common/ILogger.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CCaptureLogger : public ILogger
{
public:
    struct Entry
    {
        Logging::Severity severity;
        std::string text;
        std::string name;  // the message row's name
        Logging::MessageID id;
        Logging::DebugImportance importance;

        // For debug and return-code messages: the "Function: " field.
        std::string Function() const;
        // For debug messages: the caller's text after the "Line: " field.
        std::string Body() const;
        // The value of a "Key: value" line of a debug or return-code message ("" if absent).
        std::string Field(const std::string& key) const;
    };

    class Store
    {
    public:
        void Add(Entry entry);
        std::vector<Entry> Entries() const;
        void Clear();
        // Waits until some entry satisfies the predicate; false after the deadline.
        bool WaitFor(const std::function<bool(const Entry&)>& predicate,
                     std::chrono::milliseconds timeout) const;

    private:
        mutable std::mutex m_lock;
        mutable std::condition_variable m_added;
        std::vector<Entry> m_entries;
    };

    explicit CCaptureLogger(std::shared_ptr<Store> store);
    ~CCaptureLogger() override;

    long Log(Logging::Severity severity, const char* text, const char* name,
             Logging::MessageID id, Logging::DebugImportance importance) override;

private:
    std::shared_ptr<Store> m_store;
};
