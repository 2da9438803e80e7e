// The identity strings the client shows the secure gateway on the wire. The gateway
// recognises clients by these exact texts, so they are kept verbatim in this one table
// rather than derived from the build or the host.
#pragma once

namespace GatewayIdentity {

// Product version carried in documents and in the User-Agent.
inline constexpr const char* CLIENT_VERSION = "5.1.0.136";
// `client` attribute of every config-auth document and `who` of its version element.
inline constexpr const char* DOCUMENT_CLIENT = "vpn";
// Text of the device-id element.
inline constexpr const char* DEVICE_ID_PLATFORM = "mac-intel";
// Platform word of the dialogue's User-Agent ("Quellaport Darwin_i386 5.1.0.136").
inline constexpr const char* USER_AGENT_PLATFORM = "Darwin_i386";
inline constexpr const char* USER_AGENT_PREFIX = "Quellaport ";
inline constexpr const char* USER_AGENT_MAC_AGENT = "Vexlo Quellaport VPN Agent for Mac OS X";
inline constexpr const char* USER_AGENT_UNKNOWN = "Unknown Quellaport UserAgent";

// Header fields that mark a gateway of this system and the aggregate-auth dialogue.
inline constexpr const char* VERSION_HEADER = "X-Lumivance-Version";
inline constexpr const char* AGGREGATE_AUTH_HEADER = "X-Aggregate-Auth";
inline constexpr const char* STRAP_PUBKEY_HEADER = "X-Quellaport-STRAP-Pubkey";
inline constexpr const char* STRAP_DH_PUBKEY_HEADER = "X-Quellaport-STRAP-DH-Pubkey";

}  // namespace GatewayIdentity
