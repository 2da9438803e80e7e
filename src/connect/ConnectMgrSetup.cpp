// Attempt set-up: fills the attempt record from the host's profile entry, the preferences,
// the local policy and the stored certificate thumbprints, and the small services around an
// attempt (the retry delay after a failure, protocol settings, certificate pins, the
// converted host, the group of the init document, the reset helpers). Runs on the thread
// that runs the attempt: the connect thread in the event model, the caller's otherwise.
#include "connect/ConnectMgr.h"

#include "certs/CertObj.h"
#include "common/CAppLog.h"
#include "common/CInstanceSmartPtr.h"
#include "connect/ClientCertChoice.h"
#include "connect/IConnectMgrHost.h"
#include "connect/Ikev2AuthRelay.h"
#include "gateway/ConnectIfc.h"
#include "gateway/SDIMgr.h"
#include "ipc/CConnectIfcDataTLV.h"
#include "prefs/HostInitSettings.h"
#include "prefs/HostProfile.h"
#include "prefs/PreferenceMgr.h"
#include "vpnapi/PreferenceBase.h"
#include "prefs/ProfileMgr.h"
#include "prefs/UserPreferences.h"

#include <algorithm>
#include <cstring>
#include <ctime>


// Returns 0 when the record is ready for the attempt, or the first non-zero code from
// loadHostPreferences or aimAtHostEntry. On such an early return prepareInitDocument has not run,
// so m_newAttempt and m_connectGroup still hold the values they came in with.
long ConnectMgr::setConnectionData(const std::string& host)
{
    startAttemptRecord(host);
    std::string convertedHost;
    // Needs the host that startAttemptRecord has just stored, because the conversion reads the
    // record and not the argument.
    getConvertedHost(convertedHost);
    // connectNeedsDelay skips its disconnect check for a prompt type other than NO_PROMPT, so the
    // type left by an earlier attempt is wiped here.
    setLastConnectType(NO_PROMPT);
    m_connectPromptInfo.reset();

    const VPN_TUNNEL_SCOPE scope = tunnelScope();
    long rc = loadHostPreferences(convertedHost, scope);
    if (rc != 0) {
        return rc;
    }
    // The protocol follows the host as the caller named it, not the converted form.
    setProtocolSettings(host);
    m_connectIfcData.m_userCertSelectPrompt = false;
    dropPreviousDialogue();
    if (m_newAttempt) {
        m_connectIfcData.clearClientAuthCert();
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Resetting client certificate list.");
        resetCertRegistration(convertedHost);
    }
    m_api.setDefaultHost(convertedHost);

    rc = aimAtHostEntry(host, convertedHost, scope);
    if (rc != 0) {
        return rc;
    }
    m_clientCertChoice->selectForAttempt();
    // Stays last: it reads the protocol type and location set above, and it turns m_newAttempt
    // back to true. Run earlier, it would make a continued attempt look new to aimAtHostEntry.
    prepareInitDocument();
    return 0;
}

void ConnectMgr::startAttemptRecord(const std::string& host)
{
    if (m_pConnectIfc != nullptr) {
        // The previous attempt left a dialogue behind: start from a clean record.
        resetAttemptRecord();
        cleanupSsoData();
    }
    // A continued attempt skips this block and so does not clear the certificate failure flag or
    // the server certificate hash here. The guard starts only now because resetAttemptRecord above
    // takes the same lock itself.
    if (m_newAttempt) {
        CManualLockGuard guard(m_managerLock);
        m_certFailure = false;
        m_connectIfcData.clearServerCertHash();
        m_connectIfcData.clearMultiClientCertRequestInfo();
    }
    m_connectIfcData.clearClientAuthCertAccepted();
    m_connectIfcData.m_multiCertReplySent = false;
    m_connectIfcData.setGUI(m_api.isOperatingMode(OM_GUI));
    m_connectIfcData.setHost(host);
}

// Both failures show the notice here, so the caller only has to pass the code on.
long ConnectMgr::loadHostPreferences(const std::string& convertedHost, VPN_TUNNEL_SCOPE scope)
{
    CInstanceSmartPtr<PreferenceMgr> preferences;
    if (!preferences) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<PreferenceMgr>",
                            PREFERENCEMGR_ERROR_NO_INSTANCE);
        m_api.notice("Failed to load preferences.", MSG_ERROR, false, false, false, false);
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    const long rc = preferences->loadPreferencesForHost(convertedHost, scope);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::loadPreferencesForHost", rc);
        m_api.notice("Failed to load preferences.", MSG_ERROR, false, false, false, false);
    }
    return rc;
}

void ConnectMgr::dropPreviousDialogue()
{
    if (m_pConnectIfc == nullptr) {
        return;
    }
    // The flag is cleared with the request, so a second call does not send the agent another
    // clean-up for the same dialogue.
    if (m_connectedViaAgent) {
        m_agentIfc.sendAgentConnectIfcRequest(AgentConnectRequestCleanup);
        m_connectedViaAgent = false;
    }
    m_connectIfcData.clearAggAuthData();
    resetConnection(true);
}

// Picks the host to contact in a fixed order: a host with a posture token, then for a new attempt
// the profile address, then the agent's settled address. Without a profile manager it returns an
// error; getProfileMgr has already told the user.
long ConnectMgr::aimAtHostEntry(const std::string& host, const std::string& convertedHost, VPN_TUNNEL_SCOPE scope)
{
    std::shared_ptr<ProfileMgr> profiles = getProfileMgr();
    if (!profiles) {
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    const HostProfilePtr entry = profiles->getHostProfile(convertedHost);
    // Tested first so that neither the profile address nor the agent's address can replace a host
    // that carries the token.
    if (host.find(PvhTokenTag) != std::string::npos) {
        // Keeps the posture token that rides in the fragment.
        m_connectIfcData.setHost(host);
    } else if (m_newAttempt) {
        m_connectIfcData.setHost(entry->getHostAddress());
    } else {
        // After a tunnel-group change: the address the last agent notification settled on.
        const std::string fqdn = getConnectHostFqdn();
        m_connectIfcData.setHost(fqdn.empty() ? entry->getHostAddress() : fqdn);
    }
    m_connectIfcData.m_vpnTunnelScope = scope;
    setConnectionDataCertificatePins(*entry);
    // An entry without a user group leaves the location alone. A group set here is what
    // getGroupInfo later reads back through getLocation.
    if (!entry->getUserGroup().empty()) {
        m_connectIfcData.setLocation(entry->getUserGroup());
    }
    return 0;
}

void ConnectMgr::prepareInitDocument()
{
    m_connectIfcData.m_aggAuthFlag = "1";
    std::string group;
    std::string groupUrl;
    // Passing false takes the requested group and also copies it to m_aggAuthCachedGroup. That
    // copy outlives the clearing of m_connectGroup below.
    getGroupInfo(group, groupUrl, false);
    m_aggAuth.SetInitXMLParameters(group, groupUrl);
    m_aggAuth.SetAggAuthVersion(AGGAUTH_VERSION_2);
    m_connectIfcData.setAggAuthRequest(m_aggAuth.CreateInitXMLusingCachedAggAuthVersion());

    // The flag works for one pass: a caller that wants to continue an attempt has to clear it
    // again before the next setConnectionData.
    m_newAttempt = true;
    {
        // A group requested for this attempt goes into one init document only.
        CManualLockGuard guard(m_managerLock);
        m_connectGroup.clear();
    }
    m_connectIfcData.m_isSBL = m_api.isOperatingMode(OM_START_BEFORE_LOGON);
}

VPN_TUNNEL_SCOPE ConnectMgr::tunnelScope()
{
    return m_api.isOperatingMode(OM_MGMT_TUNNEL_CLIENT) ? VPN_TUNNEL_SCOPE_MANAGEMENT : VPN_TUNNEL_SCOPE_USER;
}

void ConnectMgr::setProtocolSettings(const std::string& host)
{
    std::shared_ptr<ProfileMgr> profiles = getProfileMgr();
    if (!profiles) {
        return;
    }
    const HostProfilePtr entry = profiles->getHostProfile(host);
    // Every primary protocol other than IPsec ends up as SSL. The IKE method and identity are then
    // left untouched.
    if (entry->getPrimaryProtocol() != HostProfile::ProtocolIPsec) {
        m_connectIfcData.m_protocolType = PROTOCOL_TYPE_SSL;
        return;
    }
    m_connectIfcData.m_protocolType = PROTOCOL_TYPE_IPSEC;
    const std::string method = entry->getAuthMethodDuringIKENegotiation();
    if (method == HostProfile::AuthMethodIKE_RSA) {
        m_connectIfcData.m_ikeAuthMethod = USER_AUTH_METHOD_IKE_RSA;
    } else if (method == HostProfile::AuthMethodIKE_ECDSA) {
        m_connectIfcData.m_ikeAuthMethod = USER_AUTH_METHOD_IKE_ECDSA;
    } else {
        // Every EAP method looks the same to the certificate search; the start parameters
        // tell them apart.
        m_connectIfcData.m_ikeAuthMethod = USER_AUTH_METHOD_STANDARD_AUTH_OFF;
        // An empty identity in the profile does not overwrite the one in the record.
        if (!entry->getIKEIdentity().empty()) {
            m_connectIfcData.m_ikeIdentity = entry->getIKEIdentity();
        }
    }
}

void ConnectMgr::setConnectionDataCertificatePins(const HostProfile& profile)
{
    std::shared_ptr<ProfileMgr> profiles = getProfileMgr();
    if (!profiles) {
        return;
    }
    const std::shared_ptr<const HostInitSettings> settings =
        profiles->getHostInitSettings(profile.getHostName(), false);
    if (!settings || !settings->isEnabled(CertificatePinning)) {
        return;  // the record keeps the pins it had
    }
    // The list is a local copy, so the profile is not changed by the insert. Host pins come first
    // and duplicates stay: host pins A, B and global pins B, C give A, B, B, C.
    std::list<std::string> pins = profile.getCertificatePinList();
    const std::list<std::string>& global = settings->getCertificatePins();
    pins.insert(pins.end(), global.begin(), global.end());
    m_connectIfcData.SetCertificatePins(pins);
}

// Delays for two reasons: this host failed recently, or the default host was disconnected
// recently. The failure check changes nothing and holds for the whole window; the disconnect check
// delays once.
bool ConnectMgr::connectNeedsDelay(const std::string& host)
{
    const time_t now = nowSeconds();
    const time_t window = static_cast<time_t>(m_timings.recentFailureWindowS);
    // The bound is strict. With a window of 30 and a failure at 1000, a call at 1029 is delayed
    // and one at 1030 is not.
    if (host == m_lastFailedHost && now - m_lastFailureTime < window) {
        return true;
    }
    {
        CManualLockGuard guard(m_promptTypeLock);
        if (m_lastConnectType != NO_PROMPT) {
            return false;
        }
    }
    const time_t lastDisconnect = m_api.getLastDisconnectTime();
    std::string defaultHost;
    if (m_api.isOperatingMode(OM_MGMT_TUNNEL_CLIENT)) {
        defaultHost = m_api.getMgmtTunnelHostname();
    } else if (std::shared_ptr<UserPreferences> user = getUserPreferences()) {
        defaultHost = user->getDefaultHostName();
    }
    // Zero means that no disconnect is on record. With now at 1000 and a window of 30, the reset
    // stores 970, and 1000 - 970 is no longer below 30.
    if (lastDisconnect != 0 && now - lastDisconnect < window && host == defaultHost) {
        // Moves the disconnect out of the window so that the next check does not delay.
        m_api.resetLastDisconnectTime(now - window);
        return true;
    }
    return false;
}

// Remembers one host only, so a failure of a second host ends the failure delay of the first.
void ConnectMgr::noteConnectFailure(const std::string& host)
{
    m_lastFailureTime = nowSeconds();
    m_lastFailedHost = host;
}

time_t ConnectMgr::nowSeconds() const
{
    return m_clock ? m_clock() : ::time(nullptr);
}

// An empty function brings back the system time, since nowSeconds tests m_clock before calling it.
void ConnectMgr::setClock(std::function<time_t()> clock)
{
    m_clock = std::move(clock);
}

// Builds the key for the preference and profile lookups. Host gw, port 8443 and location /staff
// give gw:8443/staff; a bare "/" is left off, giving gw:8443.
void ConnectMgr::getConvertedHost(std::string& out)
{
    out = m_connectIfcData.m_url.getHostFragment();
    if (m_connectIfcData.hasPort()) {
        out += ":" + m_connectIfcData.getPort();
    }
    const std::string location = m_connectIfcData.getLocation();
    if (location != "/") {
        out += location;
    }
}

// Returns a copy made under the lock, so the caller can use it after another thread has changed
// the member.
std::string ConnectMgr::getConnectHostFqdn()
{
    CManualLockGuard guard(m_managerLock);
    return m_connectHostFqdn;
}

std::string ConnectMgr::getConnectGroup()
{
    CManualLockGuard guard(m_managerLock);
    return m_connectGroup;
}

// A requested or cached group wins and leaves groupUrl empty. Otherwise the group comes from the
// user's default, and groupUrl is the full URL for SSL, or for IPsec the profile's user group or
// the last part of the location.
void ConnectMgr::getGroupInfo(std::string& group, std::string& groupUrl, bool useCachedGroup)
{
    std::string convertedHost;
    getConvertedHost(convertedHost);
    if (useCachedGroup) {
        group = getAggAuthCachedConnectGroup();
    } else {
        // getConnectGroup releases m_managerLock before the guard below takes it again. An empty
        // group is cached as empty, before the default is filled in.
        group = getConnectGroup();
        CManualLockGuard guard(m_managerLock);
        m_aggAuthCachedGroup = group;
    }
    groupUrl.clear();
    if (!group.empty()) {
        return;
    }
    if (std::shared_ptr<UserPreferences> user = getUserPreferences()) {
        group = user->getDefaultGroup();
    }
    if (m_connectIfcData.m_protocolType == PROTOCOL_TYPE_SSL) {
        groupUrl = m_connectIfcData.getURL();
        return;
    }
    std::shared_ptr<ProfileMgr> profiles = getProfileMgr();
    if (profiles) {
        groupUrl = profiles->getHostProfile(convertedHost)->getUserGroup();
    }
    const std::string location = m_connectIfcData.getLocation();
    // Location /staff/eu gives eu, while "/" gives an empty string.
    const size_t slash = location.rfind('/');
    if (groupUrl.empty() && slash != std::string::npos) {
        groupUrl = location.substr(slash + 1);
    }
}

// Both come through the API core, which holds the process's preference service.
std::shared_ptr<UserPreferences> ConnectMgr::getUserPreferences()
{
    std::shared_ptr<UserPreferences> user = m_api.getUserPreferences();
    // The result may be null. The log entry and notice are made here, so callers need only skip
    // the step that wanted the preferences.
    if (!user) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getParsedPreferenceFile",
                            PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED);
        m_api.notice("Unable to proceed. Unexpected error occurred.", MSG_ERROR, false, false, false, false);
    }
    return user;
}

// Passes a function instead of a value, so the wait state can be asked for while storing is under
// way. It captures this object and must not outlive it.
void ConnectMgr::storeAutomaticPreferences(UserPreferences& prefs)
{
    prefs.storeAutomaticPreferences([this] { return isWaitReleased(); });
}

std::shared_ptr<ProfileMgr> ConnectMgr::getProfileMgr()
{
    std::shared_ptr<ProfileMgr> profiles = m_api.getProfileMgr();
    if (!profiles) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getProfileMgr", PREFERENCEMGR_ERROR_NO_INSTANCE);
        m_api.notice("Unable to proceed. Unexpected error occurred.", MSG_ERROR, false, false, false, false);
    }
    return profiles;
}

// Without a preference manager the result is an empty string, with no notice to the user.
std::string ConnectMgr::getActiveProfile()
{
    CInstanceSmartPtr<PreferenceMgr> preferences;
    return preferences ? preferences->getCurrentProfile() : std::string();
}

void ConnectMgr::resetAttemptRecord()
{
    CManualLockGuard guard(m_managerLock);
    m_connectIfcData.reset();
}

// m_certFailure lies outside the record, so resetAttemptRecord does not touch it;
// startAttemptRecord clears it for a new attempt.
void ConnectMgr::markCertAuthFailed()
{
    CManualLockGuard guard(m_managerLock);
    m_certFailure = true;
    m_connectIfcData.m_certAuthFailed = true;
}

void ConnectMgr::resetConnection(bool clearErrorSuppression)
{
    m_pConnectIfc.reset();
    m_connectPromptInfo.reset();
    // Replaced with a fresh object, not just emptied, so m_pSDIMgr is not null after a reset.
    m_pSDIMgr = std::make_unique<SDIMgr>(static_cast<ISDIMgrHost&>(*this));
    // Missing preferences do not stop the reset; the remaining steps still run.
    if (std::shared_ptr<UserPreferences> user = getUserPreferences()) {
        user->clearPendingPreferences();
    }
    resetAttemptRecord();
    m_gatewayMessage.clear();
    m_pLocalRequest.reset();
    m_alternativeProfileName.clear();
    m_ikev2Relay->setStage(Ikev2AuthRelay::STAGE_NONE);
    if (clearErrorSuppression) {
        m_api.unsetOperatingMode(OM_SUPPRESS_CONNECTION_ERROR_POPUPS);
    }
}

// The host is taken by value, so the caller's string stays as it was whatever registerCandidates
// does with its argument.
void ConnectMgr::resetCertRegistration(std::string host)
{
    m_clientCertChoice->registerCandidates(host);
}

void ConnectMgr::ensureCertStoreOpen()
{
    if (!m_certStoreOpened) {
        m_apiCert.OpenCertStore();
        m_certStoreOpened = true;
    }
}

// The lock is needed because setExternalSSOLogoutUrlFromAgent writes the same member from the IPC
// thread.
void ConnectMgr::setLastConnectType(ConnectPromptType type)
{
    CManualLockGuard guard(m_promptTypeLock);
    m_lastConnectType = type;
}

CertObj* ConnectMgr::peekNextClientCert()
{
    return nextClientCert(false);
}

bool ConnectMgr::getUserCertSelectPrompt()
{
    return false;
}

void ConnectMgr::showPreConnectMessage()
{
}
