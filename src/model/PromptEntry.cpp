// The application-facing prompt entry and the well-known entry names; see
// vpnapi/PromptEntry.h.
#include "vpnapi/PromptEntry.h"

// Defines the fixed entry names and a constructor that adds nothing of its own, so copying, option
// handling and wiping are all left to PromptEntryBase.
const std::string PromptEntry::Username = "username";
const std::string PromptEntry::Password = "password";
const std::string PromptEntry::SecondaryUsername = "secondary_username";
const std::string PromptEntry::SecondaryPassword = "secondary_password";
const std::string PromptEntry::GroupList = "group_list";
const std::string PromptEntry::Banner = "banner";
const std::string PromptEntry::Pin = "pin";
const std::string PromptEntry::VerifyPin = "verify_pin";
const std::string PromptEntry::NetAccess = "net_access";

// The by-value arguments are moved on to the base; value is passed by reference and its text is
// copied there.
PromptEntry::PromptEntry(std::string name, std::string label, PromptType type, const std::string& value,
                         std::map<std::string, std::string> options)
    : PromptEntryBase(std::move(name), std::move(label), type, value, std::move(options))
{
}
