// Value sets of a host entry that the typed setters of HostProfile and the flat HostEntry
// record use: the certificate policy and the IKE authentication method. The tunnel
// protocol (ConnectProtocolType) lives with the agent's state values. Plain values.
#pragma once

#include "common/AgentStateTypes.h"

#include <cstdint>

enum CertAuthMode : uint32_t {
    CERT_AUTH_MODE_AUTO = 0,
    CERT_AUTH_MODE_NONE = 1,
    CERT_AUTH_MODE_MANUAL = 2,
};

// IKE authentication method of a host entry. Values below 3 are not produced by host entries.
enum USER_AUTH_METHOD : uint32_t {
    USER_AUTH_METHOD_IKE_RSA = 3,
    USER_AUTH_METHOD_IKE_ECDSA = 4,
    USER_AUTH_METHOD_EAP_MD5 = 5,
    USER_AUTH_METHOD_EAP_MSCHAPV2 = 6,
    USER_AUTH_METHOD_EAP_GTC = 7,
    USER_AUTH_METHOD_STANDARD_AUTH_OFF = 8,
};
