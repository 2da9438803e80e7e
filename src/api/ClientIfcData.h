// The bookkeeping of the application-facing ClientIfc: whether it is attached, with which
// client type and capabilities, and one acquisition of the process-wide preference manager
// for the object's life (the API core creates the manager in its Init, before this is
// built). Creating it clears the API core's interface marker, which lets only objects
// built through ClientIfc attach. Used on the application's thread.
#pragma once

#include "api/ApiRunnable.h"
#include "common/CInstanceSmartPtr.h"
#include "prefs/PreferenceMgr.h"
#include "vpnapi/ApiTypes.h"

class ClientIfc;

class ClientIfcData : private ApiRunnable
{
public:
    explicit ClientIfcData(ClientIfc* owner);
    ~ClientIfcData() override;

    ClientIfcData(const ClientIfcData&) = delete;
    ClientIfcData& operator=(const ClientIfcData&) = delete;

    // The bookkeeping of ClientIfc::attach and ClientIfc::detach.
    bool attach(ClientType type, bool requestFullCapabilities, bool suppressAutoConnect);
    void detach();

    bool isAttached() const { return m_attached; }
    ClientType getClientType() const { return m_clientType; }
    bool hasFullCapabilities() const { return m_fullCapabilities; }

private:
    void run() override {}

    ClientIfc* const m_owner;
    bool m_attached = false;
    ClientType m_clientType = ClientType_GUI;
    bool m_fullCapabilities = false;
    CInstanceSmartPtr<PreferenceMgr> m_preferenceMgr;
};
