// The application-facing API object; see ClientIfc.h for which thread may call what.
#include "vpnapi/ClientIfc.h"

#include "api/ApiVersion.h"
#include "api/ClientIfcData.h"
#include "common/CAppLog.h"
#include "vpnapi/PreferenceInfo.h"

#include <pthread.h>

namespace {
// Routes the application's calls to two places: attach and detach go to the ClientIfcData object,
// while the status and preference calls go to ClientIfcBase. The base, and with it the API core,
// is built before ClientIfcData and destroyed after it, so the data object can rely on the base
// for its whole life.
constexpr Logging::MessageID MID_KVNAPI_I_STOPPED_API = 3037;
constexpr CUST_LOG_COMPONENT LOG_COMPONENT_API = 13;
}  // namespace

ClientIfc::ClientIfc() : m_pClientIfcData(std::make_unique<ClientIfcData>(this)) {}

ClientIfc::~ClientIfc()
{
    // Detaching comes first, while the data object and the base both still exist. The explicit
    // reset then destroys the data object before the stop message is logged; the base destructor,
    // which releases the core, runs after this body.
    m_pClientIfcData->detach();
    m_pClientIfcData.reset();
    CAppLog::LogMessage(MID_KVNAPI_I_STOPPED_API, "vpnapi", VPNAPI_VERSION, "");
}

bool ClientIfc::attach(ClientType type, bool requestFullCapabilities, bool suppressAutoConnect)
{
    CAPPLOG_VERBOSE(Logging::IMPORTANCE_INFO, LOG_COMPONENT_API, 3, "ClientIfc (application) thread ID '%d'",
                    static_cast<int>(pthread_self()));
    return m_pClientIfcData->attach(type, requestFullCapabilities, suppressAutoConnect);
}

void ClientIfc::detach()
{
    m_pClientIfcData->detach();
}

bool ClientIfc::hasFullCapabilities()
{
    return ClientIfcBase::hasFullCapabilities();
}

bool ClientIfc::isConnectedToAgent()
{
    return ClientIfcBase::isConnectedToAgent();
}

bool ClientIfc::isVPNServiceAvailable()
{
    return ClientIfcBase::isVPNServiceReady();
}

// The held set is the core's: it is read and written only inside the core's preference lock.
std::shared_ptr<PreferenceInfo> ClientIfc::getPreferences()
{
    return ClientIfcBase::copyPreferences();
}

unsigned int ClientIfc::getPreferencesCount()
{
    return ClientIfcBase::getPreferencesCount();
}

bool ClientIfc::savePreferences(const std::shared_ptr<PreferenceInfo>& preferences)
{
    // The base overload takes a reference, so an empty pointer has to be turned away before it is
    // dereferenced below.
    if (!preferences) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Null preference info parameter");
        return false;
    }
    return ClientIfcBase::savePreferences(*preferences);
}
