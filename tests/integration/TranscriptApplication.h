// The application of the public-API end-to-end cases that run inside testbed/run-example:
// it attaches, connects to vpn.test and delivers the callbacks on its own thread
// (EventAvailable wakes it, as applications write it) until the case marks it done or the
// limit passes, writing each thing it saw as one transcript line ("end", or "end timed
// out", last). A banner is accepted; a server certificate question is refused (the stand-in
// gateway's certificate is trusted, so one is a fault the transcript shows). A case derives
// and answers the prompts and states it is about. The test side runs its own program again,
// as that application, through testbed/run-example.
#pragma once

#include "net/NetnsTestSupport.h"

#include <vpnapi/ClientIfc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <limits.h>
#include <unistd.h>

namespace apitest {

inline const std::string kRunner = std::string(VPN_SOURCE_DIR) + "/testbed/run-example";
inline const std::string kLogin = std::string(VPN_SOURCE_DIR) + "/testbed/gateway/scenarios/aggauth-login.json";

// The running test program, to start again as the application; empty when unreadable.
inline std::string ThisProgram()
{
    char self[PATH_MAX] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    return length > 0 ? std::string(self, static_cast<size_t>(length)) : std::string();
}

// The running test's full name ("Suite.Case"): the application's run is started with it
// and recognises itself by it.
inline std::string CurrentTestName()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

// What the test side reads back from one run of the application.
struct ApplicationRun
{
    int status = -1;
    std::string output;  // run-example's and the test program's own
    std::vector<std::string> transcript;

    size_t count(const std::string& line) const { return std::count(transcript.begin(), transcript.end(), line); }
    bool has(const std::string& line) const { return count(line) > 0; }
    // The lines that start with prefix.
    std::vector<std::string> starting(const std::string& prefix) const
    {
        std::vector<std::string> lines;
        for (const std::string& l : transcript) {
            if (l.rfind(prefix, 0) == 0) lines.push_back(l);
        }
        return lines;
    }
    // Where the line first stands.
    std::optional<size_t> first(const std::string& line) const
    {
        for (size_t i = 0; i < transcript.size(); ++i) {
            if (transcript[i] == line) return i;
        }
        return std::nullopt;
    }
    // The states heard, in order ("state 1 Connected" -> 1).
    std::vector<int> states() const
    {
        std::vector<int> seen;
        for (const std::string& l : starting("state ")) seen.push_back(std::atoi(l.c_str() + 6));
        return seen;
    }
    std::string all() const
    {
        std::string text;
        for (const std::string& l : transcript) text += l + "\n";
        return text + "---- run:\n" + output;
    }
};

// Runs this test program again through testbed/run-example with the runner's options, as
// the application of the running test (the environment tells it which test it plays), and
// reads the transcript it wrote.
inline ApplicationRun RunApplication(const std::vector<std::string>& runnerOptions,
                                     const std::vector<std::string>& environment, const std::string& transcript)
{
    std::vector<std::string> args{"/bin/bash", kRunner};
    args.insert(args.end(), runnerOptions.begin(), runnerOptions.end());
    const std::string self = ThisProgram();
    EXPECT_FALSE(self.empty());
    args.insert(args.end(), {"--", self, "--gtest_filter=" + CurrentTestName()});
    ApplicationRun run;
    run.status = nettest::RunCaptured(args, run.output, environment, std::chrono::seconds(120));
    std::ifstream in(transcript);
    for (std::string line; std::getline(in, line);) run.transcript.push_back(line);
    return run;
}

class TranscriptApplication : public ClientIfc
{
public:
    explicit TranscriptApplication(const std::string& transcript) : m_out(transcript) {}

    void run(std::chrono::seconds limit)
    {
        if (!start()) {
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!m_done && std::chrono::steady_clock::now() < deadline) {
            {
                const auto step = pollStep();
                const auto until =
                    step.count() > 0 ? std::min(deadline, std::chrono::steady_clock::now() + step) : deadline;
                std::unique_lock<std::mutex> guard(m_lock);
                m_eventWake.wait_until(guard, until, [this] { return m_eventAvailable; });
                m_eventAvailable = false;
            }
            ProcessEvents();
            afterDelivery();
        }
        write(m_done ? "end" : "end timed out");
        detach();
    }

protected:
    // Attaches and starts what the case is about: by default a command-line client that
    // connects to vpn.test. False ends the run.
    virtual bool start()
    {
        if (!attach(ClientType_CLI, true, true)) {
            write("attach failed");
            return false;
        }
        if (!ClientIfc::connect("vpn.test")) write("connect refused");
        return true;
    }
    // Zero: wait for the library's wake-up alone. A case that waits for an end no callback
    // announces polls for it (afterDelivery) at this step.
    virtual std::chrono::milliseconds pollStep() const { return std::chrono::milliseconds(0); }
    virtual void afterDelivery() {}

    void StatsCB(VPNStats&) override {}
    void BannerCB(const std::string&) override { setBannerResponse(true); }
    void NoticeCB(const std::string& notice, MessageType, bool sensitive) override
    {
        write("notice " + (sensitive ? std::string("****") : notice));
    }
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
    void EventAvailable() override
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_eventAvailable = true;
        }
        m_eventWake.notify_one();
    }

    void write(const std::string& line)
    {
        m_out << line << "\n";
        m_out.flush();
    }

    bool m_done = false;  // the application's thread only

private:
    std::ofstream m_out;
    std::mutex m_lock;
    std::condition_variable m_eventWake;
    bool m_eventAvailable = false;  // m_lock
};

}  // namespace apitest
