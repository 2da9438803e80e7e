// What the public-API end-to-end cases that run in both delivery models share (the
// application runs inside testbed/run-example, as TranscriptApplication.h describes): the
// application's frame (a transcript any thread may write, the loop that delivers the
// callbacks in the pumped model and otherwise waits for the case to be done), the pumped
// variant of an application, the child's side of playing one case of a table, and the
// environment that tells the child which case it plays.
#pragma once

#include "integration/TranscriptApplication.h"

#include <vpnapi/ClientIfc.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace apitest {

// The pumped model: EventAvailable wakes the application, which calls ProcessEvents on its
// own thread. The library's default: EventAvailable is kept, and the callbacks come at once
// on the library's threads.
enum class Delivery { Pumped, LibraryThreads };

class DeliveryModelApplication : public ClientIfc
{
public:
    explicit DeliveryModelApplication(const std::string& transcript) : m_out(transcript) {}

protected:
    // Delivers (pumped) until m_done or the deadline; whether the case is done.
    bool deliverUntilDone(std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        while (!m_done && std::chrono::steady_clock::now() < deadline) {
            m_wake.wait_until(guard, deadline, [this] { return m_done || m_eventAvailable; });
            if (m_eventAvailable) {
                m_eventAvailable = false;
                guard.unlock();
                ProcessEvents();
                guard.lock();
            }
        }
        return m_done;
    }
    // The pumped application's EventAvailable.
    void wakeForEvents()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_eventAvailable = true;
        }
        m_wake.notify_all();
    }
    void markDone()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_done = true;
        }
        m_wake.notify_all();
    }

    void StatsCB(VPNStats&) override {}
    void ServiceReadyCB() override {}
    void CertBlockedCB(const std::string& text) override
    {
        write("certificate blocked " + text);
        setCertBlockedResponse(false);
    }
    void CertWarningCB(const std::string& text, const std::list<std::string>&, bool) override
    {
        write("certificate warning " + text);
        setCertWarningResponse(false, false);
    }
    // EventAvailable is kept: the library delivers at once, on its own threads.

    void write(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(m_outLock);
        m_out << line << "\n";
        m_out.flush();
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_done = false;            // m_lock
    bool m_eventAvailable = false;  // m_lock

private:
    std::mutex m_outLock;
    std::ofstream m_out;  // m_outLock
};

// The same application delivering its callbacks itself, with ProcessEvents on its thread.
template <class Application>
class Pumped final : public Application
{
public:
    using Application::Application;

protected:
    void EventAvailable() override { this->wakeForEvents(); }
};

// In the application's run (childVariable names the running test): the index of the case
// it plays (caseVariable). In the test's own run: none.
inline std::optional<size_t> CaseToPlay(const char* childVariable, const char* caseVariable)
{
    const char* child = std::getenv(childVariable);
    if (child == nullptr || CurrentTestName() != child) return std::nullopt;
    return static_cast<size_t>(std::strtoul(std::getenv(caseVariable), nullptr, 10));
}

// The environment of the application's run of case index, sharing the folder dir.
inline std::vector<std::string> CaseEnvironment(const char* childVariable, const char* caseVariable,
                                                const char* dirVariable, size_t index, const std::string& dir)
{
    return {std::string(childVariable) + "=" + CurrentTestName(),
            std::string(caseVariable) + "=" + std::to_string(index), std::string(dirVariable) + "=" + dir};
}

// One run with the stand-ins' logs.
struct StandInRun : ApplicationRun
{
    std::string agentLog;
    std::string gatewayLog;
};

}  // namespace apitest
