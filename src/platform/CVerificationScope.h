// The scope of one certificate verification on the calling thread. The memos of a
// verification (certificate decodes, trust evaluations, trust-anchor loads) answer a
// repeated question only while a scope lives on the thread, and forget everything when the
// outermost one ends, so the next verification asks afresh. A scope opened inside another
// one adds nothing: the outer one ends the verification.
//
// A memo registers, once at start-up, what it forgets at the end (OnEnd); that runs on the
// thread whose outermost scope ends.
#pragma once

class CVerificationScope
{
public:
    CVerificationScope();
    ~CVerificationScope();
    CVerificationScope(const CVerificationScope&) = delete;
    CVerificationScope& operator=(const CVerificationScope&) = delete;

    // Whether a verification is under way on this thread.
    static bool Active();

    using EndHook = void (*)();
    // Registers a memo's clearing; call from a static initializer. Returns true.
    static bool OnEnd(EndHook hook);

private:
    bool m_outermost = false;
};
