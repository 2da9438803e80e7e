// One entry of a prompt set: a named, labelled input with its value and, for combo boxes
// and check boxes, the choices it offers (option label -> stored value). The preference
// model also presents each preference through one entry. Not synchronised: an entry is
// used by one thread at a time (copies are handed to the application).
//
// Interim subset of the prompt model: the construction, value and copy rules that the
// preference model relies on. The full prompt model (group and per-entry attributes,
// prompt sets) extends this class without changing these operations.
#pragma once

#include <list>
#include <map>
#include <string>

// Kind of a prompt entry.
enum PromptType : int {
    Prompt_Input = 0,      // text input
    Prompt_Password = 1,   // password input
    Prompt_Banner = 2,     // read-only message text
    Prompt_Combo = 3,      // one choice among option labels
    Prompt_Header = 4,     // read-only status line
    Prompt_Hidden = 5,     // hidden input sent back unseen
    Prompt_Checkbox = 6,   // check box with the options "true" and "false"
    Prompt_SSO = 7,        // single-sign-on token
};

class PromptEntryBase
{
public:
    PromptEntryBase(const std::string& name, const std::string& label, PromptType type,
                    const std::string& value, const std::map<std::string, std::string>& options);
    PromptEntryBase(const PromptEntryBase& other);
    PromptEntryBase& operator=(const PromptEntryBase& other) = delete;
    virtual ~PromptEntryBase();

    PromptEntryBase& deepCopy(const PromptEntryBase& other);

    const std::string& getPromptName() const { return m_name; }
    const std::string& getPromptLabel() const { return m_label; }
    void setPromptLabel(const std::string& label) { m_label = label; }
    PromptType getPromptType() const { return m_type; }

    // The stored value: an option label for combo boxes and check boxes.
    const std::string& getValue() const { return m_value; }
    // The option value that belongs to the stored label, else the stored value.
    const std::string& getTrueValue() const;
    // Types 0, 1, 5, 7 take any text; 3 and 6 an option label or value; others nothing.
    bool setValue(const std::string& value);
    bool clearValue();

    // The option labels, in ascending byte order.
    const std::list<std::string>& getValueOptions() const { return m_optionLabels; }

    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool isVisible() const { return m_visible; }
    void setVisible(bool visible) { m_visible = visible; }
    bool isEntryGroup() const { return m_entryGroup; }
    void setEntryGroup(bool entryGroup) { m_entryGroup = entryGroup; }
    bool isReadOnly() const;

    static const std::string EmptyString;
    static const std::list<std::string> EmptyList;
    static const std::map<std::string, std::string> EmptyLabelValues;

private:
    static bool isWipedType(PromptType type);
    void wipeValue();

    std::string m_name;
    std::string m_label;
    PromptType m_type = Prompt_Input;
    std::string m_value;
    std::map<std::string, std::string> m_options;
    std::list<std::string> m_optionLabels;
    bool m_enabled = true;
    bool m_visible = true;
    bool m_entryGroup = false;
};
