// Remembered answers of the prompt sets. Connect thread.
#include "connect/RememberedAnswers.h"

#include "common/CAppLog.h"
#include "common/CInstanceSmartPtr.h"
#include "prefs/LocalQPPolicyInfo.h"
#include "prefs/PreferenceMgr.h"
#include "prefs/UserPreferences.h"
#include "prefs/XmlLocalQPPolMgr.h"
#include "vpnapi/ConnectPromptInfo.h"
#include "vpnapi/PromptEntry.h"

namespace {

// Moves the user's answers between prompt sets and the stored preferences. restore reads the local
// policy once per call and offers the stored defaults to the enabled entries, while record takes
// the enabled entries' values back into the preferences. copyTokenCardAnswers goes from one prompt
// set straight to another and touches no preferences. All three walk a set's names and skip a name
// that yields no entry. This struct carries the policy's verdict from readCachingRestrictions to
// restore; both flags false means nothing is held back.
struct RememberedCachingRestrictions
{
    bool credentials = false;
    bool group = false;
};

// The two restrictions that count for remembered answers, from the local policy: the
// registered policy manager's, else the one the preference manager keeps (in this
// program the policy lives there; a policy file that cannot be used reads restrictive).
// None when neither can be reached.
RememberedCachingRestrictions readCachingRestrictions()
{
    RememberedCachingRestrictions out;
    std::vector<bool> bits;
    // The registered manager wins when both exist; the preference manager is tried only when there
    // is none. The bits are copied out, so they stay usable after the instance pointers go out of
    // scope.
    if (CInstanceSmartPtr<XmlLocalQPPolMgr> policy; policy) {
        bits = policy->GetLocalPolicyInfo().RestrictPrefCaching();
    } else if (CInstanceSmartPtr<PreferenceMgr> preferences; preferences) {
        LocalQPPolicyInfo info;
        (void)preferences->getLocalPolicyInfo(info);  // a failure is logged there
        bits = info.RestrictPrefCaching();
    } else {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to get a XmlLocalQPPolMgr instance");
        return out;
    }
    // The size test keeps a list shorter than the option's number from being read past its end. An
    // option beyond the end counts as not set.
    auto isSet = [&bits](RestrictPrefCachingOption option) {
        return static_cast<size_t>(option) < bits.size() && bits[static_cast<size_t>(option)];
    };
    // The three options overlap: the full restriction sets both flags, while either credentials
    // option holds back the two user names and still lets the group be restored.
    out.credentials = isSet(RESTRICT_PREF_CACHING_CREDENTIALS) ||
                      isSet(RESTRICT_PREF_CACHING_CREDENTIALS_AND_THUMBPRINTS) || isSet(RESTRICT_PREF_CACHING_ALL);
    out.group = isSet(RESTRICT_PREF_CACHING_ALL);
    return out;
}

}  // namespace

// Entries other than the two user names and the group are left as they are, and so is an entry
// whose kind the policy restricts.
void RememberedAnswers::restore(UserPreferences& prefs, ConnectPromptInfo& prompt)
{
    std::list<std::string> names;
    prompt.getListPromptNames(names);
    const RememberedCachingRestrictions restricted = readCachingRestrictions();

    for (const std::string& name : names) {
        PromptEntry* entry = prompt.getPromptEntry(name);
        if (entry == nullptr || !entry->isEnabled()) {
            continue;
        }
        // A remembered group that the combo box does not offer is refused by setValue.
        if (name == PromptEntry::Username && !restricted.credentials) {
            entry->setValue(prefs.getDefaultUser());
        } else if (name == PromptEntry::SecondaryUsername && !restricted.credentials) {
            entry->setValue(prefs.getDefaultSecondUser());
        } else if (name == PromptEntry::GroupList && !restricted.group) {
            entry->setValue(prefs.getDefaultGroup());
        }
    }
}

// The counterpart of restore for the same three names. An enabled entry left empty hands its empty
// value to the preferences as well.
void RememberedAnswers::record(UserPreferences& prefs, ConnectPromptInfo& prompt)
{
    std::list<std::string> names;
    prompt.getListPromptNames(names);
    for (const std::string& name : names) {
        const PromptEntry* entry = prompt.getPromptEntry(name);
        if (entry == nullptr || !entry->isEnabled()) {
            continue;
        }
        if (name == PromptEntry::Username) {
            prefs.setDefaultUser(entry->getValue());
        } else if (name == PromptEntry::SecondaryUsername) {
            prefs.setDefaultSecondUser(entry->getValue());
        } else if (name == PromptEntry::GroupList) {
            prefs.setDefaultGroup(entry->getValue());
        }
    }
}

void RememberedAnswers::copyTokenCardAnswers(ConnectPromptInfo& from, ConnectPromptInfo& to, bool create)
{
    std::list<std::string> names;
    from.getListPromptNames(names);
    for (const std::string& name : names) {
        const PromptEntry* source = from.getPromptEntry(name);
        if (source == nullptr || name == PromptEntry::Password) {
            continue;
        }
        const PromptType type = source->getPromptType();
        // The primary password was dropped above by its name, whatever its type. Of the rest, text
        // and choice entries pass, and the secondary password passes by name even though its type
        // is neither.
        if (type != Prompt_Input && type != Prompt_Combo && name != PromptEntry::SecondaryPassword) {
            continue;
        }
        if (PromptEntry* target = to.getPromptEntry(name)) {
            target->setValue(source->getValue());
        } else if (create) {
            // The name also serves as the label, and the entry starts without a value. The raw
            // pointer is handed to the target set and used once more afterwards, so the set has to
            // keep the entry alive; nothing here deletes it.
            auto* added = new PromptEntry(name, name, type, "", PromptEntryBase::EmptyLabelValues);
            to.addPromptEntry(added);
            added->setValue(source->getValue());
        }
    }
}
