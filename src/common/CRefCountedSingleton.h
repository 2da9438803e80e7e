// The one pattern of the library's reference-counted, process-wide services (CStoragePath,
// PreferenceMgr, XmlLocalQPPolMgr, CSingletonObfuscationMgr). A service T derives from
// CRefCountedSingleton<T, its status component>; holders use CInstanceSmartPtr<T>.
//
//  - The service's creation operation calls createInstance, which builds an instance
//    when none is registered and registers it with a count of 1: the creator's
//    acquisition. An instance whose construction reports a failure is destroyed at once;
//    it is never registered and never handed out (out stays null).
//  - acquireInstance answers the registered instance with one more acquisition, or null.
//    It never creates.
//  - releaseInstance gives one acquisition back; the last one unregisters the instance
//    and destroys it. Releasing an object that is not the registered instance (a stale
//    pointer, an instance built outside the registry) is an error: it is logged and
//    answered with the component's BAD_HANDLE status, and nothing is destroyed.
//
// Any thread may call. sm_instanceLock guards only the registration and the count. The
// instance is constructed under it (so two creators cannot both build one), which puts it
// before every lock the constructor takes; it is not held while an instance is destroyed,
// so a destructor may release other services.
//
// The registry of each library service is instantiated once, in the service's own source
// file (the header declares it extern), so every user shares the same registration.
#pragma once

#include "common/CAppLog.h"
#include "common/CManualLock.h"
#include "common/StatusCodes.h"

#include <cstdint>
#include <utility>

template <typename T, unsigned int Component>
class CRefCountedSingleton
{
public:
    static constexpr long SINGLETON_ERROR_BAD_HANDLE = VPN_STATUS(Component, StatusIndex::ERROR_BAD_HANDLE);
    static constexpr long SINGLETON_ERROR_MEMALLOC_FAILED =
        VPN_STATUS(Component, StatusIndex::ERROR_MEMALLOC_FAILED);
    static constexpr long SINGLETON_ERROR_ALREADY_INITIALIZED =
        VPN_STATUS(Component, StatusIndex::ERROR_ALREADY_INITIALIZED);

    static T* acquireInstance();
    // 0, or SINGLETON_ERROR_BAD_HANDLE when this object is not the registered instance.
    long releaseInstance();
    static uint32_t GetAcquisitionCount();

    CRefCountedSingleton(const CRefCountedSingleton&) = delete;
    CRefCountedSingleton& operator=(const CRefCountedSingleton&) = delete;

protected:
    CRefCountedSingleton() = default;
    virtual ~CRefCountedSingleton() = default;

    // What createInstance does when an instance is registered already.
    enum class IfRegistered {
        REFUSE,  // answer SINGLETON_ERROR_ALREADY_INITIALIZED
        JOIN,    // hand out the registered instance with one more acquisition
    };

    // make(long& result) answers a new T (null when it cannot be allocated) and its
    // construction status in result. It runs under the instance lock. `constructor` names
    // the construction in the log line of a failure.
    template <typename Make>
    static long createInstance(T*& out, IfRegistered ifRegistered, const char* constructor, Make&& make);

private:
    static CManualLock& instanceLock();

    static T* sm_pInstance;
    static uint32_t sm_uiAcquisitionCount;
};

template <typename T, unsigned int Component>
T* CRefCountedSingleton<T, Component>::sm_pInstance = nullptr;

template <typename T, unsigned int Component>
uint32_t CRefCountedSingleton<T, Component>::sm_uiAcquisitionCount = 0;

template <typename T, unsigned int Component>
CManualLock& CRefCountedSingleton<T, Component>::instanceLock()
{
    // Never destroyed: a holder may still give its acquisition back while the process exits.
    static CManualLock& lock = *new CManualLock(500);
    return lock;
}

template <typename T, unsigned int Component>
template <typename Make>
long CRefCountedSingleton<T, Component>::createInstance(T*& out, IfRegistered ifRegistered,
                                                        const char* constructor, Make&& make)
{
    out = nullptr;
    T* failed = nullptr;
    long rc = GLOBAL_SUCCESS;
    {
        CManualLockGuard guard(instanceLock());
        if (sm_pInstance != nullptr) {
            if (ifRegistered == IfRegistered::JOIN) {
                ++sm_uiAcquisitionCount;
                out = sm_pInstance;
                return GLOBAL_SUCCESS;
            }
            rc = SINGLETON_ERROR_ALREADY_INITIALIZED;
        } else {
            T* created = std::forward<Make>(make)(rc);
            if (created == nullptr) {
                rc = SINGLETON_ERROR_MEMALLOC_FAILED;
            } else if (rc != GLOBAL_SUCCESS) {
                failed = created;
            } else {
                sm_pInstance = created;
                sm_uiAcquisitionCount = 1;
                out = created;
                return GLOBAL_SUCCESS;
            }
        }
    }
    if (rc == SINGLETON_ERROR_ALREADY_INITIALIZED) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "createInstance", rc, "an instance exists already");
        return rc;
    }
    // Destroyed outside the instance lock, like every instance.
    delete static_cast<CRefCountedSingleton*>(failed);
    CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, constructor, rc);
    return rc;
}

template <typename T, unsigned int Component>
T* CRefCountedSingleton<T, Component>::acquireInstance()
{
    CManualLockGuard guard(instanceLock());
    if (sm_pInstance != nullptr) {
        ++sm_uiAcquisitionCount;
    }
    return sm_pInstance;
}

template <typename T, unsigned int Component>
long CRefCountedSingleton<T, Component>::releaseInstance()
{
    {
        CManualLockGuard guard(instanceLock());
        if (sm_pInstance == nullptr || static_cast<CRefCountedSingleton*>(sm_pInstance) != this) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "releaseInstance", SINGLETON_ERROR_BAD_HANDLE,
                                  "%p is not the registered instance; not released", static_cast<void*>(this));
            return SINGLETON_ERROR_BAD_HANDLE;
        }
        if (--sm_uiAcquisitionCount != 0) {
            return GLOBAL_SUCCESS;
        }
        sm_pInstance = nullptr;
    }
    delete this;
    return GLOBAL_SUCCESS;
}

template <typename T, unsigned int Component>
uint32_t CRefCountedSingleton<T, Component>::GetAcquisitionCount()
{
    CManualLockGuard guard(instanceLock());
    return sm_uiAcquisitionCount;
}
