// The process-wide, reference-counted obfuscation manager (CRefCountedSingleton). The IPC
// thread creates it when it first connects to the agent and answers the key exchange
// through it; every IDataCrypt holds a reference. It is the plain manager itself, handed
// out: CObfuscationMgr guards its state with its own lock, so the IPC thread, the connect
// thread and the application's thread may share it.
// Lock order: the registry's instance lock before the manager's lock, never the other way.
#pragma once

#include "common/CRefCountedSingleton.h"
#include "crypt/CObfuscationMgr.h"

class CSingletonObfuscationMgr : public CObfuscationMgr,
                                 public CRefCountedSingleton<CSingletonObfuscationMgr, OBFUSCATIONMGR_COMPONENT>
{
public:
    // Builds from the peer key when both derKey and derLength are given, else with a key
    // pair of its own. OBFUSCATIONMGR_ERROR_ALREADY_INITIALIZED when one exists; a manager
    // whose construction fails is destroyed and not handed out (instance stays null).
    static long createSingletonInstance(CSingletonObfuscationMgr*& instance, const unsigned char* derKey,
                                        unsigned int derLength, bool unused);

private:
    CSingletonObfuscationMgr(long& rc, bool unused) : CObfuscationMgr(rc, unused) {}
    CSingletonObfuscationMgr(long& rc, const unsigned char* derKey, unsigned int derLength, bool unused)
        : CObfuscationMgr(rc, derKey, derLength, unused)
    {
    }
    ~CSingletonObfuscationMgr() override = default;
};

extern template class CRefCountedSingleton<CSingletonObfuscationMgr, OBFUSCATIONMGR_COMPONENT>;
