// The command-line program's application class driven through its callbacks, without an
// agent: what each callback prints, when a request counts as answered and how.
#include "CLIClientImpl.h"
#include "RequestDeadline.h"
#include "SecretString.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <string>
#include <vector>

namespace {

// Lets a test play the library: the using-declarations make the callbacks callable from outside
// the class, so a test sets a request type, calls callbacks in a chosen order, then reads
// outcome() and flushed(). Nothing attaches to an agent, so every result comes from the arguments
// given.
class TestClient : public CLIClientImpl
{
public:
    using CLIClientImpl::CertBlockedCB;
    using CLIClientImpl::CertWarningCB;
    using CLIClientImpl::EventAvailable;
    using CLIClientImpl::ExitNoticeCB;
    using CLIClientImpl::NoticeCB;
    using CLIClientImpl::StateCB;
    using CLIClientImpl::UserPromptCB;

    // Returns only what flushOutput() writes between the start and the end of the capture. Text a
    // callback wrote straight to stdout would be missing here, so the expected strings also show
    // that callbacks hold their text until the flush. A second call returns only text added since
    // the first.
    std::string flushed()
    {
        ::testing::internal::CaptureStdout();
        // The capture must be closed by GetCapturedStdout before another starts, because
        // googletest allows one stdout capture at a time.
        flushOutput();
        return ::testing::internal::GetCapturedStdout();
    }
};

struct NoticeCase
{
    MessageType type;
    bool sensitive;
    const char* expected;
};

TEST(CLIClientImplTest, NoticesPrintTheirTypeWordAndMaskSensitiveTexts)
{
    // Alerts and announcements have no word of their own and print as Unknown. A sensitive notice
    // keeps its type word, but its fifteen characters become four asterisks, so the output does
    // not give away the length.
    const NoticeCase cases[] = {
        {MSG_ERROR, false, "Notice (Error): gateway says hi\n"},
        {MSG_ALERT, false, "Notice (Unknown): gateway says hi\n"},
        {MSG_WARNING, false, "Notice (Warn): gateway says hi\n"},
        {MSG_INFO, false, "Notice (Info): gateway says hi\n"},
        {MSG_ANNOUNCEMENT, false, "Notice (Unknown): gateway says hi\n"},
        {MSG_ERROR, true, "Notice (Error): ****\n"},
        {MSG_INFO, true, "Notice (Info): ****\n"},
    };
    for (const NoticeCase& c : cases) {
        // Each row gets a new client, so that no held text or outcome of an earlier row reaches
        // the comparison.
        TestClient client;
        client.SetRequestType(REQUEST_STATE);
        client.NoticeCB("gateway says hi", c.type, c.sensitive);
        EXPECT_EQ(client.flushed(), c.expected) << "type " << c.type;
        // Even an error notice leaves a state request waiting; for a disconnect request it is an
        // answer, as RefusedDisconnectFails shows.
        EXPECT_EQ(client.outcome(), RequestOutcome::PENDING);
        // An empty notice (the library clears a message line before an error) prints nothing.
        TestClient quiet;
        quiet.SetRequestType(REQUEST_STATE);
        quiet.NoticeCB("", c.type, c.sensitive);
        EXPECT_EQ(quiet.flushed(), "") << "type " << c.type;
    }
}

TEST(CLIClientImplTest, NoticeTextsNeverDecideTheOutcome)
{
    // Whether the agent was reached is read from the API's status after attach; the texts of
    // notices may be translated, so they are printed like any other and decide nothing.
    for (const char* notice : {"Unable to proceed.\nCannot contact the VPN service.", "VPN Service not available."}) {
        TestClient client;
        client.SetRequestType(REQUEST_CONNECT);
        client.NoticeCB(notice, MSG_WARNING, false);
        EXPECT_EQ(client.outcome(), RequestOutcome::PENDING);
        // The first text holds a line break, which is printed as it stands, without a second
        // prefix or an indent.
        EXPECT_EQ(client.flushed(), std::string("Notice (Warn): ") + notice + "\n");
    }
}

struct StateRunCase
{
    const char* name;
    RequestType request;
    // Delivered in this order to one client; the outcome is compared only after the last one.
    std::vector<VPNState> states;
    RequestOutcome outcome;
};

TEST(CLIClientImplTest, RequestsEndOnTheirAnsweringStates)
{
    // For a connect, Disconnected counts as failure only once Connecting was seen, since a normal
    // run first reports the Disconnected it starts from. Connected answers in either position. A
    // disconnect likewise waits through Disconnecting, and a statistics request is not answered by
    // states at all.
    const StateRunCase cases[] = {
        {"connect: Disconnected before Connecting keeps waiting", REQUEST_CONNECT, {DISCONNECTED}, RequestOutcome::PENDING},
        {"connect: Connecting then Disconnected failed", REQUEST_CONNECT, {CONNECTING, DISCONNECTED}, RequestOutcome::FAILED},
        {"connect: Connecting then Connected", REQUEST_CONNECT, {CONNECTING, CONNECTED}, RequestOutcome::DONE},
        {"connect: Connected at once", REQUEST_CONNECT, {CONNECTED}, RequestOutcome::DONE},
        {"showGroups: Connecting then Disconnected failed", REQUEST_SHOW_GROUPS, {CONNECTING, DISCONNECTED},
         RequestOutcome::FAILED},
        {"state: any state answers", REQUEST_STATE, {RECONNECTING}, RequestOutcome::DONE},
        {"disconnect: Disconnecting keeps waiting", REQUEST_DISCONNECT, {DISCONNECTING}, RequestOutcome::PENDING},
        {"disconnect: Disconnected answers", REQUEST_DISCONNECT, {DISCONNECTING, DISCONNECTED}, RequestOutcome::DONE},
        {"stats: states do not answer", REQUEST_STATS, {CONNECTED, DISCONNECTED}, RequestOutcome::PENDING},
    };
    for (const StateRunCase& c : cases) {
        TestClient client;
        client.SetRequestType(c.request);
        std::string expected;
        for (VPNState s : c.states) {
            client.StateCB(s, VPNSubState(0), "text");
            // The number is the enumerator's value, so Connecting then Disconnected gives "Current
            // State (0): text" and "Current State (4): text". The state that ends the request is
            // printed too.
            expected += "Current State (" + std::to_string(static_cast<int>(s)) + "): text\n";
        }
        EXPECT_EQ(client.outcome(), c.outcome) << c.name;
        EXPECT_EQ(client.flushed(), expected) << c.name;
    }
}

TEST(CLIClientImplTest, CallbacksAfterTheAnswerAreNotPrinted)
{
    TestClient client;
    client.SetRequestType(REQUEST_STATE);
    client.StateCB(DISCONNECTED, VPNSubState(0), "Disconnected");
    // The Disconnected before this already answered the request, so this state and both notices
    // after it must leave no text.
    client.StateCB(CONNECTING, VPNSubState(0), "Connecting");
    client.NoticeCB("late", MSG_INFO, false);
    client.ExitNoticeCB("late", 3);
    EXPECT_EQ(client.flushed(), "Current State (4): Disconnected\n");
}

TEST(CLIClientImplTest, TheReasonOfAFailedConnectIsShownAfterItsEndingState)
{
    TestClient client;
    client.SetRequestType(REQUEST_CONNECT);
    client.StateCB(CONNECTING, VPNSubState(0), "Connecting");
    client.StateCB(DISCONNECTED, VPNSubState(0), "Disconnected");
    // Checked before the error notice arrives, which shows that the state sequence alone made the
    // request fail.
    EXPECT_EQ(client.outcome(), RequestOutcome::FAILED);
    // A failed connect still lets this error through, because it carries the reason; the
    // information notice after it is dropped.
    client.NoticeCB("The VPN agent refused the session.", MSG_ERROR, false);
    client.NoticeCB("late", MSG_INFO, false);
    EXPECT_EQ(client.flushed(), "Current State (0): Connecting\nCurrent State (4): Disconnected\n"
                                "Notice (Error): The VPN agent refused the session.\n");
}

TEST(CLIClientImplTest, RefusedServerCertificateIsShownWithItsReasons)
{
    TestClient client;
    client.SetRequestType(REQUEST_CONNECT);
    // Each reason goes on a line of its own after a tab, in the order given. The blocked callback
    // then adds its own line rather than replacing this one.
    client.CertWarningCB("vpn.test", {"Certificate does not match the server name.", "Certificate is expired."}, true);
    client.CertBlockedCB("vpn.test");
    EXPECT_EQ(client.flushed(),
              "Server certificate refused: the certificate of vpn.test is not trusted:\n"
              "\tCertificate does not match the server name.\n\tCertificate is expired.\n"
              "Server certificate refused: the certificate of vpn.test is not trusted, and connections to "
              "untrusted servers are blocked.\n");
}

// Prompts as the library hands them to the application, asking for a secret the command
// line does not carry.
ConnectPromptInfo ProxyPrompt()
{
    ConnectPromptInfo prompt("Continue");
    prompt.setMessage("Please enter the requested proxy credentials.");
    prompt.setConnectPromptType(PROXY);
    // Header entries carry text to show, not a value to fill in; the expected refusal prints their
    // labels as lines.
    prompt.addPromptEntry(new PromptEntry("proxyhostdata", "Proxy Server:   proxy.test:3128", Prompt_Header, "",
                                          PromptEntryBase::EmptyLabelValues));
    prompt.addPromptEntry(new PromptEntry("proxyrealm", "Proxy Realm:    \"Office\"", Prompt_Header, "",
                                          PromptEntryBase::EmptyLabelValues));
    prompt.addPromptEntry(new PromptEntry("proxyuser", "Proxy User:", Prompt_Input, "", PromptEntryBase::EmptyLabelValues));
    prompt.addPromptEntry(
        new PromptEntry("proxypswd", "Proxy Password:", Prompt_Password, "", PromptEntryBase::EmptyLabelValues));
    return prompt;
}

// Has the type CREDENTIALS and a single entry, so the cancelling tested below cannot rest on the
// PROXY type alone.
ConnectPromptInfo CertificatePasswordPrompt()
{
    ConnectPromptInfo prompt("Connect");
    prompt.setMessage("Please enter your Certificate store password.");
    prompt.setConnectPromptType(CREDENTIALS);
    prompt.addPromptEntry(
        new PromptEntry("certstorepswd", "Password", Prompt_Password, "", PromptEntryBase::EmptyLabelValues));
    return prompt;
}

struct UnanswerablePromptCase
{
    const char* name;
    // A function rather than a finished prompt, so that the second round starts with empty entries
    // and not with values left by the first.
    ConnectPromptInfo (*make)();
    const char* secret;   // the entry the program leaves as it is
    const char* refusal;  // printed when the prompt comes back
};

TEST(CLIClientImplTest, PromptForASecretTheCommandLineLacksIsAnsweredOnceThenCancelled)
{
    const UnanswerablePromptCase cases[] = {
        {"proxy", ProxyPrompt, "proxypswd",
         "User Message: Please enter the requested proxy credentials.\n"
         "Proxy Server:   proxy.test:3128\nProxy Realm:    \"Office\"\n"
         "Proxy refused the connection: it asks for credentials, which this program cannot give.\n"},
        {"certificate key", CertificatePasswordPrompt, "certstorepswd",
         "User Message: Please enter your Certificate store password.\n"
         "Cancelled: the prompt asks for a secret this program cannot give.\n"},
    };
    for (const UnanswerablePromptCase& c : cases) {
        TestClient client;
        client.SetRequestType(REQUEST_CONNECT);
        ConnectPromptInfo first = c.make();
        client.UserPromptCB(first);  // what the library holds for it goes with the answer
        EXPECT_EQ(client.outcome(), RequestOutcome::PENDING) << c.name;
        // The first round prints the message only. The proxy's header lines appear when the prompt
        // comes back, as part of the refusal.
        EXPECT_EQ(client.flushed(), std::string("User Message: ") + first.getMessage() + "\n") << c.name;
        // The command line's password is the gateway's, never given for another secret.
        EXPECT_EQ(first.getPromptEntry(c.secret)->getValue(), "") << c.name;

        // The same client must receive this prompt: a repeat means the first answer did not
        // satisfy the library, and only a client that remembers the first can tell.
        ConnectPromptInfo again = c.make();
        client.UserPromptCB(again);
        EXPECT_EQ(client.outcome(), RequestOutcome::FAILED) << c.name;
        EXPECT_EQ(client.flushed(), c.refusal) << c.name;
    }
}

TEST(CLIClientImplTest, RefusedDisconnectFails)
{
    TestClient client;
    client.SetRequestType(REQUEST_DISCONNECT);
    client.NoticeCB("VPN disconnect request failed.", MSG_ERROR, false);
    EXPECT_EQ(client.outcome(), RequestOutcome::FAILED);
    EXPECT_EQ(client.flushed(), "Notice (Error): VPN disconnect request failed.\n");
}

TEST(CLIClientImplTest, ExitNoticeIsPrintedAndDoesNotEndTheProgram)
{
    TestClient client;
    client.SetRequestType(REQUEST_CONNECT);
    // The code goes in the parentheses and the text after the colon.
    client.ExitNoticeCB("Service stopping", 7);
    EXPECT_EQ(client.flushed(), "ExitNoticeCB (7): Service stopping\n");
    EXPECT_EQ(client.outcome(), RequestOutcome::PENDING);
}

TEST(CLIClientImplTest, PollingEndsAtTheTimeOutWhenNothingAnswers)
{
    TestClient client;
    client.SetRequestType(REQUEST_STATE);
    // The wake-up comes before polling starts, so ProcessEvents must go back to waiting when it
    // finds nothing, instead of taking the wake-up for an answer.
    client.EventAvailable();  // a wake-up with nothing to deliver
    client.ProcessEvents(std::chrono::milliseconds(60));
    EXPECT_EQ(client.outcome(), RequestOutcome::TIMED_OUT);
}

TEST(RequestDeadlineTest, DescribesTheTimeOutWithoutEverSayingZero)
{
    // Below 1000 the count stays in milliseconds; from there it is rounded up to whole seconds, so
    // 1001 gives 2 seconds. 19980 is a minute scaled by 0.333 and reads as 20 seconds. A count of
    // one takes the singular.
    const std::pair<long long, const char*> cases[] = {
        {1, "1 millisecond"},     {750, "750 milliseconds"}, {999, "999 milliseconds"},
        {1000, "1 second"},       {1001, "2 seconds"},       {19980, "20 seconds"},
        {60000, "60 seconds"},
    };
    for (const auto& [ms, text] : cases) {
        EXPECT_EQ(RequestDeadline::describe(std::chrono::milliseconds(ms)), text) << ms;
    }
}

TEST(RequestDeadlineTest, ExpiryRunsWhenTheRunOutlastsItAndNotAfterTheEnd)
{
    // Declared before the deadline and so destroyed after it, which keeps the captured reference
    // valid. A second expiry would throw, since a promise can be set only once.
    std::promise<void> expired;
    RequestDeadline deadline;
    deadline.arm(std::chrono::milliseconds(1), [&] { expired.set_value(); });
    // The 30 seconds are only an upper limit for a slow machine; the wait returns as soon as the
    // callback has run.
    EXPECT_EQ(expired.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    deadline.end();

    // Atomic because the callback runs on another thread than the test's: the wait above blocks
    // this one while the expiry comes.
    std::atomic<bool> ran{false};
    // Arms the same object again after end(). An hour cannot pass during the test, so the flag
    // could be set only if end() itself ran the callback.
    deadline.arm(std::chrono::hours(1), [&] { ran = true; });
    deadline.end();
    EXPECT_FALSE(ran.load());
}

TEST(SecretStringTest, TakingOverWipesTheSource)
{
    // A writable array, as takeFrom overwrites its source; a pointer to a literal would not do.
    char argument[] = "hunter2";
    SecretString secret;
    secret.takeFrom(argument);
    // Compares all eight bytes, the seven letters and the terminator. Without the explicit length
    // the string would stop at the first zero and hide letters left behind it.
    EXPECT_EQ(std::string(argument, sizeof argument), std::string(sizeof argument, '\0'));
    std::string copy = secret.copy();
    EXPECT_EQ(copy, "hunter2");
    // copy() hands out an ordinary string, so whoever asks for one has to wipe it.
    SecretString::wipe(copy);
    EXPECT_TRUE(copy.empty());
    // A null source leaves the object empty instead of keeping the secret taken earlier.
    secret.takeFrom(nullptr);
    EXPECT_TRUE(secret.empty());
}

}  // namespace
