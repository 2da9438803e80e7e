// Display names of tunnel protocols, protocol versions, cipher suites and compression
// algorithms as the agent reports them. Static and stateless; any thread.
#pragma once

#include "common/AgentStateTypes.h"

#include <string>

class CProtocolTranslator
{
public:
    static std::string ProtocolVersionToString(ConnectProtocolType type);
    static std::string ProtocolVersionToString(ProtocolVersion version);
    static std::string ProtocolCipherToString(ProtocolCipher cipher);
    static std::string CompressionToString(COMPR_ALGORITHM compression);
};
