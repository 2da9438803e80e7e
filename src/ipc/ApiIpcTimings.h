// The time-outs, delays and back-off of the IPC thread and the waits for the agent's answers, in milliseconds on the monotonic
// clock. AgentIfc hands one set to its ApiIpc at construction; the defaults are the agent
// protocol's. Tests pass Scaled(n) so that a negotiation time-out or a back-off run takes
// milliseconds instead of minutes. A plain value, copied by its users.
#pragma once

#include <array>
#include <cstddef>

struct ApiIpcTimings
{
    static constexpr unsigned long NEGOTIATION_TIMEOUT_MS = 120000;  // negotiation and keys
    static constexpr unsigned long FIRST_STATE_TIMEOUT_MS = 10000;
    static constexpr unsigned long WAIT_SLICE_MS = 1000;
    static constexpr unsigned long FIPS_EXIT_DELAY_MS = 4000;
    static constexpr unsigned long PEER_CLOSE_TIMEOUT_MS = 5000;
    static constexpr unsigned long CONNECT_IFC_RESPONSE_TIMEOUT_MS = 60000;  // connect-interface answer
    static constexpr std::size_t BACKOFF_STEPS = 8;
    // Delay before attempt n (1..7) is entry n; every other count takes the last entry.
    static constexpr std::array<unsigned long, BACKOFF_STEPS> BACKOFF_MS = {
        2000, 2000, 2000, 5000, 10000, 20000, 40000, 60000};

    unsigned long negotiationTimeoutMs = NEGOTIATION_TIMEOUT_MS;
    unsigned long firstStateTimeoutMs = FIRST_STATE_TIMEOUT_MS;
    unsigned long waitSliceMs = WAIT_SLICE_MS;
    unsigned long fipsExitDelayMs = FIPS_EXIT_DELAY_MS;
    unsigned long peerCloseTimeoutMs = PEER_CLOSE_TIMEOUT_MS;
    unsigned long connectIfcResponseTimeoutMs = CONNECT_IFC_RESPONSE_TIMEOUT_MS;
    std::array<unsigned long, BACKOFF_STEPS> backoffMs = BACKOFF_MS;

    // Waits of the requesting thread for the agent's answer to a pre-tunnel request.
    static constexpr unsigned long NOTIFY_CONNECT_HOST_TIMEOUT_MS = 60000;
    static constexpr unsigned long SSO_TOKEN_DECODE_TIMEOUT_MS = 3000;
    unsigned long notifyConnectHostTimeoutMs = NOTIFY_CONNECT_HOST_TIMEOUT_MS;
    unsigned long ssoTokenDecodeTimeoutMs = SSO_TOKEN_DECODE_TIMEOUT_MS;

    // The delay before the next attempt after attemptCount attempts.
    unsigned long backoffFor(unsigned int attemptCount) const
    {
        if (attemptCount >= 1 && attemptCount < BACKOFF_STEPS) {
            return backoffMs[attemptCount - 1];
        }
        return backoffMs[BACKOFF_STEPS - 1];
    }

    // Every value divided by divisor (at least 1 ms each), ratios kept.
    static ApiIpcTimings Scaled(unsigned long divisor)
    {
        ApiIpcTimings t;
        if (divisor <= 1) return t;
        auto scale = [divisor](unsigned long ms) { return ms / divisor > 0 ? ms / divisor : 1; };
        t.negotiationTimeoutMs = scale(t.negotiationTimeoutMs);
        t.firstStateTimeoutMs = scale(t.firstStateTimeoutMs);
        t.waitSliceMs = scale(t.waitSliceMs);
        t.fipsExitDelayMs = scale(t.fipsExitDelayMs);
        t.peerCloseTimeoutMs = scale(t.peerCloseTimeoutMs);
        t.connectIfcResponseTimeoutMs = scale(t.connectIfcResponseTimeoutMs);
        for (unsigned long& ms : t.backoffMs) ms = scale(ms);
        t.notifyConnectHostTimeoutMs = scale(t.notifyConnectHostTimeoutMs);
        t.ssoTokenDecodeTimeoutMs = scale(t.ssoTokenDecodeTimeoutMs);
        return t;
    }
};
