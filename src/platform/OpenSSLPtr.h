// Owners of OpenSSL objects: std::unique_ptr aliases that free each object with its own
// OpenSSL free function, so no code path frees one by hand or forgets to. A stack of
// certificates (or of names, or of X509_INFO) frees its entries with it. Memory that
// OpenSSL allocated for the caller (texts, DER encodings) has an owner that gives it back
// with OPENSSL_free; memory that held a secret has its own owner, which zeroes it as it
// frees it. Written against the OpenSSL 3.0 API; only the type declarations are included
// here. The thread rules are those of the object owned.
#pragma once

#include <cstddef>
#include <memory>

#include <openssl/types.h>

// The structures below are declared here by their tags, so that this header needs no more
// than types.h; the aliases hold the usual OpenSSL typedef names.
struct pkcs7_st;                // PKCS7
struct PKCS12_st;               // PKCS12
struct CMS_ContentInfo_st;      // CMS_ContentInfo
struct ECDSA_SIG_st;            // ECDSA_SIG
struct X509_sig_st;             // X509_SIG (a DigestInfo)
struct X509_req_st;             // X509_REQ
struct rsa_st;                  // RSA (deprecated with its functions)
struct ec_key_st;               // EC_KEY (deprecated with its functions)
struct X509_extension_st;       // X509_EXTENSION
struct stack_st_GENERAL_NAME;   // GENERAL_NAMES
struct stack_st_DIST_POINT;     // CRL_DIST_POINTS
struct stack_st_ASN1_OBJECT;    // EXTENDED_KEY_USAGE
struct stack_st_PKCS7;          // the safes of a PKCS#12
struct stack_st_X509_EXTENSION; // STACK_OF(X509_EXTENSION)
struct pkcs7_issuer_and_serial_st;   // PKCS7_ISSUER_AND_SERIAL
struct pkcs7_issuer_and_subject_st;  // PKCS7_ISSUER_AND_SUBJECT, the SCEP library's own ASN.1 type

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
    void operator()(X509_STORE* p) const noexcept;
    void operator()(X509_STORE_CTX* p) const noexcept;
    void operator()(X509_NAME* p) const noexcept;
    void operator()(X509_req_st* p) const noexcept;
    void operator()(X509_extension_st* p) const noexcept;
    void operator()(X509_CRL* p) const noexcept;
    void operator()(X509_ALGOR* p) const noexcept;
    void operator()(ASN1_STRING* p) const noexcept;  // also ASN1_BIT_STRING, ASN1_TIME, ASN1_OCTET_STRING, ...
    void operator()(CONF* p) const noexcept;
    void operator()(OSSL_PROVIDER* p) const noexcept;  // unloads it
    void operator()(OSSL_LIB_CTX* p) const noexcept;
    void operator()(rsa_st* p) const noexcept;     // legacy key objects, for keys signed through a method
    void operator()(ec_key_st* p) const noexcept;
    void operator()(ENGINE* p) const noexcept;     // an engine object made for a key's own methods
    void operator()(STACK_OF(X509)* p) const noexcept;  // with its certificates
    void operator()(STACK_OF(X509_INFO)* p) const noexcept;
    void operator()(STACK_OF(X509_NAME)* p) const noexcept;  // with its names
    void operator()(STACK_OF(OPENSSL_STRING)* p) const noexcept;  // X509_get1_email, X509_get1_ocsp
    void operator()(stack_st_X509_EXTENSION* p) const noexcept;   // with its extensions
    void operator()(pkcs7_st* p) const noexcept;
    void operator()(pkcs7_issuer_and_serial_st* p) const noexcept;
    void operator()(PKCS12_st* p) const noexcept;
    void operator()(CMS_ContentInfo_st* p) const noexcept;
    void operator()(ECDSA_SIG_st* p) const noexcept;
    void operator()(X509_sig_st* p) const noexcept;
    void operator()(stack_st_GENERAL_NAME* p) const noexcept;
    void operator()(stack_st_DIST_POINT* p) const noexcept;
    void operator()(stack_st_ASN1_OBJECT* p) const noexcept;  // an extended-key-usage list
    void operator()(stack_st_PKCS7* p) const noexcept;        // with its structures
    void operator()(SSL_CTX* p) const noexcept;
    // Defined beside the type (src/enroll/ScepIssuerAndSubject.cpp).
    void operator()(pkcs7_issuer_and_subject_st* p) const noexcept;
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
using X509StorePtr = std::unique_ptr<X509_STORE, OpenSSLDeleter>;
using X509StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, OpenSSLDeleter>;
using X509NamePtr = std::unique_ptr<X509_NAME, OpenSSLDeleter>;
using X509ReqPtr = std::unique_ptr<X509_req_st, OpenSSLDeleter>;
using X509ExtensionPtr = std::unique_ptr<X509_extension_st, OpenSSLDeleter>;
using X509CrlPtr = std::unique_ptr<X509_CRL, OpenSSLDeleter>;
using X509AlgorPtr = std::unique_ptr<X509_ALGOR, OpenSSLDeleter>;
using Asn1StringPtr = std::unique_ptr<ASN1_STRING, OpenSSLDeleter>;
using ConfPtr = std::unique_ptr<CONF, OpenSSLDeleter>;
using OsslProviderPtr = std::unique_ptr<OSSL_PROVIDER, OpenSSLDeleter>;
using OsslLibCtxPtr = std::unique_ptr<OSSL_LIB_CTX, OpenSSLDeleter>;
using RsaPtr = std::unique_ptr<rsa_st, OpenSSLDeleter>;
using EcKeyPtr = std::unique_ptr<ec_key_st, OpenSSLDeleter>;
using EnginePtr = std::unique_ptr<ENGINE, OpenSSLDeleter>;
using X509StackPtr = std::unique_ptr<STACK_OF(X509), OpenSSLDeleter>;
using X509InfoStackPtr = std::unique_ptr<STACK_OF(X509_INFO), OpenSSLDeleter>;
using X509NameStackPtr = std::unique_ptr<STACK_OF(X509_NAME), OpenSSLDeleter>;
using OpenSSLStringStackPtr = std::unique_ptr<STACK_OF(OPENSSL_STRING), OpenSSLDeleter>;
using X509ExtensionStackPtr = std::unique_ptr<stack_st_X509_EXTENSION, OpenSSLDeleter>;
using Pkcs7Ptr = std::unique_ptr<pkcs7_st, OpenSSLDeleter>;
using Pkcs7IssuerAndSerialPtr = std::unique_ptr<pkcs7_issuer_and_serial_st, OpenSSLDeleter>;
using Pkcs12Ptr = std::unique_ptr<PKCS12_st, OpenSSLDeleter>;
using CmsContentInfoPtr = std::unique_ptr<CMS_ContentInfo_st, OpenSSLDeleter>;
using EcdsaSigPtr = std::unique_ptr<ECDSA_SIG_st, OpenSSLDeleter>;
using X509SigPtr = std::unique_ptr<X509_sig_st, OpenSSLDeleter>;
using GeneralNamesPtr = std::unique_ptr<stack_st_GENERAL_NAME, OpenSSLDeleter>;
using CrlDistPointsPtr = std::unique_ptr<stack_st_DIST_POINT, OpenSSLDeleter>;
using ExtKeyUsagePtr = std::unique_ptr<stack_st_ASN1_OBJECT, OpenSSLDeleter>;
using Pkcs7StackPtr = std::unique_ptr<stack_st_PKCS7, OpenSSLDeleter>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, OpenSSLDeleter>;

// Frees memory that OpenSSL allocated for the caller (OPENSSL_malloc: the text of
// BN_bn2hex or X509_NAME_oneline, the output of i2d_* or ASN1_STRING_to_UTF8 called
// without a buffer) with OPENSSL_free.
struct OpenSSLFree
{
    void operator()(void* p) const noexcept;
};

// OpenSSLMallocPtr<unsigned char> der; i2d_X509(cert, ...) into a raw pointer, then reset.
template <typename T>
using OpenSSLMallocPtr = std::unique_ptr<T, OpenSSLFree>;
using OpenSSLTextPtr = OpenSSLMallocPtr<char>;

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
