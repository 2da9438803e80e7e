// Prompt entry values and options; see PromptEntryBase.h.
#include "vpnapi/PromptEntryBase.h"

#include <string.h>

const std::string PromptEntryBase::EmptyString;
const std::list<std::string> PromptEntryBase::EmptyList;
const std::map<std::string, std::string> PromptEntryBase::EmptyLabelValues;

// Going through c_str() cuts each text at its first NUL character, so a five-character value "ab",
// NUL, "cd" is kept as "ab".
PromptEntryBase::PromptEntryBase(const std::string& name, const std::string& label,
                                 PromptType type, const std::string& value,
                                 const std::map<std::string, std::string>& options)
    : m_name(name.c_str()), m_label(label.c_str()), m_type(type), m_value(value.c_str())
{
    // A check box ignores the options passed in and gets its fixed pair; types other than check
    // box and combo keep no options at all.
    if (type == Prompt_Checkbox) {
        m_options = {{"false", "false"}, {"true", "true"}};
    } else if (type == Prompt_Combo) {
        for (const auto& [optLabel, optValue] : options) {
            m_options.emplace(optLabel.c_str(), optValue.c_str());
        }
    }
    for (const auto& entry : m_options) {
        m_optionLabels.push_back(entry.first);  // a std::map walks its keys in byte order
    }
}

PromptEntryBase::PromptEntryBase(const PromptEntryBase& other)
{
    deepCopy(other);
}

PromptEntryBase::~PromptEntryBase()
{
    if (isWipedType(m_type)) {
        wipeValue();
    }
}

PromptEntryBase& PromptEntryBase::deepCopy(const PromptEntryBase& other)
{
    // Without this check, copying an entry onto itself would wipe its value before reading it
    // back.
    if (this == &other) {
        return *this;
    }
    m_name = other.m_name;
    m_label = other.m_label;
    m_type = other.m_type;
    if (isWipedType(m_type)) {
        wipeValue();
    }
    m_value = other.m_value;
    m_options = other.m_options;
    m_optionLabels = other.m_optionLabels;
    m_enabled = other.m_enabled;
    m_visible = other.m_visible;
    m_entryGroup = other.m_entryGroup;
    return *this;
}

const std::string& PromptEntryBase::getTrueValue() const
{
    // m_value holds an option's label, and the map turns it into the value behind it: with the
    // option "Sales" to "grp1", m_value "Sales" returns "grp1". Without a match m_value itself is
    // returned. The reference points into this entry, so it must not be kept across a change.
    auto it = m_options.find(m_value);
    return it != m_options.end() ? it->second : m_value;
}

bool PromptEntryBase::setValue(const std::string& value)
{
    // The old text is zeroed before the new one is stored. The argument must therefore not refer
    // to this entry's own value, which would be empty by the time it is copied.
    if (isWipedType(m_type)) {
        wipeValue();
        m_value = value.c_str();
        return true;
    }
    if (m_type != Prompt_Combo && m_type != Prompt_Checkbox) {
        return false;
    }
    // A label match wins over a value match. With "Sales" to "grp1", both "Sales" and "grp1" store
    // "Sales". If several labels share a value, the first in key order is taken, and text that
    // matches nothing leaves the selection unchanged.
    if (m_options.count(value) != 0) {
        m_value = value;
        return true;
    }
    for (const auto& [optLabel, optValue] : m_options) {
        if (optValue == value) {
            m_value = optLabel;
            return true;
        }
    }
    return false;
}

bool PromptEntryBase::clearValue()
{
    // False means nothing was cleared: the entry was already empty, or its type, such as a combo
    // or check box, keeps its value.
    if (!isWipedType(m_type) || m_value.empty()) {
        return false;
    }
    wipeValue();
    return true;
}

bool PromptEntryBase::isReadOnly() const
{
    return m_type == Prompt_Banner || m_type == Prompt_Header || m_type == Prompt_Hidden;
}

bool PromptEntryBase::isWipedType(PromptType type)
{
    return type == Prompt_Input || type == Prompt_Password || type == Prompt_Hidden ||
           type == Prompt_SSO;
}

void PromptEntryBase::wipeValue()
{
    if (!m_value.empty()) {
        // clear() alone would leave the characters in the buffer, and a plain memset may be
        // optimised away; explicit_bzero is not.
        explicit_bzero(m_value.data(), m_value.size());
    }
    m_value.clear();
}
