// The process's protection (the obfuscation manager's singleton) with a fresh symmetric key
// for one test's scope: values the library holds in cipher form (proxy credentials, the
// agent's protected fields) need it. Released when the scope ends.
#pragma once

#include "crypt/CSingletonObfuscationMgr.h"

class ScopedProtectionKey
{
public:
    ScopedProtectionKey()
    {
        if (CSingletonObfuscationMgr::createSingletonInstance(m_protection, nullptr, 0, false) != 0) {
            m_protection = nullptr;
            return;
        }
        unsigned int keyRef = 0;
        m_ready = m_protection->GenerateSymmetricKey(keyRef) == 0;
    }
    ~ScopedProtectionKey()
    {
        if (m_protection != nullptr) m_protection->releaseInstance();
    }
    ScopedProtectionKey(const ScopedProtectionKey&) = delete;
    ScopedProtectionKey& operator=(const ScopedProtectionKey&) = delete;

    // The instance exists and holds a key.
    bool ready() const { return m_ready; }

private:
    CSingletonObfuscationMgr* m_protection = nullptr;
    bool m_ready = false;
};
