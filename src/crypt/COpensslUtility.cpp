// OpenSSL initialisation, error texts and random hexadecimal keys (see COpensslUtility.h).
#include "crypt/COpensslUtility.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include "common/CAppLog.h"
#include "common/CBinHex.h"
#include "common/safe_string.h"
#include "platform/OpenSSLPtr.h"

CManualLock COpensslUtility::sm_OpenSSLLock(500);

namespace {
// Crypto and SSL error strings, and no configuration file: the library's behaviour must
// not depend on whatever openssl.cnf the host happens to carry.
constexpr uint64_t OPENSSL_INIT_FLAGS =
    OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_LOAD_SSL_STRINGS;
static_assert(OPENSSL_INIT_FLAGS == 0x200082);
}  // namespace

void COpensslUtility::InitOpenSSL(bool cryptoOnly)
{
    CManualLockGuard guard(sm_OpenSSLLock);
    if (cryptoOnly) {
        (void)OPENSSL_init_crypto(OPENSSL_INIT_FLAGS, nullptr);
    } else {
        (void)OPENSSL_init_ssl(OPENSSL_INIT_FLAGS, nullptr);
    }
}

long COpensslUtility::GetLastOpenSSLError(unsigned long& code, char* text, unsigned long size)
{
    if (text == nullptr || size == 0) {
        return OPENSSLUTILITY_ERROR_BAD_PARAMETER;
    }
    safe_strlcpyA(text, "unknown", size);
    code = 0;
    for (unsigned long err = ERR_get_error(); err != 0; err = ERR_get_error()) {
        ERR_error_string_n(err, text, size);
        text[size - 1] = '\0';
        code = err;
    }
    return 0;
}

std::string COpensslUtility::GetLastOpenSSLError()
{
    // The oldest error is the one reported (the cause; later entries add context); the
    // rest of the queue goes too, or a later report would show this failure's leftovers.
    char text[ERROR_TEXT_SIZE];
    ERR_error_string_n(ERR_get_error(), text, sizeof(text));
    ERR_clear_error();
    try {
        return std::string(text);
    } catch (...) {
        return std::string();
    }
}

long COpensslUtility::GenerateKey(char* out, unsigned int outSize, unsigned int byteCount)
{
    if (out == nullptr || static_cast<unsigned long long>(outSize) < 2ULL * byteCount + 1) {
        return OPENSSLUTILITY_ERROR_BAD_PARAMETER;
    }
    const size_t randomSize = byteCount ? byteCount : 1;
    const OpenSSLSecretPtr<unsigned char> random(static_cast<unsigned char*>(OPENSSL_zalloc(randomSize)),
                                                 OpenSSLClearFree{randomSize});
    if (!random) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "OPENSSL_zalloc", GLOBAL_ERROR_MEMALLOC_FAILED);
        return GLOBAL_ERROR_MEMALLOC_FAILED;
    }

    long rc = 0;
    ERR_clear_error();
    if (RAND_bytes(random.get(), static_cast<int>(byteCount)) != 1) {
        char text[ERROR_TEXT_SIZE];
        unsigned long code = 0;
        GetLastOpenSSLError(code, text, sizeof(text));
        rc = OPENSSLUTILITY_ERROR_OPENSSL_LIBRARY;
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "RAND_bytes", rc, "%s (0x%lX)", text, code);
    } else {
        unsigned int hexSize = outSize;
        rc = CBinHex::bin2hex(random.get(), byteCount, out, hexSize);
    }
    return rc;
}
