// The "ClientInitialization" section of one client profile in memory: the administrator's
// preference values and attribute flags over the default preference set, the trusted
// HTTPS servers, backup servers, certificate pins and every other element as name/value
// pairs. The profile reader feeds it element by element through four handlers; the profile
// manager also keeps one merged instance that combines all loaded profiles (mergeWith).
// An instance is filled (a merged one merged) by the profile manager under its own lock
// before it is handed out; afterwards only the preference manager changes values of its
// preference set (the update callbacks' overrides), under its own lock.
//
// A section does not carry a whole preference set of its own (a deployment may have
// thousands of profiles): it reads the process's shared default set and keeps a copy of
// each preference it changes, and the moves of the display order. The whole set is made
// from those at the first getPreferenceInfo() and used from then on, with the same
// content as if every change had been made on it; its making is guarded by the section's
// own lock (a leaf: nothing else is locked under it), so readers on several threads may
// ask for it.
#pragma once

#include "common/CManualLock.h"
#include "prefs/CertificateEnrollment.h"
#include "prefs/CertificateMatch.h"
#include "prefs/NVAttributes.h"
#include "vpnapi/PreferenceInfo.h"
#include "prefs/SecureTNDServerList.h"

#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class HostInitSettings : private NVAttributes
{
public:
    HostInitSettings();
    HostInitSettings(const HostInitSettings&) = delete;
    HostInitSettings& operator=(const HostInitSettings&) = delete;
    virtual ~HostInitSettings();

    // Back to the constructed state for a new parse; keeps the name/value pairs and the
    // service-disable-cleared flag.
    void Reset();
    void releaseResources();

    // Section handlers, called in document order by the profile reader.
    void setActiveElement(const std::string& name);
    void setActiveElement(PreferenceId id);
    void setActiveElementValue(const std::string& text);
    void setActiveElementValue(bool value);
    void setAttribute(const std::string& name, const std::string& value);
    void setEndElement(const std::string& name);

    void addBackupServer(const std::string& server);

    bool isEnabled(PreferenceId id) const;
    bool isEnabled(PreferenceId id, PreferenceAttribute attribute) const;
    bool compareValue(PreferenceId id, const std::string& value) const;
    bool isTNDRulesConfigured() const;
    bool isEnabledSecureTND() const { return m_trustedServerList != nullptr; }
    static int getTNDPRL(const std::string& policy);
    static unsigned int tstringToInt(const std::string& text);

    void mergeWith(HostInitSettings& other);

    // The whole preference set (made at the first call); the pointer stays owned by the
    // settings. Null after releaseResources().
    PreferenceInfo* getPreferenceInfo() const;
    // The certificate-matching and certificate-enrollment sections; null when the profile
    // has no such section.
    const CertificateMatch* getCertificateMatch() const { return m_certificateMatch.get(); }
    const CertificateEnrollment* getCertificateEnrollment() const
    {
        return m_certificateEnrollment.get();
    }
    SecureTNDServerList* getSecureTNDServerList() const { return m_trustedServerList.get(); }
    const std::list<std::string>& getBackupServers() const { return m_backupServers; }
    const std::list<std::string>& getCertificatePins() const { return m_certificatePins; }
    // Elements that are neither preferences of this platform nor sections.
    const NVAttributes& getNVAttributes() const { return *this; }
    bool isServiceDisableCleared() const { return m_serviceDisableCleared; }

    static const std::string CertMatch;
    static const std::string CertEnrollment;
    static const std::string TrueString;
    static const std::string FalseString;
    static const std::string BackupServerList;
    static const std::string AutomaticVpnPolicy;
    static const std::string CertificatePinList;
    static const std::string sm_MobilePolicy;
    static const std::string sm_MobilePolicyMaximumTimeoutMinutes;
    static const std::string sm_MobilePolicyMinimumPasswordLength;
    static const std::string sm_MobilePolicyPasswordComplexity;
    static const std::string SecureTND;

private:
    void deleteSections();
    // The preference of this section; null for an id this platform does not have, or
    // (logged under the caller's name) one missing from the set.
    const Preference* findPreference(PreferenceId id, const char* caller) const;
    // The preference of id as PreferenceInfo::getPreference finds it (and logs): in the
    // whole set once made, else this section's changed copy or the default. The changing
    // form copies the default first.
    bool readPreference(PreferenceId id, const Preference*& out) const;
    bool changePreference(PreferenceId id, Preference*& out);
    // PreferenceInfo::movePreference on the whole set, or kept for it.
    void movePreference(Preference* pref, unsigned int& position);
    // Calls visit(start element name, inside flag, owning section pointer) for the nested
    // sections (certificate matching, certificate enrollment, trusted HTTPS servers) in
    // the order the handlers test them, until one returns true; returns whether one did.
    template <typename Visit>
    bool forEachSection(Visit&& visit);
    // Looks a preference of other up; a missing one is logged with the given text.
    bool getOtherPreference(HostInitSettings& other, PreferenceId id, const Preference*& out,
                            const char* missingText);
    // Changes go through the handlers, as if a profile contained the element.
    void setPreferenceThroughHandlers(PreferenceId id, const std::string& value);
    void grantAttributeThroughHandlers(PreferenceId id, PreferenceAttribute attribute, bool value);
    void mergeTrustedNetworkDetection(HostInitSettings& other);

    std::string m_activeElement;
    std::unique_ptr<CertificateMatch> m_certificateMatch;
    bool m_inCertificateMatch = false;
    bool m_serviceDisableCleared = false;
    std::unique_ptr<CertificateEnrollment> m_certificateEnrollment;
    bool m_inCertificateEnrollment = false;
    std::unique_ptr<SecureTNDServerList> m_trustedServerList;
    bool m_inTrustedServerList = false;
    std::list<std::string> m_backupServers;
    std::list<std::string> m_certificatePins;
    bool m_inMobilePolicy = false;
    bool m_mobilePolicyDone = false;
    // Before the whole set is made: the shared defaults, this section's changed
    // preferences and the top-level moves in the order made. Null defaults: released.
    std::shared_ptr<const PreferenceInfo> m_defaults;
    std::map<PreferenceId, std::unique_ptr<Preference>> m_changed;
    std::vector<std::pair<PreferenceId, unsigned int>> m_moves;
    mutable CManualLock m_wholeSetLock{500, "HostInitSettings whole set"};
    mutable std::unique_ptr<PreferenceInfo> m_preferences;  // the whole set, once made
    PreferenceId m_activePreference = UnknownPreference;
    unsigned int m_nextPosition = 0;
};
