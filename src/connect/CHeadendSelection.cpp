// One headend-selection run: construction and candidates, the run with its cache lookup and
// test probe, starting the selection threads, finishing once, ordering and the report. The
// selection, results and timer threads are in CHeadendSelectionThreads.cpp.
#include "connect/CHeadendSelection.h"

#include "common/CAppLog.h"
#include "common/CCEvent.h"
#include "common/CInstanceSmartPtr.h"
#include "common/CStringUtils.h"
#include "connect/CSelectionCache.h"
#include "connect/IHeadendSelectionCB.h"
#include "gateway/CHttpHeaderResponse.h"
#include "gateway/HttpProbe.h"
#include "gateway/HttpSessionStatusCodes.h"
#include "ipc/ProxyIfc.h"
#include "net/URL.h"
#include "prefs/HostInitSettings.h"
#include "prefs/HostProfile.h"
#include "prefs/PreferenceMgr.h"
#include "prefs/ProfileMgr.h"
#include "prefs/UserPreferences.h"

#include <algorithm>
#include <set>
#include <strings.h>
#include <unistd.h>

namespace {

// Collects the gateways of participating profiles, ranks them by probe times or from the cache,
// and hands the ranking to a results thread. Control runs from run() through selectHeadend(),
// which loads a cached entry or lets startPingThreads() probe, and on to finishAHS(). The timer
// thread may reach finishAHS() first; m_finished, guarded by m_finishLock, lets one caller do the
// work. Selection threads write m_results under m_runLock, and code that needs both locks takes
// m_finishLock first. SetProxy() has to precede run(), because the probing code reads m_proxy
// without a lock.
constexpr unsigned int kTestProbeFlags = 0x0F;

uint16_t portOf(const URL& url)
{
    // No port means 443, and so does a number that would not fit 16 bits: 70000 gives 443 instead
    // of being cut down to 4464.
    if (url.m_port.empty()) return 443;
    const uint32_t port = CAHSSettings::readNumber(url.m_port);
    return port > 0xFFFF ? 443 : static_cast<uint16_t>(port);
}

// Answers that show the gateway is there even though the exchange did not complete.
bool countsAsAnswer(long status)
{
    // CSelectionThread::Run() accepts the same three codes as valid samples. Changing one list
    // alone would make the test probe and the timed probes disagree on what an answer is.
    return status == HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE || status == HTTP_SESSION_ERROR_CLIENT_AUTH_CERT_NEEDED ||
           status == HTTP_SESSION_ERROR_INVALID_SERVER_RESPONSE;
}

}  // namespace

// Takes a plain unsigned value, so a number outside REASON, such as 9, still yields printable text
// and the log lines need no null check.
const char* CHeadendSelection::ReasonText(unsigned int reason)
{
    switch (reason) {
    case REASON_CONNECTION: return "connection";
    case REASON_RECONNECTION: return "reconnection";
    case REASON_PREFERENCES_CHANGE: return "preferences change";
    case REASON_PROXY_AUTHENTICATION: return "proxy authentication";
    case REASON_PROCESS_LAUNCH: return "process launch";
    case REASON_DISCONNECT: return "disconnect";
    default: return "unknown";
    }
}

CHeadendSelection::CHeadendSelection(IHeadendSelectionCB* client, const std::string& lastHeadend, unsigned int reason,
                                     long& status)
    : m_client(client), m_reason(reason)
{
    status = 0;
    long rc = 0;
    // Made before anything that can fail, because Stop() and the destructor signal it even on a
    // run whose construction ended early.
    m_timerStop = std::make_unique<CCEvent>(rc, -1, CCEvent::EVENT_HANDLE_NONE, "OGS timer");
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CCEvent", rc);
        status = rc;
        return;
    }
    rc = CSelectionCache::createSingletonInstance(m_cache);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CSelectionCache::createSingletonInstance", rc);
        // Cleared so that the destructor does not release an instance that was not obtained.
        m_cache = nullptr;
        status = rc;
        return;
    }
    // Read once here, so the time limits, probe count and improvement percentage stay the same for
    // the whole run.
    CAHSSettings().GetSettings(m_settings);
    rc = getHeadendListFromProfile(lastHeadend);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CSelectionCache::getHeadendListFromProfile", rc);
        status = rc;
    }
}

CHeadendSelection::~CHeadendSelection()
{
    // The order matters: Stop() first, so the joins do not sit out the full time limits, then the
    // joins, and the thread objects go while the members they refer to still exist.
    Stop();
    joinThreads();
    m_threads.clear();
    CManualLockGuard guard(m_finishLock);
    // Still set when finishAHS() did not run, for example after a failed construction or when
    // run() was not called.
    if (m_cache != nullptr) {
        m_cache->releaseInstance();
        m_cache = nullptr;
    }
}

void CHeadendSelection::SetProxy(ProxyIfc* proxy)
{
    m_proxy.reset(proxy);
}

void CHeadendSelection::Stop()
{
    // Set before m_terminated: a thread that sees the run terminated and goes on to finishAHS()
    // then also finds the stop request, and starts no results thread.
    m_stopRequested.store(true);
    m_terminated.store(true);
    if (m_timerStop) {
        m_timerStop->Signal();
    }
}

// This text names a gateway in the results, in the cache key and in the reconnection comparison. A
// change of format has to reach all three, or the current gateway no longer matches its own
// measurement.
std::string CHeadendSelection::hostText(const URL& url)
{
    std::string text = url.getHostFragment();
    if (!url.m_port.empty()) {
        text += ":" + url.m_port;
    }
    return text;
}

// Works in two passes: the first finds the profiles that take part, the second turns the hosts of
// those profiles into candidates. An empty candidate list still returns 0 here; selectHeadend()
// reports it later as HEADENDSELECTION_ERROR_NO_HEADENDS.
long CHeadendSelection::getHeadendListFromProfile(const std::string& lastHeadend)
{
    CInstanceSmartPtr<PreferenceMgr> mgr;
    if (!mgr) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    std::shared_ptr<ProfileMgr> profiles;
    long rc = mgr->getProfileMgr(profiles);
    if (rc != 0 || profiles == nullptr) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getProfileMgr", rc);
        // A null manager can come with rc 0, which would look like success to the constructor, so
        // it gets an error code of its own.
        return rc != 0 ? rc : PREFERENCEMGR_ERROR_NULL_POINTER;
    }
    std::set<std::string> taking;
    for (const std::string& path : profiles->getLoadedProfiles()) {
        const std::shared_ptr<const HostInitSettings> settings = profiles->getHostInitSettings(path, true);
        PreferenceInfo* info = settings != nullptr ? settings->getPreferenceInfo() : nullptr;
        Preference* preference = nullptr;
        if (info == nullptr || !info->getPreference(EnableAutomaticServerSelection, preference) ||
            preference == nullptr) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "OGS unable to get preference EnableAutomaticServerSelection");
            continue;
        }
        // A profile takes part when the setting is on, or when the user may change it even though
        // the profile has it off.
        if (preference->getPreferenceValue() == PreferenceBase::PreferenceEnabled ||
            settings->isEnabled(EnableAutomaticServerSelection, UserControllable)) {
            taking.insert(path);
        }
    }
    for (const auto& [name, host] : profiles->getHostProfileMap()) {
        if (!host) continue;
        const std::string profile = profiles->getProfileNameFromHost(name);
        // Hosts without a profile, or from a profile that does not take part, are left out. If the
        // last gateway is among them, m_currentUrl stays empty.
        if (profile.empty() || taking.count(profile) == 0) continue;
        std::string address = host->getHostAddress();
        if (address.empty()) address = host->getHostName();
        // rc is reused for each host, and an address that does not parse drops that one host
        // without failing the list.
        URL url(rc, address);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_WARNING, "URL::URL", rc, "%s", URL::Redacted(address).c_str());
            continue;
        }
        // The comparison uses the host's name in the profile map, ignoring case, and not its
        // address, so lastHeadend has to be such a name.
        if (strcasecmp(name.c_str(), lastHeadend.c_str()) == 0) {
            m_currentUrl = url;
        }
        m_candidates.push_back(url);
    }
    return 0;
}

std::string CHeadendSelection::getKnownHeadends() const
{
    std::string known;
    for (const URL& candidate : m_candidates) {
        // Each candidate is put in front, so "a" followed by "B:8443" gives "b:8443;a;". Lookup
        // and storing both use this function, and the text depends on the candidate order, so a
        // different order makes a different key.
        known = CStringUtils::toLower(hostText(candidate)) + ";" + known;
    }
    return known;
}

std::vector<CHeadendRTT> CHeadendSelection::getPingResults()
{
    // Copies under the lock because the timer thread can finish the run while selection threads
    // are still adding results.
    CManualLockGuard guard(m_runLock);
    return m_results.headends();
}

void CHeadendSelection::addHeadendToList(const std::string& headend, uint32_t rtt)
{
    if (headend.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Empty headend.");
        return;
    }
    CManualLockGuard guard(m_runLock);
    m_results.AddHeadend(CHeadendRTT(headend, rtt));
}

// Calls finishAHS() for failures too, so the owner hears about them unless the run was stopped. If
// the timer finished the run earlier, that call merely signals the timer event. The final join
// also waits for the results thread, so the owner's callback has returned by the time run() does.
void CHeadendSelection::run()
{
    CAPPLOG_VERBOSE(Logging::IMPORTANCE_INFO, 13, 3, "CHeadendSelection thread ID '%d'", static_cast<int>(gettid()));
    std::string realm;
    const long status = selectHeadend(realm);
    if (status != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "CHeadendSelection::selectHeadend", status);
    }
    finishAHS(true, status, realm);
    joinThreads();
}

long CHeadendSelection::selectHeadend(std::string& realm)
{
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Starting OGS processing during %s attempt. Last headend: %s",
                  getReasonText(), m_currentUrl.getHostFragment().c_str());
    if (m_cache == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "OGS cache could not be created.");
        return HEADENDSELECTION_ERROR_CACHE_FAILURE;
    }
    if (m_candidates.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "OGS has no hosts to process.");
        return HEADENDSELECTION_ERROR_NO_HEADENDS;
    }
    CCacheEntry cached;
    // m_fromCache later keeps these results from being offered to the cache again, and decides the
    // final status and the wording of the log.
    m_fromCache = m_cache->IsInCache(getKnownHeadends(), cached);
    if (m_fromCache) {
        CManualLockGuard guard(m_runLock);
        m_results = cached;
        return 0;
    }
    return startPingThreads(realm);
}

// Returns a proxy URL when the preference is set to override and the global preferences name a
// host. In the other cases, failures included, the result is empty and the test probe gets no
// proxy from here.
std::string CHeadendSelection::getProxyServer()
{
    CInstanceSmartPtr<PreferenceMgr> mgr;
    if (!mgr) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return {};
    }
    std::string value;
    long rc = mgr->getPreferenceValue(ProxySettings, value);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getPreferenceValue", rc);
        return {};
    }
    if (value != PreferenceBase::ProxyOverride) {
        return {};
    }
    std::shared_ptr<UserPreferences> global;
    rc = mgr->getParsedPreferenceFile(GlobalPreferenceScope, global);
    if (rc != 0 || global == nullptr) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getParsedPreferenceFile", rc);
        return {};
    }
    const std::string host = global->getProxyHost();
    if (host.empty()) {
        return {};
    }
    // libcurl takes a proxy URL, not a "scheme=" list.
    std::string text = "http://" + host;
    const std::string port = global->getProxyPort();
    if (!port.empty()) text += ":" + port;
    return text;
}

// Sends one untimed-result probe before the measurements, mainly to find a proxy that wants
// authentication. Other probe failures are logged and do not end the run, since other candidates
// may still answer. The time it took is taken off the deadline of the selection threads.
long CHeadendSelection::sendTestProbe(uint32_t limitMs, uint32_t& deadlineMs, std::string& realm)
{
    // Without a current gateway the test goes to the first candidate (which does not become
    // the current one: a failed run then names no gateway).
    const URL& target = m_currentUrl.m_host.empty() ? m_candidates.front() : m_currentUrl;
    const uint16_t port = portOf(target);
    PROXY_DATA proxy;
    bool https = false;
    if (m_proxy) {
        const ProxyIfc::UnprotectedCredential user = m_proxy->getProxyUser();
        if (user.length() != 0) {
            proxy.user = user.c_str();
            proxy.password = SecureString<std::string>(m_proxy->getProxyPswd().c_str());
            // HTTPS, but still to the gateway's own port, not to 443: a gateway configured on
            // another port answers only there, so a probe to 443 would ask the proxy for a
            // tunnel to a port where no gateway listens (with the user's proxy credentials)
            // and report a reachable gateway as unreachable.
            https = true;
        }
    }
    if (m_proxy && !m_proxy->m_host.empty()) {
        // The connection names its proxy: the test goes through it.
        proxy.viaProxyHost = true;
        proxy.proxy = "http://" + m_proxy->getProxyHostData();
    } else {
        proxy.proxy = getProxyServer();
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "OGS Sending test ping to %s:%d", target.getHostFragment().c_str(),
                  static_cast<int>(port));
    HttpProbe::HTTP_PROBE_RESULTS results;
    // Passing m_terminated lets the timer or Stop() abandon this probe while it is under way.
    const long rc = HttpProbe::SendHttpProbe(target.getHostFragment(), https, false, port, "",
                                             m_settings.testProbeTimeoutMs, proxy, kTestProbeFlags, results,
                                             &m_terminated);
    if (rc != 0 && !countsAsAnswer(rc)) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "HttpProbe::SendHttpProbe OGS test ping failed",
                            static_cast<long>(results.curlError));
    }
    // Tested apart from rc and before the termination check, so a 407 is reported as an
    // authentication proxy even if the exchange failed or the limit has just run out.
    if (results.httpStatus == 407) {
        {
            CManualLockGuard guard(m_finishLock);
            // Wakes the timer now, so that it does not finish the run as a timeout while the realm
            // is being read from the headers.
            m_timerStop->Signal();
        }
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "OGS: Encountered an auth proxy");
        CHttpHeaderResponse head;
        head.set(results.headers);
        realm = head.getProxyAuthRealm("Basic");
        return HEADENDSELECTION_ERROR_AUTH_PROXY_DETECTED;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "OGS test ping took %d", static_cast<int>(results.elapsedMs));
    if (m_terminated.load()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "OGS timer expired before any servers could be pinged.");
        return HEADENDSELECTION_ERROR_TIMEOUT;
    }
    // With a limit of 5000 ms and a test of 1200 ms, the threads get 3800 ms. A test as long as
    // the limit or longer gives 0 instead of wrapping to a huge unsigned value.
    deadlineMs = results.elapsedMs < limitMs ? limitMs - results.elapsedMs : 0;
    return 0;
}

// Starts the timer, runs the test probe, starts one thread per candidate and waits for them all.
// Early returns leave the timer and any started threads running; finishAHS() and joinThreads(),
// which run() calls next, deal with them.
long CHeadendSelection::startPingThreads(std::string& realm)
{
    const uint32_t limitMs =
        m_reason == REASON_RECONNECTION ? m_settings.reconnectTimerMs : m_settings.selectionTimerMs;
    // Started ahead of the test probe so that the overall limit covers the probe as well.
    m_timer = std::make_unique<COverallTimer>(*this, limitMs, *m_timerStop);
    long rc = m_timer->Start();
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CTimer::StartTimer", rc);
        m_timer.reset();
        return rc;
    }
    uint32_t deadlineMs = limitMs;
    // A reconnection skips the test probe, so its threads get the whole limit as their deadline.
    if (m_reason != REASON_RECONNECTION) {
        rc = sendTestProbe(limitMs, deadlineMs, realm);
        if (rc != 0) return rc;
    }
    m_threads.reserve(m_candidates.size());
    for (size_t i = 0; i < m_candidates.size(); ++i) {
        if (m_terminated.load()) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "OGS timer expired before starting thread %d", static_cast<int>(i));
            return HEADENDSELECTION_ERROR_TIMEOUT;
        }
        auto thread = std::make_unique<CSelectionThread>(*this, m_candidates[i], m_settings.probeCount, deadlineMs,
                                                         m_settings.probeTimeoutMs);
        rc = thread->Start();
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "CSelectionThread::Start", rc);
            // A candidate whose thread does not start has no measurement and is missing from the
            // ranking; the others go on.
            continue;
        }
        m_threads.push_back(std::move(thread));
    }
    for (auto& thread : m_threads) {
        unsigned int exitCode = 0;
        // An infinite wait is bounded in practice by the threads' own deadline and by
        // m_terminated, which the timer sets when the overall limit runs out.
        rc = thread->WaitForCompletion(exitCode, CThread::INFINITE_WAIT);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "CSelectionThread::WaitForCompletion", rc);
        } else if (exitCode != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "CSelectionThread::Run", static_cast<long>(exitCode));
        }
    }
    return 0;
}

// Runs on the timer thread. It passes stopTimer as false because the timer's wait is already over.
void CHeadendSelection::OnTimerExpired(void* context, unsigned long)
{
    auto* self = static_cast<CHeadendSelection*>(context);
    if (self == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid parameter sent to OGS OnTimerExpired");
        return;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "OGS timer expired");
    self->finishAHS(false, HEADENDSELECTION_ERROR_TIMEOUT, "");
}

// Decides the outcome once, under m_finishLock from start to end, so a second caller waits until
// the first has stored the results thread. No caller may join the timer while holding this lock,
// since the timer thread may be waiting for it here.
void CHeadendSelection::finishAHS(bool stopTimer, long status, const std::string& realm)
{
    CManualLockGuard guard(m_finishLock);
    if (m_finished) {
        m_timerStop->Signal();
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "OGS in finishAHS() a second time");
        return;
    }
    m_finished = true;
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "OGS in finishAHS() for first time");
    if (stopTimer) {
        m_timerStop->Signal();
    }
    // Selection threads see this before their next probe, and a probe under way watches the same
    // flag. When the timer finishes the run, this is what ends them.
    m_terminated.store(true);

    std::vector<std::string> hosts;
    // A timeout is not yet a failure: if two of five gateways were measured, those two are ranked
    // and the status becomes 0. With none measured it becomes
    // HEADENDSELECTION_ERROR_SELECTION_FAILURE.
    if (status == 0 || status == HEADENDSELECTION_ERROR_TIMEOUT) {
        status = getBestHeadendsList(hosts);
    }
    // Other failures fall back to the current gateway, if there is one. For an authentication
    // proxy the list stays empty, and the status and realm carry the outcome.
    if (status != 0 && status != HEADENDSELECTION_ERROR_AUTH_PROXY_DETECTED) {
        hosts.clear();
        if (!m_currentUrl.m_host.empty()) {
            hosts.push_back(hostText(m_currentUrl));
        }
    }
    if (hosts.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Finished OGS thread, unable to select a host");
    } else {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Finished OGS thread, selected %s", hosts.front().c_str());
    }
    if (status == 0) {
        // 0 is left for an answer from the cache; a freshly measured ranking is reported with its
        // own code.
        status = m_fromCache ? 0 : HEADENDSELECTION_ERROR_ADDED_TO_CACHE;
    }
    // The cache has been read and offered the results: the instance goes before the report,
    // so that a run the report starts (an answer to a proxy prompt given inside the owner's
    // callback) can make its own. The destructor gives it back when no finish came.
    if (m_cache != nullptr) {
        m_cache->releaseInstance();
        m_cache = nullptr;
    }
    // Checked after the cache release, so a stopped run gives its instance back too.
    if (m_stopRequested.load()) {
        return;
    }
    // Created under m_finishLock because joinThreads() reads this pointer under the same lock.
    m_resultsThread = std::make_unique<CResultsThread>(m_client, m_reason, hosts, status, realm, m_stopRequested);
    const long rc = m_resultsThread->Start();
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CResultsThread::Start", rc);
    }
}

// Moves the current gateway to the front when its metric divided by the best one is below the
// threshold. With 20 percent the threshold is 1.2: against a best of 100, a current gateway at 115
// is kept first and one at 130 stays in its place. The others keep their order. With 0 percent no
// ratio can be below 1.0, so nothing moves.
std::vector<CHeadendRTT> CHeadendSelection::applyReconnectionRule(const std::vector<CHeadendRTT>& sorted,
                                                                  const std::string& current,
                                                                  uint32_t improvementPercent, bool& kept)
{
    kept = false;
    std::vector<CHeadendRTT> ordered;
    if (sorted.empty()) return ordered;
    const float best = static_cast<float>(sorted.front().GetRTT());
    const float threshold = 1.0F + static_cast<float>(improvementPercent) / 100.0F;
    for (const CHeadendRTT& headend : sorted) {
        // A best metric of 0 would make the division meaningless, so the sorted order then stands.
        if (!kept && best > 0.0F && headend.GetHeadend() == current &&
            static_cast<float>(headend.GetRTT()) / best < threshold) {
            ordered.insert(ordered.begin(), headend);
            kept = true;
        } else {
            ordered.push_back(headend);
        }
    }
    return ordered;
}

long CHeadendSelection::getBestHeadendsList(std::vector<std::string>& hosts)
{
    std::vector<CHeadendRTT> list = getPingResults();
    if (list.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "didn't get any OGS results from CCacheEntry::GetHeadendList()");
        logPingResults(list, false);
        // Returns before the cache is offered anything, so an empty result is not stored.
        return HEADENDSELECTION_ERROR_SELECTION_FAILURE;
    }
    // The stable sort leaves gateways that compare equal in the order in which they were added to
    // the results.
    std::stable_sort(list.begin(), list.end());
    bool kept = false;
    std::vector<CHeadendRTT> ordered = list;
    if (m_reason == REASON_RECONNECTION) {
        // Works on a separate list; the log still gets the purely sorted one, with kept telling it
        // which closing sentence applies.
        ordered = applyReconnectionRule(list, hostText(m_currentUrl), m_settings.improvementPercent, kept);
    }
    for (const CHeadendRTT& headend : ordered) {
        hosts.push_back(headend.GetHeadend());
    }
    if (!m_fromCache && m_cache != nullptr) {
        CCacheEntry fresh;
        {
            CManualLockGuard guard(m_runLock);
            fresh = m_results;
        }
        // The key goes on the copy, made from the same candidate list as the lookup, so a later
        // run with the same gateways can find it.
        fresh.SetKnownHeadends(getKnownHeadends());
        const long rc = m_cache->AddEntry(fresh);
        if (rc != 0) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_INFO, "CSelectionCache::AddEntry", rc);
        }
    }
    logPingResults(list, kept);
    return 0;
}

void CHeadendSelection::logPingResults(const std::vector<CHeadendRTT>& sorted, bool keptCurrent)
{
    std::string text = "*** OGS Selection Results ***\n";
    text += std::string("OGS performed for ") + getReasonText() + " attempt. Last server: '" + hostText(m_currentUrl) +
            "'\n\n";
    if (sorted.empty()) {
        text += "Unable to generate search results. Retaining the last server.\n";
    } else {
        if (m_fromCache) {
            text += "Results obtained from OGS cache. No ping tests were performed.\n\n";
        }
        text += "Server Address     RTT (ms)\n";
        for (const CHeadendRTT& headend : sorted) {
            text += headend.GetHeadend() + "     " + std::to_string(headend.GetRTT()) + "\n";
        }
        text += "\n";
        // front() is the fastest gateway here, which matches the reported choice because a kept
        // current gateway takes the other sentence.
        text += keptCurrent ? std::string("Retained the last server to maximize the user experience.")
                            : "Selected '" + sorted.front().GetHeadend() + "' as the optimal server.";
        text += "\n";
    }
    // Passed as an argument and not as the format, so a percent sign in a host text is not
    // interpreted.
    CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "%s", text.c_str());
}

// Called by run() and again by the destructor, so it has to cope with threads that have already
// been joined. The timer is joined before m_resultsThread is read, because the timer's own
// finishAHS() may still be creating that thread.
void CHeadendSelection::joinThreads()
{
    unsigned int exitCode = 0;
    if (m_timer) {
        m_timerStop->Signal();
        (void)m_timer->WaitForCompletion(exitCode, CThread::INFINITE_WAIT);
    }
    for (auto& thread : m_threads) {
        (void)thread->WaitForCompletion(exitCode, CThread::INFINITE_WAIT);
    }
    CResultsThread* results = nullptr;
    {
        // The lock covers reading the pointer and not the wait, which lasts as long as the owner's
        // callback.
        CManualLockGuard guard(m_finishLock);
        results = m_resultsThread.get();
    }
    if (results != nullptr) {
        const long rc = results->WaitForCompletion(exitCode, CThread::INFINITE_WAIT);
        if (rc != 0 && rc != THREAD_ERROR_INVALID_STATE) {
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CThread::WaitForCompletion", rc);
        }
    }
}
