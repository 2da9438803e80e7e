// Time-bounded name look-ups; see CTimedNameLookup.h.
#include "net/CTimedNameLookup.h"

#include "common/CAppLog.h"
#include "common/CCEvent.h"
#include "net/CIPAddr.h"
#include "net/CSocketSupportBase.h"
#include "platform/CScopedFd.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

std::atomic<unsigned int> g_runningLookups{0};
std::atomic<unsigned int> g_lookupCap{CTimedNameLookup::DEFAULT_MAX_RUNNING_LOOKUPS};

// A look-up thread runs code of this library after its caller has gone: once the first one
// starts, the library is marked never to be unloaded (dlclose leaves it mapped), so an
// application that unloads it while a resolver call still hangs does not pull the code
// from under that thread.
void pinLibraryOnce()
{
    static std::once_flag pinned;
    std::call_once(pinned, [] {
        Dl_info info{};
        if (::dladdr(reinterpret_cast<const void*>(&pinLibraryOnce), &info) == 0 || info.dli_fname == nullptr) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "dladdr found no library for the name look-ups");
            return;
        }
        // RTLD_NOLOAD: only the library already loaded; the handle is kept on purpose.
        if (::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) == nullptr) {
            const char* why = ::dlerror();
            CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "dlopen: %s", why != nullptr ? why : "unknown");
        }
    });
}

// Takes one of the running slots, or none when the cap is reached.
bool takeSlot()
{
    unsigned int running = g_runningLookups.load();
    do {
        if (running >= g_lookupCap.load()) return false;
    } while (!g_runningLookups.compare_exchange_weak(running, running + 1));
    return true;
}

// What a look-up thread and its caller share; each holds a reference, so whichever ends
// last frees it.
template <typename Answer>
struct LookupRendezvous
{
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;  // guarded by mutex
    Answer answer;      // guarded by mutex
    // Written once the answer is in, for a caller that polls it beside its cancel
    // descriptor; none otherwise. Set before the thread starts, closed with the state.
    CScopedFd wake[2];
};

// Waits on the rendezvous's wake pipe and cancelFd until deadline: 0 once the answer is in,
// else timeoutStatus, cancelStatus, or GLOBAL_ERROR_UNEXPECTED (logged) when poll fails.
template <typename Answer>
long waitAnswerOrCancel(const LookupRendezvous<Answer>& shared, int cancelFd,
                        std::chrono::steady_clock::time_point deadline, long timeoutStatus, long cancelStatus)
{
    pollfd watched[2] = {{shared.wake[0].get(), POLLIN, 0}, {cancelFd, POLLIN, 0}};
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return timeoutStatus;
        const int ready = ::poll(watched, 2, static_cast<int>(std::min<long long>(left.count(), INT32_MAX)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            const int err = errno;
            CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "::poll", err);
            return GLOBAL_ERROR_UNEXPECTED;
        }
        if (watched[1].revents != 0) return cancelStatus;
        if (watched[0].revents != 0) return 0;
    }
}

// Runs work() on a thread of its own and waits for its answer until the limit, or until
// cancelFd (-1: none) becomes readable. 0 with the answer; timeoutStatus when the limit
// passed first; cancelStatus when the cancel came first; GLOBAL_ERROR_UNEXPECTED (logged)
// when no thread or wake pipe could be made.
template <typename Answer, typename Work>
long lookupWithin(Work work, std::chrono::milliseconds limit, long timeoutStatus, Answer& out, int cancelFd = -1,
                  long cancelStatus = 0)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto shared = std::make_shared<LookupRendezvous<Answer>>();
    if (cancelFd >= 0 && createPipe(shared->wake) != 0) return GLOBAL_ERROR_UNEXPECTED;
    if (!takeSlot()) {
        // Each look-up the resolver never answered still holds a thread; past the cap no
        // new one is started, so a dead resolver cannot pile up threads without end.
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CTimedNameLookup", GLOBAL_ERROR_RESOURCE_NOT_AVAILABLE,
                              "%u name look-ups are still waiting for the resolver; no further one is started",
                              g_runningLookups.load());
        return GLOBAL_ERROR_RESOURCE_NOT_AVAILABLE;
    }
    pinLibraryOnce();
    try {
        std::thread([shared, work = std::move(work)]() mutable {
            Answer answer = work();
            {
                std::lock_guard<std::mutex> guard(shared->mutex);
                shared->answer = std::move(answer);
                shared->done = true;
            }
            shared->answered.notify_all();
            // One byte in a fresh pipe cannot find it full; the read end lives as long as
            // this end, in the shared state.
            if (shared->wake[1]) (void)!::write(shared->wake[1].get(), "x", 1);
            --g_runningLookups;
        }).detach();
    } catch (const std::system_error& failure) {
        --g_runningLookups;
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "std::thread", GLOBAL_ERROR_UNEXPECTED, "%s",
                              failure.what());
        return GLOBAL_ERROR_UNEXPECTED;
    }
    if (cancelFd >= 0) {
        const long rc = waitAnswerOrCancel(*shared, cancelFd, deadline, timeoutStatus, cancelStatus);
        if (rc != 0) return rc;
    }
    std::unique_lock<std::mutex> guard(shared->mutex);
    if (!shared->answered.wait_until(guard, deadline, [&shared] { return shared->done; })) {
        return timeoutStatus;
    }
    out = std::move(shared->answer);
    return 0;
}

}  // namespace

long CTimedNameLookup::LookupAddress(const std::string& host, bool ipv6, std::chrono::milliseconds limit,
                                     long timeoutStatus, CIPAddr& out)
{
    CSocketSupportBase::HostAddressAnswer answer;
    const long rc = lookupWithin(
        [host, ipv6] { return CSocketSupportBase::lookupHostIPAddr(host.c_str(), ipv6); }, limit, timeoutStatus,
        answer);
    if (rc != 0) return rc;
    CSocketSupportBase::logHostLookup(host.c_str(), answer);
    if (answer.status == 0) out = answer.address;
    return answer.status;
}

long CTimedNameLookup::LookupAddressAnswer(const std::string& host, bool ipv6, std::chrono::milliseconds limit,
                                           long timeoutStatus, int cancelFd, long cancelStatus,
                                           CSocketSupportBase::HostAddressAnswer& out)
{
    return lookupWithin([host, ipv6] { return CSocketSupportBase::lookupHostIPAddr(host.c_str(), ipv6); }, limit,
                        timeoutStatus, out, cancelFd, cancelStatus);
}

long CTimedNameLookup::LookupName(const CIPAddr& address, unsigned short port, std::chrono::milliseconds limit,
                                  long timeoutStatus, std::string& out)
{
    CSocketSupportBase::HostNameAnswer answer;
    const long rc = lookupWithin([address, port] { return CSocketSupportBase::lookupHostName(address, port); },
                                 limit, timeoutStatus, answer);
    if (rc != 0) return rc;
    CSocketSupportBase::logHostNameLookup(answer);
    if (answer.status == 0) out = answer.name;
    return answer.status;
}

unsigned int CTimedNameLookup::RunningLookups()
{
    return g_runningLookups.load();
}

void CTimedNameLookup::SetMaxRunningLookups(unsigned int cap)
{
    g_lookupCap.store(cap);
}
