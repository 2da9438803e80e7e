// Fuzz target: arbitrary bytes from the agent's side of an open link. An in-process agent
// on a loopback port opens the link with the IPC thread (negotiation, key exchange, first
// state), writes the input as it stands and closes. The library's transport frames what it
// can, the dispatch handles every complete frame, and a broken frame or the close restarts
// the link; the next input is served on the next connection, so the previous one has been
// read to its end. An input that ends the IPC thread (a terminate message) gets a new
// client object. Nothing may crash, hang or leak.
//
// Seeds: one or more whole frames (header of 26 bytes in host order, then attributes), made
// by hand from the message formats: states, statistics, session information, user messages,
// agent requests, a terminate, and broken headers.
#include "common/CExecutionContext.h"
#include "crypt/CObfuscationMgr.h"
#include "ipc/AgentIfc.h"
#include "ipc/ApiIpc.h"
#include "ipc/CIpcMessage.h"
#include "ipc/CKeyExchangeTLV.h"
#include "ipc/CMessageTypeBitmapTlv.h"
#include "ipc/CStateTlv.h"
#include "ipc/IAgentClientIfc.h"
#include "vpnapi/ConnectPromptInfo.h"
#include "vpnapi/VPNStats.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int AGENTLINK_WAIT_MS = 2000;

class SilentClient : public IAgentClientIfc
{
public:
    AgentIfc* agent = nullptr;
    void initState(VPNState, VPNState, VPNSubState) override {}
    void setState(VPNState, VPNState, VPNSubState, bool, bool) override {}
    VPNState getCurrentState() override { return agent ? AgentIfc::convertState(agent->getCurrentState()) : STATE_UNKNOWN; }
    std::string getStateText(VPNState, VPNSubState, NETENV_STATE, const std::string&) override { return ""; }
    void setNetworkStates(NETENV_STATE, NETCTRL_STATE, NETWORK_TYPE, bool, bool) override {}
    NETENV_STATE getCurrentNetEnvState() override { return NETENV_ACCESSIBLE; }
    NETCTRL_STATE getCurrentNetCtrlState() override { return NETCTRL_AVAILABLE; }
    NETWORK_TYPE getCurrentNetType() override { return NETWORK_UNDEFINED; }
    void notice(const std::string&, MessageType, bool, bool, bool, bool) override {}
    void notice(const MsgWithArg&, MessageType, bool, bool, bool, bool) override {}
    void ExitNotice(const std::string&, int) override {}
    void setWMHint(WMHint, WMHintReason) override {}
    void setStats(VPNStats&) override {}
    void deliverActiveHost(const std::string&, ConnectProtocolType, bool) override {}
    long setUserPrompt(ConnectPromptInfo&) override { return 0; }
    long exportStats(const VPNStats&, const std::string&) override { return 0; }
    bool handleIpcMessage(CIpcMessage* message) override { return message != nullptr; }
    bool isVPNServiceReady() override { return true; }
    bool connect(std::string, unsigned int) override { return true; }
    std::string getDefaultHostName() override { return "host"; }
    bool isConnectRequestActive() override { return false; }
    void startAHS(unsigned int, const ProxyIfc&) override {}
    bool isAHSHasRun() override { return true; }
    bool IsAHSCachingRestricted() override { return false; }
    void activateConnectMgrTunnelInitiationCompletionEvent() override {}
    void setExternalSSOLogoutUrlFromAgent(const std::string&) override {}
    bool isOperatingMode(OperatingMode mode) override { return mode == OM_CLI; }
    void setOperatingMode(OperatingMode) override {}
    void unsetOperatingMode(OperatingMode) override {}
    bool isStandaloneConnection() override { return false; }
    bool suppressConnectionErrorPopups() override { return false; }
    bool isLastConnectType(ConnectPromptType) override { return false; }
    bool CanRemediateCaptivePortal() override { return false; }
    IAgentScriptingIfc* getScriptingMgr() override { return nullptr; }
};

bool sendBytes(int fd, const unsigned char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool recvBytes(int fd, unsigned char* out, size_t size)
{
    while (size > 0) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, AGENTLINK_WAIT_MS) != 1) return false;
        const ssize_t n = ::recv(fd, out, size, 0);
        if (n <= 0) return false;
        out += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

class AgentSide
{
public:
    AgentSide()
    {
        CExecutionContext::CreateMultitonInstance(m_context, CExecutionContext::INSTANCE_ID_IPC_THREAD);
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 8);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_publicKey.resize(1024);
        unsigned int keyLength = static_cast<unsigned int>(m_publicKey.size());
        m_keys.GetPublicKey(m_publicKey.data(), keyLength);
        m_publicKey.resize(keyLength);
        m_timings.backoffMs.fill(1);
        m_timings.peerCloseTimeoutMs = 1;
        m_timings.negotiationTimeoutMs = AGENTLINK_WAIT_MS;
        m_timings.firstStateTimeoutMs = AGENTLINK_WAIT_MS;
    }

    ~AgentSide()
    {
        m_link.reset();
        if (m_client >= 0) ::close(m_client);
        if (m_listener >= 0) ::close(m_listener);
        if (m_context != nullptr) m_context->releaseInstance();
    }
    AgentSide(const AgentSide&) = delete;
    AgentSide& operator=(const AgentSide&) = delete;

    // A link opened and ready for the input; false when the client could not be brought up.
    bool open()
    {
        for (int tries = 0; tries < 2; ++tries) {
            const bool fresh = !m_link || !m_link->IsIpcThreadRunning();
            if (fresh) startClient();
            const bool opened = accept() && opening();
            if (fresh) {
                // The attach returns once its first attempt is over; a failed opening is
                // cut short.
                if (!opened) m_link->AgentDetach();
                m_attach.join();
            }
            if (opened) return true;
            m_link.reset();
        }
        return false;
    }
    void write(const uint8_t* data, size_t size)
    {
        sendBytes(m_client, data, size);
        ::close(m_client);
        m_client = -1;
    }

private:
    void startClient()
    {
        m_link.reset();
        m_silent = std::make_unique<SilentClient>();
        m_link = std::make_unique<AgentIfc>(m_silent.get(), m_timings, m_port);
        m_silent->agent = m_link.get();
        m_attach = std::thread([link = m_link.get()] { link->AgentAttach(true, false); });
    }
    bool accept()
    {
        if (m_client >= 0) ::close(m_client);
        m_client = -1;
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, AGENTLINK_WAIT_MS) != 1) return false;
        m_client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        return m_client >= 0;
    }
    bool readFrame(std::vector<unsigned char>& frame)
    {
        frame.assign(CIpcMessage::HEADER_LENGTH, 0);
        unsigned int total = 0;
        if (!recvBytes(m_client, frame.data(), frame.size()) ||
            CIpcMessage::checkIpcHeader(frame.data(), static_cast<unsigned int>(frame.size()), total) != 0) {
            return false;
        }
        frame.resize(total);
        return recvBytes(m_client, frame.data() + CIpcMessage::HEADER_LENGTH, total - CIpcMessage::HEADER_LENGTH);
    }
    template <class Tlv>
    bool send(Tlv& tlv)
    {
        CIpcMessage* raw = nullptr;
        if (tlv.getIpcMessage(raw) != 0) return false;
        CIpcMessagePtr message(raw);
        return sendBytes(m_client, message->getBytes(), message->getTotalLength());
    }
    bool opening()
    {
        std::vector<unsigned char> frame;
        if (m_client < 0 || !readFrame(frame)) return false;  // the negotiation request
        long rc = 0;
        CMessageTypeBitmapTlv answer(rc, ApiIpc::BITMAP_FULL);
        answer.SetNotificationFlag(false);
        CKeyExchangeTLV keys(rc, CIpcResponseInfo::GeneralCallbackCookie());
        keys.SetPublicKey(m_publicKey.data(), static_cast<unsigned int>(m_publicKey.size()));
        keys.SetVpnTunnelScope(VPN_TUNNEL_SCOPE_USER);
        if (!send(answer) || !send(keys)) return false;
        CIpcMessagePtr request;
        do {
            if (!readFrame(frame)) return false;  // the key answer, then the state request
            CIpcMessage* raw = nullptr;
            unsigned int consumed = 0;
            if (CIpcMessage::parseIpcMessage(raw, frame.data(), static_cast<unsigned int>(frame.size()), consumed) != 0) {
                return false;
            }
            request.reset(raw);
        } while (request->getId() != IPC_MESSAGE_ID_STATE);
        CStateTlv state(rc, request->getResponseInfo());
        state.setSessionState(STATE_CONNECTED);
        return send(state);
    }

    CExecutionContext* m_context = nullptr;
    int m_listener = -1;
    int m_client = -1;
    unsigned short m_port = 0;
    long m_keysRc = 0;
    CObfuscationMgr m_keys{m_keysRc, false};
    std::vector<unsigned char> m_publicKey;
    ApiIpcTimings m_timings;
    std::unique_ptr<SilentClient> m_silent;
    std::unique_ptr<AgentIfc> m_link;
    std::thread m_attach;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static AgentSide side;  // one client for the whole run, stopped at exit
    if (side.open()) {
        side.write(data, size);
    }
    return 0;
}
