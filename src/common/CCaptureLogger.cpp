// In-memory back end for tests; see CCaptureLogger.h.
#include "common/CCaptureLogger.h"

#include "common/StatusCodes.h"

#include <algorithm>

// Turns each accepted log call into an Entry of a shared Store that tests query later, possibly
// from another thread. Log builds the Entry, Add appends it under the mutex and wakes the threads
// blocked in WaitFor, and Entries hands back a copy of the list. The Entry methods parse the
// stored text anew at each call and take no lock, so they suit copied entries.
std::string CCaptureLogger::Entry::Field(const std::string& key) const
{
    const std::string tag = key + ": ";
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        // The tag counts only at the start of a line. With "Function: f\nLine: 7", Field("Line")
        // fails at 0, matches at 12 and returns "7".
        if (text.compare(pos, tag.size(), tag) == 0) {
            return text.substr(pos + tag.size(), end - pos - tag.size());
        }
        pos = end + 1;
    }
    return std::string();
}

std::string CCaptureLogger::Entry::Function() const { return Field("Function"); }

std::string CCaptureLogger::Entry::Body() const
{
    // Function, File and Line take the first three lines; the rest is the caller's text.
    size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        pos = text.find('\n', pos);
        if (pos == std::string::npos) {
            return std::string();
        }
        ++pos;
    }
    return text.substr(pos);
}

void CCaptureLogger::Store::Add(Entry entry)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_entries.push_back(std::move(entry));
    }
    m_added.notify_all();
}

std::vector<CCaptureLogger::Entry> CCaptureLogger::Store::Entries() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_entries;
}

void CCaptureLogger::Store::Clear()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_entries.clear();
}

bool CCaptureLogger::Store::WaitFor(const std::function<bool(const Entry&)>& predicate,
                                    std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> guard(m_lock);
    // The predicate runs with m_lock held, so it must not call the Store. Entries already present
    // can satisfy it at once.
    return m_added.wait_for(guard, timeout, [&] {
        return std::any_of(m_entries.begin(), m_entries.end(), predicate);
    });
}

CCaptureLogger::CCaptureLogger(std::shared_ptr<Store> store) : m_store(std::move(store)) {}

CCaptureLogger::~CCaptureLogger() = default;

long CCaptureLogger::Log(Logging::Severity severity, const char* text, const char* name,
                         Logging::MessageID id, Logging::DebugImportance importance)
{
    if (text == nullptr) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    if (m_store) {
        // A null name becomes "", since a std::string cannot be built from a null pointer.
        m_store->Add({severity, text, name != nullptr ? name : "", id, importance});
    }
    return 0;
}
