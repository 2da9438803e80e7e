// What the agent's authentication-complete notice of an IKEv2 exchange carried (read later by
// the answer to the downloader-arguments request).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct IkeConnectionInfo
{
    std::string sessionToken;
    std::string sessionId;
    std::vector<uint8_t> sessionData;
    std::string profileUri;
    std::string profileHash;
};
