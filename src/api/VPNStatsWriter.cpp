// Statistics export to a support file or to the log; see VPNStatsWriter.h.
#include "api/VPNStatsWriter.h"

#include "common/CAppLog.h"
#include "common/CAtomicFile.h"
#include "common/OsVersion.h"
#include "common/UITranslator.h"
#include "platform/CScopedFd.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
constexpr Logging::MessageID MID_STATS_AT_DISCONNECT = 3027;
// Output beyond this is dropped: the tables of a machine are far smaller.
constexpr size_t MAX_COMMAND_OUTPUT = 4 * 1024 * 1024;

std::vector<std::string> splitWords(const std::string& command)
{
    std::vector<std::string> words;
    std::istringstream in(command);
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

class Pipe
{
public:
    // False with errno set when no pipe can be made.
    bool open()
    {
        int fds[2] = {-1, -1};
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
            return false;
        }
        m_reader.reset(fds[0]);
        m_writer.reset(fds[1]);
        return true;
    }
    int reader() const { return m_reader.get(); }
    int writer() const { return m_writer.get(); }
    void closeWriter() { m_writer.reset(); }

private:
    CScopedFd m_reader;
    CScopedFd m_writer;
};
}  // namespace

VPNStatsWriter::VPNStatsWriter(VPNStats& stats)
    : VPNStatsWriter(stats, INTERFACES_COMMAND, ROUTES_COMMAND)
{
}

VPNStatsWriter::VPNStatsWriter(VPNStats& stats, std::string interfacesCommand, std::string routesCommand)
    : m_interfacesCommand(std::move(interfacesCommand)), m_routesCommand(std::move(routesCommand))
{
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
    // file is replaced whole, a failure leaves it untouched, and no symbolic link is followed.
    std::string contents = text.str();
    rc = CAtomicFile::WriteFile(path, contents.data(), contents.size(), CAtomicFile::MODE_PER_USER);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CAtomicFile::WriteFile", rc, "%s", path.c_str());
        return VPNSTATSWRITER_ERROR_FILE_OPEN_FAILURE;
    }
    return 0;
}

long VPNStatsWriter::ExportStatisticsToEventViewer()
{
    std::string notAvailable = UITranslator().translate(UITranslator::NotAvailable);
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
    CAppLog::LogMessage(MID_STATS_AT_DISCONNECT, text.str().c_str());
    return 0;
}

std::string VPNStatsWriter::getUserFriendlyOSVersion() const
{
    OsVersionInfo os = GetOsVersion();
    std::string text = IsOs_UNKNOWN() ? "Unknown : " : "";
    return text + os.name + " " + os.versionText;
}

long VPNStatsWriter::outputCommandToStream(const std::string& command, std::stringstream& stream)
{
    std::vector<std::string> lines;
    long rc = executeCommand(command, lines, COMMAND_TIMEOUT_MS);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "VPNStatsWriter::executeCommand", rc, "%s", command.c_str());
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

long VPNStatsWriter::executeCommand(const std::string& command, std::vector<std::string>& lines,
                                    unsigned int timeoutMs)
{
    lines.clear();
    std::vector<std::string> words = splitWords(command);
    if (words.empty() || words[0][0] != '/') {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char locale[] = "LC_ALL=C";
    char* envp[] = {path, locale, nullptr};

    Pipe out;
    if (!out.open()) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "::pipe2", errno);
        return VPNSTATSWRITER_ERROR_COMMAND_FAILED;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.writer(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int spawnError = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    if (spawnError != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "::posix_spawn", spawnError, "%s", argv[0]);
        return VPNSTATSWRITER_ERROR_COMMAND_FAILED;
    }
    out.closeWriter();

    std::string output;
    bool timedOut = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd pfd{out.reader(), POLLIN, 0};
        int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            timedOut = ready == 0;
            break;
        }
        char buffer[4096];
        ssize_t n = ::read(out.reader(), buffer, sizeof(buffer));
        if (n > 0) {
            if (output.size() < MAX_COMMAND_OUTPUT) {
                output.append(buffer, static_cast<size_t>(n));
            }
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            break;
        }
    }
    if (timedOut) {
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return VPNSTATSWRITER_ERROR_COMMAND_FAILED;
    }

    size_t start = 0;
    for (size_t end = output.find('\n'); end != std::string::npos; end = output.find('\n', start)) {
        lines.push_back(output.substr(start, end - start));
        start = end + 1;
    }
    if (start < output.size()) {
        lines.push_back(output.substr(start));
    }
    return 0;
}
