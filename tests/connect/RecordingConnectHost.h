// The one stand-in for the API core as the connection manager sees it. Every report is
// recorded twice: as a line of text ("notice 3 Contacting ...", "setState 4 announce",
// "prompt <message>", "banner <text>", "certWarning <host> import=0 | <reason>",
// "certBlocked <host>", "standalone 1", "activeHost <host>") for tests that wait on the
// connect thread, and as values (notices with their translated text, states, prompt sets,
// banners) for tests that check them in detail. A message notice's line is its untranslated
// text followed by " |argument" for each argument. The answers, modes and preferences come
// from fields the test sets; with answerQuestions each yes/no question is answered as it is
// asked (the non-event model). Any thread may call; tests wait for lines with a deadline.
#pragma once

#include "common/CInstanceSmartPtr.h"
#include "common/MsgCatalog.h"
#include "common/MsgWithArg.h"
#include "connect/IConnectMgrHost.h"
#include "prefs/PreferenceMgr.h"
#include "prefs/ProfileMgr.h"
#include "prefs/UserPreferences.h"
#include "vpnapi/ConnectPromptInfo.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class RecordingConnectHost : public IConnectMgrHost
{
public:
    struct Notice
    {
        std::string text;  // a message notice translated, with its arguments filled in
        MessageType type;
    };
    struct State
    {
        VPNState state;
        bool announce;
    };
    // Where getUserPreferences and getProfileMgr answer from.
    enum class Preferences {
        FIELD,    // the preferences field (null: no preference manager; getProfileMgr null)
        SERVICE,  // the process's preference service, as the API core answers
    };

    // Modes and states of the core.
    std::atomic<bool> eventModel{true};
    std::atomic<bool> eventShutdown{false};
    std::atomic<uint32_t> modes{0};
    std::atomic<VPNState> state{DISCONNECTED};
    std::atomic<NETENV_STATE> netEnv{NETENV_ACCESSIBLE};
    std::atomic<bool> suppressPopups{false};
    // The answer to the last yes/no question, whether one was given, and the import answer of
    // a server-certificate question.
    std::atomic<bool> response{false};
    std::atomic<bool> responseSet{false};
    // How often the manager asked whether the question was answered (a wait asks once its
    // event exists).
    std::atomic<int> responseChecks{0};
    std::atomic<bool> importResponse{false};
    // Each question answered with response and importResponse as it is asked.
    std::atomic<bool> answerQuestions{false};
    // Called (outside the recorder's lock, on the caller's thread) after a question was
    // recorded, and after any line was recorded. Set before the manager runs.
    std::function<void(const std::string&)> onQuestion;
    std::function<void(const std::string&)> onRecord;
    // Preferences (set before the manager runs).
    Preferences preferencesFrom = Preferences::FIELD;
    std::shared_ptr<UserPreferences> preferences;
    // What the core keeps for the attempt set-up (set before the manager runs).
    std::string defaultHost;
    std::string mgmtHost;
    std::atomic<time_t> lastDisconnect{0};
    std::string captivePortalText = "captive portal";

    void notice(const std::string& text, MessageType type, bool, bool, bool, bool) override
    {
        record("notice " + std::to_string(type) + " " + text, [&] { m_notices.push_back({text, type}); });
    }
    void notice(const MsgWithArg& text, MessageType type, bool, bool, bool, bool) override
    {
        std::string line = "notice " + std::to_string(type) + " " + text.getMessage();
        for (const auto& argument : text.getArguments()) {
            line += std::string(" |") + argument.c_str();
        }
        MsgWithArg copy(text);
        std::string translated;
        MsgCatalog::getMessage(copy, translated, true);
        record(line, [&] { m_notices.push_back({translated, type}); });
    }
    void setState(VPNState newState, VPNState, VPNSubState, bool announce, bool) override
    {
        state = newState;
        record("setState " + std::to_string(newState) + (announce ? " announce" : ""),
               [&] { m_states.push_back({newState, announce}); });
    }
    VPNState getCurrentState() override { return state.load(); }
    NETENV_STATE getCurrentNetEnvState() override { return netEnv.load(); }
    bool isOperatingMode(OperatingMode mode) override { return (modes.load() & mode) != 0; }
    void setOperatingMode(OperatingMode mode) override { modes |= mode; }
    void unsetOperatingMode(OperatingMode mode) override { modes &= ~static_cast<uint32_t>(mode); }
    bool isUsingEventModel() override { return eventModel.load(); }
    bool isEventShutdown() override { return eventShutdown.load(); }
    bool isStandaloneConnection() override { return false; }
    void setStandaloneConnection(bool standalone) override { record("standalone " + std::to_string(standalone)); }
    void setLastVpnError(VPNError error) override { record("setLastVpnError " + std::to_string(error)); }
    bool suppressConnectionErrorPopups() override { return suppressPopups.load(); }

    long setUserPrompt(ConnectPromptInfo& prompt) override
    {
        record("prompt " + prompt.getMessage(), [&] { m_prompts.push_back(prompt); });
        return 0;
    }
    ConnectPromptInfo getConnectPromptInfo() override
    {
        record("getConnectPromptInfo");
        std::lock_guard<std::mutex> lock(m_lock);
        return m_answered;
    }
    void resetConnectPromptPasswordData() override {}
    // The logout prompt is a question too: the attempt waits for its answer.
    void sendSSoLogoutPrompt(ConnectPromptInfo&) override { question("ssoLogoutPrompt"); }
    void setProxyAuthPrompts(ProxyIfc*, const std::string&) override { record("proxyPrompts"); }

    void setBanner(const std::string& banner) override
    {
        question("banner " + banner, [&] { m_banners.push_back(banner); });
    }
    void setCertWarning(const std::string& host, const std::list<std::string>& reasons, bool importAllowed) override
    {
        std::string line = "certWarning " + host + " import=" + std::to_string(importAllowed);
        for (const auto& reason : reasons) line += " | " + reason;
        question(line);
    }
    void setCertBlocked(const std::string& host) override { question("certBlocked " + host); }
    bool getUserResponse() override { return response.load(); }
    bool isUserResponseSet() override
    {
        ++responseChecks;
        return responseSet.load();
    }
    bool getCertImportResponse() override { return importResponse.load(); }
    void clearUserSetResponseFlag() override { responseSet = false; }

    void deliverActiveHost(const std::string& host, ConnectProtocolType, bool) override
    {
        record("activeHost " + host);
    }
    std::vector<std::string> getAHSHostList() override { return {}; }
    std::string getCaptivePortalDetectedMsg() override { return captivePortalText; }
    std::shared_ptr<ProfileMgr> getProfileMgr() override
    {
        std::shared_ptr<ProfileMgr> out;
        if (preferencesFrom == Preferences::SERVICE) {
            if (CInstanceSmartPtr<PreferenceMgr> service; service) service->getProfileMgr(out);
        }
        return out;
    }
    std::shared_ptr<UserPreferences> getUserPreferences() override
    {
        std::shared_ptr<UserPreferences> out;
        if (preferencesFrom == Preferences::FIELD) {
            out = preferences;
        } else if (preferencesFrom == Preferences::SERVICE) {
            if (CInstanceSmartPtr<PreferenceMgr> service; service) {
                service->getParsedPreferenceFile(UserPreferenceScope, out);
            }
        }
        return out;
    }
    void setDefaultHost(const std::string& host) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        defaultHost = host;
    }
    std::string getDefaultHostName() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return defaultHost;
    }
    time_t getLastDisconnectTime() override { return lastDisconnect.load(); }
    void resetLastDisconnectTime(time_t time) override { lastDisconnect = time; }
    std::string getMgmtTunnelHostname() override { return mgmtHost; }

    // ---- What was recorded ----
    void record(const std::string& line, const std::function<void()>& alsoUnderLock = nullptr)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_lines.push_back(line);
            m_threads.push_back(std::this_thread::get_id());
            if (alsoUnderLock) alsoUnderLock();
        }
        m_changed.notify_all();
        if (onRecord) onRecord(line);
    }
    // The thread of each recorded line, in order.
    std::vector<std::thread::id> threads() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_threads;
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_lines;
    }
    size_t count(const std::string& prefix) const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return countLocked(prefix);
    }
    bool has(const std::string& prefix) const { return count(prefix) != 0; }
    // Waits until n lines start with prefix.
    bool waitFor(const std::string& prefix, size_t n = 1,
                 std::chrono::milliseconds deadline = std::chrono::seconds(20)) const
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, deadline, [&] { return countLocked(prefix) >= n; });
    }
    std::vector<Notice> notices() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_notices;
    }
    // The texts of the notices of one type, in order.
    std::vector<std::string> noticeTexts(MessageType type) const
    {
        std::vector<std::string> out;
        for (const Notice& n : notices()) {
            if (n.type == type) out.push_back(n.text);
        }
        return out;
    }
    std::vector<State> states() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_states;
    }
    std::vector<ConnectPromptInfo> prompts() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_prompts;
    }
    std::vector<std::string> banners() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_banners;
    }
    // Forgets every record (the answers and fields stay).
    void clearRecords()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_lines.clear();
        m_threads.clear();
        m_notices.clear();
        m_states.clear();
        m_prompts.clear();
        m_banners.clear();
    }

    // What getConnectPromptInfo answers from now on (the application's answered set).
    void setAnsweredPrompt(const ConnectPromptInfo& prompt)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_answered = prompt;
    }

private:
    size_t countLocked(const std::string& prefix) const
    {
        return static_cast<size_t>(std::count_if(m_lines.begin(), m_lines.end(), [&](const std::string& l) {
            return l.rfind(prefix, 0) == 0;
        }));
    }
    void question(const std::string& line, const std::function<void()>& alsoUnderLock = nullptr)
    {
        responseSet = false;
        if (answerQuestions) {
            responseSet = true;
        }
        record(line, alsoUnderLock);
        if (onQuestion) onQuestion(line);
    }

    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    std::vector<std::thread::id> m_threads;
    std::vector<Notice> m_notices;
    std::vector<State> m_states;
    std::vector<ConnectPromptInfo> m_prompts;
    std::vector<std::string> m_banners;
    ConnectPromptInfo m_answered{""};
};
