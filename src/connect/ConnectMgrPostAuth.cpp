// Checks after authentication and profile synchronisation: the certificate-password
// prompt, whether a client certificate must be enrolled, the end of a connect request with
// its notice to the agent, the profile the gateway configures (name, location, SHA-1) and
// the reload of preferences that follows it, the gateway's server-certificate hash, the
// client-services port an IKEv2 gateway announces, and small locked accessors. Connect
// thread, except setConnectRequestComplete (the thread reporting the state change) and the
// accessors.
#include "connect/ConnectMgr.h"

#include "certs/CertObj.h"
#include "common/CAppLog.h"
#include "connect/AttemptEnd.h"
#include "common/CStringUtils.h"
#include "common/MsgCatalog.h"
#include "connect/IConnectMgrHost.h"
#include "crypt/COpenSSLHash.h"
#include "gateway/CConfigCookie.h"
#include "gateway/ConnectIfc.h"
#include "ipc/CNotifyAgentPreTunnelTlv.h"
#include "ipc/IpcMessageIds.h"
#include "ipc/ProxyIfc.h"
#include "net/URL.h"
#include "prefs/HostInitSettings.h"
#include "prefs/HostProfile.h"
#include "prefs/PreferenceMgr.h"
#include "prefs/ProfileMgr.h"
#include "prefs/UserPreferences.h"
#include "prefs/XmlHierarchicalMgr.h"
#include "vpnapi/PromptEntry.h"

#include <cstdlib>

namespace {

// "The group policy on the secure gateway does not have a client profile configured. ..."
constexpr Logging::MessageID kNoProfileOnGatewayMessage = 3014;
// "The profile configured on the secure gateway is: %s"
constexpr Logging::MessageID kProfileOnGatewayMessage = 3022;

constexpr unsigned int kHttpsPort = 443;
constexpr unsigned long kHighestPort = 65535;

std::string translated(const char* text)
{
    std::string out;
    MsgCatalog::getMessage(text, out);
    return out;
}

// The gateway's configuration element as a tree; the parse status.
long parseGatewayConfig(const std::string& text, XmlHierarchicalMgr& config)
{
    // The constructor reports its parse status through rc, so the text is parsed into a local tree
    // first. The caller's tree is assigned only after success and stays as it was when the text
    // can't be parsed.
    long rc = 0;
    XmlHierarchicalMgr parsed(rc, text, false, true);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "XmlHierarchicalMgr::XmlHierarchicalMgr", rc);
        return rc;
    }
    config = parsed;
    return 0;
}

// The port number of a decimal text of digits only, 1 to 65535; 0 otherwise.
unsigned long portNumber(const std::string& text)
{
    // Five digits are enough for 65535 and keep the sum far from overflow. "443" builds 4, 44,
    // 443; "70000" passes the length test but is above kHighestPort and gives 0. "0" gives 0 too,
    // so a caller that gives "0" a meaning has to test for it first.
    if (text.empty() || text.size() > 5) {
        return 0;
    }
    unsigned long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return 0;
        }
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    return value <= kHighestPort ? value : 0;
}

}  // namespace

// Builds one of two password prompts that share a single password field. The entry's name tells
// them apart when the answer comes back: PromptEntry::Password for an import, "certstorepswd" for
// the certificate store.
ConnectPromptInfo ConnectMgr::getCertPasswordRequestPrompts(bool forImport)
{
    ConnectPromptInfo prompt(translated("Connect"));
    std::string name;
    if (forImport) {
        prompt.setMessage(translated("Please enter the password for certificate import."));
        prompt.setSubmitButtonName(translated("Import"));
        prompt.setConnectPromptType(CERT_IMPORT_PASSWORD);
        name = PromptEntry::Password;
    } else {
        prompt.setMessage(translated("Please enter your Certificate store password."));
        prompt.setConnectPromptType(CREDENTIALS);
        name = "certstorepswd";
    }
    prompt.addPromptEntry(
        new PromptEntry(name, translated("Password"), Prompt_Password, "", PromptEntryBase::EmptyLabelValues));
    return prompt;
}

// True when the connect host is itself an address the profile knows and that address carries a
// path beyond "/". The path is what marks a group, so a bare host gives false.
bool ConnectMgr::isConnectHostAGroupURL()
{
    const std::string host = getConnectHost();
    if (host.empty()) {
        return false;
    }
    std::shared_ptr<ProfileMgr> profiles = getProfileMgr();
    // The lookup has to give back the same text. A display name that maps to a different address
    // is not a URL and ends here.
    if (profiles == nullptr || profiles->GetHostAddressFromName(host) != host) {
        return false;
    }
    long rc = 0;
    const URL url(rc, host);
    return url.m_location != "/";
}

// Enrollment is needed when certificate authentication has failed and the host's profile settings
// hold SCEP data. A missing profile manager, missing settings or a management tunnel all mean no.
bool ConnectMgr::needsCertEnrollment()
{
    if (m_api.isOperatingMode(OM_MGMT_TUNNEL_CLIENT)) {
        return false;
    }
    std::string host = getConnectHost();
    if (isConnectHostAGroupURL()) {
        long rc = 0;
        // The settings are looked up by host, so a group URL is cut down to its host part first;
        // the path would otherwise be part of the lookup key.
        host = URL(rc, host).m_host;
    }
    std::shared_ptr<ProfileMgr> profiles = getProfileMgr();
    if (profiles == nullptr) {
        return false;
    }
    const std::shared_ptr<const HostInitSettings> settings = profiles->getHostInitSettings(host, false);
    bool certFailed = false;
    {
        // Also asked on the agent's threads while the attempt's thread resets the record.
        CManualLockGuard guard(m_managerLock);
        // Two flags can record the failure, one in the manager and one in the attempt record. Both
        // are read under one lock so that a reset can't fall between the two reads.
        certFailed = m_certFailure || m_connectIfcData.m_certAuthFailed;
    }
    if (!certFailed) {
        return false;
    }
    const CertificateEnrollment* enrollment = settings ? settings->getCertificateEnrollment() : nullptr;
    return enrollment != nullptr && enrollment->HasSCEPData();
}

// Compares the days left with the threshold in the default host's enrollment settings. With a
// threshold of 14, 14 days left gives true, 15 gives false, and -1 gives false because the
// certificate has already expired.
bool ConnectMgr::isCertExpiringWithinThreshold(CertObj* cert, long& daysLeft)
{
    if (cert == nullptr) {
        return false;
    }
    // The caller's daysLeft is set from here on, even when the result is false; with a null
    // certificate it is left untouched.
    daysLeft = cert->getDaysUntilExpired();
    if (daysLeft < 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_INFO, "Certificate is expired", daysLeft);
        return false;
    }
    std::shared_ptr<ProfileMgr> profiles = getProfileMgr();
    if (!profiles) {
        return false;
    }
    const std::shared_ptr<const HostInitSettings> settings =
        profiles->getHostInitSettings(m_api.getDefaultHostName(), false);
    const CertificateEnrollment* enrollment = settings ? settings->getCertificateEnrollment() : nullptr;
    if (enrollment == nullptr) {
        return false;
    }
    // Equal counts as expiring.
    return daysLeft <= static_cast<long>(enrollment->GetExpirationThreshold());
}

void ConnectMgr::setEnrollClientCert(CertObj*)
{
    // Nothing is enrolled on this platform; the certificate object stays with its owner.
}

void ConnectMgr::SetConnectHostFqdn(const std::string& fqdn)
{
    // The accessors below take the same lock, because they may run on another thread than the
    // attempt.
    CManualLockGuard guard(m_managerLock);
    m_connectHostFqdn = fqdn.c_str();
}

void ConnectMgr::setAggAuthCachedConnectGroup(const std::string& group)
{
    CManualLockGuard guard(m_managerLock);
    m_aggAuthCachedGroup = group;
}

std::string ConnectMgr::getAggAuthCachedConnectGroup()
{
    CManualLockGuard guard(m_managerLock);
    // Going through c_str() builds the returned string while the lock is held, so the caller gets
    // its own copy of the text.
    return m_aggAuthCachedGroup.c_str();
}

// Ends a connect request. In the event model the clean-up is queued as a Disconnected event;
// otherwise it is run or left for another thread here. In both cases the standalone flag is
// dropped and the request is closed at the end.
void ConnectMgr::setConnectRequestComplete(bool useEventModel)
{
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Connect request complete. Proceeding to cleanup.");
    // The report ends the attempt in hand: on the connect thread the one it works on (a
    // newer request may have been accepted meanwhile), elsewhere the latest.
    const uint64_t attempt = attemptInHand();
    // Marked before the clean-up is queued or started, so that the mark is in place when the
    // clean-up runs.
    m_attemptEnd->markIfCutShort(attempt);
    if (useEventModel) {
        queueConnectEvent(ConnectEventDisconnected, attempt);
    } else {
        // The clean-up of the Disconnected event, on this thread, or by the thread working
        // the attempt's dialogue when another one is (this may be the agent link's thread,
        // which must not wait for it). The manager lock is not held across it: the SSO
        // logout may wait for the user and the cancellation talks to the agent.
        const auto cleanUp = [this, attempt] {
            // The attempt number is captured by value, because the closure may be run by another
            // thread after this call has returned.
            m_attemptEnd->settleDisconnectedRecord();
            m_attemptEnd->cancelAfterDisconnected(attempt);
            freePvhApi("DISCONNECTED state received");
        };
        // When the clean-up was left to the thread holding the turn, that thread may be blocked on
        // a question to the user. Releasing its waits lets it come back and run the clean-up, but
        // this is done only if the attempt is really over.
        if (!m_turn.runOrLeave(cleanUp) && m_attempts.isOver(attempt)) {
            // The holder may be waiting for the user: the attempt is over.
            releaseWaitsForCancellation(attempt);
        }
    }
    m_api.setStandaloneConnection(false);
    m_attempts.endRequest(attempt);
}

bool ConnectMgr::isConnectRequestFailed()
{
    return m_attempts.isRequestFailed();
}

void ConnectMgr::setConnectRequestFailed(bool failed)
{
    m_attempts.setRequestFailed(failed);
}

// Fills one notification step by step and sends it only when each part was accepted; the first
// error is logged and returned. otherEnd selects the "abandoned" message instead of the "failed"
// one.
long ConnectMgr::notifyAgentConnectFailed(const std::string& host, bool otherEnd)
{
    long rc = 0;
    CNotifyAgentPreTunnelTlv notification(rc, otherEnd ? IPC_MESSAGE_ID_NOTIFY_CONNECT_ABANDONED
                                                       : IPC_MESSAGE_ID_NOTIFY_CONNECT_FAILED);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CNotifyAgentPreTunnelTlv", rc);
        return rc;
    }
    rc = notification.SetHostAddress(host);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CNotifyAgentPreTunnelTlv::SetHostAddress", rc);
        return rc;
    }
    rc = notification.SetProfileName(getActiveProfile());
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CNotifyAgentPreTunnelTlv::SetProfileName", rc);
        return rc;
    }
    // The last step, so its result is logged and then returned in either case by the line below.
    rc = m_agentIfc.sendPreTunnelNotification(notification);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "AgentIfc::sendPreTunnelNotification", rc);
    }
    return rc;
}

// Loads the preferences of the new profile, then looks for a host in it that can stay the default.
// Three candidates are tried in order: the gateway host, the old profile entry's name and its
// address. Finding none is logged as a warning and still returns 0.
long ConnectMgr::reloadPreferencesAfterUpdates(const std::string& profileName, const std::string& gatewayHost,
                                               HostProfile& hostProfile)
{
    CInstanceSmartPtr<PreferenceMgr> preferences;
    if (!preferences) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<PreferenceMgr>",
                            PREFERENCEMGR_ERROR_NO_INSTANCE);
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    // Loaded before the host search, so that the candidates are looked up after the update.
    const long rc = preferences->loadPreferences("", profileName, false, m_connectIfcData.m_vpnTunnelScope);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::loadPreferences", rc);
        return rc;
    }
    std::shared_ptr<ProfileMgr> profiles = getProfileMgr();
    if (profiles == nullptr) {
        return 0;
    }
    // An empty name is refused before the profile is asked, so an unset field of the old entry
    // can't match.
    auto known = [&profiles](const std::string& name) {
        long parseRc = 0;
        const URL url(parseRc, name);
        return !name.empty() && profiles->IsHostInProfile(url);
    };
    std::string kept;
    // Holds the candidate tried most recently, so that the warning below can name it.
    std::string last = gatewayHost;
    if (known(gatewayHost)) {
        kept = gatewayHost;
    } else {
        last = hostProfile.getHostName();
        if (known(last)) {
            kept = last;
        } else {
            last = hostProfile.getHostAddress();
            if (known(last)) {
                // An address match is turned back into the entry's host name, because the default
                // host is kept by name where there is one.
                kept = profiles->GetHostNameFromAddress(last, static_cast<ConnectProtocolType>(0));
            }
        }
    }
    if (kept.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Secure gateway (%s) was not found in profile %s.",
                      URL::Redacted(last).c_str(),
                      profileName.c_str());
        return 0;
    }
    // The default host is changed before the automatic preferences are stored, so that the stored
    // set goes with the new host.
    m_api.setDefaultHost(kept);
    if (std::shared_ptr<UserPreferences> prefs = getUserPreferences()) {
        storeAutomaticPreferences(*prefs);
    }
    return 0;
}

// Returns the name unchanged when it is a plain file name ending in ".xml", and an empty string
// otherwise. "staff.xml" passes; ".xml" has no stem, "a/b.xml" has a folder, and "staff.XML" fails
// because the comparison is case-sensitive.
std::string ConnectMgr::safeProfileFileName(const std::string& name)
{
    static const std::string kSuffix = ".xml";
    // The size test comes first, since the compare offset would otherwise wrap below zero on a
    // short name. A NUL inside the name is refused because C file calls would stop there and open
    // a name without the checked suffix.
    if (name.size() <= kSuffix.size() || name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0 ||
        name.find_first_of("/\\") != std::string::npos || name.find("..") != std::string::npos ||
        name.find('\0') != std::string::npos) {
        return std::string();
    }
    return name;
}

// Fills name, hash and location from the aggregate-authentication document or, failing that mode,
// from the configuration cookie. A return of 0 with an empty profileName means no profile is
// configured, so callers must test the name; the location may still hold a "/" then.
long ConnectMgr::getProfileConfiguredOnSG(std::string& profileName, std::string& profileHash,
                                          std::string& profileUri)
{
    profileName.clear();
    profileHash.clear();
    profileUri.clear();
    if (isAggAuthEnabled()) {
        XmlHierarchicalMgr config;
        const long rc = parseGatewayConfig(m_aggAuth.getConfigStr(), config);
        if (rc != 0) {
            return rc;
        }
        const XmlHierarchicalElement* manifest =
            config.m_root ? config.m_root->getDescendant("vpn-profile-manifest", "", "") : nullptr;
        if (manifest == nullptr) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "VPN Profile Manifest entry not present");
            return CONNECTMGR_ERROR_UNEXPECTED;
        }
        // The manifest can list several files; the service type picks the one meant for this kind
        // of client.
        const char* serviceType = m_api.isOperatingMode(OM_MGMT_TUNNEL_CLIENT) ? "vpn-mgmt" : "user";
        const XmlHierarchicalElement* file = manifest->getDescendant("file", "service-type", serviceType);
        if (file == nullptr) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "VPN Profile entry not present");
            return CONNECTMGR_ERROR_UNEXPECTED;
        }
        profileName = file->getDescendantValue("uri");
        profileHash = file->getDescendantValue("hash");
    } else if (m_connectIfcData.hasConfigCookie()) {
        CConfigCookie cookie;
        const long rc = cookie.ParseConfigCookie(m_connectIfcData.getConfigCookie());
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CConfigCookie::ParseConfigCookie", rc);
            return rc;
        }
        profileName = cookie.GetCfgCookieValue(KVN_CFG_COOKIE_FU);
        profileHash = cookie.GetCfgCookieValue(KVN_CFG_COOKIE_FH);
        profileUri = cookie.GetCfgCookieValue(KVN_CFG_COOKIE_BU);
        // Base and file name are joined below, so exactly one separator is added when the base has
        // none. "/base" becomes "/base/".
        if (profileUri.empty() || profileUri.back() != '/') {
            profileUri += '/';
        }
    }
    // Must come before the folders are cut from the name. With base "/base/" and name
    // "p/staff.xml" the location becomes "/base/p/staff.xml" and the name "staff.xml".
    profileUri += profileName;
    const size_t slash = profileName.rfind('/');
    if (slash != std::string::npos) {
        profileName.erase(0, slash + 1);
    }
    if (profileName.empty()) {
        CAppLog::LogMessage(kNoProfileOnGatewayMessage);
        return 0;
    }
    // The name becomes a file in the profile folder: anything but a plain ".xml" file name
    // is refused rather than followed.
    if (safeProfileFileName(profileName).empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Refused the gateway's profile name %s", profileName.c_str());
        // All three outputs are cleared, so a caller that overlooks the return code has no refused
        // name to work with.
        profileName.clear();
        profileHash.clear();
        profileUri.clear();
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    CAppLog::LogMessage(kProfileOnGatewayMessage, profileName.c_str());
    return 0;
}

// Returns 0 when there is no profile to check or the local file matches the gateway's hash. The
// name is tested again here because it is joined to the profile folder below.
long ConnectMgr::verifyProfileHash(const std::string& profileName, const std::string& gatewayHash)
{
    if (profileName.empty()) {
        return 0;
    }
    if (safeProfileFileName(profileName).empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Refused the gateway's profile name %s", profileName.c_str());
        return CONNECTMGR_ERROR_PROFILE_MISMATCH;
    }
    long rc = 0;
    COpenSSLHash digest(rc, "sha1");
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CHash", rc);
        return rc;
    }
    std::string localHash;
    rc = digest.HashFile(ProfileMgr::getProfileDir(m_connectIfcData.m_vpnTunnelScope) + profileName, localHash);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CHash::HashFile", rc);
        // A file that can't be hashed is reported as a mismatch rather than with the hash error,
        // so callers see one code for "the local profile is not the gateway's".
        return CONNECTMGR_ERROR_PROFILE_MISMATCH;
    }
    if (gatewayHash.empty() || gatewayHash == localHash) {
        return 0;
    }
    return CONNECTMGR_ERROR_PROFILE_MISMATCH;
}

// Only verifies: the first argument is ignored and no file is fetched or written. A mismatch goes
// back to the caller.
long ConnectMgr::verifyAndSync(const std::string&, const std::string& profileName, const std::string& gatewayHash)
{
    const long rc = verifyProfileHash(profileName, gatewayHash);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::verifyProfileHash", rc);
    }
    return rc;
}

long ConnectMgr::synchronizeProfile()
{
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Profile synchronization not handled by ConnectMgr on this platform");
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

// Reads the hash from the same two sources as getProfileConfiguredOnSG. Unlike a missing profile,
// a missing hash is an error here, also when neither source is present.
long ConnectMgr::getServerCertHashFromSGConfig(std::string& hash)
{
    hash.clear();
    if (isAggAuthEnabled()) {
        XmlHierarchicalMgr config;
        const long rc = parseGatewayConfig(m_aggAuth.getConfigStr(), config);
        if (rc != 0) {
            return rc;
        }
        const XmlHierarchicalElement* base =
            config.m_root ? config.m_root->getDescendant("vpn-base-config", "", "") : nullptr;
        // The search covers descendants, so a document whose root is the element itself is handled
        // separately; the root then takes precedence.
        if (config.m_root && config.m_root->m_name == "vpn-base-config") {
            base = config.m_root.get();
        }
        if (base == nullptr) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Profile manifest not present");
            return CONNECTMGR_ERROR_UNEXPECTED;
        }
        hash = base->getDescendantValue("server-cert-hash");
    } else if (m_connectIfcData.hasConfigCookie()) {
        CConfigCookie cookie;
        const long rc = cookie.ParseConfigCookie(m_connectIfcData.getConfigCookie());
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CConfigCookie::ParseConfigCookie", rc);
            return rc;
        }
        hash = cookie.GetCfgCookieValue(KVN_CFG_COOKIE_SH);
    }
    if (hash.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "unexpected empty server cert hash");
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    return 0;
}

// Puts the warning up as a banner and blocks until it is answered. True means the wait succeeded
// and the user accepted; a failed or interrupted wait counts as a refusal.
bool ConnectMgr::showLinuxCertWarning()
{
    m_api.notice("Please respond to browser warning notice.", MSG_INFO, false, false, false, false);
    m_api.setBanner("Certificate Enrollment - To successfully store your certificate please close all web browser "
                    "windows before proceeding.\n");
    const long rc = waitForUserResponse();
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::bannerRequest", rc);
        return false;
    }
    return m_api.getUserResponse();
}

void ConnectMgr::ShowUserLinuxCertWarning(bool) {}

// Works on its own copy, so the caller's object is free to go after the call. The copy goes
// straight into the attempt record or is posted for the connect thread, depending on who is
// running.
void ConnectMgr::setProxyCredentials(ProxyIfc& proxy)
{
    auto copy = std::make_unique<ProxyIfc>(proxy);
    if (isOnConnectThread() || !isConnectThreadServing()) {
        // Without a connect thread the caller's thread runs the attempt.
        m_connectIfcData.setProxy(copy.release());  // the record owns it from here on
        return;
    }
    // The record belongs to the connect thread: it takes the proxy before its next id.
    {
        CManualLockGuard guard(m_managerLock);
        // A second post before the connect thread has taken the first one replaces it and frees
        // the older copy.
        m_postedProxy = std::move(copy);
    }
    // Woken after the lock is released, so that the connect thread doesn't wake up just to wait
    // for it.
    m_connectEvents.wake();
}

// Takes the announced port into the attempt record for IKEv2 connections. "0" sets the no-HTTP
// mark and leaves the port alone, "443" changes nothing, "8080" is stored, and "80a" or "70000" is
// logged and ignored.
void ConnectMgr::handleClientServicesPort(const std::string& port)
{
    if (getConnectionType() != CONNECTION_TYPE_IKEV2) {
        return;
    }
    // "0" is the gateway's way of refusing plain HTTP; any other text must be a port
    // number, 1 to 65535, or it is ignored.
    const bool httpRefused = port == "0";
    const unsigned long number = portNumber(port);
    if (!httpRefused && number == 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Invalid Client Services port (%s), defaulting to: %s",
                      port.c_str(), m_connectIfcData.getPort().c_str());
        return;
    }
    if (number == kHttpsPort) {
        return;
    }
    // The mark is written for both answers, so a usable port also clears an earlier refusal. It is
    // then read back from the dialogue, which has the last word on whether the port may be used.
    if (ConnectIfc* dialogue = getConnectIfc()) {
        dialogue->setHttpNotAllowed(httpRefused);
        if (dialogue->isHttpNotAllowed()) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "HTTP access is not allowed due to SG policy.");
            return;
        }
    } else if (httpRefused) {
        return;
    }
    m_connectIfcData.setPort(port);
}
