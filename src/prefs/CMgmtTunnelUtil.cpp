// Management-tunnel mandatory preference values; see CMgmtTunnelUtil.h.
#include "prefs/CMgmtTunnelUtil.h"

#include <mutex>

// Forces a fixed set of preferences to mandatory values. Both questions fill the shared table
// through initMandatoryValueMap before they read it, so callers need no set-up call. Afterwards
// the table is only read, which is why the look-ups take no lock.
std::map<PreferenceId, std::string> CMgmtTunnelUtil::sm_preferenceToMandatoryValue;

void CMgmtTunnelUtil::initMandatoryValueMap()
{
    static std::once_flag filled;
    // Threads that arrive during the first fill wait here until it is done, so none sees a
    // half-filled table. If the fill throws, the flag stays unset and the next call tries again.
    std::call_once(filled, [] {
        if (!sm_preferenceToMandatoryValue.empty()) {
            return;
        }
        sm_preferenceToMandatoryValue = {
            {CertificateStoreOverride, PreferenceBase::PreferenceEnabled},
            {CertificateStore, PreferenceBase::MachineStore},
            {CertificateStoreMac, PreferenceBase::SystemStore},
            {CertificateStoreLinux, PreferenceBase::MachineStore},
            {ShowPreConnectMessage, PreferenceBase::PreferenceDisabled},
            {AutoConnectOnStart, PreferenceBase::PreferenceDisabled},
            {MinimizeOnConnect, PreferenceBase::PreferenceDisabled},
            {AutoReconnect, PreferenceBase::PreferenceEnabled},
            {AutoReconnectBehavior, PreferenceBase::ReconnectAfterResume},
            {UseStartBeforeLogon, PreferenceBase::PreferenceDisabled},
            {AutoUpdate, PreferenceBase::PreferenceDisabled},
            {WindowsVPNEstablishment, PreferenceBase::AllowRemoteUsers},
            {AlwaysOn, PreferenceBase::PreferenceDisabled},
            {EnableScripting, PreferenceBase::PreferenceDisabled},
            {AutomaticCertSelection, PreferenceBase::PreferenceEnabled},
            {RetainVpnOnLogoff, PreferenceBase::PreferenceEnabled},
            {UserEnforcement, PreferenceBase::AnyUser},
            {EnableAutomaticServerSelection, PreferenceBase::PreferenceDisabled},
            {AllowManualHostInput, PreferenceBase::PreferenceDisabled},
            {BlockUntrustedServers, PreferenceBase::PreferenceEnabled},
        };
    });
}

bool CMgmtTunnelUtil::IsPreferenceOverridable(PreferenceId id)
{
    // Must come before the look-up, or the first question would meet an empty table and answer
    // false.
    initMandatoryValueMap();
    return sm_preferenceToMandatoryValue.count(id) != 0;
}

void CMgmtTunnelUtil::OverridePreferenceValue(PreferenceId id, std::string& value, bool& changed)
{
    // Set before the early return, so a caller's old true does not survive for a preference that
    // is not in the table.
    changed = false;
    initMandatoryValueMap();
    auto it = sm_preferenceToMandatoryValue.find(id);
    if (it == sm_preferenceToMandatoryValue.end()) {
        return;
    }
    if (value != it->second) {
        value = it->second;
        changed = true;
    }
}
