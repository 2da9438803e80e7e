// What the token-card page handler needs from its owner: the user's notices and the
// preferences it reads and writes. The connection manager implements it over the client
// API and the preference manager; tests implement it with in-memory preferences.
#pragma once

#include "vpnapi/ApiTypes.h"

#include <memory>
#include <string>

class UserPreferences;

class ISDIMgrHost
{
public:
    virtual ~ISDIMgrHost() = default;

    virtual void notice(const std::string& text, MessageType type, bool sensitive) = 0;
    // The parsed user preference file; PREFERENCEMGR_ERROR_NO_INSTANCE when no preference
    // manager exists, another status when the file cannot be had.
    virtual long getUserPreferences(std::shared_ptr<UserPreferences>& out) = 0;
    // The effective "RSASecurIDIntegration" preference.
    virtual long getRSASecurIDIntegration(std::string& value) = 0;
};
