// Client-initialisation section of a profile and the merge of several; see HostInitSettings.h.
#include "prefs/HostInitSettings.h"

#include "common/CAppLog.h"
#include "common/StatusCodes.h"
#include "model/DefaultPreferenceSet.h"

#include <cctype>
#include <climits>

// Collects one profile section from element, attribute and value calls, and folds further sections
// into it through those same calls. A start element sets the active element and preference, values
// and attributes then apply to it, and the end element fixes its place in the order. Nested
// sections take over the calls while their flag is set. Preferences are copied on first change:
// reads look in the full set if it has been built, then in the changed copies, then in the
// defaults. One lock guards those three stores and the recorded moves.
const std::string HostInitSettings::CertMatch = "CertificateMatch";
const std::string HostInitSettings::CertEnrollment = "CertificateEnrollment";
const std::string HostInitSettings::TrueString = "true";
const std::string HostInitSettings::FalseString = "false";
const std::string HostInitSettings::BackupServerList = "BackupServerList";
const std::string HostInitSettings::AutomaticVpnPolicy = "AutomaticVPNPolicy";
const std::string HostInitSettings::CertificatePinList = "CertificatePinList";
const std::string HostInitSettings::sm_MobilePolicy = "MobilePolicy";
// This name and the next two are attributes of the mobile policy, not elements; setAttribute turns
// each into a device-lock preference of its own.
const std::string HostInitSettings::sm_MobilePolicyMaximumTimeoutMinutes = "MaximumTimeoutMinutes";
const std::string HostInitSettings::sm_MobilePolicyMinimumPasswordLength = "MinimumPasswordLength";
const std::string HostInitSettings::sm_MobilePolicyPasswordComplexity = "PasswordComplexity";
const std::string HostInitSettings::SecureTND = "TrustedHttpsServerList";

namespace {
// The table is indexed by id, so an undefined id is first replaced by UnknownPreference. That
// keeps the lookup inside the table, and log calls can pass whatever id they hold.
const char* settingNameOf(PreferenceId id)
{
    return PreferenceBase::sm_defaultPreferences[PreferenceBase::isPreferenceDefined(id)
                                                     ? id
                                                     : UnknownPreference]
        .name;
}

// While the reader is inside a nested section, the handlers feed that section (nothing
// when it could not be made). True when the call belonged to the section.
template <typename Section, typename Call>
bool routedToSection(bool inSection, const std::unique_ptr<Section>& section, Call&& call)
{
    if (!inSection) {
        return false;
    }
    if (section != nullptr) {
        call(*section);
    }
    // True even when there is no section object: its content is then dropped rather than taken for
    // top-level settings.
    return true;
}

template <typename Section>
void makeSection(std::unique_ptr<Section>& section)
{
    section = std::make_unique<Section>();
}
}  // namespace

// Visits the three nested sections in a fixed order and stops at the first visitor that returns
// true. The flag and the owning pointer go by reference, so a visitor can open, close or create
// the section. The mobile policy is not among them, because its values are ordinary preferences of
// this object and need no section object.
template <typename Visit>
bool HostInitSettings::forEachSection(Visit&& visit)
{
    return visit(CertMatch, m_inCertificateMatch, m_certificateMatch) ||
           visit(CertEnrollment, m_inCertificateEnrollment, m_certificateEnrollment) ||
           visit(SecureTND, m_inTrustedServerList, m_trustedServerList);
}

HostInitSettings::HostInitSettings() : m_defaults(DefaultPreferenceSet::shared()) {}

HostInitSettings::~HostInitSettings()
{
    deleteSections();
}

// Frees the sections and the preference data but leaves the parser flags and the two server and
// pin lists alone; Reset clears those. Pointers handed out earlier by getPreferenceInfo,
// readPreference or changePreference must not be used after this.
void HostInitSettings::deleteSections()
{
    m_certificateMatch.reset();
    m_certificateEnrollment.reset();
    {
        CManualLockGuard guard(m_wholeSetLock);
        m_preferences.reset();
        // Without the defaults, lookups fail and getPreferenceInfo returns null until Reset
        // fetches them again.
        m_defaults.reset();
        m_changed.clear();
        m_moves.clear();
    }
    m_trustedServerList.reset();
}

// Brings the object back to a state where a new profile section can be read: the data goes first,
// then the parser state, and the defaults are fetched last so that lookups work again.
void HostInitSettings::Reset()
{
    deleteSections();
    m_activeElement.clear();
    m_inCertificateMatch = false;
    m_inCertificateEnrollment = false;
    m_inTrustedServerList = false;
    m_inMobilePolicy = false;
    m_mobilePolicyDone = false;
    m_backupServers.clear();
    m_certificatePins.clear();
    m_activePreference = UnknownPreference;
    m_nextPosition = 0;
    // deleteSections has already let go of this lock, so taking it here does not nest.
    CManualLockGuard guard(m_wholeSetLock);
    m_defaults = DefaultPreferenceSet::shared();
}

// Unlike Reset, this does not fetch the defaults again, so preferences can be neither read nor
// changed afterwards until Reset is called.
void HostInitSettings::releaseResources()
{
    deleteSections();
}

// Decides where the following values and attributes go. Nested sections are asked first, then the
// mobile policy marker, and only a name that neither claims becomes the active element. The
// preference id is looked up once here and kept for setActiveElementValue and setAttribute.
void HostInitSettings::setActiveElement(const std::string& name)
{
    // A section's start element opens it (a second definition is logged and goes on
    // filling the first); until its end every element belongs to it.
    const std::string* redefined = nullptr;
    const bool sectionElement =
        forEachSection([&](const std::string& start, bool& inSection, auto& section) {
            if (name != start) {
                return routedToSection(inSection, section,
                                       [&name](auto& open) { open.setActiveElement(name); });
            }
            inSection = true;
            if (section != nullptr) {
                // Only remembered here and logged after the visit. The pointer refers to one of
                // the static name constants, so it is still valid then.
                redefined = &start;
            } else {
                makeSection(section);
            }
            return true;
        });
    if (redefined != nullptr) {
        CAPPLOG_RETURN_CODE_F('E', redefined->c_str(), GLOBAL_ERROR_UNEXPECTED,
                              "%s being defined a second time.", redefined->c_str());
    }
    if (sectionElement) {
        return;
    }
    if (name == sm_MobilePolicy) {
        m_inMobilePolicy = true;
        return;
    }

    m_activeElement = name;
    m_activePreference = PreferenceBase::getPreferenceIdFromName(name);
    // The range test relies on the device-lock ids standing next to each other in the enumeration,
    // from DeviceLockRequired to DeviceLockPasswordComplexity. An id added between them would be
    // treated as a device-lock setting too.
    const bool deviceLockRow = m_activePreference >= DeviceLockRequired &&
                               m_activePreference <= DeviceLockPasswordComplexity;
    if (m_mobilePolicyDone && deviceLockRow) {
        // With the active element empty, setActiveElementValue drops the text that follows, so a
        // later policy cannot overwrite the first.
        m_activeElement.clear();  // only the first device-lock policy counts
    } else if (m_inMobilePolicy && m_activePreference == DeviceLockRequired) {
        setActiveElementValue(TrueString);  // the element's presence means "required"
    }
}

void HostInitSettings::setActiveElement(PreferenceId id)
{
    setActiveElement(PreferenceBase::getPreferenceNameFromId(id));
}

void HostInitSettings::setActiveElementValue(bool value)
{
    setActiveElementValue(value ? TrueString : FalseString);
}

// Stores a value for whatever setActiveElement made active. An open section takes it first, then
// the two list elements, then names without a valid preference, which are kept as plain name and
// value pairs, and last the preference itself.
void HostInitSettings::setActiveElementValue(const std::string& text)
{
    if (forEachSection([&text](const std::string&, bool& inSection, auto& section) {
            return routedToSection(inSection, section,
                                   [&text](auto& open) { open.setActiveElementValue(text); });
        })) {
        return;
    }
    if (m_activeElement == BackupServerList) {
        m_backupServers.push_back(text);
        // One text per element: with the name cleared, a second text is ignored until the next
        // start element. The pin list below keeps its name active, so several values in a row are
        // each appended.
        m_activeElement.clear();
        return;
    }
    if (m_activeElement == CertificatePinList) {
        m_certificatePins.push_back(text);
        return;
    }
    if (m_activeElement.empty()) {
        return;
    }
    if (!PreferenceBase::isValidPreference(m_activePreference)) {
        addNVPair(m_activeElement, text);
        return;
    }
    Preference* pref = nullptr;
    if (!changePreference(m_activePreference, pref)) {
        CAPPLOG_DEBUG('E', "Unable to get preference %s", settingNameOf(m_activePreference));
        return;
    }
    if (!pref->setPreferenceValue(text)) {
        CAPPLOG_DEBUG('E', "Unable to set value \"%s\" for preference \"%s\"", text.c_str(),
                      settingNameOf(m_activePreference));
    }
}

// Applies an attribute to the open section, the mobile policy or the active preference. For a
// preference, only the exact text "true" switches an attribute on; other text, such as "TRUE" or
// "1", switches it off.
void HostInitSettings::setAttribute(const std::string& name, const std::string& value)
{
    if (m_inCertificateMatch && m_certificateMatch != nullptr) {
        m_certificateMatch->setAttribute(name, value);
        return;
    }
    if (m_inCertificateEnrollment && m_certificateEnrollment != nullptr) {
        m_certificateEnrollment->setAttribute(name, value);
        return;
    }
    if (m_inMobilePolicy && !m_mobilePolicyDone) {
        PreferenceId target = UnknownPreference;
        if (name == sm_MobilePolicyMaximumTimeoutMinutes) {
            target = DeviceLockMaximumTimeoutMinutes;
        } else if (name == sm_MobilePolicyMinimumPasswordLength) {
            target = DeviceLockMinimumPasswordLength;
        } else if (name == sm_MobilePolicyPasswordComplexity) {
            target = DeviceLockPasswordComplexity;
        } else {
            return;
        }
        // The attribute is replayed as if it were an element with a value. A MinimumPasswordLength
        // of 6, for example, becomes the value 6 of the DeviceLockMinimumPasswordLength
        // preference. That preference then stays the active one.
        setActiveElement(target);
        setActiveElementValue(value);
        return;
    }
    if (m_activeElement.empty()) {
        CAPPLOG_RETURN_CODE_F('E', "HostInitSettings::setAttribute", GLOBAL_ERROR_UNEXPECTED,
                              "Unrecognized XML attribute received=\"%s\"", name.c_str());
        return;
    }
    if (!PreferenceBase::isValidPreference(m_activePreference)) {
        // Only a name that maps to no preference is worth a warning. A known preference that is
        // not valid here is skipped silently.
        if (m_activePreference == UnknownPreference) {
            CAPPLOG_DEBUG('W', "Invalid preference ID or not handling attributes for element %s",
                          m_activeElement.c_str());
        }
        return;
    }
    Preference* pref = nullptr;
    if (!changePreference(m_activePreference, pref)) {
        return;
    }
    const PreferenceAttribute attribute = PreferenceBase::getAttributeIdFromName(name);
    if (attribute == UnknownPreferenceAttribute) {
        CAPPLOG_RETURN_CODE_F('E', "Preference::getAttributeIdFromName", GLOBAL_ERROR_UNEXPECTED,
                              "Unrecognized XML attribute received=\"%s\"", name.c_str());
        return;
    }
    const bool on = (value == TrueString);
    if (attribute != UserControllable) {
        pref->setPreferenceAttribute(attribute, on);
        return;
    }
    // Giving the user control takes two steps: the preference must permit it at all through
    // UserControlAllowed, and a child preference also needs a parent that is user controllable. A
    // request that fails the first step changes nothing.
    if (!pref->getPreferenceAttribute(UserControlAllowed)) {
        CAPPLOG_RETURN_CODE_F('E', "Preference::getPreferenceAttribute", GLOBAL_ERROR_UNEXPECTED,
                              "Attempt to allow user control on %s", settingNameOf(m_activePreference));
        return;
    }
    if (PreferenceBase::isParentPreference(m_activePreference)) {
        pref->setPreferenceAttribute(UserControllable, on);
        return;
    }
    const Preference* parent = nullptr;
    // The parent's current state is read at this moment, so the parent's own attribute has to be
    // handled before the child's. In the other order the child is judged by the parent's earlier
    // state.
    if (!readPreference(PreferenceBase::getParentId(m_activePreference), parent)) {
        CAPPLOG_DEBUG('E', "Invalid profile structure. Parent of %s has not been added",
                      settingNameOf(m_activePreference));
        return;
    }
    if (parent->getPreferenceAttribute(UserControllable)) {
        pref->setPreferenceAttribute(UserControllable, on);
        return;
    }
    if (on) {
        CAPPLOG_DEBUG('W',
                      "Child preference %s cannot be User Controllable in the profile if its "
                      "parent is not.",
                      settingNameOf(m_activePreference));
    }
    // Reached only when the parent is not controllable. The child is forced to false whatever was
    // asked for, which also removes a setting inherited from the defaults.
    pref->setPreferenceAttribute(UserControllable, false);
}

// Finishes an element. For a valid preference it sets Available and records its place in the
// order; for a section it only closes the section, and for the trusted servers also writes the
// collected list into the matching preference.
void HostInitSettings::setEndElement(const std::string& name)
{
    // A section's end element closes it; inside it, end elements belong to it.
    bool closedTrustedServers = false;
    if (forEachSection([&](const std::string& start, bool& inSection, auto& section) {
            if (name != start) {
                return routedToSection(inSection, section,
                                       [&name](auto& open) { open.setEndElement(name); });
            }
            inSection = false;
            // The visitor gets no section id, so the address of the flag tells which section was
            // closed.
            closedTrustedServers = (&inSection == &m_inTrustedServerList);
            return true;
        })) {
        if (closedTrustedServers) {
            m_activePreference = TrustedHttpsServerList;
            Preference* pref = nullptr;
            if (m_trustedServerList != nullptr && changePreference(TrustedHttpsServerList, pref)) {
                // The list is kept twice, as a section object and as formatted text in the
                // preference, and both have to be updated together. mergeTrustedNetworkDetection
                // does the same after copying a list.
                pref->setPreferenceValue(m_trustedServerList->getFormattedPrefValue());
            }
        }
        return;
    }

    const PreferenceId id = PreferenceBase::getPreferenceIdFromName(name);
    m_activePreference = id;
    if (id == DeviceLockRequired) {
        // The end of the device-lock element closes the policy, and the done flag then makes
        // setActiveElement and setAttribute ignore further ones until Reset.
        m_inMobilePolicy = false;
        m_mobilePolicyDone = true;
    }
    Preference* pref = nullptr;
    if (PreferenceBase::isValidPreference(id) && changePreference(id, pref)) {
        pref->setPreferenceAttribute(Available, true);
        // The check looks at the trusted DNS settings read so far, so these must have been stored
        // before the end element of the automatic policy arrives.
        if (id == AutomaticVPNPolicy && !isTNDRulesConfigured()) {
            CAPPLOG_DEBUG('I',
                          "Hiding AutomaticVpnPolicy Preference because no valid TND rules are "
                          "configured.");
            pref->setPreferenceAttribute(Available, false);
        }
        unsigned int position = m_nextPosition;
        movePreference(pref, position);
        // Top-level preferences are numbered in the order in which their elements end: the first
        // goes to position 0, the second to 1. A child ending between them does not use up a
        // number. The comparison also catches a move that changed the position it was given.
        if (position == m_nextPosition && PreferenceBase::isParentPreference(id)) {
            ++m_nextPosition;
        }
    }
    m_activePreference = UnknownPreference;
    m_activeElement.clear();
}

// Builds the full set on first request and returns the same one afterwards. The object keeps
// ownership, so the caller must not delete the result. Once the set exists, reads, changes and
// moves go straight to it and the changed copies are no longer consulted.
PreferenceInfo* HostInitSettings::getPreferenceInfo() const
{
    CManualLockGuard guard(m_wholeSetLock);
    if (m_preferences != nullptr || m_defaults == nullptr) {
        return m_preferences.get();
    }
    // The defaults' copy, with every preference this section changed in place of its
    // default (keeping the default's child list) and the order's moves made again.
    std::unique_ptr<PreferenceInfo> whole(DefaultPreferenceSet::copyOf(*m_defaults));
    for (const auto& [id, changed] : m_changed) {
        Preference* target = nullptr;
        if (whole->getPreference(id, target)) {
            // Copied by value before deepCopy writes to the same target. The pointers refer to
            // children inside the new set, so adding them back keeps the tree within that set.
            const std::list<Preference*> children = target->getChildren();
            target->deepCopy(*changed);
            for (Preference* child : children) {
                target->addChildPreference(child);
            }
        }
    }
    // Moves are replayed in the order they were recorded, since each position assumes that the
    // earlier moves have been made. The position is copied because movePreference takes it by
    // reference and may change it.
    for (const auto& [id, position] : m_moves) {
        Preference* pref = nullptr;
        unsigned int at = position;
        if (whole->getPreference(id, pref)) {
            whole->movePreference(pref, at);
        }
    }
    // The changed copies stay: a reader may still hold one it was given before.
    m_preferences = std::move(whole);
    return m_preferences.get();
}

// Finds the current state of a preference without copying it. The result may point into the
// defaults, which is why it is const; code that wants to write has to use changePreference
// instead.
bool HostInitSettings::readPreference(PreferenceId id, const Preference*& out) const
{
    out = nullptr;
    Preference* found = nullptr;
    CManualLockGuard guard(m_wholeSetLock);
    if (m_preferences != nullptr) {
        const bool have = m_preferences->getPreference(id, found);
        out = found;
        return have;
    }
    const auto changed = m_changed.find(id);
    if (changed != m_changed.end()) {
        out = changed->second.get();
        return true;
    }
    // The defaults answer (and log) for an id that is not in the set.
    const bool have = m_defaults != nullptr && m_defaults->getPreference(id, found);
    out = found;
    return have;
}

// Gives a writable preference. The first change of an id copies the default into m_changed, and
// later calls return that same copy, so earlier changes add up and the defaults are never written.
bool HostInitSettings::changePreference(PreferenceId id, Preference*& out)
{
    out = nullptr;
    CManualLockGuard guard(m_wholeSetLock);
    if (m_preferences != nullptr) {
        return m_preferences->getPreference(id, out);
    }
    std::unique_ptr<Preference>& changed = m_changed[id];
    if (changed == nullptr) {
        Preference* original = nullptr;
        if (m_defaults == nullptr || !m_defaults->getPreference(id, original)) {
            // The lookup with [] has already inserted an empty entry. Left in place, it would make
            // readPreference report success with a null pointer.
            m_changed.erase(id);
            return false;
        }
        changed = DefaultPreferenceSet::copyOf(*original);
    }
    out = changed.get();
    return true;
}

void HostInitSettings::movePreference(Preference* pref, unsigned int& position)
{
    CManualLockGuard guard(m_wholeSetLock);
    if (m_preferences != nullptr) {
        m_preferences->movePreference(pref, position);
        return;
    }
    // Checked and logged now as the whole set would: the move of a top-level preference is
    // kept for the whole set; the move of a child changes no order (it only reports its
    // ancestor's position, which no caller here reads).
    const PreferenceId id = pref->getPreferenceId();
    // Positions run from 0 to one less than the number of entries in the defaults' list; with 50
    // entries, 49 is accepted and 50 is logged and dropped.
    if (m_defaults == nullptr || position >= m_defaults->getListPreferences().size()) {
        CAPPLOG_DEBUG('W', "Trying to add preference %i to position %i", static_cast<int>(id),
                      static_cast<int>(position));
        return;
    }
    if (PreferenceBase::isParentPreference(id)) {
        m_moves.emplace_back(id, position);
    }
}

void HostInitSettings::addBackupServer(const std::string& server)
{
    m_backupServers.push_back(server);
}

// A preference that is invalid or cannot be found also gives false. The negated tests in mergeWith
// therefore count a missing setting as switched off.
bool HostInitSettings::isEnabled(PreferenceId id) const
{
    return compareValue(id, TrueString);
}

// The caller's name is passed in so that the log entry names the query that failed rather than
// this helper. An invalid id returns null without a log entry.
const Preference* HostInitSettings::findPreference(PreferenceId id, const char* caller) const
{
    if (!PreferenceBase::isValidPreference(id)) {
        return nullptr;
    }
    const Preference* pref = nullptr;
    if (!readPreference(id, pref)) {
        CAppLog::LogReturnCode(caller, __FILE__, __LINE__, 'E', "PreferenceInfo::getPreference",
                               static_cast<unsigned int>(GLOBAL_ERROR_UNEXPECTED), nullptr,
                               "%s", settingNameOf(id));
        return nullptr;
    }
    return pref;
}

bool HostInitSettings::isEnabled(PreferenceId id, PreferenceAttribute attribute) const
{
    const Preference* pref = findPreference(id, __func__);
    return pref != nullptr && pref->getPreferenceAttribute(attribute);
}

bool HostInitSettings::compareValue(PreferenceId id, const std::string& value) const
{
    const Preference* pref = findPreference(id, __func__);
    return pref != nullptr && pref->getPreferenceValue() == value;
}

// One non-empty value, servers or domains, is enough. The trusted HTTPS server list is not
// considered here.
bool HostInitSettings::isTNDRulesConfigured() const
{
    const Preference* servers = nullptr;
    const Preference* domains = nullptr;
    const bool haveServers = readPreference(TrustedDNSServers, servers);
    const bool haveDomains = readPreference(TrustedDNSDomains, domains);
    if (!haveServers || !haveDomains) {
        CAPPLOG_RETURN_CODE('E', "PreferenceInfo::getPreference", GLOBAL_ERROR_UNEXPECTED);
        return false;
    }
    return !(servers->getPreferenceValue().empty() && domains->getPreferenceValue().empty());
}

// Ranks a network policy for the merge: the lower number wins. Empty or unknown text gets 4 and so
// loses to every known policy; only the unknown text is logged.
int HostInitSettings::getTNDPRL(const std::string& policy)
{
    if (policy == PreferenceBase::Connect) return 0;
    if (policy == PreferenceBase::Pause) return 1;
    if (policy == PreferenceBase::Disconnect) return 2;
    if (policy == PreferenceBase::DoNothing) return 3;
    if (!policy.empty()) {
        CAPPLOG_DEBUG('E', "Undefined TND Policy setting value %s", policy.c_str());
    }
    return 4;
}

// Reads leading digits after optional white space and a sign, and ignores what follows them: "
// 12abc" gives 12. Text without digits, a negative number or one that is too large gives 0, so the
// result alone does not tell an error from a real zero. "-0" is accepted as 0.
unsigned int HostInitSettings::tstringToInt(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = (text[i] == '-');
        ++i;
    }
    unsigned long long number = 0;
    bool digits = false;
    bool overflow = false;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        digits = true;
        number = number * 10 + static_cast<unsigned>(text[i] - '0');
        // Checked after each digit, so the 64-bit number stays far from its own limit. With a
        // 32-bit unsigned int, 4294967295 passes and 4294967296 stops the loop.
        if (number > UINT_MAX) {
            overflow = true;
            break;
        }
    }
    if (!digits || overflow || (negative && number != 0)) {
        CAPPLOG_DEBUG('W', "Expected unsigned numerical value, unexpected value found");
        return 0;
    }
    return static_cast<unsigned int>(number);
}

// Reads from the section being merged in and logs a failure, so callers only need to skip the
// setting. On failure the output pointer is null.
bool HostInitSettings::getOtherPreference(HostInitSettings& other, PreferenceId id,
                                          const Preference*& out, const char* missingText)
{
    out = nullptr;
    if (other.readPreference(id, out)) {
        return true;
    }
    if (missingText != nullptr) {
        CAPPLOG_RETURN_CODE_F('E', "PreferenceInfo::getPreference", GLOBAL_ERROR_UNEXPECTED, "%s",
                              missingText);
    } else {
        CAPPLOG_RETURN_CODE('E', "PreferenceInfo::getPreference", GLOBAL_ERROR_UNEXPECTED);
    }
    return false;
}

// Merged values take the same path as parsed ones and get the same checks. No nested section may
// be open, or the value would end up there. No end element follows, so the order and the Available
// attribute stay as they are.
void HostInitSettings::setPreferenceThroughHandlers(PreferenceId id, const std::string& value)
{
    setActiveElement(PreferenceBase::getPreferenceNameFromId(id));
    setActiveElementValue(value);
}

// A request passes through all the rules in setAttribute, so user control can still be refused
// because of the preference itself or its parent.
void HostInitSettings::grantAttributeThroughHandlers(PreferenceId id,
                                                     PreferenceAttribute attribute, bool value)
{
    setActiveElement(PreferenceBase::getPreferenceNameFromId(id));
    setAttribute(PreferenceBase::getAttributeNameFromId(attribute), value ? TrueString : FalseString);
}

// Folds another section into this one, setting by setting, and leaves the other unchanged. Each
// setting has its own rule: some are switched on if either section has them on, others are
// switched off if either has them off, and some take the latest value. The order in which sections
// are merged can therefore change the result.
void HostInitSettings::mergeWith(HostInitSettings& other)
{
    if (&other == this) {
        return;
    }
    const Preference* o = nullptr;

    // Service disabled only when every merged section disables it.
    if (!other.isEnabled(ServiceDisable)) {
        // The flag outlives this call. Merging sections with true, false and true gives true, then
        // false, and the third can no longer switch it back on.
        m_serviceDisableCleared = true;
        setPreferenceThroughHandlers(ServiceDisable, FalseString);
    }
    if (!m_serviceDisableCleared && other.isEnabled(ServiceDisable)) {
        setPreferenceThroughHandlers(ServiceDisable, TrueString);
    }

    if (!isEnabled(AutoConnectOnStart) && other.isEnabled(AutoConnectOnStart)) {
        setPreferenceThroughHandlers(AutoConnectOnStart, TrueString);
    }
    // User control survives only if both sections grant it, whereas the value above is switched on
    // by either one.
    if (isEnabled(AutoConnectOnStart, UserControllable) &&
        !other.isEnabled(AutoConnectOnStart, UserControllable)) {
        grantAttributeThroughHandlers(AutoConnectOnStart, UserControllable, false);
    }
    if (isEnabled(AllowLocalProxyConnections) && !other.isEnabled(AllowLocalProxyConnections)) {
        setPreferenceThroughHandlers(AllowLocalProxyConnections, FalseString);
    }
    if (!isEnabled(CaptivePortalRemediationBrowserFailover) &&
        other.isEnabled(CaptivePortalRemediationBrowserFailover)) {
        setPreferenceThroughHandlers(CaptivePortalRemediationBrowserFailover, TrueString);
    }
    if (isEnabled(AllowManualHostInput) && !other.isEnabled(AllowManualHostInput)) {
        setPreferenceThroughHandlers(AllowManualHostInput, FalseString);
    }
    if (!isEnabled(ShowPreConnectMessage) && other.isEnabled(ShowPreConnectMessage)) {
        setPreferenceThroughHandlers(ShowPreConnectMessage, TrueString);
    }

    // Proxy settings: the last section that moves away from "Native" wins. Only "Override"
    // carries a public proxy address; other values leave the address as it is.
    if (other.readPreference(ProxySettings, o)) {
        const std::string proxy = o->getPreferenceValue();
        if (proxy != PreferenceBase::ProxyNative) {
            setPreferenceThroughHandlers(ProxySettings, proxy);
            if (proxy == PreferenceBase::ProxyOverride &&
                getOtherPreference(other, PublicProxyServerAddress, o, "PublicProxyServerAddress")) {
                setPreferenceThroughHandlers(PublicProxyServerAddress, o->getPreferenceValue());
            }
        }
    } else if (PreferenceBase::isValidPreference(ProxySettings)) {
        CAPPLOG_RETURN_CODE_F('E', "PreferenceInfo::getPreference", GLOBAL_ERROR_UNEXPECTED, "%s",
                              "ProxySettings");
    }

    if (!isEnabled(EnableAutomaticServerSelection) &&
        other.isEnabled(EnableAutomaticServerSelection)) {
        setPreferenceThroughHandlers(EnableAutomaticServerSelection, TrueString);
        // Both tuning values come along only at the moment the feature is switched on here. If a
        // later section enables it too, its values are not taken, so the first enabling section
        // decides them.
        for (PreferenceId child : {AutoServerSelectionImprovement, AutoServerSelectionSuspendTime}) {
            if (getOtherPreference(other, child, o, nullptr)) {
                setPreferenceThroughHandlers(child, o->getPreferenceValue());
            }
        }
    }
    // These attributes are only ever added: one section that grants them is enough, and a section
    // without them takes nothing away.
    for (PreferenceAttribute attribute : {Available, UserControllable}) {
        if (other.isEnabled(EnableAutomaticServerSelection, attribute) &&
            !isEnabled(EnableAutomaticServerSelection, attribute)) {
            grantAttributeThroughHandlers(EnableAutomaticServerSelection, attribute, true);
        }
    }

    if (PreferenceBase::isValidPreference(AutomaticVPNPolicy)) {
        for (PreferenceAttribute attribute : {Available, UserControllable}) {
            if (other.isEnabled(AutomaticVPNPolicy, attribute) &&
                !isEnabled(AutomaticVPNPolicy, attribute)) {
                // AutomaticVpnPolicy is the element name as a string, while AutomaticVPNPolicy is
                // the preference id. They differ only in letter case and select different
                // overloads.
                setActiveElement(AutomaticVpnPolicy);
                setAttribute(PreferenceBase::getAttributeNameFromId(attribute), TrueString);
            }
        }

        const bool otherAlwaysOn = other.isEnabled(AutomaticVPNPolicy) && other.isEnabled(AlwaysOn);
        // Runs only while this section is not yet always-on, so the details below come from the
        // first always-on section merged in and later ones do not replace them.
        if (!isEnabled(AlwaysOn) && otherAlwaysOn) {
            setPreferenceThroughHandlers(AutomaticVPNPolicy, TrueString);
            setPreferenceThroughHandlers(AlwaysOn, TrueString);
            const Preference* policy = nullptr;
            const Preference* remediation = nullptr;
            const Preference* timeout = nullptr;
            const Preference* lastRules = nullptr;
            // All four must be readable before one of them is applied, so a partly readable
            // section does not leave a mix of old and new values.
            if (getOtherPreference(other, ConnectFailurePolicy, policy, nullptr) &&
                getOtherPreference(other, AllowCaptivePortalRemediation, remediation, nullptr) &&
                getOtherPreference(other, CaptivePortalRemediationTimeout, timeout, nullptr) &&
                getOtherPreference(other, ApplyLastVPNLocalResourceRules, lastRules, nullptr)) {
                setPreferenceThroughHandlers(ConnectFailurePolicy, policy->getPreferenceValue());
                if (remediation->getPreferenceValue() == TrueString) {
                    setPreferenceThroughHandlers(AllowCaptivePortalRemediation, TrueString);
                }
                setPreferenceThroughHandlers(CaptivePortalRemediationTimeout,
                                             timeout->getPreferenceValue());
                if (lastRules->getPreferenceValue() == TrueString) {
                    setPreferenceThroughHandlers(ApplyLastVPNLocalResourceRules, TrueString);
                }
            }
            if (other.readPreference(AllowVPNDisconnect, o) &&
                o->getPreferenceValue() == FalseString) {
                setPreferenceThroughHandlers(AllowVPNDisconnect, FalseString);
            }
        }

        const Preference* mine = nullptr;
        // Outside the block above on purpose of its condition: each always-on section with a
        // different host list replaces the current one, so here the last section wins.
        if (otherAlwaysOn && other.readPreference(AllowedHosts, o) && readPreference(AllowedHosts, mine) &&
            o->getPreferenceValue() != mine->getPreferenceValue()) {
            setPreferenceThroughHandlers(AllowedHosts, o->getPreferenceValue());
        }

        if (other.isEnabled(AutomaticVPNPolicy) && other.isTNDRulesConfigured()) {
            mergeTrustedNetworkDetection(other);
        }
    }

    // Certificate store: the last section that names one other than "All" wins.
    if (!getOtherPreference(other, CertificateStoreMac, o, "CertificateStoreMac")) {
        return;
    }
    const std::string store = o->getPreferenceValue();
    if (store == PreferenceBase::AllStores) {
        return;
    }
    const Preference* mine = nullptr;
    if (readPreference(CertificateStoreMac, mine)) {
        const std::string current = mine->getPreferenceValue();
        // A conflict is only logged. The new store is still taken, and the warning names both the
        // value used and the one replaced.
        if (current != PreferenceBase::AllStores && current != store) {
            CAPPLOG_DEBUG('W', "Conflicting %s settings found. Using %s instead of %s",
                          "CertificateStoreMac", store.c_str(), current.c_str());
        }
    }
    setPreferenceThroughHandlers(CertificateStoreMac, store);
}

// Picks one of the two sections' network detection rules as a whole, since policies and trusted
// networks belong together and are not mixed. mergeWith calls it only if the other section has the
// automatic policy on and DNS rules configured.
void HostInitSettings::mergeTrustedNetworkDetection(HostInitSettings& other)
{
    const Preference* o = nullptr;
    setPreferenceThroughHandlers(AutomaticVPNPolicy, TrueString);

    const Preference* otherTrusted = nullptr;
    const Preference* otherUntrusted = nullptr;
    if (getOtherPreference(other, TrustedNetworkPolicy, otherTrusted, nullptr) &&
        getOtherPreference(other, UntrustedNetworkPolicy, otherUntrusted, nullptr)) {
        const std::string oT = otherTrusted->getPreferenceValue();
        const std::string oU = otherUntrusted->getPreferenceValue();
        // Taken before the handlers below write the DNS rules, since afterwards this section would
        // count as configured.
        const bool mineConfigured = isTNDRulesConfigured();
        const Preference* mine = nullptr;
        const bool otherOnlySecure =
            other.m_trustedServerList != nullptr && other.readPreference(TrustedHttpsServerList, o) &&
            (m_trustedServerList == nullptr || !readPreference(TrustedHttpsServerList, mine));

        // A policy that cannot be read stays empty, which getTNDPRL ranks last, so a known policy
        // from the other section beats it.
        std::string mT;
        std::string mU;
        if (readPreference(TrustedNetworkPolicy, mine)) {
            mT = mine->getPreferenceValue();
        } else {
            CAPPLOG_RETURN_CODE('E', "PreferenceInfo::getPreference", GLOBAL_ERROR_UNEXPECTED);
        }
        if (readPreference(UntrustedNetworkPolicy, mine)) {
            mU = mine->getPreferenceValue();
        } else {
            CAPPLOG_RETURN_CODE('E', "PreferenceInfo::getPreference", GLOBAL_ERROR_UNEXPECTED);
        }

        // Equal policies end the comparison without a log entry, and this section keeps its own
        // DNS rules even where the other's differ.
        const bool same = mineConfigured && mT == oT && mU == oU && !otherOnlySecure;
        if (!same) {
            const char* suffix = otherOnlySecure ? " (with secure TND enabled)" : "";
            // The untrusted policy is compared first and the trusted one only breaks a tie. Take
            // Disconnect/DoNothing here against DoNothing/Connect there, written as
            // trusted/untrusted: Connect ranks 0 against 3, so the other wins although its trusted
            // policy ranks 3 against 2. If both policies are equal, having the only secure server
            // list decides.
            const bool otherWins =
                !mineConfigured || getTNDPRL(oU) < getTNDPRL(mU) ||
                (oU == mU && (getTNDPRL(oT) < getTNDPRL(mT) || otherOnlySecure));
            if (otherWins) {
                if (mineConfigured) {
                    CAPPLOG_DEBUG('W',
                                  "Conflicting Trusted/Untrusted policy settings found. Using "
                                  "%s/%s%s instead of %s/%s",
                                  oT.c_str(), oU.c_str(), suffix, mT.c_str(), mU.c_str());
                }
                setPreferenceThroughHandlers(TrustedNetworkPolicy, oT);
                setPreferenceThroughHandlers(UntrustedNetworkPolicy, oU);
                if (!isEnabled(BypassConnectUponSessionTimeout) &&
                    other.isEnabled(BypassConnectUponSessionTimeout)) {
                    setPreferenceThroughHandlers(BypassConnectUponSessionTimeout, TrueString);
                }
                // The winner's domains and servers replace the current ones; the two lists are not
                // joined.
                for (PreferenceId id : {TrustedDNSDomains, TrustedDNSServers}) {
                    if (getOtherPreference(other, id, o, nullptr)) {
                        setPreferenceThroughHandlers(id, o->getPreferenceValue());
                    }
                }
                if (other.m_trustedServerList != nullptr && other.readPreference(TrustedHttpsServerList, o)) {
                    // Used to create the list object if there is none yet. It also opens the
                    // section, so the flag has to be cleared by hand below, or later handler calls
                    // would feed the list instead of the preferences.
                    setActiveElement(SecureTND);
                    if (m_trustedServerList != nullptr) {
                        *m_trustedServerList = *other.m_trustedServerList;
                        // Set directly: inside the section the handlers feed the list.
                        Preference* changed = nullptr;
                        if (changePreference(TrustedHttpsServerList, changed)) {
                            changed->setPreferenceValue(m_trustedServerList->getFormattedPrefValue());
                        }
                    }
                    m_inTrustedServerList = false;
                }
            } else {
                CAPPLOG_DEBUG('W',
                              "Conflicting Trusted/Untrusted policy settings found. Using %s/%s "
                              "instead of %s/%s%s",
                              mT.c_str(), mU.c_str(), oT.c_str(), oU.c_str(), suffix);
            }
        }
    }

    // Applied whichever side won above, but only if the other section brought a trusted server
    // list. It can switch the setting on, never off.
    if (!isEnabled(DisableUntrustedInterfaces) && other.isEnabled(DisableUntrustedInterfaces) &&
        other.m_trustedServerList != nullptr) {
        setPreferenceThroughHandlers(DisableUntrustedInterfaces, TrueString);
    }
}
