// Export of a statistics snapshot: as a support file holding the full statistics report,
// the operating-system version and the interface and routing tables, or (with an empty
// path, at disconnect) as one entry of the application log with the short report.
// The writer works on its own copy of the statistics, taken under the statistics lock, on
// the caller's thread (the application's for a requested export, the IPC thread at
// disconnect). The two network commands run synchronously through CCommandShell (no
// shell; absolute paths), bounded by COMMAND_TIMEOUT_MS; the file is written only when
// both have run, atomically and with mode 0600.
#pragma once

#include "common/StatusCodes.h"
#include "vpnapi/VPNStats.h"

#include <sstream>
#include <string>

VPN_GENERIC_STATUS_CODES(VPNSTATSWRITER, 0xA7);
constexpr long VPNSTATSWRITER_ERROR_STRINGSTEAM_FAILURE = VPN_STATUS(0xA7, 10);
constexpr long VPNSTATSWRITER_ERROR_FILE_OPEN_FAILURE = VPN_STATUS(0xA7, 11);

class VPNStatsWriter
{
public:
    static constexpr unsigned int COMMAND_TIMEOUT_MS = 10000;

    explicit VPNStatsWriter(VPNStats& stats);
    // For tests: other commands in place of the two network commands.
    VPNStatsWriter(VPNStats& stats, std::string interfacesCommand, std::string routesCommand);

    long ExportStats(const std::string& path);
    long ExportStatisticsToFile(const std::string& path);
    long ExportStatisticsToEventViewer();
    std::string getUserFriendlyOSVersion() const;
    // Runs the command (blank-separated words, the first an absolute path) and writes each
    // output line, followed by a line break, into the stream. A command that cannot run or
    // fails answers CCommandShell's status unchanged.
    long outputCommandToStream(const std::string& command, std::stringstream& stream);
    void replaceLFWithCRLF(const std::string& source, std::string& target);

private:
    VPNStats m_stats;
    std::string m_interfacesCommand;
    std::string m_routesCommand;
};
