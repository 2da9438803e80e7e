// Test doubles for the API facade and the callback queue: an API core that owns a real
// EventMgr and records what the facade forwards, and an application class that records
// every callback it receives as a line of text.
#pragma once

#include "api/ClientIfcInternalFactory.h"
#include "api/EventMgr.h"
#include "api/IClientIfcInternal.h"
#include "common/CManualLock.h"
#include "vpnapi/PreferenceInfo.h"
#include "vpnapi/ClientIfc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Stands in for the API core: the queue is real, the rest records calls. UserSubmit and
// the response setters take a lock of their own, as the real core's connect lock does, and
// release it before they queue (an application callback may run inside the queue call).
class FakeClientIfcInternal : public IClientIfcInternal
{
public:
    // Publishing the pointer in the constructor body means last() sees a core whose queue and
    // locks are already built. The queue gets the address of the application object, so its
    // callbacks go to that object.
    explicit FakeClientIfcInternal(ClientIfcBase& owner) : m_owner(owner), m_eventMgr(&owner) { sm_last = this; }
    ~FakeClientIfcInternal() override
    {
        // Only the newest core clears the pointer. If A is created, then B, and A is destroyed
        // first, last() must still return B.
        if (sm_last == this) sm_last = nullptr;
    }

    // Null before the first core is created and after the newest one is destroyed. It does not
    // fall back to an older core that is still alive.
    static FakeClientIfcInternal* last() { return sm_last; }
    // Has the signature the factory expects, so FakeCoreInstaller can install it. Nothing here
    // keeps or deletes the object; ownership passes to the caller.
    static IClientIfcInternal* create(ClientIfcBase& owner) { return new FakeClientIfcInternal(owner); }

    EventMgr& queue() { return m_eventMgr; }
    // The library's side of the application object.
    ClientIfcBase& owner() { return m_owner; }
    // The same lock UserSubmit takes, so a test that holds it from another thread makes the submit
    // wait.
    CManualLock& connectLock() { return m_connectLock; }

    // Uses its own mutex because some callers already hold m_connectLock. The order is connect
    // lock first, calls lock second; nothing is called out to while m_callsLock is held, so the
    // two cannot deadlock.
    void record(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(m_callsLock);
        m_calls.push_back(call);
    }
    // Returns a copy made under the lock, so a test can compare the list while other threads still
    // append to it.
    std::vector<std::string> calls() const
    {
        std::lock_guard<std::mutex> lock(m_callsLock);
        return m_calls;
    }

    // IClientIfcInternal
    void Init() override { record("Init"); }
    bool attach(ClientType type, bool full, bool suppress, bool noProbe) override
    {
        // The three flags are written as digits without separators: type 2 with full, not
        // suppressed and noProbe gives "attach 2 101".
        record("attach " + std::to_string(type) + " " + std::to_string(full) + std::to_string(suppress) +
               std::to_string(noProbe));
        // A refused attach still leaves its line in the record, but the queue is marked neither
        // ready nor attached.
        if (!m_attachResult) return false;
        m_eventMgr.setServiceReady();
        m_eventMgr.setAttached();
        return true;
    }
    // Shuts down the queue only. The core object, its records and its preferences stay readable
    // afterwards.
    void detach() override
    {
        record("detach");
        m_eventMgr.setShutdown();
    }
    bool hasFullCapabilities() override
    {
        record("hasFullCapabilities");
        return m_fullCapabilities;
    }
    bool isConnectedToAgent() override
    {
        record("isConnectedToAgent");
        // Shares its flag with hasFullCapabilities, so a test that clears m_fullCapabilities makes
        // both answers false.
        return m_fullCapabilities;
    }
    // A bit test that is true when at least one bit is shared: with m_mode 6, mode 2 gives true
    // and mode 8 gives false. The initial m_mode of 0 matches nothing. The query is not recorded.
    bool isOperatingMode(OperatingMode mode) override { return (m_mode & mode) != 0; }
    void setStandaloneConnection(bool standalone) override
    {
        record(std::string("setStandaloneConnection ") + (standalone ? "true" : "false"));
    }
    bool isVPNServiceReady() override { return m_eventMgr.isAttached(); }
    bool isConnected(bool quiet) override
    {
        record(std::string("isConnected ") + (quiet ? "quiet" : "loud"));
        return true;
    }
    std::list<std::string> getHostNames() override { return {"a.example", "b.example"}; }
    std::string getDefaultHostName() override { return "a.example"; }
    bool connect(std::string host, unsigned int reason) override
    {
        record("connect " + host + " " + std::to_string(reason));
        return true;
    }
    bool setNewTunnelGroup(const std::string& group) override
    {
        record("setNewTunnelGroup " + group);
        return true;
    }
    void disconnect() override { record("disconnect"); }
    void cancel() override { record("cancel"); }
    void getStats() override { record("getStats"); }
    void resetStats() override { record("resetStats"); }
    void startStats() override { record("startStats"); }
    void stopStats() override { record("stopStats"); }
    void exportStats(const std::string& path) override { record("exportStats " + path); }
    bool isAvailable() override { return true; }
    std::string getConnectHost() override { return "c.example"; }
    bool isConnectRequestActive() override { return m_connectRequestActive.load(); }
    void getState() override { m_eventMgr.notifyState(); }
    void setLastVpnError(VPNError error) override { m_lastError = error; }
    VPNError getLastVpnError() override { return m_lastError; }
    void ProcessEvents() override { m_eventMgr.ProcessEvents(); }
    // The core's default for an application without its own EventAvailable: deliver now.
    void EventAvailable() override
    {
        // Recorded before the queue is drained, so this line comes ahead of whatever the callbacks
        // cause to be recorded.
        record("EventAvailable default");
        m_eventMgr.ProcessEvents();
    }
    void UserSubmit() override
    {
        {
            CManualLockGuard guard(m_connectLock);
            // The shared pointer keeps the prompt alive while it is copied below, even if the
            // queue lets go of it meanwhile.
            std::shared_ptr<ConnectPromptInfo> delivered = m_eventMgr.getPendingConnectPromptInfo();
            // With no prompt pending, the submit leaves m_submitted and the queue as they were and
            // records a line of its own, so a test can tell the two cases apart.
            if (delivered == nullptr) {
                record("UserSubmit none");
                return;
            }
            // The test reads the submitted answers from this copy after the queue has dropped its
            // prompt. A later submit replaces it.
            m_submitted = std::make_unique<ConnectPromptInfo>(*delivered);
        }
        m_eventMgr.clearPendingConnectPromptInfo();
        // Recorded last: once a test sees "UserSubmit", the copy is stored and the pending prompt
        // has been cleared.
        record("UserSubmit");
    }
    void setBannerResponse(bool accepted) override
    {
        CManualLockGuard guard(m_connectLock);
        record(std::string("setBannerResponse ") + (accepted ? "true" : "false"));
    }
    void setPreConnectReminderResponse() override { record("setPreConnectReminderResponse"); }
    void setCertBlockedResponse(bool connectAnyway) override
    {
        CManualLockGuard guard(m_connectLock);
        record(std::string("setCertBlockedResponse ") + (connectAnyway ? "true" : "false"));
    }
    void setCertWarningResponse(bool connectAnyway, bool import) override
    {
        CManualLockGuard guard(m_connectLock);
        record(std::string("setCertWarningResponse ") + (connectAnyway ? "true" : "false") + " " +
               (import ? "true" : "false"));
    }
    PreferenceInfo* getPreferences() override
    {
        record("getPreferences");
        // Each call destroys the previously held object and creates a fresh default one. Pointers
        // from earlier calls, or from getHeldPreferences, are invalid afterwards, and values set
        // on the old object are lost.
        m_held.reset(PreferenceInfoBase::createDefaultPreferenceInfo());
        return m_held.get();
    }
    // Never creates anything: null until getPreferences, directly or through another method, has
    // filled m_held. The pointer is borrowed.
    PreferenceInfo* getHeldPreferences() override { return m_held.get(); }
    bool savePreferences() override
    {
        record("savePreferences");
        return m_saveResult;
    }
    std::shared_ptr<PreferenceInfo> copyPreferences() override
    {
        // Goes through getPreferences, so it also records that call and replaces the held object.
        // The caller's copy has its own lifetime.
        return std::make_shared<PreferenceInfo>(*getPreferences());
    }
    unsigned int getPreferencesCount() override { return m_held != nullptr ? m_held->countPreferences() : 0; }
    bool savePreferences(const PreferenceInfo& wanted) override
    {
        // The target of the copy must exist first. With nothing held, the record therefore shows
        // "getPreferences" and then "savePreferences"; otherwise only the latter.
        if (m_held == nullptr) getPreferences();
        m_held->deepCopy(wanted);
        return savePreferences();
    }

    // These settings are plain members that a test changes to choose the answers. This one is read
    // at each attach, so changing it later does not undo an earlier attach.
    bool m_attachResult = true;
    bool m_fullCapabilities = true;
    bool m_saveResult = true;
    uint32_t m_mode = 0;
    std::atomic<bool> m_connectRequestActive{false};
    VPNError m_lastError = VPNERR_NONE;
    // Null until a submit has found a pending prompt.
    std::unique_ptr<ConnectPromptInfo> m_submitted;
    std::unique_ptr<PreferenceInfo> m_held;

private:
    // Does not own the core. Being inline, it is one variable shared by all source files that
    // include this header.
    inline static FakeClientIfcInternal* sm_last = nullptr;

    ClientIfcBase& m_owner;
    EventMgr m_eventMgr;
    CManualLock m_connectLock{500, "fake core connect"};
    mutable std::mutex m_callsLock;
    std::vector<std::string> m_calls;
};

// Installs the fake core for one scope.
class FakeCoreInstaller
{
public:
    // Keeps the function that was installed before, so nested installers restore correctly in
    // reverse order. The installer must exist before a RecordingClient is built, because the
    // client picks up its core during construction.
    FakeCoreInstaller() : m_previous(ClientIfcInternalFactory::setCreateFunction(&FakeClientIfcInternal::create)) {}
    ~FakeCoreInstaller() { ClientIfcInternalFactory::setCreateFunction(m_previous); }

private:
    ClientIfcInternalFactory::CreateFunction m_previous;
};

// The application: records each callback as one line; hooks let a test act inside one.
class RecordingClient : public ClientIfc
{
public:
    // eventModel: EventAvailable only counts (the application drains with ProcessEvents);
    // otherwise the library's default delivers at once.
    explicit RecordingClient(bool eventModel = true) : m_eventModel(eventModel) {}
    // Detaches before this object's members go: the library's threads call back into them
    // until the link is down, and the base class detaches only after they are destroyed.
    ~RecordingClient() override { detach(); }

    FakeClientIfcInternal& core() { return *m_core; }
    EventMgr& queue() { return m_core->queue(); }

    std::vector<std::string> delivered() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_delivered;
    }
    // Empties both lists under one lock, so an index still means the same callback in each. The
    // wake count is not reset.
    void clearDelivered()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_delivered.clear();
        callbackThreads.clear();
    }
    int eventAvailableCount() const { return m_eventAvailable.load(); }
    // Waits until the application has been woken at least `count` times.
    bool waitForEventAvailable(int count, std::chrono::milliseconds timeout)
    {
        // The count covers all wakes since construction: after two wakes, asking for 2 returns at
        // once, and waiting for another needs 3. Returns false if the timeout passes first.
        std::unique_lock<std::mutex> lock(m_lock);
        return m_wake.wait_for(lock, timeout, [&] { return m_eventAvailable.load() >= count; });
    }

    // The hooks run on the delivering thread, after the line is recorded and with m_lock released,
    // so they may call delivered() or back into the library. Set them before callbacks can arrive;
    // they are read without a lock.
    std::function<void(ConnectPromptInfo&)> onPrompt;
    std::function<void(const std::string&)> onNotice;
    std::function<void(const std::string&)> onBanner;
    std::function<void(VPNState)> onState;
    // Entry i is the thread that delivered line i of delivered(). It is read directly, without the
    // lock, so look at it only when no callback can be running.
    std::vector<std::thread::id> callbackThreads;

protected:
    void StatsCB(VPNStats& stats) override { add("Stats:" + stats.getStatValue(VPNStats::BytesSent)); }
    void StateCB(VPNState state, VPNSubState subState, std::string text) override
    {
        add("State:" + std::to_string(state) + ":" + std::to_string(subState) + ":" + text);
        if (onState) onState(state);
    }
    void BannerCB(const std::string& banner) override
    {
        add("Banner:" + banner);
        if (onBanner) onBanner(banner);
    }
    void PreConnectReminderCB(const std::string& reminder) override { add("Reminder:" + reminder); }
    void NoticeCB(const std::string& notice, MessageType type, bool sensitive) override
    {
        add("Notice:" + notice + ":" + std::to_string(type) + (sensitive ? ":sensitive" : ""));
        if (onNotice) onNotice(notice);
    }
    void ExitNoticeCB(const std::string& notice, int code) override
    {
        add("Exit:" + notice + ":" + std::to_string(code));
    }
    void ServiceReadyCB() override { add("Ready"); }
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        add("Prompt:" + prompt.getMessage() + ":" + std::to_string(prompt.m_deliveryMarker));
        if (onPrompt) onPrompt(prompt);
    }
    void WMHintCB(WMHint hint, WMHintReason reason) override
    {
        add("Hint:" + std::to_string(hint) + ":" + std::to_string(reason));
    }
    void deliverWebLaunchHostCB(const std::string& host) override { add("Host:" + host); }
    void CertBlockedCB(const std::string& text) override { add("CertBlocked:" + text); }
    void CertWarningCB(const std::string& text, const std::list<std::string>& details, bool import) override
    {
        // Details are joined with bars: text "T" with details "a" and "b" and import set gives
        // "CertWarning:T|a|b:import".
        std::string line = "CertWarning:" + text;
        for (const auto& d : details) line += "|" + d;
        add(line + (import ? ":import" : ""));
    }
    void EventAvailable() override
    {
        if (!m_eventModel) {
            // Called without m_lock, because the callbacks it delivers end in add(), which takes
            // that non-recursive mutex. The wake count stays 0 in this mode, so
            // waitForEventAvailable(1) would time out.
            ClientIfc::EventAvailable();
            return;
        }
        {
            // The counter is atomic, but raising it under the mutex is what prevents a lost
            // wake-up: a waiter cannot fall between its check and its sleep while the count
            // changes.
            std::lock_guard<std::mutex> lock(m_lock);
            ++m_eventAvailable;
        }
        m_wake.notify_all();
    }

private:
    void add(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_delivered.push_back(line);
        callbackThreads.push_back(std::this_thread::get_id());
    }

    bool m_eventModel;
    // This initializer runs after the ClientIfc constructor, so it takes the newest core at that
    // moment. The pointer is not owned and stays with this client when later clients create their
    // own cores.
    FakeClientIfcInternal* m_core = FakeClientIfcInternal::last();
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::vector<std::string> m_delivered;
    std::atomic<int> m_eventAvailable{0};
};
