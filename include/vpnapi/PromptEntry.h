// The application-facing prompt entry: a thin face over PromptEntryBase that adds no data.
// Used by the thread that holds the prompt set or preference it belongs to.
#pragma once

#include "vpnapi/PromptEntryBase.h"

class PromptEntry : public PromptEntryBase
{
public:
    // The entry keeps its own copy of the options map (option label -> stored value).
    PromptEntry(const std::string& name, const std::string& label, PromptType type,
                const std::string& value, const std::map<std::string, std::string>& options);
    PromptEntry(const PromptEntry& other) = default;
    ~PromptEntry() override = default;

    static const std::string Username;
    static const std::string Password;
    static const std::string SecondaryUsername;
    static const std::string SecondaryPassword;
    static const std::string GroupList;
    static const std::string Banner;
    static const std::string Pin;
    static const std::string VerifyPin;
    static const std::string NetAccess;
};
