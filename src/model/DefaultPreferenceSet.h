// The default preference set of the process: every preference valid here at its default,
// labels and options translated under the current catalogue. It is built once per
// catalogue and shared read-only: callers that need a set of their own copy it (as
// PreferenceInfoBase::createDefaultPreferenceInfo does), and a client profile reads the
// defaults it does not set from it instead of carrying a copy. Any thread; the cache has
// its own lock, taken before the catalogue's.
#pragma once

#include "vpnapi/PreferenceInfo.h"

#include <memory>

class DefaultPreferenceSet
{
public:
    // The set built under the current catalogue; null when it cannot be built. Never
    // changed once handed out: a new catalogue gets a new set.
    static std::shared_ptr<const PreferenceInfo> shared();
    // A copy of a set that shared() returned, with the same shape (child lists in id
    // order), without translating anything again; the caller owns it.
    static PreferenceInfo* copyOf(const PreferenceInfo& defaults);
    // A copy of one preference of such a set, without its children.
    static std::unique_ptr<Preference> copyOf(const Preference& original);
};
