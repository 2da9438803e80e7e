// Protocol records; see vpnapi/ProtocolInfo.h.
#include "vpnapi/ProtocolInfo.h"

#include "model/ApiUtil.h"
#include "api/StateText.h"
#include "common/AgentStateTypes.h"
#include "common/CProtocolTranslator.h"
#include "vpnapi/VPNStats.h"

// These labels are both display text and the keys of m_protocolMap, so a lookup must pass exactly
// the same text, including the colon and the trailing space.
const std::string ProtocolInfo::State = "Protocol State: ";
const std::string ProtocolInfo::Protocol = "Protocol: ";
const std::string ProtocolInfo::Cipher = "Protocol Cipher: ";
const std::string ProtocolInfo::Compression = "Protocol Compression: ";
const std::string ProtocolInfo::EmptyString;
// Repeats the four labels above in the same order and ends with a null pointer for callers that
// walk it. A changed label must be changed in both places, or lookups with the table's text will
// miss.
const char* const ProtocolInfo::sm_pProtocolInfoStringTable[5] = {
    "Protocol State: ", "Protocol: ", "Protocol Cipher: ", "Protocol Compression: ", nullptr};

ProtocolInfo::ProtocolInfo(STATE state, ProtocolVersion version, ProtocolCipher cipher, COMPR_ALGORITHM compression,
                           bool active)
    : m_active(active)
{
    // Substate and environment are fixed to normal and accessible, so the text follows from the
    // protocol's own state alone.
    m_protocolMap[State] = StateText::getStateText(StateText::convertState(state), VPNSS_NORMAL, NETENV_ACCESSIBLE, "");
    m_protocolMap[Protocol] = VPNStats::getTranslatedLabel(CProtocolTranslator::ProtocolVersionToString(version));
    std::string cipherText = CProtocolTranslator::ProtocolCipherToString(cipher);
    // Cipher-suite names are shown as they are; only the "unknown" text is translated.
    m_protocolMap[Cipher] = cipher == PROTOCOL_CIPHER_UNKNOWN ? VPNStats::getTranslatedLabel(cipherText) : cipherText;
    m_protocolMap[Compression] = VPNStats::getTranslatedLabel(CProtocolTranslator::CompressionToString(compression));
}

// A null source gives an inactive record with an empty map, for which getProtocolValue returns the
// empty string whatever the label.
ProtocolInfo::ProtocolInfo(const ProtocolInfo* other) : m_active(other != nullptr && other->m_active)
{
    if (other != nullptr) {
        ApiUtil::ApiStringMapCopy(other->m_protocolMap, m_protocolMap);
    }
}

const std::string& ProtocolInfo::getProtocolValue(const std::string& label) const
{
    auto it = m_protocolMap.find(label);
    // Returns the static EmptyString because the result is a reference; a temporary would be gone
    // before the caller could read it.
    return it != m_protocolMap.end() ? it->second : EmptyString;
}
