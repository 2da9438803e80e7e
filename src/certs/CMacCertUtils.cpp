// Counted start and stop of the keychain stores' certificate services; see CMacCertUtils.h.
#include "certs/CMacCertUtils.h"

#include "certs/CertStatusCodes.h"
#include "common/CAppLog.h"

// Keeps two independent counters, one per service, and changes them through the shared start and
// shutdown helpers; the public methods only choose the counter. Reads and changes take the same
// lock, so a count is read whole, though it can be outdated once the lock is released.
uint32_t CMacCertUtils::sm_uiCLHandleCount = 0;
uint32_t CMacCertUtils::sm_uiCSPHandleCount = 0;

CManualLock& CMacCertUtils::sm_staticDataLock()
{
    // Built at the first call, so it is ready even for a caller that runs during static
    // initialization.
    static CManualLock lock(500, "CMacCertUtils");
    return lock;
}

long CMacCertUtils::start(uint32_t& count)
{
    CManualLockGuard guard(sm_staticDataLock());
    ++count;
    return 0;
}

long CMacCertUtils::shutdown(uint32_t& count)
{
    CManualLockGuard guard(sm_staticDataLock());
    // Tested before the decrement: the count is unsigned, so 0 - 1 would wrap to 4294967295.
    if (count == 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Certificate services stopped more often than started");
        return CERTSTORE_ERROR_UNEXPECTED;
    }
    --count;
    return 0;
}

long CMacCertUtils::StartAPI()
{
    return start(sm_uiCLHandleCount);
}

long CMacCertUtils::ShutdownAPI()
{
    return shutdown(sm_uiCLHandleCount);
}

long CMacCertUtils::StartCrypto()
{
    return start(sm_uiCSPHandleCount);
}

long CMacCertUtils::ShutdownCrypto()
{
    return shutdown(sm_uiCSPHandleCount);
}

uint32_t CMacCertUtils::APICount()
{
    CManualLockGuard guard(sm_staticDataLock());
    return sm_uiCLHandleCount;
}

uint32_t CMacCertUtils::CryptoCount()
{
    CManualLockGuard guard(sm_staticDataLock());
    return sm_uiCSPHandleCount;
}
