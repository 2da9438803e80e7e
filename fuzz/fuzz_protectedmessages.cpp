// Fuzz target: the library reading the agent's protected messages - a connect-interface
// answer (id 19) read into an attempt record, and a user-authentication message (id 24)
// tested for its kind and read by every reader.
//
// The input is cut (see FuzzSplit.h) into pieces. The first piece is a message body taken
// as it stands, so the protected-value records themselves are fuzzed (almost none
// decrypts). Every further piece is one attribute in plain form - its first byte the
// attribute type, the rest the value - that the target protects under the process key
// first, so that what lies behind the protection (counts, lengths, addresses, records) is
// fuzzed too. Both bodies are read as both messages.
//
// What must hold: a record filled from a message never holds more credentials than the
// message carries names, and a record that was read can be written out again.
#include "crypt/CDataCrypt.h"
#include "crypt/CSingletonObfuscationMgr.h"
#include "gateway/ConnectIfcData.h"
#include "ipc/CConnectIfcDataTLV.h"
#include "ipc/TlvStatus.h"
#include "ipc/UserAuthenticationTlv.h"

#include "FuzzSplit.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr size_t PROTECTED_MAX_PARTS = 200;

// The process key that the key exchange would have set up, made once.
bool processKeyReady()
{
    static const bool ready = [] {
        CSingletonObfuscationMgr* manager = nullptr;
        if (CSingletonObfuscationMgr::createSingletonInstance(manager, nullptr, 0, false) != 0) {
            return false;
        }
        unsigned int keyRef = 0;
        return manager->GenerateSymmetricKey(keyRef) == 0;  // the reference is kept for the process
    }();
    return ready;
}

CIpcMessagePtr messageOf(IPC_MESSAGE_ID id, IPC_MESSAGE_TYPE type, std::string_view body)
{
    if (body.size() > 0xFFFF - CIpcMessage::HEADER_LENGTH) {
        return nullptr;
    }
    CIpcMessage* raw = nullptr;
    if (CIpcMessage::buildIpcMessage(raw, static_cast<unsigned int>(body.size()), id, type, CIpcResponseInfo(), true) !=
        0) {
        return nullptr;
    }
    CIpcMessagePtr message(raw);
    if (!body.empty()) {
        std::memcpy(message->getPayload(), body.data(), body.size());
    }
    return message;
}

void readConnectIfc(std::string_view body)
{
    CIpcMessagePtr message = messageOf(IPC_MESSAGE_ID_CONNECT_IFC_DATA, IPC_MESSAGE_TYPE_TUNNEL_START, body);
    if (!message) {
        return;
    }
    long rc = 0;
    CConnectIfcDataTLV tlv(rc, *message, CDataCrypt::CreateDataCrypt);
    if (rc != 0) {
        return;
    }
    ConnectIfcData record;
    if (record.populateDataFromTlv(tlv) != 0) {
        return;
    }
    std::list<std::string> names;
    record.getCredentialNames(names);
    if (names.size() > tlv.GetCredentialsNameCount()) {
        __builtin_trap();
    }
    CConnectIfcDataTLV again(rc, CIpcResponseInfo::GeneralCallbackCookie(), CDataCrypt::CreateDataCrypt);
    if (rc != 0) {
        return;
    }
    rc = record.populateTlvFromData(again);
    if (rc != 0 && rc != TLV_ERROR_MAX_VALUE_LEN_EXCEEDED) {
        __builtin_trap();
    }
}

void readUserAuthentication(std::string_view body)
{
    CIpcMessagePtr message = messageOf(IPC_MESSAGE_ID_USER_AUTHENTICATION, IPC_MESSAGE_TYPE_REQUEST, body);
    if (!message) {
        return;
    }
    long rc = 0;
    UserAuthenticationTlv tlv(rc, *message, CDataCrypt::CreateDataCrypt);
    if (rc != 0) {
        return;
    }
    (void)tlv.IsTypeAggAuth();
    (void)tlv.IsTypeEapCredentials();
    (void)tlv.IsTypeCertThumbprint();
    (void)tlv.IsTypeAggAuthCertThumbprint();
    (void)tlv.IsTypeCertSigning();
    (void)tlv.IsTypeAuthComplete();
    (void)tlv.IsTypeServerCert();

    std::string a, b, c, d, e, f, g, h;
    std::vector<unsigned char> bytes;
    bool x = false, y = false, z = false;
    long status = 0;
    uint16_t certType = 0;
    uint32_t store = 0, hashAlg = 0;
    CCertificateInfoTlv info;
    (void)tlv.GetAggAuthRequest(a);
    (void)tlv.GetAggAuthResponse(a, x, y, z);
    (void)tlv.GetAggAuthFailureResponse(status);
    (void)tlv.GetEapCredentialsRequest(a, b, c, d);
    (void)tlv.GetEapCredentialsResponse(a, b);
    (void)tlv.GetCertThumbprintRequest(certType);
    (void)tlv.GetCertThumbprintResponse(info);
    (void)tlv.GetCertThumbprintFailureResponse(status);
    (void)tlv.GetCertSigningRequest(a, store, bytes, hashAlg);
    (void)tlv.GetCertSigningResponse(bytes, info);
    (void)tlv.GetCertSigningFailureResponse(status);
    (void)tlv.GetAuthCompleteRequest(a, b, bytes, c, d, e, f, g);
    (void)tlv.GetAuthCompleteRequest(a, b);
    (void)tlv.GetAuthCompleteResponse(status);
    (void)tlv.GetServerCertRequest(h, bytes);
    (void)tlv.GetServerCertResponse(status);
    (void)tlv.GetAggAuthCertThumbprintResponse(info);
    (void)tlv.GetAggAuthCertThumbprintFailureResponse(status);
    (void)tlv.getCertDER(bytes);
}

// The body of the plain attributes, each value protected under the process key.
std::string protectedBody(const std::vector<std::string_view>& parts)
{
    long rc = 0;
    CConnectIfcDataTLV builder(rc, CIpcResponseInfo::GeneralCallbackCookie(), CDataCrypt::CreateDataCrypt);
    if (rc != 0) {
        return {};
    }
    for (size_t i = 1; i < parts.size(); ++i) {
        const std::string_view part = parts[i];
        if (part.empty() || part.size() > 0x8000) {
            continue;
        }
        const auto type = static_cast<unsigned char>(part[0]);
        const auto* value = reinterpret_cast<const unsigned char*>(part.data() + 1);
        if (builder.AddAttribute(type, static_cast<unsigned short>(part.size() - 1), value, true) != 0) {
            break;
        }
    }
    CIpcMessage* raw = nullptr;
    if (builder.getIpcMessage(raw) != 0) {
        return {};
    }
    CIpcMessagePtr message(raw);
    return std::string(reinterpret_cast<const char*>(message->getPayload()), message->getPayloadLength());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!processKeyReady()) {
        __builtin_trap();
    }
    const std::vector<std::string_view> parts = fuzzSplitInput(data, size, PROTECTED_MAX_PARTS);
    readConnectIfc(parts[0]);
    readUserAuthentication(parts[0]);
    if (parts.size() > 1) {
        const std::string body = protectedBody(parts);
        readConnectIfc(body);
        readUserAuthentication(body);
    }
    return 0;
}
