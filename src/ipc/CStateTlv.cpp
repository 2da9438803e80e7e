// VPN state message. See CStateTlv.h.
#include "ipc/CStateTlv.h"

namespace {
// A read or append that reports the end of the list has done its work.
long stateTlvStatus(long rc)
{
    // Other codes pass unchanged, so TLV_ERROR_NO_ATTRIBUTE still tells a caller that the
    // attribute is absent.
    return rc == TLV_ERROR_NO_MORE_DATA ? 0 : rc;
}
}  // namespace

CStateTlv::CStateTlv(long& result)
    : CIPCTLV(result, IPC_MESSAGE_ID_STATE, IPC_MESSAGE_TYPE_STATE, nullptr)
{
}

CStateTlv::CStateTlv(long& result, IIpcResponseCB* responseCookie)
    : CIPCTLV(result, IPC_MESSAGE_ID_STATE, IPC_MESSAGE_TYPE_STATE, responseCookie, nullptr)
{
}

CStateTlv::CStateTlv(long& result, const CIpcResponseInfo& request)
    : CIPCTLV(result, IPC_MESSAGE_ID_STATE, IPC_MESSAGE_TYPE_STATE, request, nullptr)
{
}

// The object exists even when the message is refused, so result is the only sign of failure and
// callers must look at it before using a getter.
CStateTlv::CStateTlv(long& result, const CIpcMessage& message) : CIPCTLV(result, message, nullptr)
{
    // The base class reports first. Returning here keeps its code, which would otherwise be
    // replaced by the less precise TLV_ERROR_BAD_PARAMETER below.
    if (result != 0) return;
    // Both numbers must match: a message with the right id but another type is refused too.
    if (GetMessageId() != IPC_MESSAGE_ID_STATE || GetMessageType() != IPC_MESSAGE_TYPE_STATE)
        result = TLV_ERROR_BAD_PARAMETER;
}

// Appends and never replaces: setting the same attribute twice leaves two occurrences in the list,
// and the getters that pass no occurrence read the first one.
long CStateTlv::addU32(Attribute type, uint32_t value)
{
    return stateTlvStatus(addNumericValue<uint32_t>(type, value));
}

// T is unsigned int or one of the state enums. The number is not compared with the enumerators, so
// a caller that switches on the result has to expect values it does not know.
template <typename T>
long CStateTlv::getU32(Attribute type, T& value, unsigned int occurrence) const
{
    // Stops the build if an enum gets an underlying type of another size. With a one-byte enum,
    // for example, the cast below would turn 256 into 0.
    static_assert(sizeof(T) == sizeof(uint32_t));
    uint32_t raw = 0;
    // A value of any other size is refused (the output keeps its value).
    long rc = getNumericValue(type, raw, occurrence);
    // Written only on success, so a default that the caller stored beforehand survives an absent
    // attribute.
    if (rc == 0) value = static_cast<T>(raw);
    return stateTlvStatus(rc);
}

long CStateTlv::addFlag(Attribute type, bool value)
{
    // An explicit 0 or 1 fixes the wire form at one byte, whatever the size or representation of
    // bool is on this platform.
    const unsigned char byte = value ? 1 : 0;
    return stateTlvStatus(AddAttribute(type, 1, &byte, false));
}

long CStateTlv::getFlag(Attribute type, bool& value) const
{
    // Read as a byte: the agent's byte need not be a valid bool representation.
    unsigned char byte = 0;
    long rc = getNumericValue(type, byte);
    // Compared and not copied, so a received 2 becomes true. On failure the caller's value stays.
    if (rc == 0) value = byte != 0;
    return stateTlvStatus(rc);
}

long CStateTlv::setSessionState(STATE state)
{
    return addU32(ATTR_SESSION_STATE, state);
}

long CStateTlv::getSessionState(STATE& state) const
{
    return getU32(ATTR_SESSION_STATE, state);
}

// The count is an attribute of its own. It is not derived from the addTunnel calls, so the sender
// has to keep the two in step.
long CStateTlv::setTunnelCount(unsigned int count)
{
    return addU32(ATTR_TUNNEL_COUNT, count);
}

// Gives the number the sender wrote, without comparing it with the per-tunnel attributes. A loop
// up to this count must therefore still check the status of each per-tunnel getter.
long CStateTlv::getTunnelCount(unsigned int& count) const
{
    return getU32(ATTR_TUNNEL_COUNT, count);
}

// The index is stored as given and is not compared with the tunnel count.
long CStateTlv::setActiveTunnelIndex(unsigned int index)
{
    return addU32(ATTR_ACTIVE_TUNNEL_INDEX, index);
}

long CStateTlv::getActiveTunnelIndex(unsigned int& index) const
{
    return getU32(ATTR_ACTIVE_TUNNEL_INDEX, index);
}

// No tunnel number is stored; the position among the attributes of this type is the number. The
// first call describes tunnel 0, the second tunnel 1.
long CStateTlv::addTunnelState(STATE state)
{
    return addU32(ATTR_TUNNEL_STATE, state);
}

// The index is the zero-based occurrence within this one type. Index 1 reads the second
// ATTR_TUNNEL_STATE, even if versions or ciphers stand between the two.
long CStateTlv::getTunnelState(unsigned int index, STATE& state) const
{
    return getU32(ATTR_TUNNEL_STATE, state, index);
}

// Occurrences are counted per type, so a tunnel left out here would shift the versions of all
// later tunnels down by one. The same holds for the cipher and the compression algorithm.
long CStateTlv::addTunnelProtocolVersion(ProtocolVersion version)
{
    return addU32(ATTR_TUNNEL_PROTOCOL_VERSION, version);
}

// An index past the last version gives TLV_ERROR_NO_ATTRIBUTE, even when the other per-tunnel
// attributes have an entry at that index.
long CStateTlv::getTunnelProtocolVersion(unsigned int index, ProtocolVersion& version) const
{
    return getU32(ATTR_TUNNEL_PROTOCOL_VERSION, version, index);
}

long CStateTlv::addTunnelProtocolCipher(ProtocolCipher cipher)
{
    return addU32(ATTR_TUNNEL_PROTOCOL_CIPHER, cipher);
}

long CStateTlv::getTunnelProtocolCipher(unsigned int index, ProtocolCipher& cipher) const
{
    return getU32(ATTR_TUNNEL_PROTOCOL_CIPHER, cipher, index);
}

long CStateTlv::addTunnelComprAlgorithm(COMPR_ALGORITHM algorithm)
{
    return addU32(ATTR_TUNNEL_COMPR_ALGORITHM, algorithm);
}

long CStateTlv::getTunnelComprAlgorithm(unsigned int index, COMPR_ALGORITHM& algorithm) const
{
    return getU32(ATTR_TUNNEL_COMPR_ALGORITHM, algorithm, index);
}

// Stored independently of the per-tunnel states: nothing here computes it from them, so the sender
// supplies both.
long CStateTlv::setAggregateTunnelState(STATE state)
{
    return addU32(ATTR_AGGREGATE_TUNNEL_STATE, state);
}

long CStateTlv::getAggregateTunnelState(STATE& state) const
{
    return getU32(ATTR_AGGREGATE_TUNNEL_STATE, state);
}

long CStateTlv::setNetEnvState(NETENV_STATE state)
{
    return addU32(ATTR_NETENV_STATE, state);
}

long CStateTlv::getNetEnvState(NETENV_STATE& state) const
{
    return getU32(ATTR_NETENV_STATE, state);
}

long CStateTlv::setNetCtrlState(NETCTRL_STATE state)
{
    return addU32(ATTR_NETCTRL_STATE, state);
}

long CStateTlv::getNetCtrlState(NETCTRL_STATE& state) const
{
    return getU32(ATTR_NETCTRL_STATE, state);
}

long CStateTlv::setNetType(NETWORK_TYPE type)
{
    return addU32(ATTR_NETWORK_TYPE, type);
}

long CStateTlv::getNetType(NETWORK_TYPE& type) const
{
    return getU32(ATTR_NETWORK_TYPE, type);
}

long CStateTlv::SetDKVStatus(DKV_STATUS status)
{
    return addU32(ATTR_DKV_STATUS, status);
}

long CStateTlv::GetDKVStatus(DKV_STATUS& status) const
{
    return getU32(ATTR_DKV_STATUS, status);
}

long CStateTlv::SetDKVHostAddr(const std::string& host)
{
    if (host.empty()) return TLV_ERROR_BAD_PARAMETER;
    // The check counts one byte more than the characters, and the length field has 16 bits. A host
    // of 65534 characters passes with 65535; one of 65535 gives 65536 and is refused.
    if (host.size() + 1 > 0xFFFF) return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    return stateTlvStatus(addStringValue(ATTR_DKV_HOST_ADDR, host));
}

// Unlike the numeric getters, this one does not preserve a default: the string is emptied when the
// attribute is absent.
long CStateTlv::GetDKVHostAddr(std::string& host) const
{
    return stateTlvStatus(getStringValue(ATTR_DKV_HOST_ADDR, host, 0));
}

long CStateTlv::setSessionSubState(VPNCON_SUBSTATE subState)
{
    return addU32(ATTR_SESSION_SUBSTATE, subState);
}

long CStateTlv::getSessionSubState(VPNCON_SUBSTATE& subState) const
{
    return getU32(ATTR_SESSION_SUBSTATE, subState);
}

long CStateTlv::setMgmtTunSessionState(STATE state)
{
    return addU32(ATTR_MGMT_TUN_SESSION_STATE, state);
}

long CStateTlv::getMgmtTunSessionState(STATE& state) const
{
    return getU32(ATTR_MGMT_TUN_SESSION_STATE, state);
}

// The substate travels apart from the state set by setMgmtTunSessionState; neither call adds the
// other's attribute.
long CStateTlv::setMgmtTunSessionSubState(VPNCON_SUBSTATE subState)
{
    return addU32(ATTR_MGMT_TUN_SESSION_SUBSTATE, subState);
}

long CStateTlv::getMgmtTunSessionSubState(VPNCON_SUBSTATE& subState) const
{
    return getU32(ATTR_MGMT_TUN_SESSION_SUBSTATE, subState);
}

long CStateTlv::setUserTunnelStateOnly(bool userTunnelOnly)
{
    return addFlag(ATTR_USER_TUNNEL_STATE_ONLY, userTunnelOnly);
}

// Absent and false are different answers: absence shows only in the status, and the output then
// keeps what the caller put there.
long CStateTlv::getUserTunnelStateOnly(bool& userTunnelOnly) const
{
    return getFlag(ATTR_USER_TUNNEL_STATE_ONLY, userTunnelOnly);
}

long CStateTlv::setMgmtTunSGHostName(const std::string& host)
{
    if (host.empty()) return TLV_ERROR_BAD_PARAMETER;
    return stateTlvStatus(addStringValue(ATTR_MGMT_TUN_SG_HOST_NAME, host));
}

long CStateTlv::getMgmtTunSGHostName(std::string& host) const
{
    return stateTlvStatus(getStringValue(ATTR_MGMT_TUN_SG_HOST_NAME, host, 0));
}

long CStateTlv::setQPBrowserForCPRemediation(bool ownBrowser)
{
    return addFlag(ATTR_QP_BROWSER_FOR_CP_REMEDIATION, ownBrowser);
}

long CStateTlv::getQPBrowserForCPRemediation(bool& ownBrowser) const
{
    return getFlag(ATTR_QP_BROWSER_FOR_CP_REMEDIATION, ownBrowser);
}
