// Strict certificate trust (CFipsVerifier's process-wide flag) for the scope of one test:
// set on construction, given back as it was on destruction, so a test that stops at a failed
// assertion leaves it as it found it.
#pragma once

#include "crypt/CFipsVerifier.h"

class StrictModeScope
{
public:
    StrictModeScope() : m_before(CFipsVerifier::IsStrict()) { CFipsVerifier::SetStrict(true); }
    ~StrictModeScope() { CFipsVerifier::SetStrict(m_before); }
    StrictModeScope(const StrictModeScope&) = delete;
    StrictModeScope& operator=(const StrictModeScope&) = delete;

private:
    bool m_before;
};
