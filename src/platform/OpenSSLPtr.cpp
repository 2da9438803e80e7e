// OpenSSL object owners; see OpenSSLPtr.h.
#include "platform/OpenSSLPtr.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

// Gives OpenSSL objects back through the free function of their type, for the std::unique_ptr
// aliases of the header. The pointer type picks the overload at compile time, so a type without
// one does not compile instead of being freed wrongly. For reference-counted types such as X509 or
// EVP_PKEY the call drops one reference, and the object lives on while another holder remains.
// Plain memory from OpenSSL goes through the two functors at the end, one of which zeroes it
// first.
void OpenSSLDeleter::operator()(EVP_MD_CTX* p) const noexcept { EVP_MD_CTX_free(p); }
void OpenSSLDeleter::operator()(EVP_MD* p) const noexcept { EVP_MD_free(p); }
void OpenSSLDeleter::operator()(EVP_CIPHER_CTX* p) const noexcept { EVP_CIPHER_CTX_free(p); }
void OpenSSLDeleter::operator()(EVP_CIPHER* p) const noexcept { EVP_CIPHER_free(p); }
void OpenSSLDeleter::operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
void OpenSSLDeleter::operator()(EVP_PKEY_CTX* p) const noexcept { EVP_PKEY_CTX_free(p); }
void OpenSSLDeleter::operator()(BIGNUM* p) const noexcept { BN_clear_free(p); }
// BIO_free releases a single BIO and not the rest of a chain, so BIOs pushed onto one another need
// an owner apiece.
void OpenSSLDeleter::operator()(BIO* p) const noexcept { BIO_free(p); }
void OpenSSLDeleter::operator()(X509* p) const noexcept { X509_free(p); }
void OpenSSLDeleter::operator()(X509_STORE* p) const noexcept { X509_STORE_free(p); }
void OpenSSLDeleter::operator()(X509_STORE_CTX* p) const noexcept { X509_STORE_CTX_free(p); }
void OpenSSLDeleter::operator()(X509_NAME* p) const noexcept { X509_NAME_free(p); }
void OpenSSLDeleter::operator()(X509_REQ* p) const noexcept { X509_REQ_free(p); }
void OpenSSLDeleter::operator()(X509_EXTENSION* p) const noexcept { X509_EXTENSION_free(p); }
void OpenSSLDeleter::operator()(X509_CRL* p) const noexcept { X509_CRL_free(p); }
void OpenSSLDeleter::operator()(X509_ALGOR* p) const noexcept { X509_ALGOR_free(p); }
void OpenSSLDeleter::operator()(ASN1_STRING* p) const noexcept { ASN1_STRING_free(p); }
void OpenSSLDeleter::operator()(CONF* p) const noexcept { NCONF_free(p); }
void OpenSSLDeleter::operator()(OSSL_PROVIDER* p) const noexcept { OSSL_PROVIDER_unload(p); }
void OpenSSLDeleter::operator()(OSSL_LIB_CTX* p) const noexcept { OSSL_LIB_CTX_free(p); }

// RSA, EC_KEY and ENGINE objects are deprecated in OpenSSL 3 but are the only way to give a
// key a signing method of its own (gateway/CClientKeySigner); their frees are deprecated with them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void OpenSSLDeleter::operator()(rsa_st* p) const noexcept { RSA_free(p); }
void OpenSSLDeleter::operator()(ec_key_st* p) const noexcept { EC_KEY_free(p); }
// ENGINE_free gives up a structural reference only; a functional one obtained with ENGINE_init has
// to be ended with ENGINE_finish.
void OpenSSLDeleter::operator()(ENGINE* p) const noexcept { ENGINE_free(p); }
#pragma GCC diagnostic pop

// The entries are freed along with the stack, so it must own a reference to each certificate. A
// stack borrowed from a get0 function must not be put in this owner, or its certificates would be
// freed twice.
void OpenSSLDeleter::operator()(STACK_OF(X509)* p) const noexcept { sk_X509_pop_free(p, X509_free); }
void OpenSSLDeleter::operator()(STACK_OF(X509_INFO)* p) const noexcept { sk_X509_INFO_pop_free(p, X509_INFO_free); }
void OpenSSLDeleter::operator()(STACK_OF(X509_NAME)* p) const noexcept { sk_X509_NAME_pop_free(p, X509_NAME_free); }
// X509_email_free releases both the strings and the stack that holds them.
void OpenSSLDeleter::operator()(STACK_OF(OPENSSL_STRING)* p) const noexcept { X509_email_free(p); }
void OpenSSLDeleter::operator()(STACK_OF(X509_EXTENSION)* p) const noexcept
{
    sk_X509_EXTENSION_pop_free(p, X509_EXTENSION_free);
}
void OpenSSLDeleter::operator()(PKCS7* p) const noexcept { PKCS7_free(p); }
void OpenSSLDeleter::operator()(PKCS7_ISSUER_AND_SERIAL* p) const noexcept { PKCS7_ISSUER_AND_SERIAL_free(p); }
void OpenSSLDeleter::operator()(PKCS12* p) const noexcept { PKCS12_free(p); }
void OpenSSLDeleter::operator()(CMS_ContentInfo* p) const noexcept { CMS_ContentInfo_free(p); }
void OpenSSLDeleter::operator()(ECDSA_SIG* p) const noexcept { ECDSA_SIG_free(p); }
void OpenSSLDeleter::operator()(X509_SIG* p) const noexcept { X509_SIG_free(p); }
void OpenSSLDeleter::operator()(GENERAL_NAMES* p) const noexcept { GENERAL_NAMES_free(p); }
void OpenSSLDeleter::operator()(CRL_DIST_POINTS* p) const noexcept { CRL_DIST_POINTS_free(p); }
void OpenSSLDeleter::operator()(EXTENDED_KEY_USAGE* p) const noexcept { EXTENDED_KEY_USAGE_free(p); }
void OpenSSLDeleter::operator()(STACK_OF(PKCS7)* p) const noexcept { sk_PKCS7_pop_free(p, PKCS7_free); }
void OpenSSLDeleter::operator()(SSL_CTX* p) const noexcept { SSL_CTX_free(p); }

void OpenSSLFree::operator()(void* p) const noexcept
{
    // OPENSSL_free is a macro, so it cannot serve as a deleter itself and needs this functor
    // around it.
    OPENSSL_free(p);
}

void OpenSSLClearFree::operator()(void* p) const noexcept
{
    // Only the first length bytes are zeroed: with the default of 0 the memory is freed unwiped.
    // unique_ptr::reset keeps the old deleter, so a new buffer of another size needs length set
    // again.
    OPENSSL_clear_free(p, length);
}
