// Hands a finished login to the agent: settles the profile the gateway configures, fills
// the start parameters (gateway URL and addresses, session cookie, configured modules,
// server-certificate thumbprint, proxy, client certificates, friendly host name, invoked-by
// code), sends them and waits for the tunnel. Connect thread (or the caller's, in the
// non-event model); no lock is held while it waits.
#include "connect/ConnectMgr.h"

#include "certs/CertObj.h"
#include "common/CAppLog.h"
#include "common/CCEvent.h"
#include "common/CInstanceSmartPtr.h"
#include "connect/IConnectMgrHost.h"
#include "gateway/CConfigCookie.h"
#include "gateway/CCustomAttributes.h"
#include "ipc/ProxyIfc.h"
#include "prefs/HostProfile.h"
#include "prefs/LocalQPPolicyInfo.h"
#include "prefs/PreferenceMgr.h"
#include "prefs/ProfileMgr.h"
#include "prefs/XmlHierarchicalElement.h"
#include "prefs/XmlHierarchicalMgr.h"

namespace {

const char* const kMgmtTunnelProfile = "VpnMgmtTunProfile.xml";

// The address text of a gateway address, empty for the all-zero address.
std::string gatewayAddressText(const CIPAddr& address)
{
    return address.isZero() ? std::string() : std::string(address.getIPAddrStr());
}

}  // namespace

long ConnectMgr::initiateTunnel()
{
    // Public proxies are not kept by this client: an attempt without one goes direct.

    std::string profileName;
    std::string profileHash;
    std::string profileUri;
    long rc = getProfileConfiguredOnSG(profileName, profileHash, profileUri);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "ConnectMgr::getProfileConfiguredOnSG", rc);
    }
    const std::string profileFile =
        m_api.isOperatingMode(OM_MGMT_TUNNEL_CLIENT) && !profileName.empty() ? kMgmtTunnelProfile : profileName;

    const std::string host = getConnectHost();
    std::shared_ptr<ProfileMgr> profiles = getProfileMgr();
    HostProfile hostProfile(false);
    if (profiles != nullptr) {
        HostProfilePtr entry = profiles->getHostProfile(host);
        if (entry != nullptr) {
            hostProfile = *entry;
        }
    }

    CInstanceSmartPtr<PreferenceMgr> prefs;
    LocalQPPolicyInfo policy;
    if (!prefs) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<PreferenceMgr>",
                            PREFERENCEMGR_ERROR_NO_INSTANCE);
    } else {
        rc = prefs->getLocalPolicyInfo(policy);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getLocalPolicyInfo", rc);
            policy = LocalQPPolicyInfo();
        }
    }

    m_alternativeProfileName.clear();
    bool useLocalProfile = false;
    if (profileName.empty() && isAggAuthEnabled() && m_aggAuth.getCustomPart() != nullptr) {
        const CCustomAttributes custom(*m_aggAuth.getCustomPart());
        if (custom.UseLocalProfileAsAlternative()) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Using local profile as default");
            m_alternativeProfileName = prefs ? prefs->getCurrentProfile() : std::string();
            useLocalProfile = true;
        }
    }

    if (!policy.BypassDownloader()) {
        // The downloader updates the installed packages and hands the tunnel start to the
        // agent; it is not part of this client yet.
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::launchDownloader",
                            CONNECTMGR_ERROR_NO_REMOTE_DOWNLOADER);
        if (!useLocalProfile) {
            rc = reloadPreferencesAfterUpdates(profileFile, host, hostProfile);
            if (rc != 0) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "ConnectMgr::reloadPreferencesAfterUpdates", rc);
            }
        }
        return CONNECTMGR_ERROR_NO_REMOTE_DOWNLOADER;
    }

    rc = verifyProfileHash(profileFile, profileHash);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::verifyProfileHash", rc);
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::verifyAndSync", rc);
        return rc;
    }
    if (!useLocalProfile) {
        rc = reloadPreferencesAfterUpdates(profileFile, host, hostProfile);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "ConnectMgr::reloadPreferencesAfterUpdates", rc);
        }
    }

    AgentIfc::START_PARAMS params;
    AgentIfc::ClearStartParams(params);
    params.sgFriendlyHostName = host;
    if (useLocalProfile) {
        params.profileName = prefs ? prefs->getCurrentProfile() : std::string();
    } else {
        params.profileName = profileFile;
    }
    params.sgUrl = m_connectIfcData.getURL();
    params.primarySGIPAddr = gatewayAddressText(m_connectIfcData.m_primaryHostAddr);
    params.secondarySGIPAddr = gatewayAddressText(m_connectIfcData.m_secondaryHostAddr);
    if (!m_connectIfcData.m_usePeerPrimaryIPAddress) {
        // The agent's primary address is the one this attempt used.
        std::swap(params.primarySGIPAddr, params.secondarySGIPAddr);
    }
    params.proxyString = m_connectIfcData.getCachedProxyString();
    if (const ProxyIfc* proxy = m_connectIfcData.getProxy(); proxy != nullptr) {
        params.proxyHost = proxy->m_host;
        params.proxyPort = proxy->m_port;
        params.proxyRealm = proxy->m_realm;
        params.proxyMessage = proxy->m_message;
        params.proxyType = static_cast<uint16_t>(proxy->m_proxyType);
        const ProxyIfc::UnprotectedCredential user = proxy->getProxyUser();
        if (user.length() != 0) {
            params.proxyUser.assign(user.c_str(), user.length());
        }
        const ProxyIfc::UnprotectedCredential password = proxy->getProxyPswd();
        if (password.length() != 0) {
            params.proxyPswd.assign(password.c_str(), password.length());
        }
        const ProxyIfc::UnprotectedCredential authority = proxy->getProxyAuthority();
        if (authority.length() != 0) {
            params.proxyAuthority.assign(authority.c_str(), authority.length());
        }
    }
    params.sgCookie = m_connectIfcData.getAuthCookie();
    rc = CConfigCookie::UnescapeCookie(params.sgCookie);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CConfigCookie::UnescapeCookie", rc);
        return rc;
    }
    params.invokedByCode = getInvokedByCode();
    params.vpnType = m_connectIfcData.m_protocolType;

    if (isAggAuthEnabled()) {
        XmlHierarchicalMgr config(rc, m_aggAuth.getConfigStr(), false, true);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "XmlHierarchicalMgr::XmlHierarchicalMgr", rc);
            return rc;
        }
        const XmlHierarchicalElement* base = config.getDescendant("vpn-base-config", "", "");
        if (base == nullptr) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Profile manifest not present");
            return CONNECTMGR_ERROR_UNEXPECTED;
        }
        params.cfgModules = base->getDescendantValue("optional-modules");
        params.cfgServerCertTp = base->getDescendantValue("server-cert-hash");
        if (params.cfgServerCertTp.empty()) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "No server cert hash in aggregate config xml.");
            return CONNECTMGR_ERROR_PARSING_CONFIG_XML;
        }
    } else if (m_connectIfcData.hasConfigCookie()) {
        CConfigCookie cookie;
        rc = cookie.ParseConfigCookie(m_connectIfcData.getConfigCookie());
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CConfigCookie::ParseConfigCookie", rc);
            return rc;
        }
        params.cfgModules = cookie.GetCfgCookieValue(KVN_CFG_COOKIE_M);
        params.cfgServerCertTp = cookie.GetCfgCookieValue(KVN_CFG_COOKIE_SH);
    }

    if (CertObj* cert = m_connectIfcData.getClientAuthCert(); cert != nullptr) {
        rc = cert->GetCertificateInfo(params.certificateInfo, true);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CertObj::GetCertificateInfo", rc);
            return rc;
        }
    }
    if (m_connectIfcData.m_multiCertAuthRequested && m_connectIfcData.hasAggAuthClientCert()) {
        rc = m_connectIfcData.getAggAuthClientCert()->GetCertificateInfo(params.aggAuthCertificateInfo, true);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CertObj::GetCertificateInfo", rc);
            return rc;
        }
    }

    // The completion event exists before the start parameters leave, so an agent that
    // reports the tunnel at once cannot signal before anyone listens.
    rc = createTunnelInitiationCompletionEvent();
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "createTunnelInitiationCompletionEvent()", rc);
        deleteTunnelInitiationCompletionEvent();
        return rc;
    }
    rc = m_agentIfc.SendStartParams(params);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "AgentIfc::SendStartParams", rc);
        deleteTunnelInitiationCompletionEvent();
        return rc;
    }

    // The event is signalled by each Connected or Disconnected report, and by a stop or
    // cancellation; the state read afterwards tells which.
    // The agent link's own mirror of the state is read, not the API core's: once the
    // application detaches the core answers "unknown", and a tunnel that came up just before
    // must not be taken for a failure (whose handling logs the agent's session out).
    long waitRc = 0;
    if (!isWaitReleased() && m_agentIfc.getCurrentState() != STATE_CONNECTED) {
        waitRc = m_tunnelInitEvent.wait(m_timings.tunnelWaitMs);
    }
    deleteTunnelInitiationCompletionEvent();
    if (waitRc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCEvent::WaitEvent", waitRc);
        return waitRc;
    }
    if (m_agentIfc.getCurrentState() != STATE_CONNECTED) {
        // A tunnel that did not come up fails the attempt; the caller logs the gateway
        // session out.
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Tunnel was not in connected state at the end if "
                                                 "initiateTunnel(), ignoring (handled elsewhere)");
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    return 0;
}

std::string ConnectMgr::getClientAuthCertHash()
{
    std::string hash;
    if (isAggAuthEnabled()) {
        long rc = 0;
        XmlHierarchicalMgr config(rc, m_aggAuth.getConfigStr(), false, true);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "XmlHierarchicalMgr::XmlHierarchicalMgr", rc);
            return {};
        }
        const XmlHierarchicalElement* base = config.getDescendant("vpn-base-config", "", "");
        if (base == nullptr) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Profile manifest not present");
            return {};
        }
        hash = base->getDescendantValue("client-cert-hash");
    } else if (m_connectIfcData.hasConfigCookie()) {
        CConfigCookie cookie;
        const long rc = cookie.ParseConfigCookie(m_connectIfcData.getConfigCookie());
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CConfigCookie::ParseConfigCookie", rc);
            return {};
        }
        hash = cookie.GetCfgCookieValue(KVN_CFG_COOKIE_CH);
    }
    return std::string(hash.c_str());
}
