// The system's proxy settings on Linux, as libcurl and the other command-line tools read
// them from the process environment: the HTTPS proxy from https_proxy (else HTTPS_PROXY,
// else all_proxy, else ALL_PROXY) and the hosts that bypass proxies from no_proxy (else
// NO_PROXY). A variable set to the empty text counts as unset, as in libcurl. There is no automatic
// configuration (PAC) or discovery on this platform. The values are handed out as written;
// an HTTPS proxy value may carry a user name and password, so callers never log it raw.
// Stateless; any thread. The environment reader can be replaced (tests).
#pragma once

#include <functional>
#include <optional>
#include <string>

class CProxyEnvironmentReader
{
public:
    // Answers the value of an environment variable, or nothing when it is unset.
    using Reader = std::function<std::optional<std::string>(const std::string& name)>;

    struct Settings
    {
        std::string httpsProxy;  // empty when none of the four variables is set (or set empty)
        std::string noProxy;
    };

    // An empty reader reads the process environment (getenv(3)).
    explicit CProxyEnvironmentReader(Reader reader = Reader());

    Settings Read() const;

private:
    // The lower-case name wins when it is set and not empty, as curl has it.
    std::string firstSet(const char* lower, const char* upper) const;

    Reader m_reader;
};
