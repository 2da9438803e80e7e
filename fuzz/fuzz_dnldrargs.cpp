// Fuzz target for the downloader-arguments message (id 26) as a reader on the agent's side
// gets it: the input is the message body in plain form. A body that parses must give every
// accessor a status (never a crash), and what was read must build a new message that
// reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "ipc/CCertificateInfoTlv.h"
#include "ipc/CDnldrArgsTlv.h"
#include "ipc/CIpcMessage.h"

namespace {

using TextGetter = long (CDnldrArgsTlv::*)(std::string&) const;
using TextSetter = long (CDnldrArgsTlv::*)(const std::string&);

struct TextAccess {
    TextGetter get;
    TextSetter set;
};

const TextAccess TEXTS[] = {
    {&CDnldrArgsTlv::GetConfigXml, &CDnldrArgsTlv::SetConfigXml},
    {&CDnldrArgsTlv::GetSessionToken, &CDnldrArgsTlv::SetSessionToken},
    {&CDnldrArgsTlv::GetGatewayURL, &CDnldrArgsTlv::SetGatewayURL},
    {&CDnldrArgsTlv::GetProfileHash, &CDnldrArgsTlv::SetProfileHash},
    {&CDnldrArgsTlv::GetProxyHost, &CDnldrArgsTlv::SetProxyHost},
    {&CDnldrArgsTlv::GetProxyPassword, &CDnldrArgsTlv::SetProxyPassword},
    {&CDnldrArgsTlv::GetGatewayPrimaryIPAddress, &CDnldrArgsTlv::SetGatewayPrimaryIPAddress},
    {&CDnldrArgsTlv::GetSGFriendlyHostName, &CDnldrArgsTlv::SetSGFriendlyHostName},
    {&CDnldrArgsTlv::GetAlternativeProfileName, &CDnldrArgsTlv::SetAlternativeProfileName},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > CIpcMessage::MAX_READ_PAYLOAD_LENGTH) return 0;
    CIpcMessage* raw = nullptr;
    if (CIpcMessage::buildIpcMessage(raw, static_cast<unsigned int>(size), IPC_MESSAGE_ID_DOWNLOADER_ARGS,
                                     IPC_MESSAGE_TYPE_DOWNLOADER, CIpcResponseInfo(), false) != 0) {
        return 0;
    }
    CIpcMessagePtr message(raw);
    if (size > 0) std::memcpy(message->getPayload(), data, size);

    long rc = 0;
    CDnldrArgsTlv read(rc, *message, nullptr);
    if (rc != 0) return 0;

    CDnldrArgsTlv copy(rc, nullptr);
    if (rc != 0) __builtin_trap();
    for (const TextAccess& access : TEXTS) {
        std::string value;
        if ((read.*access.get)(value) != 0) continue;
        std::string again;
        if ((copy.*access.set)(value) != 0) continue;  // too long for one attribute
        if ((copy.*access.get)(again) != 0) __builtin_trap();
        // Some texts are cut at their first NUL when stored.
        if (again != value && again != std::string(value.c_str())) __builtin_trap();
    }
    bool flag = false;
    (void)read.GetDetermineProxy(flag);
    (void)read.GetUsingSmartcard(flag);
    unsigned short type = 0;
    (void)read.GetProxyType(type);
    STATE state = STATE_UNDEFINED;
    (void)read.GetTunnelState(state);
    ConnectProtocolType protocol = PROTOCOL_TYPE_UNKNOWN;
    (void)read.GetConnectionType(protocol);
    DnldrOperatingMode mode = DNLDR_OPERATING_MODE_AGGAUTH;
    (void)read.GetOperatingMode(mode);
    CCertificateInfoTlv info;
    if (read.GetCertificateInfo(info) == 0) {
        std::string thumbprint;
        (void)info.GetThumbprint(thumbprint);
    }
    if (read.HasAggAuthCertificateInfo()) (void)read.GetAggAuthCertificateInfo(info);
    return 0;
}
