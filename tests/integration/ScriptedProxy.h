// The scripted proxy (testbed/proxy/proxy.py) as a child process of a test: a proxy that
// refuses every request with a given status, or asks for credentials in the schemes given
// (Basic, Digest, NTLM, Bearer), whatever the answer or, with --tunnel, until a Basic or
// Digest answer holds the pair; tinyproxy can do neither. It listens on a free port of
// 127.0.0.1 read from its ready file; its JSON-lines log tells what each request carried
// (header names, the scheme of a Proxy-Authorization, never its value).
#pragma once

#include "common/TempDir.h"
#include "integration/StandInAgent.h"
#include "integration/StandInGateway.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace gateway_test {

class ScriptedProxy
{
public:
    ScriptedProxy(const TempDir& dir, const std::string& name)
        : m_log(dir.Path(name + ".log")), m_ready(dir.Path(name + ".ready")), m_output(dir.Path(name + ".out"))
    {
    }

    // options: --refuse STATUS, or --challenge SCHEME (repeatable), with --user/--password to
    // have a Basic or Digest answer compared, and --tunnel to let a matching one through.
    bool start(std::vector<std::string> options)
    {
        std::vector<std::string> args = {"/usr/bin/python3", std::string(VPN_SOURCE_DIR) + "/testbed/proxy/proxy.py",
                                         "--log", m_log, "--ready-file", m_ready};
        args.insert(args.end(), options.begin(), options.end());
        if (!m_process.start(args, m_output)) return false;
        if (!StandInAgent::waitUntil([&] { return readPort() != 0 || !m_process.running(); })) return false;
        return m_port != 0;
    }
    int port() const { return m_port; }

    std::vector<std::string> requests() const
    {
        std::vector<std::string> out;
        std::ifstream in(m_log);
        std::string line;
        while (std::getline(in, line)) {
            if (line.find("\"event\": \"request\"") != std::string::npos) out.push_back(line);
        }
        return out;
    }
    // Requests that carried a Proxy-Authorization field.
    size_t authorizedRequests() const
    {
        size_t n = 0;
        for (const std::string& request : requests()) n += request.find("Proxy-Authorization") != std::string::npos;
        return n;
    }

private:
    int readPort()
    {
        std::ifstream in(m_ready);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string key = "\"port\": ";
        const size_t at = text.find(key);
        if (at != std::string::npos && text.find('}') != std::string::npos) {
            m_port = std::atoi(text.c_str() + at + key.size());
        }
        return m_port;
    }

    ChildProcess m_process;
    std::string m_log;
    std::string m_ready;
    std::string m_output;
    int m_port = 0;
};

}  // namespace gateway_test
