// Owners of OpenSSL objects: std::unique_ptr aliases that free each object with its own
// OpenSSL free function, so no code path frees one by hand or forgets to. Memory from
// OPENSSL_malloc/OPENSSL_zalloc that held a secret has its own owner, which zeroes it as it
// frees it. Written against the OpenSSL 3.0 API; only the type declarations are included
// here. The thread rules are those of the object owned.
#pragma once

#include <cstddef>
#include <memory>

#include <openssl/types.h>

struct OpenSSLDeleter
{
    void operator()(EVP_MD_CTX* p) const noexcept;
    void operator()(EVP_MD* p) const noexcept;
    void operator()(EVP_CIPHER_CTX* p) const noexcept;
    void operator()(EVP_CIPHER* p) const noexcept;
    void operator()(EVP_PKEY* p) const noexcept;
    void operator()(EVP_PKEY_CTX* p) const noexcept;
    void operator()(BIGNUM* p) const noexcept;  // zeroed: it may be a private value
    void operator()(BIO* p) const noexcept;
    void operator()(X509* p) const noexcept;
};

using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, OpenSSLDeleter>;
using EvpMdPtr = std::unique_ptr<EVP_MD, OpenSSLDeleter>;
using EvpCipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, OpenSSLDeleter>;
using EvpCipherPtr = std::unique_ptr<EVP_CIPHER, OpenSSLDeleter>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, OpenSSLDeleter>;
using EvpPkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, OpenSSLDeleter>;
using BignumPtr = std::unique_ptr<BIGNUM, OpenSSLDeleter>;
using BioPtr = std::unique_ptr<BIO, OpenSSLDeleter>;
using X509Ptr = std::unique_ptr<X509, OpenSSLDeleter>;

// Frees OpenSSL-allocated memory of `length` bytes with OPENSSL_clear_free.
struct OpenSSLClearFree
{
    size_t length = 0;
    void operator()(void* p) const noexcept;
};

// A secret buffer from OPENSSL_malloc/OPENSSL_zalloc; give the deleter its length:
// OpenSSLSecretPtr<unsigned char> p(static_cast<unsigned char*>(OPENSSL_zalloc(n)), OpenSSLClearFree{n});
template <typename T>
using OpenSSLSecretPtr = std::unique_ptr<T, OpenSSLClearFree>;
