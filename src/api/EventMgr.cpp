// Callback queue; the threading rules and the lock order are described in EventMgr.h.
#include "api/EventMgr.h"

#include "model/ApiUtil.h"
#include "api/EventInst.h"
#include "common/CAppLog.h"
#include "common/CLockOrderChecker.h"
#include "common/MsgWithArg.h"
#include "vpnapi/ClientIfcBase.h"
#include "vpnapi/ConnectPromptInfo.h"
#include "vpnapi/VPNStats.h"

#include <algorithm>
#include <utility>

namespace {

// The banner, reminder and certificate texts are kept as C strings: up to their first NUL.
std::string cText(const std::string& text)
{
    // Going through c_str() cuts the text at an embedded NUL: a five-character "ab", NUL, "cd"
    // becomes "ab".
    return std::string(text.c_str());
}

void replaceText(std::string& target, std::string value)
{
    // The old text is overwritten before the assignment, because the assignment may free its
    // buffer with the characters still in it.
    ApiUtil::WipeString(target);
    target = std::move(value);
}

void wipeList(std::list<std::string>& lines)
{
    for (auto& line : lines) {
        // Clearing the list frees its nodes without overwriting them, so the lines have to be
        // wiped first.
        ApiUtil::WipeString(line);
    }
    lines.clear();
}

}  // namespace

// A Disconnected state refused while a logout prompt waited.
struct EventMgr::HeldState
{
    VPNSubState subState = VPNSS_NORMAL;
    std::string text;
    // Kept so that the state can be put through storeStateLocked again later under the same
    // duplicate rule as when it first arrived.
    bool force = false;
    ~HeldState() { ApiUtil::WipeString(text); }
};

// One event taken out of the queue, delivered without the queue lock.
struct EventMgr::Delivery
{
    // The enumerators follow the order of the tests in takeNextLocked, but the priority comes from
    // those tests; reordering this list changes nothing.
    enum Kind {
        NONE,
        EXIT_NOTICE,
        WM_HINT,
        STATE,
        NOTICE,
        PROMPT,
        SERVICE_READY,
        STATS,
        ACTIVE_HOST,
        BANNER,
        REMINDER,
        CERT_WARNING,
        CERT_BLOCKED,
    };
    Kind kind = NONE;
    // Filled for hints, states and notices. It wipes its own text when destroyed, so the
    // destructor below deals with the plain strings alone.
    std::unique_ptr<EventInst> inst;
    std::string text;
    int code = 0;
    std::list<std::string> details;
    bool flag = false;
    // Shared with m_deliveredPrompt, so the set survives a callback during which another call
    // clears or takes the delivered prompt.
    std::shared_ptr<ConnectPromptInfo> prompt;
    // The previously delivered set stays alive until the new one has been handed out.
    std::shared_ptr<ConnectPromptInfo> previousPrompt;
    std::unique_ptr<VPNStats> stats;

    ~Delivery()
    {
        ApiUtil::WipeString(text);
        wipeList(details);
    }
};

// The owner may be null: events are then still stored, but no announcement is made and deliverRun
// returns at once.
EventMgr::EventMgr(ClientIfcBase* owner) : m_owner(owner) {}

EventMgr::~EventMgr()
{
    // No lock: the owner deletes the queue after every producer has stopped.
    ApiUtil::WipeString(m_exitNotice);
    ApiUtil::WipeString(m_activeHost);
    ApiUtil::WipeString(m_banner);
    ApiUtil::WipeString(m_reminder);
    ApiUtil::WipeString(m_certWarningText);
    ApiUtil::WipeString(m_certBlockedText);
    ApiUtil::WipeString(m_lastStateText);
    // Queued notices and states need no wiping here, as each EventInst overwrites its text in its
    // own destructor.
    wipeList(m_certDetails);
}

// Common path of the producers: run store under the queue lock, then announce outside it if the
// queue went from empty to non-empty. With an attached, empty queue, three notices in a row give
// one EventAvailable: the first sets and uses up m_wakePending, and the other two find the queue
// non-empty. The application is therefore expected to drain the queue when woken, not to take one
// event per call.
template <typename F>
auto EventMgr::produce(F&& store)
{
    bool notify = false;
    auto finish = [&]() {
        if (!isEventAvailableLocked()) {
            return;
        }
        // The mark is used up only when the announcement can really be made. While the queue is
        // detached it stays set, so the wake-up is not lost.
        notify = m_wakePending && !isShutdown() && isAttached();
        if (notify) {
            m_wakePending = false;
        }
    };
    // A void store has no result to keep, so it needs its own branch; otherwise the two do the
    // same, and a change to one belongs in the other too.
    if constexpr (std::is_void_v<decltype(store())>) {
        {
            CManualLockGuard guard(m_queueLock);
            // Has to be read before store runs, since afterwards the transition from empty can no
            // longer be recognised.
            bool wasEmpty = !isEventAvailableLocked();
            store();
            if (wasEmpty && isEventAvailableLocked()) {
                m_wakePending = true;
            }
            finish();
        }
        // Done after the guard's scope has closed: EventAvailable is application code and may call
        // straight back into ProcessEvents or a producer.
        if (notify && m_owner != nullptr) {
            announce();
        }
    } else {
        decltype(store()) result;
        {
            CManualLockGuard guard(m_queueLock);
            bool wasEmpty = !isEventAvailableLocked();
            result = store();
            if (wasEmpty && isEventAvailableLocked()) {
                m_wakePending = true;
            }
            finish();
        }
        if (notify && m_owner != nullptr) {
            announce();
        }
        return result;
    }
}

bool EventMgr::isEventAvailableLocked() const
{
    // Must cover whatever takeNextLocked can hand out. A kind missing here would be stored without
    // waking the application. The exit notice has no flag of its own, so an empty text counts as
    // no notice; a banner or active host has a flag and is delivered even when empty.
    return !m_notices.empty() || !m_hints.empty() || !m_states.empty() || m_stats != nullptr ||
           m_serviceReadyPending || !m_exitNotice.empty() || m_activeHostPending ||
           m_promptPending || m_bannerPending || m_reminderPending || m_certBlockedPending ||
           m_certWarningPending;
}

bool EventMgr::isEventAvailable() const
{
    CManualLockGuard guard(m_queueLock);
    return isEventAvailableLocked();
}

void EventMgr::storeNotice(std::unique_ptr<EventInst> notice)
{
    produce([&]() { m_notices.push_back(std::move(notice)); });
}

void EventMgr::addMessage(const std::string& text, MessageType type, bool sensitive)
{
    // Translated before the queue lock is taken: the catalogue has locks of its own.
    storeNotice(std::make_unique<EventInst>(text, type, sensitive));
}

void EventMgr::addMessage(MsgWithArg& message, MessageType type, bool sensitive)
{
    storeNotice(std::make_unique<EventInst>(message, type, sensitive));
}

void EventMgr::setExitNotice(const std::string& text, int code)
{
    std::string copy = text;
    produce([&]() {
        // There is one slot: a second exit notice stored before delivery replaces the first, text
        // and code together.
        replaceText(m_exitNotice, std::move(copy));
        m_exitCode = code;
    });
}

void EventMgr::setWMHint(WMHint hint, WMHintReason reason)
{
    auto inst = std::make_unique<EventInst>(hint, reason);
    produce([&]() { m_hints.push_back(std::move(inst)); });
}

bool EventMgr::logoutPromptWaitingLocked() const
{
    // A logout prompt counts as waiting from the moment it is queued until it is cleared, taken or
    // replaced, so both the queued and the delivered slot are examined.
    return (m_promptPending && m_queuedPrompt != nullptr &&
            m_queuedPrompt->getConnectPromptType() == SSO_LOGOUT) ||
           (m_deliveredPrompt != nullptr && m_deliveredPrompt->getConnectPromptType() == SSO_LOGOUT);
}

long EventMgr::setConnectPromptInfo(const ConnectPromptInfo& prompt, PromptOwner owner)
{
    // The copy is made outside the lock; the queue owns it from here on.
    auto copy = std::make_unique<ConnectPromptInfo>(prompt);
    return produce([&]() -> long {
        // A logout prompt must not be displaced by another form. The refused copy is released
        // after the lock, since it still belongs to the enclosing function.
        if (logoutPromptWaitingLocked()) {
            return EVENTMGR_ERROR_SSO_LOGOUT_PENDING;
        }
        // One slot again: two prompts stored before the next delivery lead to a single
        // UserPromptCB, with the second.
        m_queuedPrompt = std::move(copy);  // a replaced set wipes itself
        m_queuedPromptOwner = owner;
        m_promptPending = true;
        return 0;
    });
}

long EventMgr::storeStateLocked(VPNState state, VPNSubState subState, const std::string& text,
                                bool force)
{
    // A repeat of the last accepted state and substate is dropped and still reported as success;
    // force lets it through.
    if (state == m_lastState && subState == m_lastSubState && !force) {
        return 0;
    }
    if (state == DISCONNECTED) {
        // Disconnected has to wait for the answer to the logout prompt. The newest refused one is
        // kept, and m_lastState stays as it was, so getState goes on reporting the earlier state
        // until forgetDeliveredPromptLocked stores the held one.
        if (logoutPromptWaitingLocked()) {
            if (m_heldDisconnect == nullptr) {
                m_heldDisconnect = std::make_unique<HeldState>();
            }
            m_heldDisconnect->subState = subState;
            replaceText(m_heldDisconnect->text, cText(text));
            m_heldDisconnect->force = force;
            return EVENTMGR_ERROR_SSO_LOGOUT_PENDING;
        }
        // A prompt already queued is to reach the application before Disconnected does. A later
        // state of another kind lifts this precedence again.
        m_promptFirst = m_promptPending;
    } else {
        m_promptFirst = false;
    }
    CAPPLOG_VERBOSE(Logging::IMPORTANCE_INFO, LOG_COMPONENT, LOG_LEVEL, "Commit setting state %i %i",
                    static_cast<int>(state), static_cast<int>(subState));
    m_lastState = state;
    m_lastSubState = subState;
    replaceText(m_lastStateText, cText(text));
    // The instance may be built under the queue lock because a state's text is not translated, so
    // the catalogue's locks are not involved.
    m_states.push_back(std::make_unique<EventInst>(state, subState, text));
    return 0;
}

long EventMgr::setState(VPNState state, VPNSubState subState, const std::string& text, bool force)
{
    CAPPLOG_VERBOSE(Logging::IMPORTANCE_INFO, LOG_COMPONENT, LOG_LEVEL, "setState %i %i",
                    static_cast<int>(state), static_cast<int>(subState));
    return produce([&]() { return storeStateLocked(state, subState, text, force); });
}

void EventMgr::notifyState()
{
    produce([&]() {
        // Pushes directly and so passes by the duplicate test: the purpose is to repeat the last
        // accepted state.
        m_states.push_back(std::make_unique<EventInst>(m_lastState, m_lastSubState, m_lastStateText));
    });
}

void EventMgr::setStats(const VPNStats* stats)
{
    // The snapshot is copied before the queue lock: the copy takes the statistics lock.
    std::unique_ptr<VPNStats> copy = stats != nullptr ? std::make_unique<VPNStats>(*stats) : nullptr;
    std::unique_ptr<VPNStats> replaced;
    produce([&]() {
        // A newer snapshot replaces one not yet delivered, and a null argument removes it. The old
        // one is carried out in `replaced`, so it is destroyed after the lock is released.
        replaced = std::exchange(m_stats, std::move(copy));
    });
}

void EventMgr::setServiceReady()
{
    produce([&]() { m_serviceReadyPending = true; });
}

void EventMgr::setActiveHost(const std::string& host)
{
    std::string copy = host;
    produce([&]() {
        replaceText(m_activeHost, std::move(copy));
        m_activeHostPending = true;
    });
}

void EventMgr::setBanner(const std::string& banner)
{
    std::string copy = cText(banner);
    produce([&]() {
        replaceText(m_banner, std::move(copy));
        m_bannerPending = true;
    });
}

void EventMgr::setPreConnectReminder(const std::string& reminder)
{
    std::string copy = cText(reminder);
    produce([&]() {
        replaceText(m_reminder, std::move(copy));
        m_reminderPending = true;
    });
}

void EventMgr::setCertBlocked(const std::string& text)
{
    std::string copy = cText(text);
    produce([&]() {
        replaceText(m_certBlockedText, std::move(copy));
        m_certBlockedPending = true;
    });
}

void EventMgr::setCertWarning(const std::string& text, const std::list<std::string>& details,
                              bool importAllowed)
{
    std::string copy = cText(text);
    std::list<std::string> lines;
    for (const auto& line : details) {
        lines.push_back(cText(line));
    }
    produce([&]() {
        replaceText(m_certWarningText, std::move(copy));
        // The old lines are wiped by hand because the move assignment below would free them as
        // they are.
        wipeList(m_certDetails);
        m_certDetails = std::move(lines);
        m_importAllowed = importAllowed;
        m_certWarningPending = true;
    });
}

// The order matters: first the flags that stop new callbacks, then the release of waits that a
// running callback may be stuck in, then the wait for those callbacks. Waiting before releasing
// could block for good.
void EventMgr::setShutdown(const std::function<void()>& releaseWaits)
{
    {
        CManualLockGuard guard(m_shutdownLock);
        m_shutdown = true;
    }
    {
        CManualLockGuard guard(m_attachedLock);
        m_attached = false;
    }
    // No callback starts now; one under way may wait for something only the shutdown ends.
    if (releaseWaits) {
        releaseWaits();
    }
    // A callback that began before the flag was set may still be running on another thread.
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(m_calloutLock);
    // Entries of the calling thread are ignored, as a callback that itself shuts the queue down
    // would otherwise wait for its own end. With threads A and B listed and A calling, the wait
    // ends once B is gone; an empty list satisfies the test at once.
    m_calloutEnded.wait(lock, [&] {
        return std::all_of(m_calloutThreads.begin(), m_calloutThreads.end(),
                           [&](const std::thread::id& id) { return id == self; });
    });
}

bool EventMgr::isCalloutThread()
{
    std::lock_guard<std::mutex> lock(m_calloutLock);
    return std::find(m_calloutThreads.begin(), m_calloutThreads.end(), std::this_thread::get_id()) !=
           m_calloutThreads.end();
}

bool EventMgr::beginCallout()
{
    std::lock_guard<std::mutex> lock(m_calloutLock);
    // Tested under m_calloutLock, which setShutdown takes after setting the flag. So a thread
    // either is listed before setShutdown looks, or sees the flag here and does not start.
    if (isShutdown()) {
        return false;
    }
    // A thread is listed once per callout, so a nested callout adds a second entry for it.
    m_calloutThreads.push_back(std::this_thread::get_id());
    return true;
}

void EventMgr::endCallout()
{
    {
        std::lock_guard<std::mutex> lock(m_calloutLock);
        const auto at = std::find(m_calloutThreads.begin(), m_calloutThreads.end(), std::this_thread::get_id());
        if (at != m_calloutThreads.end()) {
            // Removes a single entry: with A listed twice, the end of the inner callout leaves
            // one, and A still counts as busy.
            m_calloutThreads.erase(at);
        }
    }
    m_calloutEnded.notify_all();
}

// One callback of this thread, from beginCallout to endCallout.
class EventMgr::CalloutScope
{
public:
    explicit CalloutScope(EventMgr& queue) : m_queue(queue), m_started(queue.beginCallout()) {}
    ~CalloutScope()
    {
        // A refused scope must not end anything: on a thread already inside an outer callout it
        // would remove that callout's entry, and setShutdown could return too early.
        if (m_started) m_queue.endCallout();
    }
    CalloutScope(const CalloutScope&) = delete;
    CalloutScope& operator=(const CalloutScope&) = delete;
    bool started() const { return m_started; }

private:
    EventMgr& m_queue;
    bool m_started;
};

void EventMgr::setAttached()
{
    bool notify = false;
    {
        // The queue lock is held while the flag changes, so a concurrent producer either has
        // stored its event before the check below or finds the queue attached and announces it
        // itself.
        CManualLockGuard guard(m_queueLock);
        {
            CManualLockGuard attachedGuard(m_attachedLock);
            m_attached = true;
        }
        // Events stored while detached are announced once, now.
        notify = isEventAvailableLocked() && !isShutdown();
        // The announcement below covers what is queued, so a later producer must not repeat it for
        // the same events.
        m_wakePending = false;
    }
    if (notify && m_owner != nullptr) {
        announce();
    }
}

void EventMgr::announce()
{
    // Counts the announcement as a callout too, so setShutdown waits for EventAvailable just as it
    // does for the delivery callbacks.
    const CalloutScope callout(*this);
    if (!callout.started()) {
        return;
    }
    CLockOrderChecker::CallingOut("EventAvailable");
    m_owner->EventAvailable();
}

void EventMgr::unSetAttached()
{
    CManualLockGuard guard(m_attachedLock);
    // Queued events are kept, and a callback under way is not waited for; a running delivery stops
    // before it takes its next event.
    m_attached = false;
}

bool EventMgr::isShutdown() const
{
    CManualLockGuard guard(m_shutdownLock);
    return m_shutdown;
}

bool EventMgr::isAttached() const
{
    CManualLockGuard guard(m_attachedLock);
    return m_attached;
}

VPNState EventMgr::getState() const
{
    CManualLockGuard guard(m_queueLock);
    return m_lastState;
}

std::shared_ptr<ConnectPromptInfo> EventMgr::getPendingConnectPromptInfo(PromptOwner* owner) const
{
    CManualLockGuard guard(m_queueLock);
    if (owner != nullptr) {
        *owner = m_deliveredPromptOwner;
    }
    // The caller gets a share in the set, which stays valid even if another thread clears or
    // replaces the delivered prompt.
    return m_deliveredPrompt;
}

void EventMgr::clearPendingConnectPromptInfo()
{
    std::shared_ptr<ConnectPromptInfo> cleared;
    // Goes through produce because forgetting a logout prompt can release a held Disconnected
    // state, which then has to be announced.
    produce([&]() { forgetDeliveredPromptLocked(cleared); });
    // `cleared` is released here, outside the lock; while UserPromptCB still runs the
    // delivery holds its own reference.
}

std::shared_ptr<ConnectPromptInfo> EventMgr::takePendingConnectPromptInfo(PromptOwner* owner)
{
    std::shared_ptr<ConnectPromptInfo> taken;
    produce([&]() {
        if (owner != nullptr) {
            *owner = m_deliveredPromptOwner;
        }
        taken = m_deliveredPrompt;
        // An auto-submitted LEGACY_SSO set stays in place, so it can be taken again; other sets
        // are removed and can be answered once.
        if (taken != nullptr && !(taken->isAutoSubmit() && taken->getConnectPromptType() == LEGACY_SSO)) {
            std::shared_ptr<ConnectPromptInfo> forgotten;
            forgetDeliveredPromptLocked(forgotten);
            m_lastTaken = taken;
            // Remembers how far the prompts had moved on, so that giveBackConnectPromptInfo can
            // tell whether the set is still current.
            m_promptChangesAtTake = m_promptChanges;
        }
    });
    return taken;
}

bool EventMgr::giveBackConnectPromptInfo(const std::shared_ptr<ConnectPromptInfo>& taken, PromptOwner owner)
{
    CManualLockGuard guard(m_queueLock);
    // Restored only if the slot is free, this is the set last taken, and no prompt was delivered
    // or withdrawn since. If the counter was 4 at the take and a new prompt raised it to 5, the
    // old set is refused even when that new one has been answered already.
    if (taken == nullptr || m_deliveredPrompt != nullptr || m_promptChanges != m_promptChangesAtTake ||
        m_lastTaken.lock() != taken) {
        return false;
    }
    m_deliveredPrompt = taken;
    m_deliveredPromptOwner = owner;
    // The same take cannot be given back a second time.
    m_lastTaken.reset();
    return true;
}

void EventMgr::forgetDeliveredPromptLocked(std::shared_ptr<ConnectPromptInfo>& forgotten)
{
    forgotten = std::move(m_deliveredPrompt);
    m_deliveredPrompt.reset();
    // The delivered slot is empty by now, so this asks whether a logout prompt is still queued. If
    // none is, the held Disconnected goes through the normal storing rules, including the
    // duplicate test.
    if (m_heldDisconnect != nullptr && !logoutPromptWaitingLocked()) {
        std::unique_ptr<HeldState> held = std::move(m_heldDisconnect);
        long rc = storeStateLocked(DISCONNECTED, held->subState, held->text, held->force);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "EventMgr::storeStateLocked", rc);
        }
    }
}

void EventMgr::withdrawConnectPromptInfo(PromptOwner owner)
{
    std::unique_ptr<ConnectPromptInfo> dropped;  // released outside the lock
    CManualLockGuard guard(m_queueLock);
    // Counted even when no prompt of this owner is found: the set may be in a caller's hands after
    // a take, and must not be given back after the withdrawal.
    ++m_promptChanges;
    if (m_queuedPrompt != nullptr && m_queuedPromptOwner == owner) {
        dropped = std::move(m_queuedPrompt);
        m_promptPending = false;
        // With the prompt gone, states held behind it can be delivered again.
        m_promptFirst = false;
    }
    if (m_deliveredPrompt != nullptr && m_deliveredPromptOwner == owner) {
        // The application already has this set, so it is not pulled away; it just no longer
        // belongs to the party that withdrew it.
        m_deliveredPromptOwner = PromptOwner::Nobody;
    }
}

// Takes one event, in fixed priority, and clears its mark. The order of the tests is the delivery
// order between kinds; within hints, states and notices it is first in, first out.
bool EventMgr::takeNextLocked(Delivery& out)
{
    using K = Delivery;
    if (!m_exitNotice.empty()) {
        out.kind = K::EXIT_NOTICE;
        out.text = std::exchange(m_exitNotice, std::string());
        out.code = m_exitCode;
        return true;
    }
    if (!m_hints.empty()) {
        out.kind = K::WM_HINT;
        out.inst = std::move(m_hints.front());
        m_hints.pop_front();
        return true;
    }
    // While a prompt has precedence, the whole state queue waits, not just the Disconnected. With
    // a notice, a prompt and Disconnected queued, the application gets the notice, the prompt,
    // then the state.
    if (!m_states.empty() && !(m_promptPending && m_promptFirst)) {
        out.kind = K::STATE;
        out.inst = std::move(m_states.front());
        m_states.pop_front();
        return true;
    }
    if (!m_notices.empty()) {
        out.kind = K::NOTICE;
        out.inst = std::move(m_notices.front());
        m_notices.pop_front();
        return true;
    }
    if (m_promptPending) {
        m_promptPending = false;
        m_promptFirst = false;
        if (m_queuedPrompt == nullptr) {
            return takeNextLocked(out);
        }
        out.kind = K::PROMPT;
        out.prompt = std::shared_ptr<ConnectPromptInfo>(std::move(m_queuedPrompt));
        // The new set becomes the delivered one before UserPromptCB runs, so an answer given from
        // within the callback finds it.
        out.previousPrompt = std::exchange(m_deliveredPrompt, out.prompt);
        m_deliveredPromptOwner = m_queuedPromptOwner;
        // From here on an earlier set that was taken can no longer be given back.
        ++m_promptChanges;
        return true;
    }
    if (m_serviceReadyPending) {
        m_serviceReadyPending = false;
        out.kind = K::SERVICE_READY;
        return true;
    }
    if (m_stats != nullptr) {
        out.kind = K::STATS;
        out.stats = std::move(m_stats);
        return true;
    }
    if (m_activeHostPending) {
        m_activeHostPending = false;
        out.kind = K::ACTIVE_HOST;
        // Copied, not moved out as the texts below are: the host stays stored after delivery, and
        // the flag alone tells whether it is still due.
        out.text = m_activeHost;
        return true;
    }
    if (m_bannerPending) {
        m_bannerPending = false;
        out.kind = K::BANNER;
        out.text = std::exchange(m_banner, std::string());
        return true;
    }
    if (m_reminderPending) {
        m_reminderPending = false;
        out.kind = K::REMINDER;
        out.text = std::exchange(m_reminder, std::string());
        return true;
    }
    if (m_certWarningPending) {
        m_certWarningPending = false;
        out.kind = K::CERT_WARNING;
        out.text = std::exchange(m_certWarningText, std::string());
        out.details = std::exchange(m_certDetails, std::list<std::string>());
        out.flag = m_importAllowed;
        return true;
    }
    if (m_certBlockedPending) {
        m_certBlockedPending = false;
        out.kind = K::CERT_BLOCKED;
        out.text = std::exchange(m_certBlockedText, std::string());
        return true;
    }
    return false;
}

void EventMgr::deliver(Delivery& d)
{
    ClientIfcBase& app = *m_owner;
    CLockOrderChecker::CallingOut("application callback");
    switch (d.kind) {
    case Delivery::EXIT_NOTICE:
        app.ExitNoticeCB(d.text, d.code);
        break;
    case Delivery::WM_HINT:
        app.WMHintCB(d.inst->getWMHint(), d.inst->getWMHintReason());
        break;
    case Delivery::STATE:
        CAPPLOG_VERBOSE(Logging::IMPORTANCE_INFO, LOG_COMPONENT, LOG_LEVEL,
                        "Invoking StateCB state=%i substate=%i", static_cast<int>(d.inst->getState()),
                        static_cast<int>(d.inst->getSubState()));
        app.StateCB(d.inst->getState(), d.inst->getSubState(), d.inst->getText());
        CAPPLOG_VERBOSE(Logging::IMPORTANCE_INFO, LOG_COMPONENT, LOG_LEVEL, "Invoked StateCB");
        break;
    case Delivery::NOTICE:
        CAPPLOG_VERBOSE(Logging::IMPORTANCE_INFO, LOG_COMPONENT, LOG_LEVEL,
                        "Invoking NoticeCB type=%u text=%s",
                        static_cast<unsigned int>(d.inst->getMessageType()),
                        d.inst->isSensitive() ? "****" : d.inst->getText().c_str());
        // The callback gets the full text together with the sensitive mark; the masking above
        // applies to the log line.
        app.NoticeCB(d.inst->getText(), d.inst->getMessageType(), d.inst->isSensitive());
        break;
    case Delivery::PROMPT:
        // Asked without the queue lock: the API core answers under its own locks.
        if (app.isConnectRequestActive()) {
            // Set before the callback, on the instance shared with m_deliveredPrompt, so the
            // application and later readers of that prompt see the same marker.
            d.prompt->m_deliveryMarker = 2;
        }
        app.UserPromptCB(*d.prompt);
        break;
    case Delivery::SERVICE_READY:
        app.ServiceReadyCB();
        break;
    case Delivery::STATS:
        app.StatsCB(*d.stats);
        break;
    case Delivery::ACTIVE_HOST:
        app.deliverWebLaunchHostCB(d.text);
        break;
    case Delivery::BANNER:
        app.BannerCB(d.text);
        break;
    case Delivery::REMINDER:
        app.PreConnectReminderCB(d.text);
        break;
    case Delivery::CERT_WARNING:
        app.CertWarningCB(d.text, d.details, d.flag);
        break;
    case Delivery::CERT_BLOCKED:
        app.CertBlockedCB(d.text);
        break;
    case Delivery::NONE:
        break;
    }
}

void EventMgr::ProcessEvents()
{
    deliverRun(false);
}

void EventMgr::ProcessEventsNested()
{
    // For a callback that has to let further events through before it returns; a plain
    // ProcessEvents from inside a callback returns at once.
    deliverRun(true);
}

void EventMgr::deliverRun(bool nested)
{
    if (m_owner == nullptr) {
        return;
    }
    const std::thread::id self = std::this_thread::get_id();
    bool outer = true;
    {
        CManualLockGuard guard(m_queueLock);
        if (m_delivering) {
            // Another run is active (another thread, or a callback of this one): it
            // delivers everything queued, in order, before it ends. Only a nested run
            // asked for on the active run's own thread goes on, inside that run.
            if (!nested || m_deliveringThread != self) {
                // Returning early loses nothing, as the active run goes on until the queue is
                // empty.
                return;
            }
            outer = false;
        }
        m_delivering = true;
        m_deliveringThread = self;
    }
    // The run that began the delivery ends it; a nested one leaves it to that run.
    auto endRunLocked = [&]() {
        if (outer) {
            m_delivering = false;
            m_deliveringThread = std::thread::id();
        }
    };
    for (;;) {
        // Made anew for each event, so its texts are wiped before the next one is taken.
        Delivery d;
        {
            CManualLockGuard guard(m_queueLock);
            // Finding the queue empty and ending the run happen under one hold of the lock.
            // Otherwise an event stored in between could be left behind: its producer's
            // ProcessEvents would see a run still active and return.
            if (isShutdown() || !isAttached() || !takeNextLocked(d)) {
                endRunLocked();
                break;
            }
        }
        const CalloutScope callout(*this);
        // The shutdown can arrive between taking the event and this point. The event is then
        // dropped, and the run still has to be ended under the lock.
        if (!callout.started()) {
            CManualLockGuard guard(m_queueLock);
            endRunLocked();
            break;
        }
        try {
            // Runs without the queue lock, so a callback may store new events; this loop picks
            // them up on a later pass.
            deliver(d);
        } catch (...) {
            // An exception must not end the run half-way (the queue would stay marked as
            // delivering) nor cross into the producer that called us.
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "An application callback threw an exception.");
        }
    }
}
