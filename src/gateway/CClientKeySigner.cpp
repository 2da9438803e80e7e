// Per-key signing methods for client keys that OpenSSL cannot hold. An RSA or EC key object
// carries the certificate's public key, a method of its own and its transport in ex data;
// OpenSSL treats such a key as foreign and signs through the method (legacy key path). OpenSSL
// pads PSS before an RSA method sees the data, so an RSA key whose owner pads also names a
// signing method of its own (through an engine object that only these keys reference) that
// hands the PSS digest over. Only these keys use the methods: nothing is added to OpenSSL's
// process-wide tables.
// The low-level RSA and EC_KEY calls are deprecated in OpenSSL 3 and have no provider-free
// replacement, so they live here alone.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "gateway/CClientKeySigner.h"

#include "common/CAppLog.h"
#include "gateway/CTransportCurlStatic.h"
#include "platform/OpenSSLPtr.h"

#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

int rsaTransportIndex()
{
    static const int index = CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_RSA, 0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

int ecTransportIndex()
{
    static const int index = CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_EC_KEY, 0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

eHashAlg hashOfNid(int nid)
{
    switch (nid) {
    case NID_md5_sha1:
        return HASH_ALG_MD5_SHA1;
    case NID_md5:
        return HASH_ALG_MD5;
    case NID_sha1:
        return HASH_ALG_SHA1;
    case NID_sha256:
        return HASH_ALG_SHA256;
    case NID_sha384:
        return HASH_ALG_SHA384;
    case NID_sha512:
        return HASH_ALG_SHA512;
    default:
        return HASH_ALG_INVALID;
    }
}

eHashAlg hashOfLength(int length)
{
    switch (length) {
    case 16:
        return HASH_ALG_MD5;
    case 20:
        return HASH_ALG_SHA1;
    case 32:
        return HASH_ALG_SHA256;
    case 36:
        return HASH_ALG_MD5_SHA1;
    case 48:
        return HASH_ALG_SHA384;
    case 64:
        return HASH_ALG_SHA512;
    default:
        return HASH_ALG_INVALID;
    }
}

// Keys whose owner pads: TLS's PKCS#1 v1.5 signatures arrive as digest and hash.
int rsaSignDigest(int type, const unsigned char* digest, unsigned int digestLength, unsigned char* signature,
                  unsigned int* signatureLength, const RSA* rsa)
{
    auto* transport = static_cast<CTransportCurlStatic*>(RSA_get_ex_data(rsa, rsaTransportIndex()));
    if (transport == nullptr || signature == nullptr || signatureLength == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected NULL parameter");
        return 0;
    }
    const eHashAlg hash = hashOfNid(type);
    if (hash == HASH_ALG_INVALID || hashOfLength(static_cast<int>(digestLength)) != hash) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Digest type does not match");
        return 0;
    }
    size_t length = static_cast<size_t>(RSA_size(rsa));
    if (transport->SignWithClientCert(digest, digestLength, hash, RSA_PADDING_TYPE_PKCS1, signature, length) != 0) {
        return 0;
    }
    *signatureLength = static_cast<unsigned int>(length);
    return 1;
}

// Keys that sign a padded block: PKCS#1 v1.5 blocks are padded here, PSS blocks arrive
// padded by OpenSSL. A key whose owner pads never gets a PSS block here (rsaPssSign).
int rsaPrivateEncrypt(int length, const unsigned char* from, unsigned char* to, RSA* rsa, int padding)
{
    auto* transport = static_cast<CTransportCurlStatic*>(RSA_get_ex_data(rsa, rsaTransportIndex()));
    if (transport == nullptr || from == nullptr || to == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected NULL parameter");
        return -1;
    }
    const int size = RSA_size(rsa);
    std::vector<unsigned char> block(static_cast<size_t>(size));
    if (padding == RSA_PKCS1_PADDING) {
        if (RSA_padding_add_PKCS1_type_1(block.data(), size, from, length) != 1) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "RSA_padding_add_PKCS1_type_1 failed");
            return -1;
        }
    } else if (padding == RSA_NO_PADDING && length == size) {
        block.assign(from, from + length);
    } else {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected RSA padding type");
        return -1;
    }
    if (transport->GetClientDigestFormat() != RSA_DIGEST_FORMAT_PADDED_DIGEST) {
        // The key's owner cannot sign a pre-padded block (PSS).
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected RSA padding type");
        return -1;
    }
    size_t signatureLength = static_cast<size_t>(size);
    if (transport->SignWithClientCert(block.data(), block.size(), HASH_ALG_INVALID, RSA_PADDING_TYPE_NONE, to,
                                      signatureLength) != 0) {
        return -1;
    }
    return static_cast<int>(signatureLength);
}

int ecSignDigest(int, const unsigned char* digest, int digestLength, unsigned char* signature,
                 unsigned int* signatureLength, const BIGNUM*, const BIGNUM*, EC_KEY* key)
{
    auto* transport = static_cast<CTransportCurlStatic*>(EC_KEY_get_ex_data(key, ecTransportIndex()));
    if (transport == nullptr || digest == nullptr || signature == nullptr || signatureLength == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected NULL parameter");
        return 0;
    }
    const eHashAlg hash = hashOfLength(digestLength);
    if (hash == HASH_ALG_INVALID) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unsupported digest length %d bits", digestLength * 8);
        return 0;
    }
    // The owner is given a buffer of the key's largest signature and answers r || s, each
    // as long as the group order.
    const int orderBytes = (EC_GROUP_order_bits(EC_KEY_get0_group(key)) + 7) / 8;
    std::vector<unsigned char> raw(static_cast<size_t>(std::max(2 * orderBytes, ECDSA_size(key))));
    size_t rawLength = raw.size();
    if (transport->SignWithClientCert(digest, static_cast<size_t>(digestLength), hash, RSA_PADDING_TYPE_NONE,
                                      raw.data(), rawLength) != 0) {
        return 0;
    }
    if (rawLength != static_cast<size_t>(2 * orderBytes)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected ECDSA signature length %zu", rawLength);
        return 0;
    }
    const EcdsaSigPtr sig(ECDSA_SIG_new());
    BignumPtr r(BN_bin2bn(raw.data(), orderBytes, nullptr));
    BignumPtr s(BN_bin2bn(raw.data() + orderBytes, orderBytes, nullptr));
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) {
        return 0;
    }
    // The signature owns r and s now.
    r.release();
    s.release();
    unsigned char* out = signature;
    const int length = i2d_ECDSA_SIG(sig.get(), &out);
    if (length <= 0) {
        return 0;
    }
    *signatureLength = static_cast<unsigned int>(length);
    return 1;
}

// The methods are made once and never freed: keys that use them may outlive any transport.
const RSA_METHOD* rsaMethod(bool ownerPads)
{
    static RSA_METHOD* padsItself = nullptr;
    static RSA_METHOD* signsBlocks = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        padsItself = RSA_meth_dup(RSA_get_default_method());
        if (padsItself != nullptr) {
            RSA_meth_set1_name(padsItself, "client certificate (owner pads)");
            RSA_meth_set_sign(padsItself, rsaSignDigest);
            RSA_meth_set_priv_enc(padsItself, rsaPrivateEncrypt);
        }
        signsBlocks = RSA_meth_dup(RSA_get_default_method());
        if (signsBlocks != nullptr) {
            RSA_meth_set1_name(signsBlocks, "client certificate (raw blocks)");
            RSA_meth_set_priv_enc(signsBlocks, rsaPrivateEncrypt);
        }
    });
    return ownerPads ? padsItself : signsBlocks;
}

// PSS signatures of keys whose owner pads: the digest goes to the owner, which makes PSS with
// MGF1 of that digest and a salt of the digest's length; anything else signs as OpenSSL's RSA.
using PkeySignInit = int (*)(EVP_PKEY_CTX*);
using PkeySign = int (*)(EVP_PKEY_CTX*, unsigned char*, size_t*, const unsigned char*, size_t);
PkeySign defaultRsaSign = nullptr;

int rsaPssSign(EVP_PKEY_CTX* ctx, unsigned char* signature, size_t* signatureLength, const unsigned char* digest,
               size_t digestLength)
{
    int padding = 0;
    if (EVP_PKEY_CTX_get_rsa_padding(ctx, &padding) <= 0 || padding != RSA_PKCS1_PSS_PADDING) {
        return defaultRsaSign(ctx, signature, signatureLength, digest, digestLength);
    }
    EVP_PKEY* key = EVP_PKEY_CTX_get0_pkey(ctx);
    const RSA* rsa = key != nullptr ? EVP_PKEY_get0_RSA(key) : nullptr;
    auto* transport =
        rsa != nullptr ? static_cast<CTransportCurlStatic*>(RSA_get_ex_data(rsa, rsaTransportIndex())) : nullptr;
    if (transport == nullptr || digest == nullptr || signatureLength == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected NULL parameter");
        return -1;
    }
    const EVP_MD* md = nullptr;
    const EVP_MD* mgf1 = nullptr;
    int salt = 0;
    if (EVP_PKEY_CTX_get_signature_md(ctx, &md) <= 0 || md == nullptr ||
        EVP_PKEY_CTX_get_rsa_mgf1_md(ctx, &mgf1) <= 0 || EVP_PKEY_CTX_get_rsa_pss_saltlen(ctx, &salt) <= 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "The PSS parameters cannot be read");
        return -1;
    }
    const int mdSize = EVP_MD_get_size(md);
    const eHashAlg hash = hashOfNid(EVP_MD_get_type(md));
    if (hash == HASH_ALG_INVALID || digestLength != static_cast<size_t>(mdSize) ||
        (mgf1 != nullptr && EVP_MD_get_type(mgf1) != EVP_MD_get_type(md)) ||
        (salt != RSA_PSS_SALTLEN_DIGEST && salt != mdSize)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unsupported PSS parameters");
        return -1;
    }
    const size_t size = static_cast<size_t>(RSA_size(rsa));
    if (signature == nullptr) {
        *signatureLength = size;
        return 1;
    }
    size_t length = *signatureLength;
    if (length < size || transport->SignWithClientCert(digest, digestLength, hash, RSA_PADDING_TYPE_PSS, signature,
                                                       length) != 0) {
        return -1;
    }
    *signatureLength = length;
    return 1;
}

const EVP_PKEY_METHOD* rsaPssPkeyMethod()
{
    static EVP_PKEY_METHOD* method = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        const EVP_PKEY_METHOD* base = EVP_PKEY_meth_find(EVP_PKEY_RSA);
        if (base == nullptr) return;
        PkeySignInit signInit = nullptr;
        EVP_PKEY_meth_get_sign(base, &signInit, &defaultRsaSign);
        method = EVP_PKEY_meth_new(EVP_PKEY_RSA, EVP_PKEY_FLAG_AUTOARGLEN);
        if (method == nullptr || defaultRsaSign == nullptr) return;
        EVP_PKEY_meth_copy(method, base);
        EVP_PKEY_meth_set_sign(method, signInit, rsaPssSign);
    });
    return method;
}

int pssEnginePkeyMethods(ENGINE*, EVP_PKEY_METHOD** method, const int** nids, int nid)
{
    static const int ids[] = {EVP_PKEY_RSA};
    if (method == nullptr) {
        *nids = ids;
        return 1;
    }
    *method = nid == EVP_PKEY_RSA ? const_cast<EVP_PKEY_METHOD*>(rsaPssPkeyMethod()) : nullptr;
    return *method != nullptr ? 1 : 0;
}

// The engine object is made once and never freed (keys that name it may outlive any
// transport); it is registered nowhere.
ENGINE* pssEngine()
{
    static ENGINE* engine = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        if (rsaPssPkeyMethod() == nullptr) return;
        EnginePtr made(ENGINE_new());
        if (made == nullptr || ENGINE_set_id(made.get(), "vpn-client-key-pss") != 1 ||
            ENGINE_set_name(made.get(), "client certificate PSS signing") != 1 ||
            ENGINE_set_pkey_meths(made.get(), pssEnginePkeyMethods) != 1) {
            return;
        }
        engine = made.release();
    });
    return engine;
}

const EC_KEY_METHOD* ecMethod()
{
    static EC_KEY_METHOD* method = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        method = EC_KEY_METHOD_new(EC_KEY_OpenSSL());
        if (method != nullptr) {
            int (*sign)(int, const unsigned char*, int, unsigned char*, unsigned int*, const BIGNUM*, const BIGNUM*,
                        EC_KEY*) = nullptr;
            int (*setup)(EC_KEY*, BN_CTX*, BIGNUM**, BIGNUM**) = nullptr;
            ECDSA_SIG* (*signSig)(const unsigned char*, int, const BIGNUM*, const BIGNUM*, EC_KEY*) = nullptr;
            EC_KEY_METHOD_get_sign(method, &sign, &setup, &signSig);
            EC_KEY_METHOD_set_sign(method, ecSignDigest, setup, signSig);
        }
    });
    return method;
}

EVP_PKEY* rsaSigningKey(EVP_PKEY* publicKey, CTransportCurlStatic* transport)
{
    const RSA* source = EVP_PKEY_get0_RSA(publicKey);
    const bool ownerPads = transport->GetClientDigestFormat() != RSA_DIGEST_FORMAT_PADDED_DIGEST;
    const RSA_METHOD* method = rsaMethod(ownerPads);
    if (source == nullptr || method == nullptr || rsaTransportIndex() < 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "EVP_PKEY_get0_RSA failed");
        return nullptr;
    }
    RsaPtr rsa(RSA_new());
    EvpPkeyPtr key(EVP_PKEY_new());
    if (!rsa || !key) {
        return nullptr;
    }
    const BIGNUM* n = nullptr;
    const BIGNUM* e = nullptr;
    RSA_get0_key(source, &n, &e, nullptr);
    BignumPtr nCopy(BN_dup(n));
    BignumPtr eCopy(BN_dup(e));
    if (!nCopy || !eCopy || RSA_set0_key(rsa.get(), nCopy.get(), eCopy.get(), nullptr) != 1) {
        return nullptr;
    }
    // The RSA key owns the copies now.
    nCopy.release();
    eCopy.release();
    if (RSA_set_method(rsa.get(), method) != 1 || RSA_set_ex_data(rsa.get(), rsaTransportIndex(), transport) != 1 ||
        EVP_PKEY_assign_RSA(key.get(), rsa.get()) != 1) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "RSA_set_ex_data failed");
        return nullptr;
    }
    rsa.release();  // owned by key
    if (ownerPads) {
        ENGINE* engine = pssEngine();
        if (engine == nullptr || EVP_PKEY_set1_engine(key.get(), engine) != 1) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "EVP_PKEY_set1_engine failed");
            return nullptr;
        }
    }
    return key.release();
}

EVP_PKEY* ecSigningKey(EVP_PKEY* publicKey, CTransportCurlStatic* transport)
{
    const EC_KEY* source = EVP_PKEY_get0_EC_KEY(publicKey);
    const EC_KEY_METHOD* method = ecMethod();
    if (source == nullptr || method == nullptr || ecTransportIndex() < 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "EVP_PKEY_get0_EC_KEY failed");
        return nullptr;
    }
    EcKeyPtr ec(EC_KEY_new());
    EvpPkeyPtr key(EVP_PKEY_new());
    if (!ec || !key || EC_KEY_set_group(ec.get(), EC_KEY_get0_group(source)) != 1 ||
        EC_KEY_set_public_key(ec.get(), EC_KEY_get0_public_key(source)) != 1 ||
        EC_KEY_set_method(ec.get(), method) != 1 || EC_KEY_set_ex_data(ec.get(), ecTransportIndex(), transport) != 1 ||
        EVP_PKEY_assign_EC_KEY(key.get(), ec.get()) != 1) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "EC_KEY_set_ex_data failed");
        return nullptr;
    }
    ec.release();  // owned by key
    return key.release();
}

}  // namespace

evp_pkey_st* CClientKeySigner::NewSigningKey(x509_st* cert, CTransportCurlStatic* transport)
{
    if (cert == nullptr || transport == nullptr) {
        return nullptr;
    }
    EVP_PKEY* publicKey = X509_get0_pubkey(cert);
    if (publicKey == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "X509_get_pubkey failed");
        return nullptr;
    }
    switch (EVP_PKEY_get_base_id(publicKey)) {
    case EVP_PKEY_RSA:
        return rsaSigningKey(publicKey, transport);
    case EVP_PKEY_EC:
        return ecSigningKey(publicKey, transport);
    default:
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unsupported key type");
        return nullptr;
    }
}
