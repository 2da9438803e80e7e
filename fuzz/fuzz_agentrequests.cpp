// Fuzz target: the agent's requests the connection manager acts on, as they reach it from the
// agent link: the IKEv2 user-authentication requests (id 24, all kinds, with the gateway
// document one of them relays), the redirect, the certificate-expiry warning and the
// downloader's request for its arguments. The first input byte picks the message (its low
// two bits), the attempt's protocol (bit 4: IKEv2) and the relay's stage (the byte shifted
// right by two, modulo 3); the rest is the message.
//
// A user-authentication message is given as its attributes in plain form, cut (see
// FuzzSplit.h) into one piece per attribute (see FuzzProtectedAttributes.h): the target
// protects each under the process key as the agent does, so the requests reach their
// handlers. The other messages are their bodies as they stand.
//
// A second form (the first byte with bit 7 set) hands the relay a gateway document itself:
// a first line "<response type> <aggregate auth 0|1>", a separator line, then the document.
// The server-certificate hash is then read from what the document left behind.
//
// No network: the agent link reaches no agent, every answer fails at once. Certificates
// come from the fixture's empty PEM stores.
#include "FuzzCertStores.h"
#include "FuzzConnectMgr.h"
#include "FuzzProtectedAttributes.h"
#include "FuzzSplit.h"
#include "connect/ConnectMgr.h"
#include "connect/Ikev2AuthRelay.h"
#include "crypt/CDataCrypt.h"
#include "gateway/ConnectIfc.h"
#include "ipc/CIpcMessage.h"
#include "ipc/CIpcResponseInfo.h"
#include "ipc/UserAuthenticationTlv.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr size_t AGENT_REQUEST_MAX_PARTS = 64;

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

CIpcMessagePtr bodyMessage(const Kind& kind, std::string_view body)
{
    CIpcMessage* raw = nullptr;
    if (CIpcMessage::buildIpcMessage(raw, static_cast<unsigned int>(body.size()), kind.id, kind.type,
                                     CIpcResponseInfo(CIpcResponseInfo::GeneralCallbackCookie(), 7, 1), false) != 0) {
        return nullptr;
    }
    CIpcMessagePtr message(raw);
    if (!body.empty()) std::memcpy(message->getPayload(), body.data(), body.size());
    return message;
}

// The plain attributes, each protected under the process key, as a user-authentication request.
CIpcMessagePtr userAuthenticationMessage(const std::vector<std::string_view>& pieces)
{
    long rc = 0;
    UserAuthenticationTlv builder(rc, CIpcResponseInfo::GeneralCallbackCookie(), CDataCrypt::CreateDataCrypt);
    if (rc != 0) {
        __builtin_trap();  // the process key is there: a request can always be built
    }
    for (const std::string_view piece : pieces) {
        if (fuzzAddPlainAttribute(builder, piece) != 0) break;
    }
    CIpcMessage* raw = nullptr;
    if (builder.getIpcMessage(raw) != 0) return nullptr;
    return CIpcMessagePtr(raw);
}

void relayGatewayDocument(ConnectMgr& manager, Ikev2AuthRelay& relay, const uint8_t* data, size_t size)
{
    const std::vector<std::string_view> parts = fuzzSplitInput(data, size, 2);
    unsigned int type = 1;
    unsigned int aggAuth = 1;
    std::istringstream head{std::string(parts[0])};
    head >> type >> aggAuth;
    const std::string document = parts.size() > 1 ? std::string(parts[1]) : std::string();

    ConnectIfcData& attempt = manager.getConnectIfcData();
    attempt.setResponseType(static_cast<ResponseType>(type % 40));
    manager.setAggAuthFlag(aggAuth != 0 ? "1" : "");
    std::string reply;
    bool clientCertEntry = false;
    bool bannerAccepted = false;
    bool aggAuthCertEntry = false;
    (void)relay.processResponseStringFromSGIkev2(document, reply, clientCertEntry, bannerAccepted,
                                                 aggAuthCertEntry);
    std::string hash;
    (void)manager.getServerCertHashFromSGConfig(hash);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size - 1 > CIpcMessage::MAX_READ_PAYLOAD_LENGTH) return 0;
    if (!fuzzProcessKeyReady()) __builtin_trap();
    (void)fuzzFixtureCertStores();
    const uint8_t selector = data[0];
    FuzzConnectMgr fixture;
    ConnectMgr& manager = fixture.manager;
    manager.setConnectIfcFactory([](ConnectMgr&) { return std::unique_ptr<ConnectIfc>(); });
    manager.setConnectionType((selector & 0x10) != 0 ? ConnectMgr::CONNECTION_TYPE_IKEV2
                                                     : ConnectMgr::CONNECTION_TYPE_SSL);
    Ikev2AuthRelay& relay = manager.getIkev2AuthRelay();
    relay.setStage(static_cast<Ikev2AuthRelay::Stage>(1 + (selector >> 2) % 3));

    if ((selector & 0x80) != 0) {
        relayGatewayDocument(manager, relay, data + 1, size - 1);
        return 0;
    }
    const Kind& kind = KINDS[selector % (sizeof(KINDS) / sizeof(KINDS[0]))];
    CIpcMessagePtr message =
        kind.id == IPC_MESSAGE_ID_USER_AUTHENTICATION
            ? userAuthenticationMessage(fuzzSplitInput(data + 1, size - 1, AGENT_REQUEST_MAX_PARTS))
            : bodyMessage(kind, std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    if (message) (void)manager.processIpcMessage(*message);
    return 0;
}
