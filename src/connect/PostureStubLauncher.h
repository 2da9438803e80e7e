// The legacy posture stub of an attempt: the gateway's shell script, run through /bin/sh with
// its arguments built one per value from the attempt's posture data (never a text split at
// blanks), its signature checked by the process launcher on the bytes that run. The command
// line is logged with the ticket and the posture token replaced by "****". The library never
// changes its own credentials to run it, and a set-uid root host program does not run it.
// The ticket and the token go to the stub on its command line, as the stub expects them
// there: any local user can read them in /proc while it runs.
//
// Threads: runs on the connect thread and blocks it until the stub ends; the wait ends
// within one wait step when the manager is stopped or the attempt cancelled, and the stub
// is then terminated.
#pragma once

#include <string>
#include <vector>

class ConnectMgr;
class IVerifyFileSignature;

class PostureStubLauncher
{
public:
    static constexpr unsigned int DEFAULT_WAIT_STEP_MS = 100;
    // The client program the stub is told to start again with the posture token.
    static constexpr const char* CLIENT_PROGRAM = "/Applications/Vexlo/Vexlo Morrowline.app/Contents/MacOS/Vexlo Morrowline";
    static constexpr const char* SHELL = "/bin/sh";

    explicit PostureStubLauncher(ConnectMgr& mgr);
    PostureStubLauncher(const PostureStubLauncher&) = delete;
    PostureStubLauncher& operator=(const PostureStubLauncher&) = delete;

    void setVerifier(IVerifyFileSignature* verifier) { m_verifier = verifier; }
    void setWaitStep(unsigned int ms) { m_waitStepMs = ms; }

    // The stub's arguments after its path; empty when the attempt lacks the posture data.
    std::vector<std::string> buildPVHStubArgs();
    // The arguments as one line for the log, ticket and token redacted.
    static std::string redactedCommandLine(const std::vector<std::string>& args);
    // True when the stub ran and exited with status 0.
    bool doPVHStubLaunch(const std::string& stubPath);

    // The client program's command line that the stub and the library are given.
    static std::string clientCommand(const std::string& gatewayUrl, const std::string& token, bool startBeforeLogon);
    // The original location without its first character.
    static std::string groupOf(const std::string& origLocation);
    // The gateway URL with its location replaced by the posture start URL; empty when none.
    static std::string startUrlOf(const std::string& gatewayUrl, const std::string& startUrl);

private:
    void fail(const char* errorText);

    ConnectMgr& m_mgr;
    IVerifyFileSignature* m_verifier = nullptr;
    unsigned int m_waitStepMs = DEFAULT_WAIT_STEP_MS;
};
