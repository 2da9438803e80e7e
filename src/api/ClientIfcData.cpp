// Bookkeeping of ClientIfc; see ClientIfcData.h.
#include "api/ClientIfcData.h"

#include "common/CAppLog.h"
#include "vpnapi/ClientIfc.h"

ClientIfcData::ClientIfcData(ClientIfc* owner) : m_owner(owner)
{
    if (!m_preferenceMgr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "Preference Manager instance has not been created as required.");
    }
    // This sequence clears the core's interface marker: only an object built through
    // ClientIfc can attach.
    if (m_owner != nullptr) {
        ClientIfcBase& base = *m_owner;
        base.setStandaloneConnection(true);
        base.hasFullCapabilities();
        base.setStandaloneConnection(false);
    }
}

ClientIfcData::~ClientIfcData() = default;

bool ClientIfcData::attach(ClientType type, bool requestFullCapabilities, bool suppressAutoConnect)
{
    if (m_attached) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Already attached");
        return true;
    }
    m_clientType = type;
    ClientIfcBase& base = *m_owner;
    // The probe of EventAvailable is always made on this path.
    m_attached = base.attach(type, requestFullCapabilities, suppressAutoConnect, false);
    if (!m_attached) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "ClientIfcBase::attach failure");
        return false;
    }
    m_fullCapabilities = base.hasFullCapabilities();
    return true;
}

void ClientIfcData::detach()
{
    if (!m_attached) {
        return;
    }
    m_attached = false;
    m_fullCapabilities = false;
    ClientIfcBase& base = *m_owner;
    base.detach();
}
