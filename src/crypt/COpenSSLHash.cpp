// OpenSSL digest (see COpenSSLHash.h).
#include "crypt/COpenSSLHash.h"

#include <cstring>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "common/CAppLog.h"
#include "crypt/COpensslUtility.h"

// m_bInitialized is set only once the context, the digest and the init have all succeeded. After a
// failed construction, Update and GetHash therefore return HASH_ERROR_NOT_INITIALIZED and never
// touch a half-built context.
COpenSSLHash::COpenSSLHash(long& rc, const char* digestName)
{
    if (digestName == nullptr) {
        rc = HASH_ERROR_NULL_POINTER;
        return;
    }
    COpensslUtility::InitOpenSSL(true);
    ERR_clear_error();
    m_pContext.reset(EVP_MD_CTX_new());
    if (!m_pContext) {
        rc = HASH_ERROR_MEMALLOC_FAILED;
        return;
    }
    // An explicit fetch: in FIPS mode only the FIPS provider's digests are found.
    m_pDigest.reset(EVP_MD_fetch(nullptr, digestName, nullptr));
    if (!m_pDigest) {
        ERR_clear_error();
        rc = HASH_ERROR_GET_DIGEST;
        return;
    }
    if (EVP_DigestInit_ex(m_pContext.get(), m_pDigest.get(), nullptr) != 1) {
        ERR_clear_error();
        rc = HASH_ERROR_INIT;
        return;
    }
    m_bInitialized = true;
    rc = 0;
}

COpenSSLHash::~COpenSSLHash() = default;

long COpenSSLHash::Update(const unsigned char* data, const unsigned int& length)
{
    if (!m_bInitialized || m_bFinished) {
        return HASH_ERROR_NOT_INITIALIZED;
    }
    // Tested before the pointer, so a null pointer with length 0 succeeds and leaves the digest
    // unchanged.
    if (length == 0) {
        return 0;
    }
    if (data == nullptr) {
        return HASH_ERROR_NULL_POINTER;
    }
    ERR_clear_error();
    if (EVP_DigestUpdate(m_pContext.get(), data, length) != 1) {
        ERR_clear_error();
        return HASH_ERROR_UPDATE;
    }
    return 0;
}

long COpenSSLHash::GetHash(unsigned char* digest, unsigned int& length)
{
    if (!m_bInitialized || m_bFinished) {
        return HASH_ERROR_NOT_INITIALIZED;
    }
    const int size = EVP_MD_CTX_get_size(m_pContext.get());
    // Bounds the digest to the scratch array below; the sign is tested first because a negative
    // size would turn huge in the cast.
    if (size <= 0 || static_cast<unsigned int>(size) > MAX_DIGEST_SIZE) {
        return HASH_ERROR_GET_HASH;
    }
    // Precedes the null check so that a null buffer with length 0 asks for the size: for SHA-256,
    // length becomes 32 and the digest stays open for Update or a second call.
    if (length < static_cast<unsigned int>(size)) {
        length = static_cast<unsigned int>(size);
        return HASH_ERROR_INSUFFICIENT_BUFFER;
    }
    if (digest == nullptr) {
        return HASH_ERROR_NULL_POINTER;
    }
    unsigned char scratch[MAX_DIGEST_SIZE];
    unsigned int produced = 0;
    ERR_clear_error();
    if (EVP_DigestFinal_ex(m_pContext.get(), scratch, &produced) != 1 || produced != static_cast<unsigned int>(size)) {
        ERR_clear_error();
        return HASH_ERROR_GET_HASH;
    }
    // The caller's buffer is written only after finalisation has given the expected size.
    std::memcpy(digest, scratch, produced);
    OPENSSL_cleanse(scratch, sizeof(scratch));
    length = produced;
    // A finalised context takes no more data without a new init, so each object yields one digest.
    m_bFinished = true;
    return 0;
}

long COpenSSLHash::GetHash(std::string& hex)
{
    // The qualified call bypasses virtual dispatch; an unqualified one would recurse into this
    // override.
    return CHash::GetHash(hex);
}
