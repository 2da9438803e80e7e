// The hand-over of a finished login to the agent; see the header.
#include "connect/TunnelHandover.h"

#include "certs/CertObj.h"
#include "common/CAppLog.h"
#include "common/CInstanceSmartPtr.h"
#include "connect/ConnectMgr.h"
#include "connect/IConnectMgrHost.h"
#include "gateway/CConfigCookie.h"
#include "gateway/CCustomAttributes.h"
#include "gateway/ErrorTableConnectIfc.h"
#include "ipc/ProxyIfc.h"
#include "prefs/HostProfile.h"
#include "prefs/LocalQPPolicyInfo.h"
#include "prefs/PreferenceMgr.h"
#include "prefs/ProfileMgr.h"
#include "prefs/XmlHierarchicalElement.h"
#include "prefs/XmlHierarchicalMgr.h"

namespace {

// Takes a login that has succeeded to a running tunnel. run() first settles which profile applies,
// because the parameter block names it, then fills an AgentIfc::START_PARAMS from the manager's
// connection record and the gateway's configuration, and last sends it and waits for the agent's
// report. Status 0 means success throughout, and a failing step ends the run before anything later
// happens. The object holds just a reference to the manager, so results pass between steps in the
// local Profile and parameter block. clientAuthCertHash() reads the same gateway configuration on
// its own, and failureOf() turns a status into texts.
const char* const kMgmtTunnelProfile = "VpnMgmtTunProfile.xml";

const char* const kPackageNotFoundText =
    "The Vexlo Morrowline package on the secure gateway could not be located. You may be experiencing network "
    "connectivity issues. Please try connecting again.";
const char* const kPackageNotFoundReason = "Quellaport package on the secure gateway could not be located.";

// Scanned from the top by failureOf(), so a status belongs here once: a second row for it would
// not be reached. The two not-found statuses come from different error tables but share one pair
// of texts.
const TunnelHandover::Failure kFailures[] = {
    {CONNECTMGR_ERROR_PROFILE_MISMATCH,
     "Automatic profile updates are disabled and the local VPN profile does not match the secure gateway VPN "
     "profile.  Contact your system administrator.",
     "Automatic profile updates are disabled and the local VPN profile does not match the secure gateway VPN "
     "profile."},
    {CONNECTMGR_ERROR_PROFILE_DOWNLOAD_FAILED, "Failed to download the Quellaport profile. Please retry.", ""},
    {CONNECTMGR_ERROR_NO_REMOTE_DOWNLOADER, kPackageNotFoundText, kPackageNotFoundReason},
    {CONNECTIFC_ERROR_DOWNLOADER_NOT_FOUND, kPackageNotFoundText, kPackageNotFoundReason},
    {CONNECTIFC_ERROR_FILE_DOWNLOAD_FAILED,
     "Failed accessing Vexlo Morrowline package.\nThis may be due to IE security settings that are set too high.",
     "Failed to access Quellaport package."},
};

// Returned for each status the table lacks, 0 included. Its own status of 0 is a filler and not a
// result, so a caller that needs the real code must keep the one it looked up.
const TunnelHandover::Failure kOtherFailure = {
    0,
    "Vexlo Morrowline was not able to establish a connection to the specified secure gateway. Please try "
    "connecting again.",
    "Unable to establish VPN."};

// The address text of a gateway address, empty for the all-zero address.
std::string gatewayAddressText(const CIPAddr& address)
{
    return address.isZero() ? std::string() : std::string(address.getIPAddrStr());
}

// The clear text of a proxy credential, or none.
template <class Text>
void copyCredential(const ProxyIfc::UnprotectedCredential& from, Text& to)
{
    if (from.length() != 0) {
        // Copied by length, so the text does not end at an embedded NUL. An empty credential
        // leaves the target as it was, which for the start parameters is the cleared state.
        to.assign(from.c_str(), from.length());
    }
}

// The gateway's "vpn-base-config" element of the aggregate-auth configuration; the parse
// status, CONNECTMGR_ERROR_UNEXPECTED when the element is missing.
long readBaseConfig(const std::string& configText, XmlHierarchicalMgr& config,
                    const XmlHierarchicalElement*& base, Logging::DebugImportance missingImportance)
{
    long rc = 0;
    // Parsed into a local and moved out only on success, so a parse error leaves the caller's
    // config untouched.
    XmlHierarchicalMgr parsed(rc, configText, false, true);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "XmlHierarchicalMgr::XmlHierarchicalMgr", rc);
        return rc;
    }
    config = std::move(parsed);
    // Looked up after the move, in the object the caller keeps. The element belongs to that tree,
    // so base may be used only while config lives.
    base = config.getDescendant("vpn-base-config", "", "");
    if (base == nullptr) {
        // The caller picks the level: fillConfiguration() logs a missing element as information,
        // clientAuthCertHash() as an error.
        CAPPLOG_DEBUG(missingImportance, "Profile manifest not present");
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    return 0;
}

}  // namespace

// Linear search with kOtherFailure as the fallback, so the caller gets a usable row for any
// status. The reference points to static data and stays valid after the call.
const TunnelHandover::Failure& TunnelHandover::failureOf(long status)
{
    for (const Failure& failure : kFailures) {
        if (failure.status == status) {
            return failure;
        }
    }
    return kOtherFailure;
}

// Keeps a reference and no ownership: the manager must outlive this object.
TunnelHandover::TunnelHandover(ConnectMgr& mgr) : m_mgr(mgr) {}

long TunnelHandover::run()
{
    // Public proxies are not kept by this client: an attempt without one goes direct.
    Profile profile;
    // Must come first: it may start the downloader or reload preferences, and fillGateway() needs
    // the profile name it settles on. When it fails, the agent has been sent nothing.
    long rc = settleProfile(profile);
    if (rc != 0) {
        return rc;
    }
    AgentIfc::START_PARAMS params;
    // The fill methods skip fields they have no value for, such as the proxy fields when there is
    // no proxy object, so the block has to start out cleared.
    AgentIfc::ClearStartParams(params);
    fillGateway(params, profile);
    fillProxy(params);
    // From here each fill runs only if the one before succeeded, so a partly filled block does not
    // reach sendAndWait().
    rc = fillCookie(params);
    if (rc == 0) {
        rc = fillConfiguration(params);
    }
    if (rc == 0) {
        rc = fillCertificates(params);
    }
    if (rc != 0) {
        return rc;
    }
    return sendAndWait(params);
}

// Collects the profile's names and hash, then brings the local file in line with the gateway. Two
// failures end the attempt: a downloader that cannot be launched and a hash that does not verify.
// Trouble with the gateway's profile name, the preferences, the local policy or the reload is
// logged and the attempt goes on.
long TunnelHandover::settleProfile(Profile& profile)
{
    IConnectMgrHost& api = m_mgr.getApi();
    std::string uri;
    long rc = m_mgr.getProfileConfiguredOnSG(profile.name, profile.hash, uri);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "ConnectMgr::getProfileConfiguredOnSG", rc);
    }
    // A management tunnel client keeps its profile under one fixed file name. If the gateway names
    // "corp.xml", file becomes VpnMgmtTunProfile.xml in that mode and "corp.xml" in the others;
    // with no name from the gateway, file stays empty in both.
    profile.file = api.isOperatingMode(OM_MGMT_TUNNEL_CLIENT) && !profile.name.empty() ? kMgmtTunnelProfile
                                                                                        : profile.name;
    const std::string host = m_mgr.getConnectHost();
    HostProfile hostProfile(false);
    if (std::shared_ptr<ProfileMgr> profiles = m_mgr.getProfileMgr()) {
        if (HostProfilePtr entry = profiles->getHostProfile(host)) {
            // Copied by value before the downloader runs, so the reload below is given the host's
            // settings as they stood before the update. Without a manager or an entry the default
            // object is passed.
            hostProfile = *entry;
        }
    }
    CInstanceSmartPtr<PreferenceMgr> prefs;
    LocalQPPolicyInfo policy;
    if (!prefs) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<PreferenceMgr>",
                            PREFERENCEMGR_ERROR_NO_INSTANCE);
    } else {
        profile.current = prefs->getCurrentProfile();
        rc = prefs->getLocalPolicyInfo(policy);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getLocalPolicyInfo", rc);
            // A failed call may have filled part of the policy; the default object decides below
            // instead of a mixture.
            policy = LocalQPPolicyInfo();
        }
    }
    // Has to follow the read of profile.current, which it may record as the alternative name.
    profile.useLocal = useLocalProfileAsAlternative(profile);

    // The policy chooses one of two ways: the downloader runs, or it is bypassed and the profile
    // file already on this machine must match the gateway's hash.
    if (!policy.BypassDownloader()) {
        rc = m_mgr.getDownloader().launchDownloader();
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::launchDownloader", rc);
            return rc;
        }
    } else {
        rc = m_mgr.verifyProfileHash(profile.file, profile.hash);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::verifyProfileHash", rc);
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::verifyAndSync", rc);
            return rc;
        }
    }
    // With the local profile standing in, the gateway has named no file to reload. A failing
    // reload is only a warning, which is why the method ends with 0 and not with rc.
    if (!profile.useLocal) {
        rc = m_mgr.reloadPreferencesAfterUpdates(profile.file, host, hostProfile);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "ConnectMgr::reloadPreferencesAfterUpdates", rc);
        }
    }
    return 0;
}

// Says whether the profile loaded now stands in for one the gateway did not name. This takes an
// empty gateway name, aggregate authentication, a custom part in its answer and the attribute set
// there; one missing condition gives false. It also changes the manager, whose alternative name is
// set to match the result.
bool TunnelHandover::useLocalProfileAsAlternative(const Profile& profile)
{
    // Cleared before the checks, so the early returns cannot leave a name from an earlier attempt
    // behind.
    m_mgr.setAlternativeProfileName(std::string());
    AggAuth& aggAuth = m_mgr.getAggAuth();
    if (!profile.name.empty() || !m_mgr.isAggAuthEnabled() || aggAuth.getCustomPart() == nullptr) {
        return false;
    }
    const CCustomAttributes custom(*aggAuth.getCustomPart());
    if (!custom.UseLocalProfileAsAlternative()) {
        return false;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Using local profile as default");
    m_mgr.setAlternativeProfileName(profile.current);
    return true;
}

void TunnelHandover::fillGateway(AgentIfc::START_PARAMS& params, const Profile& profile)
{
    const ConnectIfcData& record = m_mgr.getConnectIfcData();
    params.sgFriendlyHostName = m_mgr.getConnectHost();
    // The same choice as the alternative name set in the manager: the loaded profile when it
    // stands in, otherwise the settled file name, which can be empty.
    params.profileName = profile.useLocal ? profile.current : profile.file;
    params.sgUrl = record.getURL();
    params.primarySGIPAddr = gatewayAddressText(record.m_primaryHostAddr);
    params.secondarySGIPAddr = gatewayAddressText(record.m_secondaryHostAddr);
    // With primary A and secondary B in the record, a set flag sends A then B, and a cleared flag
    // sends B then A.
    if (!record.m_usePeerPrimaryIPAddress) {
        // The agent's primary address is the one this attempt used.
        std::swap(params.primarySGIPAddr, params.secondarySGIPAddr);
    }
    params.invokedByCode = m_mgr.getInvokedByCode();
    params.vpnType = record.m_protocolType;
}

void TunnelHandover::fillProxy(AgentIfc::START_PARAMS& params)
{
    const ConnectIfcData& record = m_mgr.getConnectIfcData();
    // Set before the null check, so the agent gets the cached proxy string even when there is no
    // proxy object to take host, port and credentials from.
    params.proxyString = record.getCachedProxyString();
    const ProxyIfc* proxy = record.getProxy();
    if (proxy == nullptr) {
        return;
    }
    params.proxyHost = proxy->m_host;
    params.proxyPort = proxy->m_port;
    params.proxyRealm = proxy->m_realm;
    params.proxyMessage = proxy->m_message;
    params.proxyType = static_cast<uint16_t>(proxy->m_proxyType);
    copyCredential(proxy->getProxyUser(), params.proxyUser);
    copyCredential(proxy->getProxyPswd(), params.proxyPswd);
    copyCredential(proxy->getProxyAuthority(), params.proxyAuthority);
}

long TunnelHandover::fillCookie(AgentIfc::START_PARAMS& params)
{
    params.sgCookie = m_mgr.getConnectIfcData().getAuthCookie();
    // Decodes in place the copy held in the parameters. A cookie that cannot be decoded fails the
    // hand-over, since run() returns this status.
    const long rc = CConfigCookie::UnescapeCookie(params.sgCookie);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CConfigCookie::UnescapeCookie", rc);
    }
    return rc;
}

// Finds the module list and the server certificate thumbprint in one of two places: the
// aggregate-auth XML when that mode is on, otherwise the config cookie. The XML must be present
// and must name a thumbprint. A login without a config cookie succeeds and leaves both fields as
// cleared.
long TunnelHandover::fillConfiguration(AgentIfc::START_PARAMS& params)
{
    const ConnectIfcData& record = m_mgr.getConnectIfcData();
    if (m_mgr.isAggAuthEnabled()) {
        // Declared in the same scope as base, which points into it.
        XmlHierarchicalMgr config;
        const XmlHierarchicalElement* base = nullptr;
        const long rc = readBaseConfig(m_mgr.getAggAuth().getConfigStr(), config, base, Logging::IMPORTANCE_INFO);
        if (rc != 0) {
            return rc;
        }
        params.cfgModules = base->getDescendantValue("optional-modules");
        params.cfgServerCertTp = base->getDescendantValue("server-cert-hash");
        if (params.cfgServerCertTp.empty()) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "No server cert hash in aggregate config xml.");
            return CONNECTMGR_ERROR_PARSING_CONFIG_XML;
        }
        return 0;
    }
    if (!record.hasConfigCookie()) {
        return 0;
    }
    CConfigCookie cookie;
    const long rc = cookie.ParseConfigCookie(record.getConfigCookie());
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CConfigCookie::ParseConfigCookie", rc);
        return rc;
    }
    params.cfgModules = cookie.GetCfgCookieValue(KVN_CFG_COOKIE_M);
    params.cfgServerCertTp = cookie.GetCfgCookieValue(KVN_CFG_COOKIE_SH);
    return 0;
}

long TunnelHandover::fillCertificates(AgentIfc::START_PARAMS& params)
{
    const ConnectIfcData& record = m_mgr.getConnectIfcData();
    if (CertObj* cert = record.getClientAuthCert(); cert != nullptr) {
        const long rc = cert->GetCertificateInfo(params.certificateInfo, true);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CertObj::GetCertificateInfo", rc);
            return rc;
        }
    }
    // The second certificate goes along only if the gateway asked for several and the login holds
    // one; otherwise its field stays cleared.
    if (record.m_multiCertAuthRequested && record.hasAggAuthClientCert()) {
        const long rc = record.getAggAuthClientCert()->GetCertificateInfo(params.aggAuthCertificateInfo, true);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CertObj::GetCertificateInfo", rc);
            return rc;
        }
    }
    return 0;
}

long TunnelHandover::sendAndWait(const AgentIfc::START_PARAMS& params)
{
    // The completion event exists before the start parameters leave, so an agent that
    // reports the tunnel at once cannot signal before anyone listens.
    long rc = m_mgr.createTunnelInitiationCompletionEvent();
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "createTunnelInitiationCompletionEvent()", rc);
        // The event is deleted on each way out of this method, a failed creation included, so the
        // next attempt starts without a leftover.
        m_mgr.deleteTunnelInitiationCompletionEvent();
        return rc;
    }
    AgentIfc& agent = m_mgr.getAgentIfc();
    rc = agent.SendStartParams(params);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "AgentIfc::SendStartParams", rc);
        m_mgr.deleteTunnelInitiationCompletionEvent();
        return rc;
    }
    // The event is signalled by each Connected or Disconnected report, and by a stop or
    // cancellation; the state read afterwards tells which. The agent link's own mirror of
    // the state is read, not the API core's: once the application detaches the core
    // answers "unknown", and a tunnel that came up just before must not be taken for a
    // failure (whose handling logs the gateway session out).
    long waitRc = 0;
    // No wait is needed if the manager has already released its waits or the tunnel is up by now.
    // A release leaves waitRc at 0, and the state check further down then fails the attempt.
    if (!m_mgr.isWaitReleased() && agent.getCurrentState() != STATE_CONNECTED) {
        waitRc = m_mgr.waitTunnelInitiationCompletion(m_mgr.getTimings().tunnelWaitMs);
    }
    // Deleted before waitRc is examined, so a timeout and a normal wake-up share one cleanup.
    m_mgr.deleteTunnelInitiationCompletionEvent();
    if (waitRc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCEvent::WaitEvent", waitRc);
        return waitRc;
    }
    if (agent.getCurrentState() != STATE_CONNECTED) {
        // A tunnel that did not come up fails the attempt; the caller logs the gateway
        // session out.
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Tunnel was not in connected state at the end if "
                                                 "initiateTunnel(), ignoring (handled elsewhere)");
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    return 0;
}

// Takes the thumbprint from the same two sources as fillConfiguration(). An unreadable
// configuration and one that names no thumbprint both come back as an empty string; the log tells
// the parse failures apart.
std::string TunnelHandover::clientAuthCertHash()
{
    const ConnectIfcData& record = m_mgr.getConnectIfcData();
    std::string hash;
    if (m_mgr.isAggAuthEnabled()) {
        XmlHierarchicalMgr config;
        const XmlHierarchicalElement* base = nullptr;
        if (readBaseConfig(m_mgr.getAggAuth().getConfigStr(), config, base, Logging::IMPORTANCE_ERROR) != 0) {
            return {};
        }
        hash = base->getDescendantValue("client-cert-hash");
    } else if (record.hasConfigCookie()) {
        CConfigCookie cookie;
        const long rc = cookie.ParseConfigCookie(record.getConfigCookie());
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CConfigCookie::ParseConfigCookie", rc);
            return {};
        }
        hash = cookie.GetCfgCookieValue(KVN_CFG_COOKIE_CH);
    }
    // Rebuilding from c_str() ends the result at the first NUL, should the configured value
    // contain one.
    return std::string(hash.c_str());
}
