// RSA key transport and AES-256 record encryption (see CObfuscationMgr.h).
//
// The formats are the agent's: the 36-byte KeyData record travels under RSA PKCS#1 v1.5,
// and values are AES-256-ECB with PKCS#7 padding. ECB is a weak mode (equal blocks give
// equal ciphertext), but the agent reads and writes exactly this, so it stays.
#include "crypt/CObfuscationMgr.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "common/CAppLog.h"
#include "crypt/COpensslUtility.h"

namespace {
// Plain lengths above this are refused: lengths must fit the record's 32-bit fields and
// OpenSSL's int lengths.
constexpr unsigned int MAX_PLAIN_LENGTH = INT_MAX - 2 * OBFUSCATED_DATA_OVERHEAD;
// A random generator that keeps repeating itself is broken; stop drawing.
constexpr unsigned int MAX_KEY_REF_DRAWS = 1000;

// Logs an OpenSSL failure with the error that the failing call queued.
void logOpenSSLFailure(const char* callee)
{
    // The text is meaningful only if the queue held nothing older, which is why the callers run
    // ERR_clear_error before the OpenSSL calls they report on.
    char text[COpensslUtility::ERROR_TEXT_SIZE];
    unsigned long code = 0;
    COpensslUtility::GetLastOpenSSLError(code, text, sizeof(text));
    CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, callee, OBFUSCATIONMGR_ERROR_OPENSSL_LIB,
                          "%s (0x%lX)", text, code);
}

// Hands the code back so that a caller can log and return in one statement.
long logFailure(const char* callee, long rc)
{
    CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, callee, rc);
    return rc;
}

// RSA operation context for PKCS#1 v1.5 in the given direction.
EvpPkeyCtxPtr newRsaContext(EVP_PKEY* key, bool encrypt)
{
    // The context is built in a fixed order: the direction has to be initialised before the
    // padding can be set, because OpenSSL accepts the padding setting only for a context with a
    // chosen operation. Each failure is logged here, so callers that get null return a status
    // without logging again.
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!ctx) {
        logOpenSSLFailure("EVP_PKEY_CTX_new_from_pkey");
        return nullptr;
    }
    int ok = encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get());
    if (ok <= 0) {
        logOpenSSLFailure(encrypt ? "EVP_PKEY_encrypt_init" : "EVP_PKEY_decrypt_init");
        return nullptr;
    }
    if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) {
        logOpenSSLFailure("EVP_PKEY_CTX_set_rsa_padding");
        return nullptr;
    }
    return ctx;
}
}  // namespace

// Sets up the side that owns a key pair. The pair is not generated here; the pending flag makes
// ensureRsaKey do it when an RSA operation first needs it, so that construction stays cheap.
CObfuscationMgr::CObfuscationMgr(long& rc, bool /*unused*/)
{
    m_bOwnKeyPairPending = true;
    init(rc);
}

CObfuscationMgr::CObfuscationMgr(long& rc, const unsigned char* derKey, unsigned int derLength,
                                 bool /*unused*/)
{
    // Has to come before SetPublicKey, which already decodes the key with OpenSSL; init repeats
    // the call for the other constructor's sake.
    COpensslUtility::InitOpenSSL(true);
    rc = SetPublicKey(derKey, derLength);
    if (rc != 0) {
        return;  // logged by SetPublicKey
    }
    init(rc);
}

void CObfuscationMgr::init(long& rc)
{
    COpensslUtility::InitOpenSSL(true);
    try {
        m_keyList.reserve(OBFUSCATION_MAX_SYMMETRIC_KEYS);
    } catch (...) {
        rc = logFailure("std::vector::reserve", OBFUSCATIONMGR_ERROR_MEMALLOC_FAILED);
        return;
    }
    ERR_clear_error();
    // One cipher context serves every record. It is shared state, so it may be used only under
    // m_lock, and resetCipher empties it after each use.
    m_pCipherCtx.reset(EVP_CIPHER_CTX_new());
    if (!m_pCipherCtx) {
        logOpenSSLFailure("EVP_CIPHER_CTX_new");
        rc = OBFUSCATIONMGR_ERROR_MEMALLOC_FAILED;
        return;
    }
    rc = 0;
}

CObfuscationMgr::~CObfuscationMgr()
{
    // Emptying the list runs the deleter of each key, which wipes the key bytes before freeing
    // them.
    DeleteSymmetricKeys();
}

// Takes the lock and leaves the work to the locked form, which ensureRsaKey also calls while its
// own caller holds m_lock.
long CObfuscationMgr::GenerateNewKeyPair()
{
    CManualLockGuard guard(m_lock);
    return generateNewKeyPairLocked();
}

// Replaces the RSA key; the caller holds m_lock. The old key is dropped first, so a failure leaves
// none. The pending flag is cleared only on success: if the first generation fails, the next RSA
// operation tries again, whereas a failed regeneration leaves the object without a key until
// GenerateNewKeyPair or SetPublicKey succeeds.
long CObfuscationMgr::generateNewKeyPairLocked()
{
    m_pRsaKey.reset();
    m_bHasPrivateKey = false;

    ERR_clear_error();
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!ctx) {
        logOpenSSLFailure("EVP_PKEY_CTX_new_from_name");
        return OBFUSCATIONMGR_ERROR_MEMALLOC_FAILED;
    }
    BignumPtr exponent(BN_new());
    if (!exponent) {
        logOpenSSLFailure("BN_new");
        return OBFUSCATIONMGR_ERROR_MEMALLOC_FAILED;
    }
    if (BN_set_word(exponent.get(), OBFUSCATION_RSA_EXPONENT) != 1) {
        logOpenSSLFailure("BN_set_word");
        return OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
    }
    EVP_PKEY* key = nullptr;
    // The chain stops at the first step that fails, and the order matters: size and exponent can
    // be set only after keygen_init, and generation uses both. The exponent is copied into the
    // context, so BignumPtr still frees its own.
    const bool generated = EVP_PKEY_keygen_init(ctx.get()) > 0 &&
                           EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), OBFUSCATION_RSA_BITS) > 0 &&
                           EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), exponent.get()) > 0 &&
                           EVP_PKEY_generate(ctx.get(), &key) > 0;
    // Takes ownership before the result is checked, so that a key is freed on the failure path
    // too. It holds null when generation was not reached.
    EvpPkeyPtr owned(key);
    if (!generated) {
        logOpenSSLFailure("EVP_PKEY_generate");
        return OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
    }
    m_pRsaKey = std::move(owned);
    m_bHasPrivateKey = true;
    m_bOwnKeyPairPending = false;
    return 0;
}

// Generates the deferred key pair if one is still owed; the caller holds m_lock. A return of 0
// does not prove that a key exists: after a failed SetPublicKey nothing is held and nothing is
// pending. That is why callers test m_pRsaKey again afterwards.
long CObfuscationMgr::ensureRsaKey()
{
    if (m_pRsaKey == nullptr && m_bOwnKeyPairPending) {
        return generateNewKeyPairLocked();
    }
    return 0;
}

long CObfuscationMgr::SetPublicKey(const unsigned char* derKey, unsigned int derLength)
{
    CManualLockGuard guard(m_lock);
    m_pRsaKey.reset();
    m_bHasPrivateKey = false;
    m_bOwnKeyPairPending = false;

    if (derKey == nullptr || derLength == 0) {
        return logFailure("CObfuscationMgr::SetPublicKey", OBFUSCATIONMGR_ERROR_BAD_PARAMETER);
    }
    ERR_clear_error();
    // The decoder advances the pointer it is given, so it gets a copy.
    const unsigned char* p = derKey;
    EvpPkeyPtr key(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(derLength)));
    if (!key) {
        logOpenSSLFailure("d2i_PublicKey");
        return OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
    }
    m_pRsaKey = std::move(key);
    return 0;
}

// Writes the public half in DER form. Call it first with a null buffer to learn the size, then
// with a buffer of at least that size; length returns the bytes written. The first call on an
// object with a pending pair also generates the pair and can take noticeably long.
long CObfuscationMgr::GetPublicKey(unsigned char* buffer, unsigned int& length)
{
    CManualLockGuard guard(m_lock);
    long rc = ensureRsaKey();
    if (rc != 0) {
        return rc;
    }
    if (m_pRsaKey == nullptr) {
        return logFailure("CObfuscationMgr::GetPublicKey", OBFUSCATIONMGR_ERROR_NOT_INITIALIZED);
    }
    ERR_clear_error();
    // With a null output OpenSSL only measures the encoding.
    int derLength = i2d_PublicKey(m_pRsaKey.get(), nullptr);
    if (derLength <= 0) {
        logOpenSSLFailure("i2d_PublicKey");
        return OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
    }
    if (buffer == nullptr || length < static_cast<unsigned int>(derLength)) {
        length = static_cast<unsigned int>(derLength);
        return OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER;
    }
    // The encoder moves this pointer past the bytes it wrote, so buffer itself is not handed over.
    unsigned char* p = buffer;
    int written = i2d_PublicKey(m_pRsaKey.get(), &p);
    if (written <= 0) {
        logOpenSSLFailure("i2d_PublicKey");
        return OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
    }
    length = static_cast<unsigned int>(written);
    return 0;
}

// Encrypts a short input under the RSA key. PKCS#1 v1.5 padding takes at least 11 bytes, so a
// 256-byte modulus carries at most 245 bytes of input; longer input fails in OpenSSL.
long CObfuscationMgr::PublicEncrypt(const unsigned char* in, unsigned int inLength, unsigned char* out,
                                    unsigned int& outLength)
{
    CManualLockGuard guard(m_lock);
    long rc = ensureRsaKey();
    if (rc != 0) {
        return rc;
    }
    if (m_pRsaKey == nullptr) {
        return logFailure("CObfuscationMgr::PublicEncrypt", OBFUSCATIONMGR_ERROR_NOT_INITIALIZED);
    }
    const unsigned int modulusSize = static_cast<unsigned int>(EVP_PKEY_get_size(m_pRsaKey.get()));
    // The size must match exactly; a larger buffer is refused as well and told the right size. The
    // test precedes the input check, so a size query may pass null input.
    if (out == nullptr || outLength != modulusSize) {
        outLength = modulusSize;
        return OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER;
    }
    if (in == nullptr || inLength == 0) {
        return logFailure("CObfuscationMgr::PublicEncrypt", OBFUSCATIONMGR_ERROR_BAD_PARAMETER);
    }
    ERR_clear_error();
    EvpPkeyCtxPtr ctx = newRsaContext(m_pRsaKey.get(), true);
    if (!ctx) {
        return OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
    }
    size_t produced = outLength;
    if (EVP_PKEY_encrypt(ctx.get(), out, &produced, in, inLength) <= 0) {
        logOpenSSLFailure("EVP_PKEY_encrypt");
        return OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
    }
    // An RSA block is as long as the modulus. Callers were told that length and rely on it, so any
    // other result counts as a failure.
    if (produced != modulusSize) {
        return logFailure("EVP_PKEY_encrypt", OBFUSCATIONMGR_ERROR_OPENSSL_LIB);
    }
    return 0;
}

// Decrypts into a modulus-sized scratch buffer, whatever the caller's sizes, so that no
// blob can make OpenSSL write past a buffer. The scratch buffer is wiped when freed.
namespace {
// The outputs are cleared first and filled only on success, so a caller cannot pick up stale data.
// The caller holds m_lock and has checked that key is present.
long rsaDecrypt(EVP_PKEY* key, const unsigned char* in, unsigned int inLength,
                OpenSSLSecretPtr<unsigned char>& plain, size_t& plainLength)
{
    plain.reset();
    plainLength = 0;
    const size_t modulusSize = static_cast<size_t>(EVP_PKEY_get_size(key));
    // The deleter remembers the full modulus size, so the whole block is wiped even when the
    // plaintext fills 36 bytes of it.
    OpenSSLSecretPtr<unsigned char> scratch(static_cast<unsigned char*>(OPENSSL_zalloc(modulusSize)),
                                            OpenSSLClearFree{modulusSize});
    if (!scratch) {
        return logFailure("OPENSSL_zalloc", OBFUSCATIONMGR_ERROR_MEMALLOC_FAILED);
    }
    ERR_clear_error();
    EvpPkeyCtxPtr ctx = newRsaContext(key, false);
    // On input this is the capacity of the scratch buffer, on output the plaintext length.
    size_t produced = modulusSize;
    if (!ctx || EVP_PKEY_decrypt(ctx.get(), scratch.get(), &produced, in, inLength) <= 0 || produced == 0 ||
        produced > modulusSize) {
        // Without a context the failure was already logged by newRsaContext, and EVP_PKEY_decrypt
        // did not run.
        if (ctx) {
            logOpenSSLFailure("EVP_PKEY_decrypt");
        }
        return OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
    }
    plain = std::move(scratch);
    plainLength = produced;
    return 0;
}
}  // namespace

// Decrypts a block made by PublicEncrypt on the side that holds the public key. It needs the
// private half, so an object set up through SetPublicKey is turned away before any decryption.
long CObfuscationMgr::PrivateDecrypt(const unsigned char* in, unsigned int inLength, unsigned char* out,
                                     unsigned int& outLength)
{
    CManualLockGuard guard(m_lock);
    long rc = ensureRsaKey();
    if (rc != 0) {
        return rc;
    }
    if (m_pRsaKey == nullptr) {
        return logFailure("CObfuscationMgr::PrivateDecrypt", OBFUSCATIONMGR_ERROR_NOT_INITIALIZED);
    }
    if (!m_bHasPrivateKey) {
        return logFailure("CObfuscationMgr::PrivateDecrypt", OBFUSCATIONMGR_ERROR_NO_PRIVATE_KEY);
    }
    // The caller declares an output buffer exactly as long as the input, which is enough because
    // padding makes the plaintext shorter than its block. outLength is left unchanged on this
    // return.
    if (out == nullptr || outLength != inLength) {
        return OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER;
    }
    if (in == nullptr || inLength == 0) {
        return logFailure("CObfuscationMgr::PrivateDecrypt", OBFUSCATIONMGR_ERROR_BAD_PARAMETER);
    }
    OpenSSLSecretPtr<unsigned char> plain;
    size_t plainLength = 0;
    rc = rsaDecrypt(m_pRsaKey.get(), in, inLength, plain, plainLength);
    if (rc != 0) {
        return rc;
    }
    if (plainLength > outLength) {
        rc = logFailure("CObfuscationMgr::PrivateDecrypt", OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER);
    } else {
        // Copies the plaintext alone and shortens outLength to it: a 256-byte block carrying a
        // 36-byte record turns 256 into 36. The rest of the buffer keeps its earlier content.
        std::memcpy(out, plain.get(), plainLength);
        outLength = static_cast<unsigned int>(plainLength);
    }
    return rc;
}

// Reports the key held at this moment and does not trigger generation, so it is false for an
// object whose own pair is still pending.
bool CObfuscationMgr::HoldsRsaKey() const
{
    CManualLockGuard guard(m_lock);
    return m_pRsaKey != nullptr;
}

unsigned int CObfuscationMgr::GetSymmetricKeyCount() const
{
    CManualLockGuard guard(m_lock);
    return static_cast<unsigned int>(m_keyList.size());
}

// Draws random references until one is neither reserved nor in use; the caller holds m_lock so
// that the list cannot change before the key is added. A failing generator ends the search at
// once, while an unusable draw just leads to the next one. keyRef is written only on success.
long CObfuscationMgr::generateUniqueKeyRef(unsigned int& keyRef)
{
    for (unsigned int draw = 0; draw < MAX_KEY_REF_DRAWS; ++draw) {
        uint32_t candidate = 0;
        ERR_clear_error();
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&candidate), sizeof(candidate)) != 1) {
            logOpenSSLFailure("RAND_bytes");
            return OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
        }
        if (candidate != OBFUSCATION_KEY_REF_NEWEST && findKey(candidate) == nullptr) {
            keyRef = candidate;
            return 0;
        }
    }
    return logFailure("RAND_bytes", OBFUSCATIONMGR_ERROR_OPENSSL_LIB);
}

KeyData* CObfuscationMgr::findKey(unsigned int keyRef)
{
    if (m_keyList.empty()) {
        return nullptr;
    }
    // appendKey adds at the end, so the last entry is the newest. The list is known not to be
    // empty at this point.
    if (keyRef == OBFUSCATION_KEY_REF_NEWEST) {
        return m_keyList.back().get();
    }
    for (const KeyDataPtr& key : m_keyList) {
        if (key->uiKeyRef == keyRef) {
            return key.get();
        }
    }
    return nullptr;
}

// The form for callers to whom a missing key is an error: it logs the reference and returns a
// status.
long CObfuscationMgr::lookupKey(unsigned int keyRef, KeyData*& key)
{
    key = findKey(keyRef);
    if (key == nullptr) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CObfuscationMgr::findKey",
                              OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND, "key reference 0x%X", keyRef);
        return OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND;
    }
    return 0;
}

// Allocates a zeroed key record whose deleter knows the size to wipe. The result is null when
// memory runs out, and callers check for that.
CObfuscationMgr::KeyDataPtr CObfuscationMgr::newSymmetricKey()
{
    return KeyDataPtr(static_cast<KeyData*>(OPENSSL_zalloc(sizeof(KeyData))), OpenSSLClearFree{sizeof(KeyData)});
}

// Appends a key as the newest; when the list is full the oldest goes first (the list was
// reserved to its bound, so this never allocates).
void CObfuscationMgr::appendKey(KeyDataPtr key)
{
    if (m_keyList.size() >= OBFUSCATION_MAX_SYMMETRIC_KEYS) {
        const KeyData& oldest = *m_keyList.front();
        // If the key about to go is the one chosen for encryption, fall back to the newest.
        // Otherwise SymmetricEncrypt would look for a reference that no longer exists and fail.
        if (oldest.uiKeyRef == m_uiActiveKeyRef) {
            m_uiActiveKeyRef = OBFUSCATION_KEY_REF_NEWEST;
        }
        // Must stay ahead of the erase: oldest refers to the entry that the erase destroys.
        CAPPLOG_DEBUG(Logging::IMPORTANCE_INFO, "Dropping the oldest obfuscation key 0x%X", oldest.uiKeyRef);
        // From here on records made with this key can no longer be decrypted, since
        // SymmetricDecrypt finds keys by the reference in the record.
        m_keyList.erase(m_keyList.begin());
    }
    m_keyList.push_back(std::move(key));
}

// Draws and discards one byte. OpenSSL keeps a random generator per thread and sets it up on first
// use, so this moves that work to a moment the caller chooses. It touches no member and needs no
// lock.
void CObfuscationMgr::PrepareThreadRandom()
{
    unsigned char unused[1];
    if (RAND_bytes(unused, sizeof(unused)) != 1) {
        ERR_clear_error();  // the real draw meets and reports the failure
    }
    OPENSSL_cleanse(unused, sizeof(unused));
}

long CObfuscationMgr::GenerateSymmetricKey(unsigned int& keyRef)
{
    CManualLockGuard guard(m_lock);
    unsigned int newRef = 0;
    long rc = generateUniqueKeyRef(newRef);
    if (rc != 0) {
        return rc;
    }
    KeyDataPtr key = newSymmetricKey();
    if (key == nullptr) {
        return logFailure("OPENSSL_zalloc", OBFUSCATIONMGR_ERROR_MEMALLOC_FAILED);
    }
    key->uiKeyRef = newRef;
    ERR_clear_error();
    // If this fails, the early return destroys the record, which wipes whatever was drawn.
    if (RAND_bytes(key->key, sizeof(key->key)) != 1) {
        logOpenSSLFailure("RAND_bytes");
        return OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
    }
    appendKey(std::move(key));
    keyRef = newRef;
    return 0;
}

// Wraps a held key, reference included, for a peer that has the matching private key;
// AddEncrSymmetricKey is the receiving end. The whole record is encrypted, so both sides end up
// using the same reference for the same key.
long CObfuscationMgr::GetEncrKeyData(unsigned char* buffer, unsigned int& length, unsigned int keyRef)
{
    CManualLockGuard guard(m_lock);
    KeyData* key = nullptr;
    // Runs before ensureRsaKey, so an unknown reference does not cost a key pair generation. It
    // also means that a size query needs an existing key.
    long rc = lookupKey(keyRef, key);
    if (rc != 0) {
        return rc;
    }
    rc = ensureRsaKey();
    if (rc != 0) {
        return rc;
    }
    if (m_pRsaKey == nullptr) {
        return logFailure("CObfuscationMgr::GetEncrKeyData", OBFUSCATIONMGR_ERROR_NOT_INITIALIZED);
    }
    const unsigned int modulusSize = static_cast<unsigned int>(EVP_PKEY_get_size(m_pRsaKey.get()));
    // As in PublicEncrypt, the buffer must be exactly one RSA block long, and a wrong size is
    // answered with the right one.
    if (buffer == nullptr || length != modulusSize) {
        length = modulusSize;
        return OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER;
    }
    ERR_clear_error();
    EvpPkeyCtxPtr ctx = newRsaContext(m_pRsaKey.get(), true);
    if (!ctx) {
        return OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
    }
    size_t produced = length;
    // The record is sent as it lies in memory, so sender and receiver must agree on field layout
    // and byte order.
    if (EVP_PKEY_encrypt(ctx.get(), buffer, &produced, reinterpret_cast<const unsigned char*>(key),
                         sizeof(KeyData)) <= 0) {
        logOpenSSLFailure("EVP_PKEY_encrypt");
        return OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
    }
    if (produced != modulusSize) {
        return logFailure("EVP_PKEY_encrypt", OBFUSCATIONMGR_ERROR_OPENSSL_LIB);
    }
    return 0;
}

// Takes in a key wrapped by GetEncrKeyData on the other side: unwrap the block, check the record,
// append it as the newest key. The list is touched only after every check has passed, so a refused
// blob changes no key.
long CObfuscationMgr::AddEncrSymmetricKey(const unsigned char* blob, unsigned int blobLength,
                                          unsigned int& keyRef)
{
    CManualLockGuard guard(m_lock);
    // Gives keyRef a defined value for the failure paths; the real reference replaces it at the
    // end.
    keyRef = OBFUSCATION_KEY_REF_NEWEST;
    if (blob == nullptr || blobLength == 0) {
        return logFailure("CObfuscationMgr::AddEncrSymmetricKey", OBFUSCATIONMGR_ERROR_BAD_PARAMETER);
    }
    if (!hasPrivateKey()) {
        return logFailure("CObfuscationMgr::AddEncrSymmetricKey", OBFUSCATIONMGR_ERROR_NO_PRIVATE_KEY);
    }
    long rc = ensureRsaKey();
    if (rc != 0) {
        return rc;
    }
    if (m_pRsaKey == nullptr) {
        return logFailure("CObfuscationMgr::AddEncrSymmetricKey", OBFUSCATIONMGR_ERROR_NOT_INITIALIZED);
    }
    // An RSA block is exactly the modulus long; anything else is not a key blob.
    const size_t modulusSize = static_cast<size_t>(EVP_PKEY_get_size(m_pRsaKey.get()));
    if (blobLength != modulusSize) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CObfuscationMgr::AddEncrSymmetricKey",
                              OBFUSCATIONMGR_ERROR_BAD_PARAMETER, "key blob of %u bytes, expected %zu",
                              blobLength, modulusSize);
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    }
    OpenSSLSecretPtr<unsigned char> plain;
    size_t plainLength = 0;
    rc = rsaDecrypt(m_pRsaKey.get(), blob, blobLength, plain, plainLength);
    if (rc != 0) {
        return rc;
    }
    KeyDataPtr key;
    uint32_t newRef = 0;
    // The plaintext must hold at least a full record. Bytes beyond sizeof(KeyData) are ignored.
    if (plainLength < sizeof(KeyData)) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CObfuscationMgr::AddEncrSymmetricKey",
                              OBFUSCATIONMGR_ERROR_BAD_PARAMETER, "key record of %zu bytes", plainLength);
        rc = OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    } else {
        // The reference is the first field of the record. It is copied out because the key is
        // stored only if this reference is acceptable.
        std::memcpy(&newRef, plain.get(), sizeof(newRef));
        // The reserved reference would make the key unreachable by name, a duplicate would
        // shadow or be shadowed by the key already held: neither is accepted.
        if (newRef == OBFUSCATION_KEY_REF_NEWEST || findKey(newRef) != nullptr) {
            rc = logFailure("CObfuscationMgr::AddEncrSymmetricKey", OBFUSCATIONMGR_ERROR_DUPLICATE_SYMMETRIC_KEY);
        } else {
            key = newSymmetricKey();
            if (key == nullptr) {
                rc = logFailure("OPENSSL_zalloc", OBFUSCATIONMGR_ERROR_MEMALLOC_FAILED);
            } else {
                std::memcpy(key.get(), plain.get(), sizeof(KeyData));
            }
        }
    }
    // Wipes the decrypted record on the success and failure paths alike, before anything else
    // happens; the key now lives only in its own allocation.
    plain.reset();
    if (rc != 0) {
        return rc;
    }
    appendKey(std::move(key));
    // This is the reference chosen by the sender, which the sender's records carry too.
    keyRef = newRef;
    return 0;
}

long CObfuscationMgr::RemoveSymmetricKey(unsigned int keyRef)
{
    CManualLockGuard guard(m_lock);
    KeyData* key = nullptr;
    long rc = lookupKey(keyRef, key);
    if (rc != 0) {
        return rc;
    }
    m_keyList.erase(std::find_if(m_keyList.begin(), m_keyList.end(),
                                 [key](const KeyDataPtr& held) { return held.get() == key; }));
    if (keyRef == m_uiActiveKeyRef) {
        m_uiActiveKeyRef = OBFUSCATION_KEY_REF_NEWEST;
    }
    return 0;
}

long CObfuscationMgr::DeleteSymmetricKeys()
{
    CManualLockGuard guard(m_lock);
    m_keyList.clear();
    // Back to the initial rule of encrypting with the newest key, so that a key added later is
    // used without a new SetActiveSymmetricKey.
    m_uiActiveKeyRef = OBFUSCATION_KEY_REF_NEWEST;
    return 0;
}

long CObfuscationMgr::SetActiveSymmetricKey(unsigned int keyRef)
{
    CManualLockGuard guard(m_lock);
    KeyData* key = nullptr;
    long rc = lookupKey(keyRef, key);
    if (rc != 0) {
        return rc;
    }
    // Stores the reference rather than a pointer, because the key may be dropped later; each
    // encryption looks it up again.
    m_uiActiveKeyRef = keyRef;
    return 0;
}

// Clears the shared context so that no key schedule stays in it between records. A failure is just
// a warning: the current record is already finished or failed, and the next one initialises the
// context anew.
void CObfuscationMgr::resetCipher()
{
    if (EVP_CIPHER_CTX_reset(m_pCipherCtx.get()) != 1) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "EVP_CIPHER_CTX_reset", OBFUSCATIONMGR_ERROR_OPENSSL_LIB);
    }
}

// Allocates a zeroed record for a plaintext of the given length. On input length is the plaintext
// size, on return the size of the whole allocation. Null means too long or out of memory.
ObfuscatedData* CObfuscationMgr::createObfuscatedData(unsigned int& length)
{
    if (length > MAX_PLAIN_LENGTH) {
        return nullptr;
    }
    const size_t total = static_cast<size_t>(length) + OBFUSCATED_DATA_OVERHEAD;
    ObfuscatedData* record = static_cast<ObfuscatedData*>(OPENSSL_zalloc(total));
    if (record == nullptr) {
        return nullptr;
    }
    // One extra block leaves room for the padding: 100 bytes of plaintext give a buffer size of
    // 116, of which the ciphertext fills 112. Freeing and serialising work out the allocation as
    // header plus this field, so it must not be changed afterwards.
    record->uiBufferSize = length + OBFUSCATION_AES_BLOCK_SIZE;
    length = static_cast<unsigned int>(total);
    return record;
}

// Encrypts with the active key into a newly allocated record. record is null on every failure, and
// the list must hold a key, as none is created on demand.
long CObfuscationMgr::SymmetricEncrypt(const unsigned char* in, unsigned int inLength, ObfuscatedData*& record)
{
    CManualLockGuard guard(m_lock);
    record = nullptr;
    if (in == nullptr || inLength == 0 || inLength > MAX_PLAIN_LENGTH) {
        return logFailure("CObfuscationMgr::SymmetricEncrypt", OBFUSCATIONMGR_ERROR_BAD_PARAMETER);
    }
    if (m_pCipherCtx == nullptr) {
        return logFailure("CObfuscationMgr::SymmetricEncrypt", OBFUSCATIONMGR_ERROR_NOT_INITIALIZED);
    }
    KeyData* key = nullptr;
    long rc = lookupKey(m_uiActiveKeyRef, key);
    if (rc != 0) {
        return rc;
    }
    unsigned int length = inLength;
    ObfuscatedDataPtr out(createObfuscatedData(length));
    if (out == nullptr) {
        return logFailure("CObfuscationMgr::createObfuscatedData", OBFUSCATIONMGR_ERROR_MEMALLOC_FAILED);
    }

    ERR_clear_error();
    unsigned char* data = ObfuscatedDataPayload(out.get());
    int updateLength = 0;
    int finalLength = 0;
    // Update writes the full blocks and Final the padded last one, right behind them. 20 bytes
    // give 16 and then 16, so the cipher length is 32. Input of exactly 32 bytes gains a whole
    // padding block and becomes 48. The mode does not use an IV, so the field stays zeroed.
    if (EVP_EncryptInit_ex(m_pCipherCtx.get(), EVP_aes_256_ecb(), nullptr, key->key, out->IV) != 1 ||
        EVP_EncryptUpdate(m_pCipherCtx.get(), data, &updateLength, in, static_cast<int>(inLength)) != 1 ||
        EVP_EncryptFinal_ex(m_pCipherCtx.get(), data + updateLength, &finalLength) != 1) {
        logOpenSSLFailure("EVP_Encrypt");
        resetCipher();
        return OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
    }
    resetCipher();
    out->uiCipherLength = static_cast<uint32_t>(updateLength + finalLength);
    out->uiKeyRef = key->uiKeyRef;
    record = out.release();  // the caller frees it (FreeObfuscatedData)
    return 0;
}

// Decrypts a record with the key it names, whichever key is active now. On success outLength
// shrinks from the buffer size to the plaintext length.
long CObfuscationMgr::SymmetricDecrypt(const ObfuscatedData* record, unsigned char* out, unsigned int& outLength)
{
    CManualLockGuard guard(m_lock);
    if (record == nullptr) {
        return logFailure("CObfuscationMgr::SymmetricDecrypt", OBFUSCATIONMGR_ERROR_BAD_PARAMETER);
    }
    if (m_pCipherCtx == nullptr) {
        return logFailure("CObfuscationMgr::SymmetricDecrypt", OBFUSCATIONMGR_ERROR_NOT_INITIALIZED);
    }
    // The header may come from outside: the ciphertext must lie inside the record.
    if (record->uiCipherLength > record->uiBufferSize || record->uiCipherLength > MAX_PLAIN_LENGTH) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CObfuscationMgr::SymmetricDecrypt",
                              OBFUSCATIONMGR_ERROR_BAD_PARAMETER, "cipher length %u, buffer size %u",
                              record->uiCipherLength, record->uiBufferSize);
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    }
    // OpenSSL may write up to one block more than the input during decryption, so the buffer must
    // be larger than the final plaintext: 32 cipher bytes ask for 48, though the plaintext has at
    // most 31. The limit on the cipher length above keeps this sum from wrapping.
    const unsigned int needed = record->uiCipherLength + OBFUSCATION_AES_BLOCK_SIZE;
    // A size query is answered before the key lookup, so it works even when the key is not held.
    if (out == nullptr || outLength < needed) {
        outLength = needed;
        return OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER;
    }
    KeyData* key = nullptr;
    long rc = lookupKey(record->uiKeyRef, key);
    if (rc != 0) {
        return rc;
    }

    ERR_clear_error();
    int updateLength = 0;
    int finalLength = 0;
    // Final removes and checks the padding. A cipher length of 0, or one that is not a multiple of
    // the block size, fails there too.
    if (EVP_DecryptInit_ex(m_pCipherCtx.get(), EVP_aes_256_ecb(), nullptr, key->key, record->IV) != 1 ||
        EVP_DecryptUpdate(m_pCipherCtx.get(), out, &updateLength, ObfuscatedDataPayload(record),
                          static_cast<int>(record->uiCipherLength)) != 1 ||
        EVP_DecryptFinal_ex(m_pCipherCtx.get(), out + updateLength, &finalLength) != 1) {
        logOpenSSLFailure("EVP_Decrypt");
        resetCipher();
        // Whatever was decrypted before the padding check failed is not handed out.
        OPENSSL_cleanse(out, needed);
        return OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
    }
    resetCipher();
    outLength = static_cast<unsigned int>(updateLength + finalLength);
    return 0;
}

long CObfuscationMgr::SerializeObfuscatedData(const ObfuscatedData* record, unsigned int& length,
                                              unsigned char* destination)
{
    if (record == nullptr) {
        return logFailure("CObfuscationMgr::SerializeObfuscatedData", OBFUSCATIONMGR_ERROR_BAD_PARAMETER);
    }
    // Added in 64 bits, because a large buffer size plus the header would wrap in 32 bits and pass
    // the size check below.
    const uint64_t total = static_cast<uint64_t>(OBFUSCATED_DATA_HEADER_SIZE) + record->uiBufferSize;
    if (total > UINT32_MAX) {
        return logFailure("CObfuscationMgr::SerializeObfuscatedData", OBFUSCATIONMGR_ERROR_BAD_PARAMETER);
    }
    if (destination == nullptr || length < total) {
        length = static_cast<unsigned int>(total);
        return OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER;
    }
    // Copies the whole buffer, including the unused bytes behind the ciphertext, because the
    // reader expects as many bytes as uiBufferSize declares.
    std::memcpy(destination, record, static_cast<size_t>(total));
    return 0;
}

long CObfuscationMgr::DeserializeToObfuscatedData(const unsigned char* source, unsigned int sourceLength,
                                                  ObfuscatedData*& record)
{
    record = nullptr;
    if (source == nullptr || sourceLength < OBFUSCATED_DATA_HEADER_SIZE) {
        return logFailure("CObfuscationMgr::DeserializeToObfuscatedData", OBFUSCATIONMGR_ERROR_BAD_PARAMETER);
    }
    ObfuscatedData header;
    // The header is copied out because source may not be aligned for its 32-bit fields.
    std::memcpy(&header, source, sizeof(header));
    const uint64_t total = static_cast<uint64_t>(OBFUSCATED_DATA_HEADER_SIZE) + header.uiBufferSize;
    // Here the status means that the source is shorter than its own header declares, not that an
    // output buffer is too small.
    if (sourceLength < total) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CObfuscationMgr::DeserializeToObfuscatedData",
                              OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER, "%u bytes, record declares %llu",
                              sourceLength, static_cast<unsigned long long>(total));
        return OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER;
    }
    // Checked here so that no record leaves this method with ciphertext reaching beyond its
    // allocation.
    if (header.uiCipherLength > header.uiBufferSize) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CObfuscationMgr::DeserializeToObfuscatedData",
                              OBFUSCATIONMGR_ERROR_BAD_PARAMETER, "cipher length %u, buffer size %u",
                              header.uiCipherLength, header.uiBufferSize);
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    }
    ObfuscatedData* copy = static_cast<ObfuscatedData*>(OPENSSL_malloc(static_cast<size_t>(total)));
    if (copy == nullptr) {
        return logFailure("OPENSSL_malloc", OBFUSCATIONMGR_ERROR_MEMALLOC_FAILED);
    }
    std::memcpy(copy, source, static_cast<size_t>(total));
    record = copy;
    return 0;
}

long CObfuscationMgr::FreeObfuscatedData(ObfuscatedData* record)
{
    if (record != nullptr) {
        const size_t size = static_cast<size_t>(OBFUSCATED_DATA_HEADER_SIZE) + record->uiBufferSize;
        // The temporary owner is destroyed at the end of this statement, and that is what wipes
        // and frees the record.
        OpenSSLSecretPtr<ObfuscatedData>(record, OpenSSLClearFree{size});
    }
    return 0;
}
