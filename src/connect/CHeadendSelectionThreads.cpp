// The threads of a headend-selection run: one per candidate gateway (probes and metric),
// the results thread (the owner's callback) and the overall timer.
#include "connect/CHeadendSelection.h"

#include "common/CAppLog.h"
#include "common/CCEvent.h"
#include "common/SysUtils.h"
#include "connect/IHeadendSelectionCB.h"
#include "gateway/HttpProbe.h"
#include "gateway/HttpSessionStatusCodes.h"
#include "ipc/ProxyIfc.h"

namespace {

// Implements the threads of a run: timing one gateway, reporting the outcome and enforcing the
// overall limit. A selection thread gathers samples, reduces them with calculateRTTMetric() and
// adds the metric to the run's results. The timer thread calls the run's finish when its wait runs
// out, and the results thread passes the outcome to the owner. They all use state that belongs to
// the run, by reference or through copies made at construction, so the run has to outlive them and
// joins them before it goes.
constexpr unsigned int kGatewayProbeFlags = 0x0E;

}  // namespace

// The metric is the smallest non-zero sample, not an average: 40, 0 and 25 give 25. Zeros are
// skipped unless all requested probes returned zero: with probeCount 3, three zeros give 0, while
// two zeros give NO_RTT.
uint32_t CHeadendSelection::calculateRTTMetric(const std::vector<uint32_t>& samples, uint32_t probeCount)
{
    if (!samples.empty() && samples.size() == probeCount &&
        std::all_of(samples.begin(), samples.end(), [](uint32_t s) { return s == 0; })) {
        return 0;
    }
    uint32_t metric = CHeadendRTT::NO_RTT;
    for (uint32_t sample : samples) {
        if (sample != 0 && sample < metric) metric = sample;
    }
    return metric;
}

CHeadendSelection::CSelectionThread::CSelectionThread(CHeadendSelection& selection, const URL& url,
                                                      uint32_t probeCount, uint32_t deadlineMs,
                                                      uint32_t probeTimeoutMs)
    : m_selection(selection), m_url(url), m_probeCount(probeCount), m_deadlineMs(deadlineMs),
      m_probeTimeoutMs(probeTimeoutMs)
{
}

// Waits here, while the members that Run() uses still exist; the base class destructor would be
// too late for that.
CHeadendSelection::CSelectionThread::~CSelectionThread()
{
    unsigned int exitCode = 0;
    (void)WaitForCompletion(exitCode, CThread::INFINITE_WAIT);
}

bool CHeadendSelection::CSelectionThread::isThreadTerminated()
{
    CManualLockGuard guard(m_threadLock);
    return m_stopped;
}

// Marks this one gateway as given up, which also discards its samples in addHeadendToList(). The
// run's own flag differs: it stops further probes, but samples already taken are kept.
void CHeadendSelection::CSelectionThread::setThreadTerminated(bool stopped)
{
    CManualLockGuard guard(m_threadLock);
    m_stopped = stopped;
}

// Sets the flag and returns at once. Run() notices it before the next probe; a probe under way
// watches the run's flag and goes on.
void CHeadendSelection::CSelectionThread::TerminateThread()
{
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "OGS forcibly terminating thread for %s", hostText(m_url).c_str());
    setThreadTerminated(true);
}

long CHeadendSelection::CSelectionThread::Run()
{
    uint32_t port = 443;
    if (!m_url.m_port.empty()) port = CAHSSettings::readNumber(m_url.m_port);
    const std::string host = hostText(m_url);
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "OGS starting thread named %s", m_url.getHostFragment().c_str());
    const bool https = m_selection.m_proxy && m_selection.m_proxy->m_proxyType != PROXY_TYPE_DIRECT;
    // The deadline counts from this thread's own start. It is checked between probes, so with 3800
    // ms a probe begun at 3700 ms may still run past it.
    const uint32_t start = GetCurrentTimeMillis();
    std::vector<uint32_t> samples;
    unsigned int connectFailures = 0;
    long status = 0;
    bool ended = false;  // a second connect failure or a DNS failure: no result
    for (uint32_t i = 0; i < m_probeCount; ++i) {
        // The run finishing (timer, stop) ends the thread like its own deadline.
        if (isThreadTerminated() || m_selection.isThreadTerminated() ||
            GetCurrentTimeMillis() - start > m_deadlineMs) {
            // Leaves the loop without setting ended, so the samples gathered so far still count.
            status = HEADENDSELECTION_ERROR_TIMEOUT;
            break;
        }
        HttpProbe::HTTP_PROBE_RESULTS results;
        status = HttpProbe::SendHttpProbe(m_url.getHostFragment(), https, false, static_cast<uint16_t>(port), "",
                                          m_probeTimeoutMs, PROXY_DATA{}, kGatewayProbeFlags, results,
                                          &m_selection.m_terminated);
        if (status == 0 || status == HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE ||
            status == HTTP_SESSION_ERROR_CLIENT_AUTH_CERT_NEEDED ||
            status == HTTP_SESSION_ERROR_INVALID_SERVER_RESPONSE) {
            samples.push_back(results.elapsedMs);
        } else if (status == HTTP_SESSION_ERROR_CONNECT || status == HTTP_SESSION_ERROR_TIMEOUT ||
                   status == HTTP_SESSION_ERROR_CANNOT_CONNECT) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "OGS ping timeout or couldn't connect: %s", host.c_str());
            // Counts failures over the whole loop, not in a row: failure, success, failure also
            // ends the thread without a result. A single failure just adds no sample.
            if (++connectFailures == 2) {
                setThreadTerminated(true);
                ended = true;
                break;
            }
        } else if (status == HTTP_SESSION_ERROR_DNS_RESOLUTION) {
            setThreadTerminated(true);
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "OGS: DNS error for %s, time: %d", host.c_str(),
                          static_cast<int>(results.elapsedMs));
            ended = true;
            break;
        } else if (m_selection.isThreadTerminated()) {
            // Abandoned because the run finished: the time measured means nothing.
            status = HEADENDSELECTION_ERROR_TIMEOUT;
            break;
        } else {
            // Other errors still contribute the time they took, so the gateway stays in the
            // ranking.
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "OGS ping error for %s: %d", host.c_str(),
                          static_cast<int>(results.curlError));
            samples.push_back(results.elapsedMs);
        }
    }
    if (!ended) {
        addHeadendToList(samples);
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "OGS terminating thread for %s", host.c_str());
    // The status of the last probe or the timeout code; startPingThreads() logs it and does not
    // act on it.
    return status;
}

void CHeadendSelection::CSelectionThread::logThreadPingResults(const std::string& host,
                                                               const std::vector<uint32_t>& samples)
{
    std::string text = "(";
    for (uint32_t sample : samples) {
        text += std::to_string(sample) + " ";
    }
    text += ")";
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "OGS ping results for %s: %s", host.c_str(), text.c_str());
}

void CHeadendSelection::CSelectionThread::addHeadendToList(const std::vector<uint32_t>& samples)
{
    // Without samples the gateway gets no entry at all. If this happens to all candidates, the run
    // ends in a selection failure.
    if (isThreadTerminated() || samples.empty()) {
        return;
    }
    const std::string host = hostText(m_url);
    logThreadPingResults(host, samples);
    m_selection.addHeadendToList(host, calculateRTTMetric(samples, m_probeCount));
}

// The hosts and realm are copied, as the caller's are locals of the finishing thread. The stop
// flag is held by reference, so a Stop() after construction still counts.
CHeadendSelection::CResultsThread::CResultsThread(IHeadendSelectionCB* client, unsigned int reason,
                                                  const std::vector<std::string>& hosts, long status,
                                                  const std::string& realm, const std::atomic<bool>& stopRequested)
    : m_client(client), m_reason(reason), m_status(status), m_realm(realm), m_stopRequested(stopRequested)
{
    for (const std::string& host : hosts) {
        m_hosts.emplace_back(host.c_str());
    }
}

long CHeadendSelection::CResultsThread::Run()
{
    // Tested right before the call; a stop that arrives during the callback does not interrupt it,
    // and the run's destructor waits for it to return.
    if (m_client != nullptr && !m_stopRequested.load()) {
        m_client->AHSSelectedHost(m_reason, m_hosts, m_status, m_realm);
    }
    return 0;
}

CHeadendSelection::COverallTimer::COverallTimer(CHeadendSelection& selection, uint32_t limitMs, CCEvent& stop)
    : m_selection(selection), m_limitMs(limitMs), m_stop(stop)
{
}

// Waits without signalling, so the event has to be signalled beforehand, as joinThreads() does;
// otherwise this could last until the limit runs out.
CHeadendSelection::COverallTimer::~COverallTimer()
{
    unsigned int exitCode = 0;
    (void)WaitForCompletion(exitCode, CThread::INFINITE_WAIT);
}

long CHeadendSelection::COverallTimer::Run()
{
    const long rc = m_stop.WaitEvent(m_limitMs, false, false);
    // A signal ends the wait with another code, so a finished run does not fire. The second test
    // covers a Stop() that arrives just as the limit runs out.
    if (rc == EVENT_ERROR_WAIT_TIMEOUT && !m_selection.isStopRequested()) {
        OnTimerExpired(&m_selection, 0);
    }
    return 0;
}
