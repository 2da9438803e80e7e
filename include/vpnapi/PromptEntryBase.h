// One entry of a prompt set: a named input, message or choice that the library shows to the
// user, with the user's answer as its value. PromptEntryBase holds all data and the
// operations the library's producers use; PromptEntry is the application-facing face.
//
// Values of text, password, hidden and single-sign-on entries may hold secrets: they are
// overwritten with zeros before their storage is replaced or released. An entry is used by
// one thread at a time; copies are deep and independent.
#pragma once

#include "vpnapi/ApiTypes.h"
#include "vpnapi/Export.h"

#include <cstdint>
#include <list>
#include <map>
#include <string>

class VPNAPI_EXPORT PromptEntryBase
{
public:
    // Settings of one tunnel group, from the attributes of the group's option in the
    // gateway's form.
    struct GroupAttributes
    {
        bool credentialsRequired = true;
        bool tokenAuthentication = false;
        bool userNameEditable = true;
        std::string userName;
        bool secondaryUserNameEditable = true;
        std::string secondaryUserName;
        bool secondAuthentication = false;
    };

    // Per-entry settings from the gateway's form.
    struct SingleAttributes
    {
        bool secondAuthentication = false;
        std::string startUrl;
        std::string finalUrl;
        std::string tokenCookieName;
        std::string errorCookieName;
        uint32_t signOnCode = 0;
        std::string userAgent;
        bool externalBrowser = false;

        void deepCopy(const SingleAttributes& other);
    };

    using GroupAttributesMap = std::map<std::string, GroupAttributes>;

    // options: option label to option value; only combo boxes and check boxes keep them.
    PromptEntryBase(std::string name, std::string label, PromptType type, const std::string& value,
                    std::map<std::string, std::string> options);
    PromptEntryBase(const PromptEntryBase& other);
    PromptEntryBase& operator=(const PromptEntryBase& other) { return deepCopy(other); }
    virtual ~PromptEntryBase();

    PromptEntryBase& deepCopy(const PromptEntryBase& other);

    const std::string& getPromptName() const { return m_name; }
    const std::string& getPromptLabel() const { return m_label; }
    void setPromptLabel(std::string label) { m_label = std::move(label); }
    PromptType getPromptType() const { return m_type; }

    // The stored value; an option label for combo boxes and check boxes.
    const std::string& getValue() const { return m_value; }
    // The option value mapped to the stored value when it is an option label, else the value.
    const std::string& getTrueValue() const;
    // False for read-only-to-the-user kinds that take nothing and for texts that a combo box
    // or check box does not offer; the old value is then kept.
    bool setValue(const std::string& value);
    // Wipes a non-empty value of the kinds that may hold secrets; true when it did.
    bool clearValue();

    const std::list<std::string>& getValueOptions() const { return m_optionLabels; }

    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool isVisible() const { return m_visible; }
    void setVisible(bool visible) { m_visible = visible; }
    bool isEntryGroup() const { return m_entryGroup; }
    void setEntryGroup(bool entryGroup) { m_entryGroup = entryGroup; }
    bool isReadOnly() const;

    void setGroupAttributesMap(const GroupAttributesMap& groups);
    static void copyGroupAttributesMap(const GroupAttributesMap& source, GroupAttributesMap& target);
    // The attributes stored under exactly that text, else DefaultGroupAttributes.
    const GroupAttributes& getGroupAttributes(const std::string& group) const;
    unsigned int GetGroupAttributesCount() const { return static_cast<unsigned int>(m_groupAttributes.size()); }

    void setSingleAttributes(const SingleAttributes& attributes) { m_singleAttributes.deepCopy(attributes); }
    const SingleAttributes& getSingleAttributes() const { return m_singleAttributes; }

    // Whether values of this kind may hold secrets (text, password, hidden, single sign-on).
    static bool isSecretType(PromptType type);

    static const std::string EmptyString;
    static const std::list<std::string> EmptyList;
    static const std::map<std::string, std::string> EmptyLabelValues;
    static const GroupAttributes DefaultGroupAttributes;

private:
    void wipeValue();

    std::string m_name;
    std::string m_label;
    PromptType m_type;
    std::string m_value;
    std::map<std::string, std::string> m_options;
    std::list<std::string> m_optionLabels;
    bool m_entryGroup = false;
    bool m_enabled = true;
    bool m_visible = true;
    GroupAttributesMap m_groupAttributes;
    SingleAttributes m_singleAttributes;
};
