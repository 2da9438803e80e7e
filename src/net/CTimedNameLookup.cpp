// Time-bounded name look-ups; see CTimedNameLookup.h.
#include "net/CTimedNameLookup.h"

#include "common/CAppLog.h"
#include "net/CIPAddr.h"
#include "net/CSocketSupportBase.h"

#include <atomic>
#include <condition_variable>
#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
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
};

// Runs work() on a thread of its own and waits for its answer until the limit. 0 with the
// answer; timeoutStatus when the limit passed first; GLOBAL_ERROR_UNEXPECTED (logged)
// when no thread could be started.
template <typename Answer, typename Work>
long lookupWithin(Work work, std::chrono::milliseconds limit, long timeoutStatus, Answer& out)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto shared = std::make_shared<LookupRendezvous<Answer>>();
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
            --g_runningLookups;
        }).detach();
    } catch (const std::system_error& failure) {
        --g_runningLookups;
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "std::thread", GLOBAL_ERROR_UNEXPECTED, "%s",
                              failure.what());
        return GLOBAL_ERROR_UNEXPECTED;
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
