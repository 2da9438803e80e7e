// The settings of automatic headend selection: built-in defaults, then the three
// preferences that tune it. Each user (a selection run, the cache) reads its own copy once
// when it is made; nothing re-reads them during a run. Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>

struct HS_SETTINGS
{
    bool enabled = false;                 // "EnableAutomaticServerSelection"
    uint32_t suspendTime = 4;             // "AutoServerSelectionSuspendTime" (read, not used)
    uint32_t improvementPercent = 20;     // "AutoServerSelectionImprovement": reconnection rule
    uint32_t cacheLifetimeDays = 14;      // lifetime of a cache entry
    uint32_t selectionTimerMs = 7000;     // overall limit of a run
    uint32_t reconnectTimerMs = 2000;     // overall limit of a reconnection run
    uint32_t probeTimeoutMs = 1000;       // connect time-out of each per-headend probe
    uint32_t probeCount = 3;              // probes per headend
    uint32_t testProbeTimeoutMs = 4000;   // connect time-out of the test probe
    uint32_t spareCount = 3;              // carried, not used
};

class CAHSSettings
{
public:
    CAHSSettings() = default;
    ~CAHSSettings() = default;

    // Writes the defaults into settings, then applies the preferences.
    void GetSettings(HS_SETTINGS& settings);

    // The defaults GetSettings starts from (null: the built-in ones); tests scale the
    // time-outs with it. Set before the runs that should see it.
    static void setDefaultsOverride(const HS_SETTINGS* defaults);

    // Reads an unsigned decimal number; text that does not begin with a digit reads as 0.
    static uint32_t readNumber(const std::string& text);
};
