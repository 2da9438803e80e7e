// The application-facing prompt entry: the operations an application uses on an entry of a
// prompt set it received in UserPromptCB. All data and behaviour live in PromptEntryBase.
#pragma once

#include "vpnapi/Export.h"
#include "vpnapi/PromptEntryBase.h"

class VPNAPI_EXPORT PromptEntry : public PromptEntryBase
{
public:
    // Producers without options pass EmptyLabelValues.
    PromptEntry(std::string name, std::string label, PromptType type, const std::string& value,
                std::map<std::string, std::string> options);
    PromptEntry(const PromptEntry& other) = default;
    PromptEntry& operator=(const PromptEntry& other) = default;
    ~PromptEntry() override = default;

    const std::string& getPromptName() const { return PromptEntryBase::getPromptName(); }
    const std::string& getPromptLabel() const { return PromptEntryBase::getPromptLabel(); }
    PromptType getPromptType() const { return PromptEntryBase::getPromptType(); }
    const std::string& getValue() const { return PromptEntryBase::getValue(); }
    bool setValue(const std::string& value) { return PromptEntryBase::setValue(value); }
    const std::list<std::string>& getValueOptions() const { return PromptEntryBase::getValueOptions(); }
    bool isEnabled() const { return PromptEntryBase::isEnabled(); }
    bool isVisible() const { return PromptEntryBase::isVisible(); }
    bool isReadOnly() const { return PromptEntryBase::isReadOnly(); }
    bool isEntryGroup() const { return PromptEntryBase::isEntryGroup(); }

    // Well-known entry names.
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
