// The callback interface of the VPN client API and the surface through which the library
// reaches the API core. Applications do not derive from this class directly but from
// ClientIfc, which exposes the requests an application may make.
//
// Callbacks (the protected virtual operations) run inside ProcessEvents, on the thread
// that calls it (with the default EventAvailable: at once, on the thread that produced the
// event, see ClientIfc.h), in the queue's order; no library lock is held while they run, nor
// while a request waits (without the event model UserSubmit may run the login to its end
// on the caller's thread), so a callback may call back into the API (UserSubmit,
// setBannerResponse, ...). A question the login waits for is delivered while it waits, also
// from inside a callback of the same thread (nested). EventAvailable runs on whichever
// thread queued an event, also without library locks.
//
// The object owns its API core; every non-virtual method forwards to the core of the
// same name. Without a core (none installed in the process) requests do nothing and
// queries answer false or empty values.
#pragma once

#include "vpnapi/ApiTypes.h"
#include "vpnapi/Export.h"

#include <list>
#include <memory>
#include <string>

class ConnectPromptInfo;
class EventMgr;
class IClientIfcInternal;
class PreferenceInfo;
class VPNStats;

class VPNAPI_EXPORT ClientIfcBase
{
    // The callback queue and the API core call the callbacks.
    friend class EventMgr;
    friend class ClientIfcInternal;

public:
    virtual ~ClientIfcBase();

    ClientIfcBase(const ClientIfcBase&) = delete;
    ClientIfcBase& operator=(const ClientIfcBase&) = delete;

    // Lifecycle, modes, capabilities.
    bool attach(ClientType type, bool requestFullCapabilities, bool suppressAutoConnect, bool noProbe);
    void detach();
    bool hasFullCapabilities();
    bool isConnectedToAgent();
    bool isOperatingMode(OperatingMode mode);
    void setStandaloneConnection(bool standalone);
    bool isVPNServiceReady();

    // Requests and hosts.
    bool isConnected(bool quiet);
    std::list<std::string> getHostNames();
    std::string getDefaultHostName();
    bool connect(std::string host);
    bool connect(std::string host, unsigned int reason);
    bool setNewTunnelGroup(const std::string& group);
    void disconnect();
    void cancel();
    void getStats();
    void resetStats();
    void startStats();
    void stopStats();
    void exportStats(const std::string& path);
    bool isAvailable();
    std::string getConnectHost();
    bool isConnectRequestActive();

    // State.
    void getState();
    void setLastVpnError(VPNError error);
    VPNError getLastVpnError();

    // Callback delivery.
    void ProcessEvents();

    // Prompts, banners and certificate decisions.
    void UserSubmit();
    void setBannerResponse(bool accepted);
    void setPreConnectReminderResponse();
    void setCertBlockedResponse(bool connectAnyway);
    void setCertWarningResponse(bool connectAnyway, bool importCertificate);

    // Preferences: the core's preference set (owned by the core, null without one).
    PreferenceInfo* getPreferences();
    PreferenceInfo* getHeldPreferences();
    bool savePreferences();
    // The same as whole requests, safe from any thread: a copy of a newly built set, the
    // number held, and a save of the given set's values.
    std::shared_ptr<PreferenceInfo> copyPreferences();
    unsigned int getPreferencesCount();
    bool savePreferences(const PreferenceInfo& wanted);

    // Replaces the API core by a new, initialised, unattached one.
    void ClientIfcTransmigration();

protected:
    ClientIfcBase();

    virtual void StatsCB(VPNStats& stats) = 0;
    virtual void StateCB(VPNState state, VPNSubState subState, std::string stateText) = 0;
    virtual void BannerCB(const std::string& banner) = 0;
    // Default: logs that the application did not implement it.
    virtual void PreConnectReminderCB(const std::string& reminder);
    virtual void NoticeCB(const std::string& notice, MessageType type, bool sensitive) = 0;
    // Default: logs "Exiting application" and ends the process with the code.
    virtual void ExitNoticeCB(const std::string& notice, int exitCode);
    virtual void ServiceReadyCB() = 0;
    virtual void UserPromptCB(ConnectPromptInfo& prompt) = 0;
    // Default: logs that the application did not implement it.
    virtual void WMHintCB(WMHint hint, WMHintReason reason);
    // Default: logs that the application did not implement it.
    virtual void deliverWebLaunchHostCB(const std::string& host);
    virtual void CertBlockedCB(const std::string& text) = 0;
    virtual void CertWarningCB(const std::string& text, const std::list<std::string>& details,
                               bool importAllowed) = 0;
    // Called when the queue turns non-empty. Default: the non-event model, in which every
    // callback is delivered at once on the thread that produced it. An application that
    // overrides it calls ProcessEvents itself, on its own thread.
    virtual void EventAvailable();

private:
    std::unique_ptr<IClientIfcInternal> m_pClientIfcInternal;
};
