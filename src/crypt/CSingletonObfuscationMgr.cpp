// Process-wide obfuscation manager (see CSingletonObfuscationMgr.h).
#include "crypt/CSingletonObfuscationMgr.h"

#include <new>

#include "common/CAppLog.h"

CSingletonObfuscationMgr* CSingletonObfuscationMgr::sm_pInstance = nullptr;
uint32_t CSingletonObfuscationMgr::sm_uiAcquisitionCount = 0;
CManualLock CSingletonObfuscationMgr::sm_instanceLock(500);

CSingletonObfuscationMgr::CSingletonObfuscationMgr(long& rc, bool unused)
    : CObfuscationMgr(rc, unused), m_lock(500)
{
}

CSingletonObfuscationMgr::CSingletonObfuscationMgr(long& rc, const unsigned char* derKey,
                                                   unsigned int derLength, bool unused)
    : CObfuscationMgr(rc, derKey, derLength, unused), m_lock(500)
{
}

CSingletonObfuscationMgr::~CSingletonObfuscationMgr()
{
    // Wait for a call that is still running on another thread.
    m_lock.Lock();
    m_lock.Unlock();
}

long CSingletonObfuscationMgr::createSingletonInstance(CSingletonObfuscationMgr*& instance,
                                                       const unsigned char* derKey, unsigned int derLength,
                                                       bool unused)
{
    instance = nullptr;
    CManualLockGuard guard(sm_instanceLock);
    if (sm_pInstance != nullptr || sm_uiAcquisitionCount != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CSingletonObfuscationMgr::createSingletonInstance",
                            OBFUSCATIONMGR_ERROR_ALREADY_INITIALIZED);
        return OBFUSCATIONMGR_ERROR_ALREADY_INITIALIZED;
    }
    long rc = 0;
    CSingletonObfuscationMgr* created = nullptr;
    if (derKey != nullptr && derLength != 0) {
        created = new (std::nothrow) CSingletonObfuscationMgr(rc, derKey, derLength, unused);
    } else {
        created = new (std::nothrow) CSingletonObfuscationMgr(rc, unused);
    }
    if (created == nullptr) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "new CSingletonObfuscationMgr",
                            OBFUSCATIONMGR_ERROR_MEMALLOC_FAILED);
        return OBFUSCATIONMGR_ERROR_MEMALLOC_FAILED;
    }
    instance = created;
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CSingletonObfuscationMgr::CSingletonObfuscationMgr", rc);
        return rc;
    }
    sm_pInstance = created;
    sm_uiAcquisitionCount = 1;
    return 0;
}

CSingletonObfuscationMgr* CSingletonObfuscationMgr::acquireInstance()
{
    CManualLockGuard guard(sm_instanceLock);
    if (sm_pInstance != nullptr) {
        ++sm_uiAcquisitionCount;
    }
    return sm_pInstance;
}

void CSingletonObfuscationMgr::releaseInstance()
{
    CManualLockGuard guard(sm_instanceLock);
    if (this != sm_pInstance) {
        delete this;
        return;
    }
    if (sm_uiAcquisitionCount > 1) {
        --sm_uiAcquisitionCount;
        return;
    }
    sm_uiAcquisitionCount = 0;
    sm_pInstance = nullptr;
    delete this;
}

#define LOCKED(call)                 \
    CManualLockGuard guard(m_lock);  \
    return CObfuscationMgr::call

long CSingletonObfuscationMgr::GenerateNewKeyPair() { LOCKED(GenerateNewKeyPair()); }
long CSingletonObfuscationMgr::SetPublicKey(const unsigned char* derKey, unsigned int derLength)
{
    LOCKED(SetPublicKey(derKey, derLength));
}
long CSingletonObfuscationMgr::GetPublicKey(unsigned char*& buffer, unsigned int& length)
{
    LOCKED(GetPublicKey(buffer, length));
}
long CSingletonObfuscationMgr::PublicEncrypt(const unsigned char* in, unsigned int inLength, unsigned char* out,
                                             unsigned int& outLength)
{
    LOCKED(PublicEncrypt(in, inLength, out, outLength));
}
long CSingletonObfuscationMgr::PrivateDecrypt(const unsigned char* in, unsigned int inLength, unsigned char* out,
                                              unsigned int& outLength)
{
    LOCKED(PrivateDecrypt(in, inLength, out, outLength));
}
long CSingletonObfuscationMgr::GenerateSymmetricKey(unsigned int& keyRef) { LOCKED(GenerateSymmetricKey(keyRef)); }
long CSingletonObfuscationMgr::GetEncrKeyData(unsigned char* buffer, unsigned int& length, unsigned int keyRef)
{
    LOCKED(GetEncrKeyData(buffer, length, keyRef));
}
long CSingletonObfuscationMgr::AddEncrSymmetricKey(const unsigned char* blob, unsigned int blobLength,
                                                   unsigned int& keyRef)
{
    LOCKED(AddEncrSymmetricKey(blob, blobLength, keyRef));
}
long CSingletonObfuscationMgr::RemoveSymmetricKey(unsigned int keyRef) { LOCKED(RemoveSymmetricKey(keyRef)); }
long CSingletonObfuscationMgr::DeleteSymmetricKeys() { LOCKED(DeleteSymmetricKeys()); }
long CSingletonObfuscationMgr::SetActiveSymmetricKey(unsigned int keyRef) { LOCKED(SetActiveSymmetricKey(keyRef)); }
long CSingletonObfuscationMgr::SymmetricEncrypt(const unsigned char* in, unsigned int inLength,
                                                ObfuscatedData*& record)
{
    LOCKED(SymmetricEncrypt(in, inLength, record));
}
long CSingletonObfuscationMgr::SymmetricDecrypt(const ObfuscatedData* record, unsigned char* out,
                                                unsigned int& outLength)
{
    LOCKED(SymmetricDecrypt(record, out, outLength));
}
bool CSingletonObfuscationMgr::HoldsRsaKey() { LOCKED(HoldsRsaKey()); }
unsigned int CSingletonObfuscationMgr::GetSymmetricKeyCount() { LOCKED(GetSymmetricKeyCount()); }
#undef LOCKED
