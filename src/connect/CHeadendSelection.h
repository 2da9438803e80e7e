// One automatic headend selection ("OGS" in the logs): collects the gateways of the client
// profiles that take part, answers from the cache when the current network has a result for
// exactly these gateways, and otherwise times probes to every gateway, one thread per
// gateway within an overall time limit. It orders the gateways by the measured metric with
// the reconnection rule (the current gateway stays first unless another is clearly faster),
// offers fresh results to the cache and reports the list to its owner from a results thread.
//
// Threads: run() on the owner's thread (an API thread); one CSelectionThread per candidate;
// the overall timer's thread (COverallTimer), which may finish the run early with what has
// been measured; and the results thread, which calls IHeadendSelectionCB::AHSSelectedHost.
// finishLock makes finishing happen once, whoever comes first; runLock guards the results.
// Nothing is cancelled: Stop() (any thread) ends the run cooperatively - no further probe
// starts, probes under way are abandoned at libcurl's next progress call, the timer wakes,
// and no result is reported - and the destructor stops and joins every thread of the run,
// so a run never calls its owner after the owner has destroyed it.
#pragma once

#include "common/CManualLock.h"
#include "common/CThread.h"
#include "common/HeadendSelectionStatusCodes.h"
#include "connect/CAHSSettings.h"
#include "connect/CCacheEntry.h"
#include "net/URL.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CCEvent;
class CSelectionCache;
class IHeadendSelectionCB;
class ProxyIfc;

class CHeadendSelection
{
public:
    // Reason codes of a run.
    enum REASON : unsigned int {
        REASON_CONNECTION = 0,
        REASON_RECONNECTION = 1,
        REASON_PREFERENCES_CHANGE = 2,
        REASON_PROXY_AUTHENTICATION = 3,
        REASON_PROCESS_LAUNCH = 4,
        REASON_DISCONNECT = 5,
    };
    static const char* ReasonText(unsigned int reason);

    // status: 0, or the failure (no cache instance, no profiles); a failed run is dropped.
    CHeadendSelection(IHeadendSelectionCB* client, const std::string& lastHeadend, unsigned int reason,
                      long& status);
    ~CHeadendSelection();

    CHeadendSelection(const CHeadendSelection&) = delete;
    CHeadendSelection& operator=(const CHeadendSelection&) = delete;

    // Takes the proxy description (owned); before run() starts.
    void SetProxy(ProxyIfc* proxy);
    // The whole run on the calling thread; returns once every thread of the run has ended.
    void run();
    // Ends the run as soon as it can, without a report; any thread, any time.
    void Stop();

    bool isThreadTerminated() const { return m_terminated.load(); }
    void setThreadTerminated(bool terminated) { m_terminated.store(terminated); }
    bool isStopRequested() const { return m_stopRequested.load(); }
    const char* getReasonText() const { return ReasonText(m_reason); }
    std::string getKnownHeadends() const;
    const std::vector<URL>& candidates() const { return m_candidates; }
    const URL& currentUrl() const { return m_currentUrl; }
    // A copy of the results so far.
    std::vector<CHeadendRTT> getPingResults();
    void addHeadendToList(const std::string& headend, uint32_t rtt);

    // The host text of a URL: host (IPv6 in brackets), ":" and the port when it has one.
    static std::string hostText(const URL& url);
    // The metric of a gateway's samples (see the selection threads).
    static uint32_t calculateRTTMetric(const std::vector<uint32_t>& samples, uint32_t probeCount);
    // The reconnection rule over metrics sorted ascending: keeps current first unless the best
    // is better by improvementPercent or more. kept tells whether current was kept first.
    static std::vector<CHeadendRTT> applyReconnectionRule(const std::vector<CHeadendRTT>& sorted,
                                                          const std::string& current, uint32_t improvementPercent,
                                                          bool& kept);

    // The overall timer's expiry: finishes the run with what was measured.
    static void OnTimerExpired(void* context, unsigned long id);

    class CSelectionThread;
    class CResultsThread;
    class COverallTimer;

private:
    long getHeadendListFromProfile(const std::string& lastHeadend);
    long selectHeadend(std::string& realm);
    long startPingThreads(std::string& realm);
    long sendTestProbe(uint32_t limitMs, uint32_t& deadlineMs, std::string& realm);
    std::string getProxyServer();
    void finishAHS(bool stopTimer, long status, const std::string& realm);
    long getBestHeadendsList(std::vector<std::string>& hosts);
    void logPingResults(const std::vector<CHeadendRTT>& sorted, bool keptCurrent);
    void joinThreads();

    IHeadendSelectionCB* m_client;
    URL m_currentUrl;
    unsigned int m_reason;
    std::atomic<bool> m_terminated{false};
    std::atomic<bool> m_stopRequested{false};
    bool m_finished = false;  // m_finishLock
    bool m_fromCache = false;
    CCacheEntry m_results;  // m_runLock
    std::vector<URL> m_candidates;
    std::vector<std::unique_ptr<CSelectionThread>> m_threads;
    CManualLock m_runLock{500, "CHeadendSelection results"};
    CManualLock m_finishLock{500, "CHeadendSelection finish"};
    HS_SETTINGS m_settings;
    std::unique_ptr<CCEvent> m_timerStop;  // made at construction, signalled from any thread
    std::unique_ptr<COverallTimer> m_timer;  // the run thread's
    CSelectionCache* m_cache = nullptr;
    std::unique_ptr<ProxyIfc> m_proxy;
    std::unique_ptr<CResultsThread> m_resultsThread;  // m_finishLock
};

// One candidate gateway: probeCount probes one after another until the deadline, a second
// connect failure or a DNS failure; reports the metric to the run.
class CHeadendSelection::CSelectionThread : public CThread
{
public:
    CSelectionThread(CHeadendSelection& selection, const URL& url, uint32_t probeCount, uint32_t deadlineMs,
                     uint32_t probeTimeoutMs);
    ~CSelectionThread() override;
    long Run() override;

    bool isThreadTerminated();
    void setThreadTerminated(bool stopped);
    void TerminateThread();

private:
    void addHeadendToList(const std::vector<uint32_t>& samples);
    static void logThreadPingResults(const std::string& host, const std::vector<uint32_t>& samples);

    CHeadendSelection& m_selection;
    URL m_url;
    bool m_stopped = false;  // m_threadLock
    uint32_t m_probeCount;
    uint32_t m_deadlineMs;
    uint32_t m_probeTimeoutMs;
    CManualLock m_threadLock{500, "CSelectionThread"};
};

// Reports the run's outcome to the owner, unless the run was stopped.
class CHeadendSelection::CResultsThread : public CThread
{
public:
    CResultsThread(IHeadendSelectionCB* client, unsigned int reason, const std::vector<std::string>& hosts,
                   long status, const std::string& realm, const std::atomic<bool>& stopRequested);
    long Run() override;

private:
    IHeadendSelectionCB* m_client;
    unsigned int m_reason;
    std::vector<std::string> m_hosts;
    long m_status;
    std::string m_realm;
    const std::atomic<bool>& m_stopRequested;
};

// The run's overall time limit: a thread that waits on the run's timer event for the limit
// and then finishes the run. The run signals the event to stop it and then joins it.
class CHeadendSelection::COverallTimer : public CThread
{
public:
    // stop: the run's timer event; a signal on it ends the wait without firing.
    COverallTimer(CHeadendSelection& selection, uint32_t limitMs, CCEvent& stop);
    ~COverallTimer() override;
    long Run() override;

private:
    CHeadendSelection& m_selection;
    uint32_t m_limitMs;
    CCEvent& m_stop;
};
