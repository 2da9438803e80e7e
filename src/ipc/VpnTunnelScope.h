// Tunnel scope carried by the key exchange and passed to the profile and preference
// services: 0 the user tunnel, 1 the management tunnel; 2 marks "no scope read".
#pragma once

enum VPN_TUNNEL_SCOPE : unsigned int {
    VPN_TUNNEL_SCOPE_USER = 0,
    VPN_TUNNEL_SCOPE_MANAGEMENT = 1,
    VPN_TUNNEL_SCOPE_NONE = 2,
};
