// A stand-in for the API core as the agent link sees it: every report is recorded as a line
// of text ("setState 4 9 0", "notice 2 No connection ..."), the queries answer from fields
// the test sets, and the current state is the mirror's, converted. Any thread may call;
// tests wait for lines with a deadline.
#pragma once

#include "common/MsgCatalog.h"
#include "common/MsgWithArg.h"
#include "ipc/AgentIfc.h"
#include "ipc/IAgentClientIfc.h"
#include "ipc/IAgentScriptingIfc.h"
#include "ipc/ProxyIfc.h"
#include "vpnapi/ConnectPromptInfo.h"
#include "vpnapi/VPNStats.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// Turns the calls an agent link makes on its client and scripting interfaces into entries of one
// shared list. Reports end in record, which appends under m_mutex and then wakes waitFor, while
// the readers take the same mutex and work on copies or counts. RecordingScripting keeps no list
// of its own but calls back into record, so script lines keep their place among the others.
// Queries answer from atomic fields, some of which the reports themselves update, such as the
// network states and the operating modes.
class RecordingScripting : public IAgentScriptingIfc
{
public:
    // The callback runs on whichever thread reports, so it must be thread-safe and stay valid as
    // long as this object is used.
    explicit RecordingScripting(std::function<void(const std::string&)> record) : m_record(std::move(record)) {}
    void TunnelStateChange(STATE previous, STATE current) override
    {
        // Enum values are written as numbers and flags as 0 or 1, so tests match on numbers rather
        // than on enumerator names.
        m_record("script tunnel " + std::to_string(previous) + " " + std::to_string(current));
    }
    void NetworkStateChange(NETENV_STATE environment, bool remediation) override
    {
        m_record("script network " + std::to_string(environment) + " " + std::to_string(remediation));
    }
    void SetFullAgentConnection(bool full) override { m_record("script full " + std::to_string(full)); }
    void SetInvokedBySBL(bool sbl) override { m_record("script sbl " + std::to_string(sbl)); }
    void SetOnConnectScriptName(const std::string& name) override { m_record("script connect " + name); }
    void SetOnDisconnectScriptName(const std::string& name) override { m_record("script disconnect " + name); }

private:
    std::function<void(const std::string&)> m_record;
};

// The line list, the last prompt and the last statistics are guarded by m_mutex. The other
// changing state is atomic, except agent and onNotice, which have to be in place before other
// threads start to call.
class RecordingAgentClient : public IAgentClientIfc
{
public:
    // This bounds a wait that fails. A wait that succeeds returns as soon as its lines are there.
    static constexpr auto WAIT_LIMIT = std::chrono::seconds(20);

    // Set before the agent link uses them.
    AgentIfc* agent = nullptr;
    // A bit mask of OperatingMode values, changed by setOperatingMode and unsetOperatingMode and
    // tested by isOperatingMode.
    std::atomic<uint32_t> modes{0};
    std::atomic<bool> serviceReady{true};
    std::atomic<bool> connectRequestActive{false};
    std::atomic<bool> connectResult{true};
    std::atomic<bool> ahsHasRun{true};
    std::atomic<bool> ahsCachingRestricted{false};
    std::atomic<bool> suppressPopups{false};
    std::atomic<bool> lastConnectTypeMatches{false};
    std::atomic<bool> handleIpcResult{false};
    std::atomic<bool> withScripting{true};
    // A test can preset these three, and setNetworkStates overwrites them, so the getters give
    // whichever came last.
    std::atomic<NETENV_STATE> netEnv{NETENV_ACCESSIBLE};
    std::atomic<NETCTRL_STATE> netCtrl{NETCTRL_AVAILABLE};
    std::atomic<NETWORK_TYPE> netType{NETWORK_UNTRUSTED};
    // Runs after a notice is recorded, on the notifying thread.
    std::function<void(const std::string&)> onNotice;

    void record(const std::string& line)
    {
        {
            // The inner block releases the mutex before the notification, so a woken waiter does
            // not run straight into a held lock.
            std::lock_guard<std::mutex> guard(m_mutex);
            m_lines.push_back(line);
        }
        m_changed.notify_all();
    }
    // Returns a copy, so a test can walk through it while other threads go on recording.
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_lines;
    }
    // Drops the lines but keeps the last prompt and statistics. Call it before the action under
    // test, since a line recorded earlier is lost to waitFor.
    void clear()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_lines.clear();
    }
    size_t count(const std::string& prefix) const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return static_cast<size_t>(std::count_if(m_lines.begin(), m_lines.end(), [&](const std::string& l) {
            // Searching backwards from position 0 can match just at the start, which makes this a
            // prefix test. "setState 4 " with its trailing space matches "setState 4 9 0", while
            // "setState 4" would match a state 40 as well.
            return l.rfind(prefix, 0) == 0;
        }));
    }
    bool has(const std::string& prefix) const { return count(prefix) > 0; }
    // Waits until n lines start with prefix.
    bool waitFor(const std::string& prefix, size_t n = 1) const
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        // The condition is checked before sleeping, so lines already recorded count. It repeats
        // the counting instead of calling count, which would lock the mutex this thread already
        // holds and deadlock. The result is false when fewer than n lines have arrived by the
        // limit.
        return m_changed.wait_for(guard, WAIT_LIMIT, [&] {
            return static_cast<size_t>(std::count_if(m_lines.begin(), m_lines.end(), [&](const std::string& l) {
                       return l.rfind(prefix, 0) == 0;
                   })) >= n;
        });
    }
    // The lines that start with prefix, in order.
    std::vector<std::string> matching(const std::string& prefix) const
    {
        std::vector<std::string> out;
        // Filtering works on the copy from lines, so the mutex is not held during the loop.
        for (const std::string& l : lines()) {
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        }
        return out;
    }
    // Until the first setUserPrompt this gives the prompt that was built with an empty text.
    ConnectPromptInfo lastPrompt() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_lastPrompt;
    }
    VPNStats lastStats() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_lastStats;
    }

    // IAgentClientIfc
    void initState(VPNState state, VPNState previous, VPNSubState sub) override
    {
        record("initState " + std::to_string(state) + " " + std::to_string(previous) + " " + std::to_string(sub));
    }
    // The two flags at the end are left out of the line, so a test cannot tell calls apart by
    // them.
    void setState(VPNState state, VPNState previous, VPNSubState sub, bool, bool) override
    {
        record("setState " + std::to_string(state) + " " + std::to_string(previous) + " " + std::to_string(sub));
    }
    VPNState getCurrentState() override
    {
        // Without an agent the state is unknown; otherwise the agent's own state is converted at
        // each call and not cached here.
        return agent != nullptr ? AgentIfc::convertState(agent->getCurrentState()) : STATE_UNKNOWN;
    }
    std::string getStateText(VPNState state, VPNSubState sub, NETENV_STATE, const std::string&) override
    {
        // State 4 with substate 0 gives "state 4/0". The environment and the last argument do not
        // change the text.
        return "state " + std::to_string(state) + "/" + std::to_string(sub);
    }
    void setNetworkStates(NETENV_STATE env, NETCTRL_STATE ctrl, NETWORK_TYPE type, bool ownBrowser,
                          bool refresh) override
    {
        // The states are stored before the line is recorded, so a test that has waited for the
        // "network" line reads the new values from the getters.
        netEnv = env;
        netCtrl = ctrl;
        netType = type;
        record("network " + std::to_string(env) + " " + std::to_string(ctrl) + " " + std::to_string(type) + " " +
               std::to_string(ownBrowser) + " " + std::to_string(refresh));
    }
    NETENV_STATE getCurrentNetEnvState() override { return netEnv; }
    NETCTRL_STATE getCurrentNetCtrlState() override { return netCtrl; }
    NETWORK_TYPE getCurrentNetType() override { return netType; }
    void notice(const std::string& text, MessageType type, bool clearFirst, bool, bool, bool) override
    {
        // A notice that clears first reads "notice 2 clear text" and not "notice 2 text", so a
        // prefix that includes the text tells the two apart.
        record("notice " + std::to_string(type) + (clearFirst ? " clear " : " ") + text);
        // By now record has released the mutex, so the callback may itself call record, has or
        // clear without deadlocking.
        if (onNotice) onNotice(text);
    }
    void notice(const MsgWithArg& text, MessageType type, bool clearFirst, bool, bool, bool) override
    {
        std::string formatted;
        // The argument is const, so the catalog formats a copy and the caller's message stays
        // unchanged. This overload does not run onNotice.
        MsgWithArg copy(text);
        MsgCatalog::getMessage(copy, formatted, false);
        record("notice " + std::to_string(type) + (clearFirst ? " clear " : " ") + formatted);
    }
    // Records the request and returns; the process goes on running.
    void ExitNotice(const std::string& text, int exitCode) override
    {
        record("exit " + std::to_string(exitCode) + " " + text);
    }
    void setWMHint(WMHint hint, WMHintReason reason) override
    {
        record("wmhint " + std::to_string(hint) + " " + std::to_string(reason));
    }
    void setStats(VPNStats& stats) override
    {
        {
            // The value is stored before the line is recorded, so waiting for "stats" makes
            // lastStats current. The block must end before record, which locks the same
            // non-recursive mutex.
            std::lock_guard<std::mutex> guard(m_mutex);
            m_lastStats = stats;
        }
        record("stats");
    }
    void deliverActiveHost(const std::string& host, ConnectProtocolType protocol, bool friendly) override
    {
        record("host " + host + " " + std::to_string(protocol) + " " + std::to_string(friendly));
    }
    long setUserPrompt(ConnectPromptInfo& prompt) override
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_lastPrompt = prompt;
        }
        // The line holds the prompt type and the number of entries: a prompt of type 3 with five
        // entries gives "prompt 3 5".
        record("prompt " + std::to_string(prompt.getConnectPromptType()) + " " +
               std::to_string(prompt.countPromptEntry()));
        // Success is returned at once with no answers filled in; a test that needs a reply has to
        // send it itself.
        return 0;
    }
    long exportStats(const VPNStats&, const std::string& path) override
    {
        record("export " + path);
        return 0;
    }
    bool handleIpcMessage(CIpcMessage* message) override
    {
        // A null message is recorded with id -1 instead of being dereferenced.
        record("forward " + std::to_string(message != nullptr ? static_cast<int>(message->getId()) : -1));
        return handleIpcResult;
    }
    bool isVPNServiceReady() override { return serviceReady; }
    bool connect(std::string host, unsigned int reason) override
    {
        record("connect " + host + " " + std::to_string(reason));
        return connectResult;
    }
    std::string getDefaultHostName() override { return "default.example"; }
    bool isConnectRequestActive() override { return connectRequestActive; }
    void startAHS(unsigned int reason, const ProxyIfc& proxy) override
    {
        record("ahs " + std::to_string(reason) + " " + std::to_string(proxy.m_proxyType));
    }
    bool isAHSHasRun() override { return ahsHasRun; }
    bool IsAHSCachingRestricted() override { return ahsCachingRestricted; }
    void activateConnectMgrTunnelInitiationCompletionEvent() override { record("tunnelInitiationDone"); }
    void setExternalSSOLogoutUrlFromAgent(const std::string& url) override { record("ssoLogout " + url); }
    // One shared bit is enough: with modes 5 and mode 4 the result is 4, which counts as set.
    bool isOperatingMode(OperatingMode mode) override { return (modes & mode) != 0; }
    void setOperatingMode(OperatingMode mode) override
    {
        modes |= mode;
        record("setMode " + std::to_string(mode));
    }
    void unsetOperatingMode(OperatingMode mode) override
    {
        // The cast makes the complement a 32-bit unsigned value. Unsetting 4 from 5 leaves 1, and
        // the other bits stay as they are.
        modes &= ~static_cast<uint32_t>(mode);
        record("unsetMode " + std::to_string(mode));
    }
    bool isStandaloneConnection() override { return false; }
    bool suppressConnectionErrorPopups() override { return suppressPopups; }
    bool isLastConnectType(ConnectPromptType) override { return lastConnectTypeMatches; }
    bool CanRemediateCaptivePortal() override { return false; }
    // The returned object is a member of this client, so the caller must not delete it or use it
    // after the client is gone.
    IAgentScriptingIfc* getScriptingMgr() override { return withScripting ? &m_scripting : nullptr; }

private:
    // Mutable, like the condition variable, so that the const readers can lock and wait.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    VPNStats m_lastStats;
    ConnectPromptInfo m_lastPrompt{""};
    // The lambda keeps a pointer to this client. The mutex and atomic members make the class
    // non-copyable, so the pointer cannot end up in a copy.
    RecordingScripting m_scripting{[this](const std::string& line) { record(line); }};
};
