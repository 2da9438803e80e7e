// See CLIClientImpl.h.
#include "CLIClientImpl.h"

#include <vpnapi/ProtocolInfo.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

// Separates the items of every list printed.
const std::string SEP = "\n\t";

// Lets the agent act on the disconnect command before the program looks for its answer.
constexpr auto kDisconnectPause = std::chrono::seconds(1);

const char* noticeTypeWord(MessageType type)
{
    switch (type) {
    case MSG_ERROR:
        return "Error";
    case MSG_WARNING:
        return "Warn";
    case MSG_INFO:
        return "Info";
    default:
        return "Unknown";
    }
}

}  // namespace

CLIClientImpl::CLIClientImpl() = default;

CLIClientImpl::~CLIClientImpl()
{
    SecretString::wipe(m_output);  // may hold what a prompt or notice showed
}

void CLIClientImpl::print(const std::string& text)
{
    m_output += text;
}

void CLIClientImpl::flushOutput()
{
    if (!m_output.empty()) {
        std::fwrite(m_output.data(), 1, m_output.size(), stdout);
        std::fflush(stdout);
    }
    SecretString::wipe(m_output);
}

void CLIClientImpl::finish(RequestOutcome outcome)
{
    if (!done()) {
        m_outcome = outcome;
    }
}

void CLIClientImpl::connect(std::string host, std::string user, char* password, std::string group)
{
    m_requestType = REQUEST_CONNECT;
    m_user = std::move(user);
    m_password.takeFrom(password);
    m_group = std::move(group);
    m_requestRefused = !ClientIfc::connect(std::move(host));
}

void CLIClientImpl::disconnect()
{
    m_requestType = REQUEST_DISCONNECT;
    ClientIfc::disconnect();
    std::unique_lock<std::mutex> guard(m_eventLock);
    m_eventWake.wait_for(guard, kDisconnectPause, [this] { return m_interruptSignal != 0; });
}

void CLIClientImpl::getStats()
{
    m_requestType = REQUEST_STATS;
    if (ClientIfc::isConnected(false)) {
        ClientIfc::getStats();
        return;
    }
    print("Tunnel not up, no stats to print.\n");
    finish(RequestOutcome::FAILED);
}

void CLIClientImpl::getState()
{
    SetRequestType(REQUEST_STATE);
    print(std::string(ClientIfc::isConnected(false) ? "Tunnel up" : "Tunnel down") + "\n");
}

void CLIClientImpl::showGroups(std::string host)
{
    m_requestType = REQUEST_SHOW_GROUPS;
    m_requestRefused = !ClientIfc::connect(std::move(host));
}

void CLIClientImpl::printHostList()
{
    std::string hosts;
    for (const std::string& host : ClientIfc::getHostNames()) {
        hosts += host + SEP;
    }
    // Why hosts are missing (a profile that could not be read) comes as an error notice
    // during the call; it is shown first, and the list is then no full answer.
    print("Host List:\n\t" + hosts + "\n");
    finish(m_failureShown ? RequestOutcome::FAILED : RequestOutcome::DONE);
}

void CLIClientImpl::printDefaultHost()
{
    print("Default host: " + ClientIfc::getDefaultHostName() + "\n");
}

bool CLIClientImpl::agentReachable()
{
    return ClientIfc::isConnectedToAgent();
}

bool CLIClientImpl::attemptFailed() const
{
    return (m_requestType == REQUEST_CONNECT || m_requestType == REQUEST_SHOW_GROUPS) && m_attemptOver &&
           m_failureShown;
}

void CLIClientImpl::drainQueue()
{
    bool available = false;
    {
        std::lock_guard<std::mutex> guard(m_eventLock);
        available = std::exchange(m_eventAvailable, false);
    }
    if (available) {
        ClientIfc::ProcessEvents();
    }
}

void CLIClientImpl::waitForEvent(std::chrono::steady_clock::time_point deadline, bool interruptible)
{
    std::unique_lock<std::mutex> guard(m_eventLock);
    m_eventWake.wait_until(guard, deadline,
                           [this, interruptible] { return m_eventAvailable || (interruptible && m_interruptSignal != 0); });
}

void CLIClientImpl::interrupt(int signal)
{
    {
        std::lock_guard<std::mutex> guard(m_eventLock);
        m_interruptSignal = signal;
    }
    m_eventWake.notify_all();
}

int CLIClientImpl::interruptSignal()
{
    std::lock_guard<std::mutex> guard(m_eventLock);
    return m_interruptSignal;
}

void CLIClientImpl::ProcessEvents(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        drainQueue();
        if (interruptSignal() != 0) {
            finish(RequestOutcome::INTERRUPTED);
            break;
        }
        if (m_requestRefused || attemptFailed()) {
            // The API refused the connect at once, or the attempt ended before a tunnel came
            // up; what it queued about it (the reason as a notice, the Disconnected state)
            // has just been printed.
            finish(RequestOutcome::FAILED);
        }
        flushOutput();
        if (done()) {
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            m_outcome = RequestOutcome::TIMED_OUT;
            break;
        }
        waitForEvent(deadline, true);
    }
    flushOutput();  // a request answered without callbacks (stats with no tunnel)
}

void CLIClientImpl::windDownAttempt(std::chrono::steady_clock::time_point deadline)
{
    if ((m_requestType != REQUEST_CONNECT && m_requestType != REQUEST_SHOW_GROUPS) || m_requestRefused ||
        !ClientIfc::isConnectRequestActive()) {
        return;
    }
    // Detaching at once would stop the connect thread before the cancellation queued
    // there has told the agent and logged the session out.
    m_windDownCancelled = true;
    ClientIfc::cancel();
    while (!m_cancellationEnded && std::chrono::steady_clock::now() < deadline) {
        waitForEvent(deadline, false);
        drainQueue();
    }
}

void CLIClientImpl::StateCB(VPNState state, VPNSubState, std::string stateText)
{
    if (m_windDownCancelled && state == DISCONNECTED) {
        m_cancellationEnded = true;
    }
    if (done()) {
        return;
    }
    print("Current State (" + std::to_string(static_cast<int>(state)) + "): " + stateText + "\n");
    switch (m_requestType) {
    case REQUEST_CONNECT:
    case REQUEST_SHOW_GROUPS:
        if (state == CONNECTED && m_requestType == REQUEST_CONNECT && !m_requestRefused) {
            // A refused connect hears the tunnel that was up before it: not its own.
            finish(RequestOutcome::DONE);
        } else if (state == CONNECTING) {
            m_connectingSeen = true;
        } else if ((m_connectingSeen || m_answersRefused) && state == DISCONNECTED) {
            // A connect that ends without a tunnel (or without a group list) failed.
            finish(RequestOutcome::FAILED);
        } else if (state == DISCONNECTED && !m_requestRefused && !ClientIfc::isConnectRequestActive()) {
            // The attempt ended before the tunnel state moved (gateway unreachable, TLS or
            // certificate refused, hand-over refused); its reason follows as a notice.
            m_attemptOver = true;
        }
        break;
    case REQUEST_STATE:
        finish(RequestOutcome::DONE);
        break;
    case REQUEST_DISCONNECT:
        if (state == DISCONNECTED) {
            finish(RequestOutcome::DONE);
        }
        break;
    default:
        break;
    }
}

void CLIClientImpl::BannerCB(const std::string&)
{
    setBannerResponse(true);
}

void CLIClientImpl::PreConnectReminderCB(const std::string& reminder)
{
    print("\n" + reminder + "Press enter key to continue... ");
    flushOutput();  // the user must see the reminder before the program waits for a key
    (void)std::getchar();
    setPreConnectReminderResponse();
}

void CLIClientImpl::NoticeCB(const std::string& notice, MessageType type, bool sensitive)
{
    // An empty notice clears a graphical client's message line (the library sends one
    // before a posture failure); a terminal has nothing to clear.
    if (notice.empty()) {
        return;
    }
    // The reason of a failure may come in the same delivery run just after the state that
    // ended the request; it is still shown.
    if (done() && !(m_outcome == RequestOutcome::FAILED && type == MSG_ERROR)) {
        return;
    }
    print(std::string("Notice (") + noticeTypeWord(type) + "): " + (sensitive ? "****" : notice) + "\n");
    if (type == MSG_ERROR) {
        m_failureShown = true;
    }
    if (m_requestType == REQUEST_DISCONNECT && type == MSG_ERROR &&
        notice == "VPN disconnect request failed.") {
        finish(RequestOutcome::FAILED);
    }
}

void CLIClientImpl::ExitNoticeCB(const std::string& notice, int exitCode)
{
    if (done()) {
        return;
    }
    m_exitNotice = notice;
    print("ExitNoticeCB (" + std::to_string(exitCode) + "): " + notice + "\n");
}

void CLIClientImpl::ServiceReadyCB() {}

void CLIClientImpl::UserPromptCB(ConnectPromptInfo& prompt)
{
    if (done()) {
        return;
    }
    if (m_requestType == REQUEST_CONNECT) {
        if (m_answersSubmitted && prompt.hasAuthenticationError()) {
            // The gateway refused the answers (its error is the notice just printed); the
            // program has no others to give, so the attempt is cancelled instead of
            // repeating them. The request ends with the Disconnected state the cancellation
            // reports once the gateway session is logged out.
            print("User Message: " + prompt.getMessage() + "\n");
            m_answersRefused = true;
            ClientIfc::cancel();
            return;
        }
        if (changeToRequestedGroup(prompt)) {
            return;
        }
        const std::string secret = unanswerableSecret(prompt);
        if (!secret.empty() && !m_unanswerableAsked.insert(secret).second) {
            refuseUnanswerablePrompt(prompt);
            return;
        }
        // A secret the command line does not carry is left as the library gave it, once:
        // what the library already holds (the system's proxy credentials) goes with it.
        setUserData(prompt);
        m_answersSubmitted = true;
        UserSubmit();
    } else if (m_requestType == REQUEST_SHOW_GROUPS) {
        printGroupList(prompt);
        finish(RequestOutcome::DONE);
    }
}

bool CLIClientImpl::changeToRequestedGroup(ConnectPromptInfo& prompt)
{
    if (m_group.empty() || m_groupChangeAsked) {
        return false;
    }
    const PromptEntry* groups = prompt.getPromptEntry(PromptEntry::GroupList);
    if (groups == nullptr || groups->getPromptType() != Prompt_Combo || groups->getValue() == m_group) {
        return false;
    }
    const std::list<std::string> options = groups->getValueOptions();
    if (std::find(options.begin(), options.end(), m_group) == options.end()) {
        return false;
    }
    m_groupChangeAsked = true;
    print("Tunnel group: " + m_group + "\n");
    // Refused (the gateway's form is not an aggregate-authentication one, for one): the
    // form is answered with the group selected in it instead.
    return ClientIfc::setNewTunnelGroup(m_group);
}

std::string CLIClientImpl::unanswerableSecret(ConnectPromptInfo& prompt)
{
    std::list<std::string> names;
    prompt.getListPromptNames(names);
    for (const std::string& name : names) {
        const PromptEntry* entry = prompt.getPromptEntry(name);
        if (entry != nullptr && entry->getPromptType() == Prompt_Password && name != PromptEntry::Password) {
            return name;
        }
    }
    return std::string();
}

void CLIClientImpl::refuseUnanswerablePrompt(ConnectPromptInfo& prompt)
{
    // The library asks again for a secret the command line does not carry (a proxy's
    // credentials, a locked certificate key's password): answering again would only bring
    // the same prompt back, over and over until the time-out. The prompt is cancelled and
    // the request ends here, with what was asked.
    print("User Message: " + prompt.getMessage() + "\n");
    std::list<std::string> names;
    prompt.getListPromptNames(names);
    for (const std::string& name : names) {
        const PromptEntry* entry = prompt.getPromptEntry(name);
        if (entry != nullptr && entry->getPromptType() == Prompt_Header) {
            print(entry->getPromptLabel() + "\n");
        }
    }
    if (prompt.getConnectPromptType() == PROXY) {
        print("Proxy refused the connection: it asks for credentials, which this program cannot give.\n");
    } else {
        print("Cancelled: the prompt asks for a secret this program cannot give.\n");
    }
    m_failureShown = true;
    ClientIfc::cancel();
    finish(RequestOutcome::FAILED);
}

void CLIClientImpl::StatsCB(VPNStats& stats)
{
    if (done() || m_requestType != REQUEST_STATS) {
        return;
    }
    std::string text;
    for (const std::string* label : {&VPNStats::State, &VPNStats::TunnelingMode, &VPNStats::TimeConnected,
                                     &VPNStats::BytesSent, &VPNStats::BytesReceived}) {
        text += SEP + VPNStats::getTranslatedLabel(*label) + stats.getStatValue(*label);
    }
    const std::list<ProtocolInfo*> protocols = stats.getProtocolInfo();
    for (const ProtocolInfo* protocol : protocols) {
        if (protocol == nullptr || !protocol->isActive()) {
            continue;
        }
        for (const std::string* label : {&ProtocolInfo::Cipher, &ProtocolInfo::Protocol, &ProtocolInfo::Compression}) {
            text += SEP + VPNStats::getTranslatedLabel(*label) + protocol->getProtocolValue(*label);
        }
    }
    print("VPN Stats:" + text + "\n");
    finish(RequestOutcome::DONE);
}

void CLIClientImpl::CertBlockedCB(const std::string& text)
{
    if (!done()) {
        print("Server certificate refused: the certificate of " + text +
              " is not trusted, and connections to untrusted servers are blocked.\n");
        m_failureShown = true;
    }
    setCertBlockedResponse(false);
}

void CLIClientImpl::CertWarningCB(const std::string& text, const std::list<std::string>& details, bool)
{
    if (!done()) {
        std::string reasons;
        for (const std::string& detail : details) {
            reasons += SEP + detail;
        }
        print("Server certificate refused: the certificate of " + text + " is not trusted:" + reasons + "\n");
        m_failureShown = true;
    }
    setCertWarningResponse(false, false);
}

void CLIClientImpl::EventAvailable()
{
    {
        std::lock_guard<std::mutex> guard(m_eventLock);
        m_eventAvailable = true;
    }
    m_eventWake.notify_one();
}

void CLIClientImpl::setUserData(ConnectPromptInfo& prompt)
{
    print("User Message: " + prompt.getMessage() + "\n");
    std::list<std::string> names;
    prompt.getListPromptNames(names);
    for (const std::string& name : names) {
        PromptEntry* entry = prompt.getPromptEntry(name);
        if (entry == nullptr) {
            continue;
        }
        if (entry->getPromptType() == Prompt_Combo) {
            entry->setValue(m_group);
        }
        if (entry->getPromptName() == PromptEntry::Username) {
            entry->setValue(m_user);
        } else if (entry->getPromptName() == PromptEntry::Password || entry->getPromptName() == "certstorepswd") {
            // The one secret of the command line also answers the certificate's PIN prompt.
            std::string password = m_password.copy();
            entry->setValue(password);
            SecretString::wipe(password);
        }
    }
}

void CLIClientImpl::printGroupList(ConnectPromptInfo& prompt)
{
    std::list<std::string> names;
    prompt.getListPromptNames(names);
    for (const std::string& name : names) {
        const PromptEntry* entry = prompt.getPromptEntry(name);
        if (entry == nullptr || entry->getPromptType() != Prompt_Combo) {
            continue;
        }
        std::string groups;
        for (const std::string& option : entry->getValueOptions()) {
            groups += SEP + option;
        }
        print("Group List: " + groups + "\n");
    }
}

std::wstring CLIClientImpl::convertMultiByteToWide(const std::string& text)
{
    const size_t length = std::mbstowcs(nullptr, text.c_str(), 0);
    if (length == 0 || length == static_cast<size_t>(-1)) {
        std::printf("convertMultiByteToWide : Conversion failed\n");
        return std::wstring();
    }
    std::vector<wchar_t> wide(length + 1);
    const size_t converted = std::mbstowcs(wide.data(), text.c_str(), wide.size());
    return std::wstring(wide.data(), converted == static_cast<size_t>(-1) ? 0 : converted);
}
