// The installed preference-service link; see IPreferenceServiceLink.h.
#include "api/IPreferenceServiceLink.h"

#include <atomic>

namespace {
// Starts as null, so installed() gives null until install() runs; the atomic pointer lets threads
// swap and read it without a lock.
std::atomic<IPreferenceServiceLink*> s_link{nullptr};
}

void IPreferenceServiceLink::install(IPreferenceServiceLink* link)
{
    s_link.store(link);
}

IPreferenceServiceLink* IPreferenceServiceLink::installed()
{
    return s_link.load();
}
