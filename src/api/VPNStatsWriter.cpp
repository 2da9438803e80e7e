// Statistics export to a support file or to the log; see VPNStatsWriter.h.
#include "api/VPNStatsWriter.h"

#include "common/CAppLog.h"
#include "common/CAtomicFile.h"
#include "common/CCommandShell.h"
#include "common/OsVersion.h"
#include "common/UITranslator.h"
#include "platform/PlatformPrograms.h"

#include <list>

namespace {
// Turns a snapshot of VPN statistics into text and sends it to one of two destinations.
// ExportStats picks the destination from the path alone. The file route gathers the statistics,
// the system version and the output of two commands in one string stream, then passes the finished
// text on in a single write, while the log route formats a report and posts it as one message
// under this ID. Both routes read the m_stats filled at construction. Each step returns a status,
// 0 for success, and the first failure ends the export.
constexpr Logging::MessageID MID_STATS_AT_DISCONNECT = 3027;
}  // namespace

VPNStatsWriter::VPNStatsWriter(VPNStats& stats)
    : VPNStatsWriter(stats, PlatformPrograms::INTERFACES_COMMAND, PlatformPrograms::ROUTES_COMMAND)
{
}

VPNStatsWriter::VPNStatsWriter(VPNStats& stats, std::string interfacesCommand, std::string routesCommand)
    : m_interfacesCommand(std::move(interfacesCommand)), m_routesCommand(std::move(routesCommand))
{
    // m_stats is default-constructed first and then filled here, so VPNStats needs both a default
    // constructor and an assignment operator.
    m_stats = stats;
}

long VPNStatsWriter::ExportStats(const std::string& path)
{
    return path.empty() ? ExportStatisticsToEventViewer() : ExportStatisticsToFile(path);
}

long VPNStatsWriter::ExportStatisticsToFile(const std::string& path)
{
    std::stringstream text;
    text << m_stats;
    if (text.fail()) {
        // A string stream sets no errno: the stream's own state is the whole story.
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "tstringstream::operator<<",
                            VPNSTATSWRITER_ERROR_STRINGSTEAM_FAILURE);
        return VPNSTATSWRITER_ERROR_STRINGSTEAM_FAILURE;
    }
    text << "\n" << "OS Version" << "\n" << "    " << getUserFriendlyOSVersion() << "\n";
    // A stream's failure state sticks, so one check after the chain catches a failure in each of
    // its insertions.
    if (text.fail()) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "tstringstream::operator<<",
                            VPNSTATSWRITER_ERROR_STRINGSTEAM_FAILURE);
        return VPNSTATSWRITER_ERROR_STRINGSTEAM_FAILURE;
    }
    text << "Interfaces" << "\n";
    long rc = outputCommandToStream(m_interfacesCommand, text);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "VPNStatsWriter::outputCommandToStream", rc);
        return rc;
    }
    rc = outputCommandToStream(m_routesCommand, text);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "VPNStatsWriter::outputCommandToStream", rc);
        return rc;
    }

    // Written to a temporary file beside the target and renamed into place: an existing
    // file is replaced whole (and gets mode 0600 whatever it had), a failure leaves it
    // untouched, and no symbolic link is followed.
    std::string contents = text.str();
    rc = CAtomicFile::WriteFile(path, contents.data(), contents.size(), CAtomicFile::MODE_PER_USER, 0);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CAtomicFile::WriteFile", rc, "%s", path.c_str());
        // The detailed CAtomicFile status goes only to the log; the caller gets this one code
        // whichever step of the write failed.
        return VPNSTATSWRITER_ERROR_FILE_OPEN_FAILURE;
    }
    return 0;
}

long VPNStatsWriter::ExportStatisticsToEventViewer()
{
    std::string notAvailable = UITranslator().translate(UITranslator::NotAvailable);
    // One counter without a value is enough to skip the entry, and skipping counts as success. The
    // test compares displayed text, so it relies on getStatValue giving the same translation as
    // UITranslator does here.
    if (m_stats.getStatValue(VPNStats::BytesSent) == notAvailable ||
        m_stats.getStatValue(VPNStats::BytesReceived) == notAvailable) {
        return 0;
    }
    std::stringstream text;
    m_stats.StreamStats(text);
    if (text.fail()) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "tstringstream::operator<<",
                            VPNSTATSWRITER_ERROR_STRINGSTEAM_FAILURE);
        return VPNSTATSWRITER_ERROR_STRINGSTEAM_FAILURE;
    }
    // The temporary string lives until the end of this statement, so the pointer is valid only
    // during the call.
    CAppLog::LogMessage(MID_STATS_AT_DISCONNECT, text.str().c_str());
    return 0;
}

// Joins name and version with a blank: "Linux" and "6.1" give "Linux 6.1", or "Unknown : Linux
// 6.1" when IsOs_UNKNOWN() holds.
std::string VPNStatsWriter::getUserFriendlyOSVersion() const
{
    OsVersionInfo os = GetOsVersion();
    std::string text = IsOs_UNKNOWN() ? "Unknown : " : "";
    return text + os.name + " " + os.versionText;
}

long VPNStatsWriter::outputCommandToStream(const std::string& command, std::stringstream& stream)
{
    std::list<std::string> lines;
    // Output is collected in a list first, so a failing command adds nothing to the stream. The
    // limit applies per command: two commands at 10000 ms each can hold up an export for about 20
    // seconds.
    long rc = CCommandShell::Execute(command.c_str(), lines, COMMAND_TIMEOUT_MS);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CCommandShell::Execute", rc, "%s", command.c_str());
        return rc;
    }
    for (const std::string& line : lines) {
        stream << line << "\n";
    }
    return 0;
}

void VPNStatsWriter::replaceLFWithCRLF(const std::string& source, std::string& target)
{
    target.clear();
    size_t start = 0;
    for (size_t end = source.find('\n'); end != std::string::npos; end = source.find('\n', start)) {
        target.append(source, start, end - start);
        target += "\r\n";
        start = end + 1;
    }
}
