// `example connect` end to end with a posture check: the stand-in gateway's login form asks
// for one (base URI, token, ticket, wait page), serves the posture module's version, paths
// file, the stand-in posture library gzip-compressed and its detached signature, made at
// test time with the gzip and openssl command lines under a code-signing CA; its wait page
// accepts the token with a redirect on the third poll. What is checked: the library was
// loaded from the download and given its arguments, its status text reached the user while
// the token poll ran, the answers went only after the token was accepted and carried it,
// and the attempt ended Connected. A cached module that fails (damaged after signing, or
// failing its initialisation) gives way to a fresh one in the same connect, which the next
// connect takes from the cache; a fresh one failing too shows its own cause.
#include "ExampleFixtures.h"
#include "ProgramRun.h"
#include "certs/CodeSignFixtures.h"
#include "common/TempDir.h"
#include "common/ToolRunnerSupport.h"
#include "integration/StandInGateway.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace example_posture_test {

const std::string kProgram = std::string(VPN_BINARY_DIR) + "/cli/example";
const std::string kRunner = std::string(VPN_SOURCE_DIR) + "/testbed/run-example";
const std::string kAgentScenario = std::string(VPN_SOURCE_DIR) + "/testbed/agent/scenarios/gateway-login.json";
const std::string kGatewayScenario = std::string(VPN_SOURCE_DIR) + "/testbed/gateway/scenarios/posture-check.json";

bool contains(const std::string& text, const std::string& needle)
{
    return text.find(needle) != std::string::npos;
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class ExamplePostureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(gateway_test::testPki().empty());
        certtest::MakerHierarchy(m_signing);
        const certtest::CertFixture* root = m_signing.Get("csroot");
        ASSERT_NE(root, nullptr);
        m_codesignCa = root->certPath;
        m_dir.Write("vpn-test.xml", clitest::kVpnTestProfile);
        m_dir.Write("policy.xml", clitest::kBypassDownloaderPolicy);
        // The posture library as the gateway offers it: signed, then compressed.
        std::filesystem::create_directory(m_dir.Path("files"));
        const std::string library = m_dir.Path("files/libpvh.dylib");
        std::filesystem::copy_file(VPN_STANDIN_POSTURE, library);
        ASSERT_TRUE(certtest::SignProgram(m_signing, library, "cssigner", "csinter"));
        // The same library and signature as a user's cache holds them after a download.
        std::filesystem::create_directory(m_dir.Path("cached"));
        std::filesystem::copy_file(library, m_dir.Path("cached/libpvh.dylib"));
        std::filesystem::copy_file(library + ".p7s", m_dir.Path("cached/libpvh.dylib.p7s"));
        m_dir.Write("cached/update.txt", "3.1.0");
        std::string ignored;
        ASSERT_TRUE(tool_test::runTool({"/bin/gzip", "-n", "-f", library}, ignored));
        ASSERT_TRUE(std::filesystem::exists(library + ".gz"));
        // The library's script: a scan running, then (once the client polls for the token)
        // a status text for the user and the scan's end.
        std::filesystem::create_directory(m_dir.Path("posture"));
        m_dir.Write("posture/script", "state 0 16 Scanning your system\n"
                                      "await " + m_dir.Path("syslog") + " Waiting for PVH token validity result.\n"
                                      "state 0 16 Checking the firewall\n"
                                      "state 1 16 Scan complete\n");
    }

    // options: more of the runner's, such as files for the home folder and runs after it.
    clitest::ProgramRun connect(const std::vector<std::string>& options = {})
    {
        std::vector<std::string> args{"/bin/bash", kRunner, "--agent", kAgentScenario, "--agent-log",
                                      m_dir.Path("agent.log"), "--profile", m_dir.Path("vpn-test.xml"),
                                      "--local-policy", m_dir.Path("policy.xml"),
                                      "--gateway", kGatewayScenario, "--gateway-log", m_dir.Path("gateway.log"),
                                      "--gateway-pki", gateway_test::testPki(), "--gateway-files", m_dir.Path("files"),
                                      "--codesign-ca", m_codesignCa, "--syslog", m_dir.Path("syslog")};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"--", kProgram, "connect", "vpn.test", "user", "pass"});
        return clitest::runCaptured(args, {"STANDIN_POSTURE_DIR=" + m_dir.Path("posture")});
    }

    // The user's posture cache holds version 3.1.0 (the version the gateway offers) of the
    // library, damaged after signing when asked.
    std::vector<std::string> cachedModule(bool damaged)
    {
        if (damaged) std::ofstream(m_dir.Path("cached/libpvh.dylib"), std::ios::binary | std::ios::app) << "damaged";
        std::vector<std::string> options;
        for (const char* name : {"libpvh.dylib", "libpvh.dylib.p7s", "update.txt"}) {
            options.insert(options.end(), {"--home-file", m_dir.Path(std::string("cached/") + name) +
                                                              ":.vexlo/vpn/cache/lib64_appid/" + name});
        }
        return options;
    }

    std::string read(const std::string& name) const { return TempDir::Read(m_dir.Path(name)); }

    TempDir m_dir;
    certtest::CertFactory m_signing;
    std::string m_codesignCa;
};

TEST_F(ExamplePostureTest, TheModuleRunsTheTokenIsAcceptedAfterThreePollsAndTheAttemptConnects)
{
    const clitest::ProgramRun r = connect();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "Current State (1): Connected")) << r.out;

    // The gateway: the form, the module's files, three polls, then the answers.
    EXPECT_EQ(clitest::GatewayRules(read("gateway.log")),
              (std::vector<std::string>{"init", "posture-version", "posture-paths", "posture-library",
                                        "posture-signature", "posture-wait", "posture-wait", "posture-wait",
                                        "answer"}))
        << read("gateway.log");
    const std::string gateway = read("gateway.log");
    EXPECT_TRUE(contains(gateway, "[\"vornstel\", \"PTOKEN-1\"]")) << gateway;

    // The library: loaded, its arguments in order, started; its reports all made.
    const std::vector<std::string> calls = linesOf(read("posture/record"));
    ASSERT_GE(calls.size(), 3u) << read("posture/record");
    EXPECT_EQ(calls.front(), "init");
    std::vector<std::string> ids;
    for (const std::string& call : calls) {
        if (call.rfind("setarg ", 0) == 0) ids.push_back(call.substr(7, call.find(' ', 7) - 7));
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"37", "34", "56", "49", "50", "53", "48", "51", "52", "45", "30"}));
    const auto has = [&calls](const std::string& line) {
        return std::find(calls.begin(), calls.end(), line) != calls.end();
    };
    EXPECT_TRUE(has("setarg 37 PTICKET-1"));
    EXPECT_TRUE(has("setarg 56 vpn.test"));
    EXPECT_TRUE(has("setarg 52 https://vpn.test/CACHE/vornstel/install/result.htm")) << read("posture/record");
    EXPECT_TRUE(has("prelogin"));
    EXPECT_TRUE(has("run"));
    EXPECT_TRUE(has("reported"));

    // The status text reported while the token poll ran reached the user; the posture
    // notices of the start came before.
    EXPECT_TRUE(contains(r.out, "Notice (Info): Posture Assessment: Active")) << r.out;
    EXPECT_TRUE(contains(r.out, "Notice (Info): Checking the firewall")) << r.out;
    EXPECT_TRUE(contains(read("syslog"), "PVH Token is now valid"));
}

// A cached module that fails, its signature no longer verifying or its initialisation
// failing, gives way to a fresh download in the same connect, which connects; the next
// connect (after a disconnect) runs the fresh copy from the cache and fetches nothing.
struct CachedModuleCase {
    const char* name;
    bool damaged;
    const char* script;  // before the usual script
};

class ExamplePostureCacheTest : public ExamplePostureTest, public ::testing::WithParamInterface<CachedModuleCase>
{
};

TEST_P(ExamplePostureCacheTest, AFailedCachedModuleGivesWayToAFreshOneAndTheNextConnectUsesIt)
{
    m_dir.Write("posture/script", GetParam().script + read("posture/script"));
    std::vector<std::string> options = cachedModule(GetParam().damaged);
    options.insert(options.end(), {"--then", "disconnect", "--then", "connect vpn.test user pass"});
    const clitest::ProgramRun r = connect(options);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(contains(r.out, "Unable to get the available PVH version")) << r.out;

    // The first connect: the version beside the gateway's stub URL once, then the fresh
    // library and its signature, the polls and the answers. The second: the cached copy.
    const std::vector<std::string> rules = clitest::GatewayRules(read("gateway.log"));
    const auto secondInit = std::find(rules.begin() + 1, rules.end(), "init");
    ASSERT_NE(secondInit, rules.end()) << read("gateway.log");
    EXPECT_EQ(std::vector<std::string>(rules.begin(), secondInit),
              (std::vector<std::string>{"init", "posture-version", "posture-paths", "posture-library",
                                        "posture-signature", "posture-wait", "posture-wait", "posture-wait",
                                        "answer"}))
        << read("gateway.log");
    EXPECT_EQ(std::count(secondInit, rules.end(), "posture-library"), 0) << read("gateway.log");
    EXPECT_EQ(std::count(secondInit, rules.end(), "answer"), 1) << read("gateway.log");
    const std::string syslog = read("syslog");
    EXPECT_TRUE(contains(syslog, "Launching PVH using the locally installed version.")) << syslog;
    EXPECT_TRUE(contains(r.out, "Notice (Info): Posture Assessment: Active")) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, ExamplePostureCacheTest,
                         ::testing::Values(CachedModuleCase{"SignatureNoLongerVerifies", true, ""},
                                           CachedModuleCase{"InitialisationFails", false, "init 3 1\n"}),
                         [](const ::testing::TestParamInfo<CachedModuleCase>& info) { return info.param.name; });

// When the fresh module fails too, the user reads why it failed, and nothing else: no
// version text, no empty notice.
TEST_F(ExamplePostureTest, WhenTheFreshModuleFailsTooTheUserReadsItsCause)
{
    m_dir.Write("posture/script", "init 3\n");
    const clitest::ProgramRun r = connect(cachedModule(true));
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_TRUE(contains(r.out, "Notice (Error): Posture Assessment Failed: Vantlook Initialize error.")) << r.out;
    EXPECT_FALSE(contains(r.out, "Unable to get the available PVH version")) << r.out;
    for (const std::string& line : linesOf(r.out)) EXPECT_NE(line, "Notice (Info): ") << r.out;
    EXPECT_EQ(clitest::GatewayRules(read("gateway.log")),
              (std::vector<std::string>{"init", "posture-version", "posture-paths", "posture-library",
                                        "posture-signature"}))
        << read("gateway.log");
}

// The gateway holds the posture module's version file; the agent goes away for good 1.5 s
// after the connect notification. The fetch ends with the link, as a cancel ends it: the
// version is not asked for again, the session is logged out, nothing is handed over, and
// the program fails at once rather than at its deadline (15 s at this time scale).
TEST_F(ExamplePostureTest, AgentLostWhileTheVersionFileIsHeldEndsTheFetchAndTheAttemptAtOnce)
{
    m_dir.Write("held-version.json", R"({"name": "posture version held", "rules": [
      {"name": "init", "method": "POST", "path": "/", "body_contains": "type=\"init\"",
       "responses": [{"doc": {"type": "auth-request",
                              "posture": {"base_uri": "/CACHE", "token": "PTOKEN-1", "ticket": "PTICKET-1",
                                          "wait_uri": "/CACHE/vornstel/wait.html"}},
                      "aggregate_auth_header": "1"}]},
      {"name": "posture-version", "method": "GET", "path": "/CACHE/vornstel/install/binaries/update.txt",
       "responses": [{"stall": true}]},
      {"name": "logout", "method": "POST", "body_contains": "type=\"logout\"",
       "responses": [{"doc": {"type": "complete", "session_token": ""}, "aggregate_auth_header": "1"}]}],
      "default": {"status": 404}})");
    m_dir.Write("agent-going.json", R"({"name": "going away", "connect_host": {"answers": [{"primary": "127.0.0.1"}]},
      "pushes": [{"at": "on_message:23", "delay_ms": 150000, "kind": "stop_restart", "connections": [1],
                  "restart_on": "signal"}]})");
    const std::vector<std::string> args{
        "/bin/bash", kRunner, "--agent", m_dir.Path("agent-going.json"), "--agent-log", m_dir.Path("agent.log"),
        "--profile", m_dir.Path("vpn-test.xml"), "--local-policy", m_dir.Path("policy.xml"),
        "--gateway", m_dir.Path("held-version.json"), "--gateway-log", m_dir.Path("gateway.log"),
        "--gateway-pki", gateway_test::testPki(), "--codesign-ca", m_codesignCa, "--",
        kProgram, "connect", "vpn.test", "user", "pass"};
    const clitest::ProgramRun r = clitest::runCaptured(args, {"VPN_EXAMPLE_TIME_SCALE=0.25"});

    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_FALSE(contains(r.out, "No answer from the vpn service")) << r.out;
    EXPECT_TRUE(contains(r.out, "Notice (Error): The connection attempt was cancelled.\n")) << r.out;
    EXPECT_EQ(clitest::GatewayRules(read("gateway.log")), (std::vector<std::string>{"init", "posture-version", "logout"}))
        << read("gateway.log");
    EXPECT_EQ(clitest::AgentEvents(read("agent.log"), "start_parameters"), 0u) << read("agent.log");
}

}  // namespace example_posture_test
