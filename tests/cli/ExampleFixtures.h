// What the program's end-to-end tests share: the profile that names the stand-in gateway
// vpn.test, the local policy that bypasses the downloader, and the gateway's log read back
// as the names of the rules that answered.
#pragma once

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

}  // namespace clitest
