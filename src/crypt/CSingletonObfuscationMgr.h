// The process-wide, reference-counted obfuscation manager. The IPC thread creates it when
// it first connects to the agent and answers the key exchange through it; every IDataCrypt
// holds a reference. Each stateful operation runs under the instance's recursive lock, so
// the IPC thread, the connect thread and the application's thread may share it.
// Lock order: sm_instanceLock before the instance lock, never the other way round.
#pragma once

#include <cstdint>

#include "common/CManualLock.h"
#include "crypt/CObfuscationMgr.h"

class CSingletonObfuscationMgr : private CObfuscationMgr
{
public:
    // Builds from the peer key when both derKey and derLength are given, else with a key
    // pair of its own. The object is handed out even on failure; the caller then disposes
    // of it with releaseInstance.
    static long createSingletonInstance(CSingletonObfuscationMgr*& instance, const unsigned char* derKey,
                                        unsigned int derLength, bool unused);
    static CSingletonObfuscationMgr* acquireInstance();
    void releaseInstance();

    long GenerateNewKeyPair();
    long SetPublicKey(const unsigned char* derKey, unsigned int derLength);
    long GetPublicKey(unsigned char*& buffer, unsigned int& length);
    long PublicEncrypt(const unsigned char* in, unsigned int inLength, unsigned char* out,
                       unsigned int& outLength);
    long PrivateDecrypt(const unsigned char* in, unsigned int inLength, unsigned char* out,
                        unsigned int& outLength);
    long GenerateSymmetricKey(unsigned int& keyRef);
    long GetEncrKeyData(unsigned char* buffer, unsigned int& length, unsigned int keyRef);
    long AddEncrSymmetricKey(const unsigned char* blob, unsigned int blobLength, unsigned int& keyRef);
    long RemoveSymmetricKey(unsigned int keyRef);
    long DeleteSymmetricKeys();
    long SetActiveSymmetricKey(unsigned int keyRef);
    long SymmetricEncrypt(const unsigned char* in, unsigned int inLength, ObfuscatedData*& record);
    long SymmetricDecrypt(const ObfuscatedData* record, unsigned char* out, unsigned int& outLength);
    bool HoldsRsaKey();
    unsigned int GetSymmetricKeyCount();

    // Record operations: no manager state, no lock.
    using CObfuscationMgr::DeserializeToObfuscatedData;
    using CObfuscationMgr::FreeObfuscatedData;
    using CObfuscationMgr::SerializeObfuscatedData;

    ~CSingletonObfuscationMgr() override;

private:
    CSingletonObfuscationMgr(long& rc, bool unused);
    CSingletonObfuscationMgr(long& rc, const unsigned char* derKey, unsigned int derLength, bool unused);

    CManualLock m_lock;

    static CSingletonObfuscationMgr* sm_pInstance;
    static uint32_t sm_uiAcquisitionCount;
    static CManualLock sm_instanceLock;
};
