// Makes this test process look like a set-uid root program for the scope's length: real user
// "nobody" (65534), effective and saved user root. Needs root; ok() is false otherwise, and
// the test skips. Every thread of the process changes with it (the C library sees to that).
#pragma once

#include <unistd.h>

namespace connect_test {

class SetUidHostScope
{
public:
    SetUidHostScope() { m_ok = ::getuid() == 0 && ::setresuid(65534, 0, 0) == 0; }
    ~SetUidHostScope()
    {
        if (m_ok) (void)::setresuid(0, 0, 0);
    }
    SetUidHostScope(const SetUidHostScope&) = delete;
    SetUidHostScope& operator=(const SetUidHostScope&) = delete;
    bool ok() const { return m_ok; }

private:
    bool m_ok = false;
};

}  // namespace connect_test
