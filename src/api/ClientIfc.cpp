// The application-facing API object; see ClientIfc.h. Application's thread.
#include "vpnapi/ClientIfc.h"

#include "api/ApiVersion.h"
#include "api/ClientIfcData.h"
#include "common/CAppLog.h"
#include "vpnapi/PreferenceInfo.h"

#include <pthread.h>

namespace {
constexpr Logging::MessageID MID_KVNAPI_I_STOPPED_API = 3037;
constexpr CUST_LOG_COMPONENT LOG_COMPONENT_API = 13;
}  // namespace

ClientIfc::ClientIfc() : m_pClientIfcData(std::make_unique<ClientIfcData>(this)) {}

ClientIfc::~ClientIfc()
{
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

bool ClientIfc::isVPNServiceAvailable()
{
    return ClientIfcBase::isVPNServiceReady();
}

std::shared_ptr<PreferenceInfo> ClientIfc::getPreferences()
{
    PreferenceInfo* held = ClientIfcBase::getPreferences();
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

unsigned int ClientIfc::getPreferencesCount()
{
    PreferenceInfo* held = ClientIfcBase::getHeldPreferences();
    return held != nullptr ? held->countPreferences() : 0;
}

bool ClientIfc::savePreferences(const std::shared_ptr<PreferenceInfo>& preferences)
{
    if (!preferences) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Null preference info parameter");
        return false;
    }
    PreferenceInfo* held = ClientIfcBase::getHeldPreferences();
    if (held == nullptr) {
        // No set held (none was asked for, or the last one was saved): build one to copy into.
        held = ClientIfcBase::getPreferences();
    }
    if (held == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "No preference set to save into.");
        return false;
    }
    if (held != preferences.get()) {
        held->deepCopy(*preferences);
    }
    return ClientIfcBase::savePreferences();
}
