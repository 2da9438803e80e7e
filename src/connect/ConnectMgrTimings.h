// The connection manager's protocol times, one place for all of them so that tests scale
// them (ConnectMgr::Timings). Plain values, copied into the manager when it is made.
#pragma once

struct ConnectMgrTimings
{
    unsigned int eventWaitSliceMs = 2000;         // longest wait of one loop pass
    unsigned int threadStartWaitMs = 8000;        // WaitForConnectThreadToStart
    unsigned int tunnelWaitMs = 180000;           // tunnel after the start parameters
    unsigned int ssoPollMs = 3000;                // SSO status poll timer
    unsigned int authIdleSsoMs = 1800000;         // idle time-out of an SSO prompt set
    unsigned int authIdleMs = 180000;             // idle time-out of any other prompt set
    unsigned int ssoPollDeadlineMs = 120000;      // browser login must finish within this
    unsigned int failedHostDelayMs = 2000;        // start delay after a recent failure
    unsigned int recentFailureWindowS = 3;        // a failure this recent delays the next start
    unsigned int mgmtTunnelRetryMs = 1000;        // pause before retrying behind a closing management tunnel
    unsigned int maxConnectRounds = 16;           // exchanges one SSL attempt may restart (redirects, hello...)
    unsigned int posturePollStepMs = 1000;        // pause between two posture token polls
    unsigned int posturePollFailurePauseMs = 5000;  // pause after a failed posture token poll
    unsigned int logoutTimeoutMs = 2000;          // longest a logout request may take
    unsigned int answerCheckMs = 1000;            // a yes/no wait looks at its attempt's end this often
};
