// The IPC thread: life cycle, connection, negotiation, key exchange, back-off, the outgoing
// queue, the dispatch of agent messages and the handling of the agent's reports. See
// ApiIpc.h for the threads and locks.
#include "ipc/ApiIpc.h"

#include "common/CAppLog.h"
#include "common/CCEvent.h"
#include "common/CTimer.h"
#include "common/MsgCatalog.h"
#include "common/MsgWithArg.h"
#include "crypt/CObfuscationMgr.h"
#include "ipc/AgentIfc.h"
#include "ipc/CAcknowledge.h"
#include "ipc/CApiCommandTlv.h"
#include "ipc/CConnectFailureTlv.h"
#include "ipc/CIpcTransport.h"
#include "ipc/CKeyExchangeTLV.h"
#include "ipc/CLocalLAN.h"
#include "ipc/CPreferenceUpdateTlv.h"
#include "ipc/CProxyAuthentication.h"
#include "ipc/CSessionCommandTlv.h"
#include "ipc/CSessionInfoTlv.h"
#include "ipc/CStateTlv.h"
#include "ipc/CStatisticsTlv.h"
#include "ipc/CTerminateTlv.h"
#include "ipc/CUserMessageTlv.h"
#include "ipc/IAgentClientIfc.h"
#include "ipc/IAgentScriptingIfc.h"
#include "ipc/ProxyIfc.h"
#include "ipc/TlvStatus.h"
#include "net/URL.h"
#include "prefs/PreferenceMgr.h"

#include <algorithm>
#include <list>
#include <utility>
#include <pthread.h>
#include <vector>

namespace {

constexpr CUST_LOG_COMPONENT LOG_COMPONENT_SAML = 9;
constexpr CUST_LOG_COMPONENT LOG_COMPONENT_API = 13;
constexpr long SCRIPTINGMGR_ERROR_NO_INSTANCE = VPN_STATUS(StatusComponent::CSCRIPTINGMGR, 10);
// Handed to GetEncrKeyData in place of a key reference, in both the call that asks for the size
// and the call that copies, so the two calls ask for the same key.
constexpr unsigned int KEY_REF_NEWEST = 0xFFFFFFFF;
// Active-client policy bits of the negotiation answer.
constexpr unsigned int POLICY_TND = 0x1;
// The policy bits combine freely. An answer of 0x5 means trusted network detection mode and
// always-on are in force and the agent is not in FIPS mode. A clear FIPS bit is information too:
// it is compared with this process's own mode, not skipped.
constexpr unsigned int POLICY_FIPS = 0x2;
constexpr unsigned int POLICY_ALWAYS_ON = 0x4;
// Tested against the message type bitmap of another application, not against the policy word
// above. That it has the same value as POLICY_ALWAYS_ON has no meaning, so the two must not be
// merged.
constexpr unsigned int MASTER_ROLE_BIT = 0x4;
// Headend-selection reasons.
constexpr unsigned int AHS_REASON_AGENT_REQUEST = 1;
constexpr unsigned int AHS_REASON_NETWORK_CHANGE = 5;
// Exit codes handed to exitNotice for the two ends of a start-before-logon run: the bypass goes
// through m_exitCode and the deferred exit, the established tunnel straight from processStateTlv.
constexpr int EXIT_CODE_SBL_BYPASS = 100001;
constexpr int EXIT_CODE_SBL_ESTABLISHED = 100002;

const char* const TEXT_UNABLE_TO_CONTACT = "Unable to contact the VPN service.";
// The four reattach texts form two pairs. m_hasConnected picks "Lost connection" once a link has
// been up and "No connection" before that; the "failed" form follows when the attempt ends in
// another back-off.
const char* const TEXT_LOST_REATTACHING = "Lost connection to VPN service. Reattaching...";
const char* const TEXT_NO_CONN_REATTACHING = "No connection to VPN service. Reattaching...";
const char* const TEXT_LOST_REATTACH_FAILED = "Lost connection to VPN service. Reattach failed.";
const char* const TEXT_NO_CONN_REATTACH_FAILED = "No connection to VPN service. Reattach failed.";
const char* const TEXT_FIPS_MISMATCH =
    "The GUI and Agent Processes are not both in FIPS Mode.  Restarting your device may fix this issue.";
// Stands in for a message part or argument that could not be read, so that the rest of the message
// is still shown and later arguments keep their positions.
const char* const TEXT_MISSING_VALUE = "(missing value)";

const char* enabledText(bool on)
{
    return on ? "ENABLED" : "DISABLED";
}

// Whole milliseconds until the deadline, cut towards zero and held at 0: with 0.9 ms left the
// answer is 0, and so it is long after the deadline. Callers cast the result to unsigned long,
// where a negative number would turn into a huge wait. The steady clock keeps a change of the wall
// clock from stretching or cutting the wait.
long millisecondsLeft(std::chrono::steady_clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<long>(left.count()) : 0;
}

// Text and handling of a termination reason.
enum class TerminateHandling { DeferredExit, ImmediateExit, FailureAndReconnect };
// Returned by value. The text points at a string literal, so a copy stays valid for as long as the
// process runs.
struct TerminateRule
{
    const char* text;
    // Tells processTerminate what to do: a deferred exit is handed to the thread loop, which
    // honours the agent's delay; an immediate exit is told from inside the message callback; a
    // failure is reported and the link goes into the back-off to look for the service again.
    TerminateHandling handling;
};

// A reason without a case of its own, REASON_UNKNOWN included, is taken as a failure of the
// service, so the client reports it and tries to reattach. A message that cannot be unpacked does
// not get here; processTerminate has a rule of its own for it, which exits.
TerminateRule terminateRuleFor(CTerminateTlv::REASON_CODE reason)
{
    switch (reason) {
    case CTerminateTlv::REASON_SYSTEM_SHUTDOWN:
        return {"Exiting.  System shutting down.", TerminateHandling::DeferredExit};
    case CTerminateTlv::REASON_SERVICE_FAILURE:
        return {"The VPN service has failed. Contact your help desk.", TerminateHandling::FailureAndReconnect};
    case CTerminateTlv::REASON_SERVICE_STOPPED:
        return {"The VPN service was stopped", TerminateHandling::FailureAndReconnect};
    case CTerminateTlv::REASON_USER_LOGOFF:
        return {"Exiting.  User logging off.", TerminateHandling::DeferredExit};
    case CTerminateTlv::REASON_SOFTWARE_UPDATE:
        return {"Exiting.  Upgrade in progress.", TerminateHandling::DeferredExit};
    case CTerminateTlv::REASON_SOFTWARE_UNINSTALL:
        return {"Exiting.  Uninstall in progress.", TerminateHandling::DeferredExit};
    case CTerminateTlv::REASON_SBL_BYPASS:
        return {"Exiting. Bypassing start before logon.", TerminateHandling::DeferredExit};
    case CTerminateTlv::REASON_USER_TUNNEL_STARTED:
        return {"Exiting. User tunnel started.", TerminateHandling::ImmediateExit};
    default:
        return {"The VPN service shutdown for unspecified reason.", TerminateHandling::FailureAndReconnect};
    }
}

// The notice type of a user message, and whether the notice clears earlier ones first.
struct UserMessageRule
{
    MessageType type;
    // Passed on as the last argument of sendNotice. Of the types below, the plain error is the one
    // that sets it; connect and terminate errors leave earlier notices standing.
    bool clearFirst;
    // The message is dropped as soon as its type is known, before its text or arguments are read.
    bool ignored;
    // Marks the messages that pass through the pop-up suppression test in processUserMessage
    // before they are shown.
    bool connectionError;
};

// Maps the agent's type number to a notice. A type this table does not know becomes an information
// notice instead of being lost, so a message with an unreadable type, which the caller passes as
// 0, is still shown.
UserMessageRule userMessageRuleFor(unsigned int type)
{
    switch (type) {
    case USER_MESSAGE_TYPE_ERROR:
        return {MSG_ERROR, true, false, false};
    case USER_MESSAGE_TYPE_WARNING:
        return {MSG_WARNING, false, false, false};
    case USER_MESSAGE_TYPE_STATUS:
        return {MSG_STATUS, false, false, false};
    case USER_MESSAGE_TYPE_CONNECT_ERROR:
    case USER_MESSAGE_TYPE_TERMINATE_ERROR:
        return {MSG_ERROR, false, false, true};
    case USER_MESSAGE_TYPE_IGNORED:
        return {MSG_INFO, false, true, false};
    case USER_MESSAGE_TYPE_ALERT:
        return {MSG_ALERT, false, false, false};
    case USER_MESSAGE_TYPE_EPHEMERAL_ALERT:
        return {MSG_EPHEMERAL_ALERT, false, false, false};
    default:  // 0, 3 and every unknown type
        return {MSG_INFO, false, false, false};
    }
}

const char* yesNo(bool yes)
{
    return yes ? "YES" : "NO";
}

}  // namespace

// The process's scripting manager for one call, or a logged absence.
class ApiIpc::ScriptingCall
{
public:
    // The agent pointer is used without a test and must not be null; a null client or a null
    // manager is logged and leaves the object false. Test it before using the arrow, which has no
    // check of its own. The manager is borrowed, not owned, so keep the object to the block that
    // makes the calls.
    explicit ScriptingCall(AgentIfc* agent)
        : m_pScripting(agent->getClient() != nullptr ? agent->getClient()->getScriptingMgr() : nullptr)
    {
        if (m_pScripting == nullptr) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<ispScriptingMgr>",
                                SCRIPTINGMGR_ERROR_NO_INSTANCE);
        }
    }
    IAgentScriptingIfc* operator->() const { return m_pScripting; }
    explicit operator bool() const { return m_pScripting != nullptr; }

private:
    IAgentScriptingIfc* m_pScripting;
};

// ---------------------------------------------------------------------------------------
// Construction and destruction

ApiIpc::ApiIpc(long& result, AgentIfc* agent, bool fipsMode, const ApiIpcTimings& timings, unsigned short port)
    : m_context(CExecutionContext::INSTANCE_ID_IPC_THREAD),
      m_timings(timings),
      m_port(port),
      m_fipsMode(fipsMode),
      m_pAgent(agent),
      m_pendingProxyPrompt(""),
      m_lock(500)
{
    // Failures are reported through result, as a constructor has no return value. Each error
    // returns at once and leaves the members not yet made null, so the caller must look at result
    // before it uses the object. The destructor, terminateIpc, setTerminating and sendIpcMessage
    // cope with the null members they meet in such a half-made object.
    result = 0;
    if (!m_context) {
        result = EXECUTIONCONTEXT_ERROR_NO_INSTANCE;
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<CExecutionContext>", result);
        return;
    }
    if (agent == nullptr) {
        result = APIIPC_ERROR_NULL_POINTER;
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "AgentIfc", result);
        return;
    }
    long rc = 0;
    // Both timers hang on the context's timer list, which is why the context is checked first.
    // They call OnTimerExpired on this object from within a wait on the context, and the ID tells
    // them apart there.
    m_pTerminateTimer = std::make_unique<CTimer>(rc, &m_context->GetTimerList(), static_cast<ITimerCB*>(this),
                                                 nullptr, TERMINATE_TIMER_ID);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CTimer::CTimer", rc, "Terminate Timer");
        result = rc;
        return;
    }
    m_pInitIpcTimer = std::make_unique<CTimer>(rc, &m_context->GetTimerList(), static_cast<ITimerCB*>(this),
                                               nullptr, INIT_IPC_TIMER_ID);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CTimer::CTimer", rc, "InitIpcTimer");
        result = rc;
        return;
    }
    // Carries this object as its context, because the handler has no object of its own and needs
    // one to reach the queue.
    m_pSendEvent = std::make_unique<CCEvent>(rc, &m_context->GetEventList(), CCEvent::EVENT_TYPE_LIST,
                                             &ApiIpc::eventCallbackHandler, this, SEND_EVENT_VALUE, -1,
                                             CCEvent::EVENT_HANDLE_NONE, "Send IPC Event");
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CCEvent::CCEvent", rc, "Send IPC Event");
        result = rc;
        return;
    }
    // Has a null context on purpose: its callback does nothing. Its use is to make
    // WaitOnTimersAndEvents return, so that run() goes round its loop and sees that it has to end.
    m_pWakeEvent = std::make_unique<CCEvent>(rc, &m_context->GetEventList(), CCEvent::EVENT_TYPE_LIST,
                                             &ApiIpc::eventCallbackHandler, nullptr, WAKE_EVENT_VALUE, -1,
                                             CCEvent::EVENT_HANDLE_NONE, "Wake IPC Thread Event");
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CCEvent::CCEvent", rc, "Wake IPC Thread Event");
        result = rc;
        return;
    }
}

// Runs after the owner joined the thread (or when the thread never started).
ApiIpc::~ApiIpc()
{
    // The timers and events hold a raw pointer to this object and were built on the context's
    // lists. They are therefore destroyed here in the body, while the context and the other
    // members still exist, and not left to the order in which the members happen to be declared.
    m_obfuscationMgr.Release();
    m_pHeldHostSelection.reset();
    m_pTerminateTimer.reset();
    m_pInitIpcTimer.reset();
    m_pSendEvent.reset();
    m_pWakeEvent.reset();
    m_proxyRequests.clear();
    m_pTransport.reset();  // closes the socket without the closing exchange
    CManualLockGuard guard(m_lock);
    m_queue.clear();  // never written
}

void ApiIpc::initialize(const std::string& application, bool fullCapabilities, bool management,
                        unsigned int startBeforeLogon)
{
    // The full role wins over the management role: with both flags set the bitmap is BITMAP_FULL,
    // with neither it is BITMAP_UI_ONLY. All three values change under one lock because initIpc
    // copies them under the same lock and so gets a matching set. A change made while a link is up
    // takes effect at the next negotiation.
    CManualLockGuard guard(m_lock);
    m_bitmap = fullCapabilities ? BITMAP_FULL : (management ? BITMAP_MANAGEMENT : BITMAP_UI_ONLY);
    m_startBeforeLogon = startBeforeLogon;
    m_appName = application;
}

unsigned int ApiIpc::getBitmap()
{
    CManualLockGuard guard(m_lock);
    return m_bitmap;
}

// ---------------------------------------------------------------------------------------
// Thread body

long ApiIpc::Run()
{
    // The thread's result is 0 however the loop ended; failures are logged and told to the
    // application on the way.
    run();
    return 0;
}

// Runs on the attaching thread while the IPC thread is held in waitForLinkHandOver, so the two do
// not serve the link at the same time. The connection is made here with nested waits, which run
// the transport's callbacks on this thread.
void ApiIpc::runFirstAttempt()
{
    m_running.store(true);
    // The mirror starts as not yet known. The application is told so once the first attempt
    // is over without a state: told before the attempt, that report would sit in its queue
    // ahead of the agent's first state, and a client that takes its first state callback as
    // the answer would read "Unknown" for a tunnel that is up.
    m_pAgent->setCurrentState(STATE_UNDEFINED);
    m_pAgent->setCurrentSubState(VPNCON_SUBSTATE_NORMAL);

    long rc = initiateAgentConnection(true);
    // A started back-off timer is an expected outcome, not an error: the retry happens later, when
    // the timer expires in the IPC thread's wait.
    if (rc != 0 && rc != APIIPC_ERROR_INIT_IPC_TIMER_INITIATED) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ApiIpc::initiateAgentConnection", rc);
    }
    // A callback of the failed attempt may have left an action behind. It is carried out now, so
    // the state reported below is told after the link has been tidied up. After a success, run()
    // picks up whatever is left.
    if (rc != 0) {
        long deferred = processDeferredIpcCallbackAction();
        if (deferred != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "ApiIpc::processDeferredIpcCallbackAction", deferred);
        }
    }
    // Both tests are needed. A state message sets m_firstState, but the current state can also be
    // set without one, as an "incapable" answer does by reporting Disconnected; "Unknown" must not
    // overwrite that.
    if (!m_firstState.load() && m_pAgent->getCurrentState() == STATE_UNDEFINED) {
        m_pAgent->setState(STATE_UNDEFINED, VPNCON_SUBSTATE_NORMAL, true);
    }
    // From here on the IPC thread waits on the context: signals of this thread go through
    // the events' pipes.
    m_context->GetEventList().ReleaseWaiter();
}

void ApiIpc::run()
{
    CAPPLOG_VERBOSE(Logging::IMPORTANCE_INFO, LOG_COMPONENT_API, 3, "ApiIpc thread ID '%d'",
                    static_cast<int>(pthread_self()));
    // The attaching thread owns the link until its first attempt is over.
    m_pAgent->waitForLinkHandOver();
    // An action the attempt's last callbacks left is not kept waiting for the next event.
    long rc = processDeferredIpcCallbackAction();
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "ApiIpc::processDeferredIpcCallbackAction", rc);
    }
    for (;;) {
        // Tested before each wait, so a stop asked for before the first wait or during a callback
        // is seen without waiting again. The link is taken down here, on the thread that serves
        // it, before the loop is left.
        if (isTerminating()) {
            terminateIpc();
            break;
        }
        // The callbacks of timers, events and the transport run inside this call. Steps that must
        // not happen within a callback are left as flags or as a deferred action and are carried
        // out below, once the wait has returned.
        rc = m_context->WaitOnTimersAndEvents(CExecutionContext::INFINITE_WAIT, false);
        m_wakeUps.fetch_add(1);
        // A timeout is no failure, although the wait is meant to be without limit. Any other error
        // ends the thread: a wait that fails each time would otherwise make this loop spin.
        if (rc != 0 && rc != EVENT_ERROR_WAIT_TIMEOUT) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CEventList::WaitOnEvents", rc);
            // The thread cannot serve the link any more: end it, and say so.
            setTerminating(true);
            m_pAgent->sendFailureNotice(TEXT_UNABLE_TO_CONTACT, WMHR_AGENT_CONNECTION);
            continue;
        }
        // Left by processTerminate. The exchange clears the flag as it reads it, so one request
        // leads to one notice. A delay of 0 sets the terminating flag right here, and the loop
        // ends at its next turn; any other delay leaves the loop serving the link until the
        // terminate timer expires.
        if (m_exitNoticePending.exchange(false)) {
            rc = sendTerminationNotice(m_exitDelayMs, m_exitText, m_exitType, m_exitCode);
            if (rc != 0) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ApiIpc::sendTerminationNotice", rc);
            }
        }
        // At most one of the two is done per wake-up, and the marked next prompt goes first.
        if (m_offerNextProxyPrompt.exchange(false)) {
            offerFrontProxyPrompt();
        } else if (m_pAgent->isAgentRequestPending()) {
            m_pAgent->sendProxyPrompts(m_pendingProxyPrompt);
        }
        // Done last, when the transport's callbacks have returned: the action may destroy the
        // transport, which must not happen while one of its own calls is still on the stack.
        rc = processDeferredIpcCallbackAction();
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "ApiIpc::processDeferredIpcCallbackAction", rc);
        }
    }
    m_running.store(false);
}

void ApiIpc::setTerminating(bool terminating)
{
    {
        CManualLockGuard guard(m_lock);
        m_terminating.store(terminating);
    }
    // The flag is stored before the event is set, so the thread that wakes up finds it. In the
    // other order it could wake, see no change and go back to an endless wait. The lock is already
    // released here. The test covers an object whose constructor stopped before the event was
    // made.
    if (m_pWakeEvent) {
        long rc = m_pWakeEvent->SetEvent(false);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CCEvent::SetEvent", rc, "Wake IPC Thread Event");
        }
    }
}

// ---------------------------------------------------------------------------------------
// Connection

long ApiIpc::initiateAgentConnection(bool firstAttempt)
{
    // No "Reattaching" text on the first attempt, nor after the agent said that it was stopped:
    // the application has that notice already, and a warning at each back-off would bury it.
    // initIpc clears the mark once the agent can be reached again.
    if (!firstAttempt && !m_agentStopped.load()) {
        m_pAgent->sendNotice(m_hasConnected.load() ? TEXT_LOST_REATTACHING : TEXT_NO_CONN_REATTACHING, MSG_WARNING,
                             false);
    }
    long rc = connectToAgent();
    if (rc == 0) {
        return 0;
    }
    if (isTerminating()) {
        return rc;  // the owner stops the thread; nothing to tell
    }
    // The attempt failed but another one is already timed, so the application gets a warning and
    // not a failure.
    if (rc == APIIPC_ERROR_INIT_IPC_TIMER_INITIATED) {
        if (!m_agentStopped.load()) {
            m_pAgent->sendNotice(m_hasConnected.load() ? TEXT_LOST_REATTACH_FAILED : TEXT_NO_CONN_REATTACH_FAILED,
                                 MSG_WARNING, false);
        }
        return rc;
    }
    // What is left has no retry: a failed attempt of the management client, a timer that would not
    // start, an initial state that could not be requested, a wait that failed or a link that was
    // lost with no back-off running. The thread is told to end and the application gets the final
    // failure.
    setTerminating(true);
    m_pAgent->sendFailureNotice(TEXT_UNABLE_TO_CONTACT, WMHR_AGENT_CONNECTION);
    return rc;
}

long ApiIpc::connectToAgent()
{
    // Counts towards the back-off. After a success the count stands at 1, so a lost link first
    // waits backoffFor(1); the attempt after that raises it to 2, and if it fails the next wait is
    // backoffFor(2), and so on until a success sets it back to 1.
    ++m_attemptCount;
    long rc = initIpc();
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ApiIpc::initIpc", rc);
        // initIpc may have failed with a transport made but not connected, or connected but not
        // negotiated. It is closed here, on every path, before the decision whether to try again.
        terminateIpc();
        if (isTerminating() || getBitmap() == BITMAP_MANAGEMENT) {
            return rc;  // the management client makes no further attempt
        }
        long timerRc = startInitIpcTimer();
        if (timerRc == 0) {
            return APIIPC_ERROR_INIT_IPC_TIMER_INITIATED;
        }
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ApiIpc::startInitIpcTimer", timerRc);
        return rc;
    }

    // Set before the first state is known: from here a loss counts as a lost connection, even if
    // the state never arrives.
    m_hasConnected.store(true);
    m_pAgent->setConnectedToAgent(true);

    // The wait for the state has a time limit of its own and does not share what the negotiation
    // left over. The clock starts before the request is sent, so sending counts too.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_timings.firstStateTimeoutMs);
    if (!requestCurrentState()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to request initial VPN state from Agent");
        return APIIPC_ERROR_STATE_REQUEST_FAILED;
    }
    // Waits until processStateTlv has taken a state. Running out of time is not a failed
    // connection: the loop is left with a warning and the method still returns 0, and a state that
    // comes later is handled as the first one. The tests stand before the wait because the state
    // may have arrived already.
    for (;;) {
        if (m_firstState.load()) {
            break;
        }
        if (isTerminating() || millisecondsLeft(deadline) == 0) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Initial VPN state not received from Agent as expected.");
            break;
        }
        if (!m_connected.load()) {
            // The link broke while waiting (a deferred action took it down).
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Agent IPC connection lost while waiting for the initial VPN state");
            // A running timer shows that a deferred restart took the link down and that a retry is
            // on its way. Without one the link was taken down for good, and the caller must treat
            // the loss as final.
            return m_pInitIpcTimer->IsRunning() ? APIIPC_ERROR_INIT_IPC_TIMER_INITIATED : APIIPC_ERROR_UNEXPECTED;
        }
        rc = nestedEventWaitAndTimerCheck(static_cast<unsigned long>(millisecondsLeft(deadline)));
        if (rc != 0) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "ApiIpc::nestedEventWaitAndTimerCheck", rc,
                                  "Waiting for initial VPN state");
            return rc;
        }
    }

    // An outage begins in startInitIpcTimer and ends here, so the logged time spans all failed
    // attempts since the first and not just the last one.
    if (m_inOutage) {
        const auto outage = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                            m_outageStart);
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO,
                      "Re-established Agent IPC in %d attempt(s), Total IPC outage was %d seconds",
                      static_cast<int>(m_attemptCount), static_cast<int>(outage.count()));
    } else {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Established Agent IPC");
    }
    m_attemptCount = 1;
    m_inOutage = false;
    return 0;
}

long ApiIpc::initIpc()
{
    // Cleared before anything else, so a sender on another thread is refused while the old
    // transport is replaced, and waitForNegotiation cannot take an answer from the previous link
    // for one from the new link.
    m_connected.store(false);
    m_negotiationComplete.store(false);
    m_keysExchanged.store(false);

    // Made on the first attempt and kept for later ones; processKeyExchange needs it and gives up
    // without it. Another holder in the process may create the single instance between the test
    // and the call, in which case that one is acquired. If even that gives null, the original
    // error stands.
    if (!m_obfuscationMgr) {
        CSingletonObfuscationMgr* manager = nullptr;
        long rc = CSingletonObfuscationMgr::createSingletonInstance(manager, nullptr, 0, false);
        if (rc == OBFUSCATIONMGR_ERROR_ALREADY_INITIALIZED) {
            // Another holder made it meanwhile: share that one.
            manager = CSingletonObfuscationMgr::acquireInstance();
            rc = manager != nullptr ? 0 : rc;
        }
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CSingletonObfuscationMgr::createSingletonInstance", rc);
            return rc;
        }
        m_obfuscationMgr.Attach(manager);
    }

    // Makes the next state message count as the first one, which processStateTlv takes without
    // checking it against the state known before the link was lost.
    m_firstState.store(false);
    terminateIpc();
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Initializing Agent IPC");

    long rc = 0;
    m_pTransport = std::make_unique<CIpcTransport>(rc, static_cast<IIpcTransportCB*>(this), nullptr);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CIpcTransport::CIpcTransport", rc);
        // A transport whose constructor failed is dropped without the closing steps of
        // terminateIpc. A failure further down leaves the transport in place, and connectToAgent
        // closes it.
        m_pTransport.reset();
        return rc;
    }
    rc = m_pTransport->connectIpc(CExecutionContext::INSTANCE_ID_IPC_THREAD, IPCDEPOT_ID_VPN_AGENT, m_port);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CIpcTransport::connectIpc", rc);
        return rc;
    }
    // Has to be set before the negotiation: the answer to the key exchange goes through
    // sendIpcMessage, which refuses a message while this is false, and waitForNegotiation reads
    // false as a broken link.
    m_connected.store(true);
    m_agentStopped.store(false);

    unsigned int bitmap = 0;
    unsigned int startBeforeLogon = 0;
    std::string application;
    {
        // Copied under the lock and used after it, so no other thread is held up on m_lock while
        // the negotiation message is sent.
        CManualLockGuard guard(m_lock);
        bitmap = m_bitmap;
        startBeforeLogon = m_startBeforeLogon;
        application = m_appName;
    }
    rc = m_pTransport->negotiateMessageTypes(bitmap, application, startBeforeLogon);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CIpcTransport::negotiateMessageTypes", rc);
        return rc;
    }
    // The key answer draws the link's key on this thread: its generator is set up while the
    // agent answers the negotiation rather than after.
    CObfuscationMgr::PrepareThreadRandom();
    return waitForNegotiation();
}

// Waits for the negotiation answer and, on a full or management link, the key exchange.
long ApiIpc::waitForNegotiation()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_timings.negotiationTimeoutMs);
    for (;;) {
        // Waits before it tests: the answers arrive in callbacks that run inside this call. A
        // deferred action left by those callbacks has also been carried out when it returns, so
        // the tests below see the link as it now is.
        long rc = nestedEventWaitAndTimerCheck(static_cast<unsigned long>(millisecondsLeft(deadline)));
        if (rc != 0) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "ApiIpc::nestedEventWaitAndTimerCheck", rc,
                                  "Waiting for IPC negotation");
            return rc;
        }
        if (isTerminating()) {
            return APIIPC_ERROR_IPC_TERMINATED;
        }
        // Worked out anew in each round, because the negotiation answer is what sets the kind of
        // connection. A UI-only link is ready as soon as the answer is in; a full or management
        // link also needs the key exchange. Until the answer arrives the value may still describe
        // the previous link, which does no harm because m_negotiationComplete is tested with it.
        const bool keysNeeded = m_pAgent->isFullAgentConnection() || m_pAgent->isMgmtAgentConnection();
        if (m_negotiationComplete.load() && (m_keysExchanged.load() || !keysNeeded)) {
            // Both answers can be in and the link still gone, for instance when the answer carried
            // a bitmap that OnNegotiateMessageTypesComplete rejects by clearing m_connected.
            if (!m_connected.load()) {
                CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to establish Agent IPC connection.");
                return APIIPC_ERROR_UNEXPECTED;
            }
            return 0;
        }
        if (m_connected.load() && millisecondsLeft(deadline) > 0) {
            continue;
        }
        // Both branches give the same error code; they differ in what the log blames. The second
        // is reached with the link up and negotiated but the time used up before the keys were
        // exchanged.
        if (!m_connected.load() || !m_negotiationComplete.load()) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to establish Agent IPC connection.");
            return APIIPC_ERROR_UNEXPECTED;
        }
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to exchange keys for obfuscating IPC");
        return APIIPC_ERROR_UNEXPECTED;
    }
}

// One slice of waiting, for code that must wait while messages keep being served. It can itself
// run inside the wait of run(), when the back-off timer starts a new attempt. The slice lets the
// caller look at its flags in between: with a slice of 100 ms and 250 ms left, the waits last at
// most 100, 100 and 50 ms. A timeout counts as success, so the caller has to watch its own
// deadline.
long ApiIpc::nestedEventWaitAndTimerCheck(unsigned long maxMs)
{
    long rc = m_context->WaitOnTimersAndEvents(std::min(m_timings.waitSliceMs, maxMs), false);
    if (rc != 0 && rc != EVENT_ERROR_WAIT_TIMEOUT) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CExecutionContext::WaitOnTimersAndEvents", rc);
        return rc;
    }
    // A non-zero result here means that a restart was asked for and its timer could not be
    // started. The caller then gives up waiting, as no retry is coming.
    rc = processDeferredIpcCallbackAction();
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "ApiIpc::processDeferredIpcCallbackAction", rc);
        return rc;
    }
    return 0;
}

long ApiIpc::startInitIpcTimer()
{
    // Has to come before StartTimer below: terminateIpc also stops this very timer, so in the
    // other order the retry just set would be cancelled. It also lets a caller start the back-off
    // with the link still up.
    terminateIpc();
    // Set by the first failure alone. Later failures of the same outage keep the start time, which
    // connectToAgent uses for the total.
    if (!m_inOutage) {
        m_outageStart = std::chrono::steady_clock::now();
        m_inOutage = true;
    }
    const unsigned long delay = m_timings.backoffFor(m_attemptCount);
    long rc = m_pInitIpcTimer->StartTimer(delay);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CTimer::StartTimer", rc, "InitIpcTimer for %d seconds",
                              static_cast<int>(delay / 1000));
        return rc;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Reinitializing Agent IPC in %d seconds", static_cast<int>(delay / 1000));
    CAPPLOG_DEBUG(Logging::IMPORTANCE_TRACE, "Agent IPC back-off of %lu ms after %u attempt(s)", delay,
                  m_attemptCount);
    return 0;
}

// May be called again when the link is already down; each step then finds nothing to do. It
// destroys the transport, so it must not be called from a transport callback: store a deferred
// action there instead.
void ApiIpc::terminateIpc()
{
    // Cleared first, so senders are turned away while the transport closes. The reported host is
    // forgotten so that the first session information of the next link sets the active host again,
    // even if it is the same one.
    m_connected.store(false);
    m_reportedHost.clear();
    if (m_pTransport) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Terminating Agent IPC");
        // The closing exchange is limited by peerCloseTimeoutMs. A failure is logged and the
        // transport is destroyed all the same, so the caller can count on having none afterwards.
        long rc = m_pTransport->terminateIpcConnection(true, static_cast<unsigned int>(m_timings.peerCloseTimeoutMs));
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CIpcTransport::terminateIpcConnection", rc);
        }
        m_pTransport.reset();
    }
    // A back-off still running would start another attempt on top of a new link, or after the
    // thread was told to end.
    if (m_pInitIpcTimer && m_pInitIpcTimer->IsRunning()) {
        long rc = m_pInitIpcTimer->StopTimer();
        if (rc != 0) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CTimer::StopTimer", rc, "InitIpc Timer");
        }
    }
}

// There is one slot and the last writer wins: a second call before the action is carried out
// replaces the first. writeMessage goes round this method because it must not replace a take-down
// with a restart.
void ApiIpc::setDeferredIpcCallbackAction(DeferredIpcCallbackAction action)
{
    CManualLockGuard guard(m_lock);
    m_deferredAction = action;
}

// Reads and clears under one lock, so an action is carried out once and one stored during the
// processing is kept for the next round.
ApiIpc::DeferredIpcCallbackAction ApiIpc::getAndResetDeferredIpcCallbackAction()
{
    CManualLockGuard guard(m_lock);
    return std::exchange(m_deferredAction, DEFERRED_NONE);
}

// Call it after a wait has returned, not from a transport callback, as both actions destroy the
// transport. A take-down leaves the link down with no retry; a restart takes it down and starts
// the back-off, and its failure to start the timer is the one error this method returns.
long ApiIpc::processDeferredIpcCallbackAction()
{
    switch (getAndResetDeferredIpcCallbackAction()) {
    case DEFERRED_TERMINATE_IPC:
        terminateIpc();
        return 0;
    case DEFERRED_RESTART_IPC: {
        long rc = startInitIpcTimer();
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ApiIpc::startInitIpcTimer", rc);
        }
        return rc;
    }
    default:
        return 0;
    }
}

void ApiIpc::OnNegotiateMessageTypesComplete(long status, unsigned int bitmap, const std::string& /*application*/,
                                             unsigned int activeClientPolicy, unsigned int sameApplicationCount,
                                             void* /*context*/)
{
    // A refused negotiation takes the management client's link down for good, while the other
    // roles go into the back-off. Either way it is deferred, because this is a callback of the
    // transport.
    if (status != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CIpcTransport::negotiateMessageTypes", status);
        setDeferredIpcCallbackAction(getBitmap() == BITMAP_MANAGEMENT ? DEFERRED_TERMINATE_IPC : DEFERRED_RESTART_IPC);
        return;
    }
    m_negotiationComplete.store(true);
    bool management = false;
    switch (bitmap) {
    case BITMAP_FULL:
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Principal Application Agent Connection started.");
        break;
    case BITMAP_MANAGEMENT:
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Diminished Application Agent Connection (management) started.");
        management = true;
        break;
    case BITMAP_UI_ONLY:
        // This process had a full link before and now got a lesser one. It does not settle for
        // that: it returns before the connection kind is changed, so the agent object still counts
        // as full, and the deferred restart takes the link down. waitForNegotiation then sees a
        // broken link and the attempt ends as failed.
        if (m_pAgent->isFullAgentConnection()) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING,
                          "Only recovered a Diminished Application Agent connection. Retrying.");
            setDeferredIpcCallbackAction(DEFERRED_RESTART_IPC);
            return;
        }
        if (sameApplicationCount != 0) {
            m_pAgent->sendDuplicateNotice();
        }
        {
            CManualLockGuard guard(m_lock);
            m_bitmap = BITMAP_UI_ONLY;
        }
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Diminished Application Agent Connection (UI only) started.");
        break;
    default:
        // The negotiation is marked complete already, so clearing the link flag is what makes
        // waitForNegotiation report a failure.
        m_connected.store(false);
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "ApiIpc::OnNegotiateMessageTypesComplete",
                              APIIPC_ERROR_BAD_PARAMETER, "unexpected message type bitmap 0x%x", bitmap);
        break;
    }
    const bool full = bitmap == BITMAP_FULL;
    m_pAgent->setFullAgentConnection(full);
    m_pAgent->setMgmtAgentConnection(management);

    // Collects for the statistics what is also set on the agent object. With policy 0x5 it becomes
    // OM_TND | OM_ALWAYS_ON, and OM_FIPS is added if both sides run in FIPS mode. A clear bit does
    // not unset a mode here.
    unsigned int modeBits = 0;
    if ((activeClientPolicy & POLICY_TND) != 0) {
        m_pAgent->setOperatingMode(OM_TND);
        modeBits |= OM_TND;
    }
    if ((activeClientPolicy & POLICY_ALWAYS_ON) != 0) {
        m_pAgent->setOperatingMode(OM_ALWAYS_ON);
        modeBits |= OM_ALWAYS_ON;
    }
    const bool agentFips = (activeClientPolicy & POLICY_FIPS) != 0;
    // Both on or both off is a match. On a mismatch neither the statistics nor the scripting
    // manager is updated, and the process is sent towards its exit.
    if (agentFips == m_fipsMode) {
        if (m_fipsMode) {
            modeBits |= OM_FIPS;
        }
        m_stats.setClientOperatingMode(modeBits);
        ScriptingCall scripting(m_pAgent);
        if (scripting) {
            scripting->SetFullAgentConnection(full);
        }
        return;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                  "Agent and API have conflicting FIPS mode settings: API is '%s', Agent is '%s'",
                  enabledText(m_fipsMode), enabledText(agentFips));
    long rc = sendTerminationNotice(m_timings.fipsExitDelayMs, TEXT_FIPS_MISMATCH, MSG_ERROR, 0);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ApiIpc::sendTerminationNotice", rc);
    }
}

void ApiIpc::OnOtherApplicationNegotiation(unsigned int bitmap, const std::string& application, void* /*context*/)
{
    // Has to come before the role test: 0xFFFFFFFF has every bit set and would be reported as a
    // new application in the master role.
    if (bitmap == 0 || bitmap == 0xFFFFFFFF) {
        return;  // a client left
    }
    m_pAgent->sendOtherAppRegNotice(application, (bitmap & MASTER_ROLE_BIT) != 0);
}

void ApiIpc::OnTimerExpired(void* /*context*/, unsigned long id)
{
    if (id == INIT_IPC_TIMER_ID) {
        // A retry makes no sense once the thread is ending or the agent has announced an exit: the
        // link would come up again while the process is on its way out.
        if (isTerminating() || m_pAgent->isTerminateRequestPending()) {
            return;
        }
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Init IPC Timer expired. Initiating Agent connection.");
        // Runs a whole attempt, with its nested waits, inside the timer's callback. If it fails it
        // has normally set this timer again, so the retries go on without a loop here.
        long rc = initiateAgentConnection(false);
        if (rc != 0 && rc != APIIPC_ERROR_INIT_IPC_TIMER_INITIATED) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ApiIpc::initiateAgentConnection", rc);
        }
    } else if (id == TERMINATE_TIMER_ID) {
        // The delayed half of sendTerminationNotice: the text and code stored there or by
        // processTerminate are used now. The flag goes first, so the thread is already told to end
        // when the application hears of the exit.
        setTerminating(true);
        m_pAgent->exitNotice(m_exitText, m_exitCode);
    }
}

long ApiIpc::sendTerminationNotice(unsigned long delayMs, const std::string& text, MessageType type, int exitCode)
{
    // Without a delay the exit is told at once and the timer is not used. With one, the user gets
    // the text as an ordinary notice now, and the exit follows when the timer expires.
    if (delayMs == 0) {
        setTerminating(true);
        m_pAgent->exitNotice(text, exitCode);
        return 0;
    }
    m_pAgent->sendNotice(text, type, false);
    // The first stored reason wins: a later call still shows its own text, but the exit keeps the
    // text and code already stored. processTerminate stores its text before it comes here, so this
    // leaves it as it is.
    if (m_exitText.empty()) {
        m_exitText = text;
        m_exitCode = exitCode;
    }
    // If the timer cannot be started nothing would bring the exit later, so it is told right away
    // and the error is returned.
    long rc = m_pTerminateTimer->StartTimer(delayMs);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CTimer::StartTimer", rc, "Terminate Timer");
        m_pAgent->exitNotice(text, exitCode);
        return rc;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// Outgoing queue

long ApiIpc::sendIpcMessage(CIpcMessagePtr& message, CIpcAnswerCorrelator::Ticket ticket)
{
    // Takes the message over when it accepts it and leaves the caller's pointer null; on an error
    // return the message stays with the caller. A return of 0 means queued or handed to the
    // writer, not delivered: a write that fails later shows as a restart of the link. The ticket
    // goes along so that m_answers can tie the request number given by the transport to it.
    if (!message) {
        return APIIPC_ERROR_NULL_POINTER;
    }
    if (!m_connected.load()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING,
                      "IPC connection is down. Not queueing VPN service bound message. ID: '%d', Type: '%d'.",
                      static_cast<int>(message->getId()), static_cast<int>(message->getType()));
        return APIIPC_ERROR_IPC_TERMINATED;
    }
    // The thread that serves the link writes at once what nothing queued waits ahead of.
    const bool servingThread = m_context->GetEventList().IsWaitingThread();
    {
        CManualLockGuard guard(m_lock);
        if (!m_pSendEvent) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Null send event pointer");
            return APIIPC_ERROR_NOT_INITIALIZED;
        }
        // Queued if the caller is another thread or if older messages are waiting, which keeps the
        // messages in order. Otherwise the message stays in the caller's pointer, and the test
        // after the block uses just that to tell the two cases apart. The lock is released before
        // the write.
        if (!servingThread || !m_queue.empty()) {
            m_queue.push_back(QueuedMessage{std::move(message), ticket});
        }
    }
    if (message) {
        CIpcMessagePtr taken = std::move(message);
        // Asks for a deferred failure, as this thread may be answering from inside a transport
        // callback, as processKeyExchange does.
        writeMessage(*taken, ticket, true);
        return 0;
    }
    // Set after the message is in the queue and the lock is released, so the thread that wakes up
    // finds the message and does not run into the lock.
    long rc = m_pSendEvent->SetEvent(false);
    if (rc != 0) {
        // Still queued: it goes with the next wake-up of the thread.
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CCEvent::SetEvent", rc, "SendIpc");
    }
    return 0;
}

void ApiIpc::eventCallbackHandler(void* context, int userValue)
{
    // Has to be tested before the context, which is null for the wake event and would be logged as
    // an error.
    if (userValue == WAKE_EVENT_VALUE) {
        return;
    }
    if (userValue != SEND_EVENT_VALUE) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unrecognized event callback user context value");
        return;
    }
    if (context == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "NULL ApiIpc instance pointer");
        return;
    }
    static_cast<ApiIpc*>(context)->sendIpcCallbackHandler();
}

// Writes one message per wake-up and sets the event again if more are waiting. If three senders
// cause a single merged signal, the first call writes one and signals, the second does the same,
// and the third writes the last and does not signal. Other events get their turn in between.
void ApiIpc::sendIpcCallbackHandler()
{
    CIpcMessagePtr message;
    CIpcAnswerCorrelator::Ticket ticket = 0;
    {
        CManualLockGuard guard(m_lock);
        if (m_queue.empty()) {
            return;
        }
        message = std::move(m_queue.front().message);
        ticket = m_queue.front().ticket;
        m_queue.pop_front();
        if (!m_queue.empty()) {
            // Signals that arrived together were merged: come back for the rest.
            long rc = m_pSendEvent->SetEvent(false);
            if (rc != 0) {
                CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CCEvent::SetEvent", rc, "SendIpc");
            }
        }
    }
    // Written without the lock, so senders are not held up by the socket. Here the restart need
    // not be deferred: the caller is the callback of an event and not of the transport.
    writeMessage(*message, ticket, false);
    // The message is freed here in every case: written at most once, never retried.
}

void ApiIpc::writeMessage(CIpcMessage& message, CIpcAnswerCorrelator::Ticket ticket, bool deferFailure)
{
    // A queued message can get here after the link has gone, because taking the link down does not
    // empty the queue. Such messages come out one by one and are dropped with a warning in the
    // last branch.
    if (m_pTransport) {
        unsigned int requestId = 0;
        long rc = m_pTransport->writeIpc(message, &requestId);
        if (rc == 0) {
            // The request number exists once the transport has written the message. This is the
            // point where it is tied to the sender's ticket.
            m_answers.noteWritten(ticket, requestId);
        } else if (deferFailure) {
            // The writer may be inside a callback of the transport, which must not be taken
            // down under it: the restart follows at the end of this wait.
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CIpcTransport::writeIpc", rc);
            CManualLockGuard guard(m_lock);
            if (m_deferredAction == DEFERRED_NONE) {
                m_deferredAction = DEFERRED_RESTART_IPC;  // a stored take-down stays
            }
        } else {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CIpcTransport::writeIpc", rc);
            // Takes the transport down and starts the back-off at once, so m_pTransport is null
            // after this.
            rc = startInitIpcTimer();
            if (rc != 0) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ApiIpc::startInitIpcTimer", rc);
            }
        }
    } else {
        // The log calls a message a request if it expects an answer: it is not a response itself
        // and carries a response cookie.
        const bool response = message.isResponse();
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING,
                      "IPC connection is down. Dropping VPN service bound message. ID: '%d', Type: '%d', "
                      "Request: '%s', Response: '%s'.",
                      static_cast<int>(message.getId()), static_cast<int>(message.getType()),
                      yesNo(!response && message.getResponseCookie() != 0), yesNo(response));
    }
}

// ---------------------------------------------------------------------------------------
// Dispatch

void ApiIpc::OnIpcMessageReceived(long status, CIpcMessage* message, void* /*context*/)
{
    // Once the thread is told to end, incoming messages are dropped, so no handler changes the
    // state or sends answers during the shutdown.
    if (isTerminating()) {
        return;
    }
    if (status != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CIpcTransport::*IpcRead", status, "IPC Read Callback");
        // Deferred because the failed read is reported from inside the transport that the restart
        // will destroy.
        setDeferredIpcCallbackAction(DEFERRED_RESTART_IPC);
        return;
    }
    if (message == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "NULL IPC message");
        return;
    }
    dispatch(*message);
}

// Sends each message to its handler by ID. The handlers return nothing: one that cannot read its
// message logs that and gives up, and the link stays up for the next one. They get the address of
// a reference, so the null tests some of them make cannot fail on this path. An unknown ID is
// logged and dropped.
void ApiIpc::dispatch(CIpcMessage& message)
{
    switch (message.getId()) {
    case IPC_MESSAGE_ID_START_PARAMETERS_ACK:
        processStartAck(message);
        break;
    case IPC_MESSAGE_ID_STATISTICS:
        processVpnStatus(&message);
        break;
    case IPC_MESSAGE_ID_USER_MESSAGE:
        processUserMessage(&message);
        break;
    case IPC_MESSAGE_ID_PROXY_AUTHENTICATION:
        processProxyAuth(&message);
        break;
    case IPC_MESSAGE_ID_LOCAL_LAN:
        processLocalLan(&message);
        break;
    case IPC_MESSAGE_ID_TERMINATE:
        processTerminate(&message);
        break;
    case IPC_MESSAGE_ID_INCAPABLE_ACK:
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Depot incapable of ACK.");
        m_pAgent->setState(STATE_DISCONNECTED, VPNCON_SUBSTATE_NORMAL, false);
        break;
    case IPC_MESSAGE_ID_STATE: {
        long rc = 0;
        auto state = std::make_shared<CStateTlv>(rc, message);
        if (rc != 0) {
            // Leaves m_firstState unset, so a state that cannot be read does not end the wait in
            // connectToAgent.
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CStateTlv::CStateTlv", rc);
            break;
        }
        processStateTlv(state);
        break;
    }
    case IPC_MESSAGE_ID_SESSION_INFO:
        processSessionInfo(&message);
        break;
    case IPC_MESSAGE_ID_PREFERENCE_UPDATE_ACK:
        processPreferenceUpdateAck(message);
        break;
    case IPC_MESSAGE_ID_CONNECT_IFC_DATA:
        processAgentConnectIfcResponse(&message);
        break;
    case IPC_MESSAGE_ID_API_CONNECT_REQUEST:
        processInitiateVpn(&message);
        break;
    case IPC_MESSAGE_ID_HOST_SELECTION:
        processHostSelection(&message);
        break;
    case IPC_MESSAGE_ID_NOTIFY_CONNECT_HOST:
        processNotifyConnectHost(&message);
        break;
    // These are passed to the agent object unread; their contents are not looked at here.
    case IPC_MESSAGE_ID_USER_AUTHENTICATION:
    case IPC_MESSAGE_ID_DOWNLOADER_ARGS_REQUEST:
    case IPC_MESSAGE_ID_SCEP:
    case IPC_MESSAGE_ID_REDIRECT:
    case IPC_MESSAGE_ID_CERT_EXPIRY_WARNING:
    case IPC_MESSAGE_ID_DOWNLOADER_ARGS_REQUEST_ALT: {
        long rc = forwardIPCMessage(&message);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ApiIpc::forwardIPCMessage", rc);
        }
        break;
    }
    case IPC_MESSAGE_ID_KEY_EXCHANGE:
        processKeyExchange(&message);
        break;
    case IPC_MESSAGE_ID_CONNECT_FAILURE:
        processConnectFailure(&message);
        break;
    case IPC_MESSAGE_ID_SSO_TOKEN_DECODE:
        processDecodeSSOTokenResponse(&message);
        break;
    case IPC_MESSAGE_ID_EVENT_NOTIFICATION: {
        long rc = forwardIPCMessage(&message);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "ApiIpc::forwardIPCMessage", rc,
                                  "Unable to process event notification IPC message");
        }
        break;
    }
    default:
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Received unrecognized message ID %i",
                      static_cast<int>(message.getId()));
        break;
    }
}

// The agent's answer to a request to start a tunnel. An answer that cannot be read is treated like
// a refusal and puts the state to Disconnected, but the user notice is kept for a real refusal,
// meaning a readable value other than 0.
void ApiIpc::processStartAck(CIpcMessage& message)
{
    long rc = 0;
    CAcknowledge ack(rc, message, IPC_MESSAGE_ID_START_PARAMETERS_ACK);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CAcknowledge::CAcknowledge", rc);
        m_pAgent->setState(STATE_DISCONNECTED, VPNCON_SUBSTATE_NORMAL, false);
        return;
    }
    int value = 0;
    rc = ack.getAckValue(value);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CAcknowledge::getAckValue", rc);
        m_pAgent->setState(STATE_DISCONNECTED, VPNCON_SUBSTATE_NORMAL, false);
        return;
    }
    if (value == 0) {
        return;  // accepted; the tunnel's progress arrives as state messages
    }
    m_pAgent->sendNotice("Error initiating VPN session.", MSG_ERROR, false);
    CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Error initiating VPN session: received failed ACK value %d", value);
    m_pAgent->setState(STATE_DISCONNECTED, VPNCON_SUBSTATE_NORMAL, false);
}

// Unlike the start answer, a bad answer here does not touch the tunnel state. A refusal is shown
// to the user; an unreadable answer is just logged.
void ApiIpc::processPreferenceUpdateAck(CIpcMessage& message)
{
    long rc = 0;
    CAcknowledge ack(rc, message, IPC_MESSAGE_ID_PREFERENCE_UPDATE_ACK);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CAcknowledge::CAcknowledge", rc);
        return;
    }
    int value = 0;
    rc = ack.getAckValue(value);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CAcknowledge::getAckValue", rc);
        return;
    }
    if (value != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "Agent Preference Update", value);
        m_pAgent->sendNotice("Failed to update preferences.", MSG_ERROR, false);
    }
}

// Answers the agent's public key with a new symmetric key encrypted by it. Each failure returns
// without an answer and without setting m_keysExchanged, so a full or management link that is
// still waiting runs into its time limit in waitForNegotiation and the attempt fails.
void ApiIpc::processKeyExchange(CIpcMessage* message)
{
    if (message == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Bad Parameter");
        return;
    }
    long rc = 0;
    CKeyExchangeTLV request(rc, *message);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CKeyExchangeTLV::CKeyExchangeTLV", rc);
        return;
    }
    VPN_TUNNEL_SCOPE scope = CKeyExchangeTLV::NO_VPN_TUNNEL_SCOPE;
    rc = request.GetVpnTunnelScope(scope);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CKeyExchangeTLV::GetVpnTunnelScope", rc);
        return;
    }
    // The expected scope follows from the kind of connection, which the negotiation answer sets,
    // so the key request has to be handled after that answer. A key for the other tunnel is
    // refused.
    const VPN_TUNNEL_SCOPE expected =
        m_pAgent->isMgmtAgentConnection() ? VPN_TUNNEL_SCOPE_MANAGEMENT : VPN_TUNNEL_SCOPE_USER;
    if (scope != expected) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected tunnel scope received");
        return;
    }
    // Built from the request's response data, which marks it as the answer to this request and not
    // as a new message.
    CKeyExchangeTLV answer(rc, static_cast<const CIpcResponseInfo&>(request));
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CKeyExchangeTLV::CKeyExchangeTLV", rc);
        return;
    }

    unsigned char* noBuffer = nullptr;
    unsigned int keyLength = 0;
    // The first call asks for the size alone, with no buffer and length 0. The "insufficient
    // buffer" error is the one good result: it comes with the length needed. Even a 0 is refused,
    // as it would mean there is no key to copy.
    rc = request.GetPublicKey(noBuffer, keyLength);
    if (rc != TLV_ERROR_INSUFFICIENT_BUFFER) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CKeyExchangeTLV::GetPublicKey", rc);
        return;
    }
    std::vector<unsigned char> publicKey(keyLength);
    unsigned char* keyBuffer = publicKey.data();
    rc = request.GetPublicKey(keyBuffer, keyLength);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CKeyExchangeTLV::GetPublicKey", rc);
        return;
    }
    if (!m_obfuscationMgr) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<CSingletonObfuscationMgr>",
                            APIIPC_ERROR_NOT_INITIALIZED);
        return;
    }
    // The order matters: the public key first, then the new symmetric key, then its encrypted
    // form, which needs both.
    rc = m_obfuscationMgr->SetPublicKey(publicKey.data(), keyLength);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CSingletonObfuscationMgr::SetPublicKey", rc);
        return;
    }
    unsigned int keyRef = 0;
    rc = m_obfuscationMgr->GenerateSymmetricKey(keyRef);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CSingletonObfuscationMgr::GenerateSymmetricKey", rc);
        return;
    }
    std::vector<unsigned char> encrypted;
    unsigned int encryptedLength = 0;
    // Size first, then the data, as with the public key above. Any other result of the first call
    // skips the second and is caught by the common test below.
    rc = m_obfuscationMgr->GetEncrKeyData(nullptr, encryptedLength, KEY_REF_NEWEST);
    if (rc == OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER) {
        encrypted.assign(encryptedLength, 0);
        rc = m_obfuscationMgr->GetEncrKeyData(encrypted.data(), encryptedLength, KEY_REF_NEWEST);
    }
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CSingletonObfuscationMgr::GetEncrKeyData", rc);
        return;
    }
    rc = answer.SetEncryptedKey(encrypted.data(), encryptedLength);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CKeyExchangeTLV::SetEncryptedKey", rc);
        return;
    }
    rc = answer.SetVpnTunnelScope(scope);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CKeyExchangeTLV::SetVpnTunnelScope", rc);
        return;
    }
    CIpcMessage* raw = nullptr;
    rc = answer.getIpcMessage(raw);
    // Takes hold of the raw pointer before the result is tested, so a message handed out together
    // with an error is freed as well.
    CIpcMessagePtr reply(raw);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CKeyExchangeTLV::getIpcMessage", rc);
        return;
    }
    // Marked after the answer was accepted for sending, which lets waitForNegotiation finish.
    if (sendIpcMessage(reply) == 0) {
        m_keysExchanged.store(true);
    } else {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "ApiIpc::sendIpcMessage failed, unable to send encrypted symmetric key for obfuscation");
    }
}

// Answers the agent's question about local LAN access with the flag set to 1, whatever the request
// holds; the request serves to address the answer. The agent is waiting for a response to this
// message and not for a new one, hence the response data.
void ApiIpc::processLocalLan(CIpcMessage* message)
{
    long rc = 0;
    CLocalLAN request(rc, *message);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CLocalLAN::CLocalLAN", rc);
        return;
    }
    CLocalLAN answer(rc, static_cast<const CIpcResponseInfo&>(request));
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CLocalLAN::CLocalLAN", rc);
    }
    rc = answer.SetLocalLANFlag(1);
    if (rc != 0 && rc != TLV_ERROR_NO_MORE_DATA) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CLocalLAN::SetLocalLANFlag", rc);
    }
    CIpcMessage* raw = nullptr;
    rc = answer.getIpcMessage(raw);
    CIpcMessagePtr reply(raw);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CLocalLAN::getIpcMessage", rc);
        return;
    }
    if (sendIpcMessage(reply) != 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "ApiIpc::sendIpcMessage failed, Unable to set LocalLan preference");
    }
}

// The command is unpacked just to check that it is well formed; nothing in it is passed on.
void ApiIpc::processInitiateVpn(CIpcMessage* message)
{
    long rc = 0;
    CApiCommandTlv command(rc, *message, IPC_MESSAGE_ID_API_CONNECT_REQUEST);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CApiCommandTlv::CApiCommandTlv", rc);
        return;
    }
    m_pAgent->requestConnect();
}

// The agent asks for a host, and the choice takes time. The request is kept so that
// setHostSelection can address the answer later. A new request replaces one not yet answered, and
// an unreadable one also clears what was held, so an answer cannot go to an outdated question.
void ApiIpc::processHostSelection(CIpcMessage* message)
{
    long rc = 0;
    auto request = std::make_unique<CApiCommandTlv>(rc, *message, IPC_MESSAGE_ID_HOST_SELECTION);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CApiCommandTlv::CApiCommandTlv", rc);
        request.reset();
    }
    bool held = false;
    {
        CManualLockGuard guard(m_pAgent->getHeldRequestLock());
        m_pHeldHostSelection = std::move(request);
        held = m_pHeldHostSelection != nullptr;
    }
    // The selection is started after the lock is released, from a flag taken while it was held.
    // The member itself must not be looked at here, as another thread may change it.
    if (held) {
        m_pAgent->startAHS(AHS_REASON_AGENT_REQUEST);
    }
}

// Second half of processHostSelection: it builds the answer from the request kept there. An empty
// host or a missing request is logged and nothing is sent.
void ApiIpc::setHostSelection(const std::string& host)
{
    if (host.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Selected host is empty.");
        return;
    }
    CIpcMessagePtr reply;
    {
        // Held while the answer is built, since the kept request supplies the response data and a
        // new one could replace it at any time. The finished message no longer needs it, so it is
        // sent without the lock.
        CManualLockGuard guard(m_pAgent->getHeldRequestLock());
        if (!m_pHeldHostSelection) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "MESSAGE_ID_API_CMD_HOST_SELECTION request message is NULL");
            return;
        }
        long rc = 0;
        CApiCommandTlv answer(rc, IPC_MESSAGE_ID_HOST_SELECTION,
                              static_cast<const CIpcResponseInfo&>(*m_pHeldHostSelection));
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CApiCommandTlv::CApiCommandTlv", rc);
            return;
        }
        rc = answer.SetStringParam(host);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CApiCommandTlv::SetStringParam", rc);
            return;
        }
        CIpcMessage* raw = nullptr;
        rc = answer.getIpcMessage(raw);
        reply.reset(raw);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CApiCommandTlv::getIpcMessage", rc);
            return;
        }
    }
    if (sendIpcMessage(reply) != 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "ApiIpc::sendIpcMessage failed, unable to send host selection");
    }
}

void ApiIpc::processConnectFailure(CIpcMessage* message)
{
    if (message == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Bad Parameter");
        return;
    }
    long rc = 0;
    CConnectFailureTlv failure(rc, *message);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CConnectFailureTlv::CConnectFailureTlv", rc);
        return;
    }
    // The starting value is not passed on: if the reason cannot be read the method returns and the
    // agent object keeps what it had.
    CONNECT_FAILURE_REASON reason = CONNECT_FAILURE_REASON_NONE;
    rc = failure.GetFailureReason(reason);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CConnectFailureTlv::GetFailureReason", rc);
        return;
    }
    m_pAgent->SetConnectionFailure(reason);
}

long ApiIpc::forwardIPCMessage(CIpcMessage* message)
{
    return m_pAgent->forwardIPCMessage(message);
}

// ---------------------------------------------------------------------------------------
// Requests

namespace {
// Serialises a finished message; logs a failure against callee.
CIpcMessagePtr serialise(CIPCTLV& tlv, const char* callee)
{
    CIpcMessage* raw = nullptr;
    long rc = tlv.getIpcMessage(raw);
    // Owns the message from here, so it is freed on the error path too. A null result tells the
    // caller that the failure has been logged.
    CIpcMessagePtr message(raw);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, callee, rc);
        message.reset();
    }
    return message;
}
}  // namespace

// True means that the request was accepted for sending. The state itself arrives as a separate
// message and goes through processStateTlv, which sets the flag that connectToAgent waits for.
bool ApiIpc::requestCurrentState()
{
    if (!m_connected.load()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Not connected to Agent.");
        return false;
    }
    long rc = 0;
    CStateTlv request(rc, CIpcResponseInfo::GeneralCallbackCookie());
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CStateTlv::CStateTlv", rc);
        return false;
    }
    CIpcMessagePtr message = serialise(request, "CStateTlv::getIpcMessage");
    if (!message) return false;
    if (sendIpcMessage(message) != 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "ApiIpc::sendIpcMessage failed, unable to request current state");
        return false;
    }
    return true;
}

bool ApiIpc::requestSessionInfo()
{
    if (!m_connected.load()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Not connected to Agent.");
        return false;
    }
    long rc = 0;
    CSessionInfoTlv request(rc);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CSessionInfoTlv::CSessionInfoTlv", rc);
        return false;
    }
    CIpcMessagePtr message = serialise(request, "CSessionInfoTlv::getIpcMessage");
    if (!message) return false;
    const bool queued = sendIpcMessage(message) == 0;
    // Tells processSessionInfo that the next full session information was asked for, so it
    // delivers the statistics when it comes. If the request was not accepted the mark is cleared,
    // as no answer will follow.
    m_sessionInfoRequested.store(queued);
    if (!queued) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "ApiIpc::sendIpcMessage failed, unable to request session info");
    }
    return queued;
}

// Only what changed goes: the agent writes each value it is sent into the machine-wide
// file, so an unchanged value from this process's copy, read before another client's save,
// would undo that save.
bool ApiIpc::requestPreferenceUpdate(const std::vector<std::pair<PreferenceId, std::string>>& changed)
{
    // Any step that fails gives up the whole update: nothing is sent until the message is
    // complete, so the agent does not get half of the changes.
    if (!m_connected.load()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Not connected to Agent.");
        return false;
    }
    CInstanceSmartPtr<PreferenceMgr> preferences;
    if (!preferences) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CInstanceSmrtPointer<PreferenceMgr>",
                            PREFERENCEMGR_ERROR_NO_INSTANCE);
        return false;
    }
    long rc = 0;
    CPreferenceUpdateTlv update(rc, CIpcResponseInfo::GeneralCallbackCookie());
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CPreferenceUpdateTlv::CPreferenceUpdateTlv", rc);
        return false;
    }
    // The count has to match the entries added below. With two changed values and a filled
    // selection cache the message holds a count of 2 with two settings and an automatic count of 1
    // with one setting.
    rc = update.setPreferenceCount(static_cast<unsigned int>(changed.size()));
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CPreferenceUpdateTlv::setPreferenceCount", rc);
        return false;
    }
    rc = update.SetProfileName(preferences->getCurrentProfile());
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CPreferenceUpdateTlv::SetProfileName", rc);
        return false;
    }
    for (const auto& [id, value] : changed) {
        rc = update.addPreferenceSetting(id, value);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CPreferenceUpdateTlv::addPreferenceSetting", rc);
            return false;
        }
    }
    // The headend selection cache goes along with each update, even if no other value changed. An
    // empty cache is sent as a count of 0 with no entry, not as an empty value.
    std::string cache;
    rc = preferences->getAutomaticPreferenceValue(GlobalPreferenceScope, AUTO_PREFERENCE_HEADEND_SELECTION_CACHE, cache);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getAutomaticPreferenceValue", rc);
        return false;
    }
    rc = update.setAutoPreferenceCount(cache.empty() ? 0 : 1);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CPreferenceUpdateTlv::setAutoPreferenceCount", rc);
        return false;
    }
    if (!cache.empty()) {
        rc = update.addAutoPreferenceSetting(AUTO_PREFERENCE_HEADEND_SELECTION_CACHE, cache);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CPreferenceUpdateTlv::addAutoPreferenceSetting", rc);
            return false;
        }
    }
    CIpcMessagePtr message = serialise(update, "CPreferenceUpdateTlv::getIpcMessage");
    if (!message) return false;
    if (sendIpcMessage(message) != 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "ApiIpc::sendIpcMessage failed, unable to request preference update");
        return false;
    }
    return true;
}

// Sends a command that consists of its ID alone. True means accepted for sending, not carried out
// by the agent.
bool ApiIpc::sendCommand(IPC_MESSAGE_ID id)
{
    if (!m_connected.load()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Not connected to Agent.");
        return false;
    }
    long rc = 0;
    CSessionCommandTlv command(rc, id);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CSessionCommandTlv::CSessionCommandTlv", rc);
        return false;
    }
    CIpcMessagePtr message = serialise(command, "CSessionCommandTlv::getIpcMessage");
    if (!message) return false;
    if (sendIpcMessage(message) != 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "ApiIpc::sendIpcMessage failed, unable to send command");
        return false;
    }
    return true;
}

long ApiIpc::SendIpcMessageToAgent(const CIpcMessage& message)
{
    CIpcMessage* raw = nullptr;
    // sendIpcMessage takes over what it is given, while this caller keeps its message; hence the
    // copy. The reason for a failed send is not passed on: the caller gets APIIPC_ERROR_UNKNOWN
    // for each of them.
    long rc = message.copyIpcMessage(raw);
    CIpcMessagePtr copy(raw);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CIpcMessage::copyIpcMessage", rc);
        return rc;
    }
    if (sendIpcMessage(copy) != 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "ApiIpc::sendIpcMessage failed, unable to send message to Agent");
        return APIIPC_ERROR_UNKNOWN;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// Agent reports

VPNStats ApiIpc::getStats()
{
    // Returned by value, so the caller gets a copy that later reports from the agent do not
    // change.
    return m_stats;
}

bool ApiIpc::exportStats(const std::string& path)
{
    IAgentClientIfc* client = m_pAgent->getClient();
    // Without a client there is nobody to write the file, which counts as a failed export.
    long rc = client != nullptr ? client->exportStats(m_stats, path) : APIIPC_ERROR_NULL_POINTER;
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "VPNStatsWriter::exportStats", rc);
        return false;
    }
    return true;
}

// Decides whether a reported state is news. Connected with a new substate is; Disconnected with a
// new substate is not. Connected to Connecting or Authenticating and Disconnected to Disconnecting
// are refused with a warning, while a plain repeat is refused silently. The network environment is
// used for the log text alone and has no part in the decision.
bool ApiIpc::isValidStateTransition(STATE currentState, STATE newState, VPNCON_SUBSTATE currentSubState,
                                    VPNCON_SUBSTATE newSubState, NETENV_STATE newNetEnv)
{
    if (currentState == newState) {
        // Connected and Reconnecting report substate changes; other states do not.
        if (currentSubState == newSubState ||
            (currentState != STATE_CONNECTED && currentState != STATE_RECONNECTING)) {
            return false;
        }
        return true;
    }
    if ((currentState == STATE_CONNECTED && (newState == STATE_CONNECTING || newState == STATE_AUTHENTICATING)) ||
        (currentState == STATE_DISCONNECTED && newState == STATE_DISCONNECTING)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Bad state transition detected. Current state: '%s', New state: '%s'",
                      m_pAgent->getStateText().c_str(), m_pAgent->getStateText(newState, newSubState, newNetEnv).c_str());
        return false;
    }
    return true;
}

void ApiIpc::processStateTlv(std::shared_ptr<CStateTlv>& state)
{
    STATE newState = STATE_UNDEFINED;
    VPNCON_SUBSTATE newSubState = VPNCON_SUBSTATE_NORMAL;
    STATE newMgmtState = STATE_UNDEFINED;
    VPNCON_SUBSTATE newMgmtSubState = VPNCON_SUBSTATE_NORMAL;
    // Preset with what is known now, so a network value that setStateInfo leaves alone counts as
    // unchanged in the comparisons below.
    NETENV_STATE newEnv = m_pAgent->getCurrentNetEnvState();
    NETCTRL_STATE newCtrl = m_pAgent->getCurrentNetCtrlState();
    NETWORK_TYPE newType = m_pAgent->getCurrentNetType();
    if (!m_stats.setStateInfo(state.get(), newState, newSubState, newMgmtState, newMgmtSubState, newEnv, newCtrl,
                              newType)) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "VPNStats::setStateInfo", APIIPC_ERROR_UNEXPECTED);
        return;
    }
    // Done after the state was taken into the statistics, so an unusable message does not count as
    // the first. It reads the old value and sets the new one in a single step, and the set flag
    // also ends the wait in connectToAgent.
    const bool first = !m_firstState.exchange(true);

    STATE currentState = STATE_UNDEFINED;
    VPNCON_SUBSTATE currentSubState = VPNCON_SUBSTATE_NORMAL;
    // The old values are read before any setter runs; the rest of the method compares against
    // them. Moved below setNetworkStates or setState, they would show no change.
    m_pAgent->getCurrentStateAndSubState(currentState, currentSubState);
    const NETENV_STATE currentEnv = m_pAgent->getCurrentNetEnvState();
    const NETCTRL_STATE currentCtrl = m_pAgent->getCurrentNetCtrlState();
    const NETWORK_TYPE currentType = m_pAgent->getCurrentNetType();
    const bool mgmtChanged =
        m_pAgent->getCurrentMgmtTunState() != newMgmtState || m_pAgent->getCurrentMgmtTunSubState() != newMgmtSubState;

    // These stand for the first state of a link: it is taken whatever was known before, without
    // the transition test, and goes on to both the network part and the state part.
    bool valid = true;
    bool refresh = true;
    bool networkChanged = false;
    if (!first) {
        valid = isValidStateTransition(currentState, newState, currentSubState, newSubState, newEnv);
        networkChanged = newEnv != currentEnv || newCtrl != currentCtrl || newType != currentType;
        // True if the sole network change is that control went from available to restricted. If
        // the management tunnel became connected in the same message, refresh is turned off for
        // that change; if the tunnel was connected already, or is not connected, it stays on.
        const bool onlyControlRestricted = newEnv == currentEnv && newType == currentType &&
                                           currentCtrl == NETCTRL_AVAILABLE && newCtrl == NETCTRL_RESTRICTED;
        if (!m_pAgent->isMgmtAgentConnection() && networkChanged && onlyControlRestricted) {
            refresh = newMgmtState != STATE_CONNECTED || !mgmtChanged;
        }
        // All three must be unchanged. A refused tunnel state can still carry a network or
        // management tunnel change, which has to be passed on below.
        if (!valid && !mgmtChanged && !networkChanged) {
            return;  // a repeat of what is known
        }
    }

    if (first || networkChanged) {
        // Taken on both sides of setNetworkStates, as the answer can change with the values set
        // there. Scripts are told if it did, even when the environment itself stayed the same.
        const bool before = m_pAgent->CanRemediateCaptivePortal();
        bool ownBrowser = false;
        long rc = state->getQPBrowserForCPRemediation(ownBrowser);
        // An absent attribute is normal and means no. Any other error is logged and then counts as
        // no too.
        if (rc != 0 && rc != TLV_ERROR_NO_ATTRIBUTE) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CStateTlv::getQPBrowserForCPRemediation", rc);
        }
        if (rc != 0) {
            ownBrowser = false;
        }
        // A refresh is asked for when the tunnel state is not news; a valid state goes on to the
        // setState part below instead.
        m_pAgent->setNetworkStates(newEnv, newCtrl, newType, ownBrowser, refresh && !valid);
        const bool after = m_pAgent->CanRemediateCaptivePortal();
        if (newEnv != currentEnv || before != after) {
            ScriptingCall scripting(m_pAgent);
            if (scripting) {
                scripting->NetworkStateChange(newEnv, after);
            }
        }
    }

    // A message that has the "optimizing connection" substate both before and after is not passed
    // on, even if the state itself changed. The scripts and the per-state work below are then
    // skipped as well.
    if (valid && !(newSubState == VPNCON_SUBSTATE_OPTIMIZING_CONNECTION &&
                   currentSubState == VPNCON_SUBSTATE_OPTIMIZING_CONNECTION)) {
        m_pAgent->setState(newState, newSubState, first);
        // A mere substate change ends here: the application has been told, but there is no script
        // to run and no statistics to send.
        if (newState != currentState) {
            {
                ScriptingCall scripting(m_pAgent);
                if (scripting) {
                    scripting->TunnelStateChange(currentState, newState);
                }
            }
            switch (newState) {
            case STATE_CONNECTING:
            case STATE_DISCONNECTING:
            case STATE_AUTHENTICATING:
                m_pAgent->deliverStats(m_stats);
                break;
            case STATE_CONNECTED:
                // Before logon the established tunnel is the goal, so the client exits with its
                // own code and asks for nothing more. Otherwise the session information is
                // requested if it is missing, and its arrival delivers the statistics.
                if (m_pAgent->isOperatingMode(OM_START_BEFORE_LOGON)) {
                    m_pAgent->exitNotice("VPN established.  Continuing with login.", EXIT_CODE_SBL_ESTABLISHED);
                    break;
                }
                if (!m_stats.hasSessionInfo() && !requestSessionInfo()) {
                    CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "ApiIpc::requestSessionInfo failed");
                }
                break;
            case STATE_RECONNECTING:
            case STATE_PAUSING:
            case STATE_PAUSED:
                // With session information at hand the statistics go out now; without it they are
                // requested and go out when the answer arrives.
                if (m_stats.hasSessionInfo()) {
                    m_pAgent->deliverStats(m_stats);
                } else if (!requestSessionInfo()) {
                    CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "ApiIpc::requestSessionInfo failed");
                }
                break;
            case STATE_DISCONNECTED:
                // The order matters. The final figures are delivered and exported first and
                // cleared afterwards, then the cleared set is delivered as well. Clearing earlier
                // would export an empty session. Forgetting the reported host makes the next
                // session set the active host again, even if it is the same one.
                m_reportedHost.clear();
                m_stats.setDisconnected();
                m_pAgent->unsetOperatingMode(OM_QUARANTINED);
                m_pAgent->deliverStats(m_stats);
                if (!exportStats("")) {
                    CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "ApiIpc::ExportStats Failed");
                }
                if (m_stats.ClearVPNSessionStats()) {
                    m_pAgent->deliverStats(m_stats);
                } else {
                    CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to clear VPN session statistics");
                }
                break;
            case STATE_UNDEFINED:
                CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Unknown connection state.");
                break;
            default:
                break;
            }
        }
    }

    // Outside the test for a valid tunnel state, because the management tunnel can change while
    // the user tunnel stays as it is. A management client does not report this, as the tunnel is
    // its own.
    if (!m_pAgent->isMgmtAgentConnection() && mgmtChanged) {
        m_pAgent->setMgmtTunState(newMgmtState, newMgmtSubState);
        m_pAgent->deliverStats(m_stats);
    }
    // Depends on the state as it is now, not on a change of it: a message that only brings a
    // network change while disconnected starts a selection too. A mere repeat has left the method
    // further up.
    if (newState == STATE_DISCONNECTED &&
        (newEnv == NETENV_AUTH_PROXY || newEnv == NETENV_ACCESSIBLE || newEnv == NETENV_ACCESSIBLE_ALT)) {
        m_pAgent->startAHS(AHS_REASON_NETWORK_CHANGE);
    }
}

void ApiIpc::processSessionInfo(CIpcMessage* message)
{
    CAPPLOG_VERBOSE(Logging::IMPORTANCE_INFO, LOG_COMPONENT_SAML, 1, "processSessionInfo");
    long rc = 0;
    CSessionInfoTlv info(rc, *message);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CSessionInfoTlv::CSessionInfoTlv", rc);
        return;
    }

    unsigned int mode = 0;
    // The two modes are set if their bit is there and left alone if not, while always-on below is
    // switched both ways. A value that cannot be read leaves the mode as it was.
    if (info.GetClientOperatingMode(mode) == 0) {
        if ((mode & OM_FIPS) != 0) m_pAgent->setOperatingMode(OM_FIPS);
        if ((mode & OM_TND) != 0) m_pAgent->setOperatingMode(OM_TND);
    }
    ALWAYS_ON_VPN alwaysOn = ALWAYS_ON_VPN_OFF;
    if (info.GetAlwaysOnVPN(alwaysOn) == 0) {
        if (alwaysOn == ALWAYS_ON_VPN_ON) {
            m_pAgent->setOperatingMode(OM_ALWAYS_ON);
        } else {
            m_pAgent->unsetOperatingMode(OM_ALWAYS_ON);
        }
    }
    // Most outcomes here are harmless: a missing URL is normal, and a read error costs just the
    // logout page. The URL is logged in redacted form, and it is kept just for a graphical client
    // with a full connection.
    std::string logoutUrl;
    rc = info.GetExternalSSOLogoutUrl(logoutUrl);
    if (rc == TLV_ERROR_NO_ATTRIBUTE) {
        CAPPLOG_VERBOSE(Logging::IMPORTANCE_INFO, LOG_COMPONENT_SAML, 1,
                        "no external sso logout url received from sessionInfo");
    } else if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "CSessionInfoTlv::GetExternalSSOLogoutUrl", rc);
    } else {
        const bool full = m_pAgent->isFullAgentConnection();
        CAPPLOG_VERBOSE(Logging::IMPORTANCE_INFO, LOG_COMPONENT_SAML, 1, "GetExternalSSOLogoutUrl url=%s isFullAgent=%i",
                        URL::Redacted(logoutUrl).c_str(), full ? 1 : 0);
        if (m_pAgent->isOperatingMode(OM_GUI) && full) {
            m_pAgent->setExternalSSOLogoutUrl(logoutUrl);
        }
    }

    CSessionInfoTlv::SESSION_INFO_SCOPE scope = CSessionInfoTlv::SESSION_INFO_SCOPE_FULL;
    // A message with this scope carries part of the data and ends here, so it does not replace the
    // session information. It also leaves m_sessionInfoRequested set, as the full answer is still
    // to come. If the scope cannot be read, the message is taken as full.
    if (info.GetSessionInfoScope(scope) == 0 && scope == CSessionInfoTlv::SESSION_INFO_SCOPE_TND) {
        m_stats.setTNDInfo(info);
        m_pAgent->deliverStats(m_stats);
        return;
    }

    m_stats.setSessionInfo(&info);
    QUARANTINE_STATE quarantine = QUARANTINE_STATE_NONE;
    // An unreadable quarantine state leaves the mode unchanged; a readable one sets or clears it.
    if (info.GetQuarantineState(quarantine) == 0) {
        if (quarantine == QUARANTINE_STATE_QUARANTINED) {
            m_pAgent->setOperatingMode(OM_QUARANTINED);
        } else {
            m_pAgent->unsetOperatingMode(OM_QUARANTINED);
        }
    }
    std::string invokedBy = "xx";
    // This result is tested again in the scripting block below, so rc must not be used for
    // anything else in between. That is why the script names are read without storing their
    // results. If the code could not be read, the scripting manager is not given a guess.
    rc = info.GetInvokedByCode(invokedBy);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "CSessionInfoTlv::GetInvokedByCode", rc);
    }
    {
        ScriptingCall scripting(m_pAgent);
        if (scripting) {
            // The names first: the start-before-logon mark completes the session
            // information, after which a waiting connect script may start.
            std::string script;
            if (info.GetOnConnectScriptName(script) == 0) {
                scripting->SetOnConnectScriptName(script);
            }
            if (info.GetOnDisconnectScriptName(script) == 0) {
                scripting->SetOnDisconnectScriptName(script);
            }
            if (rc == 0) {
                scripting->SetInvokedBySBL(invokedBy == "vg");
            }
        }
    }

    bool hostChanged = false;
    const std::string host = m_stats.getStatValue(VPNStats::ServerHostName);
    // The active host is set once per session and not with each message: after the first one the
    // names match and the step is skipped. terminateIpc and a disconnect empty the remembered
    // name, which makes the next message set it again.
    if ((m_reportedHost.empty() || m_reportedHost != host) && !m_pAgent->isStandaloneConnection()) {
        m_reportedHost = host;
        ConnectProtocolType protocol = PROTOCOL_TYPE_UNKNOWN;
        rc = info.GetVpnProtocol(protocol);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CSessionInfoTlv::GetVpnProtocol", rc);
            protocol = PROTOCOL_TYPE_UNKNOWN;
        }
        std::string friendly;
        rc = info.GetSGFriendlyHostName(friendly);
        const bool haveFriendly = rc == 0;
        if (!haveFriendly) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "CSessionInfoTlv::GetSGFriendlyHostName", rc);
        }
        // The friendly name is preferred, with the host name from the statistics in its place if
        // there is none. The last argument tells the receiver which of the two it got. The
        // comparison above uses the host name in both cases.
        m_pAgent->setActiveHost(haveFriendly ? friendly : m_reportedHost, protocol, haveFriendly);
        hostChanged = true;
    }

    // Answers requestSessionInfo; the exchange makes sure that one request leads to one delivery.
    // Information that came unasked is stored without this step. If the host was not set above,
    // the current state is sent once more so that the application still hears that the session
    // data has arrived.
    if (m_sessionInfoRequested.exchange(false)) {
        m_pAgent->deliverStats(m_stats);
        if (!hostChanged) {
            STATE current = STATE_UNDEFINED;
            VPNCON_SUBSTATE currentSub = VPNCON_SUBSTATE_NORMAL;
            m_pAgent->getCurrentStateAndSubState(current, currentSub);
            m_pAgent->setState(current, currentSub, false);
        }
    }
}

void ApiIpc::processVpnStatus(CIpcMessage* message)
{
    long rc = 0;
    CStatisticsTlv statistics(rc, *message);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CStatisticsTlv::CStatisticsTlv", rc);
        return;
    }
    // Stored in any case, but delivered once session information is there. Figures that arrive
    // earlier go out with the next delivery.
    m_stats.setConnectionStatistics(&statistics);
    if (m_stats.hasSessionInfo()) {
        m_pAgent->deliverStats(m_stats);
    }
}

void ApiIpc::processUserMessage(CIpcMessage* message)
{
    long rc = 0;
    CUserMessageTlv userMessage(rc, *message);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CUserMessageTlv::CUserMessageTlv", rc);
        return;
    }
    // Sorts the result of a getter. Success and "no more data" count as read; a missing attribute
    // counts as not read but is no error; the rest is logged and counts as not read. The callers
    // then fall back to 0.
    auto absentOrRead = [](long status, const char* getter) {
        if (status != 0 && status != TLV_ERROR_NO_MORE_DATA && status != TLV_ERROR_NO_ATTRIBUTE) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, getter, status);
        }
        return status == 0 || status == TLV_ERROR_NO_MORE_DATA;
    };

    USER_MESSAGE_TYPE rawType = static_cast<USER_MESSAGE_TYPE>(0);
    const bool typeRead = absentOrRead(userMessage.getMessageType(rawType), "CUserMessageTlv::getMessageType");
    const unsigned int type = typeRead ? static_cast<unsigned int>(rawType) : 0;
    UserMessageRule rule = userMessageRuleFor(type);
    if (rule.ignored) {
        return;
    }
    if (rule.connectionError) {
        const bool alwaysOn = m_pAgent->isOperatingMode(OM_ALWAYS_ON);
        const bool suppressPopups = m_pAgent->suppressConnectionErrorPopups();
        // With always-on, the pop-up is held back if the last connect was made without a prompt,
        // the preference asks for it and the network does not require a web login. If one of these
        // fails, it is shown. Without always-on the preference decides alone.
        const bool suppress = (alwaysOn && m_pAgent->isLastConnectType(NO_PROMPT) && suppressPopups &&
                               m_pAgent->getCurrentNetEnvState() != NETENV_WEB_AUTH_REQUIRED) ||
                              (!alwaysOn && suppressPopups);
        if (suppress) {
            // Some of the suppressed messages end here. The others still go out as a notice below,
            // with the mode set so that the receiver can tell. The else branch clears the mode, so
            // one suppressed message does not affect a later one.
            if (m_pAgent->suppressTerminateErrorPopup(static_cast<int>(type))) {
                return;
            }
            m_pAgent->setOperatingMode(OM_SUPPRESS_CONNECTION_ERROR_POPUPS);
        } else {
            m_pAgent->unsetOperatingMode(OM_SUPPRESS_CONNECTION_ERROR_POPUPS);
        }
    }

    unsigned short count = 0;
    if (!absentOrRead(userMessage.GetMessageCount(count), "CUserMessageTlv::GetMessageCount")) {
        count = 0;
    }
    // A message comes in one of two forms. This one is a list of parts, each of which says whether
    // it is to be translated; they are joined without a separator, so any spaces must be in the
    // parts. The other form, below, is one text with arguments.
    if (count > 0) {
        std::string notice;
        for (unsigned int index = 0; index < count; ++index) {
            std::string part;
            bool translate = true;
            rc = userMessage.GetMessage(index, part, translate);
            if (rc != 0 && rc != TLV_ERROR_NO_MORE_DATA) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CUserMessageTlv::GetMessage", rc);
                part = TEXT_MISSING_VALUE;
            }
            notice += translate ? MsgCatalog::translate(part.c_str()) : part;
        }
        m_pAgent->sendNotice(notice, rule.type, rule.clearFirst);
        return;
    }

    unsigned short argumentCount = 0;
    if (!absentOrRead(userMessage.getArgumentCount(argumentCount), "CUserMessageTlv::getArgumentCount")) {
        argumentCount = 0;
    }
    std::string text;
    // Without its text the message has nothing to show, so an error here drops it. A missing
    // argument below is milder and gets a placeholder.
    rc = userMessage.getMessageText(text);
    if (rc != 0 && rc != TLV_ERROR_NO_MORE_DATA) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CUserMessageTlv::getMessageText", rc);
        return;
    }
    if (argumentCount == 0) {
        m_pAgent->sendNotice(text, rule.type, rule.clearFirst);
        return;
    }
    MsgWithArg withArguments(text.c_str());
    for (unsigned int index = 0; index < argumentCount; ++index) {
        std::string argument;
        rc = userMessage.getMessageArg(index, argument);
        if (rc != 0 && rc != TLV_ERROR_NO_MORE_DATA) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CUserMessageTlv::getMessageArg", rc);
            argument = TEXT_MISSING_VALUE;
        }
        // Arguments are added in the order of their index and count by position, so an unreadable
        // one must still be added.
        withArguments.addArgument(argument);
    }
    m_pAgent->sendNotice(withArguments, rule.type, rule.clearFirst);
}

void ApiIpc::processTerminate(CIpcMessage* message)
{
    long rc = 0;
    CTerminateTlv terminate(rc, *message);
    CTerminateTlv::REASON_CODE reason = CTerminateTlv::REASON_UNKNOWN;
    // Stands if the message cannot be unpacked: the agent is going away for a reason unknown, and
    // the client exits at once. As soon as the message can be read, the table decides instead,
    // even if the reason itself is missing.
    TerminateRule rule{"Exiting. Messaging problems during VPN service shutdown.", TerminateHandling::ImmediateExit};
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CTerminateTlv::CTerminateTlv", rc, "unpacking IPC message");
    } else {
        rc = terminate.GetReasonCode(reason);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "CTerminateTlv::GetReasonCode", rc);
            reason = CTerminateTlv::REASON_UNKNOWN;
        }
        unsigned long delay = 0;
        rc = terminate.GetDelayLimit(delay);
        // Without a delay in the message the value already in m_exitDelayMs stays in force.
        if (rc == 0) {
            m_exitDelayMs = delay;
        } else if (rc != TLV_ERROR_NO_ATTRIBUTE) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "CTerminateTlv::GetDelayLimit", rc);
        }
        rule = terminateRuleFor(reason);
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Processing Agent terminate reason '%d' as '%s'", static_cast<int>(reason),
                  rule.text);

    switch (rule.handling) {
    case TerminateHandling::DeferredExit:
        // The fields are filled before the flag below is raised, since run() reads them when it
        // sees the flag. The notice is not sent from here because this is a callback inside the
        // wait.
        m_exitText = rule.text;
        m_exitType = MSG_INFO;
        if (reason == CTerminateTlv::REASON_SBL_BYPASS) {
            m_exitCode = EXIT_CODE_SBL_BYPASS;
        }
        // Stops the back-off timer from connecting again if the agent closes the link before the
        // exit has taken place.
        m_pAgent->setTerminateRequestPending(true);
        m_exitNoticePending.store(true);
        break;
    case TerminateHandling::ImmediateExit:
        m_pAgent->exitNotice(rule.text, 0);
        break;
    case TerminateHandling::FailureAndReconnect:
        // Silences the reattach warnings of the coming attempts, as the user learns of the stop
        // from the notice below. The attempts themselves go on, and the mark is cleared once one
        // of them reaches the agent.
        if (reason == CTerminateTlv::REASON_SERVICE_STOPPED) {
            m_agentStopped.store(true);
        }
        m_pAgent->sendFailureNotice(rule.text, WMHR_AGENT_CONNECTION);
        setDeferredIpcCallbackAction(DEFERRED_RESTART_IPC);
        break;
    }
}
