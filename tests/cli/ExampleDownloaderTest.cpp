// `example connect` end to end with the downloader in the hand-over (no BypassDownloader):
// the program runs through testbed/run-example with the stand-in agent (whose SIGUSR1 push
// asks the library for the downloader's arguments), the stand-in gateway serving the client
// package's version file and downloader script, the installed stand-in downloader and a
// code-signing CA made at test time with the openssl command line, under which the
// installed program (detached signature) and the gateway's script (code-sign block) are
// signed. What is checked: the attempt's outcome, the arguments the agent received (id 26,
// attributes in order), which downloader ran with which command line, and that a script
// whose signature fails never runs and leaves no folder behind.
#include "ExampleFixtures.h"
#include "ProgramRun.h"
#include "certs/CodeSignFixtures.h"
#include "common/HexText.h"
#include "common/TempDir.h"
#include "integration/StandInGateway.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace example_downloader_test {

const std::string kProgram = std::string(VPN_BINARY_DIR) + "/cli/example";
const std::string kRunner = std::string(VPN_SOURCE_DIR) + "/testbed/run-example";
const std::string kAgentScenario = std::string(VPN_SOURCE_DIR) + "/testbed/agent/scenarios/downloader.json";
const std::string kGatewayScenario = std::string(VPN_SOURCE_DIR) + "/testbed/gateway/scenarios/package-download.json";
const std::string kCachedDownloader = "bin/skelvane.app/Contents/MacOS/skelvane";

bool contains(const std::string& text, const std::string& needle)
{
    return text.find(needle) != std::string::npos;
}

// The agent's log line of the first downloader-arguments message it received.
std::string argumentsLine(const std::string& agentLog)
{
    std::istringstream lines(agentLog);
    std::string line;
    while (std::getline(lines, line)) {
        if (contains(line, "\"event\": \"recv\"") && contains(line, "\"name\": \"downloader_args\"")) return line;
    }
    return std::string();
}

// The attribute types of that message, in order.
std::vector<int> argumentTypes(const std::string& line)
{
    std::vector<int> types;
    static const std::regex type("\\{\"type\": ([0-9]+)");
    for (auto it = std::sregex_iterator(line.begin(), line.end(), type); it != std::sregex_iterator(); ++it) {
        types.push_back(std::stoi((*it)[1]));
    }
    return types;
}

class ExampleDownloaderTest : public ::testing::Test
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
        std::filesystem::create_directory(m_dir.Path("files"));
        // The installed downloader, signed, with its version file.
        const std::string cached = m_dir.Path("skelvane");
        std::filesystem::copy_file(VPN_STANDIN_DOWNLOADER, cached);
        ASSERT_TRUE(certtest::SignProgram(m_signing, cached, "cssigner", "csinter"));
        m_dir.Write("installed-update.txt", "9.9.9\n");
        // The gateway offers an older package: the installed downloader runs first.
        m_dir.Write("files/update.txt", "4.10.1\n");
        serveScript("echo remote-ran > \"$VPN_STANDIN_DOWNLOADER_DIR/remote.ran\"\n"
                    "printf '%s|' \"$@\" > \"$VPN_STANDIN_DOWNLOADER_DIR/remote.argv\"\n");
    }

    // The gateway's downloader script with this body, signed.
    void serveScript(const std::string& body)
    {
        const std::string path = m_dir.Path("files/skelvane.sh");
        certtest::WriteBytes(path, certtest::ScriptImage(body), 0755);
        ASSERT_TRUE(certtest::SignScript(m_signing, path, "cssigner", "csinter", "skelvane.sh",
                                         static_cast<unsigned long long>(::time(nullptr))));
    }

    clitest::ProgramRun connect(const std::string& cachedStatus)
    {
        m_dir.Write("skelvane.status", cachedStatus);
        std::vector<std::string> args{"/bin/bash", kRunner, "--agent", kAgentScenario, "--agent-log",
                                      m_dir.Path("agent.log"), "--profile", m_dir.Path("vpn-test.xml"),
                                      "--gateway", kGatewayScenario, "--gateway-log", m_dir.Path("gateway.log"),
                                      "--gateway-pki", gateway_test::testPki(), "--gateway-files", m_dir.Path("files"),
                                      "--codesign-ca", m_codesignCa,
                                      "--install-file", m_dir.Path("skelvane") + ":" + kCachedDownloader,
                                      "--install-file", m_dir.Path("skelvane.p7s") + ":" + kCachedDownloader + ".p7s",
                                      "--install-file", m_dir.Path("installed-update.txt") + ":update.txt",
                                      "--syslog", m_dir.Path("syslog"),
                                      "--", kProgram, "connect", "vpn.test", "user", "pass"};
        return clitest::runCaptured(args, {"VPN_STANDIN_DOWNLOADER_DIR=" + m_dir.Root()});
    }

    std::string read(const std::string& name) const { return TempDir::Read(m_dir.Path(name)); }

    TempDir m_dir;
    certtest::CertFactory m_signing;
    std::string m_codesignCa;
};

TEST_F(ExampleDownloaderTest, TheInstalledDownloaderGetsItsArgumentsFromTheAgentAndTheAttemptConnects)
{
    const clitest::ProgramRun r = connect("0");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "Current State (1): Connected")) << r.out;
    // One argument, the installed downloader's command line of a command-line client.
    EXPECT_EQ(read("skelvane.argv"), "\"-ipc\ttc\t-cd\"\n");
    // The agent's log: the library's answer, attributes in their order (the attempt's
    // aggregate-auth part, the gateway addresses, tunnel state, connection type, proxy
    // decision, text and settings, the gateway's name).
    const std::string agent = read("agent.log");
    const std::string arguments = argumentsLine(agent);
    EXPECT_EQ(argumentTypes(arguments), (std::vector<int>{1, 2, 3, 4, 15, 34, 28, 29, 14, 13, 17, 18, 23, 32}))
        << agent;
    // The session token travelled protected; the agent decrypted it with the exchanged key.
    EXPECT_TRUE(contains(arguments, "\"plain_hex\": \"" + HexText(std::string_view("TOK-USER@32768@F00D\0", 20))))
        << arguments;
    const std::string clear = HexText(std::string_view("TOK-USER@32768@F00D"));
    EXPECT_EQ(arguments.find(clear), arguments.rfind(clear)) << "the token also went in clear: " << arguments;
    EXPECT_TRUE(contains(agent, "\"event\": \"start_parameters\""));
    EXPECT_FALSE(std::filesystem::exists(m_dir.Path("remote.ran")));
    const std::string gateway = read("gateway.log");
    EXPECT_TRUE(contains(gateway, "\"rule\": \"version\""));
    EXPECT_FALSE(contains(gateway, "\"rule\": \"downloader\""));
}

TEST_F(ExampleDownloaderTest, AskedForANewDownloaderTheGatewaysSignedScriptRunsAndTheAttemptConnects)
{
    const clitest::ProgramRun r = connect("2");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "Current State (1): Connected")) << r.out;
    EXPECT_EQ(read("remote.argv"), "\"-ipc\ttc\"|");
    EXPECT_TRUE(contains(read("gateway.log"), "\"rule\": \"downloader\""));
}

TEST_F(ExampleDownloaderTest, AScriptWhoseSignatureFailsNeverRunsAndLeavesNoFolder)
{
    // One byte of the signed part changed after signing.
    std::string script = read("files/skelvane.sh");
    const size_t at = script.find("remote-ran");
    ASSERT_NE(at, std::string::npos);
    script[at] = 'R';
    certtest::WriteBytes(m_dir.Path("files/skelvane.sh"), script, 0755);

    const clitest::ProgramRun r = connect("2");
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_FALSE(contains(r.out, "Current State (1): Connected")) << r.out;
    EXPECT_TRUE(contains(read("gateway.log"), "\"rule\": \"downloader\""));
    EXPECT_FALSE(std::filesystem::exists(m_dir.Path("remote.ran")));
    EXPECT_FALSE(std::filesystem::exists(m_dir.Path("remote.argv")));
    // The folder the script was fetched into is gone.
    const std::string log = read("syslog");
    std::smatch folder;
    ASSERT_TRUE(std::regex_search(log, folder, std::regex("(/tmp/vpn[A-Za-z0-9]{6})/skelvane\\.sh"))) << log;
    EXPECT_FALSE(std::filesystem::exists(folder[1].str())) << folder[1].str();
}

}  // namespace example_downloader_test
