// OpenSSL object owners; see OpenSSLPtr.h.
#include "platform/OpenSSLPtr.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

void OpenSSLDeleter::operator()(EVP_MD_CTX* p) const noexcept { EVP_MD_CTX_free(p); }
void OpenSSLDeleter::operator()(EVP_MD* p) const noexcept { EVP_MD_free(p); }
void OpenSSLDeleter::operator()(EVP_CIPHER_CTX* p) const noexcept { EVP_CIPHER_CTX_free(p); }
void OpenSSLDeleter::operator()(EVP_CIPHER* p) const noexcept { EVP_CIPHER_free(p); }
void OpenSSLDeleter::operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
void OpenSSLDeleter::operator()(EVP_PKEY_CTX* p) const noexcept { EVP_PKEY_CTX_free(p); }
void OpenSSLDeleter::operator()(BIGNUM* p) const noexcept { BN_clear_free(p); }
void OpenSSLDeleter::operator()(BIO* p) const noexcept { BIO_free(p); }
void OpenSSLDeleter::operator()(X509* p) const noexcept { X509_free(p); }

void OpenSSLClearFree::operator()(void* p) const noexcept
{
    OPENSSL_clear_free(p, length);
}
