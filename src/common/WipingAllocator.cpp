// Wiping of released secret buffers; see WipingAllocator.h.
#include "common/WipingAllocator.h"

#include <atomic>
#include <string.h>

namespace {
// Zeroes released buffers and then reports them to an optional observer, held in one process-wide
// atomic pointer.
std::atomic<SecureReleaseObserver> g_releaseObserver{nullptr};
}

void secureWipe(void* p, size_t bytes) noexcept
{
    if (p != nullptr && bytes != 0) {
        explicit_bzero(p, bytes);
    }
}

void setSecureReleaseObserver(SecureReleaseObserver observer) noexcept
{
    g_releaseObserver.store(observer);
}

void wipeForRelease(void* p, size_t bytes) noexcept
{
    secureWipe(p, bytes);
    // Loading the pointer once keeps a concurrent reset to null from falling between test and
    // call.
    if (SecureReleaseObserver observer = g_releaseObserver.load()) {
        observer(p, bytes);
    }
}
