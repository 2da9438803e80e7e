// A stand-in for the API core as the connection manager sees it: notices, states and
// questions are recorded as lines ("notice 3 Contacting ...", "setState 4", "banner ..."),
// the answers and modes come from fields the test sets. A message notice is recorded as its
// untranslated text followed by " |argument" for each argument. Any thread may call; tests wait
// for lines with a deadline.
#pragma once

#include "common/MsgWithArg.h"
#include "connect/IConnectMgrHost.h"
#include "prefs/ProfileMgr.h"
#include "prefs/UserPreferences.h"
#include "vpnapi/ConnectPromptInfo.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class RecordingConnectHost : public IConnectMgrHost
{
public:
    std::atomic<bool> eventModel{true};
    std::atomic<bool> eventShutdown{false};
    std::atomic<uint32_t> modes{0};
    std::atomic<VPNState> state{DISCONNECTED};
    // The answer to the last question, and whether one was given.
    std::atomic<bool> response{false};
    std::atomic<bool> responseSet{false};
    // Called (outside the recorder's lock) after a question was recorded.
    std::function<void(const std::string&)> onQuestion;

    void notice(const std::string& text, MessageType type, bool, bool, bool, bool) override
    {
        record("notice " + std::to_string(type) + " " + text);
    }
    void notice(const MsgWithArg& text, MessageType type, bool, bool, bool, bool) override
    {
        std::string line = "notice " + std::to_string(type) + " " + text.getMessage();
        for (const auto& argument : text.getArguments()) {
            line += std::string(" |") + argument.c_str();
        }
        record(line);
    }
    void setState(VPNState newState, VPNState, VPNSubState, bool announce, bool) override
    {
        state = newState;
        record("setState " + std::to_string(newState) + (announce ? " announce" : ""));
    }
    VPNState getCurrentState() override { return state.load(); }
    NETENV_STATE getCurrentNetEnvState() override { return NETENV_ACCESSIBLE; }
    bool isOperatingMode(OperatingMode mode) override { return (modes.load() & mode) != 0; }
    void setOperatingMode(OperatingMode mode) override { modes |= mode; }
    bool isUsingEventModel() override { return eventModel.load(); }
    bool isEventShutdown() override { return eventShutdown.load(); }
    bool isStandaloneConnection() override { return false; }
    bool suppressConnectionErrorPopups() override { return false; }
    long setUserPrompt(ConnectPromptInfo& prompt) override
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_prompt = prompt;
        }
        record("prompt " + prompt.getMessage());
        return 0;
    }
    ConnectPromptInfo getConnectPromptInfo() override
    {
        record("getConnectPromptInfo");
        std::lock_guard<std::mutex> lock(m_lock);
        return m_prompt;
    }
    void resetConnectPromptPasswordData() override {}
    void sendSSoLogoutPrompt(ConnectPromptInfo&) override { record("ssoLogoutPrompt"); }
    void setProxyAuthPrompts(ProxyIfc*, const std::string&) override { record("proxyPrompts"); }
    void setBanner(const std::string& banner) override { question("banner " + banner); }
    void setCertWarning(const std::string& text, const std::list<std::string>&, bool) override
    {
        question("certWarning " + text);
    }
    void setCertBlocked(const std::string& text) override { question("certBlocked " + text); }
    bool getUserResponse() override { return response.load(); }
    bool isUserResponseSet() override { return responseSet.load(); }
    bool getCertImportResponse() override { return false; }
    void clearUserSetResponseFlag() override { responseSet = false; }
    void deliverActiveHost(const std::string& host, ConnectProtocolType, bool) override
    {
        record("activeHost " + host);
    }
    std::vector<std::string> getAHSHostList() override { return {}; }
    std::string getCaptivePortalDetectedMsg() override { return "captive portal"; }
    std::shared_ptr<ProfileMgr> getProfileMgr() override { return nullptr; }
    std::shared_ptr<UserPreferences> getUserPreferences() override { return nullptr; }

    void record(const std::string& line)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_lines.push_back(line);
        }
        m_changed.notify_all();
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_lines;
    }
    size_t count(const std::string& prefix) const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return static_cast<size_t>(std::count_if(m_lines.begin(), m_lines.end(), [&](const std::string& l) {
            return l.rfind(prefix, 0) == 0;
        }));
    }
    // Waits until n lines start with prefix.
    bool waitFor(const std::string& prefix, size_t n = 1,
                 std::chrono::milliseconds deadline = std::chrono::seconds(20)) const
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, deadline, [&] {
            return static_cast<size_t>(std::count_if(m_lines.begin(), m_lines.end(), [&](const std::string& l) {
                       return l.rfind(prefix, 0) == 0;
                   })) >= n;
        });
    }

    // What getConnectPromptInfo answers from now on (the application's answered set).
    void setAnsweredPrompt(const ConnectPromptInfo& prompt)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_prompt = prompt;
    }

private:
    void question(const std::string& line)
    {
        responseSet = false;
        record(line);
        if (onQuestion) onQuestion(line);
    }

    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    ConnectPromptInfo m_prompt{""};
};
