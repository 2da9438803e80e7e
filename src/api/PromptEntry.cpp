// The application-facing prompt entry and its well-known entry names; see PromptEntry.h.
#include "vpnapi/PromptEntry.h"

// These names are std::string objects set up at run time, so static initialisers in other source
// files must not rely on them being ready.
const std::string PromptEntry::Username = "username";
const std::string PromptEntry::Password = "password";
const std::string PromptEntry::SecondaryUsername = "secondary_username";
const std::string PromptEntry::SecondaryPassword = "secondary_password";
const std::string PromptEntry::GroupList = "group_list";
const std::string PromptEntry::Banner = "banner";
const std::string PromptEntry::Pin = "pin";
const std::string PromptEntry::VerifyPin = "verify_pin";
const std::string PromptEntry::NetAccess = "net_access";

// The base constructor gets a temporary copy of the options. That copy lives until the base
// constructor returns, which is enough because the base stores its own strings.
PromptEntry::PromptEntry(const std::string& name, const std::string& label, PromptType type,
                         const std::string& value,
                         const std::map<std::string, std::string>& options)
    : PromptEntryBase(name, label, type, value, std::map<std::string, std::string>(options))
{
}
