// Fuzz target for the agent's session information and its prompt, command and notice
// messages: a frame is read through every reading constructor and every getter of these
// classes, its body is also read as a session-information message, and the statistics take
// it through VPNStatsBase::setSessionInfo and setTNDInfo. Every record buffer a getter
// fills must hold the count it reports.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ipc/CApiCommandTlv.h"
#include "ipc/CConnectFailureTlv.h"
#include "ipc/CIpcMessage.h"
#include "ipc/CLocalLAN.h"
#include "ipc/CPreferenceUpdateTlv.h"
#include "ipc/CProxyAuthentication.h"
#include "ipc/CRedirectTlv.h"
#include "ipc/CSessionInfoTlv.h"
#include "ipc/CUserMessageTlv.h"
#include "vpnapi/VPNStats.h"

namespace {

// The two-call protocol of one record getter, and every record read back.
template <typename Status, typename Record, typename Read, typename RecordAt>
void readRecords(Read read, RecordAt recordAt, unsigned int recordOffset)
{
    // First call of the two: a null buffer of size 0 must be refused as too small, and the getter
    // then leaves the size it needs in size. With another status, success included, there is
    // nothing to check and the reading ends.
    unsigned int size = 0;
    if (read(static_cast<Status*>(nullptr), size) != TLV_ERROR_INSUFFICIENT_BUFFER) return;
    // One byte more than asked for, as a guard behind the space the getter is told about: with
    // size 20 the buffer has 21 bytes and buffer[20] must stay 0xAA. The fill also shows up a
    // count that was never written, which would read as 0xAAAA, or 43690.
    std::vector<unsigned char> buffer(size + 1, 0xAA);
    const unsigned int asked = size;
    auto* status = reinterpret_cast<Status*>(buffer.data());
    if (read(status, size) != 0) return;
    uint16_t count = 0;
    std::memcpy(&count, buffer.data(), sizeof count);
    // The size comparison comes first, so buffer[size] is only indexed while size is still the
    // allocated one. The sum is done in 64 bits so that a large count cannot wrap round and seem
    // to fit. With an offset of 4 and records of 8 bytes, for example, a count of 3 needs a size
    // of at least 28.
    if (size != asked || recordOffset + static_cast<uint64_t>(sizeof(Record)) * count > size ||
        buffer[size] != 0xAA)
        std::abort();
    Record record;
    // Serves as index and as tally. For a count of 3, recordAt has to accept indexes 0, 1 and 2
    // and refuse 3; stopping earlier or later aborts below.
    unsigned int readCount = 0;
    while (recordAt(status, size, readCount, record)) ++readCount;
    if (readCount != count) std::abort();
}

// Calls the getters without looking at their status, since an attribute may be absent from a
// fuzzed message; only the record lists are checked, by readRecords. The message then goes through
// the statistics, which build their own lists from it.
void readSessionInfo(const CSessionInfoTlv& m)
{
    std::string s;
    unsigned short u16 = 0;
    unsigned int u32 = 0;
    // The braced list compiles only while its member pointers share one type, so a getter with
    // another signature needs a call of its own, like those after the loop.
    for (auto get : {&CSessionInfoTlv::getClientIPv4Addr, &CSessionInfoTlv::getClientIPv6Addr,
                     &CSessionInfoTlv::getSGAddr, &CSessionInfoTlv::getSGHostName,
                     &CSessionInfoTlv::getProxyIPAddr, &CSessionInfoTlv::getProxyHostName,
                     &CSessionInfoTlv::GetInvokedByCode, &CSessionInfoTlv::GetGQFUserMessage,
                     &CSessionInfoTlv::GetAdministrativeDomain, &CSessionInfoTlv::GetProfileName,
                     &CSessionInfoTlv::GetOnConnectScriptName, &CSessionInfoTlv::GetOnDisconnectScriptName,
                     &CSessionInfoTlv::GetSGFriendlyHostName, &CSessionInfoTlv::GetExternalSSOLogoutUrl}) {
        (m.*get)(s);
    }
    m.getProxyPort(u16);
    m.GetClientOperatingMode(u32);
    m.GetDynamicSplitTunDomains(DYN_SPLIT_TUN_EXCLUDE, s);
    m.GetDynamicSplitTunDomains(DYN_SPLIT_TUN_INCLUDE, s);
    // This enum and the other unset ones below are not read after the call, so a getter may fail
    // without writing them.
    QUARANTINE_STATE quarantine;
    m.GetQuarantineState(quarantine);
    ALWAYS_ON_VPN alwaysOn;
    m.GetAlwaysOnVPN(alwaysOn);
    ConnectProtocolType protocol = PROTOCOL_TYPE_UNKNOWN;
    m.GetVpnProtocol(protocol);
    CSessionInfoTlv::SESSION_INFO_SCOPE scope;
    m.GetSessionInfoScope(scope);
    for (ADDR_FAMILY family : {ADDR_FAMILY_IPV4, ADDR_FAMILY_IPV6}) {
        TUNNELING_MODE mode;
        m.GetTunnelingMode(family, mode);
        m.GetAppliedSecureRouteCount(family, u16);
        m.GetAppliedNonsecureRouteCount(family, u16);
        // Status and Record are named explicitly because they cannot be deduced from the
        // arguments. The lambda binds the address family, which leaves the buffer and size pair
        // that readRecords calls twice.
        readRecords<ROUTES_STATUS, ROUTE>(
            [&](ROUTES_STATUS* b, unsigned int& n) { return m.GetSecureRoutes(family, b, n); },
            CSessionInfoTlv::RouteAt, CSessionInfoTlv::ROUTES_RECORD_OFFSET);
        readRecords<ROUTES_STATUS, ROUTE>(
            [&](ROUTES_STATUS* b, unsigned int& n) { return m.GetNonsecureRoutes(family, b, n); },
            CSessionInfoTlv::RouteAt, CSessionInfoTlv::ROUTES_RECORD_OFFSET);
        readRecords<DYN_ROUTES_STATUS, DYN_ROUTE>(
            [&](DYN_ROUTES_STATUS* b, unsigned int& n) { return m.GetDynamicSecureRoutes(family, b, n); },
            CSessionInfoTlv::DynamicRouteAt, CSessionInfoTlv::ROUTES_RECORD_OFFSET);
        readRecords<DYN_ROUTES_STATUS, DYN_ROUTE>(
            [&](DYN_ROUTES_STATUS* b, unsigned int& n) { return m.GetDynamicNonsecureRoutes(family, b, n); },
            CSessionInfoTlv::DynamicRouteAt, CSessionInfoTlv::ROUTES_RECORD_OFFSET);
    }
    // The firewall rules take no address family, so they are read once, outside the loop.
    readRecords<FW_RULES_STATUS, FW_RULE>([&](FW_RULES_STATUS* b, unsigned int& n) { return m.GetFwRules(b, n); },
                                          CSessionInfoTlv::FwRuleAt, CSessionInfoTlv::FW_RULES_RECORD_OFFSET);

    VPNStats stats;
    stats.setSessionInfo(&m);
    stats.setTNDInfo(m);
    VPNStats copy(stats);  // walks every list element that was made
}

// Offers the same frame to each message class in turn and calls the getters only where the
// constructor reports 0. The one rc is not reset in between, so this relies on every constructor
// setting it on success too; a leftover error would skip the getters that follow.
void readPromptsAndNotices(const CIpcMessage& msg)
{
    long rc = 0;
    std::string s;
    unsigned short u16 = 0;
    for (IPC_MESSAGE_ID id : {IPC_MESSAGE_ID_API_CONNECT_REQUEST, IPC_MESSAGE_ID_HOST_SELECTION,
                              IPC_MESSAGE_ID_CERT_EXPIRY_WARNING}) {
        CApiCommandTlv command(rc, msg, id);
        if (rc == 0) command.GetStringParam(s);
    }
    CPreferenceUpdateTlv prefs(rc, msg);
    if (rc == 0) {
        unsigned int count = 0;
        prefs.getPreferenceCount(count);
        prefs.getAutoPreferenceCount(count);
        prefs.GetProfileName(s);
        PreferenceId id;
        AutoPreferenceId autoId;
        // Bounded by the attributes present, so a frame without any skips the loop.
        for (unsigned int i = 0; i < prefs.GetTypeCount(CPreferenceUpdateTlv::ATTR_PREFERENCE_ID); ++i)
            prefs.getPreferenceSetting(i, id, s);
        for (unsigned int i = 0; i < prefs.GetTypeCount(CPreferenceUpdateTlv::ATTR_AUTO_PREFERENCE_ID); ++i)
            prefs.getAutoPreferenceSetting(i, autoId, s);
    }
    CUserMessageTlv user(rc, msg);
    if (rc == 0) {
        USER_MESSAGE_TYPE type;
        user.getMessageType(type);
        user.getMessageText(s);
        user.getArgumentCount(u16);
        user.GetMessageCount(u16);
        // The bound is the number of argument attributes found, not the count getArgumentCount
        // reports, as the two may differ in a fuzzed frame.
        for (unsigned int i = 0; i < user.GetTypeCount(CUserMessageTlv::ATTR_MESSAGE_ARG); ++i)
            user.getMessageArg(i, s);
        bool translate = false;
        for (unsigned int i = 0; i < user.GetTypeCount(CUserMessageTlv::ATTR_MESSAGE_PART); ++i)
            user.GetMessage(i, s, translate);
    }
    CLocalLAN lan(rc, msg);
    if (rc == 0) {
        lan.GetLocalLANFlag(u16);
        // Builds a reply from the request just read and changes its flag, the only write among
        // these readings. It is not sent.
        CLocalLAN answer(rc, lan);
        if (rc == 0) answer.SetLocalLANFlag(1);
    }
    CProxyAuthentication proxy(rc, msg);
    if (rc == 0) {
        for (auto get : {&CProxyAuthentication::GetServerName, &CProxyAuthentication::GetRealm,
                         &CProxyAuthentication::GetScheme, &CProxyAuthentication::GetErrorMessage,
                         &CProxyAuthentication::GetSGDomainName})
            (proxy.*get)(s);
        unsigned char buffer[64];
        for (auto get : {&CProxyAuthentication::GetEnPrincipal, &CProxyAuthentication::GetEnPassword,
                         &CProxyAuthentication::GetEnAuthority}) {
            // Set anew for each getter, because the call before may have changed it. Unlike the
            // record getters, these may not report a needed size beyond the buffer: a length of
            // 100 aborts even if the call failed, as its status is not looked at.
            unsigned int length = sizeof buffer;
            (proxy.*get)(buffer, length);
            if (length > sizeof buffer) std::abort();
        }
    }
    CConnectFailureTlv failure(rc, msg);
    if (rc == 0) {
        CONNECT_FAILURE_REASON reason;
        failure.GetFailureReason(reason);
    }
    CRedirectTlv redirect(rc, msg);
    if (rc == 0) {
        redirect.GetRedirectAddress(s);
        redirect.GetPrimaryIPAddress(s);
        redirect.GetSecondaryIPAddress(s);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Inputs above 131072 bytes are skipped, which also keeps the cast to unsigned int below from
    // losing bits.
    if (size > 0x20000) return 0;
    CIpcMessage* raw = nullptr;
    unsigned int consumed = 0;
    // Only the first frame is used; consumed is not examined, so bytes after that frame have no
    // effect.
    if (CIpcMessage::parseIpcMessage(raw, data, static_cast<unsigned int>(size), consumed) != 0) return 0;
    CIpcMessagePtr msg(raw);

    long rc = 0;
    CSessionInfoTlv sessionInfo(rc, *msg);
    if (rc == 0) readSessionInfo(sessionInfo);
    readPromptsAndNotices(*msg);

    // Whatever the header says, the body is also read as session information.
    CIpcMessage* asSessionInfo = nullptr;
    // Sized by the parsed payload, so the copy below fits exactly.
    if (CIpcMessage::buildIpcMessage(asSessionInfo, msg->getPayloadLength(), IPC_MESSAGE_ID_SESSION_INFO,
                                     IPC_MESSAGE_TYPE_SESSION_DATA, CIpcResponseInfo(), true) != 0)
        return 0;
    CIpcMessagePtr body(asSessionInfo);
    // An empty payload is not copied, since memcpy requires valid pointers even for a length of
    // zero.
    if (msg->getPayloadLength() != 0) std::memcpy(body->getPayload(), msg->getPayload(), msg->getPayloadLength());
    CSessionInfoTlv fromBody(rc, *body);
    if (rc == 0) readSessionInfo(fromBody);
    return 0;
}
