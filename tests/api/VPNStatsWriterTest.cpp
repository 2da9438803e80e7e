// Statistics export: the support file's layout, the log export at disconnect, and the
// failures that must leave the file system untouched.
#include "api/VPNStatsWriter.h"

#include "common/LogTestSupport.h"
#include "common/OsVersion.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

// Reads in binary mode so that line ends arrive unchanged, which the checks for carriage returns
// depend on. A file that can't be opened gives an empty string, not an error.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string report(const VPNStats& stats)
{
    std::ostringstream os;
    os << stats;
    return os.str();
}

// Provides a captured log, a temporary folder and statistics with traffic in both directions.
// Tests that need other statistics build their own object.
class VPNStatsWriterTest : public CapturedLogTest
{
protected:
    // The base set-up has to run before the log is started. Both byte counters are set because the
    // log export does nothing while either of them is not available.
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        startLog();
        m_stats.setStatValue(VPNStats::BytesSent, "1000");
        m_stats.setStatValue(VPNStats::BytesReceived, "2000");
    }

    // Picks the captured entries with the message id under which the statistics are logged, so
    // other log output doesn't disturb the counts.
    std::vector<CCaptureLogger::Entry> statsAtDisconnect() const { return entriesWithId(3027); }

    VPNStats m_stats;
};

TEST_F(VPNStatsWriterTest, FileHoldsReportOsVersionAndBothCommandOutputs)
{
    std::string path = m_dir.file("stats.txt");
    // An existing file is there to show that the export replaces its contents and does not append
    // to them.
    m_dir.write("stats.txt", "old contents that must go\n");
    // The doubled backslash leaves \n for printf to expand, so the second command prints two
    // lines, the last without a line end. The expected text still ends in "route-b\n", while the
    // output of echo, which already has its line end, gets no second one.
    VPNStatsWriter writer(m_stats, "/bin/echo eth0 up", "/usr/bin/printf route-a\\nroute-b");
    ASSERT_EQ(writer.ExportStats(path), 0);

    std::string expected = report(m_stats) + "\nOS Version\n    " + writer.getUserFriendlyOSVersion() +
                           "\nInterfaces\neth0 up\nroute-a\nroute-b\n";
    std::string written = readFile(path);
    EXPECT_EQ(written, expected);
    EXPECT_EQ(written.find('\r'), std::string::npos);
}

TEST_F(VPNStatsWriterTest, OsVersionTextNamesTheSystem)
{
    VPNStatsWriter writer(m_stats);
    OsVersionInfo os = GetOsVersion();
    std::string text = writer.getUserFriendlyOSVersion();
    // Looks for the system name and version inside the text, so the writer may put other words
    // around them.
    EXPECT_NE(text.find(std::string(os.name) + " " + os.versionText), std::string::npos);
}

TEST_F(VPNStatsWriterTest, MissingFolderAnswersFileOpenFailureAfterTheCommands)
{
    std::string path = m_dir.file("missing/stats.txt");
    VPNStatsWriter writer(m_stats, "/bin/echo a", "/bin/echo b");
    // Both commands succeed here, so the status can only come from opening the file.
    EXPECT_EQ(writer.ExportStats(path), VPNSTATSWRITER_ERROR_FILE_OPEN_FAILURE);
    // Pins the numeric value too, so renumbering the constant fails here.
    EXPECT_EQ(static_cast<unsigned long>(VPNSTATSWRITER_ERROR_FILE_OPEN_FAILURE), 0xFEA7000Bul);
    // The export must not create the parent folder on its own.
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("missing")));
}

struct FailingCommandCase {
    const char* interfaces;
    const char* routes;
    long status;  // a status of ours, never an errno value of the spawn
};

class VPNStatsWriterFailingCommand : public VPNStatsWriterTest,
                                     public ::testing::WithParamInterface<FailingCommandCase>
{
};

TEST_P(VPNStatsWriterFailingCommand, NothingIsWrittenAndTheStatusComesBack)
{
    std::string path = m_dir.write("stats.txt", "kept\n");
    VPNStatsWriter writer(m_stats, GetParam().interfaces, GetParam().routes);
    // The file already has contents, so this also proves the order of work: both commands must
    // have succeeded before the file is opened and truncated. Opening it first would lose "kept"
    // on any of these failures.
    EXPECT_EQ(writer.ExportStats(path), GetParam().status);
    EXPECT_EQ(readFile(path), "kept\n");
}

// In turn: the first command doesn't exist, the second doesn't exist, the second runs but exits
// with a non-zero status, the path is not absolute, and the command is empty. The last two have
// status codes of their own.
INSTANTIATE_TEST_SUITE_P(Commands, VPNStatsWriterFailingCommand,
                         ::testing::Values(FailingCommandCase{"/nonexistent/ifconfig -a", "/bin/echo b",
                                                              GLOBAL_ERROR_UNEXPECTED},
                                           FailingCommandCase{"/bin/echo a", "/nonexistent/netstat -nr",
                                                              GLOBAL_ERROR_UNEXPECTED},
                                           FailingCommandCase{"/bin/echo a", "/bin/false",
                                                              GLOBAL_ERROR_UNEXPECTED},
                                           FailingCommandCase{"relative -a", "/bin/echo b",
                                                              GLOBAL_ERROR_BAD_PARAMETER},
                                           FailingCommandCase{"", "/bin/echo b",
                                                              GLOBAL_ERROR_NOT_INITIALIZED}));

TEST_F(VPNStatsWriterTest, MissingCommandWritesNoFileAtAll)
{
    std::string path = m_dir.file("fresh.txt");
    VPNStatsWriter writer(m_stats, "/nonexistent/ifconfig -a", "/bin/echo b");
    EXPECT_EQ(writer.ExportStats(path), GLOBAL_ERROR_UNEXPECTED);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// The real interface and routing tables of net-tools, each under its place in the file.
TEST_F(VPNStatsWriterTest, RealNetworkCommandsFillTheirSections)
{
    if (!std::filesystem::exists("/sbin/ifconfig") || !std::filesystem::exists("/bin/netstat")) {
        GTEST_SKIP() << "net-tools is not installed (scripts/install-deps installs it)";
    }
    std::string path = m_dir.file("support.txt");
    // No commands are given, so the writer runs its defaults.
    VPNStatsWriter writer(m_stats);
    ASSERT_EQ(writer.ExportStats(path), 0);
    std::string written = readFile(path);
    std::string head = report(m_stats) + "\nOS Version\n    " + writer.getUserFriendlyOSVersion() + "\nInterfaces\n";
    // Fatal on mismatch, because the rest of the test takes everything after the head to be
    // command output.
    ASSERT_EQ(written.compare(0, head.size(), head), 0) << written;
    std::string tables = written.substr(head.size());
    size_t loopback = tables.find("lo: flags=");
    size_t routes = tables.find("Kernel IP routing table\n");
    EXPECT_NE(loopback, std::string::npos) << tables;
    // Fatal as well, since the position is where the search for the column headings starts.
    ASSERT_NE(routes, std::string::npos) << tables;
    EXPECT_LT(loopback, routes);
    EXPECT_NE(tables.find("Destination     Gateway         Genmask", routes), std::string::npos);
    EXPECT_EQ(tables.back(), '\n');
    EXPECT_EQ(written.find('\r'), std::string::npos);
}

TEST_F(VPNStatsWriterTest, ExportFileIsPrivateEvenWhenItReplacesAnOpenOne)
{
    std::string path = m_dir.write("stats.txt", "old\n");
    // Starts from a file others can read. A mode passed when opening applies only to files being
    // created, so replacing this one has to tighten its permissions explicitly.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    VPNStatsWriter writer(m_stats, "/bin/echo a", "/bin/echo b");
    ASSERT_EQ(writer.ExportStats(path), 0);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(VPNStatsWriterTest, EmptyPathLogsTheShortReport)
{
    // An empty path selects the log export. The commands don't exist, so running either would turn
    // the result into an error.
    VPNStatsWriter writer(m_stats, "/nonexistent/a", "/nonexistent/b");  // never run
    ASSERT_EQ(writer.ExportStats(""), 0);
    auto logged = statsAtDisconnect();
    ASSERT_EQ(logged.size(), 1u);
    std::ostringstream shortReport;
    m_stats.StreamStats(shortReport);
    // A substring check, as the log entry may hold more than the report.
    EXPECT_NE(logged[0].text.find(shortReport.str()), std::string::npos);
}

TEST_F(VPNStatsWriterTest, LogExportIsSkippedWhileTrafficIsNotAvailable)
{
    VPNStats fresh;
    VPNStatsWriter none(fresh);
    EXPECT_EQ(none.ExportStats(""), 0);
    VPNStats halfway;
    // One counter is not enough: with bytes sent known but bytes received not available, nothing
    // is logged. Skipping is no failure, so the result is still 0.
    halfway.setStatValue(VPNStats::BytesSent, "10");
    VPNStatsWriter onlySent(halfway);
    EXPECT_EQ(onlySent.ExportStats(""), 0);
    EXPECT_TRUE(statsAtDisconnect().empty());
}

TEST_F(VPNStatsWriterTest, WriterKeepsItsOwnCopy)
{
    VPNStatsWriter writer(m_stats, "/bin/echo a", "/bin/echo b");
    // Changed after the writer was built; the file must still show the 1000 from the time of
    // construction.
    m_stats.setStatValue(VPNStats::BytesSent, "999999");
    std::string path = m_dir.file("copy.txt");
    ASSERT_EQ(writer.ExportStats(path), 0);
    EXPECT_NE(readFile(path).find("Bytes Sent:  1000\n"), std::string::npos);
}

TEST(VPNStatsWriterCrlf, EveryCompleteLineGetsCrLf)
{
    VPNStats stats;
    VPNStatsWriter writer(stats);
    std::string out = "stale";
    writer.replaceLFWithCRLF("a\nbc\n\ntail", out);
    // The earlier content of the output string is replaced. Three line feeds give three lines, the
    // empty one included, and "tail", which has no line feed, is left out. Text passed in must end
    // in a line feed to be kept whole.
    EXPECT_EQ(out, "a\r\nbc\r\n\r\n");
}

}  // namespace
