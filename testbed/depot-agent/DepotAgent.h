// The C++ stand-in agent: the depot's owner. It registers one handler for every message
// type a client sends and plays the agent's side of the example program's scenarios:
// state and session-information answers, statistics, the disconnect and reset commands,
// the connect-host notification, the start parameters (their attribute order checked the
// way the Python stand-in checks it) and the preference update. Notices go to every
// subscriber through the depot's broadcast; answers go back as responses. A client that
// is granted the master or management role gets the agent's key exchange (an RSA public
// key made at start); its answer is decrypted and logged, nothing else travels protected
// in these scenarios.
//
// One thread: the depot's callbacks, the timers of the pushes (runDueTimers) and the
// clean-up all run on the thread that pumps the depot's execution context.
#pragma once

#include "AgentJsonLog.h"
#include "AgentScenario.h"

#include "ipc/CIpcDepot.h"
#include "ipc/IIpcDepotMessageCB.h"
#include "platform/OpenSSLPtr.h"

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

class CIPCTLV;
class CSessionInfoTlv;
class CStateTlv;

class DepotAgent : public IIpcDepotMessageCB
{
public:
    DepotAgent(CIpcDepot& depot, AgentScenario& scenario, AgentJsonLog& log, double timeScale);

    // Makes the key pair and registers the handler for every client message type.
    long start();
    void stop();

    // Runs the timers that are due; the time until the next one (capped by limit).
    std::chrono::milliseconds runDueTimers(std::chrono::milliseconds limit);

    void OnIpcDepotMessage(CIpcMessage& message, bool fromMaster, bool fromDiminished, bool fromManagement,
                           bool& incapable) override;
    void OnMasterAppRegistered(CMessageTypeBitmapTlv& negotiation) override;
    void OnMasterAppDeregistered() override;
    void OnMgmtAppRegistered(CMessageTypeBitmapTlv& negotiation) override;
    void OnMgmtAppDeregistered() override;
    void QueryActiveClientPolicy(unsigned int& policy) override;

    // What types the handler is registered for: all a client sends.
    static constexpr unsigned int HANDLED_TYPES = 0x1FDF;  // 0-12 without 5

private:
    struct Timer
    {
        std::chrono::steady_clock::time_point due;
        std::function<void()> run;
    };

    void after(double scenarioMs, std::function<void()> run);
    void sendKeyExchange(CIpcDepot::APP_FILTER filter, unsigned int scope);
    void onKeyExchangeAnswer(const CIpcMessage& answer);
    // Sends a built message: a response to its client, anything else to every subscriber.
    void send(CIPCTLV& message, const std::vector<AgentJsonLog::Field>& why);
    void answerState(const CIpcMessage& request);
    void answerSessionInfo(const CIpcMessage& request);
    void answerConnectHost(const CIpcMessage& request);
    void answerTokenDecoding(const CIpcMessage& request);
    void onStartParameters(const CIpcMessage& message);
    void acknowledge(const CIpcMessage& request, unsigned int ackId, int value);
    void sendState(const std::vector<AgentJsonLog::Field>& why);
    void sendStatistics(const std::vector<AgentJsonLog::Field>& why);
    void firePushes();
    void mergeState(const boost::property_tree::ptree& fields);
    bool fillState(CStateTlv& message);
    long fillSessionInfo(CSessionInfoTlv& message);

    CIpcDepot& m_depot;
    AgentScenario& m_scenario;
    AgentJsonLog& m_log;
    double m_timeScale;
    std::vector<Timer> m_timers;
    // Clients (by transport id) whose first state request has been answered.
    std::set<unsigned int> m_stateAsked;
    unsigned int m_connectHostRequests = 0;
    bool m_zeroCounters = false;
    EvpPkeyPtr m_keyPair;
};
