// Connection-manager timings for the fuzz targets that run its steps: no waits worth the
// name, and few rounds, so one input finishes in microseconds.
#pragma once

#include "connect/ConnectMgr.h"

inline ConnectMgr::Timings fuzzQuickConnectTimings()
{
    ConnectMgr::Timings timings;
    timings.eventWaitSliceMs = 1;
    timings.tunnelWaitMs = 1;
    timings.failedHostDelayMs = 0;
    timings.mgmtTunnelRetryMs = 0;
    timings.maxConnectRounds = 2;
    return timings;
}
