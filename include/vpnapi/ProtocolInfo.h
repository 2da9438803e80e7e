// The protocol facts of one tunnel as ready-to-show label and value texts (state, protocol
// version, cipher suite, compression), built from the agent's state message. A plain value;
// no locks (the statistics model guards its lists).
#pragma once

#include "vpnapi/Export.h"

#include <cstdint>
#include <map>
#include <string>

// Values of the agent's state message; their enumerators are internal to the library.
enum STATE : uint32_t;
enum ProtocolVersion : uint32_t;
enum ProtocolCipher : uint32_t;
enum COMPR_ALGORITHM : uint32_t;

class VPNAPI_EXPORT ProtocolInfo
{
public:
    ProtocolInfo(STATE state, ProtocolVersion version, ProtocolCipher cipher, COMPR_ALGORITHM compression,
                 bool active);
    // A copy of other, which must not be null.
    explicit ProtocolInfo(const ProtocolInfo* other);

    // Label to display value, four entries.
    const std::map<std::string, std::string>& getProtocolMap() const { return m_protocolMap; }
    // The value stored under the label, else EmptyString.
    const std::string& getProtocolValue(const std::string& label) const;
    static const char* const* getProtocolInfoStringTable() { return sm_pProtocolInfoStringTable; }
    bool isActive() const { return m_active; }

    static const std::string State;
    static const std::string Protocol;
    static const std::string Cipher;
    static const std::string Compression;
    static const std::string EmptyString;
    static const char* const sm_pProtocolInfoStringTable[5];

private:
    bool m_active;
    std::map<std::string, std::string> m_protocolMap;
};
