// Scope of a tunnel, as the profile and preference services and the agent link pass it:
// the user's tunnel or the management tunnel. A 32-bit value; anything other than the
// management tunnel counts as the user tunnel.
#pragma once

#include <cstdint>

enum VPN_TUNNEL_SCOPE : uint32_t {
    VPN_TUNNEL_SCOPE_USER = 0,
    VPN_TUNNEL_SCOPE_MANAGEMENT = 1,
};
