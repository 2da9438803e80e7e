// The legacy posture stub of an attempt. See PostureStubLauncher.h.
#include "connect/PostureStubLauncher.h"

#include "certs/CertObj.h"
#include "common/CAppLog.h"
#include "common/CProcessApi.h"
#include "connect/ConnectMgr.h"
#include "connect/DownloaderLauncher.h"
#include "connect/IConnectMgrHost.h"
#include "connect/VerifiedChild.h"
#include "gateway/ConnectIfcData.h"
#include "ipc/ProxyIfc.h"
#include "net/URL.h"


namespace {

// Runs the posture script through the shell and turns its outcome into true, or false with an
// error text on the attempt record. doPVHStubLaunch drives the sequence: check the path, build the
// arguments, log them redacted, refuse a set-uid host, launch, then wait for the exit status.
// buildPVHStubArgs reads the attempt record through the manager and signals missing data with an
// empty list, which the launch treats as a failure. The static helpers work only on the values
// passed to them.
constexpr size_t kMaxStubPath = 1023;
constexpr const char* kRedacted = "****";

}  // namespace

PostureStubLauncher::PostureStubLauncher(ConnectMgr& mgr) : m_mgr(mgr) {}

void PostureStubLauncher::fail(const char* errorText)
{
    m_mgr.getConnectIfcData().setPvhErrorText(errorText);
}

// The token follows its tag with no blank between them, and the protection flag comes after a
// blank. redactedCommandLine relies on this layout to find where the token ends.
std::string PostureStubLauncher::clientCommand(const std::string& gatewayUrl, const std::string& token,
                                               bool startBeforeLogon)
{
    return std::string(CLIENT_PROGRAM) + " -connect " + gatewayUrl + " -connectparam " + ConnectMgr::PvhTokenTag +
           token + (startBeforeLogon ? " -protection vantlook" : "");
}

// "/sales" gives "sales", while "/" and an empty location both give an empty group.
std::string PostureStubLauncher::groupOf(const std::string& origLocation)
{
    return origLocation.size() > 1 ? origLocation.substr(1) : std::string();
}

// An empty result stands for two cases, no start URL and a gateway URL that does not parse.
// buildPVHStubArgs gives up on either.
std::string PostureStubLauncher::startUrlOf(const std::string& gatewayUrl, const std::string& startUrl)
{
    if (startUrl.empty()) return std::string();
    long rc = 0;
    URL url(rc, gatewayUrl);
    if (rc != 0) return std::string();
    url.setLocation(startUrl);
    return url.getURL(URL::PROTOCOL_HTTPS);
}

std::vector<std::string> PostureStubLauncher::buildPVHStubArgs()
{
    ConnectIfcData& record = m_mgr.getConnectIfcData();
    if (!record.hasPVHData() || record.m_pvhTicket.empty()) return {};
    const std::string startUrl = startUrlOf(record.getURL(), record.m_pvhStartUrl);
    if (startUrl.empty()) return {};
    const bool startBeforeLogon = m_mgr.getApi().isOperatingMode(OM_START_BEFORE_LOGON);
    if (startBeforeLogon) CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Starting PVH in SBL Mode");

    // Each option and each value is an element of its own, so a value with blanks stays one
    // argument. The group may be empty and is still added, otherwise the option after it would be
    // read as its value.
    std::vector<std::string> args = {"-ticket", record.m_pvhTicket, "-stub", "0", "-group",
                                     groupOf(record.getOrigLocation())};
    // The optional hashes are left out together with their option when the record has none, so no
    // option stands without its value.
    if (record.hasServerCertHash()) {
        args.insert(args.end(), {"-server-certhash", "sha1:" + record.getServerCertThumbprint()});
    }
    if (CertObj* cert = record.getClientAuthCert()) {
        args.insert(args.end(), {"-client-certhash", "sha1:" + cert->getCertThumbprint()});
    }
    args.insert(args.end(), {"-url", startUrl, "-vpnclient",
                             clientCommand(record.getURL(), record.m_pvhToken, startBeforeLogon)});
    // The protection flag stands inside the client command and again on its own.
    if (startBeforeLogon) args.insert(args.end(), {"-protection", "vantlook"});
    if (const ProxyIfc* proxy = record.getProxy()) {
        const std::string hostData = proxy->getProxyHostData();
        if (!hostData.empty()) args.insert(args.end(), {"-proxy", hostData});
    }
    args.push_back("-langselen");
    return args;
}

std::string PostureStubLauncher::redactedCommandLine(const std::vector<std::string>& args)
{
    std::string line;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string value = args[i];
        // The ticket is a whole argument and is known by the option before it. The token sits
        // inside the client command, so it has to be found by its tag within the value.
        if (i > 0 && args[i - 1] == "-ticket") {
            value = kRedacted;
        } else if (const size_t tag = value.find(ConnectMgr::PvhTokenTag); tag != std::string::npos) {
            // The token runs from the tag to the next blank.
            const size_t start = tag + ConnectMgr::PvhTokenTag.size();
            // Only the token is cut out: tag, "abc -protection vantlook" becomes tag, "****
            // -protection vantlook". With no blank after the token, everything to the end of the
            // value is replaced.
            const size_t end = value.find(' ', start);
            value.replace(start, end == std::string::npos ? std::string::npos : end - start, kRedacted);
        }
        if (!line.empty()) line += ' ';
        // The quotes only help a reader of the log see where a value with blanks begins and ends.
        // The child gets the separate arguments, never this line.
        line += value.find(' ') == std::string::npos ? value : "\"" + value + "\"";
    }
    return line;
}

bool PostureStubLauncher::doPVHStubLaunch(const std::string& stubPath)
{
    // A longer path is refused rather than cut: a cut path names another file.
    if (stubPath.empty() || stubPath.size() > kMaxStubPath) {
        fail("Invalid PVH stub path.");
        return false;
    }
    // Must stay alive and unchanged until the launch, because argv below holds pointers into these
    // strings.
    const std::vector<std::string> args = buildPVHStubArgs();
    if (args.empty()) {
        fail("Vantlook command line did not build.");
        return false;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "PVH Command Line: %s", redactedCommandLine(args).c_str());

    // Tested before any process is started, and reported with the same error text as a launch that
    // failed.
    if (VerifiedChild::RefuseSetUidHost("PVH stub")) {
        fail("Failed to Launch the Vantlook PVH stub.");
        return false;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Executing legacy PVH stub.");
    std::vector<const char*> argv = {SHELL, stubPath.c_str()};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    CProcessApi process;
    int pid = 0;
    long rc = VerifiedChild::Launch(process, m_verifier,
                                    {DownloaderLauncher::MAKER_TEAM_ID, DownloaderLauncher::MAKER_COMPANY_NAME}, argv, pid);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CProcessApi::Launch", rc, "Failed to launch the PVH Stub");
        fail("Failed to Launch the Vantlook PVH stub.");
        return false;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Successfully launched the PVH Stub");
    // Starts as a failure, so only a wait that really delivers status 0 can lead to success.
    unsigned int exitCode = 1;
    rc = VerifiedChild::Wait(process, pid, m_mgr, m_waitStepMs, exitCode);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CProcessApi::WaitForProcess", rc,
                              "Failure in waiting for PVH Stub");
        fail("Error while waiting for Vantlook PVH stub to complete.");
        // Whatever status came back, a failed wait must take the failure branch below, which
        // reports once more and returns false.
        exitCode = 1;
    }
    if (exitCode != 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "PVH Stub terminated abnormally");
        fail("Vantlook failed to complete without errors.");
        return false;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "PVH Stub terminated normally");
    return true;
}
