// The command-line program's application object: one request per run, the answers printed
// from the API's callbacks. All callbacks run on the program's one thread inside
// ProcessEvents; only EventAvailable runs on the library's threads, and it touches nothing
// but the event flag and its wake-up.
//
// Output is collected and written after each delivery run. Whether the VPN agent can be
// reached is read from the API's status after attach (agentReachable), never from the text
// of a notice, which a translated catalogue may change.
#pragma once

#include "SecretString.h"

#include <vpnapi/ClientIfc.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <set>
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
    TIMED_OUT,         // no answer within the time-out
    INTERRUPTED,       // SIGINT or SIGTERM came first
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
    // The profiles' host list; the request fails when the library says a profile's hosts
    // are missing from it (its error notice is printed first).
    void printHostList();
    void printDefaultHost();
    void SetRequestType(RequestType type) { m_requestType = type; }

    // Delivers callbacks as the library announces them (EventAvailable wakes it) until the
    // request is answered, the time-out passes or the run is interrupted (what was queued
    // by then is still delivered). Hides ClientIfc::ProcessEvents, which it calls.
    void ProcessEvents(std::chrono::milliseconds timeout);

    RequestOutcome outcome() const { return m_outcome; }
    // After the request timed out or was interrupted: a connect (or showGroups) attempt still
    // under way is cancelled (the library tells the agent and logs the gateway session out
    // within its bound), and its end (the Disconnected state the cancellation reports) is
    // awaited until the deadline. Nothing more is printed.
    void windDownAttempt(std::chrono::steady_clock::time_point deadline);
    // A SIGINT or SIGTERM: the request's wait (or the disconnect's pause) ends. Any thread.
    void interrupt(int signal);
    // The signal that interrupted the run; 0 when none did.
    int interruptSignal();
    // Whether the attach reached the VPN agent. The link may be a reduced one (another
    // application holds the connect capability): state and statistics still come from
    // the agent, and a connect is refused with the library's notice.
    bool agentReachable();
    // The text of the library's last exit notice (why the program must end, such as a failed
    // attach); empty when none came.
    const std::string& exitNotice() const { return m_exitNotice; }
    // Writes the collected output.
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
    // Returns once EventAvailable has come (or had come) or the deadline has passed, and,
    // when interruptible, once the run is interrupted.
    void waitForEvent(std::chrono::steady_clock::time_point deadline, bool interruptible);
    // A connect (or showGroups) whose attempt the API has ended without a tunnel: its
    // Disconnected state came while no connect request was active any more, and the reason
    // (an error notice, or the refused server certificate) has been printed.
    bool attemptFailed() const;
    void setUserData(ConnectPromptInfo& prompt);
    // The name of a secret entry of the prompt that the command line has no value for (a
    // proxy's password, a certificate key's password); empty when there is none.
    static std::string unanswerableSecret(ConnectPromptInfo& prompt);
    // A prompt whose unanswerable secret was asked before: cancelled, the request failed.
    void refuseUnanswerablePrompt(ConnectPromptInfo& prompt);
    void printGroupList(ConnectPromptInfo& prompt);
    // The group given on the command line is offered by the form's group list but another
    // one is selected: the form is that other group's, so the program asks for the chosen
    // group's form (a tunnel-group change, once per run) instead of answering this one.
    // False when no change is needed or the library refused it.
    bool changeToRequestedGroup(ConnectPromptInfo& prompt);

    RequestType m_requestType = REQUEST_NONE;
    std::string m_user;
    SecretString m_password;
    std::string m_group;
    RequestOutcome m_outcome = RequestOutcome::PENDING;
    // Set by EventAvailable on any thread, cleared by the delivery loop before it delivers, so
    // a wake-up during delivery leads to another pass.
    std::mutex m_eventLock;
    std::condition_variable m_eventWake;
    bool m_eventAvailable = false;  // m_eventLock
    int m_interruptSignal = 0;      // m_eventLock
    bool m_connectingSeen = false;
    bool m_requestRefused = false;  // connect (or showGroups) answered false
    bool m_answersSubmitted = false;  // the user's answers went to the gateway once
    bool m_groupChangeAsked = false;  // a tunnel-group change was asked for (once per run)
    bool m_answersRefused = false;    // the gateway refused them: cancelled, ends on Disconnected
    std::set<std::string> m_unanswerableAsked;  // secrets left as given once (unanswerableSecret)
    bool m_attemptOver = false;       // Disconnected with no connect request active any more
    bool m_failureShown = false;      // an error notice or a certificate refusal was printed
    bool m_windDownCancelled = false;  // windDownAttempt asked for the cancellation
    bool m_cancellationEnded = false;  // ...and the Disconnected state came after it
    std::string m_exitNotice;
    std::string m_output;
};
