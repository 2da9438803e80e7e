// The proxy's credential prompt through the public API, end to end. An application of
// ClientIfc (callbacks delivered by ProcessEvents on its own thread, as applications write
// it) connects to vpn.test; the stand-in agent lists a proxy that asks for Basic
// credentials. The proxy's 407 reaches the application's UserPromptCB as the proxy prompt,
// and what the application types there is what the proxy gets: tinyproxy (BasicAuth) lets
// the login through with exactly the right pair and with no other. The scripted proxy
// (testbed/proxy/proxy.py), which asks again whatever it gets and tells whether a Basic
// answer matched, shows that a prompt submitted with its password entry untouched sends the
// stored password again, not an empty one (tinyproxy accepts the stored pair at once, so it
// cannot ask a second time). Offering two schemes and letting the right pair through, it
// shows that the prompt and the answer use one scheme. At the most verbose level of every
// component, neither the proxy user name nor the password reaches a log.
//
// The application needs the agent's fixed port, the installation directory and a HOME of
// its own: each case runs this test program again through testbed/run-example (network and
// mount namespaces, the stand-in agent, the stand-in gateway as vpn.test:443, tinyproxy),
// where the same test plays the application and writes what it saw to a transcript; the
// test here reads that and the peers' logs.
#include "cli/ExampleFixtures.h"
#include "cli/ProgramRun.h"
#include "common/TempDir.h"
#include "integration/StandInGateway.h"
#include "integration/TranscriptApplication.h"
#include "net/NetnsTestSupport.h"

#include <vpnapi/ClientIfc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <limits.h>
#include <list>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace apiproxytest {

using namespace std::chrono_literals;

using apitest::kRunner;
using apitest::kLogin;
const std::string kScriptedProxy = std::string(VPN_SOURCE_DIR) + "/testbed/proxy/proxy.py";

// In the application's run: the test it plays, the case, the folder it shares with the
// test, and the proxy's port.
constexpr const char* kChildVariable = "VPN_API_PROXY_APPLICATION";
constexpr const char* kCaseVariable = "VPN_API_PROXY_CASE";
constexpr const char* kDirVariable = "VPN_API_PROXY_DIR";
constexpr const char* kPortVariable = "VPN_API_PROXY_PORT";

// The only pair tinyproxy lets through; the scripted proxy compares Basic and Digest
// answers with it. The user name is no word the library logs of its own.
const char* const kProxyUser = "px-carol-46";
const char* const kProxyPassword = "Px-Typed-Secret-8";
// The gateway's form: the login of aggauth-login.json.
const char* const kFormUser = "user";
const char* const kFormPassword = "pass";

// The application's answer to one proxy prompt. Prompts beyond the list are cancelled.
enum class Answer { Type, Untouched };
struct PromptAnswer
{
    Answer what;
    const char* user = nullptr;  // typed into the user entry (Type)
    const char* password = nullptr;  // typed into the password entry (Type)
};

enum class Proxy { Tinyproxy, Scripted };

struct Case
{
    const char* name;
    Proxy proxy;
    bool credentialsInProxyUrl;  // https_proxy names the listed proxy with the right pair
    std::vector<PromptAnswer> answers;
    // The scripted proxy's schemes, and whether it lets the right pair through.
    std::vector<std::string> challenges = {"Basic"};
    bool tunnel = false;
};

// The warning that proxy credentials went out in clear.
const char* const kClearWarning = "was answered in Basic authentication: the proxy credentials went to it unencrypted";

// ---- The application (runs inside testbed/run-example) ----

// Writes each thing it saw as one transcript line. Secrets never go in: of a password
// entry only whether it came empty.
class ProxyPromptApplication : public apitest::TranscriptApplication
{
public:
    ProxyPromptApplication(const std::vector<PromptAnswer>& answers, const std::string& transcript)
        : TranscriptApplication(transcript), m_answers(answers)
    {
    }

protected:
    // After a cancel the attempt may end without another callback: the request's end is
    // polled for as well.
    std::chrono::milliseconds pollStep() const override { return m_cancelled ? 20ms : 0ms; }
    void afterDelivery() override { m_done = m_done || (m_cancelled && !isConnectRequestActive()); }

    void StateCB(VPNState state, VPNSubState, std::string text) override
    {
        write("state " + std::to_string(static_cast<int>(state)) + " " + text);
        // Disconnected after an answer or a cancel: the attempt is over.
        m_done = m_done || state == CONNECTED || ((m_answered || m_cancelled) && state == DISCONNECTED);
    }
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        if (prompt.getConnectPromptType() != PROXY) {
            answerForm(prompt);
            return;
        }
        write("proxy prompt " + prompt.getMessage());
        std::list<std::string> names;
        prompt.getListPromptNames(names);
        for (const std::string& name : names) {
            const PromptEntry* entry = prompt.getPromptEntry(name);
            if (entry == nullptr) continue;
            if (entry->getPromptType() == Prompt_Password) {
                write("entry " + name + (entry->getValue().empty() ? " empty" : " filled"));
            } else {
                write("entry " + name + " " + entry->getPromptLabel() + "|" + entry->getValue());
            }
        }
        if (m_proxyPrompts >= m_answers.size()) {
            write("cancel");
            m_cancelled = true;
            prompt.setCanceled(true);
            UserSubmit();
            return;
        }
        const PromptAnswer& answer = m_answers[m_proxyPrompts++];
        if (answer.what == Answer::Type) {
            if (PromptEntry* user = prompt.getPromptEntry("proxyuser")) user->setValue(answer.user);
            if (PromptEntry* password = prompt.getPromptEntry("proxypswd")) password->setValue(answer.password);
            write("typed");
        } else {
            write("untouched");
        }
        m_answered = true;
        UserSubmit();
    }

private:
    void answerForm(ConnectPromptInfo& prompt)
    {
        write("form prompt");
        if (PromptEntry* user = prompt.getPromptEntry(PromptEntry::Username)) user->setValue(kFormUser);
        if (PromptEntry* password = prompt.getPromptEntry(PromptEntry::Password)) password->setValue(kFormPassword);
        UserSubmit();
    }

    const std::vector<PromptAnswer> m_answers;
    size_t m_proxyPrompts = 0;
    bool m_answered = false;
    bool m_cancelled = false;
};

// In the application's run: plays the case's application (starting the scripted proxy
// first when the case has it) and returns true. In the test's own run: false.
bool playApplication(const std::vector<Case>& cases)
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    const char* child = std::getenv(kChildVariable);
    if (child == nullptr || name != child) return false;
    const Case& c = cases.at(std::strtoul(std::getenv(kCaseVariable), nullptr, 10));
    const std::string dir = std::getenv(kDirVariable);
    const std::string port = std::getenv(kPortVariable);
    gateway_test::ChildProcess scripted;
    if (c.proxy == Proxy::Scripted) {
        // Without --tunnel it never lets a request through: it asks again whatever it gets.
        std::vector<std::string> args = {"/usr/bin/python3", kScriptedProxy, "--port", port, "--user", kProxyUser,
                                         "--password", kProxyPassword, "--log", dir + "/proxy.log"};
        for (const std::string& scheme : c.challenges) args.insert(args.end(), {"--challenge", scheme});
        // The stand-in gateway is vpn.test on this namespace's loopback.
        if (c.tunnel) args.insert(args.end(), {"--tunnel", "--resolve", "vpn.test=127.0.0.1"});
        EXPECT_TRUE(scripted.start(args, dir + "/proxy.out"));
        EXPECT_TRUE(StandInAgent::waitUntil([&] { return gateway_test::listening(std::atoi(port.c_str())); }));
    }
    ProxyPromptApplication application(c.answers, dir + "/transcript");
    application.run(60s);
    return true;
}

// ---- The test's side ----

struct AppRun
{
    int status = -1;
    std::string output;       // the application's run: run-example's and the test program's
    std::vector<std::string> transcript;
    std::string proxyLog;     // tinyproxy's output, or the scripted proxy's JSON lines
    std::string gatewayLog;
    std::string libraryLog;
    std::string agentLog;

    size_t count(const std::string& line) const
    {
        size_t n = 0;
        for (const std::string& l : transcript) n += l == line ? 1 : 0;
        return n;
    }
    size_t countStarting(const std::string& prefix) const
    {
        size_t n = 0;
        for (const std::string& l : transcript) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
    std::string all() const
    {
        std::string text;
        for (const std::string& l : transcript) text += l + "\n";
        return text + "---- run:\n" + output;
    }
};

bool has(const std::string& text, const std::string& needle)
{
    return text.find(needle) != std::string::npos;
}

size_t occurrences(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// Runs case `index` of the current test as the application, in namespaces of its own.
AppRun runApplication(const Case& c, size_t index)
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    TempDir dir;
    const int port = gateway_test::freePort();  // the application's namespace is a fresh one
    dir.Write("vpn-test.xml", clitest::kVpnTestProfile);
    dir.Write("policy.xml", clitest::kBypassDownloaderPolicy);
    // The library logs at its most verbose: the proxy password must still not appear.
    dir.Write("debuglogconfig.json", clitest::MaxLevelDebugLogConfig());
    const std::string listed = "127.0.0.1:" + std::to_string(port);
    dir.Write("agent.json", R"({"name": "api proxy prompt", "connect_host": {"answers": [{"primary": "127.0.0.1", )"
                            R"("proxy_string": ")" + listed + R"("}]}})");
    std::vector<std::string> args{"/bin/bash",     kRunner,
                                  "--agent",       dir.Path("agent.json"),
                                  "--agent-log",   dir.Path("agent.log"),
                                  "--gateway",     kLogin,
                                  "--gateway-log", dir.Path("gateway.log"),
                                  "--gateway-pki", gateway_test::testPki(),
                                  "--profile",     dir.Path("vpn-test.xml"),
                                  "--local-policy", dir.Path("policy.xml"),
                                  "--syslog",      dir.Path("library.log"),
                                  "--debug-log-config", dir.Path("debuglogconfig.json")};
    if (c.proxy == Proxy::Tinyproxy) {
        dir.Write("tinyproxy.conf", "Port " + std::to_string(port) +
                                        "\nListen 127.0.0.1\nTimeout 30\nMaxClients 10\nAllow 127.0.0.1\n"
                                        "BasicAuth " + kProxyUser + " " + kProxyPassword +
                                        "\nConnectPort 443\nLogLevel Info\n");
        args.insert(args.end(), {"--proxy", dir.Path("tinyproxy.conf"), "--proxy-log", dir.Path("proxy.log")});
    }
    const std::string self = apitest::ThisProgram();
    EXPECT_FALSE(self.empty());
    args.insert(args.end(), {"--", self,
                             "--gtest_filter=" + name});
    std::vector<std::string> env{std::string(kChildVariable) + "=" + name,
                                 std::string(kCaseVariable) + "=" + std::to_string(index),
                                 std::string(kDirVariable) + "=" + dir.Root(),
                                 std::string(kPortVariable) + "=" + std::to_string(port)};
    if (c.credentialsInProxyUrl) {
        env.push_back(std::string("https_proxy=http://") + kProxyUser + ":" + kProxyPassword + "@" + listed);
    }
    AppRun run;
    run.status = nettest::RunCaptured(args, run.output, env, std::chrono::seconds(120));
    std::ifstream transcript(dir.Path("transcript"));
    for (std::string line; std::getline(transcript, line);) run.transcript.push_back(line);
    run.proxyLog = TempDir::Read(dir.Path("proxy.log"));
    run.gatewayLog = TempDir::Read(dir.Path("gateway.log"));
    run.libraryLog = TempDir::Read(dir.Path("library.log"));
    run.agentLog = TempDir::Read(dir.Path("agent.log"));
    return run;
}

// Every component logs at its most verbose level: neither the proxy password nor the proxy
// user name reaches a log.
void expectCredentialsInNoLog(const AppRun& run)
{
    for (const std::string* log : {&run.output, &run.libraryLog, &run.gatewayLog, &run.agentLog}) {
        EXPECT_FALSE(has(*log, kProxyPassword));
        EXPECT_FALSE(has(*log, kProxyUser));
    }
    EXPECT_FALSE(has(run.proxyLog, kProxyPassword));
    for (const std::string& line : run.transcript) EXPECT_FALSE(has(line, kProxyPassword)) << line;
}

// ---- The cases ----

const std::vector<Case> kTypedCases = {
    {"right pair", Proxy::Tinyproxy, false, {{Answer::Type, kProxyUser, kProxyPassword}}},
    {"wrong password", Proxy::Tinyproxy, false, {{Answer::Type, kProxyUser, "Px-Wrong-Secret"}}},
    {"wrong user", Proxy::Tinyproxy, false, {{Answer::Type, "someoneelse", kProxyPassword}}},
};

TEST(ApiProxyPromptIntegrationTest, TheProxyPromptReachesTheApplicationAndOnlyTheTypedRightPairLogsIn)
{
    if (playApplication(kTypedCases)) return;
    for (size_t i = 0; i < kTypedCases.size(); ++i) {
        const Case& c = kTypedCases[i];
        SCOPED_TRACE(c.name);
        const bool right = i == 0;
        const AppRun run = runApplication(c, i);
        ASSERT_EQ(run.status, 0) << run.all();
        // The 407 reached the application as the proxy prompt, naming the proxy and its realm,
        // with an empty user entry (nothing stored) and an empty password entry.
        ASSERT_GE(run.countStarting("proxy prompt "), 1u) << run.all();
        EXPECT_EQ(run.count("proxy prompt Please enter the requested proxy credentials."),
                  run.countStarting("proxy prompt "))
            << run.all();
        EXPECT_EQ(run.countStarting("entry proxyhostdata Proxy Server:   127.0.0.1:"), run.countStarting("proxy prompt "))
            << run.all();
        EXPECT_EQ(run.count("entry proxyrealm Proxy Realm:    \"Tinyproxy\"|"), run.countStarting("proxy prompt "))
            << run.all();
        EXPECT_EQ(run.count("entry proxyuser Proxy User:|"), 1u) << "nothing stored before the first answer\n"
                                                                  << run.all();
        EXPECT_EQ(run.count("entry proxypswd empty"), run.countStarting("proxy prompt ")) << run.all();
        EXPECT_TRUE(has(run.proxyLog, "CONNECT vpn.test:443")) << run.proxyLog;
        if (right) {
            // The typed pair passed at once: the gateway's dialogue ran through the proxy's
            // tunnel, the login completed and the tunnel came up.
            EXPECT_EQ(run.countStarting("proxy prompt "), 1u) << run.all();
            EXPECT_EQ(run.count("form prompt"), 1u) << run.all();
            EXPECT_GE(run.count("state 1 Connected"), 1u) << run.all();
            EXPECT_EQ(run.transcript.back(), "end") << run.all();
            EXPECT_TRUE(has(run.gatewayLog, "\"rule\": \"answer\"")) << run.gatewayLog;
        } else {
            // tinyproxy refuses a wrong pair with 401, not with another challenge: the attempt
            // ends with the failure, and nothing ever reached the gateway.
            EXPECT_EQ(run.countStarting("proxy prompt "), 1u) << run.all();
            EXPECT_EQ(run.count("notice Connection attempt has failed."), 1u) << run.all();
            EXPECT_EQ(run.transcript.back(), "end") << run.all();
            EXPECT_EQ(run.count("form prompt"), 0u) << run.all();
            EXPECT_EQ(run.count("state 1 Connected"), 0u) << run.all();
            EXPECT_FALSE(has(run.gatewayLog, "\"rule\"")) << run.gatewayLog;
        }
        expectCredentialsInNoLog(run);
    }
}

const std::vector<Case> kStoredCases = {
    // The system's settings stored the pair for the listed proxy; its answer is refused and
    // the prompt shows the stored user. Submitted untouched, the stored password goes again.
    {"stored from the proxy URL", Proxy::Scripted, true, {{Answer::Untouched}}},
    // The user typed the pair at the first prompt; the second is submitted untouched.
    {"stored from the first answer", Proxy::Scripted, false,
     {{Answer::Type, kProxyUser, kProxyPassword}, {Answer::Untouched}}},
};

TEST(ApiProxyPromptIntegrationTest, AnUntouchedPasswordEntryResubmitsTheStoredPassword)
{
    if (playApplication(kStoredCases)) return;
    for (size_t i = 0; i < kStoredCases.size(); ++i) {
        const Case& c = kStoredCases[i];
        SCOPED_TRACE(c.name);
        const AppRun run = runApplication(c, i);
        ASSERT_EQ(run.status, 0) << run.all();
        // One prompt per answer, then the one the application cancels.
        ASSERT_EQ(run.countStarting("proxy prompt "), c.answers.size() + 1) << run.all();
        EXPECT_EQ(run.count("untouched"), 1u) << run.all();
        EXPECT_EQ(run.count("cancel"), 1u) << run.all();
        // The prompt shows the stored user, never the stored password.
        EXPECT_EQ(run.count("entry proxyuser Proxy User:|" + std::string(kProxyUser)),
                  c.answers.size() + (c.credentialsInProxyUrl ? 1 : 0))
            << run.all();
        EXPECT_EQ(run.count("entry proxypswd empty"), c.answers.size() + 1) << run.all();
        // Every round of CONNECT asks, then answers the challenge with the stored pair: one
        // round per prompt, the one after the untouched submission included. An emptied
        // password would answer with a pair that does not match.
        const size_t rounds = c.answers.size() + 1 - (c.credentialsInProxyUrl ? 0 : 1);
        EXPECT_EQ(occurrences(run.proxyLog, "\"basic_matches\": true"), rounds) << run.proxyLog;
        EXPECT_EQ(occurrences(run.proxyLog, "\"basic_matches\": false"), 0u) << run.proxyLog;
        EXPECT_EQ(run.count("state 1 Connected"), 0u) << run.all();
        EXPECT_FALSE(has(run.gatewayLog, "\"rule\"")) << run.gatewayLog;
        expectCredentialsInNoLog(run);
    }
}

// A proxy offering two schemes: the prompt asks for what the scheme libcurl answers in
// needs, and the typed pair, sent in that scheme, lets the login through. NTLM and Digest:
// Digest, a user and a password without a domain. Bearer and Basic: Basic, with the
// warning that the pair went in clear.
const std::vector<Case> kSchemeCases = {
    {"NTLM and Digest", Proxy::Scripted, false, {{Answer::Type, kProxyUser, kProxyPassword}}, {"NTLM", "Digest"},
     true},
    {"Bearer and Basic", Proxy::Scripted, false, {{Answer::Type, kProxyUser, kProxyPassword}}, {"Bearer", "Basic"},
     true},
};

TEST(ApiProxyPromptIntegrationTest, TheLoginCompletesInTheSchemeThePromptAskedFor)
{
    if (playApplication(kSchemeCases)) return;
    for (size_t i = 0; i < kSchemeCases.size(); ++i) {
        const Case& c = kSchemeCases[i];
        SCOPED_TRACE(c.name);
        const bool digest = i == 0;
        const AppRun run = runApplication(c, i);
        ASSERT_EQ(run.status, 0) << run.all();
        EXPECT_EQ(run.countStarting("proxy prompt "), 1u) << run.all();
        EXPECT_EQ(run.count("entry proxyrealm Proxy Realm:    \"scripted\"|"), 1u) << run.all();
        EXPECT_EQ(run.count("entry proxyuser Proxy User:|"), 1u) << run.all();
        EXPECT_EQ(run.countStarting("entry proxyauthority"), 0u) << "no domain: " << run.all();
        // Every answer went in the prompt's scheme, with the typed pair, and each opened a
        // tunnel (the dialogue's requests may each open one).
        const std::string answered = digest ? "\"digest_matches\": true" : "\"basic_matches\": true";
        EXPECT_GE(occurrences(run.proxyLog, answered), 1u) << run.proxyLog;
        EXPECT_EQ(occurrences(run.proxyLog, "\"proxy_authorization\""), occurrences(run.proxyLog, answered))
            << run.proxyLog;
        EXPECT_EQ(occurrences(run.proxyLog, "\"event\": \"tunnel\""), occurrences(run.proxyLog, answered))
            << run.proxyLog;
        EXPECT_EQ(run.count("form prompt"), 1u) << run.all();
        EXPECT_GE(run.count("state 1 Connected"), 1u) << run.all();
        EXPECT_TRUE(has(run.gatewayLog, "\"rule\": \"answer\"")) << run.gatewayLog;
        EXPECT_EQ(has(run.libraryLog, kClearWarning), !digest) << run.libraryLog;
        expectCredentialsInNoLog(run);
    }
}

}  // namespace apiproxytest
