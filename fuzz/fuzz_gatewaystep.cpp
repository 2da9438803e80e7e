// Fuzz target: one reply of the gateway as the dialogue leaves it in the attempt record, and
// the response processing's decision on what the attempt does next (a prompt set, another
// round, an error for the user, the hand-over). No network: the manager gets no dialogue of
// its own, so every send it decides on fails at once, and the agent link reaches no agent.
// Input: a first line "<response type> <aggregate auth 0|1> <IKEv2 0|1>", a separator line,
// then the reply body.
#include "FuzzSplit.h"

#include "FuzzConnectTimings.h"
#include "connect/ConnectMgr.h"
#include "connect/RecordingConnectHost.h"
#include "gateway/ConnectIfc.h"
#include "ipc/AgentIfc.h"
#include "ipc/RecordingAgentClient.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto parts = fuzzSplitInput(data, size, 2);
    unsigned int type = 1;
    unsigned int aggAuth = 1;
    unsigned int ikev2 = 0;
    std::istringstream head{std::string(parts[0])};
    head >> type >> aggAuth >> ikev2;
    const std::string reply = parts.size() > 1 ? std::string(parts[1]) : std::string();

    RecordingConnectHost host;
    host.eventModel = false;
    host.answerQuestions = true;  // every question is answered "no" at once
    RecordingAgentClient client;
    AgentIfc agent(&client);
    ConnectMgr manager(host, agent, fuzzQuickConnectTimings());
    manager.setConnectIfcFactory([](ConnectMgr&) { return std::unique_ptr<ConnectIfc>(); });
    manager.setConnectionType(ikev2 != 0 ? ConnectMgr::CONNECTION_TYPE_IKEV2 : ConnectMgr::CONNECTION_TYPE_SSL);

    ConnectIfcData& attempt = manager.getConnectIfcData();
    attempt.m_aggAuthFlag = aggAuth != 0 ? "1" : "";
    attempt.m_contentType = CONTENT_TYPE_XML;
    attempt.setResponseType(static_cast<ResponseType>(type % 40));
    attempt.setResponseString(reply);
    (void)manager.processIfcData();
    return 0;
}
