// See CertEnrollmentAdvice.h.
#include "connect/CertEnrollmentAdvice.h"

#include "certs/CertObj.h"
#include "common/CAppLog.h"
#include "common/CStringUtils.h"
#include "connect/ConnectMgr.h"
#include "connect/IConnectMgrHost.h"
#include "gateway/ConnectIfcData.h"
#include "net/URL.h"
#include "prefs/CertificateEnrollment.h"
#include "prefs/HostInitSettings.h"
#include "prefs/HostProfile.h"
#include "prefs/ProfileMgr.h"
#include "prefs/UserPreferences.h"
#include "vpnapi/ConnectPromptInfo.h"

#include <cstdio>

namespace {

// The certificate-enrollment settings of a host's client initialisation; null without.
const CertificateEnrollment* enrollmentOf(const std::shared_ptr<const HostInitSettings>& settings)
{
    // The result is a plain pointer that does not keep the settings alive; null settings simply
    // give null.
    return settings ? settings->getCertificateEnrollment() : nullptr;
}

}  // namespace

CertEnrollmentAdvice::CertEnrollmentAdvice(ConnectMgr& mgr) : m_mgr(mgr) {}

void CertEnrollmentAdvice::warnClientCertExpiry(CertObj* cert)
{
    long daysLeft = 0;
    // The null test comes first, so the threshold check never sees a null certificate. The check
    // also fills daysLeft, which the notice below prints.
    if (cert == nullptr || !m_mgr.isCertExpiringWithinThreshold(cert, daysLeft)) {
        return;
    }
    IConnectMgrHost& api = m_mgr.getApi();
    std::shared_ptr<ProfileMgr> profiles = api.getProfileMgr();
    if (!profiles) {
        return;
    }
    // Kept in a local because the enrollment pointer taken from it is used further down.
    const std::shared_ptr<const HostInitSettings> settings =
        profiles->getHostInitSettings(api.getDefaultHostName(), false);
    const CertificateEnrollment* enrollment = enrollmentOf(settings);
    // The warning is only for hosts that have enrollment settings but no SCEP data. Where SCEP
    // data exists, updateConnectPromptForManualSCEP() can offer the button instead.
    if (enrollment == nullptr || enrollment->HasSCEPData()) {
        return;
    }
    char days[10] = {};
    std::snprintf(days, sizeof(days), "%ld", daysLeft);
    api.notice(std::string("Your VPN client certificate will expire in ") + days + " days.", MSG_ERROR, false, false,
               false, false);
}

bool CertEnrollmentAdvice::displayGetCertFromExpirationThreshold()
{
    ConnectIfcData& attempt = m_mgr.getConnectIfcData();
    long daysLeft = 0;
    // The certificate is fetched only after hasClientAuthCert() has confirmed there is one. A
    // certificate that already failed authentication does not count as merely expiring. The day
    // count is required by the call but not used here.
    return attempt.m_clientAuthCertNeeded && attempt.hasClientAuthCert() && !attempt.m_certAuthFailed &&
           m_mgr.isCertExpiringWithinThreshold(attempt.getClientAuthCert(), daysLeft);
}

void CertEnrollmentAdvice::updateConnectPromptForManualSCEP(const std::string& host, ConnectPromptInfo& prompt)
{
    std::shared_ptr<ProfileMgr> profiles = m_mgr.getApi().getProfileMgr();
    if (!profiles) {
        return;
    }
    const CertificateEnrollment* enrollment = enrollmentOf(profiles->getHostInitSettings(host, false));
    // SCEP data alone is not enough: the profile must also ask for the button, otherwise the
    // prompt stays as it came in.
    if (enrollment == nullptr || !enrollment->HasSCEPData() || !enrollment->GetDisplayGetCertButton()) {
        return;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Found SCEP profile data, enabling get cert button");
    m_mgr.getConnectIfcData().setEnrollmentCAHref(std::string());
    prompt.setHasEnrollmentCA(true);
}

std::string CertEnrollmentAdvice::hostAddressWithGroup(const std::string& connectHost)
{
    std::shared_ptr<ProfileMgr> profiles = m_mgr.getApi().getProfileMgr();
    const HostProfilePtr entry = profiles ? profiles->getHostProfile(connectHost) : nullptr;
    if (entry == nullptr) {
        return std::string();
    }
    std::string address = entry->getHostAddress();
    std::string group = entry->getUserGroup();
    // The entry's own group wins, and the user's default group only fills a gap. Address "gw" with
    // group "eng" gives "gw/eng"; without a group but with default "staff" it gives "gw/staff";
    // with neither it stays "gw".
    if (group.empty()) {
        if (std::shared_ptr<UserPreferences> user = m_mgr.getApi().getUserPreferences()) {
            group = user->getDefaultGroup();
        }
    }
    if (!group.empty()) {
        address += "/" + group;
    }
    return address;
}

std::string CertEnrollmentAdvice::enrollmentHost(const std::string& connectHost)
{
    std::shared_ptr<ProfileMgr> profiles = m_mgr.getApi().getProfileMgr();
    if (!profiles) {
        return std::string();
    }
    const HostProfilePtr entry = profiles->getHostProfile(connectHost);
    // A SCEP host set on the host entry itself takes precedence over the one in the enrollment
    // settings.
    if (entry != nullptr && !entry->getAutomaticSCEPHost().empty()) {
        return entry->getAutomaticSCEPHost();
    }
    std::string host = connectHost;
    // The settings are looked up by host, so a connect host given as a group URL is first cut down
    // to its host part.
    if (m_mgr.isConnectHostAGroupURL()) {
        long rc = 0;
        host = URL(rc, connectHost).m_host;
    }
    const CertificateEnrollment* enrollment = enrollmentOf(profiles->getHostInitSettings(host, false));
    return enrollment != nullptr ? enrollment->GetAutomaticSCEPHost() : std::string();
}

bool CertEnrollmentAdvice::shouldAutoSCEPEnroll(bool resetGroup)
{
    if (!m_mgr.needsCertEnrollment()) {
        return false;
    }
    const std::string connectHost = m_mgr.getConnectHost();
    const std::string scepHost = CStringUtils::toLower(enrollmentHost(connectHost));
    if (scepHost.empty()) {
        return false;
    }
    // The profile may name its SCEP host with or without a group, so both forms of the connect
    // host are tried, all in lower case. Without a host entry the first form is empty and cannot
    // match, since scepHost is known to be non-empty here.
    const bool match = CStringUtils::toLower(hostAddressWithGroup(connectHost)) == scepHost ||
                       CStringUtils::toLower(connectHost) == scepHost;
    // The match is worked out before the reset because the default group may have been part of it.
    // Once the group is cleared, asking again for the same host can give false, so callers should
    // keep the first answer.
    if (match && resetGroup) {
        if (std::shared_ptr<UserPreferences> user = m_mgr.getApi().getUserPreferences()) {
            user->setDefaultGroup(std::string());
            m_mgr.storeAutomaticPreferences(*user);
        }
    }
    return match;
}
