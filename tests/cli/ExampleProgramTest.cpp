// The command-line program `example` as a user runs it: its exact standard output and exit
// status. Usage errors need no agent; the other cases run the program through
// testbed/run-example, which gives it network and mount namespaces of its own (the agent's
// fixed port, the installation directory and HOME on private tmpfs mounts) and, where the
// case needs one, the stand-in agent.
#include "CLIClientImpl.h"
#include "ExampleFixtures.h"
#include "ProgramRun.h"
#include "StandInAgents.h"
#include "common/CatalogFixtures.h"
#include "common/TempDir.h"

#include <vpnapi/ProtocolInfo.h>
#include <vpnapi/VPNStats.h>

#include <gtest/gtest.h>
#include <openssl/provider.h>

#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

namespace {

const std::string kExample = std::string(VPN_BINARY_DIR) + "/cli/example";
const std::string kRunExample = std::string(VPN_SOURCE_DIR) + "/testbed/run-example";
const std::string kScenarios = std::string(VPN_SOURCE_DIR) + "/testbed/agent/scenarios/";
const std::string kUsage = "usage: example [connect <host> <username> <pswd>, disconnect, stats, state, hosts, "
                           "defaultHost, showGroups <host>]\n";
const std::string kNoService = "Failed to contact vpn service, check log\n";

// Exit statuses of the program.
constexpr int kExitOk = 0;
constexpr int kExitNoService = 1;
constexpr int kExitUsage = 2;
constexpr int kExitFailed = 3;
constexpr int kExitTimedOut = 4;

using clitest::ProgramRun;

ProgramRun run(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {})
{
    return clitest::runCaptured(args, extraEnv);
}

// Without an API core the facade answers every query with its fallback; isAvailable is
// true only when a core read the service preference.
bool haveApiCore()
{
    static const bool have = [] {
        CLIClientImpl probe;
        return probe.isAvailable();
    }();
    return have;
}

// ---- Usage: no agent, no attach ----

struct UsageCase
{
    const char* name;
    std::vector<std::string> args;
    int status;
};

class ExampleUsage : public ::testing::TestWithParam<UsageCase>
{};

TEST_P(ExampleUsage, PrintsUsageWithoutContactingTheService)
{
    std::vector<std::string> args{kExample};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const ProgramRun r = run(args);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.status, GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExampleUsage,
    ::testing::Values(UsageCase{"NoArguments", {}, kExitOk},
                      UsageCase{"UnknownWord", {"status"}, kExitUsage},
                      UsageCase{"CommandsAreCaseSensitive", {"State"}, kExitUsage},
                      UsageCase{"ConnectWithoutPassword", {"connect", "vpn.example", "alice"}, kExitUsage},
                      UsageCase{"ConnectWithHostOnly", {"connect", "vpn.example"}, kExitUsage},
                      UsageCase{"ShowGroupsWithoutHost", {"showGroups"}, kExitUsage},
                      UsageCase{"ShowGroupsWithTwoHosts", {"showGroups", "a.example", "b.example"}, kExitUsage},
                      UsageCase{"Help", {"--help"}, kExitOk},
                      UsageCase{"HelpAfterACommand", {"state", "--help"}, kExitUsage},
                      UsageCase{"ConnectWithAWordAfterTheGroup",
                                {"connect", "vpn.example", "alice", "pw", "group2", "extra"}, kExitUsage},
                      UsageCase{"DisconnectWithAWord", {"disconnect", "now"}, kExitUsage},
                      UsageCase{"StatsWithAWord", {"stats", "all"}, kExitUsage},
                      UsageCase{"StateWithAWord", {"state", "vpn.example"}, kExitUsage},
                      UsageCase{"HostsWithAWord", {"hosts", "all"}, kExitUsage},
                      UsageCase{"DefaultHostWithAWord", {"defaultHost", "vpn.example"}, kExitUsage}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

// ---- Against the stand-in agent ----

class ExampleAgainstAgent : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!haveApiCore()) GTEST_SKIP() << "the library has no API core yet: attach cannot succeed";
    }

    // Runs example with the arguments through run-example; scenario empty: no agent.
    ProgramRun runExample(const std::string& scenario, const std::vector<std::string>& exampleArgs,
                   const std::vector<std::string>& profiles = {}, const std::vector<std::string>& env = {},
                   const std::string& localPolicy = "")
    {
        std::vector<std::string> args{"/bin/bash", kRunExample};
        if (!scenario.empty()) {
            args.insert(args.end(), {"--agent", scenario, "--agent-log", m_agentLog});
            args.insert(args.end(), m_agentOptions.begin(), m_agentOptions.end());
        }
        args.insert(args.end(), m_runnerOptions.begin(), m_runnerOptions.end());
        for (const std::string& p : profiles) args.insert(args.end(), {"--profile", p});
        if (!localPolicy.empty()) args.insert(args.end(), {"--local-policy", localPolicy});
        args.push_back("--");
        args.push_back(kExample);
        args.insert(args.end(), exampleArgs.begin(), exampleArgs.end());
        return run(args, env);
    }

    std::string agentLog() const { return TempDir::Read(m_agentLog); }

    // Two profiles; hosts lists both, defaultHost names one of them.
    void checkHostsAndDefaultHost(const std::string& scenario)
    {
        const auto profile = [&](const std::string& file, const std::string& name, const std::string& address) {
            return m_dir.Write(file, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Profile>\n  <ServerList>\n"
                                     "    <HostEntry><HostName>" + name + "</HostName><HostAddress>" + address +
                                         "</HostAddress></HostEntry>\n  </ServerList>\n</Profile>\n");
        };
        const std::vector<std::string> profiles{profile("a.xml", "Alpha", "alpha.example"),
                                                profile("b.xml", "Beta", "beta.example")};
        const ProgramRun hosts = runExample(scenario, {"hosts"}, profiles);
        EXPECT_EQ(hosts.out, "Host List:\n\tAlpha\n\tBeta\n\t\n");
        EXPECT_EQ(hosts.status, kExitOk);
        const ProgramRun defaultHost = runExample(scenario, {"defaultHost"}, profiles);
        EXPECT_TRUE(defaultHost.out == "Default host: Alpha\n" || defaultHost.out == "Default host: Beta\n")
            << defaultHost.out;
        EXPECT_EQ(defaultHost.status, kExitOk);
    }

    TempDir m_dir;
    std::string m_agentLog = m_dir.Path("agent.log");
    // Which stand-in agent run-example starts (none: the Python one).
    std::vector<std::string> m_agentOptions;
    // More options of run-example.
    std::vector<std::string> m_runnerOptions;
};

// The cases every stand-in agent must pass alike: the Python one and the C++ one on the
// library's depot.
class ExampleAgainstEitherAgent : public ExampleAgainstAgent, public ::testing::WithParamInterface<const char*>
{
protected:
    void SetUp() override
    {
        ExampleAgainstAgent::SetUp();
        m_agentOptions = clitest::StandInAgentOptions(GetParam());
    }
};

TEST_P(ExampleAgainstEitherAgent, StateUpPrintsTunnelUpThenTheConnectedState)
{
    const ProgramRun r = runExample(kScenarios + "basic-connected.json", {"state"});
    EXPECT_TRUE(std::regex_match(r.out, std::regex("Tunnel up\nCurrent State \\(1\\): Connected[^\n]*\n")))
        << r.out;
    EXPECT_EQ(r.status, kExitOk);
}

TEST_P(ExampleAgainstEitherAgent, StateDownPrintsTunnelDownThenTheDisconnectedState)
{
    const ProgramRun r = runExample(kScenarios + "disconnected.json", {"state"});
    EXPECT_EQ(r.out, "Tunnel down\nCurrent State (4): Disconnected\n");
    EXPECT_EQ(r.status, kExitOk);
}

TEST_P(ExampleAgainstEitherAgent, StatsUpPrintsTheBlockInItsFixedOrder)
{
    const ProgramRun r = runExample(kScenarios + "basic-connected.json", {"stats"});
    // Other callbacks (the first state) are printed while the program waits for the block.
    std::string pattern = "([^\n]*\n)*VPN Stats:";
    for (const std::string* label : {&VPNStats::State, &VPNStats::TunnelingMode, &VPNStats::TimeConnected,
                                     &VPNStats::BytesSent, &VPNStats::BytesReceived}) {
        pattern += "\n\t" + std::regex_replace(VPNStats::getTranslatedLabel(*label), std::regex(R"([()])"), R"(\$&)") +
                   "[^\n]*";
    }
    pattern += "(\n\t" + VPNStats::getTranslatedLabel(ProtocolInfo::Cipher) + "[^\n]*\n\t" +
               VPNStats::getTranslatedLabel(ProtocolInfo::Protocol) + "[^\n]*\n\t" +
               VPNStats::getTranslatedLabel(ProtocolInfo::Compression) + "[^\n]*)*\n";
    EXPECT_TRUE(std::regex_match(r.out, std::regex(pattern))) << r.out;
    EXPECT_EQ(r.status, kExitOk);
}

TEST_P(ExampleAgainstEitherAgent, StatsDownSaysThereAreNoStats)
{
    const ProgramRun r = runExample(kScenarios + "disconnected.json", {"stats"});
    EXPECT_EQ(r.out, "Tunnel not up, no stats to print.\n");
    EXPECT_EQ(r.status, kExitFailed);
}

TEST_P(ExampleAgainstEitherAgent, DisconnectSendsTheCommandAndEndsOnDisconnected)
{
    const ProgramRun r = runExample(kScenarios + "basic-connected.json", {"disconnect"});
    EXPECT_TRUE(std::regex_search(r.out, std::regex("(^|\n)Current State \\(4\\): Disconnected\n$"))) << r.out;
    EXPECT_EQ(r.status, kExitOk);
    // The disconnect command is a header-only message with id 11.
    bool found = false;
    std::istringstream lines(agentLog());
    for (std::string line; std::getline(lines, line);) {
        if (line.find("\"event\": \"recv\"") != std::string::npos && line.find("\"id\": 11,") != std::string::npos) {
            EXPECT_NE(line.find("\"payload_length\": 0,"), std::string::npos) << line;
            found = true;
        }
    }
    EXPECT_TRUE(found) << agentLog();
}

TEST_F(ExampleAgainstAgent, UnreachableAgentGivesOneLineAndFailsWellWithinTheTimeOut)
{
    // One minute scaled to 20 s: the answer must come from the failed contact, not the
    // time-out, which would end with its own status.
    const ProgramRun r = runExample("", {"state"}, {}, {"VPN_EXAMPLE_TIME_SCALE=0.333"});
    EXPECT_EQ(r.out, kNoService);
    EXPECT_EQ(r.status, kExitNoService);
}

// An agent that accepts the connection and never answers holds attach; the run's one
// time-out still ends it, with its own line (never "0 seconds") and status.
struct MuteAgentCase
{
    const char* scale;
    const char* line;
};

class ExampleMuteAgent : public ExampleAgainstAgent, public ::testing::WithParamInterface<MuteAgentCase>
{};

TEST_P(ExampleMuteAgent, AttachFallsUnderTheRequestTimeOut)
{
    const ProgramRun r = runExample(kScenarios + "mute.json", {"state"}, {},
                                    {std::string("VPN_EXAMPLE_TIME_SCALE=") + GetParam().scale});
    EXPECT_EQ(r.out, GetParam().line);
    EXPECT_EQ(r.status, kExitTimedOut);
}

INSTANTIATE_TEST_SUITE_P(Scales, ExampleMuteAgent,
                         ::testing::Values(MuteAgentCase{"0.05", "No answer from the vpn service within 3 seconds.\n"},
                                           MuteAgentCase{"0.0125", "No answer from the vpn service within 750 "
                                                                   "milliseconds.\n"}));

TEST_F(ExampleAgainstAgent, RefusedConnectFailsAtOnceWithTheReason)
{
    // A host that is empty after trimming is refused before anything is sent.
    const ProgramRun r = runExample(kScenarios + "disconnected.json", {"connect", "  ", "alice", "pw"}, {},
                                    {"VPN_EXAMPLE_TIME_SCALE=0.333"});
    EXPECT_NE(r.out.find("Notice (Error): Please enter a secure gateway to connect to.\n"), std::string::npos)
        << r.out;
    // The refusal's own status, not the time-out's.
    EXPECT_EQ(r.status, kExitFailed);
}

TEST_F(ExampleAgainstAgent, HostsAndDefaultHostReadTheProfiles)
{
    checkHostsAndDefaultHost("");
}

// A profile larger than a profile may be (16 MiB) is not read: `hosts` says which one and
// fails, and still lists the other profiles' hosts.
TEST_F(ExampleAgainstAgent, HostsNamesAProfileTooLargeToReadAndFails)
{
    const std::string alpha = m_dir.Write("a.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Profile>\n  <ServerList>\n"
                                                   "    <HostEntry><HostName>Alpha</HostName><HostAddress>alpha.example"
                                                   "</HostAddress></HostEntry>\n  </ServerList>\n</Profile>\n");
    const std::string big = m_dir.Write("b.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Profile>\n  <ServerList>\n"
                                                 "    <HostEntry><HostName>Beta</HostName><HostAddress>beta.example"
                                                 "</HostAddress></HostEntry>\n  </ServerList>\n</Profile>\n");
    ASSERT_EQ(::truncate(big.c_str(), 16 * 1024 * 1024 + 1), 0);
    const ProgramRun r = runExample("", {"hosts"}, {alpha, big});
    EXPECT_EQ(r.out, "Notice (Error): The profile /opt/vexlo/morrowline/vpn/profile/b.xml is larger than 16 MiB and "
                     "was not read: its hosts are not listed.\nHost List:\n\tAlpha\n\t\n");
    EXPECT_EQ(r.status, kExitFailed);
}

TEST_P(ExampleAgainstEitherAgent, HostsAndDefaultHostReadTheProfilesWhileTheAgentRuns)
{
    checkHostsAndDefaultHost(kScenarios + "disconnected.json");
}

TEST_F(ExampleAgainstAgent, FipsSelfTestFailureAtAttachSaysWhyAttachFailed)
{
    // The local policy demands FIPS mode; without an installed FIPS provider the self-test
    // cannot pass, so attach must fail and the program must say why: the agent answered, so
    // not that the service could not be contacted.
    if (OSSL_PROVIDER_available(nullptr, "fips") == 1 || OSSL_PROVIDER_try_load(nullptr, "fips", 1) != nullptr) {
        GTEST_SKIP() << "this machine has a working FIPS provider";
    }
    const std::string policy = m_dir.Write("policy.xml", "<?xml version=\"1.0\"?>\n<QuellaportLocalPolicy>"
                                                         "<FipsMode>true</FipsMode></QuellaportLocalPolicy>\n");
    const ProgramRun r = runExample(kScenarios + "fips-policy.json", {"state"}, {}, {}, policy);
    EXPECT_EQ(r.status, kExitNoService) << r.out;
    EXPECT_EQ(r.out,
              "Notice (Error): The FIPS verification of the OpenSSL libraries have failed. Reinstalling Vexlo "
              "Morrowline might fix this issue.\n"
              "ExitNoticeCB (1): The FIPS verification of the OpenSSL libraries have failed. Reinstalling Vexlo "
              "Morrowline might fix this issue.\n"
              "Attach to the vpn service failed: The FIPS verification of the OpenSSL libraries have failed. "
              "Reinstalling Vexlo Morrowline might fix this issue.\n");
}

// An older client's preference file in the home directory is copied into ~/.vpn by the first
// run; the copy holds the user's names, hosts and certificate thumbprints, so it and its folder
// are the user's alone at once, before anything is saved. The same for an ordinary user:
// ExampleAsOrdinaryUser in ExampleConnectTest.cpp.
TEST_F(ExampleAgainstAgent, MigratedPreferenceFileAndItsFolderArePrivateBeforeAnySave)
{
    const std::string legacy = m_dir.Write("legacy-preferences", clitest::kLegacyPreferences);
    ASSERT_EQ(::chmod(legacy.c_str(), 0644), 0);
    const std::string modes = m_dir.Path("home-modes");
    m_runnerOptions = {"--home-file", legacy + ":.quellaport", "--home-modes", modes};
    const ProgramRun r = runExample(kScenarios + "disconnected.json", {"state"});
    EXPECT_EQ(r.out, "Tunnel down\nCurrent State (4): Disconnected\n");
    EXPECT_EQ(r.status, kExitOk);
    clitest::ExpectMigratedPreferenceModes(TempDir::Read(modes));
}

// A catalogue an administrator installs under INSTALL/l10n translates what the library shows
// a German user: the state text, from the country's folder (de-de) or, without one, from the
// language's (de).
TEST_F(ExampleAgainstAgent, InstalledCatalogueTranslatesTheStateText)
{
    if (i18ntest::msgfmtPath().empty()) GTEST_SKIP() << "msgfmt not installed";
    const std::string po = m_dir.Write("de.po", "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                                                "msgid \"Disconnected\"\nmsgstr \"Getrennt\"\n");
    const std::string mo = m_dir.Path("Quellaport.mo");
    ASSERT_TRUE(i18ntest::runMsgfmt(po, mo, "little"));
    for (const std::string folder : {"de-de", "de"}) {
        SCOPED_TRACE(folder);
        m_runnerOptions = {"--install-file", mo + ":l10n/" + folder + "/LC_MESSAGES/Quellaport.mo"};
        const ProgramRun r =
            runExample(kScenarios + "disconnected.json", {"state"}, {}, {"LC_ALL=de_DE.UTF-8", "LANGUAGE="});
        EXPECT_EQ(r.out, "Tunnel down\nCurrent State (4): Getrennt\n");
        EXPECT_EQ(r.status, kExitOk);
    }
}

INSTANTIATE_TEST_SUITE_P(StandIns, ExampleAgainstEitherAgent, ::testing::ValuesIn(clitest::kStandInAgents),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
