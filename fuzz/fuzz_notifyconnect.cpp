// Fuzz target: the agent's answer to the connect-host notification (message id 23), from its
// body as the agent writes it to the record the agent link reads from it
// (AgentIfc::ReadNotifyConnectResponse), through the connection manager's evaluation (device
// identity, the agent's proxy list, ConnectMgr::processNotifyAgentConnectResponse) into the
// gateway dialogue's (ConnectIfc::processNotifyAgentConnectResponse), which fills the
// attempt record. The first input byte picks determine-proxy (bit 0) and the protocol of
// the attempt (bit 1: IPsec); the rest is the message body. No network: the dialogue's
// transport is scripted and never asked, and no name look-up is started.
//
// Checked: an answer read whole reads back the same after it is written again; an
// incomplete answer stops the attempt as "no answer from the agent"; an answer that reaches
// the dialogue leaves its keys, its proxy facts and (when the agent lets the attempt go on)
// its addresses in the record; a refusal is only reported when the agent refused, with a
// response type and a text for the user; no public-proxies holding outlives the manager.
//
// Process-wide and made once: the storage root, a preference manager with the default
// preferences (the proxy list is built for the address families they allow), and an
// environment without proxy variables.
#include "FuzzConnectTimings.h"
#include "FuzzStorageRoot.h"
#include "connect/ConnectMgr.h"
#include "connect/RecordingConnectHost.h"
#include "gateway/ConnectIfc.h"
#include "gateway/ErrorTableConnectIfc.h"
#include "gateway/ScriptedTransport.h"
#include "ipc/AgentIfc.h"
#include "ipc/CIpcMessage.h"
#include "ipc/CIpcResponseInfo.h"
#include "ipc/CNotifyAgentPreTunnelTlv.h"
#include "ipc/RecordingAgentClient.h"
#include "net/CIPAddr.h"
#include "net/CTimedNameLookup.h"
#include "prefs/PreferenceMgr.h"
#include "proxy/CPublicProxies.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

using Answer = AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE;

void setUpOnce()
{
    static const bool done = [] {
        (void)fuzzStorageRoot();
        PreferenceMgr* prefs = nullptr;
        if (PreferenceMgr::createSingletonInstance(prefs, false, nullptr, VPN_TUNNEL_SCOPE_USER, false,
                                                   std::weak_ptr<IProfilesCB>()) != 0 ||
            prefs == nullptr) {
            __builtin_trap();
        }
        // No name look-up is started: a proxy name of the input is one the resolver could not
        // answer (no query leaves the machine, and no look-up thread outlives its input).
        CTimedNameLookup::SetMaxRunningLookups(0);
        // The system's proxies (the environment's) are not part of the input.
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            ::unsetenv(name);
        }
        return true;
    }();
    (void)done;
}

CIpcMessagePtr bodyMessage(const uint8_t* data, size_t size)
{
    CIpcMessage* raw = nullptr;
    if (CIpcMessage::buildIpcMessage(raw, static_cast<unsigned int>(size), IPC_MESSAGE_ID_NOTIFY_CONNECT_HOST,
                                     IPC_MESSAGE_TYPE_TUNNEL_START, CIpcResponseInfo(nullptr, 7, 1),
                                     false) != 0) {
        return CIpcMessagePtr();
    }
    CIpcMessagePtr message(raw);
    if (size > 0) std::memcpy(message->getPayload(), data, size);
    return message;
}

// The answer as the agent would write it, from what was read.
CIpcMessagePtr writeAgain(const Answer& answer)
{
    long rc = 0;
    CNotifyAgentPreTunnelTlv out(rc, IPC_MESSAGE_ID_NOTIFY_CONNECT_HOST, CIpcResponseInfo(nullptr, 7, 1));
    if (rc != 0) return CIpcMessagePtr();
    const bool written =
        out.SetHostAddress(answer.hostAddress) == 0 && out.SetProxyString(answer.proxyString) == 0 &&
        out.SetHostRequiresProxyWithAlwaysOn(answer.hostRequiresProxyWithAlwaysOn) == 0 &&
        out.SetHostMightRequireProxyWithAlwaysOn(answer.hostMightRequireProxyWithAlwaysOn) == 0 &&
        out.SetConnectContinue(answer.connectContinue) == 0 && out.SetPlatformVersion(answer.platformVersion) == 0 &&
        out.SetDeviceType(answer.deviceType) == 0 && out.SetDeviceUniqueID(answer.deviceUniqueID) == 0 &&
        out.SetDeviceGlobalUniqueID(answer.deviceGlobalUniqueID) == 0 && out.SetDeviceName(answer.deviceName) == 0 &&
        out.SetMacAddresses(answer.macAddresses) == 0 && out.SetStrapPublicKey(answer.strapPublicKey) == 0 &&
        out.SetStrapDHPublicKey(answer.strapDHPublicKey) == 0 &&
        (answer.connectContinue
             ? out.SetPrimaryHostIPAddress(answer.primaryHostIPAddress) == 0 &&
                   out.SetSecondaryHostIPAddress(answer.secondaryHostIPAddress) == 0
             : out.SetConnectStopReason(static_cast<CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON>(
                   answer.stopReason)) == 0);
    CIpcMessage* raw = nullptr;
    if (!written || out.getIpcMessage(raw) != 0) return CIpcMessagePtr();
    return CIpcMessagePtr(raw);
}

bool sameAnswer(const Answer& a, const Answer& b)
{
    return a.valid == b.valid && a.hostAddress == b.hostAddress && a.connectContinue == b.connectContinue &&
           a.stopReason == b.stopReason && a.primaryHostIPAddress == b.primaryHostIPAddress &&
           a.secondaryHostIPAddress == b.secondaryHostIPAddress && a.proxyString == b.proxyString &&
           a.hostRequiresProxyWithAlwaysOn == b.hostRequiresProxyWithAlwaysOn &&
           a.hostMightRequireProxyWithAlwaysOn == b.hostMightRequireProxyWithAlwaysOn &&
           a.platformVersion == b.platformVersion && a.deviceType == b.deviceType &&
           a.deviceUniqueID == b.deviceUniqueID && a.deviceGlobalUniqueID == b.deviceGlobalUniqueID &&
           a.deviceName == b.deviceName && a.macAddresses == b.macAddresses &&
           a.strapPublicKey == b.strapPublicKey && a.strapDHPublicKey == b.strapDHPublicKey;
}

// Texts are written up to their first NUL, and a MAC list text cannot carry its separator.
bool writable(const Answer& a)
{
    for (const std::string* text :
         {&a.hostAddress, &a.primaryHostIPAddress, &a.secondaryHostIPAddress, &a.proxyString, &a.platformVersion,
          &a.deviceType, &a.deviceUniqueID, &a.deviceGlobalUniqueID, &a.deviceName, &a.strapPublicKey,
          &a.strapDHPublicKey}) {
        if (text->find('\0') != std::string::npos) return false;
    }
    for (const auto& entry : a.macAddresses) {
        if (entry.first.find_first_of(std::string("$\0", 2)) != std::string::npos) return false;
    }
    return true;
}

void checkReadBack(const Answer& answer)
{
    if (!answer.valid || !writable(answer)) return;
    CIpcMessagePtr again = writeAgain(answer);
    if (!again) return;  // a text too long for one attribute
    long rc = 0;
    const CNotifyAgentPreTunnelTlv reread(rc, *again, IPC_MESSAGE_ID_NOTIFY_CONNECT_HOST);
    if (rc != 0 || !sameAnswer(AgentIfc::ReadNotifyConnectResponse(reread), answer)) __builtin_trap();
}

void checkEvaluation(const Answer& answer, bool determineProxy, long rc, const ConnectIfcData& attempt)
{
    if (!answer.valid) {
        if (rc != CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT || attempt.getResponseType() != RESPONSE_NO_AGENT_RESPONSE) {
            __builtin_trap();
        }
        return;
    }
    if (rc == CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT) __builtin_trap();
    // Reached the dialogue: 0, its refusal, or a bad stop reason or address.
    const bool reachedDialogue = rc == 0 || rc == CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT ||
                                 rc == CONNECTIFC_ERROR_BAD_PARAMETER || rc == GLOBAL_ERROR_BAD_PARAMETER;
    if (!reachedDialogue) return;
    if (attempt.m_strapPubKey != answer.strapPublicKey || attempt.m_strapDHPubKey != answer.strapDHPublicKey) {
        __builtin_trap();
    }
    if (determineProxy && (attempt.getCachedProxyString() != answer.proxyString ||
                           attempt.m_proxyNotAllowedAlwaysOn != answer.hostRequiresProxyWithAlwaysOn ||
                           attempt.m_proxyMayBeNeededAlwaysOn != answer.hostMightRequireProxyWithAlwaysOn)) {
        __builtin_trap();
    }
    if (answer.connectContinue) {
        if (rc == CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT) __builtin_trap();
        if (rc == 0) {
            long addressRc = 0;
            const CIPAddr primary(addressRc, answer.primaryHostIPAddress.c_str());
            if (addressRc != 0 || !(attempt.m_primaryHostAddr == primary)) __builtin_trap();
        }
        return;
    }
    if (rc == CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT && answer.stopReason >= 1 && answer.stopReason <= 12 &&
        (attempt.getResponseType() == RESPONSE_FAILED || attempt.getLastError().empty())) {
        __builtin_trap();  // a refusal the user is not told about
    }
    if (rc == 0 && (!determineProxy || answer.proxyString.empty() || answer.stopReason == 1 ||
                    answer.stopReason == 9 || answer.stopReason == 10)) {
        __builtin_trap();  // only a proxy lets a refused attempt go on, and not for these reasons
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size - 1 > CIpcMessage::MAX_READ_PAYLOAD_LENGTH) return 0;
    setUpOnce();
    const bool determineProxy = (data[0] & 0x01) != 0;
    const bool ipsec = (data[0] & 0x02) != 0;
    CIpcMessagePtr message = bodyMessage(data + 1, size - 1);
    if (!message) return 0;
    long rc = 0;
    const CNotifyAgentPreTunnelTlv read(rc, *message, IPC_MESSAGE_ID_NOTIFY_CONNECT_HOST);
    if (rc != 0) return 0;
    const Answer answer = AgentIfc::ReadNotifyConnectResponse(read);
    checkReadBack(answer);

    {
        RecordingConnectHost host;
        host.eventModel = false;
        host.answerQuestions = true;
        RecordingAgentClient client;
        AgentIfc agent(&client);
        ConnectMgr manager(host, agent, fuzzQuickConnectTimings());
        manager.setConnectIfcFactory([](ConnectMgr& owner) {
            long dialogueRc = 0;
            auto dialogue = std::make_unique<ConnectIfc>(
                dialogueRc, std::make_unique<dialogue_test::ScriptedTransport>(), &owner);
            return dialogueRc == 0 ? std::move(dialogue) : std::unique_ptr<ConnectIfc>();
        });
        ConnectIfcData& attempt = manager.getConnectIfcData();
        attempt.setURL("https://vpn.example.com/");
        attempt.m_protocolType = ipsec ? PROTOCOL_TYPE_IPSEC : PROTOCOL_TYPE_SSL;
        const long evaluated = manager.processNotifyAgentConnectResponse(answer, determineProxy);
        checkEvaluation(answer, determineProxy, evaluated, attempt);
    }
    if (CPublicProxiesCommon* left = CPublicProxies::acquireInstance()) {
        (void)left->releaseInstance();
        __builtin_trap();  // the manager's holding outlived it
    }
    return 0;
}
