// The local policy record (see LocalQPPolicyInfo.h).
#include "prefs/LocalQPPolicyInfo.h"

// Sets up the defaults and the restrictive reading of the policy record, and keeps its set of
// preference-caching bits together with their text form. Reset gives the bit vector its full
// length of six; both caching methods index it by option number without checking its size, so the
// constructor calls Reset first. ApplyFailClosed changes only part of the record and sets its
// caching bit through RestrictPrefCaching.
const std::map<RestrictPrefCachingOption, std::string> sg_restrictPrefCachingOptionToStrMap = {
    {RESTRICT_PREF_CACHING_NONE, "false"},
    {RESTRICT_PREF_CACHING_CREDENTIALS, "Credentials"},
    {RESTRICT_PREF_CACHING_THUMBPRINTS, "Thumbprints"},
    {RESTRICT_PREF_CACHING_CREDENTIALS_AND_THUMBPRINTS, "CredentialsAndThumbprints"},
    {RESTRICT_PREF_CACHING_AUTOMATIC_SERVER_SELECTION, "AutomaticServerSelection"},
    {RESTRICT_PREF_CACHING_ALL, "All"},
};

LocalQPPolicyInfo::LocalQPPolicyInfo()
{
    Reset();
}

void LocalQPPolicyInfo::Reset()
{
    m_qpVersion.clear();
    m_fipsMode = false;
    m_bypassDownloader = false;
    m_restrictScriptWebDeploy = false;
    m_restrictHelpWebDeploy = false;
    m_restrictResourceWebDeploy = false;
    m_restrictLocalizationWebDeploy = false;
    m_restrictWebLaunch = false;
    m_strictCertTrust = false;
    m_crlCheck = false;
    m_ocspRevocation = false;
    m_restrictPrefCaching.assign(RESTRICT_PREF_CACHING_OPTION_COUNT, false);
    // Bit 0 stands for no restriction, so a fresh record gives the text "false" rather than an
    // empty one.
    m_restrictPrefCaching[RESTRICT_PREF_CACHING_NONE] = true;
    m_restrictTunnelProtocol = RESTRICT_TUNNEL_PROTOCOL_NONE;
    m_excludedCertStores = 0;
    m_restrictServerCertStore = false;
    // From here on true is the permissive value, while for the restriction flags above it is
    // false.
    m_softwareUpdates = true;
    m_complianceModuleUpdates = true;
    m_vpnProfileUpdates = true;
    m_mgmtVpnProfileUpdates = true;
    m_yrmProfileUpdates = true;
    m_serviceProfileUpdates = true;
    m_scriptUpdates = true;
    m_helpUpdates = true;
    m_resourceUpdates = true;
    m_localizationUpdates = true;
    m_authorizedServers.clear();
}

void LocalQPPolicyInfo::ApplyFailClosed()
{
    m_restrictScriptWebDeploy = true;
    m_restrictHelpWebDeploy = true;
    m_restrictResourceWebDeploy = true;
    m_restrictLocalizationWebDeploy = true;
    m_restrictWebLaunch = true;
    m_strictCertTrust = true;
    RestrictPrefCaching(RESTRICT_PREF_CACHING_ALL);
    m_softwareUpdates = false;
    m_complianceModuleUpdates = false;
    m_vpnProfileUpdates = false;
    m_mgmtVpnProfileUpdates = false;
    m_yrmProfileUpdates = false;
    m_serviceProfileUpdates = false;
    m_scriptUpdates = false;
    m_helpUpdates = false;
    m_resourceUpdates = false;
    m_localizationUpdates = false;
}

void LocalQPPolicyInfo::RestrictPrefCaching(RestrictPrefCachingOption option)
{
    // A number outside 0 to 5 is ignored without notice; 6 is the count and would index one past
    // the end.
    if (option < RESTRICT_PREF_CACHING_NONE || option >= RESTRICT_PREF_CACHING_OPTION_COUNT) {
        return;
    }
    if (option == RESTRICT_PREF_CACHING_NONE) {
        m_restrictPrefCaching.assign(RESTRICT_PREF_CACHING_OPTION_COUNT, false);
    }
    m_restrictPrefCaching[static_cast<size_t>(option)] = true;
}

std::string LocalQPPolicyInfo::RestrictPrefCachingStr() const
{
    std::string out;
    // The map iterates by key, so the text follows option numbers, not call order: adding 4 and
    // then 1 puts "Credentials" before "AutomaticServerSelection".
    for (const auto& [option, text] : sg_restrictPrefCachingOptionToStrMap) {
        if (m_restrictPrefCaching[static_cast<size_t>(option)]) {
            if (!out.empty()) {
                out.push_back(',');
            }
            out.append(text);
        }
    }
    return out;
}
