// The facade over the API core; see ClientIfcBase.h. Forwards run on the caller's thread.
#include "vpnapi/ClientIfcBase.h"

#include "api/ApiVersion.h"
#include "api/ClientIfcInternalFactory.h"
#include "api/IClientIfcInternal.h"
#include "common/CAppLog.h"
#include "prefs/PreferenceMgr.h"

#include <cstdlib>
#include <vector>

namespace {
// Owns one API core and passes nearly every call straight to it, so this layer keeps no connection
// state itself. The core comes from a factory that may give none; the object then stays usable,
// and each forward logs a warning and returns a neutral value. ClientIfcTransmigration swaps the
// core for a new one during the object's life. The callbacks at the end are the defaults for
// applications that do not supply their own.
constexpr Logging::MessageID MID_KVNAPI_I_STARTING_API = 3036;

// The forwarding method passes its own name, because __func__ in here would be logNoCore. The file
// and line in the entry are still those of this helper.
void logNoCore(const char* function)
{
    CAppLog::LogDebugMessage(function, __FILE__, __LINE__, Logging::IMPORTANCE_WARNING,
                             "No API core is available.");
}
}  // namespace

ClientIfcBase::ClientIfcBase()
{
    // The result may be null. The constructor does not throw for that; it logs an error and leaves
    // an object whose forwards give their fallback values.
    m_pClientIfcInternal.reset(ClientIfcInternalFactory::create(*this));
    CAppLog::LogMessage(MID_KVNAPI_I_STARTING_API, "vpnapi", VPNAPI_VERSION, "");
    if (m_pClientIfcInternal == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "No API core is available.");
        return;
    }
    // Runs only after the pointer is stored, so a forward made during Init reaches the new core.
    // When this happens in the constructor, the derived object does not exist yet, and a virtual
    // call made from Init on this thread does not reach an override in it.
    m_pClientIfcInternal->Init();
}

ClientIfcBase::~ClientIfcBase()
{
    // The core must go before the count is read; otherwise preference managers that its destructor
    // releases would be reported as leaked.
    m_pClientIfcInternal.reset();
    const unsigned int count = PreferenceMgr::GetAcquisitionCount();
    if (count != 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "PreferenceMgr instance leak, acquisition count is %d",
                      static_cast<int>(count));
    }
}

// Takes no lock while it replaces the core, so no other thread may be inside a forward on this
// object meanwhile. When the factory gives no core, the old one is already gone and later forwards
// return their fallbacks.
void ClientIfcBase::ClientIfcTransmigration()
{
    CAppLog::LogAggVerboseMessage(__func__, __FILE__, __LINE__, Logging::IMPORTANCE_INFO, {12, 16}, 3,
                                  "Recreating and reinitializing VPN API internals");
    // A single reset(create(...)) would build the new core while the old one was still alive,
    // since the argument is evaluated first.
    m_pClientIfcInternal.reset();  // the old core goes before the new one is made
    m_pClientIfcInternal.reset(ClientIfcInternalFactory::create(*this));
    if (m_pClientIfcInternal == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "No API core is available.");
        return;
    }
    m_pClientIfcInternal->Init();
}

// Forwards: a missing core gives the fallback value after one log line.
#define CLIENTIFC_FORWARD(fallback, call)                 \
    do {                                                  \
        if (m_pClientIfcInternal == nullptr) {            \
            logNoCore(__func__);                          \
            return fallback;                              \
        }                                                 \
        return m_pClientIfcInternal->call;                \
    } while (false)

bool ClientIfcBase::attach(ClientType type, bool requestFullCapabilities, bool suppressAutoConnect,
                           bool noProbe)
{
    // The commas inside attach(...) are protected by its parentheses, so the macro still sees two
    // arguments. A fallback with a bare comma, such as a two-parameter template type, would be
    // split and would need an alias.
    CLIENTIFC_FORWARD(false, attach(type, requestFullCapabilities, suppressAutoConnect, noProbe));
}

void ClientIfcBase::detach()
{
    // The empty first argument turns the fallback into a plain "return;". Returning the core's
    // void call is legal in a void method, so one macro serves both kinds.
    CLIENTIFC_FORWARD(, detach());
}

bool ClientIfcBase::hasFullCapabilities()
{
    CLIENTIFC_FORWARD(false, hasFullCapabilities());
}

bool ClientIfcBase::isConnectedToAgent()
{
    CLIENTIFC_FORWARD(false, isConnectedToAgent());
}

bool ClientIfcBase::isOperatingMode(OperatingMode mode)
{
    CLIENTIFC_FORWARD(false, isOperatingMode(mode));
}

void ClientIfcBase::setStandaloneConnection(bool standalone)
{
    CLIENTIFC_FORWARD(, setStandaloneConnection(standalone));
}

bool ClientIfcBase::isVPNServiceReady()
{
    CLIENTIFC_FORWARD(false, isVPNServiceReady());
}

bool ClientIfcBase::isConnected(bool quiet)
{
    CLIENTIFC_FORWARD(false, isConnected(quiet));
}

std::list<std::string> ClientIfcBase::getHostNames()
{
    CLIENTIFC_FORWARD(std::list<std::string>(), getHostNames());
}

std::string ClientIfcBase::getDefaultHostName()
{
    CLIENTIFC_FORWARD(std::string(), getDefaultHostName());
}

// Hands over to the two-argument overload, which does the forwarding, so a missing core is logged
// once. The host is moved along and not copied again.
bool ClientIfcBase::connect(std::string host)
{
    // A request made by the user.
    return connect(std::move(host), 2);
}

bool ClientIfcBase::connect(std::string host, unsigned int reason)
{
    // The move is evaluated only when a core exists; on the fallback path the host is simply
    // dropped.
    CLIENTIFC_FORWARD(false, connect(std::move(host), reason));
}

bool ClientIfcBase::setNewTunnelGroup(const std::string& group)
{
    CLIENTIFC_FORWARD(false, setNewTunnelGroup(group));
}

void ClientIfcBase::disconnect()
{
    CLIENTIFC_FORWARD(, disconnect());
}

void ClientIfcBase::cancel()
{
    CLIENTIFC_FORWARD(, cancel());
}

void ClientIfcBase::getStats()
{
    CLIENTIFC_FORWARD(, getStats());
}

void ClientIfcBase::resetStats()
{
    CLIENTIFC_FORWARD(, resetStats());
}

void ClientIfcBase::startStats()
{
    CLIENTIFC_FORWARD(, startStats());
}

void ClientIfcBase::stopStats()
{
    CLIENTIFC_FORWARD(, stopStats());
}

void ClientIfcBase::exportStats(const std::string& path)
{
    CLIENTIFC_FORWARD(, exportStats(path));
}

bool ClientIfcBase::isAvailable()
{
    CLIENTIFC_FORWARD(false, isAvailable());
}

std::string ClientIfcBase::getConnectHost()
{
    // An empty text can also mean that there is no core, not only that the core has no host to
    // report.
    CLIENTIFC_FORWARD(std::string(), getConnectHost());
}

bool ClientIfcBase::isConnectRequestActive()
{
    CLIENTIFC_FORWARD(false, isConnectRequestActive());
}

void ClientIfcBase::getState()
{
    CLIENTIFC_FORWARD(, getState());
}

void ClientIfcBase::setLastVpnError(VPNError error)
{
    CLIENTIFC_FORWARD(, setLastVpnError(error));
}

VPNError ClientIfcBase::getLastVpnError()
{
    // VPNERR_NONE is also the answer without a core, so it does not prove that a connection
    // attempt went well.
    CLIENTIFC_FORWARD(VPNERR_NONE, getLastVpnError());
}

void ClientIfcBase::ProcessEvents()
{
    CLIENTIFC_FORWARD(, ProcessEvents());
}

void ClientIfcBase::UserSubmit()
{
    CLIENTIFC_FORWARD(, UserSubmit());
}

void ClientIfcBase::setBannerResponse(bool accepted)
{
    CLIENTIFC_FORWARD(, setBannerResponse(accepted));
}

void ClientIfcBase::setPreConnectReminderResponse()
{
    CLIENTIFC_FORWARD(, setPreConnectReminderResponse());
}

void ClientIfcBase::setCertBlockedResponse(bool connectAnyway)
{
    CLIENTIFC_FORWARD(, setCertBlockedResponse(connectAnyway));
}

void ClientIfcBase::setCertWarningResponse(bool connectAnyway, bool importCertificate)
{
    CLIENTIFC_FORWARD(, setCertWarningResponse(connectAnyway, importCertificate));
}

PreferenceInfo* ClientIfcBase::getPreferences()
{
    // Callers must be ready for null, which is what a missing core gives.
    CLIENTIFC_FORWARD(nullptr, getPreferences());
}

PreferenceInfo* ClientIfcBase::getHeldPreferences()
{
    CLIENTIFC_FORWARD(nullptr, getHeldPreferences());
}

bool ClientIfcBase::savePreferences()
{
    CLIENTIFC_FORWARD(false, savePreferences());
}

std::shared_ptr<PreferenceInfo> ClientIfcBase::copyPreferences()
{
    // The nullptr fallback converts to an empty shared_ptr, so callers test the result before they
    // use it.
    CLIENTIFC_FORWARD(nullptr, copyPreferences());
}

unsigned int ClientIfcBase::getPreferencesCount()
{
    CLIENTIFC_FORWARD(0, getPreferencesCount());
}

bool ClientIfcBase::savePreferences(const PreferenceInfo& wanted)
{
    CLIENTIFC_FORWARD(false, savePreferences(wanted));
}

void ClientIfcBase::EventAvailable()
{
    CLIENTIFC_FORWARD(, EventAvailable());
}

// Only logs; it does not call setPreConnectReminderResponse, so an application that wants to
// answer the reminder has to supply its own version.
void ClientIfcBase::PreConnectReminderCB(const std::string&)
{
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "User did not implement PreConnectReminderCB.");
}

// Ends the whole process and does not return to the caller. std::exit runs exit handlers and
// static destructors but does not unwind the stack, so a ClientIfc held in a local variable is not
// destroyed and its detach does not run. An application that needs an orderly shutdown must supply
// its own version.
void ClientIfcBase::ExitNoticeCB(const std::string&, int exitCode)
{
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Exiting application");
    std::exit(exitCode);
}

void ClientIfcBase::WMHintCB(WMHint, WMHintReason)
{
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "User did not implement WMHintCB.");
}

// The host is dropped here; nothing connects to it unless the application supplies its own
// version.
void ClientIfcBase::deliverWebLaunchHostCB(const std::string&)
{
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "User did not implement deliverWebLaunchHostCB.");
}
