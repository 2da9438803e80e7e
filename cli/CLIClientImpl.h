// The command-line program's application object: one request per run, the answers printed
// from the API's callbacks. All callbacks run on the program's one thread inside
// ProcessEvents; only EventAvailable runs on the library's threads, and it touches nothing
// but an atomic flag.
//
// Output is collected and written after each delivery run, so that when the VPN agent turns
// out to be unreachable (the API's notice saying so arrives in the same run as the request's
// first answers) the program can replace everything with one clear line.
#pragma once

#include "SecretString.h"

#include <vpnapi/ClientIfc.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <string>

enum RequestType : uint32_t {
    REQUEST_CONNECT = 0,
    REQUEST_SHOW_GROUPS = 1,
    REQUEST_STATE = 2,
    REQUEST_STATS = 3,
    REQUEST_DISCONNECT = 4,
    REQUEST_NONE = 5,
};

// How the request ended; main turns it into the exit status.
enum class RequestOutcome {
    PENDING,           // no answer yet
    DONE,              // the request did what was asked
    FAILED,            // the request was answered but did not succeed
    AGENT_UNREACHABLE, // the VPN agent could not be contacted
    TIMED_OUT,         // no answer within the time-out
};

class CLIClientImpl : public ClientIfc
{
public:
    CLIClientImpl();
    ~CLIClientImpl() override;

    // Requests. The password is taken over: its source bytes are overwritten.
    void connect(std::string host, std::string user, char* password, std::string group);
    void disconnect();
    void getStats();
    void getState();
    void showGroups(std::string host);
    void printHostList();
    void printDefaultHost();
    void SetRequestType(RequestType type) { m_requestType = type; }

    // Polls for callbacks every 20 ms until the request is answered or the time-out passes,
    // then delivers what is still queued without printing it (only an unreachable agent is
    // still noticed). Hides ClientIfc::ProcessEvents, which it calls.
    void ProcessEvents(std::chrono::milliseconds timeout);

    RequestOutcome outcome() const { return m_outcome; }
    // Writes the collected output, or drops it when the agent was unreachable.
    void flushOutput();

    static std::wstring convertMultiByteToWide(const std::string& text);

protected:
    void StatsCB(VPNStats& stats) override;
    void StateCB(VPNState state, VPNSubState subState, std::string stateText) override;
    void BannerCB(const std::string& banner) override;
    void PreConnectReminderCB(const std::string& reminder) override;
    void NoticeCB(const std::string& notice, MessageType type, bool sensitive) override;
    void ExitNoticeCB(const std::string& notice, int exitCode) override;
    void ServiceReadyCB() override;
    void UserPromptCB(ConnectPromptInfo& prompt) override;
    void CertBlockedCB(const std::string& text) override;
    void CertWarningCB(const std::string& text, const std::list<std::string>& details,
                       bool importAllowed) override;
    void EventAvailable() override;

private:
    void print(const std::string& text);
    void finish(RequestOutcome outcome);
    bool done() const { return m_outcome != RequestOutcome::PENDING; }
    void drainQueue();
    void setUserData(ConnectPromptInfo& prompt);
    void printGroupList(ConnectPromptInfo& prompt);

    RequestType m_requestType = REQUEST_NONE;
    std::string m_user;
    SecretString m_password;
    std::string m_group;
    RequestOutcome m_outcome = RequestOutcome::PENDING;
    // Set by EventAvailable on any thread, cleared by the polling loop before it delivers, so
    // a wake-up during delivery leads to another pass.
    std::atomic<bool> m_eventAvailable{false};
    bool m_connectingSeen = false;
    bool m_requestRefused = false;  // connect (or showGroups) answered false
    bool m_answersSubmitted = false;  // the user's answers went to the gateway once
    bool m_answersRefused = false;    // the gateway refused them: cancelled, ends on Disconnected
    std::string m_output;
};
