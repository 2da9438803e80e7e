// Fuzz target: the agent's requests the connection manager acts on, as they reach it from the
// agent link: the IKEv2 user-authentication requests (id 24, all kinds, with the gateway
// document one of them relays), the redirect, the certificate-expiry warning and the
// downloader's request for its arguments. The first input byte picks the message and the
// relay's stage; the rest is the message body (attributes as the agent writes them). A
// second form (the first byte with bit 7 set) hands the rest to the relay as the gateway
// document itself. No network: the agent link reaches no agent, every answer fails at once.
#include "FuzzConnectTimings.h"
#include "connect/ConnectMgr.h"
#include "connect/Ikev2AuthRelay.h"
#include "connect/RecordingConnectHost.h"
#include "gateway/ConnectIfc.h"
#include "ipc/AgentIfc.h"
#include "ipc/CIpcMessage.h"
#include "ipc/CIpcResponseInfo.h"
#include "ipc/RecordingAgentClient.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

struct Kind
{
    IPC_MESSAGE_ID id;
    IPC_MESSAGE_TYPE type;
};

const Kind KINDS[] = {
    {IPC_MESSAGE_ID_USER_AUTHENTICATION, IPC_MESSAGE_TYPE_REQUEST},
    {IPC_MESSAGE_ID_REDIRECT, IPC_MESSAGE_TYPE_REQUEST},
    {IPC_MESSAGE_ID_CERT_EXPIRY_WARNING, IPC_MESSAGE_TYPE_REQUEST},
    {IPC_MESSAGE_ID_DOWNLOADER_ARGS_REQUEST, IPC_MESSAGE_TYPE_REQUEST},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size - 1 > CIpcMessage::MAX_READ_PAYLOAD_LENGTH) return 0;
    const uint8_t selector = data[0];
    RecordingConnectHost host;
    host.eventModel = false;
    host.responseSet = true;  // every question is answered at once
    RecordingAgentClient client;
    AgentIfc agent(&client);
    ConnectMgr manager(host, agent, fuzzQuickConnectTimings());
    manager.setConnectIfcFactory([](ConnectMgr&) { return std::unique_ptr<ConnectIfc>(); });
    manager.setConnectionType((selector & 0x10) != 0 ? ConnectMgr::CONNECTION_TYPE_IKEV2
                                                     : ConnectMgr::CONNECTION_TYPE_SSL);
    Ikev2AuthRelay& relay = manager.getIkev2AuthRelay();
    relay.setStage(static_cast<Ikev2AuthRelay::Stage>(1 + (selector >> 2) % 3));

    if ((selector & 0x80) != 0) {
        const std::string document(reinterpret_cast<const char*>(data + 1), size - 1);
        std::string reply;
        bool clientCertEntry = false;
        bool bannerAccepted = false;
        bool aggAuthCertEntry = false;
        (void)relay.processResponseStringFromSGIkev2(document, reply, clientCertEntry, bannerAccepted,
                                                     aggAuthCertEntry);
        return 0;
    }
    const Kind& kind = KINDS[selector % (sizeof(KINDS) / sizeof(KINDS[0]))];
    CIpcMessage* raw = nullptr;
    if (CIpcMessage::buildIpcMessage(raw, static_cast<unsigned int>(size - 1), kind.id, kind.type,
                                     CIpcResponseInfo(CIpcResponseInfo::GeneralCallbackCookie(), 7, 1), false) != 0) {
        return 0;
    }
    CIpcMessagePtr message(raw);
    if (size > 1) std::memcpy(message->getPayload(), data + 1, size - 1);
    (void)manager.processIpcMessage(*message);
    return 0;
}
