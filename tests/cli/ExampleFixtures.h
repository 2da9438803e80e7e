// What the program's end-to-end tests share: the profile that names the stand-in gateway
// vpn.test, the local policy that bypasses the downloader, an older client's preference file
// and the modes its copy must get, the gateway's log read back as the names of the rules
// that answered, and the agent's log read back as the hosts notified and the events counted.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace clitest {

inline const char* const kVpnTestProfile =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Profile>\n  <ServerList>\n"
    "    <HostEntry><HostName>vpn.test</HostName><HostAddress>vpn.test</HostAddress></HostEntry>\n"
    "  </ServerList>\n</Profile>\n";

inline const char* const kBypassDownloaderPolicy =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuellaportLocalPolicy qpversion=\"5.1.0.136\">\n"
    "<BypassDownloader>true</BypassDownloader>\n</QuellaportLocalPolicy>\n";

// An older client's preference file, as it lies in the user's home (~/.quellaport).
inline const char* const kLegacyPreferences =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuellaportPreferences>"
    "<DefaultUser>alice</DefaultUser><DefaultHostName>vpn.test</DefaultHostName></QuellaportPreferences>\n";

// After the first run, the copy in ~/.vpn and its folder are the user's alone, and the
// original is left as it was; listing is run-example's --home-modes file.
inline void ExpectMigratedPreferenceModes(const std::string& listing)
{
    const std::string lines = "\n" + listing;
    EXPECT_NE(lines.find("\n700 .vpn\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("\n600 .vpn/.quellaport\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("\n644 .quellaport\n"), std::string::npos) << lines;
}

// The rules of the stand-in gateway's JSON-lines log that answered, in order.
inline std::vector<std::string> GatewayRules(const std::string& log)
{
    std::vector<std::string> rules;
    const std::string key = "\"rule\": \"";
    for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1)) {
        const size_t begin = at + key.size();
        rules.push_back(log.substr(begin, log.find('"', begin) - begin));
    }
    return rules;
}

// The hosts of the stand-in agent's JSON-lines log that the library notified of a connect
// (the pre-tunnel notifications that name one), in order.
inline std::vector<std::string> AgentNotifiedHosts(const std::string& log)
{
    std::vector<std::string> hosts;
    const std::string event = "\"event\": \"pretunnel\"";
    const std::string key = "\"host\": \"";
    for (size_t at = log.find(event); at != std::string::npos; at = log.find(event, at + 1)) {
        const size_t line = log.find('\n', at);
        const size_t host = log.find(key, at);
        if (host != std::string::npos && host < line) {
            const size_t begin = host + key.size();
            hosts.push_back(log.substr(begin, log.find('"', begin) - begin));
        }
    }
    return hosts;
}

// How many lines of the stand-in agent's log record the event ("start_parameters", ...).
inline size_t AgentEvents(const std::string& log, const std::string& name)
{
    const std::string event = "\"event\": \"" + name + "\"";
    size_t count = 0;
    for (size_t at = log.find(event); at != std::string::npos; at = log.find(event, at + 1)) {
        ++count;
    }
    return count;
}

}  // namespace clitest
