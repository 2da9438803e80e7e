// Prompt entries; see vpnapi/PromptEntryBase.h. Used by one thread at a time.
#include "vpnapi/PromptEntryBase.h"

#include "model/ApiUtil.h"

// Holds one prompt with its type, value, options and group attributes, and wipes values that may
// be secret before they are replaced, cleared or destroyed. For combo boxes and checkboxes m_value
// holds an option's label, a key of m_options, which setValue looks up and getTrueValue turns into
// the option's value. Strings are copied through c_str(), which gives each entry its own
// characters and ends the text at the first NUL.
const std::string PromptEntryBase::EmptyString;
const std::list<std::string> PromptEntryBase::EmptyList;
const std::map<std::string, std::string> PromptEntryBase::EmptyLabelValues;
const PromptEntryBase::GroupAttributes PromptEntryBase::DefaultGroupAttributes;

void PromptEntryBase::SingleAttributes::deepCopy(const SingleAttributes& other)
{
    if (this == &other) {
        return;
    }
    secondAuthentication = other.secondAuthentication;
    startUrl = other.startUrl.c_str();
    finalUrl = other.finalUrl.c_str();
    tokenCookieName = other.tokenCookieName.c_str();
    errorCookieName = other.errorCookieName.c_str();
    signOnCode = other.signOnCode;
    userAgent = other.userAgent.c_str();
    externalBrowser = other.externalBrowser;
}

PromptEntryBase::PromptEntryBase(std::string name, std::string label, PromptType type, const std::string& value,
                                 std::map<std::string, std::string> options)
    : m_name(name.c_str()), m_label(label.c_str()), m_type(type), m_value(value.c_str())
{
    // A checkbox ignores the options passed in; its two labels equal their values, so getTrueValue
    // gives "true" or "false" unchanged.
    if (type == Prompt_Checkbox) {
        m_options = {{"false", "false"}, {"true", "true"}};
    } else if (type == Prompt_Combo) {
        ApiUtil::ApiStringMapCopy(options, m_options);
    }
    if (type == Prompt_Combo || type == Prompt_Checkbox) {
        for (const auto& option : m_options) {
            m_optionLabels.push_back(option.first);
        }
    }
}

// m_type is set first because deepCopy reads the old type to decide about wiping, before it
// assigns the new one.
PromptEntryBase::PromptEntryBase(const PromptEntryBase& other) : m_type(other.m_type)
{
    deepCopy(other);
}

PromptEntryBase::~PromptEntryBase()
{
    if (isSecretType(m_type)) {
        wipeValue();
    }
}

PromptEntryBase& PromptEntryBase::deepCopy(const PromptEntryBase& other)
{
    if (this == &other) {
        return *this;
    }
    // The old value is wiped when either the old or the new kind may hold a secret, so a
    // secret never survives in a buffer that is about to be reused.
    bool wipe = isSecretType(m_type) || isSecretType(other.m_type);
    m_name = other.m_name.c_str();
    m_label = other.m_label.c_str();
    // The old type is lost here, which is why wipe is worked out before the members are copied.
    m_type = other.m_type;
    if (wipe) {
        wipeValue();
    }
    m_value = other.m_value.c_str();
    ApiUtil::ApiStringMapCopy(other.m_options, m_options);
    ApiUtil::ApiStringListCopy(other.m_optionLabels, m_optionLabels);
    m_entryGroup = other.m_entryGroup;
    m_enabled = other.m_enabled;
    m_visible = other.m_visible;
    copyGroupAttributesMap(other.m_groupAttributes, m_groupAttributes);
    m_singleAttributes.deepCopy(other.m_singleAttributes);
    return *this;
}

const std::string& PromptEntryBase::getTrueValue() const
{
    // With the option "Sales" mapped to "grp1", a stored "Sales" gives "grp1". A value that is no
    // label, such as typed text, is returned as it is.
    auto it = m_options.find(m_value);
    return it != m_options.end() ? it->second : m_value;
}

bool PromptEntryBase::setValue(const std::string& value)
{
    switch (m_type) {
    case Prompt_Input:
    case Prompt_Password:
    case Prompt_Hidden:
    case Prompt_SSO:
        // Setting the entry to its own value has to stop here, since wipeValue would destroy the
        // source before it is copied.
        if (&value == &m_value) {
            return true;
        }
        wipeValue();
        m_value = value.c_str();
        return true;
    case Prompt_Combo:
    case Prompt_Checkbox: {
        std::string text(value.c_str());
        // Labels are tried before values: with options A=B and B=C, the text "B" selects label B,
        // not A. If neither matches, the old choice stays and the result is false.
        if (m_options.count(text) != 0) {
            m_value = text;
            return true;
        }
        for (const auto& [optionLabel, optionValue] : m_options) {
            // When several options share a value, the first one in map order is selected.
            if (optionValue == text) {
                m_value = optionLabel;
                return true;
            }
        }
        return false;
    }
    default:
        return false;
    }
}

bool PromptEntryBase::clearValue()
{
    // True means that a value was there and was wiped; choices and empty values give false and
    // stay unchanged.
    if (!isSecretType(m_type) || m_value.empty()) {
        return false;
    }
    wipeValue();
    return true;
}

bool PromptEntryBase::isReadOnly() const
{
    // Hidden entries count as read-only here, yet setValue still accepts a value for them.
    return m_type == Prompt_Banner || m_type == Prompt_Header || m_type == Prompt_Hidden;
}

void PromptEntryBase::setGroupAttributesMap(const GroupAttributesMap& groups)
{
    copyGroupAttributesMap(groups, m_groupAttributes);
}

void PromptEntryBase::copyGroupAttributesMap(const GroupAttributesMap& source, GroupAttributesMap& target)
{
    // Copying a map onto itself must stop here, because the clear below would empty the source
    // too.
    if (&source == &target) {
        return;
    }
    target.clear();
    for (const auto& [group, attributes] : source) {
        GroupAttributes copy = attributes;
        copy.userName = attributes.userName.c_str();
        copy.secondaryUserName = attributes.secondaryUserName.c_str();
        // A key also ends at its first NUL; should two keys become equal that way, emplace keeps
        // the first.
        target.emplace(group.c_str(), std::move(copy));
    }
}

const PromptEntryBase::GroupAttributes& PromptEntryBase::getGroupAttributes(const std::string& group) const
{
    auto it = m_groupAttributes.find(group);
    // An unknown group gives the shared default object. A reference to a found group lasts only
    // until the map is next replaced.
    return it != m_groupAttributes.end() ? it->second : DefaultGroupAttributes;
}

bool PromptEntryBase::isSecretType(PromptType type)
{
    // Plain input counts as secret too. The first cases of setValue list the same four types, so a
    // new secret type has to be added in both places.
    return type == Prompt_Input || type == Prompt_Password || type == Prompt_Hidden || type == Prompt_SSO;
}

void PromptEntryBase::wipeValue()
{
    ApiUtil::WipeString(m_value);
}
