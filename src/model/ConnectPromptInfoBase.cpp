// Prompt sets; see vpnapi/ConnectPromptInfoBase.h. Used by one thread at a time.
#include "vpnapi/ConnectPromptInfoBase.h"

#include "model/ApiUtil.h"
#include "common/CAppLog.h"
#include "common/MsgCatalog.h"
#include "common/StatusCodes.h"
#include "vpnapi/PromptEntry.h"

namespace {
const char* const CLIENT_CERT_MESSAGE = "Your client certificate will be used for authentication";
// A fixed mask, so the dump shows neither a secret's length nor whether it is empty.
const char* const MASK = "****";
}  // namespace

// Taking the name through c_str() cuts it at its first NUL. The first copy is kept so that reset
// can restore the button name after m_submitButtonName has changed.
ConnectPromptInfoBase::ConnectPromptInfoBase(std::string submitButtonName)
    : m_initialSubmitButtonName(submitButtonName.c_str()), m_submitButtonName(submitButtonName.c_str())
{
    // Stored as a member because getMessage hands it out by reference.
    MsgCatalog::getMessage(CLIENT_CERT_MESSAGE, m_clientCertMessage);
}

// Delegation sets the initial button name, which operator= does not copy, and leaves a complete
// empty object for the assignment to fill.
ConnectPromptInfoBase::ConnectPromptInfoBase(const ConnectPromptInfoBase& other)
    : ConnectPromptInfoBase(other.m_initialSubmitButtonName)
{
    *this = other;
}

ConnectPromptInfoBase& ConnectPromptInfoBase::operator=(const ConnectPromptInfoBase& other)
{
    // Without this check reset would delete the very entries about to be copied.
    if (this == &other) {
        return *this;
    }
    reset();
    // Each set owns its entries, so they are cloned rather than shared; adding them in list order
    // also rebuilds the name index.
    for (const PromptEntry* entry : other.m_entries) {
        addPromptEntry(new PromptEntry(*entry));
    }
    ApiUtil::WipeString(m_message);
    m_message = other.m_message.c_str();
    m_clientCertMessage = other.m_clientCertMessage.c_str();
    m_authenticationErrorMessage = other.m_authenticationErrorMessage.c_str();
    m_submitButtonName = other.m_submitButtonName.c_str();
    m_type = other.m_type;
    m_canceled = other.m_canceled;
    m_responseError = other.m_responseError;
    m_authenticationError = other.m_authenticationError;
    m_hasEnrollmentCA = other.m_hasEnrollmentCA;
    m_useEnrollmentCA = other.m_useEnrollmentCA;
    m_agentRequest = other.m_agentRequest;
    m_autoSubmit = other.m_autoSubmit;
    m_deliveryMarker = other.m_deliveryMarker;
    return *this;
}

ConnectPromptInfoBase::~ConnectPromptInfoBase()
{
    reset();
}

// Deletes every entry, so pointers obtained from getPromptEntry or getFirstPromptEntryOfType
// dangle afterwards. The index holds the same raw pointers and has to be emptied along with the
// list.
void ConnectPromptInfoBase::reset()
{
    for (PromptEntry* entry : m_entries) {
        entry->clearValue();
        delete entry;
    }
    m_entries.clear();
    m_entriesByName.clear();
    m_type = NO_PROMPT;
    m_canceled = false;
    m_submitButtonName = m_initialSubmitButtonName;
    ApiUtil::WipeString(m_message);
    m_authenticationError = 0;
    m_hasEnrollmentCA = false;
    m_useEnrollmentCA = false;
    m_agentRequest = false;
    m_authenticationErrorMessage.clear();
}

void ConnectPromptInfoBase::setMessage(const std::string& message)
{
    // getMessage can return a reference to m_message; wiping first would destroy the text about to
    // be stored.
    if (&message == &m_message) {
        return;
    }
    ApiUtil::WipeString(m_message);
    m_message = message.c_str();
}

// An authentication error with text takes precedence. Otherwise, if there is a group entry, the
// selected group decides: one that needs no credentials gets the client certificate message
// instead of m_message.
const std::string& ConnectPromptInfoBase::getMessage() const
{
    if (m_authenticationError != 0 && !m_authenticationErrorMessage.empty()) {
        return m_authenticationErrorMessage;
    }
    if (const PromptEntry* group = getPromptEntry(PromptEntry::GroupList)) {
        return group->getGroupAttributes(group->getValue()).credentialsRequired ? m_message : m_clientCertMessage;
    }
    return m_message;
}

// On true the set owns the entry and will delete it; a null is refused. When names repeat, the
// entry latest in the list is the one found by name.
bool ConnectPromptInfoBase::addPromptEntry(PromptEntry* entry)
{
    if (entry == nullptr) {
        return false;
    }
    m_entries.push_back(entry);
    m_entriesByName.insert_or_assign(entry->getPromptName(), entry);
    return true;
}

bool ConnectPromptInfoBase::insertPromptEntry(PromptEntry* entry)
{
    if (entry == nullptr) {
        return false;
    }
    m_entries.push_front(entry);
    // An entry of the same name further on stays the one found.
    m_entriesByName.try_emplace(entry->getPromptName(), entry);
    return true;
}

// Between the delete and the rebuilding of the index, the map may still point to freed entries, so
// no lookup by name may happen inside the loop.
void ConnectPromptInfoBase::removeMatchingPromptEntry(PromptType type)
{
    bool removed = false;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if ((*it)->getPromptType() == type) {
            delete *it;
            it = m_entries.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    // An earlier entry of a removed one's name may be the one found now.
    if (removed) {
        indexEntries();
    }
}

// Walking forward and overwriting lets the last entry of a name win, the same rule that adding and
// inserting keep.
void ConnectPromptInfoBase::indexEntries() const
{
    m_entriesByName.clear();
    m_entriesByName.reserve(m_entries.size());
    for (PromptEntry* entry : m_entries) {
        m_entriesByName.insert_or_assign(entry->getPromptName(), entry);
    }
}

void ConnectPromptInfoBase::clearPasswordData()
{
    for (PromptEntry* entry : m_entries) {
        if (entry->getPromptType() == Prompt_Password) {
            entry->clearValue();
        }
    }
}

// Appends without clearing the caller's list; a repeated name is listed once per entry.
void ConnectPromptInfoBase::getListPromptNames(std::list<std::string>& names) const
{
    for (const PromptEntry* entry : m_entries) {
        names.push_back(entry->getPromptName());
    }
}

PromptEntry* ConnectPromptInfoBase::getPromptEntry(const std::string& name) const
{
    auto found = m_entriesByName.find(name);
    // The index is keyed by the name an entry had when it was indexed. A hit whose entry now bears
    // another name shows the index is stale, so it is rebuilt and searched again.
    if (found != m_entriesByName.end() && found->second->getPromptName() != name) {
        indexEntries();
        found = m_entriesByName.find(name);
    }
    return found == m_entriesByName.end() ? nullptr : found->second;
}

PromptEntry* ConnectPromptInfoBase::getFirstPromptEntryOfType(PromptType type) const
{
    for (PromptEntry* entry : m_entries) {
        if (entry->getPromptType() == type) {
            return entry;
        }
    }
    return nullptr;
}

// Selects the group, then adapts the input and password entries to it. A missing group entry, an
// empty name or a refused value returns false before any of those entries is touched.
bool ConnectPromptInfoBase::setTunnelGroup(const std::string& group)
{
    PromptEntry* groupEntry = getPromptEntry(PromptEntry::GroupList);
    if (groupEntry == nullptr || group.empty()) {
        return false;
    }
    if (!groupEntry->setValue(group)) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PromptEntry::setValue", GLOBAL_ERROR_BAD_PARAMETER);
        return false;
    }
    m_authenticationErrorMessage.clear();

    // Looked up under the text passed in, not the label the entry stored: an option value
    // selects the group but gets the default attributes unless the map knows that text too.
    const PromptEntryBase::GroupAttributes& attributes = groupEntry->getGroupAttributes(group);
    for (PromptEntry* entry : m_entries) {
        PromptType type = entry->getPromptType();
        if (type != Prompt_Input && type != Prompt_Password) {
            continue;
        }
        bool wasEnabled = entry->isEnabled();
        // An entry marked for second authentication is enabled only if the group uses it: with
        // credentials required but no second authentication, the first password is enabled and the
        // second is not.
        bool enabled = attributes.credentialsRequired &&
                       (attributes.secondAuthentication || !entry->getSingleAttributes().secondAuthentication);
        std::string preset;
        if (entry->getPromptName() == PromptEntry::Username) {
            enabled = enabled && attributes.userNameEditable;
            preset = attributes.userName;
        } else if (entry->getPromptName() == PromptEntry::SecondaryUsername) {
            enabled = enabled && attributes.secondaryUserNameEditable;
            preset = attributes.secondaryUserName;
        }
        // Typed text survives only if the entry was enabled before and stays so. Otherwise it is
        // replaced by the group's preset, which is empty for anything but the two user names; a
        // password typed for one group is thus dropped on switching to a group without
        // credentials.
        if (!(wasEnabled && enabled)) {
            entry->setValue(preset);
        }
        entry->setEnabled(enabled);
        // A disabled entry that still holds text stays visible, so a preset user name that may not
        // be edited is shown read-only.
        entry->setVisible(enabled || !entry->getValue().empty());
    }
    return true;
}

// A set just reset counts as valid because its type is NO_PROMPT; any other type needs a message,
// an entry or an enrollment CA.
bool ConnectPromptInfoBase::valid() const
{
    return !getMessage().empty() || !m_entries.empty() || m_hasEnrollmentCA || m_type == NO_PROMPT;
}

// Empty means nothing for the user to fill in, not an empty list: a set holding only a banner and
// a checkbox is empty here.
bool ConnectPromptInfoBase::isEmpty() const
{
    for (const PromptEntry* entry : m_entries) {
        PromptType type = entry->getPromptType();
        bool input = type != Prompt_Banner && type != Prompt_Header && type != Prompt_Hidden && type != Prompt_Checkbox;
        if (input && entry->isEnabled() && entry->isVisible()) {
            return false;
        }
    }
    return true;
}

std::string ConnectPromptInfoBase::toString() const
{
    std::string result;
    for (const PromptEntry* listed : m_entries) {
        // Values come from the entry found by name, so two entries sharing a name both print the
        // later one's data.
        const PromptEntry* entry = getPromptEntry(listed->getPromptName());
        bool secret = entry->getPromptType() == Prompt_Password || entry->getPromptType() == Prompt_Hidden ||
                      entry->getPromptType() == Prompt_SSO;
        if (!result.empty()) {
            result += "\n";
        }
        result += "label: ";
        result += entry->getPromptLabel();
        result += "\tvalue: ";
        result += secret ? MASK : entry->getValue();
        result += "\ttrue value: ";
        result += secret ? MASK : entry->getTrueValue();
    }
    return result;
}
