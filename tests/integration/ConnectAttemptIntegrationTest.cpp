// Whole connection attempts of the connection manager on its connect thread, against the
// stand-in agent (on the agent's well-known port) and the stand-in gateway (vpn.test on a
// free port of 127.0.0.1): the pre-connect notification and its answer, which pins the
// gateway's address; the dialogue up to the complete document, with the forms answered by
// a scripted application; the start parameters with the session token; the agent's states
// that end the attempt; and the ways an attempt ends early (an agent refusal, a late agent
// answer, a gateway failure, a stop while the thread waits for the tunnel or for the
// banner's answer), none of which may hang. Each case runs in a network namespace of its
// own (testbed/run-in-netns).
#include "../connect/RecordingConnectHost.h"
#include "certs/CCollectiveCertStore.h"
#include "certs/CFileCertStore.h"
#include "certs/CertFixtures.h"
#include "certs/CertStatusCodes.h"
#include "common/CExecutionContext.h"
#include "common/ProcessTestSupport.h"
#include "common/RecordingBrowser.h"
#include "common/TempDir.h"
#include "integration/PemStoreRoots.h"
#include "common/ToolRunnerSupport.h"
#include "crypt/CSingletonObfuscationMgr.h"
#include "connect/ConnectMgr.h"
#include "gateway/ConnectIfc.h"
#include "integration/GatewayDialogueTest.h"
#include "integration/StandInAgent.h"
#include "integration/StandInGateway.h"
#include "ipc/AgentIfc.h"
#include "ipc/AgentLinkTestSupport.h"
#include "ipc/RecordingAgentClient.h"
#include "vpnapi/PromptEntry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <sys/stat.h>

using gateway_test::StandInGateway;
using gateway_test::pki;

namespace {

using namespace std::chrono_literals;

constexpr auto kDeadline = 30s;
const char* const kSessionToken = "S3SS10N-T0KEN-0123456789";
const char* const kPassword = "Pa55-w0rd-S3cret";

// The gateway: a login form for the init document, the complete document (with a banner
// and the configuration the hand-over needs) for the answer.
std::string loginThenComplete(const std::string& banner = "Welcome")
{
    return std::string(R"({"name": "login then complete", "rules": [
        {"method": "POST", "body_contains": "type=\"init\"",
         "responses": [{"doc": {"type": "auth-request", "message": "Please log in."}, "aggregate_auth_header": "1"}]},
        {"method": "POST", "body_contains": "type=\"auth-reply\"",
         "responses": [{"doc": {"type": "complete", "session_token": ")") +
           kSessionToken + R"(", "banner": ")" + banner +
           R"(", "config": true, "server_cert_hash": "0123456789ABCDEF0123456789ABCDEF01234567"},
                        "aggregate_auth_header": "1"}]}]})";
}

// The agent's pre-connect answer names the gateway's address; its states follow the start
// parameters as the scenario says.
std::string agentScenario(const std::string& connectHostAnswer = R"({"primary": "127.0.0.1"})",
                          const std::string& extra = "")
{
    return std::string(R"({"name": "connect attempt", "connect_host": {"answers": [)") + connectHostAnswer + "]}" +
           extra + "}";
}

// The application: answers every form with a user name and password, and the banner with
// its yes/no (or not at all).
class ScriptedApplication : public RecordingConnectHost
{
public:
    ConnectMgr* mgr = nullptr;
    // Set: the next prompt that offers the gateway's certificate authority is answered by
    // choosing it.
    std::atomic<bool> chooseEnrollmentCA{false};
    // Set before the attempt: a prompt set it answers true for stays unanswered (the test
    // acts on it as the application would).
    std::function<bool(const ConnectPromptInfo&)> holdPrompt;
    // What the user types into a certificate password prompt.
    std::string certPin;
    // What the user types into a proxy's credential prompt.
    std::string proxyUser;
    std::string proxyPassword;

    ScriptedApplication()
    {
        preferencesFrom = Preferences::SERVICE;
        onQuestion = [this](const std::string&) {
            response = true;
            responseSet = true;
        };
    }

    // The API core's part: the proxy's description becomes the credential prompt the
    // application is shown.
    void setProxyAuthPrompts(ProxyIfc* proxy, const std::string& message) override
    {
        RecordingConnectHost::setProxyAuthPrompts(proxy, message);
        ConnectPromptInfo prompt("Connect");
        if (!message.empty()) prompt.setMessage(message);
        proxy->setConnectPromptInfo(prompt);
        setUserPrompt(prompt);
    }

    long setUserPrompt(ConnectPromptInfo& prompt) override
    {
        RecordingConnectHost::setUserPrompt(prompt);
        if (holdPrompt && holdPrompt(prompt)) return 0;
        ConnectPromptInfo answered(prompt);
        if (PromptEntry* user = answered.getPromptEntry("username")) user->setValue("alice");
        if (PromptEntry* password = answered.getPromptEntry("password")) password->setValue(kPassword);
        if (PromptEntry* pin = answered.getPromptEntry(ConnectMgr::CertStorePswdTag)) pin->setValue(certPin);
        if (prompt.getConnectPromptType() == PROXY) {
            // The user types the proxy's credentials, as shown to them.
            if (PromptEntry* user = answered.getPromptEntry("proxyuser")) user->setValue(proxyUser);
            if (PromptEntry* password = answered.getPromptEntry("proxypswd")) password->setValue(proxyPassword);
        }
        if (prompt.hasEnrollmentCA() && chooseEnrollmentCA.exchange(false)) answered.setUseEnrollmentCA(true);
        setAnsweredPrompt(answered);
        mgr->userResponse(true);
        return 0;
    }
};

// The API core as the agent link sees it: the reported state becomes the application's
// current state, and Connected or Disconnected releases the manager's tunnel wait.
class AttemptAgentClient : public RecordingAgentClient
{
public:
    ScriptedApplication* application = nullptr;
    // Read on the IPC thread, cleared by the test's thread when it tears down.
    std::atomic<ConnectMgr*> mgr{nullptr};
    // The application detaches as soon as it sees Connected: the core answers "unknown" from
    // then on.
    bool detachOnConnected = false;

    void setState(VPNState state, VPNState previous, VPNSubState sub, bool notify, bool force) override
    {
        RecordingAgentClient::setState(state, previous, sub, notify, force);
        if (application != nullptr) {
            application->state = detachOnConnected && state == CONNECTED ? STATE_UNKNOWN : state;
        }
    }
    void activateConnectMgrTunnelInitiationCompletionEvent() override
    {
        RecordingAgentClient::activateConnectMgrTunnelInitiationCompletionEvent();
        if (ConnectMgr* current = mgr.load()) current->activateTunnelInitiationCompletionEvent();
    }
};

class ConnectAttemptIntegrationTest : public gateway_test::GatewayDialogueTest
{
protected:
    void SetUp() override
    {
        GatewayDialogueTest::SetUp();
        ASSERT_TRUE(m_ipcContext.ok);
        ASSERT_EQ(CExecutionContext::CreateMultitonInstance(m_connectContext,
                                                           CExecutionContext::INSTANCE_ID_CONNECT_THREAD),
                  0);
    }
    // The start parameters go out from this library, not through the downloader.
    void beforePreferences() override
    {
        writePolicy("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<QuellaportLocalPolicy qpversion=\"5.1.0.136\">\n"
                    "<BypassDownloader>true</BypassDownloader>\n"
                    "</QuellaportLocalPolicy>\n");
    }
    void TearDown() override
    {
        stopThread();
        m_agentClient.mgr = nullptr;
        m_application.mgr = nullptr;
        // The agent link's thread may still be inside a report to the manager it read just
        // before: the link stops first, then the manager goes.
        m_agent.reset();
        m_mgr.reset();
        if (m_connectContext != nullptr) m_connectContext->releaseInstance();
        GatewayDialogueTest::TearDown();
    }

    // Starts the stand-ins, attaches the agent link and runs the connect thread.
    void start(const std::string& agentScenarioText, const std::string& gatewayScenarioText,
               ApiIpcTimings timings = agentlinktest::fastTimings(), const std::vector<std::string>& gatewayOptions = {})
    {
        startGatewayFirst(gatewayScenarioText, "server", gatewayOptions);
        startAfterGateway(agentScenarioText, timings);
    }
    // The gateway alone (its port goes into the agent's scenario); startAfterGateway then.
    void startGatewayFirst(const std::string& gatewayScenarioText, const std::string& cert = "server",
                           const std::vector<std::string>& gatewayOptions = {})
    {
        m_gateway = std::make_unique<StandInGateway>(m_dir, gatewayScenarioText);
        ASSERT_TRUE(m_gateway->start(cert, gatewayOptions));
    }
    void startAfterGateway(const std::string& agentScenarioText, ApiIpcTimings timings = agentlinktest::fastTimings())
    {
        m_agentProcess = std::make_unique<StandInAgent>(m_dir, agentScenarioText);
        ASSERT_TRUE(m_agentProcess->start());

        m_agentClient.modes = OM_CLI;
        m_agentClient.application = &m_application;
        m_agent = std::make_unique<AgentIfc>(&m_agentClient, timings);  // the well-known port
        m_agentClient.agent = m_agent.get();
        ASSERT_TRUE(m_agent->AgentAttach(true, false));
        ASSERT_TRUE(m_agentClient.waitFor("initState 4"));

        m_mgr = std::make_unique<ConnectMgr>(m_application, *m_agent, m_timings);
        m_application.mgr = m_mgr.get();
        m_agentClient.mgr = m_mgr.get();
        // The dialogue trusts the test CA.
        m_mgr->setConnectIfcFactory(
            [](ConnectMgr& mgr) { return gateway_test::dialogueTrustingTestCa(&mgr); });
        m_ended = m_endedPromise.get_future();
        m_thread = std::thread([this] {
            m_mgr->run();
            m_endedPromise.set_value();
        });
        const auto end = std::chrono::steady_clock::now() + kDeadline;
        while (!m_mgr->isConnectThreadServing() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(m_mgr->isConnectThreadServing());
    }
    std::string host() const { return "vpn.test:" + std::to_string(m_gateway->port()); }

    // Waits until the attempt is no longer active.
    bool attemptEnds()
    {
        const auto end = std::chrono::steady_clock::now() + kDeadline;
        while (m_mgr->isConnectRequestActive()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    // Stops the connect thread; false when it did not end in time.
    bool stopThread()
    {
        if (!m_thread.joinable()) return true;
        m_mgr->stopEventLoop();
        const bool ended = m_ended.wait_for(kDeadline) == std::future_status::ready;
        if (!ended) {
            ADD_FAILURE() << "the connect thread did not end";
            m_agent->AgentDetach();
        }
        m_thread.join();
        return ended;
    }
    // Waits until the gateway has received n requests.
    bool gatewayReceived(size_t n) const
    {
        const auto end = std::chrono::steady_clock::now() + kDeadline;
        while (m_gateway->requests().size() < n) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    size_t gatewayRequests(const std::string& text) const
    {
        size_t n = 0;
        for (const std::string& r : m_gateway->requests()) n += r.find(text) != std::string::npos ? 1 : 0;
        return n;
    }

    agentlinktest::IpcContext m_ipcContext;
    CExecutionContext* m_connectContext = nullptr;
    ConnectMgr::Timings m_timings;
    ScriptedApplication m_application;
    AttemptAgentClient m_agentClient;
    std::unique_ptr<StandInAgent> m_agentProcess;
    std::unique_ptr<StandInGateway> m_gateway;
    std::unique_ptr<AgentIfc> m_agent;
    std::unique_ptr<ConnectMgr> m_mgr;
    std::thread m_thread;
    std::promise<void> m_endedPromise;
    std::future<void> m_ended;
};

TEST_F(ConnectAttemptIntegrationTest, AttemptRunsFromTheNotificationToTheConnectedTunnel)
{
    start(agentScenario(), loginThenComplete());
    ASSERT_TRUE(m_mgr->connectRequest(host(), true, true));

    // The agent is told of the host first; its answer pins vpn.test to 127.0.0.1, where
    // the gateway listens (no DNS knows the name).
    ASSERT_TRUE(m_agentProcess->waitFor({"\"event\": \"pretunnel\"", "\"id\": 23,"}));
    const std::string notification = m_agentProcess->find({"\"event\": \"pretunnel\"", "\"id\": 23,"}).front();
    EXPECT_NE(StandInAgent::field(notification, "host").find("vpn.test"), std::string::npos) << notification;

    // The dialogue reaches the complete document; the banner is shown and accepted.
    ASSERT_TRUE(m_application.waitFor("prompt"));
    ASSERT_TRUE(m_application.waitFor("banner Welcome"));
    EXPECT_EQ(gatewayRequests("type=\\\"auth-reply\\\""), 1u);
    EXPECT_TRUE(m_application.lines().size() > 0);

    // The start parameters carry the session token; the agent's Connecting and Connected
    // end the attempt's wait.
    ASSERT_TRUE(m_agentProcess->waitFor({"\"event\": \"start_parameters\""}));
    const std::string params = m_agentProcess->find({"\"event\": \"start_parameters\""}).front();
    EXPECT_EQ(StandInAgent::field(params, "order_ok"), "true") << params;
    EXPECT_EQ(StandInAgent::field(params, "vpn_type"), "1") << params;
    EXPECT_EQ(StandInAgent::field(params, "invoked_by"), "mc") << params;
    EXPECT_EQ(StandInAgent::field(params, "cookie_len"), std::to_string(std::string(kSessionToken).size() + 1))
        << params;
    EXPECT_NE(StandInAgent::field(params, "sg_url").find("vpn.test"), std::string::npos) << params;
    ASSERT_TRUE(m_agentClient.waitFor("setState 1"));
    EXPECT_TRUE(m_agentClient.has("setState 0"));
    EXPECT_FALSE(logged("Tunnel was not in connected state"));
    EXPECT_TRUE(stopThread());
}

TEST_F(ConnectAttemptIntegrationTest, ApplicationDetachingRightAfterConnectedLeavesTheSessionAlone)
{
    m_agentClient.detachOnConnected = true;
    start(agentScenario(), loginThenComplete());
    ASSERT_TRUE(m_mgr->connectRequest(host(), true, true));
    ASSERT_TRUE(m_agentClient.waitFor("setState 1"));
    ASSERT_TRUE(attemptEnds());
    EXPECT_FALSE(logged("Tunnel was not in connected state"));
    EXPECT_EQ(gatewayRequests("type=\\\"logout\\\""), 0u);
    EXPECT_TRUE(stopThread());
}

TEST_F(ConnectAttemptIntegrationTest, AgentRefusalEndsTheAttemptBeforeTheGatewayIsContacted)
{
    start(agentScenario(R"({"continue": false, "stop_reason": 9})"), loginThenComplete());
    ASSERT_TRUE(m_mgr->connectRequest(host(), true, true));
    ASSERT_TRUE(attemptEnds());
    ASSERT_TRUE(m_application.waitFor("setState 4"));
    EXPECT_EQ(m_application.count("notice 0 Could not connect to server."), 1u);
    EXPECT_TRUE(m_gateway->requests().empty());
    EXPECT_TRUE(m_agentProcess->find({"\"event\": \"start_parameters\""}).empty());
    EXPECT_TRUE(stopThread());
}

TEST_F(ConnectAttemptIntegrationTest, LateAgentAnswerEndsTheAttemptAndIsDropped)
{
    ApiIpcTimings timings = agentlinktest::fastTimings();  // 600 ms for the answer; it comes after 1200
    start(agentScenario(R"({"mode": "late"})"), loginThenComplete(), timings);
    ASSERT_TRUE(m_mgr->connectRequest(host(), true, true));
    ASSERT_TRUE(attemptEnds());
    ASSERT_TRUE(m_application.waitFor("setState 4"));
    EXPECT_EQ(m_application.count("notice 2 Unable to contact %1$s. |vpn.test"), 1u);
    EXPECT_TRUE(m_gateway->requests().empty());
    ASSERT_TRUE(m_store->WaitFor(
        [](const CCaptureLogger::Entry& e) { return e.text.find("Dropping the agent's connect-host answer") != std::string::npos; },
        kDeadline));
    EXPECT_TRUE(stopThread());
}

TEST_F(ConnectAttemptIntegrationTest, GatewayFailureEndsTheAttemptWithDisconnected)
{
    start(agentScenario(), R"({"name": "unavailable", "default": {"status": 503}})");
    ASSERT_TRUE(m_mgr->connectRequest(host(), true, true));
    ASSERT_TRUE(attemptEnds());
    ASSERT_TRUE(m_application.waitFor("setState 4"));
    EXPECT_EQ(m_application.count("notice 0 Connection attempt has failed."), 1u);
    EXPECT_FALSE(m_gateway->requests().empty());
    EXPECT_TRUE(m_agentProcess->find({"\"event\": \"start_parameters\""}).empty());
    EXPECT_TRUE(stopThread());
}

TEST_F(ConnectAttemptIntegrationTest, StopWhileWaitingForTheTunnelEndsTheThreadAndTheAttemptFails)
{
    // The agent acknowledges the start parameters but never reports a state.
    start(agentScenario(R"({"primary": "127.0.0.1"})", R"(, "start_parameters": {"states": []})"),
          loginThenComplete());
    ASSERT_TRUE(m_mgr->connectRequest(host(), true, true));
    ASSERT_TRUE(m_agentProcess->waitFor({"\"event\": \"start_parameters\""}));
    EXPECT_TRUE(stopThread());
    EXPECT_FALSE(m_agentClient.has("setState 1"));
    EXPECT_TRUE(logged("Tunnel was not in connected state"));
    // The attempt failed: the user is told and the gateway session is logged out.
    EXPECT_TRUE(m_application.waitFor("setState 4"));
    EXPECT_GE(gatewayRequests("type=\\\"logout\\\""), 1u);
}

TEST_F(ConnectAttemptIntegrationTest, StopWhileTheBannerWaitsIsADeclineAndNothingIsHandedOver)
{
    start(agentScenario(), loginThenComplete());
    m_application.response = true;  // a stale "yes" from an earlier question
    m_application.onQuestion = [this](const std::string&) { m_application.responseSet = false; };
    ASSERT_TRUE(m_mgr->connectRequest(host(), true, true));
    ASSERT_TRUE(m_application.waitFor("banner Welcome"));
    EXPECT_TRUE(stopThread());
    EXPECT_TRUE(m_agentProcess->find({"\"event\": \"start_parameters\""}).empty());
}

}  // namespace

// A gateway that answers every request with a hello document asks for a new exchange each
// time: the attempt gives up after the bounded number of rounds.
const char* const kAlwaysHello =
    R"({"name": "always hello", "default": {"doc": {"type": "hello"}, "aggregate_auth_header": "1"}})";

TEST_F(ConnectAttemptIntegrationTest, GatewayThatAlwaysAnswersHelloFailsTheAttemptWithinTheBound)
{
    m_timings.maxConnectRounds = 4;
    start(agentScenario(), kAlwaysHello);
    ASSERT_TRUE(m_mgr->connectRequest(host(), true, true));
    ASSERT_TRUE(attemptEnds());
    ASSERT_TRUE(m_application.waitFor("setState 4"));
    EXPECT_EQ(m_application.count("notice 0 Connection attempt has failed."), 1u);
    EXPECT_EQ(m_gateway->requests().size(), 4u);
    EXPECT_TRUE(m_agentProcess->find({"\"event\": \"start_parameters\""}).empty());
    EXPECT_TRUE(stopThread());
}

// A gateway that answers every request with a hello document restarts the attempt at once,
// round after round; a cancel ends it wherever in a round it comes: from the application
// while the rounds run, or on the connect thread just before a round's request goes out
// (after the round looked for a cancel).
struct RestartCancelCase
{
    const char* name;
    bool beforeARequest;
};

class CancelWhileRestartingTest : public ConnectAttemptIntegrationTest,
                                  public ::testing::WithParamInterface<RestartCancelCase>
{
};

TEST_P(CancelWhileRestartingTest, CancelEndsAnAttemptThatKeepsRestartingAtOnce)
{
    m_timings.maxConnectRounds = 1000000;  // only the cancellation can end it
    if (GetParam().beforeARequest) {
        // Each round marks the connection standalone just before its request; the third
        // round's mark cancels.
        auto rounds = std::make_shared<std::atomic<int>>(0);
        m_application.onRecord = [this, rounds](const std::string& line) {
            if (line == "standalone 1" && ++*rounds == 3) {
                EXPECT_EQ(m_application.mgr->cancelUserAuth(true), 0);
            }
        };
    }
    start(agentScenario(), kAlwaysHello);
    ASSERT_TRUE(m_mgr->connectRequest(host(), true, true));
    if (!GetParam().beforeARequest) {
        ASSERT_TRUE(gatewayReceived(3));
        ASSERT_EQ(m_mgr->cancelUserAuth(true), 0);
    }
    ASSERT_TRUE(attemptEnds());
    EXPECT_TRUE(logged("The connection attempt was stopped or cancelled."));
    if (GetParam().beforeARequest) {
        EXPECT_EQ(m_gateway->requests().size(), 2u);  // the third round's request never went out
    }
    ASSERT_TRUE(m_application.waitFor("setState 4"));
    EXPECT_TRUE(stopThread());
}

INSTANTIATE_TEST_SUITE_P(Cancels, CancelWhileRestartingTest,
                         ::testing::Values(RestartCancelCase{"WhileTheRoundsRun", false},
                                           RestartCancelCase{"JustBeforeARequestGoesOut", true}),
                         [](const ::testing::TestParamInfo<RestartCancelCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ConnectAttemptIntegrationTest, StopEndsAnAttemptThatKeepsRestarting)
{
    m_timings.maxConnectRounds = 1000000;
    start(agentScenario(), kAlwaysHello);
    ASSERT_TRUE(m_mgr->connectRequest(host(), true, true));
    ASSERT_TRUE(gatewayReceived(3));
    // detach's stop: before the bound the connect thread was held and the join hung.
    EXPECT_TRUE(stopThread());
}

// The gateway's form offers its certificate authority; the application chooses it, and the
// authority delivers a PKCS#12 file (protected by the password the application types). The
// client imports it into the user's store, starts the attempt again, presents the new
// certificate in the handshake and reaches the tunnel; the certificate expires within the
// profile's threshold, and the application is warned of it.
TEST_F(ConnectAttemptIntegrationTest, DeliveredCertificateIsImportedTheAttemptStartsAgainAndItsExpiryIsWarned)
{
    // A client certificate of the test PKI's client CA, valid for 20 more days.
    const std::string key = m_dir.Path("delivered.key");
    const std::string csr = m_dir.Path("delivered.csr");
    const std::string crt = m_dir.Path("delivered.crt");
    const std::string ext = m_dir.Write("delivered.ext", "extendedKeyUsage=clientAuth\nkeyUsage=critical,digitalSignature\n");
    const std::string p12 = m_dir.Path("delivered.p12");
    using certtest::CertFactory;
    ASSERT_EQ(CertFactory::RunOpenssl({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
                                       "-subj", "/CN=Test User"}),
              0);
    ASSERT_EQ(CertFactory::RunOpenssl({"x509", "-req", "-in", csr, "-CA", pki("client-ca.pem"), "-CAkey",
                                       pki("client-ca.key"), "-set_serial", "4711", "-days", "20", "-extfile", ext,
                                       "-out", crt}),
              0);
    ASSERT_EQ(CertFactory::RunOpenssl({"pkcs12", "-export", "-in", crt, "-inkey", key, "-passout",
                                       std::string("pass:") + kPassword, "-out", p12}),
              0);
    std::string p12Base64;
    ASSERT_EQ(CertFactory::RunOpenssl({"base64", "-A", "-in", p12}, &p12Base64), 0);
    std::string fingerprint;
    ASSERT_EQ(CertFactory::RunOpenssl({"x509", "-in", crt, "-noout", "-fingerprint", "-sha1"}, &fingerprint), 0);
    std::string thumbprint;
    for (char c : fingerprint.substr(fingerprint.find('=') + 1)) {
        if (std::isxdigit(static_cast<unsigned char>(c))) thumbprint += static_cast<char>(std::toupper(c));
    }

    // The user's certificate store on the test's folder; the container's password is kept
    // through the process-wide data protector.
    const std::string home = m_dir.Path("home");
    ASSERT_TRUE(std::filesystem::create_directories(home));
    ::chmod(home.c_str(), 0700);
    CFileCertStore::Roots roots;
    roots.machineRoot = m_dir.Path("machine");
    roots.userHome = home;
    CCollectiveCertStore::SetStoreFactory(
        [roots](uint32_t bit, const std::string& user, std::unique_ptr<CCertStore>& out) -> long {
            if (bit != CERT_STORE_PEM_USER) return CERTSTORE_ERROR_NOT_IMPLEMENTED;
            long status = 0;
            out = std::make_unique<CFileCertStore>(status, user, bit, roots);
            return status;
        });
    struct Reset
    {
        ~Reset() { CCollectiveCertStore::SetStoreFactory({}); }
    } reset;
    CSingletonObfuscationMgr* protector = nullptr;
    ASSERT_EQ(CSingletonObfuscationMgr::createSingletonInstance(protector, nullptr, 0, false), 0);
    struct Release
    {
        CSingletonObfuscationMgr* mgr;
        ~Release() { mgr->releaseInstance(); }
    } release{protector};
    unsigned int keyRef = 0;
    ASSERT_EQ(protector->GenerateSymmetricKey(keyRef), 0);

    const std::string gateway = std::string(R"({"name": "enrollment, then login with the certificate", "rules": [
        {"name": "init", "method": "POST", "body_contains": "type=\"init\"",
         "responses": [{"doc": {"type": "auth-request", "ca": "/enroll"}, "aggregate_auth_header": "1"},
                       {"doc": {"type": "auth-request"}, "aggregate_auth_header": "1"}]},
        {"name": "logout", "method": "POST", "body_contains": "type=\"logout\"",
         "responses": [{"doc": {"type": "complete", "session_token": ""}, "aggregate_auth_header": "1"}]},
        {"name": "enroll", "method": "GET", "path": "/enroll",
         "responses": [{"body_base64": ")") + p12Base64 + R"(", "content_type": "application/x-pkcs12"}]},
        {"name": "answer", "method": "POST", "body_contains": "type=\"auth-reply\"", "client_cert": {"commonName": "Test User"},
         "responses": [{"doc": {"type": "complete", "session_token": ")" + kSessionToken + R"(",
                                "config": "<config client=\"vpn\" type=\"private\"><vpn-base-config><server-cert-hash>0123456789ABCDEF0123456789ABCDEF01234567</server-cert-hash><client-cert-hash>)" +
                                thumbprint + R"(</client-cert-hash></vpn-base-config></config>"},
                        "aggregate_auth_header": "1"}]}]})";
    start(agentScenario(), gateway, agentlinktest::fastTimings(), {"--client-ca", pki("client-ca.pem")});
    // The profile warns of a certificate that expires within 30 days and enrolls by hand.
    writeProfile("test.xml", prefmgr_test::profileXml(
                                 "<CertificateEnrollment><CertificateExpirationThreshold>30"
                                 "</CertificateExpirationThreshold></CertificateEnrollment>",
                                 prefmgr_test::hostEntry(host(), host())));
    ASSERT_EQ(m_preferences->loadPreferences("", "test.xml", true, VPN_TUNNEL_SCOPE_USER), 0);

    m_application.chooseEnrollmentCA = true;
    ASSERT_TRUE(m_mgr->connectRequest(host(), true, true));
    ASSERT_TRUE(m_application.waitFor("notice 3 Certificate successfully imported. Establishing VPN..."));
    ASSERT_TRUE(m_agentClient.waitFor("setState 1"));
    // Signed for 20 days: 20 whole days are left while the clock is still in the second of the
    // signing, 19 once it has moved on.
    const std::string expiry = "notice 0 Your VPN client certificate will expire in ";
    ASSERT_TRUE(m_application.waitFor(expiry)) << ::testing::PrintToString(m_application.lines());
    for (const std::string& line : m_application.lines()) {
        if (line.rfind(expiry, 0) == 0) {
            EXPECT_TRUE(line == expiry + "19 days." || line == expiry + "20 days.") << line;
        }
    }

    // The file came from the authority and went to the user's store; the second login
    // presented it.
    EXPECT_TRUE(std::filesystem::exists(home + CFileCertStore::CERT_FOLDER + "client/" + thumbprint + ".pem"));
    size_t enrolled = 0;
    bool presented = false;
    for (const std::string& record : m_gateway->records("request")) {
        enrolled += record.find("\"rule\": \"enroll\"") != std::string::npos ? 1 : 0;
        presented = presented || (record.find("\"rule\": \"answer\"") != std::string::npos &&
                                  record.find("\"commonName\": \"Test User\"") != std::string::npos);
    }
    EXPECT_EQ(enrolled, 1u);
    EXPECT_TRUE(presented);
    ASSERT_TRUE(m_agentProcess->waitFor({"\"event\": \"start_parameters\""}));
    EXPECT_FALSE(logged(kPassword));
    EXPECT_TRUE(stopThread());
}


// The gateway of multiple-certificate authentication over TLS: the first certificate goes
// with the handshake; the gateway, having taken it, asks for a second one, and checks the
// second certificate's signature over its request with the strongest hash it offered (the
// stand-in gateway's own check, testbed/gateway/multicert.py) before completing the login.
// The certificate-failure document is answered with a refusal.
std::string twoCertificateGateway()
{
    return std::string(R"({"name": "two certificates", "rules": [
        {"name": "signed", "method": "POST", "body_contains": "type=\"auth-reply\"", "multi_cert_signed": true,
         "responses": [{"doc": {"type": "complete", "session_token": ")") + kSessionToken + R"(",
                                "config": true, "server_cert_hash": "0123456789ABCDEF0123456789ABCDEF01234567"},
                        "aggregate_auth_header": "1"}]},
        {"name": "refused", "method": "POST", "body_contains": "type=\"auth-reply\"",
         "responses": [{"doc": {"type": "auth-request", "error": {"id": "13", "text": "Certificate refused."}},
                        "aggregate_auth_header": "1"}]},
        {"name": "logout", "method": "POST", "body_contains": "type=\"logout\"",
         "responses": [{"doc": {"type": "complete", "session_token": ""}, "aggregate_auth_header": "1"}]},
        {"name": "cert-fail", "method": "POST", "body_contains": "<client-cert-fail",
         "responses": [{"doc": {"type": "auth-request", "error": {"id": "13", "text": "Certificate refused."}},
                        "aggregate_auth_header": "1"}]},
        {"name": "init-without-certificate", "method": "POST", "client_cert": null,
         "responses": [{"doc": {"type": "auth-request", "username": false, "password": false,
                                "multi_cert": {"hash_algorithms": ["sha256", "sha384"]}},
                        "aggregate_auth_header": "1"}]},
        {"name": "init", "method": "POST",
         "responses": [{"doc": {"type": "auth-request", "username": false, "password": false,
                                "multi_cert": {"cert_authenticated": true, "hash_algorithms": ["sha256", "sha384"]}},
                        "aggregate_auth_header": "1"}]}]})";
}

TEST_F(ConnectAttemptIntegrationTest, SecondCertificateSignsTheGatewaysRequestAndTheLoginCompletes)
{
    // Both client certificates of the test PKI in the user's store.
    gateway_test::PemStoreRoots stores(m_dir.Path("pem"));
    for (const char* name : {"client", "client-ec"}) {
        stores.addUserClient(pki(std::string(name) + ".crt"), pki(std::string(name) + ".key"), name);
    }

    start(agentScenario(), twoCertificateGateway(), agentlinktest::fastTimings(), {"--client-ca", pki("client-ca.pem")});
    writeProfile("test.xml", prefmgr_test::profileXml("", prefmgr_test::hostEntry(host(), host())));
    ASSERT_EQ(m_preferences->loadPreferences("", "test.xml", true, VPN_TUNNEL_SCOPE_USER), 0);

    ASSERT_TRUE(m_mgr->connectRequest(host(), true, true));
    ASSERT_TRUE(m_agentProcess->waitFor({"\"event\": \"start_parameters\""})) << ::testing::PrintToString(
        m_application.lines());

    // The gateway checked the second certificate; it is the other one than the handshake's.
    const std::vector<std::string> checks = m_gateway->records("multi_cert");
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_NE(checks[0].find("\"ok\": true"), std::string::npos) << checks[0];
    EXPECT_NE(checks[0].find("\"hash\": \"sha384\""), std::string::npos) << checks[0];
    std::string handshake;
    for (const std::string& record : m_gateway->records("request")) {
        if (record.find("\"rule\": \"signed\"") != std::string::npos) handshake = record;
    }
    ASSERT_FALSE(handshake.empty());
    const bool secondIsEc = checks[0].find("CN=Test EC User") != std::string::npos;
    EXPECT_NE(handshake.find(secondIsEc ? "\"commonName\": \"Test User\"" : "\"commonName\": \"Test EC User\""),
              std::string::npos)
        << handshake;
    EXPECT_TRUE(logged("[MCA] Received and successfully parsed Multiple Certificate Authentication request"));
    EXPECT_TRUE(stopThread());
}

// The second certificate's key file is encrypted: the user is asked for its password once;
// the typed password opens that certificate, which signs (PKCS#1 v1.5 for the RSA key, raw
// r and s for the EC one), and the login completes. A wrong one is not asked for again: no
// other certificate is left, the gateway gets the certificate-failure document and the user
// the warning.
struct LockedSecondCase
{
    const char* name;
    const char* locked;    // the test PKI's certificate whose key file is encrypted
    const char* unlocked;  // the remembered one, which goes with the handshake
    const char* lockedSubject;
    const char* typed;
    bool completes;
};

class LockedSecondCertificateTlsTest : public ConnectAttemptIntegrationTest,
                                    public ::testing::WithParamInterface<LockedSecondCase>
{
};

const char* const kKeyPassword = "K3y-File-Pa55";

TEST_P(LockedSecondCertificateTlsTest, TypedPasswordOpensTheSecondCertificateOverTls)
{
    const LockedSecondCase& c = GetParam();
    const std::string locked(c.locked);
    const std::string unlocked(c.unlocked);
    const std::string lockedKey = m_dir.Path(locked + "-locked.key");
    ASSERT_EQ(certtest::CertFactory::RunOpenssl({"pkey", "-in", pki(locked + ".key"), "-aes256", "-passout",
                                                 std::string("pass:") + kKeyPassword, "-out", lockedKey}),
              0);
    gateway_test::PemStoreRoots stores(m_dir.Path("pem"));
    stores.addUserClient(pki(locked + ".crt"), lockedKey, locked);
    stores.addUserClient(pki(unlocked + ".crt"), pki(unlocked + ".key"), unlocked);
    std::string fingerprint;
    ASSERT_EQ(certtest::CertFactory::RunOpenssl(
                  {"x509", "-in", pki(unlocked + ".crt"), "-noout", "-fingerprint", "-sha1"}, &fingerprint),
              0);
    std::string thumbprint;
    for (char ch : fingerprint.substr(fingerprint.find('=') + 1)) {
        if (std::isxdigit(static_cast<unsigned char>(ch))) thumbprint.push_back(static_cast<char>(std::toupper(ch)));
    }
    m_application.certPin = c.typed;

    start(agentScenario(), twoCertificateGateway(), agentlinktest::fastTimings(), {"--client-ca", pki("client-ca.pem")});
    writeProfile("test.xml", prefmgr_test::profileXml("", prefmgr_test::hostEntry(host(), host())));
    ASSERT_EQ(m_preferences->loadPreferences("", "test.xml", true, VPN_TUNNEL_SCOPE_USER), 0);
    std::shared_ptr<UserPreferences> user = m_application.getUserPreferences();
    ASSERT_NE(user, nullptr);
    user->setClientCertThumbprint(thumbprint);

    ASSERT_TRUE(m_mgr->connectRequest(host(), true, true));
    const std::string asked = "prompt Please enter your Certificate store password.";
    if (c.completes) {
        ASSERT_TRUE(m_agentProcess->waitFor({"\"event\": \"start_parameters\""}))
            << ::testing::PrintToString(m_application.lines()) << ::testing::PrintToString(m_gateway->records("multi_cert"));
        const std::vector<std::string> checks = m_gateway->records("multi_cert");
        ASSERT_EQ(checks.size(), 1u);
        EXPECT_NE(checks[0].find("\"ok\": true"), std::string::npos) << checks[0];
        EXPECT_NE(checks[0].find(std::string("\"subject\": \"") + c.lockedSubject + "\""), std::string::npos)
            << checks[0];
    } else {
        ASSERT_TRUE(m_application.waitFor("notice 2 No valid certificates available for authentication."))
            << ::testing::PrintToString(m_application.lines());
        ASSERT_TRUE(StandInAgent::waitUntil([&] {
            for (const std::string& record : m_gateway->records("request")) {
                if (record.find("\"rule\": \"cert-fail\"") != std::string::npos) return true;
            }
            return false;
        }));
        EXPECT_TRUE(m_gateway->records("multi_cert").empty());
        EXPECT_FALSE(m_agentProcess->find({"\"event\": \"start_parameters\""}).size() > 0);
    }
    EXPECT_EQ(m_application.count(asked), 1u) << ::testing::PrintToString(m_application.lines());
    EXPECT_TRUE(stopThread());
    EXPECT_FALSE(logged(kKeyPassword));
}

INSTANTIATE_TEST_SUITE_P(, LockedSecondCertificateTlsTest,
                         ::testing::Values(
                             LockedSecondCase{"RightPassword", "client", "client-ec", "CN=Test User", kKeyPassword, true},
                             LockedSecondCase{"EcRightPassword", "client-ec", "client", "CN=Test EC User", kKeyPassword,
                                              true},
                             LockedSecondCase{"WrongPassword", "client", "client-ec", "CN=Test User", "Wrong-Pa55",
                                              false}),
                         [](const ::testing::TestParamInfo<LockedSecondCase>& info) { return info.param.name; });

// ---- Browser single sign-on ----

namespace {

// The gateway asks for a browser login; its status polls stay pending until a browser has
// signed in with the session hash the client's poll proves, then complete.
std::string browserSignOn(const std::string& loginUrl)
{
    return std::string(R"({"name": "browser single sign-on", "sso_login_path": "/sso/login", "rules": [
        {"method": "POST", "body_contains": "type=\"init\"",
         "responses": [{"doc": {"type": "auth-request", "username": false, "password": false,
                                "sso": {"login": ")") + loginUrl + R"(",
                                        "hash_algorithms": ["sha256", "sha384"]}},
                        "aggregate_auth_header": "1"}]},
        {"name": "signed-in", "method": "POST", "body_contains": "type=\"auth-poll\"", "sso_signed_in": true,
         "responses": [{"doc": {"type": "complete", "session_token": ")" + kSessionToken +
           R"(", "config": true, "server_cert_hash": "0123456789ABCDEF0123456789ABCDEF01234567"},
                        "aggregate_auth_header": "1"}]},
        {"name": "pending", "method": "POST", "body_contains": "type=\"auth-poll\"",
         "responses": [{"doc": {"type": "auth-pending"}, "aggregate_auth_header": "1"}]},
        {"name": "logout", "method": "POST", "body_contains": "type=\"logout\"",
         "responses": [{"doc": {"type": "hello"}, "aggregate_auth_header": "1"}]}]})";
}

class SsoAttemptIntegrationTest : public ConnectAttemptIntegrationTest
{
protected:
    void SetUp() override
    {
        ConnectAttemptIntegrationTest::SetUp();
        m_timings.ssoPollMs = 20;
    }
    void startSso(const std::string& loginUrl)
    {
        start(agentScenario(), browserSignOn(loginUrl));
        m_mgr->setBrowserOpener(m_browser.path());
    }
    std::vector<std::string> opened() const { return m_browser.opened(); }
    RecordingBrowser m_browser{m_dir};
};

const char* const kHttpsLogin = "https://vpn.test:{port}/sso/login?session={session}";

TEST_F(SsoAttemptIntegrationTest, BrowserLoginWithTheHashedSessionCompletesThePollAndTheAttempt)
{
    startSso(kHttpsLogin);
    ASSERT_TRUE(m_mgr->connectRequest(host(), true, true));

    // The browser gets one argument: the login page, "{session}" replaced by the Base64 of
    // the strongest offered hash (SHA-384: 96 upper-case hexadecimal characters).
    ASSERT_TRUE(proctest::Eventually([&] { return !opened().empty(); }));
    const std::string record = opened().front();
    const std::string prefix = "1\nhttps://" + host() + "/sso/login?session=";
    ASSERT_EQ(record.compare(0, prefix.size(), prefix), 0) << record;
    const std::string url = record.substr(2, record.size() - 3);
    const std::string proof = record.substr(prefix.size(), record.size() - prefix.size() - 1);
    const std::string proofFile = m_dir.Write("proof.b64", proof);
    std::string hashHex;
    ASSERT_TRUE(tool_test::runTool({"/usr/bin/base64", "-d", proofFile}, hashHex));
    ASSERT_EQ(hashHex.size(), 96u) << hashHex;
    EXPECT_EQ(hashHex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << hashHex;

    // Until the browser signs in, the gateway answers every poll "pending".
    ASSERT_TRUE(m_application.waitFor("setState 8"));
    ASSERT_TRUE(proctest::Eventually([&] { return gatewayRequests("\"rule\": \"pending\"") >= 2; }));
    EXPECT_EQ(gatewayRequests("type=\\\"auth-reply\\\""), 0u);
    EXPECT_GE(gatewayRequests("<sso-hash-method>sha384</sso-hash-method>"), 2u);

    // The test plays the browser: it fetches the login page the client opened. The next poll
    // proves the same session, the gateway completes, and the tunnel comes up.
    std::string page;
    ASSERT_TRUE(tool_test::runTool({"/usr/bin/curl", "--silent", "--show-error", "--fail", "--cacert", pki("ca.pem"),
                                    "--resolve", host() + ":127.0.0.1", url},
                                   page));
    EXPECT_EQ(page, "Signed in.");
    ASSERT_TRUE(m_agentClient.waitFor("setState 1"));
    EXPECT_EQ(gatewayRequests("\"rule\": \"signed-in\""), 1u);
    ASSERT_TRUE(m_agentProcess->waitFor({"\"event\": \"start_parameters\""}));
    EXPECT_EQ(opened().size(), 1u);
    EXPECT_TRUE(stopThread());
}

TEST_F(SsoAttemptIntegrationTest, LoginPageThatIsNotHttpsIsNeverOpenedAndEndsTheAttempt)
{
    startSso("http://vpn.test:{port}/sso/login?session={session}");
    ASSERT_TRUE(m_mgr->connectRequest(host(), true, true));
    ASSERT_TRUE(m_application.waitFor("setState 4"));
    ASSERT_TRUE(attemptEnds());
    EXPECT_TRUE(logged("refusing a single sign-on URL that is not an https URL"));
    const auto infos = m_application.noticeTexts(MSG_INFO);
    EXPECT_NE(std::find(infos.begin(), infos.end(),
                        "Browser required for authentication failed to launch properly. Restart or change default "
                        "browser."),
              infos.end());
    EXPECT_EQ(gatewayRequests("type=\\\"auth-poll\\\""), 0u);
    EXPECT_TRUE(stopThread());
    EXPECT_TRUE(opened().empty());
}

TEST_F(SsoAttemptIntegrationTest, BrowserLoginNotDoneInTimeEndsThePolling)
{
    m_timings.ssoPollDeadlineMs = 200;
    startSso(kHttpsLogin);
    ASSERT_TRUE(m_mgr->connectRequest(host(), true, true));
    ASSERT_TRUE(m_application.waitFor("setState 8"));
    ASSERT_TRUE(m_application.waitFor("setState 4"));
    ASSERT_TRUE(attemptEnds());
    const auto warnings = m_application.noticeTexts(MSG_WARNING);
    EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                        "Your browser authentication was not completed in the required time. Please try to connect "
                        "again."),
              warnings.end());
    EXPECT_FALSE(m_agentClient.has("setState 1"));
    EXPECT_TRUE(stopThread());
}

TEST_F(SsoAttemptIntegrationTest, CancelWhilePollingEndsThePollAndLogsOut)
{
    startSso(kHttpsLogin);
    ASSERT_TRUE(m_mgr->connectRequest(host(), true, true));
    ASSERT_TRUE(proctest::Eventually([&] { return gatewayRequests("\"rule\": \"pending\"") >= 2; }));
    ASSERT_EQ(m_mgr->cancelUserAuth(true), 0);
    ASSERT_TRUE(attemptEnds());
    ASSERT_TRUE(m_application.waitFor("setState 4"));
    ASSERT_TRUE(proctest::Eventually([&] { return gatewayRequests("type=\\\"logout\\\"") >= 1; }));
    // The poll was stopped before the logout went out: no poll follows it.
    const size_t polls = gatewayRequests("type=\\\"auth-poll\\\"");
    EXPECT_TRUE(stopThread());
    EXPECT_EQ(gatewayRequests("type=\\\"auth-poll\\\""), polls);
    EXPECT_FALSE(m_agentClient.has("setState 1"));
}

}  // namespace

// ---- Tunnel-group change ----

namespace {

// The gateway offers two groups for a plain init; an init that selects "Contractors" gets
// the login form of that group, whose answer completes.
const char* const kGroupChoice = R"({"name": "group change", "rules": [
    {"name": "contractors-init", "method": "POST",
     "body_contains": ["type=\"init\"", "<group-select>Contractors</group-select>"],
     "responses": [{"doc": {"type": "auth-request", "message": "Contractors log in here."},
                    "aggregate_auth_header": "1"}]},
    {"name": "init", "method": "POST", "body_contains": "type=\"init\"",
     "responses": [{"doc": {"type": "auth-request", "groups": ["Employees", "Contractors"]},
                    "aggregate_auth_header": "1"}]},
    {"name": "reply", "method": "POST", "body_contains": "type=\"auth-reply\"",
     "responses": [{"doc": {"type": "complete", "session_token": "S3SS10N-T0KEN-0123456789", "config": true,
                            "server_cert_hash": "0123456789ABCDEF0123456789ABCDEF01234567"},
                    "aggregate_auth_header": "1"}]}]})";

TEST_F(ConnectAttemptIntegrationTest, NewTunnelGroupStartsAFreshRequestToTheSameHostWithThatGroup)
{
    // The application holds the form with the group list and picks the other group.
    m_application.holdPrompt = [](const ConnectPromptInfo& prompt) {
        const PromptEntry* groups = prompt.getPromptEntry(PromptEntry::GroupList);
        return groups != nullptr && groups->getValueOptions().size() == 2;
    };
    start(agentScenario(), kGroupChoice);
    ASSERT_TRUE(m_mgr->connectRequest(host(), true, true));
    ASSERT_TRUE(proctest::Eventually([&] { return gatewayRequests("\"rule\": \"init\"") == 1; }));
    ASSERT_TRUE(m_application.waitFor("prompt"));
    ASSERT_TRUE(m_mgr->isAggAuthEnabled());

    EXPECT_EQ(m_mgr->setNewTunnelGroup("Contractors"), 0);

    // A fresh init to the same host carries the group; its form is answered and the tunnel
    // comes up. The first form was never answered.
    ASSERT_TRUE(m_agentClient.waitFor("setState 1"));
    EXPECT_EQ(gatewayRequests("\"rule\": \"contractors-init\""), 1u);
    EXPECT_EQ(gatewayRequests("\"rule\": \"reply\""), 1u);
    EXPECT_EQ(gatewayRequests("<group-select>Employees</group-select>"), 0u);
    for (const std::string& request : m_gateway->requests()) {
        EXPECT_NE(request.find("\"path\": \"/\""), std::string::npos) << request;
    }
    EXPECT_TRUE(logged("New tunnel group requested: Contractors"));
    EXPECT_TRUE(stopThread());
}

TEST_F(ConnectAttemptIntegrationTest, ProxyAskingForCredentialsGetsWhatTheUserTypedAndTheLoginCompletes)
{
    // The agent lists tinyproxy, which asks for Basic credentials; the gateway sits behind
    // it at 127.0.0.1 (the proxy resolves no test name).
    startGatewayFirst(loginThenComplete(), "proxied");
    gateway_test::ChildProcess proxy;
    const int proxyPort = gateway_test::startTinyproxy(proxy, m_dir, "tinyproxy", m_gateway->port(),
                                                       "proxyuser Typed-Proxy-Pw-5", "Connect");
    ASSERT_NE(proxyPort, 0);
    // The proxy credentials are kept under the protection the agent link's key exchange sets up.
    m_application.proxyUser = "proxyuser";
    m_application.proxyPassword = "Typed-Proxy-Pw-5";
    startAfterGateway(agentScenario(R"({"primary": "127.0.0.1", "proxy_string": "127.0.0.1:)" +
                                    std::to_string(proxyPort) + R"("})"));
    ASSERT_TRUE(m_mgr->connectRequest("127.0.0.1:" + std::to_string(m_gateway->port()), true, true));

    const bool completed = m_application.waitFor("banner Welcome");
    if (!completed) {
        for (const std::string& line : m_application.lines()) ADD_FAILURE() << line;
        for (const auto& entry : entries()) ADD_FAILURE() << entry.text;
    }
    ASSERT_TRUE(completed);
    EXPECT_EQ(gatewayRequests("type=\\\"auth-reply\\\""), 1u);
    size_t proxyPrompts = 0;
    for (const ConnectPromptInfo& prompt : m_application.prompts()) {
        proxyPrompts += prompt.getConnectPromptType() == PROXY ? 1 : 0;
    }
    EXPECT_EQ(proxyPrompts, 1u) << "asked once; the typed credentials passed";
    ASSERT_TRUE(m_agentClient.waitFor("setState 1"));
    EXPECT_FALSE(logged("Typed-Proxy-Pw-5"));
    EXPECT_TRUE(stopThread());
}

}  // namespace

// ---- The end of an attempt while the gateway holds a request ----

namespace {

// The gateway holds the answer to its form (no reply, until the client gives up); it
// answers the logout, or holds that too.
std::string answerHeld(bool logoutHeld)
{
    return std::string(R"({"name": "answer held", "rules": [
        {"method": "POST", "body_contains": "type=\"init\"",
         "responses": [{"doc": {"type": "auth-request", "message": "Please log in."}, "aggregate_auth_header": "1"}]},
        {"name": "answer", "method": "POST", "body_contains": "type=\"auth-reply\"", "responses": [{"stall": true}]},
        {"name": "logout", "method": "POST", "body_contains": "type=\"logout\"", "responses": [)") +
           (logoutHeld ? R"({"stall": true})" : R"({"doc": {"type": "complete"}, "aggregate_auth_header": "1"})") +
           "]}]}";
}

// Well under the dialogue's 30 s receive time-out: a request that ends sooner was ended by
// the attempt's end, not by its time-out.
constexpr auto kWellBeforeTheTimeOut = std::chrono::seconds(10);

struct HeldRequestEnd
{
    const char* name;
    std::function<void(ConnectMgr&)> end;
};

class HeldAnswerTest : public ConnectAttemptIntegrationTest, public ::testing::WithParamInterface<HeldRequestEnd>
{
protected:
    bool heldRequestEndedByTheClient()
    {
        return proctest::Eventually(
            [this] {
                const std::vector<std::string> ends = m_gateway->records("stall_end");
                return !ends.empty() && ends.front().find("\"client_closed\": true") != std::string::npos;
            },
            kWellBeforeTheTimeOut);
    }
};

// A cancel, the application's disconnect or a detach ends the answer's request under way at
// once; the session the gateway opened is logged out afterwards, on the same dialogue.
TEST_P(HeldAnswerTest, EndOfTheAttemptEndsTheRequestUnderWayAndLogsTheSessionOut)
{
    start(agentScenario(), answerHeld(false));
    ASSERT_TRUE(m_mgr->connectRequest(host(), true, true));
    ASSERT_TRUE(proctest::Eventually([this] { return !m_gateway->records("stall").empty(); }));
    GetParam().end(*m_mgr);
    EXPECT_TRUE(heldRequestEndedByTheClient()) << m_gateway->records("stall_end").size();
    EXPECT_TRUE(proctest::Eventually([this] { return gatewayRequests("type=\\\"logout\\\"") == 1; },
                                     kWellBeforeTheTimeOut));
    EXPECT_TRUE(stopThread());
    EXPECT_EQ(gatewayRequests("type=\\\"logout\\\""), 1u);
    EXPECT_TRUE(m_agentProcess->find({"\"event\": \"start_parameters\""}).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Ends, HeldAnswerTest,
    ::testing::Values(HeldRequestEnd{"Cancel", [](ConnectMgr& mgr) { ASSERT_EQ(mgr.cancelUserAuth(true), 0); }},
                      // The API core's disconnect, then the Disconnected state it reports.
                      HeldRequestEnd{"Disconnect",
                                     [](ConnectMgr& mgr) {
                                         ASSERT_EQ(mgr.Disconnect(), 0);
                                         mgr.setConnectRequestComplete(true);
                                     }},
                      // detach: the connect thread is stopped with the attempt still open.
                      HeldRequestEnd{"Detach", [](ConnectMgr& mgr) { mgr.stopEventLoop(); }}),
    [](const ::testing::TestParamInfo<HeldRequestEnd>& info) { return std::string(info.param.name); });

// ---- The end of an attempt while the gateway holds the posture module's version ----

// The gateway's form asks for a posture check and holds the module's version file (no reply,
// until the client gives up); it answers the logout.
const char* const kPostureVersionHeld = R"({"name": "posture version held", "rules": [
    {"method": "POST", "path": "/", "body_contains": "type=\"init\"",
     "responses": [{"doc": {"type": "auth-request",
                            "posture": {"base_uri": "/CACHE", "token": "PTOKEN-1", "ticket": "PTICKET-1",
                                        "wait_uri": "/CACHE/vornstel/wait.html"}},
                    "aggregate_auth_header": "1"}]},
    {"name": "posture-version", "method": "GET", "path": "/CACHE/vornstel/install/binaries/update.txt",
     "responses": [{"stall": true}]},
    {"name": "logout", "method": "POST", "body_contains": "type=\"logout\"",
     "responses": [{"doc": {"type": "complete"}, "aggregate_auth_header": "1"}]}],
    "default": {"status": 404}})";

class HeldPostureVersionTest : public HeldAnswerTest
{};

// A cancel or a detach while the posture step fetches the module's version ends that fetch at
// once, and the session the gateway opened is logged out once; the version is not asked for
// again, nothing is handed over, and the end reads as what it is: no failure of the attempt
// or of the posture assessment is reported, nor any error.
TEST_P(HeldPostureVersionTest, EndOfTheAttemptEndsTheFetchAndLogsOutOnceWithoutAFailure)
{
    start(agentScenario(), kPostureVersionHeld);
    ASSERT_TRUE(m_mgr->connectRequest(host(), true, true));
    ASSERT_TRUE(proctest::Eventually([this] { return !m_gateway->records("stall").empty(); }));
    GetParam().end(*m_mgr);
    EXPECT_TRUE(heldRequestEndedByTheClient()) << m_gateway->records("stall_end").size();
    EXPECT_TRUE(proctest::Eventually([this] { return gatewayRequests("type=\\\"logout\\\"") == 1; },
                                     kWellBeforeTheTimeOut));
    EXPECT_TRUE(stopThread());
    EXPECT_EQ(gatewayRequests("type=\\\"logout\\\""), 1u);
    EXPECT_EQ(gatewayRequests("update.txt"), 1u);
    EXPECT_TRUE(m_agentProcess->find({"\"event\": \"start_parameters\""}).empty());
    EXPECT_EQ(m_application.noticeTexts(MSG_ERROR), std::vector<std::string>());
    for (const RecordingConnectHost::Notice& n : m_application.notices()) {
        EXPECT_EQ(n.text.find("Connection attempt has failed"), std::string::npos) << n.text;
        EXPECT_EQ(n.text.find("Posture Assessment: Failed"), std::string::npos) << n.text;
        EXPECT_EQ(n.text.find("Posture Assessment Failed"), std::string::npos) << n.text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, HeldPostureVersionTest,
    ::testing::Values(HeldRequestEnd{"Cancel", [](ConnectMgr& mgr) { ASSERT_EQ(mgr.cancelUserAuth(true), 0); }},
                      // detach: the connect thread is stopped with the attempt still open.
                      HeldRequestEnd{"Detach", [](ConnectMgr& mgr) { mgr.stopEventLoop(); }}),
    [](const ::testing::TestParamInfo<HeldRequestEnd>& info) { return std::string(info.param.name); });

// A cancel tells the agent that the attempt is over before the logout goes out, so a gateway
// that holds the logout keeps nobody waiting: the logout ends at its bound and the attempt
// ends with Disconnected.
TEST_F(ConnectAttemptIntegrationTest, CancelTellsTheAgentFirstAndTheLogoutEndsAtItsBound)
{
    m_timings.logoutTimeoutMs = 1500;
    m_application.holdPrompt = [](const ConnectPromptInfo&) { return true; };
    start(agentScenario(), answerHeld(true));
    ASSERT_TRUE(m_mgr->connectRequest(host(), true, true));
    ASSERT_TRUE(m_application.waitFor("prompt"));
    ASSERT_EQ(m_mgr->cancelUserAuth(true), 0);
    ASSERT_TRUE(proctest::Eventually([this] { return !m_gateway->records("stall").empty(); }));
    // While the gateway still holds the logout, the agent already knows.
    EXPECT_TRUE(proctest::Eventually(
        [this] { return !m_agentProcess->find({"\"event\": \"pretunnel\"", "\"id\": 32,"}).empty(); },
        std::chrono::milliseconds(1000)));
    EXPECT_TRUE(m_gateway->records("stall_end").empty());
    ASSERT_TRUE(proctest::Eventually([this] { return !m_gateway->records("stall_end").empty(); },
                                     kWellBeforeTheTimeOut));
    EXPECT_NE(m_gateway->records("stall_end").front().find("\"client_closed\": true"), std::string::npos);
    ASSERT_TRUE(attemptEnds());
    EXPECT_TRUE(m_application.waitFor("setState 4"));
    EXPECT_EQ(gatewayRequests("type=\\\"auth-reply\\\""), 0u);
    EXPECT_TRUE(stopThread());
}

}  // namespace
