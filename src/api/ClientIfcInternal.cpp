// The API core's lifecycle, requests and prompt exchange; see ClientIfcInternal.h.
#include "api/ClientIfcInternal.h"

#include "api/ApiRunnable.h"
#include "api/ApiThread.h"
#include "api/ApiVersion.h"
#include "api/EventMgr.h"
#include "api/ConnectMgrAdapter.h"
#include "api/IConnectMgr.h"
#include "api/NoticeRules.h"
#include "api/NullConnectMgr.h"
#include "api/OfferedPreferences.h"
#include "api/RequestRunner.h"
#include "api/SCEPIfc.h"
#include "api/SCEPIfcCoreHost.h"
#include "api/VPNStatsWriter.h"
#include "common/CAppLog.h"
#include "common/CLockOrderChecker.h"
#include "common/WipingAllocator.h"
#include "common/CExecutionContext.h"
#include "common/CStoragePath.h"
#include "common/CStringUtils.h"
#include "common/MsgCatalog.h"
#include "common/MsgWithArg.h"
#include "common/SysUtils.h"
#include "common/UITranslator.h"
#include "connect/CScriptingMgr.h"
#include "crypt/CFipsVerifier.h"
#include "crypt/COpensslUtility.h"
#include "ipc/AgentIfc.h"
#include "ipc/ApiIpc.h"
#include "ipc/CIpcMessage.h"
#include "ipc/ProxyIfc.h"
#include "net/URL.h"
#include "platform/CUserLookupScope.h"
#include "prefs/CMgmtTunnelUtil.h"
#include "prefs/CertificateEnrollment.h"
#include "prefs/HostInitSettings.h"
#include "prefs/KVNSaxParser.h"
#include "prefs/LocalQPPolicyInfo.h"
#include "prefs/PreferenceMgr.h"
#include "prefs/ProfileMgr.h"
#include "prefs/UserPreferences.h"
#include "vpnapi/ClientIfcBase.h"
#include "vpnapi/ConnectPromptInfo.h"
#include "vpnapi/Preference.h"
#include "vpnapi/PreferenceInfo.h"
#include "vpnapi/PromptEntry.h"
#include "vpnapi/VPNStats.h"

#include <curl/curl.h>
#include <malloc.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <list>
#include <optional>
#include <utility>
#include <vector>

namespace {
constexpr Logging::MessageID MID_KVNAPI_I_INITIALIZING_API_INTERNALS = 3025;
constexpr Logging::MessageID MID_KVNAPI_I_CONNECTION_REQUESTED = 3026;
constexpr Logging::MessageID MID_KVNAPI_E_EXECUTION_CONTEXT_LEAK = 3028;
constexpr Logging::MessageID MID_KVNAPI_I_DISMANTLED_API_INTERNALS = 3035;
constexpr Logging::MessageID MID_KVNAPI_I_NOTICE = 3021;

constexpr const char* NOT_READY = "Called when API service not ready.";
constexpr const char* UNTRUSTED_SERVERS_MARKER = "AllowUntrustedServers";
// Exit status of a program whose FIPS self-test failed at attach.
constexpr int FIPS_FAILURE_EXIT_CODE = 1;

std::atomic<ClientIfcInternal::ConnectMgrCreateFunction> s_createConnectMgr{nullptr};
std::atomic<unsigned short> s_agentPort{0};
// Set by tests before a core is built; read by Init on the application's thread.
CManualLock s_timingsLock{500, "ClientIfcInternal timings"};
std::unique_ptr<ApiIpcTimings> s_agentTimings;  // s_timingsLock
// "Cannot contact the VPN service" is shown once per process.
std::atomic<bool> s_agentAttachMessageShown{false};

// libcurl's free: the block may have held credentials, so it is wiped first.
void coreZeroingFree(void* block)
{
    if (block != nullptr) {
        volatile unsigned char* bytes = static_cast<unsigned char*>(block);
        const size_t size = malloc_usable_size(block);
        for (size_t i = 0; i < size; ++i) {
            bytes[i] = 0;
        }
    }
    std::free(block);
}

const char* connectReasonText(unsigned int reason)
{
    switch (reason) {
    case 0: return "by the VPN agent";
    case 1: return "because the auto connect on start preference is enabled";
    case 2: return "by the user";
    case 3: return "to establish a management VPN tunnel";
    default: return "for an unknown reason";
    }
}

const char* protocolText(ConnectProtocolType protocol)
{
    switch (static_cast<uint32_t>(protocol)) {
    case 1: return "SSL";
    case 2: return "IPsec";
    default: return "Unknown";
    }
}

// Whether a host text of a profile, read as a URL, carries a path after its host
// ("vpn.example.com/sales"); a lone "/" is none. A text without any "/" is not parsed, so
// display names with blanks log no parse failure.
bool hostTextHasPath(const std::string& text)
{
    if (text.find('/') == std::string::npos) {
        return false;
    }
    long rc = 0;
    const URL url(rc, text);
    const std::string path = url.m_location.substr(0, url.m_location.find_first_of("?#"));
    return rc == 0 && !path.empty() && path != "/";
}
}  // namespace

// Runs the connection manager's loop on the connect thread.
class ClientIfcInternal::ConnectRunnable final : public ApiRunnable
{
public:
    explicit ConnectRunnable(IConnectMgr& mgr) : m_mgr(mgr) {}
    void run() override { m_mgr.run(); }

private:
    IConnectMgr& m_mgr;
};

ClientIfcInternal::ConnectMgrCreateFunction
ClientIfcInternal::setConnectMgrCreateFunction(ConnectMgrCreateFunction create)
{
    return s_createConnectMgr.exchange(create);
}

IClientIfcInternal* ClientIfcInternal::create(ClientIfcBase& owner)
{
    return new ClientIfcInternal(&owner);
}

void ClientIfcInternal::setAgentPortOverride(unsigned short port)
{
    s_agentPort.store(port);
}

void ClientIfcInternal::setAgentTimingsOverride(const ApiIpcTimings* timings)
{
    CManualLockGuard guard(s_timingsLock);
    s_agentTimings = timings != nullptr ? std::make_unique<ApiIpcTimings>(*timings) : nullptr;
}

ClientIfcInternal::ClientIfcInternal(ClientIfcBase* owner)
    : m_owner(owner),
      m_pAppLog(std::make_unique<CAppLog>(m_appLogRc, "vmr_vpnapi", nullptr)),
      m_pPreferenceMgr(PreferenceMgr::acquireInstance())
{
    m_pScepHost = std::make_unique<SCEPIfcCoreHost>(*this);
    m_pSCEPIfc = std::make_shared<SCEPIfc>(*m_pScepHost);
}

ClientIfcInternal::~ClientIfcInternal()
{
    shutdownLinks();
    // The IPC thread reports into this object (states, notices) until it ends: it ends before
    // any member it may reach goes.
    if (m_pAgentIfc != nullptr) {
        m_pAgentIfc->endIpcThread();
    }
    if (CScriptingMgr* scripting = m_pScriptingMgr.exchange(nullptr)) scripting->releaseInstance();
    endEnrollment();
    m_pScepHost.reset();
    m_pAgentIfc.reset();
    m_pConnectMgr.reset();
    m_pConnectRunnable.reset();
    m_pEventMgr.reset();
    m_pConnectPromptInfo.reset();
    m_pPreferenceInfo.reset();
    m_pGivenPreferences.reset();
    {
        CManualLockGuard guard(m_ahsLock);
        m_ahsHosts.clear();
    }

    if (m_pApiContext != nullptr) {
        m_pApiContext->releaseInstance();
        m_pApiContext = nullptr;
        const int32_t count = CExecutionContext::GetAcquisitionCount(CExecutionContext::INSTANCE_ID_IPC_THREAD);
        if (count != 0) {
            CAppLog::LogMessage(MID_KVNAPI_E_EXECUTION_CONTEXT_LEAK, "API", count);
        }
    }
    if (m_pConnectMgrContext != nullptr) {
        m_pConnectMgrContext->releaseInstance();
        m_pConnectMgrContext = nullptr;
        const int32_t count =
            CExecutionContext::GetAcquisitionCount(CExecutionContext::INSTANCE_ID_CONNECT_THREAD);
        if (count != 0) {
            CAppLog::LogMessage(MID_KVNAPI_E_EXECUTION_CONTEXT_LEAK, "Connection Manager", count);
        }
    }
    if (m_pStoragePath != nullptr) {
        m_pStoragePath->releaseInstance();
        m_pStoragePath = nullptr;
    }
    curl_global_cleanup();
    if (m_pPreferenceMgr != nullptr && m_preferenceCallbackRegistered) {
        const long rc = m_pPreferenceMgr->RemovePreferenceUpdateCB(this);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::RemovePreferenceUpdateCB", rc);
        }
    }
    CAppLog::LogMessage(MID_KVNAPI_I_DISMANTLED_API_INTERNALS, "vpnapi", VPNAPI_VERSION, "");
    releasePreferenceMgr();
    m_pAppLog.reset();
}

void ClientIfcInternal::releasePreferenceMgr()
{
    if (m_pPreferenceMgr != nullptr) {
        m_pPreferenceMgr->releaseInstance();
        m_pPreferenceMgr = nullptr;
    }
}

void ClientIfcInternal::Init()
{
    // The storage paths, preference files and certificate stores set up here each look up
    // the same account; one answer serves them all for the length of the set-up.
    CUserLookupScope accountLookups;
    CAppLog::LogMessage(MID_KVNAPI_I_INITIALIZING_API_INTERNALS, "vpnapi", VPNAPI_VERSION, "");

    const CURLcode curlRc =
        curl_global_init_mem(CURL_GLOBAL_ALL, std::malloc, coreZeroingFree, std::realloc, strdup, std::calloc);
    if (curlRc != CURLE_OK) {
        CAppLog::LogReturnCode("Init", __FILE__, __LINE__, Logging::IMPORTANCE_ERROR, "::curl_global_init_mem",
                               static_cast<unsigned int>(curlRc), nullptr, "%s", curl_easy_strerror(curlRc));
    }
    COpensslUtility::InitOpenSSL(true);

    long rc = CExecutionContext::CreateMultitonInstance(m_pConnectMgrContext,
                                                        CExecutionContext::INSTANCE_ID_CONNECT_THREAD);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CExecutionContext::createMultitonInstance", rc);
    }
    rc = CExecutionContext::CreateMultitonInstance(m_pApiContext, CExecutionContext::INSTANCE_ID_IPC_THREAD);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CExecutionContext::createMultitonInstance", rc);
    }
    rc = CStoragePath::CreateSingletonInstance(m_pStoragePath, std::string());
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CStoragePath::CreateSingletonInstance", rc);
    }

    {
        UITranslator translator;
        ConnectLockGuard guard(*this);
        m_pConnectPromptInfo = std::make_unique<ConnectPromptInfo>(translator.translate(UITranslator::Connect));
    }
    m_pEventMgr = std::make_unique<EventMgr>(m_owner);

    if (m_pPreferenceMgr != nullptr) {
        rc = m_pPreferenceMgr->AddPreferenceUpdateCB(this);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::AddPreferenceUpdateCB", rc);
            releasePreferenceMgr();
        } else {
            m_preferenceCallbackRegistered = true;
            rc = m_pPreferenceMgr->reloadLocalPolicy();
            if (rc != 0) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::reloadLocalPolicy", rc);
                m_pPreferenceMgr->RemovePreferenceUpdateCB(this);
                m_preferenceCallbackRegistered = false;
                releasePreferenceMgr();
            }
        }
    } else {
        rc = PreferenceMgr::createSingletonInstance(m_pPreferenceMgr, false, this, VPN_TUNNEL_SCOPE_USER, true,
                                                    std::weak_ptr<IProfilesCB>());
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::createSingletonInstance", rc);
            m_pPreferenceMgr = nullptr;
        } else {
            m_preferenceCallbackRegistered = true;
            rc = m_pPreferenceMgr->loadPreferences("", "", false, VPN_TUNNEL_SCOPE_USER);
            if (rc != 0) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::loadPreferences", rc);
                m_pPreferenceMgr->RemovePreferenceUpdateCB(this);
                m_preferenceCallbackRegistered = false;
                releasePreferenceMgr();
            }
        }
    }

    if (m_pPreferenceMgr != nullptr) {
        LocalQPPolicyInfo policy;
        rc = m_pPreferenceMgr->getLocalPolicyInfo(policy);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getLocalPolicyInfo", rc);
        }
        if (policy.UseFIPSMode()) {
            setOperatingMode(OM_FIPS);
        }
        if (policy.StrictCertTrustMode()) {
            setOperatingMode(OM_STRICT_CERT_TRUST);
        }
    }

    ApiIpcTimings timings;
    {
        CManualLockGuard guard(s_timingsLock);
        if (s_agentTimings != nullptr) {
            timings = *s_agentTimings;
        }
    }
    m_pAgentIfc = std::make_unique<AgentIfc>(this, timings, s_agentPort.load());
    ConnectMgrCreateFunction createConnectMgr = s_createConnectMgr.load();
    if (createConnectMgr == nullptr) {
        createConnectMgr = &ConnectMgrAdapter::create;
    }
    if (createConnectMgr != nullptr && m_owner != nullptr) {
        m_pConnectMgr.reset(createConnectMgr(*m_owner, *m_pAgentIfc));
    }
    if (m_pConnectMgr == nullptr) {
        m_pConnectMgr = std::make_unique<NullConnectMgr>();
    }

    if (m_pPreferenceMgr != nullptr) {
        applyUntrustedServersMarker();
    }
}

// The marker lowers server-certificate blocking once: only where the local policy does not
// demand strict certificate trust and no stored policy controls the preference. It is
// deleted in every case.
void ClientIfcInternal::applyUntrustedServersMarker()
{
    if (m_pStoragePath == nullptr) {
        return;
    }
    const std::string path =
        m_pStoragePath->GetPreferencePath(true, PREFERENCE_SUBPATH_VPN, "", false) + UNTRUSTED_SERVERS_MARKER;
    // In a set-user-id install the marker is looked at and removed as the user: through a
    // link of the user's, root would remove what only root may reach.
    struct stat info {};
    {
        std::optional<CThreadFileIdentity> asUser;
        if (!UserPreferences::ActAsStartingUser(asUser) || ::lstat(path.c_str(), &info) != 0) {
            return;
        }
    }
    if (isOperatingMode(OM_STRICT_CERT_TRUST)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING,
                      "Ignoring %s: the local policy demands strict certificate trust.", UNTRUSTED_SERVERS_MARKER);
    } else if (!m_pPreferenceMgr->IsPrefStoredControllablePref(BlockUntrustedServers)) {
        const long rc = m_pPreferenceMgr->updatePreference(BlockUntrustedServers, "false", false);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::updatePreference", rc);
        } else {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING,
                          "%s is present: blocking of untrusted servers has been turned off.",
                          UNTRUSTED_SERVERS_MARKER);
            const long saveRc = m_pPreferenceMgr->savePreferences(UserPreferenceScope);
            if (saveRc != 0) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::savePreferences", saveRc);
            }
        }
    }
    std::optional<CThreadFileIdentity> asUser;
    if (!UserPreferences::ActAsStartingUser(asUser)) {
        return;
    }
    const int err = unlink_file(path.c_str());
    if (err != 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "unlink_file failed for %s: %s", path.c_str(), std::strerror(err));
    }
}

// Reads a preference; false (logged) when it cannot be read.
bool ClientIfcInternal::readPreference(PreferenceId id, const char* name, std::string& value)
{
    if (m_pPreferenceMgr == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to read the preference %s: no preference manager", name);
        return false;
    }
    const long rc = m_pPreferenceMgr->getPreferenceValue(id, value);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getPreferenceValue", rc, "%s", name);
        return false;
    }
    return true;
}

bool ClientIfcInternal::attach(ClientType type, bool requestFullCapabilities, bool suppressAutoConnect,
                               bool noProbe)
{
    auto refuse = [](Logging::DebugImportance importance, const char* text) {
        CAppLog::LogDebugMessage("attach", __FILE__, __LINE__, importance, "%s", text);
        return false;
    };
    m_requestedFullCapabilities.store(requestFullCapabilities);
    if (m_pApiContext == nullptr) {
        return refuse(Logging::IMPORTANCE_ERROR, "API does not have an execution context instance");
    }
    if (m_pStoragePath == nullptr) {
        return refuse(Logging::IMPORTANCE_ERROR, "API could not create a StoragePath instance");
    }
    bool management = false;
    switch (type) {
    case ClientType_GUI:
        setOperatingMode(OM_GUI);
        break;
    case ClientType_GUI_SBL:
        setOperatingMode(OM_GUI);
        setOperatingMode(OM_START_BEFORE_LOGON);
        break;
    case ClientType_CLI:
        setOperatingMode(OM_CLI);
        break;
    case ClientType_MGMT:
        if (requestFullCapabilities) {
            return refuse(Logging::IMPORTANCE_ERROR, "Full capabilities not allowed for mananagement tunnel client");
        }
        setOperatingMode(OM_MGMT_TUNNEL_CLIENT);
        management = true;
        break;
    default:
        CAppLog::LogDebugMessage("attach", __FILE__, __LINE__, Logging::IMPORTANCE_ERROR,
                                 "Unsupported client type - %u", static_cast<unsigned int>(type));
        return false;
    }
    if (m_pEventMgr == nullptr || m_pEventMgr->isShutdown()) {
        return refuse(Logging::IMPORTANCE_ERROR, "Improper use of API. Attach may not be called after detach.");
    }
    {
        CManualLockGuard guard(m_standaloneLock);
        if (!m_interfaceMarker.empty()) {
            return refuse(Logging::IMPORTANCE_ERROR,
                          "Improper use of API. ClientIfc is the intended interface to the API.");
        }
    }
    if (m_pAgentIfc->isConnectedToAgent()) {
        CAppLog::LogDebugMessage("attach", __FILE__, __LINE__, Logging::IMPORTANCE_WARNING,
                                 "Programming error: Attach already called.");
    } else if (!noProbe && m_owner != nullptr) {
        // An application that keeps the default EventAvailable switches to the non-event
        // model here.
        m_owner->EventAvailable();
    }
    if (m_pPreferenceMgr == nullptr) {
        notice("Failed to load preferences.", MSG_ERROR, false, false, false, false);
        return false;
    }
    if (isOperatingMode(OM_MGMT_TUNNEL_CLIENT)) {
        const long rc = m_pPreferenceMgr->loadPreferences("", PreferenceMgr::MGMT_TUNNEL_PROFILE, false,
                                                          VPN_TUNNEL_SCOPE_MANAGEMENT);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::loadPreferences", rc);
            return false;
        }
    }
    attachScriptingMgr();

    // A service-disable value that cannot be read keeps the service disabled: the policy
    // never opens up because its file is unreadable.
    unsetOperatingMode(OM_SERVICE_DISABLED);
    if (PreferenceBase::isValidPreference(ServiceDisable)) {
        std::string value;
        const bool read = readPreference(ServiceDisable, "ServiceDisable", value);
        if (!read || value == PreferenceBase::PreferenceEnabled) {
            setOperatingMode(OM_SERVICE_DISABLED);
            CAppLog::LogDebugMessage("attach", __FILE__, __LINE__, Logging::IMPORTANCE_INFO,
                                     "VPN has been set to disabled");
            return false;
        }
    }
    {
        std::string value;
        const bool read = readPreference(AllowManualHostInput, "AllowManualHostInput", value);
        unsetOperatingMode(OM_MANUAL_HOST_INPUT);
        if (read && value == PreferenceBase::PreferenceEnabled) {
            setOperatingMode(OM_MANUAL_HOST_INPUT);
        }
    }

    if (m_pAgentIfc->AgentAttach(requestFullCapabilities, management)) {
        CAppLog::LogDebugMessage("attach", __FILE__, __LINE__, Logging::IMPORTANCE_INFO,
                                 "Client[%u] successfully attached to Agent.", static_cast<unsigned int>(type));
    } else {
        CAppLog::LogDebugMessage("attach", __FILE__, __LINE__, Logging::IMPORTANCE_ERROR,
                                 "Client[%u] failed to attach to Agent.", static_cast<unsigned int>(type));
    }

    if (isUsingEventModel()) {
        if (m_pConnectThread == nullptr) {
            m_pConnectRunnable = std::make_unique<ConnectRunnable>(*m_pConnectMgr);
            m_pConnectThread = std::make_unique<ApiThread>(m_pConnectRunnable.get());
            if (!m_pConnectThread->StartThread()) {
                CAppLog::LogDebugMessage("attach", __FILE__, __LINE__, Logging::IMPORTANCE_ERROR,
                                         "Failed to start the connect thread.");
                m_pConnectThread.reset();
                return false;
            }
            const long rc = m_pConnectMgr->WaitForConnectThreadToStart();
            if (rc != 0) {
                CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::WaitForConnectThreadToStart", rc);
                return false;
            }
        }
    }

    if (isOperatingMode(OM_FIPS)) {
        CFipsVerifier verifier;
        const long rc = verifier.EnableFips();
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CFipsVerifier::EnableFips", rc);
            const std::string text = MsgCatalog::translate(CFipsVerifier::MapStatusToString(rc));
            if (m_owner != nullptr) {
                // Direct calls: the queue may not deliver before the program must end.
                m_owner->NoticeCB(text, MSG_ERROR, false);
                m_owner->ExitNoticeCB(text, FIPS_FAILURE_EXIT_CODE);
            }
            return false;
        }
    }
    CFipsVerifier::SetStrict(isOperatingMode(OM_STRICT_CERT_TRUST));

    m_pEventMgr->setServiceReady();
    m_pEventMgr->setAttached();

    handleAHSPreferences(4);

    if (isOperatingMode(OM_AUTOMATIC_HEADEND_SELECTION)) {
        return true;
    }
    if (autoConnectIfEnabled(suppressAutoConnect)) {
        return true;
    }
    CAppLog::LogDebugMessage("attach", __FILE__, __LINE__, Logging::IMPORTANCE_ERROR, "autoConnectIfEnabled() failed");
    return !isOperatingMode(OM_MGMT_TUNNEL_CLIENT);
}

bool ClientIfcInternal::autoConnectIfEnabled(bool suppressAutoConnect)
{
    if (m_pAgentIfc == nullptr || m_pAgentIfc->isTerminateRequestPending()) {
        return true;
    }
    const bool agentRequest = m_pAgentIfc->isConnectRequestPending();
    m_autoConnectInProgress.store(false);
    const bool forced = agentRequest || isOperatingMode(OM_MGMT_TUNNEL_CLIENT) || isAutoConnectPostAHS();
    if (getCurrentState() != DISCONNECTED) {
        return true;
    }
    if (suppressAutoConnect && !forced) {
        return true;
    }
    if (!forced) {
        // An unreadable value starts nothing (logged by the read).
        std::string value;
        if (!readPreference(AutoConnectOnStart, "AutoConnectOnStart", value) ||
            value != PreferenceBase::PreferenceEnabled) {
            return true;
        }
    }
    m_autoConnectInProgress.store(true);
    const std::string host = getDefaultHostName();
    if (m_pPreferenceMgr != nullptr) {
        const long rc = m_pPreferenceMgr->loadPreferencesForHost(host, static_cast<VPN_TUNNEL_SCOPE>(getVpnTunnelScope()));
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "Preferencemgr::loadPreferencesForHost", rc);
        }
    }
    const unsigned int reason = agentRequest ? 0 : (isOperatingMode(OM_MGMT_TUNNEL_CLIENT) ? 3 : 1);
    const bool accepted = connect(host, reason);
    m_pAgentIfc->setConnectRequestPending(false);
    m_autoConnectInProgress.store(false);
    if (!accepted) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Connection attempt failed.");
        return false;
    }
    return true;
}

bool ClientIfcInternal::isAutoConnectPostAHS()
{
    CManualLockGuard guard(m_ahsLock);
    return m_connectAfterAhs;
}

void ClientIfcInternal::shutdownLinks()
{
    if (m_pEventMgr != nullptr) {
        // A callback under way may be running the attempt (without the event model UserSubmit
        // inside UserPromptCB runs the login there) and wait for a banner answer or a gateway
        // that holds the reply: its waits end before the barrier waits for that callback.
        m_pEventMgr->setShutdown([this] {
            if (m_pConnectMgr != nullptr) {
                m_pConnectMgr->releaseWaits();
            }
        });
    }
    CAppLog::LogDebugMessage("detach", __FILE__, __LINE__, Logging::IMPORTANCE_INFO, "Shutting down vpnapi");
    // A selection run reports into the agent link and the connection manager: it ends first.
    retireSelectionRun();
    if (m_pAgentIfc != nullptr) {
        m_pAgentIfc->AgentDetach();
    }
    if (m_pConnectMgr != nullptr) {
        m_pConnectMgr->stopEventLoop();
    }
    if (m_pConnectThread != nullptr) {
        m_pConnectThread->JoinThread();
        m_pConnectThread.reset();
    }
    // Last: the waits of a request it runs were released above.
    stopRequestThread();
}

void ClientIfcInternal::stopRequestThread()
{
    std::unique_ptr<ApiThread> thread;
    {
        std::lock_guard<std::mutex> guard(m_requestThreadLock);
        if (m_pRequestRunner == nullptr) {
            return;
        }
        m_pRequestRunner->stop();
        if (!m_pRequestRunner->isRequestThread()) {
            thread = std::move(m_pRequestThread);
        }
    }
    if (thread != nullptr) {
        thread->JoinThread();
    }
}

void ClientIfcInternal::detach()
{
    shutdownLinks();
}

bool ClientIfcInternal::hasFullCapabilities()
{
    {
        CManualLockGuard guard(m_standaloneLock);
        if (m_interfaceMarker == "Unknown" && m_standalone) {
            m_interfaceMarker.clear();
            return true;
        }
    }
    // A detached core reaches no agent, whatever the link negotiated before.
    return !isEventShutdown() && m_pAgentIfc != nullptr && m_pAgentIfc->isFullAgentConnection();
}

bool ClientIfcInternal::isConnectedToAgent()
{
    return !isEventShutdown() && m_pAgentIfc != nullptr && m_pAgentIfc->isConnectedToAgent();
}

bool ClientIfcInternal::hasMgmtCapabilities()
{
    return m_pAgentIfc != nullptr && m_pAgentIfc->isMgmtAgentConnection();
}

bool ClientIfcInternal::hasConnectCapabilities()
{
    return hasFullCapabilities() || hasMgmtCapabilities();
}

bool ClientIfcInternal::isOperatingMode(OperatingMode mode)
{
    CManualLockGuard guard(m_modeLock);
    return (m_operatingMode & mode) != 0;
}

void ClientIfcInternal::setOperatingMode(OperatingMode mode)
{
    CManualLockGuard guard(m_modeLock);
    m_operatingMode |= mode;
}

void ClientIfcInternal::unsetOperatingMode(OperatingMode mode)
{
    CManualLockGuard guard(m_modeLock);
    m_operatingMode &= ~static_cast<uint32_t>(mode);
}

unsigned int ClientIfcInternal::getVpnTunnelScope()
{
    return isOperatingMode(OM_MGMT_TUNNEL_CLIENT) ? 1 : 0;
}

void ClientIfcInternal::setStandaloneConnection(bool standalone)
{
    CManualLockGuard guard(m_standaloneLock);
    m_standalone = standalone;
}

bool ClientIfcInternal::isStandaloneConnection()
{
    CManualLockGuard guard(m_standaloneLock);
    return m_standalone;
}

bool ClientIfcInternal::isEventShutdown()
{
    return m_pEventMgr == nullptr || m_pEventMgr->isShutdown();
}

bool ClientIfcInternal::isVPNServiceReady()
{
    return m_pEventMgr != nullptr && m_pEventMgr->isAttached();
}

namespace {
// How many deliveries this thread defers, and the core whose delivery waits for the end of
// the outermost deferral (non-event model).
thread_local int t_deliveryDeferralDepth = 0;
thread_local ClientIfcInternal* t_deferredDelivery = nullptr;
}  // namespace

ClientIfcInternal::DeliveryDeferral::DeliveryDeferral()
{
    ++t_deliveryDeferralDepth;
}

ClientIfcInternal::DeliveryDeferral::~DeliveryDeferral()
{
    if (--t_deliveryDeferralDepth == 0 && t_deferredDelivery != nullptr) {
        std::exchange(t_deferredDelivery, nullptr)->EventAvailable();
    }
}

// The deferral member outlives the body: the lock is released before a deferred delivery runs.
ClientIfcInternal::ConnectLockGuard::ConnectLockGuard(ClientIfcInternal& core) : m_core(core)
{
    m_core.m_connectLock.Lock();
}

ClientIfcInternal::ConnectLockGuard::~ConnectLockGuard()
{
    m_core.m_connectLock.Unlock();
}

ClientIfcInternal::ConnectStartingScope::ConnectStartingScope(ClientIfcInternal& core) : m_core(core)
{
    m_core.m_connectStarting = true;
}

ClientIfcInternal::ConnectStartingScope::~ConnectStartingScope()
{
    const ConnectLockGuard guard(m_core);
    m_core.m_connectStarting = false;
}

bool ClientIfcInternal::mustNotWaitHere()
{
    if (m_pAgentIfc != nullptr && m_pAgentIfc->isIpcThread()) {
        return true;
    }
    return ApiThread::IsApiThread() && m_pEventMgr != nullptr && m_pEventMgr->isCalloutThread();
}

bool ClientIfcInternal::handOffFromLibraryThread(const char* name, std::function<void()> request)
{
    if (isUsingEventModel() || !mustNotWaitHere()) {
        return false;
    }
    if (!postToRequestThread(name, std::move(request))) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to start the request thread; %s runs here.", name);
        return false;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "%s made on a library thread: handed to the request thread.", name);
    return true;
}

bool ClientIfcInternal::runOnRequestThread(const char* name, std::function<void()> work)
{
    if (isEventShutdown()) {
        return false;
    }
    return postToRequestThread(name, [work = std::move(work)] {
        const DeliveryDeferral deferral;
        work();
    });
}

bool ClientIfcInternal::postToRequestThread(const char* name, std::function<void()> request)
{
    std::lock_guard<std::mutex> guard(m_requestThreadLock);
    if (m_pRequestRunner == nullptr) {
        m_pRequestRunner = std::make_unique<RequestRunner>();
    }
    if (m_pRequestThread == nullptr) {
        auto thread = std::make_unique<ApiThread>(m_pRequestRunner.get());
        if (!thread->StartThread()) {
            return false;
        }
        m_pRequestThread = std::move(thread);
    }
    // A stopped thread drops (and logs) what it is given: the core is going away.
    (void)m_pRequestRunner->post(name, std::move(request));
    return true;
}

void ClientIfcInternal::deliverQuestionAtOnce()
{
    // With the event model the application pumps.
    if (isUsingEventModel() || isEventShutdown()) {
        return;
    }
    if (t_deferredDelivery == this) {
        t_deferredDelivery = nullptr;
    }
    // Also when this thread is inside a callback of its own delivery run (an answer given in
    // UserPromptCB runs the login): that run could deliver only after the wait.
    m_pEventMgr->ProcessEventsNested();
}

void ClientIfcInternal::EventAvailable()
{
    if (isEventShutdown()) {
        return;
    }
    if (m_eventModel.exchange(false)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "The API is operating in non event model mode.");
    }
    if (isEventShutdown()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "%s", NOT_READY);
        return;
    }
    if (t_deliveryDeferralDepth > 0) {
        t_deferredDelivery = this;
        return;
    }
    m_pEventMgr->ProcessEvents();
}

void ClientIfcInternal::ProcessEvents()
{
    // No core lock is taken here: callbacks run inside and may call any request.
    if (isEventShutdown()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "%s", NOT_READY);
        return;
    }
    m_pEventMgr->ProcessEvents();
}

AgentIfc* ClientIfcInternal::getAgentIfc(bool quiet)
{
    if (!quiet && m_pAgentIfc != nullptr && !m_pAgentIfc->isConnectedToAgent()) {
        displayAgentAttachMessage();
    }
    return m_pAgentIfc.get();
}

void ClientIfcInternal::displayAgentAttachMessage()
{
    if (!s_agentAttachMessageShown.exchange(true)) {
        notice("Unable to proceed.\nCannot contact the VPN service.", MSG_ERROR, true, false, false, false);
    }
}

std::shared_ptr<ProfileMgr> ClientIfcInternal::getProfileMgr()
{
    std::shared_ptr<ProfileMgr> profiles;
    const long rc = m_pPreferenceMgr != nullptr ? m_pPreferenceMgr->getProfileMgr(profiles)
                                                : GLOBAL_ERROR_RESOURCE_NOT_AVAILABLE;
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getProfileMgr", rc);
        notice("Unable to proceed. Unexpected error occurred.", MSG_ERROR, false, false, false, false);
    }
    return profiles;
}

std::shared_ptr<UserPreferences> ClientIfcInternal::getUserPreferences()
{
    std::shared_ptr<UserPreferences> prefs;
    const long rc = m_pPreferenceMgr != nullptr ? m_pPreferenceMgr->getParsedPreferenceFile(UserPreferenceScope, prefs)
                                                : GLOBAL_ERROR_RESOURCE_NOT_AVAILABLE;
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getParsedPreferenceFile", rc);
        notice("Unable to proceed. Unexpected error occurred.", MSG_ERROR, false, false, false, false);
    }
    return prefs;
}

// ---- Requests ----

bool ClientIfcInternal::isConnected(bool quiet)
{
    if (!isVPNServiceReady()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "%s", NOT_READY);
        return false;
    }
    AgentIfc* agent = getAgentIfc(quiet);
    return agent != nullptr && agent->isTunnelActive();
}

std::list<std::string> ClientIfcInternal::getHostNames()
{
    std::shared_ptr<ProfileMgr> profiles = getProfileMgr();
    if (profiles == nullptr) {
        return std::list<std::string>();
    }
    // A list that lacks a profile's hosts comes with the reason, each time it is asked for:
    // otherwise the user sees only hosts missing, or no host at all.
    for (const std::string& path : profiles->getOversizedProfiles()) {
        MsgWithArg tooLarge("The profile %1$s is larger than %2$s MiB and was not read: its hosts are not listed.");
        tooLarge.addArgument(path);
        tooLarge.addArgument(std::to_string(KVNSaxParser::MAX_DOCUMENT_BYTES / (1024 * 1024)));
        if (isVPNServiceReady()) {
            notice(tooLarge, MSG_ERROR, false, false, false, false);
        } else if (m_owner != nullptr) {
            // A direct call: the queue delivers nothing before attach, and an application
            // may ask for the hosts without ever attaching (the command-line program does).
            std::string text;
            MsgCatalog::getMessage(tooLarge, text, true);
            CAppLog::LogMessage(3021, NoticeRules::getNoticeTypeText(MSG_ERROR).c_str(), text.c_str());
            CLockOrderChecker::CallingOut("ClientIfcBase::NoticeCB");
            m_owner->NoticeCB(text, MSG_ERROR, false);
        }
    }
    return profiles->getHosts();
}

std::string ClientIfcInternal::getDefaultHostName()
{
    if (isOperatingMode(OM_MGMT_TUNNEL_CLIENT)) {
        return getMgmtTunnelHostname();
    }
    std::string host;
    if (isOperatingMode(OM_AUTOMATIC_HEADEND_SELECTION)) {
        CManualLockGuard guard(m_ahsLock);
        if (!m_ahsHosts.empty()) {
            host = m_ahsHosts.front();
        }
    }
    if (host.empty()) {
        std::shared_ptr<UserPreferences> prefs = getUserPreferences();
        if (prefs != nullptr) {
            host = prefs->getDefaultHostName();
        }
    }
    if (host.empty()) {
        std::shared_ptr<ProfileMgr> profiles = getProfileMgr();
        if (profiles != nullptr) {
            const std::list<std::string> hosts = profiles->getHosts();
            if (!hosts.empty()) {
                host = hosts.front();
            }
        }
    }
    return host;
}

void ClientIfcInternal::setDefaultHost(const std::string& host)
{
    if (isOperatingMode(OM_MGMT_TUNNEL_CLIENT)) {
        return;
    }
    std::shared_ptr<UserPreferences> prefs = getUserPreferences();
    std::shared_ptr<ProfileMgr> profiles = getProfileMgr();
    if (prefs == nullptr) {
        return;
    }
    const std::list<std::string> hosts = profiles != nullptr ? profiles->getHosts() : std::list<std::string>();
    if (hosts.empty()) {
        prefs->setDefaultHostName(host);
        return;
    }
    const std::string wanted = CStringUtils::toLower(host);
    for (const std::string& name : hosts) {
        const std::string lowerName = CStringUtils::toLower(name);
        if (wanted == lowerName || wanted == CStringUtils::toLower(profiles->GetHostAddressFromName(lowerName))) {
            prefs->setDefaultHostName(name);
            return;
        }
    }
}

std::string ClientIfcInternal::getMgmtTunnelHostname()
{
    std::shared_ptr<ProfileMgr> profiles = getProfileMgr();
    if (profiles == nullptr) {
        return "";
    }
    // The accepted entries in load order, each followed by its backup and load-balancing
    // servers. An entry without a name is passed over: the connect is given the name.
    for (const HostProfile& entry : profiles->getHostProfileList()) {
        const std::string name = entry.getHostName();
        if (!name.empty() &&
            (!entry.getUserGroup().empty() || hostTextHasPath(name) || hostTextHasPath(entry.getHostAddress()))) {
            return name;
        }
    }
    return "";
}

void ClientIfcInternal::refuseConnectWithState()
{
    const VPNState current = getCurrentState();
    if ((current != DISCONNECTED && current != STATE_UNKNOWN) || m_pConnectMgr->isConnectRequestActive()) {
        // What the application was told stands: the running attempt owns the state.
        return;
    }
    reportState(DISCONNECTED, current, VPNSS_NORMAL, false, false, false, true);
}

bool ClientIfcInternal::connect(std::string host, unsigned int reason)
{
    // Who asked is read now: the request thread runs a handed request after the asker has
    // moved on (the agent link clears its request mark once this returns).
    const ConnectOrigin origin{m_pAgentIfc != nullptr && m_pAgentIfc->isConnectRequestPending(),
                               m_autoConnectInProgress.load()};
    // Taken: a refusal comes later, as a notice and a state, like the attempt's end.
    if (handOffFromLibraryThread("connect", [this, host, reason, origin] { connectAs(host, reason, origin); })) {
        return true;
    }
    return connectAs(std::move(host), reason, origin);
}

bool ClientIfcInternal::connectAs(std::string host, unsigned int reason, ConnectOrigin origin)
{
    // The checks and the set-up hold the connect lock; the request itself does not: in the
    // non-event model the connection manager runs the gateway dialogue and the tunnel
    // hand-over on this thread, and the agent link's report of the tunnel takes the lock.
    const DeliveryDeferral deferral;
    std::optional<ConnectLockGuard> guard(std::in_place, *this);
    m_lastVpnError = VPNERR_NONE;
    const char* reasonText = connectReasonText(reason);
    unsetOperatingMode(OM_SUPPRESS_CONNECTION_ERROR_POPUPS);
    const bool agentAsked = origin.agentAsked;

    std::shared_ptr<ProfileMgr> profiles = getProfileMgr();
    // A text that names no profile host is trimmed; a host of blanks only is refused like
    // an empty one.
    if (!host.empty() && (profiles == nullptr || profiles->getProfileNameFromHost(host).empty())) {
        host = CStringUtils::removeLeadingAndTrailingWhitespaces(host);
    }
    if (host.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Attempt to connect to empty host.");
        notice("Please enter a secure gateway to connect to.", MSG_ERROR, false, false, false, false);
        refuseConnectWithState();
        return false;
    }
    if (!isVPNServiceReady()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "%s", NOT_READY);
        refuseConnectWithState();
        return false;
    }
    ApiIpc* ipc = m_pAgentIfc->getApiIpc();
    if ((!hasFullCapabilities() && !m_pAgentIfc->isMgmtAgentConnection()) || ipc == nullptr ||
        !ipc->IsIpcConnected()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Connect button - no connect");
        notifyNoConnect();
        refuseConnectWithState();
        return false;
    }
    if (m_connectStarting || m_pConnectMgr->isConnectRequestActive()) {
        if (!agentAsked) {
            notice("Connect already in progress. Please wait.", MSG_ERROR, false, false, false, false);
        }
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Another connection request is active.");
        m_pEventMgr->setActiveHost(m_pConnectMgr->getConnectHost());
        return false;
    }
    if (reason == 0 || reason == 1) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Connection initiated by agent; sending SHOWCONNECTING hint to UI.");
        setWMHint(SHOWCONNECTING, WMHR_API);
    }
    if (!m_pAgentIfc->isConnectedToAgent()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING,
                      "Connection attempt failed because the API is not connected to the VPN service.");
        notice("VPN Service not available.", MSG_WARNING, false, false, false, false);
        refuseConnectWithState();
        return false;
    }
    if (m_pAgentIfc->isAgentRequestPending()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Connect requested while agent is processing a connect request.");
        notice("Agent is processing a connect request. Please wait.", MSG_INFO, false, false, false, false);
        return false;
    }
    if (isOperatingMode(OM_AUTOMATIC_HEADEND_SELECTION)) {
        if (IsAHSCachingRestricted() && !isAutoConnectPostAHS()) {
            startAHS(0, ProxyIfc(PROXY_TYPE_BASIC, false));
            refuseConnectWithState();
            return false;
        }
        host = getDefaultHostName();
    }
    if (isOperatingMode(OM_ALWAYS_ON)) {
        // Only the profile's hosts may be reached. A text that does not parse, or has a path
        // that no profile lists, is compared as a whole.
        bool allowed = false;
        if (profiles != nullptr) {
            long rc = 0;
            URL url(rc, host);
            if (rc != 0) {
                CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to parse URL '%s'.", URL::Redacted(host).c_str());
            }
            const bool wholeText =
                rc != 0 || (host.find('/') != std::string::npos && !profiles->IsHostInProfile(url));
            allowed = wholeText ? !profiles->getProfileNameFromHost(host).empty() : profiles->IsHostInProfile(url);
        }
        if (!allowed) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING,
                          "Always-On enabled: SG '%s' not found in the profile, connection not allowed.",
                          URL::Redacted(host).c_str());
            notice("Connections to this secure gateway are not permitted.", MSG_INFO, false, false, false, false);
            refuseConnectWithState();
            return false;
        }
    }

    m_suppressErrorPopups = agentAsked || origin.autoConnect;
    const ConnectProtocolType protocol =
        profiles != nullptr ? profiles->getProtocolType(host) : static_cast<ConnectProtocolType>(0);
    deliverActiveHost(host, protocol, false);
    CAppLog::LogMessage(MID_KVNAPI_I_CONNECTION_REQUESTED, protocolText(protocol), URL::Redacted(host).c_str(),
                        reasonText);
    bool requested = false;
    {
        const ConnectStartingScope starting(*this);
        guard.reset();
        requested = m_pConnectMgr->connectRequest(host, isUsingEventModel(), true);
    }
    if (requested) {
        return true;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "ConnectMgr::connectRequest failed");
    const VPNState current = getCurrentState();
    if (current != DISCONNECTED && current != STATE_UNKNOWN) {
        // The agent is not disconnected: its tunnel is up, or it serves another client's
        // attempt. The user is told why nothing happens; nothing of it is touched.
        MsgWithArg refusal("Current state: %1$s. A new connection will not be initiated.");
        refusal.addArgument(getStateText());
        notice(refusal, MSG_ERROR, false, false, false, false);
        return false;
    }
    refuseConnectWithState();
    return false;
}

bool ClientIfcInternal::setNewTunnelGroup(const std::string& group)
{
    if (handOffFromLibraryThread("setNewTunnelGroup", [this, group] { setNewTunnelGroup(group); })) {
        return true;
    }
    const DeliveryDeferral deferral;
    std::optional<ConnectLockGuard> guard(std::in_place, *this);
    if (m_pConnectMgr->isAggAuthEnabled()) {
        if (!isVPNServiceReady()) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "called when API service not ready\n");
            return false;
        }
        ApiIpc* ipc = m_pAgentIfc->getApiIpc();
        if ((!hasFullCapabilities() && !m_pAgentIfc->isMgmtAgentConnection()) || ipc == nullptr ||
            !ipc->IsIpcConnected()) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Tunnel group selection - no connect");
            notifyNoConnect();
            return false;
        }
        if (isOperatingMode(OM_ALWAYS_ON)) {
            const std::string host = m_pConnectMgr->getConnectHost();
            long rc = 0;
            URL url(rc, host);
            std::shared_ptr<ProfileMgr> profiles = getProfileMgr();
            if (rc != 0 || profiles == nullptr || !profiles->IsHostInProfile(url)) {
                CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING,
                              "Always-On enabled: SG '%s' not found in the profile, connection not allowed.",
                              URL::Redacted(host).c_str());
                notice("Connections to this secure gateway are not permitted.", MSG_INFO, false, false, false, false);
                return false;
            }
        }
        // The change may start the dialogue again on this thread (non-event model).
        guard.reset();
        const long rc = m_pConnectMgr->setNewTunnelGroup(group);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::setNewTunnelGroup", rc);
            return false;
        }
        return true;
    }
    std::shared_ptr<ConnectPromptInfo> pending =
        m_pEventMgr != nullptr ? m_pEventMgr->getPendingConnectPromptInfo() : nullptr;
    if (pending == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "setNewTunnelGroup failed: NULL ConnectPromptInfo");
        return false;
    }
    ConnectPromptInfo copy(*pending);
    if (!copy.setTunnelGroup(group)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "ConnectPromptInfo::setTunnelGroup failed");
        return false;
    }
    setUserPrompt(copy);
    return true;
}

void ClientIfcInternal::disconnect()
{
    if (!isVPNServiceReady()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "%s", NOT_READY);
        return;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Disconnect requested.");
    const long rc = m_pConnectMgr->Disconnect();
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "ConnectMgr::Disconnect", rc);
    }
    AgentIfc* agent = getAgentIfc(false);
    // No lock across the report: a Disconnected may end the attempt on this thread (non-event
    // model), which can wait for the user. setState orders the report against the agent's.
    const DeliveryDeferral deferral;
    if (agent != nullptr && agent->disconnect()) {
        const VPNState current = getCurrentState();
        setState(current == DISCONNECTED ? DISCONNECTED : DISCONNECTING, current, VPNSS_NORMAL, true, false, false);
        return;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "VPN disconnect request failed.");
    notice("VPN disconnect request failed.", MSG_ERROR, false, false, false, false);
}

void ClientIfcInternal::cancel()
{
    if (!isVPNServiceReady()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "%s", NOT_READY);
        return;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Cancel requested.");
    const long rc = m_pConnectMgr->cancelUserAuth(isUsingEventModel());
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "ConnectMgr::cancelUserAuth", rc);
    }
}

void ClientIfcInternal::getStats()
{
    if (!isVPNServiceReady()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "%s", NOT_READY);
        return;
    }
    VPNStats stats = m_pAgentIfc->getStats();
    setStats(stats);
}

void ClientIfcInternal::resetStats()
{
    if (!isVPNServiceReady()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "%s", NOT_READY);
        return;
    }
    m_pAgentIfc->resetStats();
}

void ClientIfcInternal::startStats()
{
    if (!isVPNServiceReady()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "%s", NOT_READY);
        return;
    }
    m_pAgentIfc->setStatsDelivery(true);
}

void ClientIfcInternal::stopStats()
{
    if (!isVPNServiceReady()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "%s", NOT_READY);
        return;
    }
    m_pAgentIfc->setStatsDelivery(false);
}

void ClientIfcInternal::exportStats(const std::string& path)
{
    AgentIfc* agent = getAgentIfc(false);
    if (agent != nullptr) {
        agent->exportStats(path);
    }
}

long ClientIfcInternal::exportStats(const VPNStats& stats, const std::string& path)
{
    VPNStats copy(stats);
    VPNStatsWriter writer(copy);
    return writer.ExportStats(path);
}

void ClientIfcInternal::setStats(VPNStats& stats)
{
    if (isEventShutdown()) {
        CAppLog::LogDebugMessage("setStats", __FILE__, __LINE__, Logging::IMPORTANCE_WARNING, "%s", NOT_READY);
        return;
    }
    m_pEventMgr->setStats(&stats);
}

bool ClientIfcInternal::isAvailable()
{
    // An unreadable value counts as disabled: a policy that cannot be read never opens up.
    std::string value;
    unsetOperatingMode(OM_SERVICE_DISABLED);
    const bool read = readPreference(ServiceDisable, "ServiceDisable", value);
    if (!read || value == PreferenceBase::PreferenceEnabled) {
        setOperatingMode(OM_SERVICE_DISABLED);
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "VPN has been set to disabled");
        return false;
    }
    return true;
}

std::string ClientIfcInternal::getConnectHost()
{
    return m_pConnectMgr != nullptr ? m_pConnectMgr->GetConnectHostCurrent() : std::string();
}

bool ClientIfcInternal::isConnectRequestActive()
{
    return m_pConnectMgr != nullptr && m_pConnectMgr->isConnectRequestActive();
}

void ClientIfcInternal::activateConnectMgrTunnelInitiationCompletionEvent()
{
    if (m_pConnectMgr == nullptr) {
        return;
    }
    const long rc = m_pConnectMgr->activateTunnelInitiationCompletionEvent();
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "ConnectMgr::activateTunnelInitiationCompletionEvent", rc);
    }
}

// ---- Prompt exchange ----

long ClientIfcInternal::setUserPrompt(ConnectPromptInfo& prompt)
{
    return postUserPrompt(prompt, EventMgr::PromptOwner::Connection);
}

long ClientIfcInternal::setEnrollmentPrompt(ConnectPromptInfo& prompt)
{
    return postUserPrompt(prompt, EventMgr::PromptOwner::Enrollment);
}

void ClientIfcInternal::withdrawEnrollmentPrompt()
{
    if (m_pEventMgr != nullptr) {
        m_pEventMgr->withdrawConnectPromptInfo(EventMgr::PromptOwner::Enrollment);
    }
}

void ClientIfcInternal::withdrawConnectPrompt()
{
    if (m_pEventMgr != nullptr) {
        m_pEventMgr->withdrawConnectPromptInfo(EventMgr::PromptOwner::Connection);
    }
}

long ClientIfcInternal::postUserPrompt(ConnectPromptInfo& prompt, EventMgr::PromptOwner owner)
{
    if (isEventShutdown()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Received when API service not ready");
        return GLOBAL_ERROR_RESOURCE_NOT_AVAILABLE;
    }
    // The prompt reaches the application (non-event model) once the prompt lock is released.
    const DeliveryDeferral deferral;
    CManualLockGuard guard(m_promptLock);
    if (m_pConnectMgr->isConnectRequestActive()) {
        prompt.m_deliveryMarker = 2;
    }
    const long rc = m_pEventMgr->setConnectPromptInfo(prompt, owner);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(rc == EVENTMGR_ERROR_SSO_LOGOUT_PENDING ? Logging::IMPORTANCE_INFO
                                                                    : Logging::IMPORTANCE_ERROR,
                            "EventMgr::setConnectPromptInfo", rc);
        return rc;
    }
    if (prompt.getConnectPromptType() != STATUS_PANEL) {
        setWMHint(SHOWWINDOW, WMHR_API);
    }
    if (!prompt.getMessage().empty()) {
        CAppLog::LogMessage(MID_KVNAPI_I_NOTICE, "prompt", prompt.getMessage().c_str());
    }
    m_pConnectMgr->onUserPromptRequested(prompt);
    return 0;
}

void ClientIfcInternal::sendSSoLogoutPrompt(ConnectPromptInfo& prompt)
{
    clearUserSetResponseFlag();
    setUserPrompt(prompt);
    // The attempt waits for this prompt's answer.
    deliverQuestionAtOnce();
}

void ClientIfcInternal::UserSubmit()
{
    if (handOffFromLibraryThread("UserSubmit", [this] { UserSubmit(); })) {
        return;
    }
    // The answered set becomes the current one under the connect lock; it is routed without
    // the lock, from a copy: in the non-event model the gateway dialogue and the tunnel
    // hand-over run on this thread, and the agent link's report of the tunnel (and its
    // answers, such as a decoded token) take or wait behind that lock.
    const DeliveryDeferral deferral;
    if (!isVPNServiceReady()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "%s", NOT_READY);
        return;
    }
    // One answer per delivered set: taking it is one step, so of two threads submitting at
    // once only one goes on; the other finds no set.
    EventMgr::PromptOwner owner = EventMgr::PromptOwner::Connection;
    std::shared_ptr<ConnectPromptInfo> delivered = m_pEventMgr->takePendingConnectPromptInfo(&owner);
    if (delivered == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "UserSubmit failed: NULL ConnectPromptInfo");
        return;
    }
    if (owner == EventMgr::PromptOwner::Nobody) {
        // Its request is gone: the answers (a CA password perhaps) go nowhere.
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "UserSubmit ignored: the prompt was withdrawn");
        m_pEventMgr->clearPendingConnectPromptInfo();
        return;
    }
    ConnectPromptInfo current(*delivered);
    const ConnectPromptType type = current.getConnectPromptType();
    m_pConnectMgr->cancelAuthIdleTimer();

    if (type == SSO && !current.isCanceled() && !decodeSSOToken(current)) {
        // The token the browser produced is never passed on undecoded.
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "decodeSSOToken", GLOBAL_ERROR_UNEXPECTED);
        current.setResponseError(UserResponseError_Unexpected);
        current.clearPasswordData();
        setCurrentPrompt(current);
        notice("Authentication failed.", MSG_ERROR, false, false, false, false);
        return;
    }
    setCurrentPrompt(current);
    if (type == SSO_LOGOUT) {
        // Answered also when this runs inside the prompt's callback, before the wait began.
        {
            ConnectLockGuard guard(*this);
            m_userResponseSet = true;
        }
        m_pConnectMgr->activateUserResponseEvent();
        return;
    }
    if (submitToEnrollment(current, owner)) {
        resetConnectPromptPasswordData();
        return;
    }
    if (current.isCanceled() && type != CERT_IMPORT_PASSWORD) {
        const long rc = m_pConnectMgr->cancelUserAuth(isUsingEventModel());
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "ConnectMgr::cancelUserAuth", rc);
        }
        return;
    }
    if (type == PROXY && isOperatingMode(OM_AUTOMATIC_HEADEND_SELECTION) && getAHSHostList().empty()) {
        ProxyIfc proxy(PROXY_TYPE_BASIC, false);
        ConnectPromptInfo copy(current);
        proxy.transferFromConnectPromptInfo(copy);
        startAHS(3, proxy);
        m_pConnectMgr->setProxyCredentials(proxy);
        return;
    }
    if (type == STATUS_PANEL) {
        if (!isOperatingMode(OM_GUI)) {
            return;
        }
        if (isOperatingMode(OM_QUARANTINED)) {
            disconnect();
            return;
        }
        std::string host = m_pConnectMgr->getConnectHost();
        if (host.empty()) {
            host = getDefaultHostName();
        }
        if (!host.empty()) {
            if (!connect(host, 2)) {
                CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Connect failed.");
            }
            return;
        }
        current.setMessage("Please enter a secure gateway to connect to.");
        setCurrentPrompt(current);
        setUserPrompt(current);
        return;
    }
    if (current.isAgentRequest()) {
        m_pAgentIfc->sendResponse(current);
        resetConnectPromptPasswordData();
        return;
    }
    if (current.useEnrollmentCA() && connectHostHasScepData()) {
        // The agent enrolls: nothing goes to the gateway.
        informAgentOfEnrollment(m_pConnectMgr->getConnectHost());
        return;
    }
    if (!m_pConnectMgr->userResponse(isUsingEventModel()) && m_pEventMgr->giveBackConnectPromptInfo(delivered, owner)) {
        // Another thread is sending an answer of the attempt, and the set taken here came
        // meanwhile (its reply's next form): it stays delivered for the application's own
        // answer, with its idle time-out again.
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "The refused answer's prompt set stays delivered.");
        m_pConnectMgr->onUserPromptRequested(current);
    }
}

bool ClientIfcInternal::submitToEnrollment(ConnectPromptInfo& prompt, EventMgr::PromptOwner owner)
{
    if (owner != EventMgr::PromptOwner::Enrollment) {
        return false;
    }
    const std::shared_ptr<SCEPIfc> handler = enrollmentHandler();
    if (handler == nullptr) {
        // Enrollment has ended (teardown): its prompt's answers, a CA password perhaps, go
        // nowhere; never to the gateway dialogue.
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "UserSubmit ignored: enrollment has ended");
        prompt.clearPasswordData();
        return true;
    }
    logShuntToEnrollment(*handler);
    const long rc = prompt.isCanceled() ? handler->ProcessCancelledPrompt()
                                        : handler->ProcessSCEPInfoFromPrompt(prompt);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR,
                            prompt.isCanceled() ? "SCEPIfc::ProcessCancelledPrompt" : "SCEPIfc::ProcessSCEPInfoFromPrompt",
                            rc);
    }
    prompt.clearPasswordData();
    return true;
}

void ClientIfcInternal::endEnrollment()
{
    std::shared_ptr<SCEPIfc> ended;
    {
        CManualLockGuard guard(m_enrollmentLock);
        ended.swap(m_pSCEPIfc);
    }
    // Gone here unless a call on another thread still holds it; then with that call.
}

std::shared_ptr<SCEPIfc> ClientIfcInternal::enrollmentHandler()
{
    CManualLockGuard guard(m_enrollmentLock);
    return m_pSCEPIfc;
}

void ClientIfcInternal::logShuntToEnrollment(const SCEPIfc& handler)
{
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Shunting SCEP info handling! %p", static_cast<const void*>(&handler));
}

void ClientIfcInternal::informAgentOfEnrollment(const std::string& host)
{
    const std::shared_ptr<SCEPIfc> handler = enrollmentHandler();
    if (handler == nullptr) {
        return;
    }
    logShuntToEnrollment(*handler);
    const long rc = handler->InformAgentLegacyRequest(host);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "SCEPIfc::InformAgentLegacyRequest", rc);
    }
}

void ClientIfcInternal::setCurrentPrompt(const ConnectPromptInfo& prompt)
{
    ConnectLockGuard guard(*this);
    *m_pConnectPromptInfo = prompt;
}

bool ClientIfcInternal::decodeSSOToken(ConnectPromptInfo& prompt)
{
    PromptEntry* entry = static_cast<PromptEntry*>(prompt.getFirstPromptEntryOfType(Prompt_SSO));
    if (entry == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected null SSO entry");
        return false;
    }
    if (!entry->getSingleAttributes().externalBrowser) {
        return true;
    }
    if (entry->getValue().empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected null SSO token value");
        return false;
    }
    std::string decoded;
    const long rc = m_pAgentIfc != nullptr ? m_pAgentIfc->decodeSSOToken(entry->getValue(), decoded)
                                           : GLOBAL_ERROR_NULL_POINTER;
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "AgentIfc::decodeSSOToken", rc);
        return false;
    }
    const bool set = entry->setValue(decoded);
    // The decoded token is a credential: no copy of it outlives the entry.
    secureWipe(decoded.data(), decoded.size());
    if (!set) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to set sso value");
        return false;
    }
    return true;
}

void ClientIfcInternal::setProxyAuthPrompts(ProxyIfc* proxy, const std::string& message)
{
    ConnectLockGuard guard(*this);
    if (proxy == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "setProxyAuthPrompts: no proxy");
        return;
    }
    UITranslator translator;
    ConnectPromptInfo prompt(translator.translate(UITranslator::Connect));
    if (!message.empty()) {
        prompt.setMessage(message);
    }
    prompt.m_deliveryMarker = 1;
    proxy->setConnectPromptInfo(prompt);
    setUserPrompt(prompt);
}

ConnectPromptInfo ClientIfcInternal::getConnectPromptInfo()
{
    ConnectLockGuard guard(*this);
    if (m_pConnectPromptInfo == nullptr) {
        return ConnectPromptInfo(UITranslator::Connect);
    }
    return *m_pConnectPromptInfo;
}

void ClientIfcInternal::resetConnectPromptPasswordData()
{
    ConnectLockGuard guard(*this);
    if (m_pConnectPromptInfo != nullptr) {
        m_pConnectPromptInfo->clearPasswordData();
    }
}

bool ClientIfcInternal::isLastConnectType(ConnectPromptType type)
{
    return m_pConnectMgr != nullptr && m_pConnectMgr->isLastConnectType(type);
}

void ClientIfcInternal::insertStateToConnectPrompt(ConnectPromptInfo& prompt)
{
    const bool ready = !isEventShutdown() && m_pAgentIfc != nullptr;
    const VPNState state = ready ? getCurrentState() : STATE_UNKNOWN;
    const VPNSubState subState = ready ? getCurrentSubState() : VPNSS_NORMAL;
    const std::string label =
        getNetworkStatusText(state, subState, getCurrentNetEnvState(), getCurrentNetCtrlState());
    prompt.insertPromptEntry(new PromptEntry(PromptEntry::NetAccess, label, Prompt_Header,
                                             PromptEntryBase::EmptyString, PromptEntryBase::EmptyLabelValues));
}

// ---- Headend selection, agent messages, preferences ----

// Agent messages the agent link forwards (IPC thread): the connection manager's requests go
// to it (queued for its connect thread in the event model), enrollment messages to the
// enrollment interface. False for a message no one here takes or its receiver refuses.
bool ClientIfcInternal::handleIpcMessage(CIpcMessage* message)
{
    if (message == nullptr || m_pConnectMgr == nullptr) {
        return false;
    }
    const unsigned int id = static_cast<unsigned int>(message->getId());
    switch (id) {
    case IPC_MESSAGE_ID_SCEP: {
        const std::shared_ptr<SCEPIfc> handler = enrollmentHandler();
        const long rc = handler != nullptr ? handler->ProcessIpcMessage(message) : SCEPIFC_ERROR_NOT_INITIALIZED;
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "SCEPIfc::processIpcMessage", rc);
            return false;
        }
        return true;
    }
    case 24: case 25: case 28: case 34: case 38: {
        const long rc = m_pConnectMgr->SetInboundIpcMessage(message, isUsingEventModel());
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "ConnectMgr::SetInboundIpcMessage", rc);
            return false;
        }
        return true;
    }
    default:
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unknown IPC message ID '%u'", id);
        return false;
    }
}

void ClientIfcInternal::setExternalSSOLogoutUrlFromAgent(const std::string& url)
{
    if (m_pConnectMgr != nullptr) {
        m_pConnectMgr->setExternalSSOLogoutUrlFromAgent(url);
    }
}

bool ClientIfcInternal::requestImportLocalization(const std::string&, const std::vector<unsigned char>&)
{
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Import API not supported");
    return false;
}

bool ClientIfcInternal::IsPvhTokenVerified()
{
    return m_pConnectMgr != nullptr && m_pConnectMgr->isPvhTokenVerified();
}

IAgentScriptingIfc* ClientIfcInternal::getScriptingMgr()
{
    return m_pScriptingMgr.load();
}

// The process's scripting manager: this object's one acquisition, made once.
void ClientIfcInternal::attachScriptingMgr()
{
    if (m_pScriptingMgr.load() != nullptr) return;
    CScriptingMgr* scripting = CScriptingMgr::acquireInstance();
    if (scripting == nullptr &&
        CScriptingMgr::createSingletonInstance(scripting, isOperatingMode(OM_START_BEFORE_LOGON)) != 0) {
        scripting = nullptr;
    }
    m_pScriptingMgr.store(scripting);
}

// The set handed to the application: user and global preferences as the files hold them now
// (another client may have saved since they were read), trimmed to what it may change
// (OfferedPreferences). A set that could only be read in part is still offered.
PreferenceInfo* ClientIfcInternal::getPreferences()
{
    CManualLockGuard guard(m_preferenceLock);
    if (isEventShutdown()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "API service not ready.");
    }
    if (m_pPreferenceMgr == nullptr) {
        return nullptr;
    }
    long rc = m_pPreferenceMgr->refreshPreferenceFiles();
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "PreferenceMgr::refreshPreferenceFiles", rc);
    }
    m_pPreferenceInfo = std::make_unique<PreferenceInfo>();
    m_pGivenPreferences.reset();
    rc = m_pPreferenceMgr->getPreferenceInfo(UserAndGlobalPreferenceScope, *m_pPreferenceInfo);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getPreferenceInfo", rc);
        notice("Unable to proceed. Error getting preferences.", MSG_ERROR, false, false, false, false);
    }
    // A policy that cannot be read leaves its restrictive reading (strict trust) in the
    // record: the user may not switch off the blocking of untrusted gateways then either.
    LocalQPPolicyInfo policy;
    rc = m_pPreferenceMgr->getLocalPolicyInfo(policy);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getLocalPolicyInfo", rc);
    }
    const bool withoutBlockUntrusted = isOperatingMode(OM_ALWAYS_ON) || isOperatingMode(OM_START_BEFORE_LOGON) ||
                                       policy.StrictCertTrustMode();
    OfferedPreferences::trim(*m_pPreferenceInfo, withoutBlockUntrusted);
    m_pGivenPreferences = std::make_unique<PreferenceInfo>(*m_pPreferenceInfo);
    return m_pPreferenceInfo.get();
}

PreferenceInfo* ClientIfcInternal::getHeldPreferences()
{
    CManualLockGuard guard(m_preferenceLock);
    return m_pPreferenceInfo.get();
}

// The application's requests: each runs whole under the preference lock, so that a set
// another thread fetches or saves meanwhile is never replaced under it; a notice they post
// reaches the application (non-event model) after the lock is released.
std::shared_ptr<PreferenceInfo> ClientIfcInternal::copyPreferences()
{
    const DeliveryDeferral deferral;
    CManualLockGuard guard(m_preferenceLock);
    PreferenceInfo* held = getPreferences();
    if (held == nullptr) {
        return nullptr;
    }
    try {
        return std::make_shared<PreferenceInfo>(*held);
    } catch (...) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to copy the preference set.");
        return nullptr;
    }
}

unsigned int ClientIfcInternal::getPreferencesCount()
{
    CManualLockGuard guard(m_preferenceLock);
    return m_pPreferenceInfo != nullptr ? m_pPreferenceInfo->countPreferences() : 0;
}

bool ClientIfcInternal::savePreferences(const PreferenceInfo& wanted)
{
    const DeliveryDeferral deferral;
    {
        CManualLockGuard guard(m_preferenceLock);
        PreferenceInfo* held = m_pPreferenceInfo.get();
        if (held == nullptr) {
            // No set held (none was asked for, or the last one was saved): build one to copy into.
            held = getPreferences();
        }
        if (held == nullptr) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "No preference set to save into.");
            return false;
        }
        if (held != &wanted) {
            held->deepCopy(wanted);
        }
        if (!writeHeldPreferences()) {
            return false;
        }
    }
    handleAHSPreferences(2);
    return true;
}

bool ClientIfcInternal::savePreferences()
{
    if (!writeHeldPreferences()) {
        return false;
    }
    // Outside the preference lock: a headend selection it starts may end one whose report
    // reaches the application.
    handleAHSPreferences(2);
    return true;
}

// The values the application changed (those that differ from the set it was given) go into
// the preference manager, which writes them into the per-user file; the agent writes the
// machine-wide ones into the global file (it is not ours to write). A value left as it was
// given is neither written nor sent: it would undo another client's save. The held set is
// dropped once both are saved; after a failure it stays, and the retry writes and sends
// again what was not taken, also what an earlier failed save left for the agent.
bool ClientIfcInternal::writeHeldPreferences()
{
    CManualLockGuard guard(m_preferenceLock);
    if (isEventShutdown()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "%s", NOT_READY);
        return false;
    }
    if (m_pPreferenceMgr == nullptr) {
        return false;
    }
    PreferenceInfo* held = m_pPreferenceInfo.get();
    if (held == nullptr) {
        // Never fetched, or saved already: there is nothing the application changed.
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_WARNING, "ClientIfcInternal::savePreferences",
                              GLOBAL_ERROR_BAD_PARAMETER, "no preference set to save; fetch the preferences first");
        return false;
    }
    PreferenceInfo current;
    long rc = m_pPreferenceMgr->getPreferenceInfo(UserAndGlobalPreferenceScope, current);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getPreferenceInfo", rc);
        notice("Unable to proceed. Error getting preferences.", MSG_ERROR, false, false, false, false);
    }
    std::list<std::pair<Preference*, unsigned int>> sorted;  // each parent before its children
    current.getAllPreferencesSorted(sorted);
    std::vector<std::pair<PreferenceId, std::string>> machineWide;
    for (const auto& entry : sorted) {
        const Preference* preference = entry.first;
        if (preference == nullptr) {
            continue;
        }
        const PreferenceId id = preference->getPreferenceId();
        const std::string name = PreferenceBase::getPreferenceNameFromId(id);
        Preference* wanted = nullptr;
        if (!held->getPreference(id, wanted) || wanted == nullptr) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_WARNING, "PreferenceMgr::getPreference", 0, "Preference '%s'",
                                  name.c_str());
            continue;
        }
        Preference* given = nullptr;
        const std::string before = m_pGivenPreferences != nullptr && m_pGivenPreferences->getPreference(id, given) &&
                                            given != nullptr
                                        ? given->getPreferenceValue()
                                        : preference->getPreferenceValue();
        const auto unsent = m_unsentMachineWide.find(id);
        if (wanted->getPreferenceValue() == before) {
            if (unsent != m_unsentMachineWide.end()) {
                machineWide.emplace_back(id, unsent->second);
            }
            continue;
        }
        if (PreferenceBase::getPreferenceScopeFromId(id) != UserPreferenceScope) {
            machineWide.emplace_back(id, wanted->getPreferenceValue());
            m_unsentMachineWide[id] = wanted->getPreferenceValue();
        }
        rc = m_pPreferenceMgr->updatePreference(id, wanted->getPreferenceValue(), false);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_WARNING, "PreferenceMgr::updatePreference", rc,
                                  "Preference '%s'", name.c_str());
        }
    }
    rc = m_pPreferenceMgr->savePreferences(UserPreferenceScope);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::savePreferences", rc);
        UITranslator translator;
        notice(translator.translate(UITranslator::ErrorSavingPreferences), MSG_ERROR, false, false, false, false);
        return false;
    }
    if (m_pAgentIfc == nullptr || !m_pAgentIfc->saveGlobalPreferences(machineWide)) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "AgentIfc::saveGlobalPreferences", GLOBAL_ERROR_UNEXPECTED);
        return false;
    }
    m_unsentMachineWide.clear();
    m_pPreferenceInfo.reset();
    m_pGivenPreferences.reset();
    return true;
}

// A profile changed: the preferences are read again under it and the application's set is
// written back, so that both files follow the new profile.
bool ClientIfcInternal::syncProfileChange(const std::string& profile)
{
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Syncing profile changes");
    if (m_pPreferenceMgr == nullptr) {
        return false;
    }
    const long rc = m_pPreferenceMgr->loadPreferences("", profile, false, preferenceTunnelScope());
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::loadPreferences", rc);
        return false;
    }
    getPreferences();
    if (!savePreferences()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Save preferences failed.");
        return false;
    }
    return true;
}

VPN_TUNNEL_SCOPE ClientIfcInternal::preferenceTunnelScope()
{
    return isOperatingMode(OM_MGMT_TUNNEL_CLIENT) ? VPN_TUNNEL_SCOPE_MANAGEMENT : VPN_TUNNEL_SCOPE_USER;
}

// Called by the preference manager after every load, on the loading thread: the application
// is told to read its hosts and preferences again.
void ClientIfcInternal::OnLoadPreferencesComplete()
{
    if (isOperatingMode(OM_MGMT_TUNNEL_CLIENT)) {
        return;
    }
    setWMHint(PREFERENCESRELOADED, WMHR_CONNECT_MGR);
    autoEnrollOnPreferencesLoaded();
}

bool ClientIfcInternal::connectHostHasScepData()
{
    std::shared_ptr<ProfileMgr> profiles;
    if (m_pConnectMgr == nullptr || m_pPreferenceMgr == nullptr || m_pPreferenceMgr->getProfileMgr(profiles) != 0 ||
        profiles == nullptr) {
        return false;
    }
    const std::shared_ptr<const HostInitSettings> settings =
        profiles->getHostInitSettings(m_pConnectMgr->getConnectHost(), false);
    const CertificateEnrollment* enrollment = settings ? settings->getCertificateEnrollment() : nullptr;
    return enrollment != nullptr && enrollment->HasSCEPData();
}

bool ClientIfcInternal::IsPreferenceOverridable(PreferenceId id)
{
    return m_pPreferenceMgr != nullptr && m_pPreferenceMgr->getTunnelScope() == VPN_TUNNEL_SCOPE_MANAGEMENT &&
           CMgmtTunnelUtil::IsPreferenceOverridable(id);
}

void ClientIfcInternal::OverridePreferenceValue(PreferenceId id, std::string& value, bool& changed)
{
    changed = false;
    if (m_pPreferenceMgr != nullptr && m_pPreferenceMgr->getTunnelScope() == VPN_TUNNEL_SCOPE_MANAGEMENT) {
        CMgmtTunnelUtil::OverridePreferenceValue(id, value, changed);
    }
}
