// The API core as the application-facing facade (ClientIfcBase) reaches it: every
// operation that ClientIfcBase forwards unchanged. The core (ClientIfcInternal) implements
// it; ClientIfcInternalFactory creates it for each application object. Called on the
// application's thread, except EventAvailable (the thread that queued an event) and
// isConnectRequestActive (the thread delivering callbacks).
#pragma once

#include "vpnapi/ApiTypes.h"

#include <list>
#include <memory>
#include <string>

class PreferenceInfo;

class IClientIfcInternal
{
public:
    virtual ~IClientIfcInternal() = default;

    // Lifecycle, modes, capabilities.
    virtual void Init() = 0;
    virtual bool attach(ClientType type, bool requestFullCapabilities, bool suppressAutoConnect,
                        bool noProbe) = 0;
    virtual void detach() = 0;
    virtual bool hasFullCapabilities() = 0;
    virtual bool isConnectedToAgent() = 0;
    virtual bool isOperatingMode(OperatingMode mode) = 0;
    virtual void setStandaloneConnection(bool standalone) = 0;
    virtual bool isVPNServiceReady() = 0;

    // Requests and hosts.
    virtual bool isConnected(bool quiet) = 0;
    virtual std::list<std::string> getHostNames() = 0;
    virtual std::string getDefaultHostName() = 0;
    virtual bool connect(std::string host, unsigned int reason) = 0;
    virtual bool setNewTunnelGroup(const std::string& group) = 0;
    virtual void disconnect() = 0;
    virtual void cancel() = 0;
    virtual void getStats() = 0;
    virtual void resetStats() = 0;
    virtual void startStats() = 0;
    virtual void stopStats() = 0;
    virtual void exportStats(const std::string& path) = 0;
    virtual bool isAvailable() = 0;
    virtual std::string getConnectHost() = 0;
    virtual bool isConnectRequestActive() = 0;

    // State.
    virtual void getState() = 0;
    virtual void setLastVpnError(VPNError error) = 0;
    virtual VPNError getLastVpnError() = 0;

    // Callback delivery.
    virtual void ProcessEvents() = 0;
    // The default of the application's EventAvailable: the non-event model.
    virtual void EventAvailable() = 0;

    // Prompts, banners and certificate decisions.
    virtual void UserSubmit() = 0;
    virtual void setBannerResponse(bool accepted) = 0;
    virtual void setPreConnectReminderResponse() = 0;
    virtual void setCertBlockedResponse(bool connectAnyway) = 0;
    virtual void setCertWarningResponse(bool connectAnyway, bool importCertificate) = 0;

    // Preferences: getPreferences builds the set held by the core and answers it;
    // getHeldPreferences answers the held set (null when none); savePreferences writes the
    // held set's values. The core owns the held set.
    virtual PreferenceInfo* getPreferences() = 0;
    virtual PreferenceInfo* getHeldPreferences() = 0;
    virtual bool savePreferences() = 0;
    // The application's preference requests, each whole under the core's preference lock
    // so that any thread may make them: a deep copy of a newly built held set (null when
    // none can be built); the number of preferences held; the given set's values written
    // through the held set (built first when none is held).
    virtual std::shared_ptr<PreferenceInfo> copyPreferences() = 0;
    virtual unsigned int getPreferencesCount() = 0;
    virtual bool savePreferences(const PreferenceInfo& wanted) = 0;
};
