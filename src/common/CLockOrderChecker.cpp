// Lock-order checker; see CLockOrderChecker.h.
#include "common/CLockOrderChecker.h"

#include "common/CManualLock.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>

// Records lock nesting in two places: a list per thread of the locks it holds, which needs no
// guard, and one process-wide graph of observed orders with the findings, guarded by its own
// mutex. A blocking first acquisition adds an edge from each lock on the list to the new one, and
// an edge that closes a cycle is reported as an inversion. The last release takes the lock off the
// list. Start clears the graph and, through a generation number, makes each thread drop its old
// list on next use.
std::atomic<bool> CLockOrderChecker::sm_enabled{false};

namespace {

struct OrderGraph
{
    std::mutex mutex;
    // after[A] holds every lock B that was taken (blocking) while A was held.
    std::map<const CManualLock*, std::set<const CManualLock*>> after;
    CLockOrderChecker::Findings findings;
};

OrderGraph& orderGraph()
{
    // Never destroyed: locks report to it until the process ends.
    static OrderGraph& graph = *new OrderGraph;
    return graph;
}

// Bumped by every Start, so a thread's list from an earlier recording is dropped.
std::atomic<uint64_t> s_generation{0};

struct HeldByThread
{
    uint64_t generation = 0;
    std::vector<const CManualLock*> locks;  // in the order taken, each once
    ~HeldByThread();
};

// Trivially destructible, so it can still be read by locks used while the thread's other
// thread-local objects are destroyed.
thread_local bool t_heldGone = false;
thread_local HeldByThread t_held;

HeldByThread::~HeldByThread()
{
    t_heldGone = true;
}

// Answers null once this thread's list has been destroyed, and the callers then record nothing. An
// outdated list is emptied here, by its own thread, since Start cannot reach the lists of other
// threads.
HeldByThread* heldByThisThread()
{
    if (t_heldGone) {
        return nullptr;
    }
    const uint64_t generation = s_generation.load();
    if (t_held.generation != generation) {
        t_held.generation = generation;
        t_held.locks.clear();
    }
    return &t_held;
}

// An unnamed lock is shown by its address. Locks with the same name share one count in reentries,
// though the graph keeps them apart.
std::string lockNameOf(const CManualLock* lock)
{
    if (lock->GetName() != nullptr) {
        return lock->GetName();
    }
    char text[32];
    std::snprintf(text, sizeof(text), "lock@%p", static_cast<const void*>(lock));
    return text;
}

// Whether `to` can be reached from `from` over recorded orders; graph mutex held.
bool orderReaches(const OrderGraph& graph, const CManualLock* from, const CManualLock* to)
{
    std::vector<const CManualLock*> pending{from};
    std::set<const CManualLock*> seen{from};
    // The seen set keeps this walk finite, as the graph contains cycles once an inversion has been
    // recorded.
    while (!pending.empty()) {
        const CManualLock* next = pending.back();
        pending.pop_back();
        if (next == to) {
            return true;
        }
        const auto found = graph.after.find(next);
        if (found == graph.after.end()) {
            continue;
        }
        for (const CManualLock* later : found->second) {
            if (seen.insert(later).second) {
                pending.push_back(later);
            }
        }
    }
    return false;
}

}  // namespace

uint64_t CLockOrderChecker::Findings::reentriesOf(const std::string& lockName) const
{
    const auto found = reentries.find(lockName);
    return found == reentries.end() ? 0 : found->second;
}

void CLockOrderChecker::Start()
{
    OrderGraph& graph = orderGraph();
    std::lock_guard<std::mutex> guard(graph.mutex);
    graph.after.clear();
    graph.findings = Findings();
    s_generation.fetch_add(1);
    sm_enabled.store(true);
}

CLockOrderChecker::Findings CLockOrderChecker::Stop()
{
    sm_enabled.store(false);
    return Current();
}

CLockOrderChecker::Findings CLockOrderChecker::Current()
{
    OrderGraph& graph = orderGraph();
    std::lock_guard<std::mutex> guard(graph.mutex);
    return graph.findings;
}

void CLockOrderChecker::Acquired(const CManualLock& lock, int64_t depth, bool blocking)
{
    HeldByThread* held = heldByThisThread();
    if (held == nullptr) {
        return;
    }
    OrderGraph& graph = orderGraph();
    if (depth > 1) {
        // Counted only when this recording saw the first acquisition.
        if (std::find(held->locks.begin(), held->locks.end(), &lock) != held->locks.end()) {
            std::lock_guard<std::mutex> guard(graph.mutex);
            ++graph.findings.reentries[lockNameOf(&lock)];
        }
        return;
    }
    // A lock taken by TryLock adds no edge here but still goes on the list, so blocking locks
    // taken under it are ordered after it.
    if (blocking && !held->locks.empty()) {
        std::lock_guard<std::mutex> guard(graph.mutex);
        for (const CManualLock* earlier : held->locks) {
            if (earlier == &lock || graph.after[earlier].count(&lock) != 0) {
                continue;
            }
            // If B was taken under A, after[A] holds B. Taking A under B later asks whether A
            // reaches B; it does, which records "B -> A, but A -> B was taken before". The text is
            // the same when the path runs through other locks. The edge is inserted all the same,
            // so a repeat is skipped as known.
            if (orderReaches(graph, &lock, earlier)) {
                graph.findings.inversions.push_back(lockNameOf(earlier) + " -> " + lockNameOf(&lock) + ", but " +
                                                    lockNameOf(&lock) + " -> " + lockNameOf(earlier) +
                                                    " was taken before");
            }
            graph.after[earlier].insert(&lock);
        }
    }
    held->locks.push_back(&lock);
}

void CLockOrderChecker::Released(const CManualLock& lock, int64_t depth)
{
    if (depth != 0) {
        return;
    }
    HeldByThread* held = heldByThisThread();
    if (held == nullptr) {
        return;
    }
    // Searched for and not popped from the end, because locks may be released in another order
    // than they were taken. A lock acquired before the recording began is not found and is
    // ignored.
    const auto found = std::find(held->locks.begin(), held->locks.end(), &lock);
    if (found != held->locks.end()) {
        held->locks.erase(found);
    }
}

void CLockOrderChecker::Destroyed(const CManualLock& lock)
{
    // Only the graph forgets the lock; a holder's list is emptied by the releases.
    OrderGraph& graph = orderGraph();
    std::lock_guard<std::mutex> guard(graph.mutex);
    // Orders that ran only through this lock go with it: after A -> C -> B, destroying C leaves no
    // path from A to B.
    graph.after.erase(&lock);
    for (auto& [earlier, later] : graph.after) {
        later.erase(&lock);
    }
}

void CLockOrderChecker::recordCallOut(const char* what)
{
    HeldByThread* held = heldByThisThread();
    if (held == nullptr || held->locks.empty()) {
        return;
    }
    // Built before the graph mutex is taken, from this thread's own list. With A and B held,
    // "callback" becomes "callback (held: A B)", in the order taken.
    std::string text = std::string(what) + " (held:";
    for (const CManualLock* lock : held->locks) {
        text += " " + lockNameOf(lock);
    }
    text += ")";
    OrderGraph& graph = orderGraph();
    std::lock_guard<std::mutex> guard(graph.mutex);
    graph.findings.callsUnderLock.push_back(text);
}

size_t CLockOrderChecker::LocksHeldByThisThread()
{
    const HeldByThread* held = heldByThisThread();
    return held == nullptr ? 0 : held->locks.size();
}
