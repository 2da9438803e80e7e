// VPN state message (id 15, type 4). The library sends it empty as its request for the
// agent's state; the agent answers, and later pushes every change, with a report of the
// user tunnel's state, the per-tunnel protocol facts (attributes 4 to 7, one occurrence per
// tunnel in tunnel order), the network classification and the management tunnel's state.
// Built and read on the IPC thread; the statistics model reads a received report there too.
//
// Every accessor answers a status code: 0, or TLV_ERROR_NO_ATTRIBUTE for an absent
// attribute (or occurrence), in which case a numeric output keeps its value and a string
// output is emptied.
#pragma once

#include <string>

#include "common/AgentStateTypes.h"
#include "ipc/CIPCTLV.h"
#include "vpnapi/ApiTypes.h"

class CStateTlv : public CIPCTLV
{
public:
    enum Attribute : unsigned short {
        ATTR_SESSION_STATE = 1,
        ATTR_TUNNEL_COUNT = 2,
        ATTR_ACTIVE_TUNNEL_INDEX = 3,
        ATTR_TUNNEL_STATE = 4,
        ATTR_TUNNEL_PROTOCOL_VERSION = 5,
        ATTR_TUNNEL_PROTOCOL_CIPHER = 6,
        ATTR_TUNNEL_COMPR_ALGORITHM = 7,
        ATTR_AGGREGATE_TUNNEL_STATE = 8,
        ATTR_NETENV_STATE = 9,
        ATTR_NETCTRL_STATE = 10,
        ATTR_NETWORK_TYPE = 11,
        ATTR_DKV_STATUS = 12,
        ATTR_DKV_HOST_ADDR = 13,
        ATTR_SESSION_SUBSTATE = 14,
        ATTR_MGMT_TUN_SESSION_STATE = 15,
        ATTR_MGMT_TUN_SESSION_SUBSTATE = 16,
        ATTR_USER_TUNNEL_STATE_ONLY = 17,
        ATTR_MGMT_TUN_SG_HOST_NAME = 18,
        ATTR_QP_BROWSER_FOR_CP_REMEDIATION = 19,
    };

    // No response expected.
    explicit CStateTlv(long& result);
    // The state request; this library passes the general callback cookie.
    CStateTlv(long& result, IIpcResponseCB* responseCookie);
    // A report answering a received request.
    CStateTlv(long& result, const CIpcResponseInfo& request);
    // Reading: id 15 and masked type 4, else TLV_ERROR_BAD_PARAMETER.
    CStateTlv(long& result, const CIpcMessage& message);
    ~CStateTlv() override = default;

    long setSessionState(STATE state);
    long getSessionState(STATE& state) const;
    long setTunnelCount(unsigned int count);
    long getTunnelCount(unsigned int& count) const;
    long setActiveTunnelIndex(unsigned int index);
    long getActiveTunnelIndex(unsigned int& index) const;

    // One call per tunnel, in tunnel order; the getters read the index-th occurrence.
    long addTunnelState(STATE state);
    long getTunnelState(unsigned int index, STATE& state) const;
    long addTunnelProtocolVersion(ProtocolVersion version);
    long getTunnelProtocolVersion(unsigned int index, ProtocolVersion& version) const;
    long addTunnelProtocolCipher(ProtocolCipher cipher);
    long getTunnelProtocolCipher(unsigned int index, ProtocolCipher& cipher) const;
    long addTunnelComprAlgorithm(COMPR_ALGORITHM algorithm);
    long getTunnelComprAlgorithm(unsigned int index, COMPR_ALGORITHM& algorithm) const;

    long setAggregateTunnelState(STATE state);
    long getAggregateTunnelState(STATE& state) const;
    long setNetEnvState(NETENV_STATE state);
    long getNetEnvState(NETENV_STATE& state) const;
    long setNetCtrlState(NETCTRL_STATE state);
    long getNetCtrlState(NETCTRL_STATE& state) const;
    long setNetType(NETWORK_TYPE type);
    long getNetType(NETWORK_TYPE& type) const;
    long SetDKVStatus(DKV_STATUS status);
    long GetDKVStatus(DKV_STATUS& status) const;
    // Refuses an empty host (TLV_ERROR_BAD_PARAMETER) and one too long for an attribute
    // (TLV_ERROR_MAX_VALUE_LEN_EXCEEDED).
    long SetDKVHostAddr(const std::string& host);
    long GetDKVHostAddr(std::string& host) const;
    long setSessionSubState(VPNCON_SUBSTATE subState);
    long getSessionSubState(VPNCON_SUBSTATE& subState) const;
    long setMgmtTunSessionState(STATE state);
    long getMgmtTunSessionState(STATE& state) const;
    long setMgmtTunSessionSubState(VPNCON_SUBSTATE subState);
    long getMgmtTunSessionSubState(VPNCON_SUBSTATE& subState) const;
    // One byte, 0 or 1; any non-zero byte reads as true.
    long setUserTunnelStateOnly(bool userTunnelOnly);
    long getUserTunnelStateOnly(bool& userTunnelOnly) const;
    // Refuses an empty host (TLV_ERROR_BAD_PARAMETER).
    long setMgmtTunSGHostName(const std::string& host);
    long getMgmtTunSGHostName(std::string& host) const;
    long setQPBrowserForCPRemediation(bool ownBrowser);
    long getQPBrowserForCPRemediation(bool& ownBrowser) const;

private:
    long addU32(Attribute type, uint32_t value);
    template <typename T>
    long getU32(Attribute type, T& value, unsigned int occurrence = 0) const;
    long addFlag(Attribute type, bool value);
    long getFlag(Attribute type, bool& value) const;
};
