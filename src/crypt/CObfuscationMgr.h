// Key manager that keeps secrets unreadable in memory and on the local IPC link to the
// VPN agent. It holds one RSA key (its own 2048-bit pair, or the peer's public key) that
// only carries symmetric keys between the processes, and a list of AES-256 keys named by
// 32-bit references. Data is encrypted under one AES key into an ObfuscatedData record
// that names its key, so a record stays readable while its key is in the list.
//
// Every operation on the manager's state takes its one lock (m_lock), so any thread may
// call; the record operations touch no state and take none. CSingletonObfuscationMgr is
// the process-wide instance that the IPC thread, the connect thread and the application's
// thread share.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/CManualLock.h"
#include "common/StatusCodes.h"
#include "platform/OpenSSLPtr.h"

constexpr unsigned int OBFUSCATIONMGR_COMPONENT = 0x73;
VPN_GENERIC_STATUS_CODES(OBFUSCATIONMGR, OBFUSCATIONMGR_COMPONENT);
constexpr long OBFUSCATIONMGR_ERROR_OPENSSL_LIB = VPN_STATUS(0x73, 0x0A);
constexpr long OBFUSCATIONMGR_ERROR_NO_PRIVATE_KEY = VPN_STATUS(0x73, 0x0B);
constexpr long OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND = VPN_STATUS(0x73, 0x0C);
constexpr long OBFUSCATIONMGR_ERROR_DUPLICATE_SYMMETRIC_KEY = VPN_STATUS(0x73, 0x0D);
constexpr long OBFUSCATIONMGR_ERROR_UNKNOWN = VPN_STATUS(0x73, 0x0E);

// As an argument: the newest key. Never the reference of a key.
constexpr uint32_t OBFUSCATION_KEY_REF_NEWEST = 0xFFFFFFFFu;
constexpr unsigned int OBFUSCATION_RSA_BITS = 2048;
constexpr unsigned long OBFUSCATION_RSA_EXPONENT = 65537;
constexpr unsigned int OBFUSCATION_AES_KEY_SIZE = 32;
constexpr unsigned int OBFUSCATION_AES_BLOCK_SIZE = 16;
// The newest keys kept. Every reconnection to the agent adds one; records made under an
// older key than these can no longer be read (status SYMMETRIC_KEY_NOT_FOUND).
constexpr unsigned int OBFUSCATION_MAX_SYMMETRIC_KEYS = 16;

// One symmetric key as it crosses the link (encrypted under RSA): 36 bytes, host order.
struct KeyData
{
    uint32_t uiKeyRef;
    unsigned char key[OBFUSCATION_AES_KEY_SIZE];
};
static_assert(sizeof(KeyData) == 36);

// Header of an obfuscated value; uiBufferSize bytes follow it directly, of which the first
// uiCipherLength are ciphertext. In memory and on the wire alike, host byte order.
struct ObfuscatedData
{
    uint32_t uiKeyRef;        // the key that encrypted it, never OBFUSCATION_KEY_REF_NEWEST
    uint32_t uiBufferSize;    // plain length + one AES block
    uint32_t uiCipherLength;  // ciphertext bytes, <= uiBufferSize
    unsigned char IV[16];     // written as zeros; ECB uses none
};
static_assert(sizeof(ObfuscatedData) == 28);
constexpr unsigned int OBFUSCATED_DATA_HEADER_SIZE = sizeof(ObfuscatedData);
// Serialised size over the plain length.
constexpr unsigned int OBFUSCATED_DATA_OVERHEAD = OBFUSCATED_DATA_HEADER_SIZE + OBFUSCATION_AES_BLOCK_SIZE;

inline unsigned char* ObfuscatedDataPayload(ObfuscatedData* record)
{
    return reinterpret_cast<unsigned char*>(record) + OBFUSCATED_DATA_HEADER_SIZE;
}
inline const unsigned char* ObfuscatedDataPayload(const ObfuscatedData* record)
{
    return reinterpret_cast<const unsigned char*>(record) + OBFUSCATED_DATA_HEADER_SIZE;
}

class CObfuscationMgr
{
public:
    // With a key pair of its own. The pair is made when first needed, so a manager whose
    // RSA key is replaced by the peer's (SetPublicKey) never spends time on one.
    CObfuscationMgr(long& rc, bool unused);
    // With the peer's public key (DER RSAPublicKey); holds no private key.
    CObfuscationMgr(long& rc, const unsigned char* derKey, unsigned int derLength, bool unused);
    virtual ~CObfuscationMgr();

    CObfuscationMgr(const CObfuscationMgr&) = delete;
    CObfuscationMgr& operator=(const CObfuscationMgr&) = delete;

    long GenerateNewKeyPair();
    long SetPublicKey(const unsigned char* derKey, unsigned int derLength);
    long GetPublicKey(unsigned char* buffer, unsigned int& length);
    long PublicEncrypt(const unsigned char* in, unsigned int inLength, unsigned char* out,
                       unsigned int& outLength);
    long PrivateDecrypt(const unsigned char* in, unsigned int inLength, unsigned char* out,
                        unsigned int& outLength);

    long GenerateSymmetricKey(unsigned int& keyRef);
    // Sets up the calling thread's random generator (one per thread), so that the first key
    // drawn on a new thread does not pay for it: a thread calls this while it waits anyway.
    static void PrepareThreadRandom();
    long GetEncrKeyData(unsigned char* buffer, unsigned int& length, unsigned int keyRef);
    long AddEncrSymmetricKey(const unsigned char* blob, unsigned int blobLength, unsigned int& keyRef);
    long RemoveSymmetricKey(unsigned int keyRef);
    long DeleteSymmetricKeys();
    long SetActiveSymmetricKey(unsigned int keyRef);

    long SymmetricEncrypt(const unsigned char* in, unsigned int inLength, ObfuscatedData*& record);
    long SymmetricDecrypt(const ObfuscatedData* record, unsigned char* out, unsigned int& outLength);

    // Record operations; they touch no manager state.
    static long SerializeObfuscatedData(const ObfuscatedData* record, unsigned int& length,
                                        unsigned char* destination);
    static long DeserializeToObfuscatedData(const unsigned char* source, unsigned int sourceLength,
                                            ObfuscatedData*& record);
    static long FreeObfuscatedData(ObfuscatedData* record);

    bool HoldsRsaKey() const;
    unsigned int GetSymmetricKeyCount() const;

protected:
    // Helpers of the operations above: m_lock held.
    long generateUniqueKeyRef(unsigned int& keyRef);
    KeyData* findKey(unsigned int keyRef);
    // A key record of the list: allocated by OpenSSL, wiped as it is freed.
    using KeyDataPtr = OpenSSLSecretPtr<KeyData>;
    static KeyDataPtr newSymmetricKey();
    static ObfuscatedData* createObfuscatedData(unsigned int& length);

private:
    void init(long& rc);  // during construction
    // The helpers below run with m_lock held. generateNewKeyPairLocked is the work of
    // GenerateNewKeyPair.
    long generateNewKeyPairLocked();
    long ensureRsaKey();
    bool hasPrivateKey() const { return m_bHasPrivateKey || m_bOwnKeyPairPending; }
    long lookupKey(unsigned int keyRef, KeyData*& key);
    void appendKey(KeyDataPtr key);
    void resetCipher();

    mutable CManualLock m_lock;  // guards every member below
    EvpPkeyPtr m_pRsaKey;
    EvpCipherCtxPtr m_pCipherCtx;
    bool m_bHasPrivateKey = false;
    bool m_bOwnKeyPairPending = false;
    std::vector<KeyDataPtr> m_keyList;  // oldest first, at most OBFUSCATION_MAX_SYMMETRIC_KEYS
    unsigned int m_uiActiveKeyRef = OBFUSCATION_KEY_REF_NEWEST;
};

// Holds an ObfuscatedData record that SymmetricEncrypt or DeserializeToObfuscatedData made;
// releasing it wipes and frees it (FreeObfuscatedData).
struct ObfuscatedDataFree
{
    void operator()(ObfuscatedData* record) const { CObfuscationMgr::FreeObfuscatedData(record); }
};
using ObfuscatedDataPtr = std::unique_ptr<ObfuscatedData, ObfuscatedDataFree>;
