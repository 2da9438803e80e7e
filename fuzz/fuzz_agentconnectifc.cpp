// Fuzz target: an attempt relayed through the agent (ConnectMgr::connectViaAgent) and the
// agent's answer taken into the attempt record (ConnectMgr::takeAgentOutcome), over a real
// agent link: the library sends its record as a connect-interface request (id 19), and the
// in-process agent answers it with a record of the input's. The input is cut (see
// FuzzSplit.h) into one piece per attribute of the answer in plain form (see
// FuzzProtectedAttributes.h), which the agent protects under the link's key as it writes
// them.
//
// Each input gets a link of its own (see FuzzAgentEnd.h); the agent resets it once the
// answer was taken, and the AgentIfc is destroyed, joining the IPC thread.
//
// What must hold: an attempt relayed leaves its record marked as answered, and no cookies
// stay with the agent link's copy of the record.
#include "FuzzAgentEnd.h"
#include "FuzzCertStores.h"
#include "FuzzConnectTimings.h"
#include "FuzzProtectedAttributes.h"
#include "FuzzSplit.h"
#include "connect/ConnectMgr.h"
#include "connect/RecordingConnectHost.h"
#include "crypt/CDataCrypt.h"
#include "gateway/ConnectIfc.h"
#include "ipc/AgentIfc.h"
#include "ipc/CConnectIfcDataTLV.h"
#include "ipc/CIpcMessage.h"
#include "ipc/RecordingAgentClient.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using fuzzagent::AgentEnd;
using fuzzagent::harnessFailure;
using fuzzagent::wireBytes;

constexpr size_t ANSWER_MAX_PARTS = 128;

// The agent's answer to the request: the plain attributes, each protected.
std::vector<uint8_t> answerOf(const CIpcMessage& request, const std::vector<std::string_view>& pieces)
{
    long rc = 0;
    CConnectIfcDataTLV answer(rc, request.getResponseInfo(), CDataCrypt::CreateDataCrypt);
    if (rc != 0) harnessFailure("cannot make the connect-interface answer");
    for (const std::string_view piece : pieces) {
        if (fuzzAddPlainAttribute(answer, piece) != 0) break;
    }
    return wireBytes(answer);
}

class Harness
{
public:
    Harness() { (void)fuzzFixtureCertStores(); }

    void run(const uint8_t* data, size_t size)
    {
        const std::vector<std::string_view> pieces = fuzzSplitInput(data, size, ANSWER_MAX_PARTS);
        ApiIpcTimings timings = m_link.timings;
        timings.connectIfcResponseTimeoutMs = fuzzagent::LINK_WAIT_MS;
        {
            RecordingAgentClient client;
            AgentIfc agent(&client, timings, m_link.port);
            client.agent = &agent;
            const std::unique_ptr<AgentEnd> end = fuzzagent::attachThrough(agent, m_link);

            RecordingConnectHost host;
            host.eventModel = false;
            host.answerQuestions = true;
            ConnectMgr manager(host, agent, fuzzQuickConnectTimings());
            manager.setConnectIfcFactory([](ConnectMgr&) { return std::unique_ptr<ConnectIfc>(); });
            ConnectIfcData& record = manager.getConnectIfcData();
            record.setURL("https://vpn.test/");
            record.setAuthCookie("webvpn=FUZZ");
            long relayed = -1;
            std::thread caller([&] { relayed = manager.connectViaAgent(AgentConnectRequestSend); });
            if (CIpcMessagePtr request = end->readFrame(IPC_MESSAGE_ID_CONNECT_IFC_DATA)) {
                if (!end->write(answerOf(*request, pieces))) harnessFailure("cannot write the answer");
            }
            caller.join();
            check(manager, agent, relayed);
        }  // the reset, then the IPC thread is joined
        m_link.forgetInputKeys();
    }

private:
    static void check(ConnectMgr& manager, AgentIfc& agent, long relayed)
    {
        ConnectIfcData& record = manager.getConnectIfcData();
        if (relayed == 0 && !record.getAgentResponseReceived()) __builtin_trap();
        agent.withConnectIfcData([](IConnectIfcRecord& left) {
            auto* copy = dynamic_cast<ConnectIfcData*>(&left);
            if (copy != nullptr && (copy->hasAuthCookie() || copy->hasConfigCookie())) __builtin_trap();
        });
    }

    fuzzagent::LinkSetup m_link;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Never destroyed: the process ends with it.
    static Harness* harness = new Harness();
    harness->run(data, size);
    return 0;
}
