// One verification's scope per thread; see CVerificationScope.h.
#include "platform/CVerificationScope.h"

#include <vector>

namespace {

thread_local bool t_active = false;

// Filled by static initializers while the library loads, read-only after.
std::vector<CVerificationScope::EndHook>& endHooks()
{
    static std::vector<CVerificationScope::EndHook> hooks;
    return hooks;
}

}  // namespace

CVerificationScope::CVerificationScope() : m_outermost(!t_active)
{
    t_active = true;
}

CVerificationScope::~CVerificationScope()
{
    if (!m_outermost) return;
    for (const EndHook hook : endHooks()) {
        hook();
    }
    t_active = false;
}

bool CVerificationScope::Active()
{
    return t_active;
}

bool CVerificationScope::OnEnd(EndHook hook)
{
    endHooks().push_back(hook);
    return true;
}
