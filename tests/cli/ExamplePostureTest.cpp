// `example connect` end to end with a posture check: the stand-in gateway's login form asks
// for one (base URI, token, ticket, wait page), serves the posture module's version, paths
// file, the stand-in posture library gzip-compressed and its detached signature, made at
// test time with the gzip and openssl command lines under a code-signing CA; its wait page
// accepts the token with a redirect on the third poll. What is checked: the library was
// loaded from the download and given its arguments, its status text reached the user while
// the token poll ran, the answers went only after the token was accepted and carried it,
// and the attempt ended Connected.
#include "ExampleFixtures.h"
#include "ProgramRun.h"
#include "certs/CodeSignFixtures.h"
#include "common/TempDir.h"
#include "common/ToolRunnerSupport.h"
#include "integration/StandInGateway.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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

    clitest::ProgramRun connect()
    {
        std::vector<std::string> args{"/bin/bash", kRunner, "--agent", kAgentScenario, "--agent-log",
                                      m_dir.Path("agent.log"), "--profile", m_dir.Path("vpn-test.xml"),
                                      "--local-policy", m_dir.Path("policy.xml"),
                                      "--gateway", kGatewayScenario, "--gateway-log", m_dir.Path("gateway.log"),
                                      "--gateway-pki", gateway_test::testPki(), "--gateway-files", m_dir.Path("files"),
                                      "--codesign-ca", m_codesignCa, "--syslog", m_dir.Path("syslog"),
                                      "--", kProgram, "connect", "vpn.test", "user", "pass"};
        return clitest::runCaptured(args, {"STANDIN_POSTURE_DIR=" + m_dir.Path("posture")});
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

}  // namespace example_posture_test
