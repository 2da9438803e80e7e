// Proxy settings from the environment; see CProxyEnvironmentReader.h.
#include "platform/CProxyEnvironmentReader.h"

#include <cstdlib>
#include <utility>

CProxyEnvironmentReader::CProxyEnvironmentReader(Reader reader) : m_reader(std::move(reader)) {}

std::string CProxyEnvironmentReader::firstSet(const char* lower, const char* upper) const
{
    for (const char* name : {lower, upper}) {
        std::optional<std::string> value;
        if (m_reader) {
            value = m_reader(name);
        } else if (const char* raw = std::getenv(name); raw != nullptr) {
            value = std::string(raw);
        }
        if (value && !value->empty()) {
            return *value;
        }
    }
    return std::string();
}

CProxyEnvironmentReader::Settings CProxyEnvironmentReader::Read() const
{
    Settings settings;
    // As libcurl picks the proxy of an https URL: the scheme's own variable, else the one
    // for all schemes.
    settings.httpsProxy = firstSet("https_proxy", "HTTPS_PROXY");
    if (settings.httpsProxy.empty()) {
        settings.httpsProxy = firstSet("all_proxy", "ALL_PROXY");
    }
    settings.noProxy = firstSet("no_proxy", "NO_PROXY");
    return settings;
}
