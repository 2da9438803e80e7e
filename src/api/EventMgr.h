// The callback queue between the library's producers and the application's callbacks.
//
// Producers on any thread (the IPC thread, the connect thread, headend-selection threads,
// the application's own thread) store notices, states, prompts, statistics, banners,
// certificate questions, window-manager hints and exit notices. When the queue turns from
// empty to non-empty while it is attached, the producer calls the application's
// EventAvailable(). The application then calls ProcessEvents() on a thread of its choice,
// which delivers one event per pass in a fixed order of precedence:
//   exit notice, window-manager hint, the oldest state, the oldest notice, user prompt,
//   service ready, statistics, active host, banner, pre-connect reminder, certificate
//   warning, certificate blocked;
// except that while a prompt waits whose Disconnected state was queued after it
// ("prompt first"), notices and that prompt go before the states.
//
// While a single-sign-on logout prompt is queued or delivered, Disconnected states and
// new prompts are refused (EVENTMGR_ERROR_SSO_LOGOUT_PENDING). A refused Disconnected
// state is held back and queued once the logout prompt has been answered.
//
// Threads and locks. The queue lock (recursive) guards every field below it; it is held
// only while an event is stored or taken out, never while an application callback runs
// (EventAvailable included), so a callback may call back into the API on its own thread
// and producers on other threads never wait for the application. One delivery run at a
// time: ProcessEvents marks the queue as delivering under the queue lock; a call made
// while another run is active (on another thread, or nested from a callback) returns at
// once, and the active run delivers what is queued, in order. The run ends in the same
// critical section in which it finds the queue empty, so no event is left stranded. The
// one exception is ProcessEventsNested on the active run's own thread: a question whose
// asker waits for the answer inside one of that run's callbacks is delivered there, nested,
// since the run itself could deliver it only after the wait.
// In the non-event model EventAvailable delivers at once, so the application's callbacks
// run on the producing thread, inside the producer's call.
//
// Producers therefore call with no lock held (the API core releases its own locks before
// it queues): otherwise an application callback would run under that lock, and a callback
// that calls back into the API from another thread would wait for it. The queue checks
// this with CLockOrderChecker whenever it calls out.
//
// Shutdown is a barrier: setShutdown returns only when no callback of another thread is
// still under way (EventAvailable or a delivery), and none starts afterwards, so the
// application may be destroyed once detach has returned. A callback that shuts the queue
// down itself (detach from a callback) is not waited for. A callback under way may itself
// wait inside the library (UserSubmit inside UserPromptCB runs the login there, and it may
// wait for a banner answer or a gateway that holds the reply): the caller's release step
// ends those waits after the mark and before the barrier waits for the callback.
//
// Lock order: queue lock -> shutdown lock / attached lock (the last two are leaves and
// never nested with each other). The statistics lock and the message catalogue are not
// taken under the queue lock: snapshots and translations are made before it is taken.
// The "...Locked" helpers run with the queue lock held and never take it again.
#pragma once

#include "common/CManualLock.h"
#include "common/StatusCodes.h"
#include "vpnapi/ApiTypes.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ClientIfcBase;
class ConnectPromptInfo;
class EventInst;
class MsgWithArg;
class VPNStats;

VPN_GENERIC_STATUS_CODES(EVENTMGR, 0xD1);
constexpr long EVENTMGR_ERROR_SSO_LOGOUT_PENDING = VPN_STATUS(0xD1, 10);

class EventMgr
{
public:
    // Verbose-log component and level of the queue's tracing ("vpn_state").
    static constexpr unsigned int LOG_COMPONENT = 10;
    static constexpr unsigned int LOG_LEVEL = 1;

    // The owner's callbacks receive the events; the owner outlives the queue.
    explicit EventMgr(ClientIfcBase* owner);
    // Deletes every queued event and both prompt copies, wiping their texts.
    virtual ~EventMgr();

    EventMgr(const EventMgr&) = delete;
    EventMgr& operator=(const EventMgr&) = delete;

    // Producers. A single-slot event (exit notice, statistics, service ready, active host,
    // banner, reminder, certificate warning, certificate blocked, prompt) replaces one of
    // its kind that has not been delivered yet.
    void addMessage(const std::string& text, MessageType type, bool sensitive);
    void addMessage(MsgWithArg& message, MessageType type, bool sensitive);
    void setExitNotice(const std::string& text, int code);
    void setWMHint(WMHint hint, WMHintReason reason);
    // Who asked for a prompt set: its answers go back there and nowhere else. Nobody: the
    // request was withdrawn after the set had been delivered.
    enum class PromptOwner { Connection, Enrollment, Nobody };
    // Queues a copy; EVENTMGR_ERROR_SSO_LOGOUT_PENDING while a logout prompt waits.
    long setConnectPromptInfo(const ConnectPromptInfo& prompt, PromptOwner owner = PromptOwner::Connection);
    // An unchanged state and substate is stored only when forced. A Disconnected state
    // while a logout prompt waits: EVENTMGR_ERROR_SSO_LOGOUT_PENDING, the state is held
    // back and queued when the prompt has been answered.
    long setState(VPNState state, VPNSubState subState, const std::string& text, bool force);
    // Queues the last state again.
    void notifyState();
    // A copy of the snapshot; null withdraws a pending statistics event.
    void setStats(const VPNStats* stats);
    void setServiceReady();
    void setActiveHost(const std::string& host);
    void setBanner(const std::string& banner);
    void setPreConnectReminder(const std::string& reminder);
    void setCertBlocked(const std::string& text);
    void setCertWarning(const std::string& text, const std::list<std::string>& details,
                        bool importAllowed);

    // No delivery and no EventAvailable from now on; producers still store. Then runs
    // releaseWaits (what a callback under way may be waiting for inside the library), then
    // waits for the callbacks other threads are making to return.
    void setShutdown(const std::function<void()>& releaseWaits = {});
    // Delivery may start; EventAvailable is called once when events wait.
    void setAttached();
    void unSetAttached();
    bool isShutdown() const;
    bool isAttached() const;

    bool isEventAvailable() const;
    // The state most recently queued (STATE_UNKNOWN before the first).
    VPNState getState() const;

    // The prompt set last handed to UserPromptCB, as the application filled it, or null.
    // The holder keeps it alive even when it is cleared or replaced meanwhile.
    // `owner`, when given, receives who asked for it.
    std::shared_ptr<ConnectPromptInfo> getPendingConnectPromptInfo(PromptOwner* owner = nullptr) const;
    // Forgets the delivered prompt set (the application answered it). When it was a
    // logout prompt, a Disconnected state held back meanwhile is queued now.
    void clearPendingConnectPromptInfo();
    // The delivered prompt set, taken for its answer in one step: a second caller gets null
    // (or, for an auto-submit older single sign-on set, which stays delivered and may be
    // submitted again, the same set). `owner` as above.
    std::shared_ptr<ConnectPromptInfo> takePendingConnectPromptInfo(PromptOwner* owner = nullptr);
    // The set last taken goes back as the delivered one when its answer was refused (another
    // thread is sending an answer): true unless a newer set was delivered or a set withdrawn
    // since it was taken, which the application answers instead.
    bool giveBackConnectPromptInfo(const std::shared_ptr<ConnectPromptInfo>& taken, PromptOwner owner);
    // The owner's request is gone: its queued prompt set is never delivered, and its
    // delivered one belongs to nobody from now on (it stays alive for the application that
    // holds it until the next delivery or UserSubmit, whose answers then go nowhere).
    // Prompt sets of other owners stay.
    void withdrawConnectPromptInfo(PromptOwner owner);

    // Whether the calling thread is inside a callback the queue made (EventAvailable or a
    // delivered event).
    bool isCalloutThread();

    // Delivers what is queued on the calling thread, one event per pass; see the top.
    void ProcessEvents();
    // The same, and also from inside a callback of this thread's own run, which it then
    // continues (nested, in order): for a question whose asker waits for the answer behind
    // that callback. While another thread's run is active, that run delivers it.
    void ProcessEventsNested();

private:
    struct Delivery;
    struct HeldState;

    // Runs store() under the queue lock; calls EventAvailable afterwards, without the
    // lock, when the queue turned non-empty and the wake-up is due.
    template <typename F>
    auto produce(F&& store);

    // Calls the owner's EventAvailable; no lock held.
    void announce();
    // Marks a callback of this thread as under way; false once the queue is shut down.
    bool beginCallout();
    void endCallout();
    class CalloutScope;
    bool isEventAvailableLocked() const;
    // Under the queue lock: true and the next event in `out`, or false when none.
    bool takeNextLocked(Delivery& out);
    void deliver(Delivery& d);
    void deliverRun(bool nested);
    long storeStateLocked(VPNState state, VPNSubState subState, const std::string& text, bool force);
    bool logoutPromptWaitingLocked() const;
    // Forgets the delivered prompt set (into `forgotten`, released by the caller outside the
    // lock) and queues a Disconnected state that a logout prompt held back.
    void forgetDeliveredPromptLocked(std::shared_ptr<ConnectPromptInfo>& forgotten);
    void storeNotice(std::unique_ptr<EventInst> notice);

    ClientIfcBase* const m_owner;

    mutable CManualLock m_queueLock{500, "EventMgr queue"};
    mutable CManualLock m_shutdownLock{500, "EventMgr shutdown"};
    mutable CManualLock m_attachedLock{500, "EventMgr attached"};

    // Guarded by m_queueLock.
    std::list<std::unique_ptr<EventInst>> m_notices;
    std::list<std::unique_ptr<EventInst>> m_hints;
    std::list<std::unique_ptr<EventInst>> m_states;
    std::string m_exitNotice;
    int m_exitCode = 0;
    std::shared_ptr<ConnectPromptInfo> m_deliveredPrompt;
    PromptOwner m_deliveredPromptOwner = PromptOwner::Connection;
    // Deliveries and withdrawals counted, and the count when the last set was taken: a set
    // given back finds out whether another took its place meanwhile.
    uint64_t m_promptChanges = 0;
    uint64_t m_promptChangesAtTake = 0;
    std::weak_ptr<ConnectPromptInfo> m_lastTaken;
    std::unique_ptr<ConnectPromptInfo> m_queuedPrompt;
    PromptOwner m_queuedPromptOwner = PromptOwner::Connection;
    bool m_promptPending = false;
    bool m_promptFirst = false;
    std::unique_ptr<VPNStats> m_stats;
    bool m_serviceReadyPending = false;
    std::string m_activeHost;
    bool m_activeHostPending = false;
    std::string m_banner;
    bool m_bannerPending = false;
    std::string m_reminder;
    bool m_reminderPending = false;
    std::string m_certWarningText;
    std::list<std::string> m_certDetails;
    bool m_certWarningPending = false;
    bool m_importAllowed = false;
    std::string m_certBlockedText;
    bool m_certBlockedPending = false;
    bool m_wakePending = false;
    VPNState m_lastState = STATE_UNKNOWN;
    VPNSubState m_lastSubState = VPNSS_NORMAL;
    std::string m_lastStateText = "Unknown";
    std::unique_ptr<HeldState> m_heldDisconnect;
    bool m_delivering = false;
    std::thread::id m_deliveringThread;  // the active run's

    bool m_shutdown = false;  // m_shutdownLock
    bool m_attached = false;  // m_attachedLock

    // The threads in a callback now (one entry per nested callback); a leaf lock.
    std::mutex m_calloutLock;
    std::condition_variable m_calloutEnded;
    std::vector<std::thread::id> m_calloutThreads;  // m_calloutLock
};
