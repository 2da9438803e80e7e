// Fuzz target for the agent link's dispatch: the input is what the agent sends once the link
// is open, and it reaches ApiIpc the way the agent's bytes always do, through the transport's
// two-step reader (header checks, payload read, response matching) into
// ApiIpc::OnIpcMessageReceived and its handlers, with an API core that records every call.
//
// Each input gets a link of its own, so inputs do not leak state into each other: an AgentIfc
// (with its ApiIpc and IPC thread) attaches to an in-process agent on a loopback port, which
// answers the negotiation with the full grant, runs the key exchange and answers the first
// state request (Connected). Then the agent writes the input, completed so that the reader
// is sure to stop at its end: a frame cut short is padded to its announced length (a header
// with 0xFF, a payload with zeros), and a header with a wrong magic follows. The input has
// been consumed when the library closes the link (its closing message, or the end of the
// stream); the agent then resets the connection, which leaves no TIME_WAIT behind to slow
// down the listener-owner check of later inputs, and the AgentIfc is destroyed, joining the
// IPC thread. The back-off is set beyond the life of an input, so no reconnection races the
// teardown. A link that does not open or close within 10 s is a hang: the harness aborts and
// names the step.
//
// Process-wide and made once: see FuzzAgentEnd.h. The symmetric keys each input's key
// exchanges add are deleted after the input.
#include "FuzzAgentEnd.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/MsgCatalog.h"
#include "common/MsgWithArg.h"
#include "ipc/AgentIfc.h"
#include "ipc/CIpcMessage.h"
#include "ipc/IAgentClientIfc.h"
#include "vpnapi/ConnectPromptInfo.h"
#include "vpnapi/VPNStats.h"

namespace {

using namespace fuzzagent;

// The API core: every call becomes a line; notices are formatted as the application would.
class RecordingApiCore : public IAgentClientIfc
{
public:
    AgentIfc* agent = nullptr;

    void initState(VPNState state, VPNState, VPNSubState) override { record("initState", state); }
    void setState(VPNState state, VPNState, VPNSubState, bool, bool) override { record("setState", state); }
    VPNState getCurrentState() override
    {
        return agent != nullptr ? AgentIfc::convertState(agent->getCurrentState()) : STATE_UNKNOWN;
    }
    std::string getStateText(VPNState, VPNSubState, NETENV_STATE, const std::string& host) override
    {
        return "state " + host;
    }
    void setNetworkStates(NETENV_STATE environment, NETCTRL_STATE control, NETWORK_TYPE type, bool, bool) override
    {
        m_netEnv = environment;
        m_netCtrl = control;
        m_netType = type;
        record("network", environment);
    }
    NETENV_STATE getCurrentNetEnvState() override { return m_netEnv; }
    NETCTRL_STATE getCurrentNetCtrlState() override { return m_netCtrl; }
    NETWORK_TYPE getCurrentNetType() override { return m_netType; }
    void notice(const std::string& text, MessageType type, bool, bool, bool, bool) override
    {
        record("notice " + text, type);
    }
    void notice(const MsgWithArg& text, MessageType type, bool, bool, bool, bool) override
    {
        std::string formatted;
        MsgWithArg copy(text);
        MsgCatalog::getMessage(copy, formatted, false);
        record("notice " + formatted, type);
    }
    void ExitNotice(const std::string& text, int exitCode) override { record("exit " + text, exitCode); }
    void setWMHint(WMHint hint, WMHintReason) override { record("wmhint", hint); }
    void setStats(VPNStats& stats) override
    {
        VPNStats copy(stats);  // walks every list the update made
        record("stats", 0);
    }
    void deliverActiveHost(const std::string& host, ConnectProtocolType protocol, bool) override
    {
        record("host " + host, protocol);
    }
    long setUserPrompt(ConnectPromptInfo& prompt) override
    {
        record("prompt", static_cast<long>(prompt.countPromptEntry()));
        return 0;
    }
    long exportStats(const VPNStats&, const std::string& path) override
    {
        record("export " + path, 0);
        return 0;
    }
    bool handleIpcMessage(CIpcMessage* message) override
    {
        record("forward", message != nullptr ? static_cast<long>(message->getId()) : -1L);
        return false;
    }
    bool isVPNServiceReady() override { return true; }
    bool connect(std::string host, unsigned int reason) override
    {
        record("connect " + host, reason);
        return false;
    }
    std::string getDefaultHostName() override { return "default.example"; }
    bool isConnectRequestActive() override { return false; }
    void startAHS(unsigned int reason, const ProxyIfc&) override { record("ahs", reason); }
    bool isAHSHasRun() override { return true; }
    bool IsAHSCachingRestricted() override { return false; }
    void activateConnectMgrTunnelInitiationCompletionEvent() override { record("tunnelInitiationDone", 0); }
    void setExternalSSOLogoutUrlFromAgent(const std::string& url) override { record("ssoLogout " + url, 0); }
    bool isOperatingMode(OperatingMode mode) override { return (m_modes.load() & mode) != 0; }
    void setOperatingMode(OperatingMode mode) override { m_modes |= mode; }
    void unsetOperatingMode(OperatingMode mode) override { m_modes &= ~static_cast<uint32_t>(mode); }
    bool isStandaloneConnection() override { return false; }
    bool suppressConnectionErrorPopups() override { return false; }
    bool isLastConnectType(ConnectPromptType) override { return false; }
    bool CanRemediateCaptivePortal() override { return false; }
    IAgentScriptingIfc* getScriptingMgr() override { return nullptr; }

private:
    // Called on the IPC thread and on the attaching thread.
    void record(const std::string& line, long value)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_lines.push_back(line + " " + std::to_string(value));
    }

    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::atomic<uint32_t> m_modes{OM_CLI};
    std::atomic<NETENV_STATE> m_netEnv{NETENV_ACCESSIBLE};
    std::atomic<NETCTRL_STATE> m_netCtrl{NETCTRL_AVAILABLE};
    std::atomic<NETWORK_TYPE> m_netType{NETWORK_UNTRUSTED};
};

// The input as written: every frame completed, then a header the reader refuses.
std::vector<uint8_t> completedInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> out(data, data + size);
    size_t at = 0;
    while (at < out.size()) {
        if (out.size() - at < HEADER) out.resize(at + HEADER, 0xFF);
        unsigned int total = 0;
        if (CIpcMessage::checkIpcHeader(out.data() + at, HEADER, total) != 0) break;
        if (out.size() - at < total) out.resize(at + total, 0);
        at += total;
    }
    const uint8_t refused[HEADER] = {'X', 'X', 'X', 'X', HEADER, 0};
    out.insert(out.end(), refused, refused + HEADER);
    return out;
}

class Harness
{
public:
    void run(const uint8_t* data, size_t size)
    {
        {
            RecordingApiCore core;
            AgentIfc agent(&core, m_link.timings, m_link.port);
            core.agent = &agent;
            const std::unique_ptr<AgentEnd> end = attachThrough(agent, m_link);
            end->feed(completedInput(data, size));
            end->waitForLibraryClose();
        }  // the reset, then the IPC thread is joined
        m_link.forgetInputKeys();
    }

private:
    LinkSetup m_link;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Never destroyed: the process ends with it.
    static Harness* harness = new Harness();
    harness->run(data, size);
    return 0;
}
