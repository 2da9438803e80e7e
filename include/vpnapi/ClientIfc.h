// The VPN client API as an application uses it. Derive a class from ClientIfc, implement
// its callbacks, create one object, attach it to the VPN service, make requests and
// receive the answers as callbacks on the thread that calls ProcessEvents (or, when
// EventAvailable is not overridden, at once on the library's threads).
//
// Two delivery models, chosen by whether the application overrides EventAvailable.
// - Its own (EventAvailable overridden): EventAvailable runs on whichever thread queued an
//   event and should only wake the application; every other callback runs inside
//   ProcessEvents, on the thread that calls it. The library runs each login on its own
//   connect thread: connect, UserSubmit, cancel and setNewTunnelGroup hand it work and
//   return at once.
// - The default: each callback runs at once on the thread that produced it: the agent
//   link's thread (its states and notices), the thread that runs the login, a headend
//   selection's thread. Called on a thread of the application's own, connect, UserSubmit
//   and setNewTunnelGroup run the login on that thread (UserSubmit may return only once the
//   tunnel is up); the callbacks such a request causes there (the form, states, notices)
//   come on that thread when the request returns, before it returns to the caller (a
//   delivery already running on another thread delivers them there instead), so
//   UserPromptCB, and a UserSubmit made inside it, run inside connect. A question the login
//   waits for (BannerCB, CertWarningCB, CertBlockedCB, the single sign-on logout prompt)
//   reaches the application while the login waits, on the waiting thread: answer it inside
//   the callback, or later from any other thread. Called
//   inside a callback on one of the library's threads, connect, UserSubmit and
//   setNewTunnelGroup hand the request to the library's request thread, which carries it
//   out as the application's thread would, and return at once (connect then returns true:
//   a refusal comes as a notice). One thread at a time runs the login: a UserSubmit made
//   while another thread sends an answer is refused (a form delivered meanwhile stays for
//   the next UserSubmit), one made while the connecting thread is still inside the login
//   waits for it. cancel, disconnect and detach made while
//   another thread is inside the login return at once; that thread's request to the gateway
//   ends, and it finishes the cancellation (Disconnected, the gateway's logout) before it
//   returns.
//
// Threads. attach is called on a thread of the application's own, never from inside a
// callback (it waits for the library's threads). Every other method may be called from any
// thread, also from inside a callback of either model: the requests, UserSubmit and the
// other answers, the preference calls, the queries, ProcessEvents (one delivery runs at a
// time) and detach. None of them waits for the thread it is called on.
//
// Lifetime. An object attaches once: attach after detach is refused ("Attach may not be
// called after detach"); to attach again, create a new object. Call detach before the
// object is destroyed: until detach has returned the library's threads may call its
// callbacks, and ~ClientIfc detaches only after the derived class's members are gone.
// detach first ends every wait of a login under way (a question left unanswered counts as
// declined, a request the gateway holds ends and the session is logged out within its
// bound), so that a login running inside a callback returns; then it waits for the
// callbacks under way on other threads to return and for the library's threads to end.
// detach called from inside a callback does not wait for that callback; destroy the object
// on a thread outside its callbacks, after detach has returned.
//
// The library's internal surface of ClientIfcBase is not reachable through a ClientIfc.
#pragma once

#include "vpnapi/ApiTypes.h"
#include "vpnapi/ClientIfcBase.h"
#include "vpnapi/ConnectPromptInfo.h"
#include "vpnapi/Export.h"
#include "vpnapi/PromptEntry.h"
#include "vpnapi/VPNStats.h"

#include <list>
#include <memory>
#include <string>

class ClientIfcData;
class PreferenceInfo;

class VPNAPI_EXPORT ClientIfc : private ClientIfcBase
{
    friend class ClientIfcData;

public:
    ClientIfc();
    ~ClientIfc() override;

    // Attaches to the VPN service; true when attached (also when already attached), and also
    // when the agent could not be reached: isConnectedToAgent() tells whether it was.
    bool attach(ClientType type, bool requestFullCapabilities, bool suppressAutoConnect);
    // Detaches: ends the waits of a login under way, then waits for the callbacks under way
    // on other threads and for the library's threads (see Lifetime above); nothing happens
    // when not attached.
    void detach();
    // Whether the link to the agent has full capabilities. An attach that asked for them
    // gets a reduced link (state and statistics, no connect) while another application
    // holds them.
    bool hasFullCapabilities();
    // Whether the agent link is up, with full capabilities or reduced ones.
    bool isConnectedToAgent();
    bool isVPNServiceAvailable();

    using ClientIfcBase::cancel;
    using ClientIfcBase::connect;
    using ClientIfcBase::disconnect;
    using ClientIfcBase::exportStats;
    using ClientIfcBase::getConnectHost;
    using ClientIfcBase::getDefaultHostName;
    using ClientIfcBase::getHostNames;
    using ClientIfcBase::getLastVpnError;
    using ClientIfcBase::getState;
    using ClientIfcBase::getStats;
    using ClientIfcBase::isAvailable;
    using ClientIfcBase::isConnected;
    using ClientIfcBase::isConnectRequestActive;
    using ClientIfcBase::isOperatingMode;
    using ClientIfcBase::ProcessEvents;
    using ClientIfcBase::resetStats;
    using ClientIfcBase::setBannerResponse;
    using ClientIfcBase::setCertBlockedResponse;
    using ClientIfcBase::setCertWarningResponse;
    using ClientIfcBase::setLastVpnError;
    using ClientIfcBase::setNewTunnelGroup;
    using ClientIfcBase::setPreConnectReminderResponse;
    using ClientIfcBase::startStats;
    using ClientIfcBase::stopStats;
    using ClientIfcBase::UserSubmit;

    // A copy of the current preference set for the application to edit; nothing reaches
    // the library until savePreferences. Null when the preferences cannot be read.
    std::shared_ptr<PreferenceInfo> getPreferences();
    unsigned int getPreferencesCount();
    // Writes the values of the given set; false for a null set or a failed save.
    bool savePreferences(const std::shared_ptr<PreferenceInfo>& preferences);

protected:
    // The callbacks to implement (see ClientIfcBase for the defaults).
    using ClientIfcBase::BannerCB;
    using ClientIfcBase::CertBlockedCB;
    using ClientIfcBase::CertWarningCB;
    using ClientIfcBase::deliverWebLaunchHostCB;
    using ClientIfcBase::EventAvailable;
    using ClientIfcBase::ExitNoticeCB;
    using ClientIfcBase::NoticeCB;
    using ClientIfcBase::PreConnectReminderCB;
    using ClientIfcBase::ServiceReadyCB;
    using ClientIfcBase::StateCB;
    using ClientIfcBase::StatsCB;
    using ClientIfcBase::UserPromptCB;
    using ClientIfcBase::WMHintCB;

private:
    std::unique_ptr<ClientIfcData> m_pClientIfcData;
};
