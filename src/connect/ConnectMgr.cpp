// The connection manager object itself: construction and destruction, the queue of connect
// events, the connect thread's loop and dispatch, the small state accessors and the agent
// messages kept for the connect thread. The API's threads queue ids and read flags; the
// connect thread (run) does the work.
#include "connect/ConnectMgr.h"

#include "common/CAppLog.h"
#include "common/CCEvent.h"
#include "common/CExecutionContext.h"
#include "common/CHModuleMgr.h"
#include "common/CTimer.h"
#include "common/CTimerList.h"
#include "common/SysUtils.h"
#include "connect/AttemptEnd.h"
#include "connect/CertEnrollmentAdvice.h"
#include "connect/CertLocalRequests.h"
#include "connect/ClientCertChoice.h"
#include "connect/GatewayAnswerBuilder.h"
#include "connect/GatewayFormReader.h"
#include "connect/IConnectMgrHost.h"
#include "connect/Ikev2AuthRelay.h"
#include "gateway/ConnectIfc.h"
#include "gateway/SDIMgr.h"
#include "ipc/CIpcMessage.h"
#include "ipc/CIpcResponseInfo.h"
#include "ipc/CNotifyAgentPreTunnelTlv.h"
#include "ipc/IpcMessageIds.h"
#include "ipc/ProxyIfc.h"
#include "prefs/PreferenceMgr.h"
#include "prefs/UserPreferences.h"
#include "vpnapi/PromptEntry.h"

#include <optional>

#include <unistd.h>

// Runs the connect dialogue on one thread: other threads queue an id with an attempt number, and
// run waits, drains the queue and dispatches each entry to its handler. Handlers that act on a
// particular attempt compare its number with the current one, so that work of a replaced attempt
// is dropped or merely cleaned up. Proxies and agent messages cross threads in members guarded by
// m_managerLock, and timer starts through an atomic; proxies and timer starts are picked up before
// an entry is handled. A stop or a cancellation releases the waits first and queues its id second,
// because the queue is not read while a handler is waiting.
std::map<unsigned int, unsigned int> ConnectMgr::sm_certConfirmEnumMap =
    ConnectMgr::createCertConfirmEnumMap();
CHModuleMgr* ConnectMgr::sm_PVHMod = nullptr;
pvh_init_fn ConnectMgr::sm_pvh_init = nullptr;
pvh_setarg_fn ConnectMgr::sm_pvh_setarg = nullptr;
pvh_prelogin_fn ConnectMgr::sm_pvh_prelogin = nullptr;
pvh_run_fn ConnectMgr::sm_pvh_run = nullptr;
ConnectMgr::PvhFreeFunction ConnectMgr::sm_pvh_free = nullptr;

namespace {

// Verbose-log component of the client API.
constexpr CUST_LOG_COMPONENT kConnectMgrLogComponent = 13;

// Wait and timer-list failures are logged once per process.
std::atomic<bool> s_connectLoopFailureLogged{false};

}  // namespace

ConnectMgr::ConnectMgr(IConnectMgrHost& api, AgentIfc& agent, const Timings& timings)
    : m_timings(timings),
      m_api(api),
      m_agentIfc(agent),
      m_connectPromptInfo(""),
      m_executionContext(CExecutionContext::INSTANCE_ID_CONNECT_THREAD)
{
    // The reader has to exist before the answer builder, whose constructor argument dereferences
    // m_formReader. The helpers receive this object while its constructor is still running.
    m_formReader = std::make_unique<GatewayFormReader>(*this);
    m_answerBuilder = std::make_unique<GatewayAnswerBuilder>(m_api, m_agentIfc, m_aggAuth, *m_formReader);
    m_clientCertChoice = std::make_unique<ClientCertChoice>(*this);
    m_certLocalRequests = std::make_unique<CertLocalRequests>(*this);
    m_certEnrollmentAdvice = std::make_unique<CertEnrollmentAdvice>(*this);
    m_ikev2Relay = std::make_unique<Ikev2AuthRelay>(*this);
    m_attemptEnd = std::make_unique<AttemptEnd>(*this);
    m_pSDIMgr = std::make_unique<SDIMgr>(static_cast<ISDIMgrHost&>(*this));
    (void)m_threadStartedEvent.create();
    m_notifyConnectResponse.valid = false;

    // Without an execution context there is no timer list to build on: both timers stay null, and
    // timerList answers null from then on.
    if (!m_executionContext) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CExecutionContext::acquireInstance",
                            EXECUTIONCONTEXT_ERROR_NO_INSTANCE);
        return;
    }
    m_pSsoStatusPollTimer = makeTimer(SSO_STATUS_POLL_TIMER_ID);
    m_pAuthIdleTimer = makeTimer(AUTH_IDLE_TIMER_ID);
}

// Builds a timer on the execution context's list with this object as its callback.
// m_executionContext must be held, since it is dereferenced here without a test; the constructor
// calls this only after checking it. A failing rc is logged and the timer object is still
// returned.
std::unique_ptr<CTimer> ConnectMgr::makeTimer(unsigned long id)
{
    long rc = 0;
    auto timer = std::make_unique<CTimer>(rc, &m_executionContext->GetTimerList(), static_cast<ITimerCB*>(this),
                                          nullptr, id);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTimer::CTimer", rc);
    }
    return timer;
}

ConnectMgr::~ConnectMgr()
{
    m_pConnectIfc.reset();
    m_pSDIMgr.reset();
    if (sm_PVHMod != nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Unloading PVH DLL for dealloc.");
        (void)PostureLauncher::unloadLibrary(*this, "Deallocating");
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Done unloading PVH DLL for dealloc.");
    }
    // Both timers were built on the timer list of the execution context, so they are destroyed
    // before Release gives that context up.
    m_pSsoStatusPollTimer.reset();
    {
        CManualLockGuard guard(m_managerLock);
        m_pAuthIdleTimer.reset();
        m_cachedIpcMessages.clear();
    }
    m_executionContext.Release();
}

// ---- Connect events ----

void ConnectMgr::activateConnectEvent(ConnectEventId id)
{
    queueConnectEvent(id);
}

bool ConnectMgr::queueConnectEvent(ConnectEventId id)
{
    return queueConnectEvent(id, attemptInHand());
}

bool ConnectMgr::queueConnectEvent(ConnectEventId id, uint64_t attempt)
{
    if (id == ConnectEventAuthCancelled) {
        // The connect thread may be inside a wait: a cancellation ends it, and the queued
        // cancellation runs once the wait has returned.
        releaseWaitsForCancellation(attempt);
    }
    return m_connectEvents.push(id, attempt);
}

ConnectMgr::ConnectEventId ConnectMgr::getNextConnectEventId()
{
    return m_connectEvents.pop().id;
}

bool ConnectMgr::hasConnectEvent()
{
    return !m_connectEvents.empty();
}

long ConnectMgr::createConnectEvent()
{
    return m_connectEvents.open();
}

// The waits are released before the stop is queued: a handler blocked in one of them would keep
// the connect thread from getting back to the queue, and the stop would sit there until the wait
// ran out by itself.
void ConnectMgr::stopEventLoop()
{
    releaseWaits();
    activateConnectEvent(ConnectEventStop);
}

void ConnectMgr::releaseWaits()
{
    // The mark makes a wait that begins after this call end at once; the signals release
    // the waits already under way.
    m_stopRequested = true;
    // Which wait is under way is not known here, so the pause, the tunnel initiation and the user
    // response are all signalled.
    setCancelWaitEvent();
    activateTunnelInitiationCompletionEvent();
    activateUserResponseEvent();
}

void ConnectMgr::releaseWaitsForCancellation(uint64_t attempt)
{
    {
        // Tested and marked in one step with connectRequest's beginning of the next attempt.
        CManualLockGuard guard(m_managerLock);
        // A late cancellation of an older attempt must not cut short the waits of its successor.
        // Its id is still queued by the caller, and runQueuedCancellation then settles it as a
        // replaced attempt.
        if (attempt != m_attempts.latest()) {
            return;
        }
        m_cancelWaitRequested = true;
    }
    setCancelWaitEvent();
    activateTunnelInitiationCompletionEvent();
    activateUserResponseEvent();
}

void ConnectMgr::setCancelWaitEvent()
{
    m_pause.wake();
}

void ConnectMgr::activateUserResponseEvent()
{
    m_userResponseEvent.signal();
}

long ConnectMgr::activateTunnelInitiationCompletionEvent()
{
    return m_tunnelInitEvent.signal(true);
}

// ---- State accessors ----

bool ConnectMgr::isConnectRequestActive()
{
    return m_attempts.isRequestActive();
}

void ConnectMgr::setConnectRequestActive(bool active)
{
    if (!active) {
        // An attempt's steps end its own request only, never a newer one accepted meanwhile.
        m_attempts.endRequest(attemptInHand());
        return;
    }
    // Arming a request again also drops the mark of an earlier cancellation, which would otherwise
    // still stand against the new request. m_stopRequested is left as it is, so a stop outlasts
    // any re-arming.
    m_attempts.rearmRequest();
    m_cancelWaitRequested = false;
}

bool ConnectMgr::isAuthCancelled()
{
    return m_attempts.isCancelled();
}

bool ConnectMgr::isLastConnectType(ConnectPromptType type)
{
    CManualLockGuard guard(m_promptTypeLock);
    return m_lastConnectType == type;
}

bool ConnectMgr::isAggAuthEnabled() const
{
    return m_aggAuthEnabled.load();
}

void ConnectMgr::setAggAuthFlag(const std::string& flag)
{
    m_aggAuth.m_aggAuthFlag = flag;
    // Keeps the atomic in step with the string: an empty flag means disabled, anything else
    // enabled. isAggAuthEnabled can then answer without reading the string.
    m_aggAuthEnabled = !flag.empty();
}

bool ConnectMgr::isQuarantinedReconnect()
{
    return m_quarantinedReconnect.load();
}

void ConnectMgr::SetQuarantinedReconnect(bool reconnect)
{
    m_quarantinedReconnect = reconnect;
}

bool ConnectMgr::isIpcMsgQueueEmpty()
{
    CManualLockGuard guard(m_managerLock);
    return m_cachedIpcMessages.empty();
}

long ConnectMgr::processCachedIpcMessages()
{
    // Takes one message per call, oldest first, so three cached messages need three
    // ConnectEventCachedIpcMessage ids. The message is moved out under the lock and processed
    // after the lock is released; a slow handler therefore does not hold up addIpcMessage on
    // another thread, and the message is destroyed when this call returns.
    CIpcMessagePtr owned;
    {
        CManualLockGuard guard(m_managerLock);
        if (!m_cachedIpcMessages.empty()) {
            owned = std::move(m_cachedIpcMessages.front());
            m_cachedIpcMessages.pop_front();
        }
    }
    if (!owned) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING,
                      "ConnectMgr processIpcMessages: no messages to be processed");
        return GLOBAL_ERROR_NULL_POINTER;
    }
    const long rc = processIpcMessage(*owned);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::processIpcMessage", rc);
    }
    return rc;
}

int ConnectMgr::getConnectionType()
{
    CManualLockGuard guard(m_managerLock);
    return m_connectionType;
}

void ConnectMgr::setConnectionType(int type)
{
    CManualLockGuard guard(m_managerLock);
    m_connectionType = type;
}

long ConnectMgr::resetConnectMgr()
{
    // For IKEv2 the agent is told to disconnect before the type is reset. The type goes to none
    // even when that call fails, and the failure is reported as CONNECTMGR_ERROR_UNKNOWN; the
    // other types need no agent call and answer 0.
    if (getConnectionType() == CONNECTION_TYPE_IKEV2) {
        const bool disconnected = m_agentIfc.disconnect();
        setConnectionType(CONNECTION_TYPE_NONE);
        return disconnected ? 0 : CONNECTMGR_ERROR_UNKNOWN;
    }
    setConnectionType(CONNECTION_TYPE_NONE);
    return 0;
}

void ConnectMgr::cleanAfterConnect()
{
    // Clearing the flag makes the agent request go out once per connection made through the agent;
    // a repeated call only clears the authentication data again.
    if (m_connectedViaAgent) {
        m_agentIfc.sendAgentConnectIfcRequest(static_cast<AgentConnectRequestType>(2));
        m_connectedViaAgent = false;
    }
    m_connectIfcData.clearAggAuthData();
}

std::string ConnectMgr::getInvokedByCode()
{
    // The first matching mode wins, so start-before-logon takes precedence over a GUI or CLI mode
    // set at the same time. With none of the three set the answer is "mc".
    if (m_api.isOperatingMode(OM_START_BEFORE_LOGON)) {
        return "vg";
    }
    if (m_api.isOperatingMode(OM_GUI)) {
        return "gc";
    }
    if (m_api.isOperatingMode(OM_CLI)) {
        return "tc";
    }
    return "mc";
}

void ConnectMgr::freePvhApi(const std::string& reason)
{
    CManualLockGuard guard(m_postureLock);
    // Frees at most once per initialisation: the flag is tested and cleared under m_postureLock
    // before sm_pvh_free runs, so a second caller returns here. Handlers can thus call this at the
    // start of an attempt, on a group change and on a disconnect without knowing whether anything
    // was set up.
    if (!m_connectIfcData.isPvhApiInitialized() || sm_PVHMod == nullptr || sm_pvh_free == nullptr) {
        return;
    }
    if (reason.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Freeing PVH.");
    } else {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Freeing PVH: %s", reason.c_str());
    }
    m_connectIfcData.clearPvhApiInitialized();
    sm_pvh_free();
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Done freeing PVH.");
}

std::map<unsigned int, unsigned int>& ConnectMgr::createCertConfirmEnumMap()
{
    // Maps single-bit values to consecutive indexes. Up to 512 the index equals the bit position
    // (8 is bit 3 and gives 3), but 1024 and 2048 have no entry, so 4096, which is bit 12, gives
    // 10. An index can therefore not be computed by counting bits. sm_certConfirmEnumMap is a copy
    // of this map, so changing one does not change the other.
    static std::map<unsigned int, unsigned int> map = {
        {1, 0},   {2, 1},   {4, 2},    {8, 3},     {16, 4},   {32, 5},
        {64, 6},  {128, 7}, {256, 8},  {512, 9},   {4096, 10}, {8192, 11},
    };
    return map;
}

// ---- Agent messages for the connect thread ----

long ConnectMgr::SetInboundIpcMessage(CIpcMessage* message, bool queue)
{
    if (message == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "ConnectMgr SetInboundIpcMessage: pIpcMessage set to NULL");
        return GLOBAL_ERROR_NULL_POINTER;
    }
    const IPC_MESSAGE_ID id = message->getId();
    // The two downloader argument requests are processed on the calling thread even when the
    // caller asks for queueing. Any other id with queue set is copied for the connect thread, so
    // the caller keeps its own message in both cases.
    if (!queue || id == IPC_MESSAGE_ID_DOWNLOADER_ARGS_REQUEST || id == IPC_MESSAGE_ID_DOWNLOADER_ARGS_REQUEST_ALT) {
        const long rc = processIpcMessage(*message);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::processIpcMessage", rc);
        }
        return rc;
    }
    const long rc = addIpcMessage(*message);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr addIpcMessage", rc);
    }
    return rc;
}

long ConnectMgr::addIpcMessage(const CIpcMessage& message)
{
    CIpcMessage* raw = nullptr;
    const long rc = message.copyIpcMessage(raw);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CIpcMessage::copyIpcMessage", rc);
        return rc;
    }
    // From here on the smart pointer owns the copy, so it is freed if it does not reach the list.
    // Copying before the lock is taken keeps the locked part down to the list, the counter and the
    // push.
    CIpcMessagePtr copy(raw);
    CManualLockGuard guard(m_managerLock);
    if (!m_cachedIpcMessages.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "adding IPC message to queue that already has %u element(s)",
                      static_cast<unsigned int>(m_cachedIpcMessages.size()));
    }
    m_cachedIpcMessages.push_back(std::move(copy));
    // Decided under the lock the thread's start takes too, so that each message gets its id
    // exactly once: now, or when the connect thread starts serving.
    if (!m_connectEvents.isOpen() || !m_connectEvents.push(ConnectEventCachedIpcMessage, m_attempts.latest())) {
        // Counts the messages cached without an id, a debt that announceQueuedIpcMessages pays off
        // once the queue is open. Two messages that arrive before the thread starts leave 2 here
        // and get two ids from run.
        ++m_unannouncedIpcMessages;
    }
    return 0;
}

void ConnectMgr::announceQueuedIpcMessages()
{
    CManualLockGuard guard(m_managerLock);
    // The count drops only after a successful push, because the early return skips the decrement.
    // With 3 outstanding and the second push refused, 2 remain for a later call.
    for (; m_unannouncedIpcMessages > 0; --m_unannouncedIpcMessages) {
        if (!m_connectEvents.push(ConnectEventCachedIpcMessage, m_attempts.latest())) {
            return;
        }
    }
}

// Runs on whichever thread calls it: the connect thread for cached messages, the caller of
// SetInboundIpcMessage for immediate ones. An id without a case is logged and answered with
// GLOBAL_ERROR_UNEXPECTED.
long ConnectMgr::processIpcMessage(CIpcMessage& message)
{
    const unsigned int id = static_cast<unsigned int>(message.getId());
    long rc = 0;
    switch (id) {
    case IPC_MESSAGE_ID_USER_AUTHENTICATION:
        rc = processUserAuthenticationIpcMessage(message);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_INFO, "ConnectMgr::processUserAuthenticationIpcMessage", rc);
        }
        return rc;
    case IPC_MESSAGE_ID_DOWNLOADER_ARGS_REQUEST:
    case IPC_MESSAGE_ID_DOWNLOADER_ARGS_REQUEST_ALT:
        rc = m_downloader.processDnldrArgsRequest(message);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_INFO, "ConnectMgr::processDnldrArgsRequest", rc);
        }
        return rc;
    case IPC_MESSAGE_ID_REDIRECT:
        rc = processRedirectIpcMessage(message);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_INFO, "ConnectMgr::processRedirectIpcMessage", rc);
        }
        return rc;
    case IPC_MESSAGE_ID_CERT_EXPIRY_WARNING:
        rc = processWarnCertExpiryIpcMessage(message);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::processWarnCertExpiryIpcMessage", rc);
        }
        return rc;
    default:
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING,
                      "ConnectMgr processIpcMessage: asked to handle it does not know about 0x%08x", id);
        return GLOBAL_ERROR_UNEXPECTED;
    }
}

// ---- ISDIMgrHost ----

void ConnectMgr::notice(const std::string& text, MessageType type, bool sensitive)
{
    m_api.notice(text, type, false, false, false, sensitive);
}

long ConnectMgr::getUserPreferences(std::shared_ptr<UserPreferences>& out)
{
    // The out parameter is assigned in either case, so with the error code it holds null and not
    // its former value.
    out = m_api.getUserPreferences();
    return out != nullptr ? 0 : PREFERENCEMGR_ERROR_NO_INSTANCE;
}

long ConnectMgr::getRSASecurIDIntegration(std::string& value)
{
    CInstanceSmartPtr<PreferenceMgr> prefs;
    if (!prefs) {
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    return prefs->getPreferenceValue(RSASecurIDIntegration, value);
}

// ---- The connect thread ----

bool ConnectMgr::isOnConnectThread() const
{
    // Once run has reset the stored id to a default one, which no running thread has, this answers
    // false on every thread.
    return m_connectThreadId.load() == std::this_thread::get_id();
}

void ConnectMgr::takePostedWork()
{
    startPostedTimers();
    std::unique_ptr<ProxyIfc> proxy;
    {
        CManualLockGuard guard(m_managerLock);
        // Moving the pointer out empties the slot, so a posted proxy is taken once. The record is
        // updated after the lock is released, which keeps setProxy out of the locked part.
        proxy = std::move(m_postedProxy);
    }
    if (proxy) {
        m_connectIfcData.setProxy(proxy.release());  // the record owns it from here on
    }
}

void ConnectMgr::startPostedTimers()
{
    // Zero means that nothing is posted, so a prompt type travels as its value plus one: type 0
    // arrives as 1 and is turned back into 0 below. The exchange reads and clears in one step, so
    // a post starts the timer once even though this is called before every wait and every
    // dispatch.
    const unsigned int posted = m_postedAuthIdlePrompt.exchange(0);
    if (posted != 0) {
        startAuthIdleTimer(static_cast<ConnectPromptType>(posted - 1));
    }
}

void ConnectMgr::run()
{
    // A stop that came before this thread started stays: the loop below then never serves.
    CAPPLOG_VERBOSE(Logging::IMPORTANCE_INFO, kConnectMgrLogComponent, 3, "ConnectMgr thread ID '%d'",
                    static_cast<int>(gettid()));
    m_connectThreadId = std::this_thread::get_id();

    const long rc = createConnectEvent();
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::createConnectEvent", rc);
        return;
    }
    // Messages of the agent that came before the thread could take their ids.
    announceQueuedIpcMessages();
    // The queue is opened before the start is announced, so a thread that waits for this signal
    // finds it accepting ids. The mark is read as well because a stop pushed before the opening
    // was refused and left nothing but the mark.
    bool stop = !announceThreadStarted() || m_stopRequested.load();
    m_serving = true;
    // When the agent's IPC thread is not running the loop is skipped, but the log-out and the
    // closing of the queue below still take place.
    if (m_agentIfc.IsIpcThreadRunning()) {
        while (!stop && serveOnePass(stop)) {
        }
    }
    m_serving = false;
    // Done while the queue is still open and the thread id is still set, so ids queued during the
    // log-out are accepted and isOnConnectThread still answers true.
    m_attemptEnd->logOutLeftOpen();
    // The connect event is replaced or deleted only on this thread.
    m_connectEvents.close();
    m_connectThreadId = std::thread::id();
}

bool ConnectMgr::announceThreadStarted()
{
    if (!m_threadStartedEvent.exists()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Can't set thread start event");
        return false;
    }
    // A failed signal counts the same as a missing event: run then serves nothing, since a thread
    // waiting for the start would not hear of it.
    return m_threadStartedEvent.signal(true) == 0;
}

CTimerList* ConnectMgr::timerList()
{
    return m_executionContext ? &m_executionContext->GetTimerList() : nullptr;
}

unsigned int ConnectMgr::nextWaitMs()
{
    // The wait is the shorter of the configured slice and the time to the next timer. With a slice
    // of 1000 ms, a timer due in 250 ms gives 250 and one due in 5000 ms gives 1000. Without a
    // timer list, or when its query fails, the slice stands.
    unsigned long waitMs = m_timings.eventWaitSliceMs;
    if (CTimerList* timers = timerList()) {
        unsigned long toExpiry = 0;
        const long rc = timers->TimeToExpired(toExpiry);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_WARNING, "CTimerList::TimeToExpired", rc,
                                  "Defaulting to %d ms event wait", static_cast<int>(m_timings.eventWaitSliceMs));
        } else if (toExpiry < waitMs) {
            waitMs = toExpiry;
        }
    }
    return static_cast<unsigned int>(waitMs);
}

bool ConnectMgr::serveOnePass(bool& stop)
{
    // Posted timers have to be started before nextWaitMs is evaluated, or the wait would be worked
    // out without them and could run past their expiry.
    takePostedWork();
    const long waitRc = m_connectEvents.wait(nextWaitMs());
    // The queue is examined whatever the wait returned. While the agent is not connected nothing
    // is dispatched and the ids stay queued for a later pass. A failed wait is worth logging only
    // if there turned out to be work it should have reported.
    const bool handled = m_agentIfc.isConnectedToAgent() && dispatchQueued(stop);
    if (waitRc != 0 && handled && !s_connectLoopFailureLogged.exchange(true)) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_WARNING, "CCEvent::WaitEvent", waitRc,
                              "wait on event failed when event available.");
    }
    // Timers are checked on every pass, also when the agent is not connected and nothing was
    // dispatched.
    if (CTimerList* timers = timerList()) {
        const long rc = timers->CheckExpired();
        if (rc != 0 && !s_connectLoopFailureLogged.exchange(true)) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "CTimerList::CheckExpired", rc);
        }
    }
    if (!m_agentIfc.IsIpcThreadRunning()) {
        return false;
    }
    // A stop asked for after the agent link went down is not dispatched: it must still end
    // the loop now rather than after the wait slice.
    return !(m_stopRequested.load() && !m_agentIfc.isConnectedToAgent());
}

bool ConnectMgr::dispatchQueued(bool& stop)
{
    const bool stoppedBefore = stop;
    bool handled = false;
    // Testing and popping take the queue's lock separately. That is enough because entries are
    // removed only on this thread: others can add one in between, but cannot take away the one
    // just seen.
    while (!stop && hasConnectEvent()) {
        dispatchNext(m_connectEvents.pop(), stop);
        handled = true;
    }
    if (stop && !stoppedBefore) {
        // After a stop exactly the ids queued before it are handled: a handler that keeps
        // queueing work must not hold the thread, and an id it queues (a cancellation goes
        // to the front) must not take the place of one queued earlier.
        for (const ConnectEventQueue::Entry& entry : m_connectEvents.takeAll()) {
            // With Stop, Connect and UserResponse queued, the loop above pops the Stop and the
            // other two are taken here. An id queued by the Connect handler lands in the emptied
            // queue and is not run.
            dispatchNext(entry, stop);
        }
    }
    return handled;
}

void ConnectMgr::dispatchNext(const ConnectEventQueue::Entry& entry, bool& stop)
{
    // The agent state is read once, before the posted work is taken, and the handler judges by
    // this reading even if the state changes while it runs.
    const STATE agentState = m_agentIfc.getCurrentState();
    // Work posted before the id was queued is in place before the id is handled.
    takePostedWork();
    // What the handler queues or reports belongs to the attempt of this id.
    m_attempts.handling(entry.attempt);
    dispatchConnectEvent(entry.id, entry.attempt, agentState, stop);
}

void ConnectMgr::dispatchConnectEvent(ConnectEventId id, uint64_t attempt, STATE agentState, bool& stop)
{
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Handling connect event %u", static_cast<unsigned int>(id));
    switch (id) {
    case ConnectEventConnect:
        handleConnectEvent(attempt, agentState);
        break;
    case ConnectEventUserResponse:
        handleUserResponseEvent(attempt, agentState);
        break;
    case ConnectEventDisconnected:
        handleDisconnectedEvent(attempt);
        break;
    case ConnectEventStop:
        stop = true;
        break;
    case ConnectEventCachedIpcMessage:
        // Tested first so that an id without a message passes quietly; processCachedIpcMessages
        // would log a warning and return an error for it.
        if (!isIpcMsgQueueEmpty()) {
            processCachedIpcMessages();
        }
        break;
    case ConnectEventAuthCancelled:
        runQueuedCancellation(attempt);
        break;
    case ConnectEventNextIkev2BackupHost:
        handleBackupHostEvent();
        break;
    case ConnectEventTunnelGroupChanged:
        handleTunnelGroupChangedEvent(attempt, agentState);
        break;
    case ConnectEventResendAuthPoll:
        pollSsoStatus(attempt);
        break;
    default:
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unknown event id.");
        break;
    }
}

void ConnectMgr::handleConnectEvent(uint64_t attempt, STATE agentState)
{
    if (attempt != currentAttempt()) {
        // A newer request replaced this one before it started (after a cancellation).
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Connect request %llu was replaced by a newer one before it started.",
                      static_cast<unsigned long long>(attempt));
        return;
    }
    if (agentState != STATE_DISCONNECTED) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Connect event encountered in unexpected state: %d",
                      static_cast<int>(agentState));
        return;
    }
    // The attempt number alone does not settle the matter: a request cancelled while its id was
    // queued can still be the current attempt, and only this flag shows that it has ended.
    if (!isConnectRequestActive()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "\"Connect request active\" flag is no longer set, skip processing of "
                                                "pending connect request.");
        return;
    }
    // What an earlier attempt left initialised is freed before initiateConnect can set it up anew.
    freePvhApi("Connection attempt started");
    const long rc = initiateConnect(getConnectHost(), true);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::initiateConnect", rc);
    }
}

void ConnectMgr::handleUserResponseEvent(uint64_t attempt, STATE agentState)
{
    if (agentState != STATE_AUTHENTICATING && agentState != STATE_DISCONNECTED) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "User response event encountered in unexpected state: %d",
                      static_cast<int>(agentState));
        return;
    }
    // The answer is copied before the stored password data is reset, or there would be nothing to
    // send. Both steps come before the attempt test, so that an answer about to be dropped does
    // not leave its passwords in the API's prompt info.
    ConnectPromptInfo answered = m_api.getConnectPromptInfo();
    m_api.resetConnectPromptPasswordData();
    if (isAttemptOver(attempt)) {
        m_attemptEnd->dropAnswer(answered, attempt);
        return;
    }
    sendResponse(answered, false);
    // The local copy still holds the password data after sending and is cleared here, before it
    // goes out of scope.
    answered.clearPasswordData();
}

void ConnectMgr::handleBackupHostEvent()
{
    if (!hasBackupServers()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Backup server event set with no backup servers");
        return;
    }
    const long rc = connectToNextIkev2BackupHost();
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::connectToNextIkev2BackupHost", rc);
    }
}

void ConnectMgr::handleTunnelGroupChangedEvent(uint64_t attempt, STATE agentState)
{
    // An IKEv2 change only sends the agent a new document: the running attempt stays.
    std::string ikev2Group;
    (void)takeSslGroupRestart();
    // A pending IKEv2 group goes to the agent and ends the handler here. Without one the change
    // means a fresh initiateConnect, and the checks below demand in turn that the attempt is
    // current, the connection is not IKEv2, the agent is disconnected or authenticating, and the
    // request is still active.
    if (takePendingIkev2Group(ikev2Group)) {
        if (isAttemptOver(attempt)) {
            // A cancellation came after the change: nothing more of the attempt goes out.
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Tunnel group change dropped: its attempt was cancelled.");
            return;
        }
        sendIkev2TunnelGroup(ikev2Group);
        return;
    }
    if (attempt != currentAttempt()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Tunnel group change dropped: its attempt was replaced.");
        return;
    }
    if (getConnectionType() == CONNECTION_TYPE_IKEV2) {
        // A restart always leaves the IKEv2 connection first (connectRequest): this one has
        // no change left to carry.
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Tunnel group change already sent to the agent.");
        return;
    }
    if (agentState != STATE_DISCONNECTED && agentState != STATE_AUTHENTICATING) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Change tunnel group event encountered in unexpected state: %d",
                      static_cast<int>(agentState));
        return;
    }
    if (!isConnectRequestActive()) {
        // A cancellation came after the change: it wins.
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "\"Connect request active\" flag is no longer set, skip processing of "
                                                "tunnel group change.");
        return;
    }
    freePvhApi("Tunnel group changed");
    const long rc = initiateConnect(getConnectHost(), false);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::initiateConnect", rc);
    }
}

void ConnectMgr::handleDisconnectedEvent(uint64_t attempt)
{
    if (attempt != currentAttempt()) {
        // The report ended an attempt that a newer request has replaced since: the clean-up
        // settles that one and leaves the newer one alone.
        m_attemptEnd->endReplaced(attempt);
        return;
    }
    // The ended attempt is settled and cancelled before a quarantined reconnect asks for a new
    // one; the other way round, the clean-up could reach the new request.
    m_attemptEnd->settleDisconnectedRecord();
    m_attemptEnd->cancelAfterDisconnected(attempt);
    // The exchange clears the flag as it reads it, so one request to reconnect leads to one
    // reconnect and a later disconnect does not repeat it.
    if (m_quarantinedReconnect.exchange(false)) {
        m_api.notice("Reconnecting...", MSG_INFO, false, false, false, false);
        if (!connectRequest(getConnectHost(), m_api.isUsingEventModel(), false)) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "ConnectMgr::connectRequest() failed to reconnect");
        }
    }
    freePvhApi("DISCONNECTED state received");
}

void ConnectMgr::runQueuedCancellation(uint64_t attempt)
{
    if (attempt != currentAttempt()) {
        m_attemptEnd->endReplaced(attempt);
        return;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Authentication cancelled");
    dropSsoDataWithoutSession();
    // Worked out before the poll is stopped and the request ended below: afterwards the request
    // would no longer count as active and the expiry would go unnoticed.
    const bool ssoPollTimeOver = isLastConnectType(LEGACY_SSO) && isConnectRequestActive() &&
                                 m_connectIfcData.isSsoAuthPollTimeExpired();
    stopSsoPoll();
    setConnectRequestActive(false);
    const long told = logOutAttempt(true);

    const ConnectPromptInfo current = m_api.getConnectPromptInfo();
    // A cancelled prompt is announced in any case. An attempt marked as cancelled is announced
    // unless its SSO poll time ran out: with the time over and the prompt not cancelled, announce
    // is false although isAuthCancelled answers true.
    const bool announce = current.isCanceled() || (isAuthCancelled() && !ssoPollTimeOver);
    m_api.setState(DISCONNECTED, m_api.getCurrentState(), VPNSS_NORMAL, announce, false);
    m_usePrimaryAddress = true;

    abandonAttempt();
    // A nonzero result of the log-out leaves the idle timer uncancelled; the state change and
    // abandonAttempt have already happened by then.
    if (told != 0) {
        return;
    }
    cancelAuthIdleTimer();
}

// ---- Group change and IKEv2 backup hosts ----

void ConnectMgr::setConnectGroup(const std::string& group)
{
    CManualLockGuard guard(m_managerLock);
    m_connectGroup = group;
}

long ConnectMgr::connectToNextIkev2BackupHost()
{
    // Without the event model the fail-over runs on the request thread (or on the thread
    // whose host was refused, which holds the turn already): it waits for its turn with the
    // record. An attempt that ended meanwhile does not move on.
    std::optional<DialogueTurn::Scope> turn;
    if (!isOnConnectThread()) {
        // The scope sits in an optional declared outside this block, so the turn is kept until the
        // function returns and covers the change of host as well as the connect itself.
        turn.emplace(m_turn, attemptInHand());
    }
    // Asked after the turn has been obtained, since the attempt may have ended during the wait for
    // it. The answer is 0 because an ended attempt is not a failed connect.
    if (!mayGoOut()) {
        return 0;
    }
    // The requested connect host stays; the attempt record and the current host move on.
    const std::string backup = getNextBackupServer();
    // Has to come before setHost, which replaces the host passed here as the one being left.
    showBackupServerAttemptMsg(m_connectIfcData.getHost(), backup);
    m_connectIfcData.setHost(backup);
    setConnectHostCurrent(backup);
    std::string group;
    std::string groupUrl;
    getGroupInfo(group, groupUrl, false);
    // An empty group leaves the parameters set earlier as they are.
    if (!group.empty()) {
        m_aggAuth.SetInitXMLParameters(group, groupUrl);
    }
    const long rc = connectIkev2(backup, true, true);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::connectIkev2", rc);
        // The result of the failure handling is only logged. Whatever it is, the state goes to
        // DISCONNECTED and the caller gets the code of the failed connect.
        const long failureRc = HandleConnectFailures(m_connectIfcData.getURL());
        if (failureRc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "ConnectMgr::HandleConnectFailures", failureRc);
        }
        m_api.setState(DISCONNECTED, m_api.getCurrentState(), VPNSS_NORMAL, false, false);
    }
    return rc;
}

bool ConnectMgr::hasPendingLocalRequest(unsigned int kind)
{
    // Without a local request the answer is false for any kind; the null test must come first
    // because the type is read through the pointer.
    return m_pLocalRequest != nullptr && m_pLocalRequest->getRequestType() == kind;
}
