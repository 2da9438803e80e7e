// Fuzz target for the agent's state, session-command, terminate and statistics messages:
// one framed message is read through each of their reading constructors, every getter is
// called, and the statistics model is updated from the state report and the statistics
// message. Counter sets that are accepted must serialise back to records that read again
// to the same set.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ipc/CExtensibleStats.h"
#include "ipc/CIpcMessage.h"
#include "ipc/CSessionCommandTlv.h"
#include "ipc/CStateTlv.h"
#include "ipc/CStatisticsTlv.h"
#include "ipc/CTerminateTlv.h"
#include "vpnapi/VPNStats.h"

namespace {

// Return codes are ignored on purpose: an absent or malformed attribute is a normal outcome here,
// and the check is only that no getter misbehaves. Outputs are reused between calls, so no value
// read here is meaningful afterwards.
void readState(const CStateTlv& m)
{
    STATE state = STATE_UNDEFINED;
    unsigned int u = 0;
    ProtocolVersion version = PROTOCOL_VERSION_UNKNOWN;
    ProtocolCipher cipher = PROTOCOL_CIPHER_UNKNOWN;
    COMPR_ALGORITHM compression = COMPR_NONE;
    NETENV_STATE env = NETENV_ACCESSIBLE;
    NETCTRL_STATE ctrl = NETCTRL_AVAILABLE;
    NETWORK_TYPE type = NETWORK_UNDEFINED;
    DKV_STATUS dkv = DKV_STATUS_UNKNOWN;
    VPNCON_SUBSTATE sub = VPNCON_SUBSTATE_NORMAL;
    bool flag = false;
    std::string text;
    m.getSessionState(state);
    m.getTunnelCount(u);
    m.getActiveTunnelIndex(u);
    // The bound is fixed rather than taken from the reported tunnel count, so indexes 0 to 3 are
    // queried even when the message reports fewer tunnels.
    for (unsigned int n = 0; n < 4; ++n) {
        m.getTunnelState(n, state);
        m.getTunnelProtocolVersion(n, version);
        m.getTunnelProtocolCipher(n, cipher);
        m.getTunnelComprAlgorithm(n, compression);
    }
    m.getAggregateTunnelState(state);
    m.getNetEnvState(env);
    m.getNetCtrlState(ctrl);
    m.getNetType(type);
    m.GetDKVStatus(dkv);
    m.GetDKVHostAddr(text);
    m.getSessionSubState(sub);
    m.getMgmtTunSessionState(state);
    m.getMgmtTunSessionSubState(sub);
    m.getUserTunnelStateOnly(flag);
    m.getMgmtTunSGHostName(text);
    m.getQPBrowserForCPRemediation(flag);
}

// Serialises the set, reads the bytes into a second set and serialises that one too. Equal counts
// alone could hide a changed value, so the two byte strings must also match; this relies on the
// record order surviving the read.
void checkCounterRoundTrip(CExtensibleStats& stats)
{
    const unsigned char* data = nullptr;
    unsigned int length = 0;
    if (stats.GetSerialized(data, length) != 0) std::abort();  // a received set is never too large
    // No bytes is a valid result only for a set without counters; anything else means counters
    // were dropped on writing.
    if (length == 0) {
        if (stats.Count() != 0) std::abort();
        return;
    }
    // A copy is needed because data and length are overwritten by the second GetSerialized below,
    // which is compared against these bytes.
    const std::vector<unsigned char> first(data, data + length);
    long rc = 0;
    CExtensibleStats again(rc);
    if (again.DeSerialize(first.data(), length) != 0 || again.Count() != stats.Count()) std::abort();
    if (again.GetSerialized(data, length) != 0 || length != first.size() ||
        std::memcmp(data, first.data(), length) != 0)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The cap of 131072 bytes also keeps the narrowing of size to unsigned int below lossless.
    if (size > 0x20000) return 0;
    CIpcMessage* raw = nullptr;
    unsigned int consumed = 0;
    if (CIpcMessage::parseIpcMessage(raw, data, static_cast<unsigned int>(size), consumed) != 0) return 0;
    CIpcMessagePtr msg(raw);

    // One model takes both reports, so an accepted statistics message is applied on top of any
    // state stored just before.
    VPNStats stats;
    long rc = 0;
    CStateTlv state(rc, *msg);
    if (rc == 0) {
        readState(state);
        STATE s = STATE_UNDEFINED, mgmt = STATE_UNDEFINED;
        VPNCON_SUBSTATE sub = VPNCON_SUBSTATE_NORMAL, mgmtSub = VPNCON_SUBSTATE_NORMAL;
        NETENV_STATE env = NETENV_ACCESSIBLE;
        NETCTRL_STATE ctrl = NETCTRL_AVAILABLE;
        NETWORK_TYPE type = NETWORK_UNDEFINED;
        stats.setStateInfo(&state, s, sub, mgmt, mgmtSub, env, ctrl, type);
    }

    // rc is shared by the constructors, so each result has to be tested before the next object is
    // built.
    CStatisticsTlv statistics(rc, *msg);
    if (rc == 0) {
        CExtensibleStats counters(rc);
        if (statistics.GetStatisticsInfo(counters) == 0) {
            // The round trip comes before Aggregate so that it checks the counters as received.
            checkCounterRoundTrip(counters);
            counters.Aggregate();
        }
        stats.setConnectionStatistics(&statistics);
    }

    CSessionCommandTlv command(rc, *msg, msg->getId());
    CTerminateTlv terminate(rc, *msg);
    if (rc == 0) {
        // Starting from a defined code keeps the text lookup below valid even if GetReasonCode
        // fails.
        CTerminateTlv::REASON_CODE reason = CTerminateTlv::REASON_UNKNOWN;
        unsigned long delay = 0;
        terminate.GetReasonCode(reason);
        terminate.GetDelayLimit(delay);
        (void)CTerminateTlv::GetReasonCodeText(reason);
    }

    // Reached whether or not a report was accepted, so clearing runs on untouched and filled
    // models alike.
    stats.ClearVPNSessionStats();
    return 0;
}
