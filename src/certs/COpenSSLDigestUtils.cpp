// Digests and signature formats over OpenSSL. See COpenSSLDigestUtils.h.
#include "certs/COpenSSLDigestUtils.h"

#include <climits>
#include <memory>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "common/CAppLog.h"
#include "platform/OpenSSLPtr.h"

namespace {

// Field size in bytes of the supported curves, by key size; 0 for any other size.
size_t digestUtilsFieldBytes(unsigned long keyBits)
{
    // A P-521 field element needs 521 bits, so the size rounds up to 66 bytes (65 bytes hold 520
    // bits). GetRawSigFromECDSASig makes r and s each exactly this long.
    switch (keyBits) {
    case 256: return 32;
    case 384: return 48;
    case 521: return 66;
    default: return 0;
    }
}

// Digest length AdjustECDSADigest aims at for each curve. It differs from the field size for 521
// bits: 64 is the length of a SHA-512 digest, two bytes less than the 66-byte field. Other sizes
// give 0, which the caller treats as unsupported.
size_t digestUtilsEcdsaDigestBytes(unsigned long keyBits)
{
    switch (keyBits) {
    case 256: return 32;
    case 384: return 48;
    case 521: return 64;
    default: return 0;
    }
}

// Goes from NID to short name and looks the digest up by that name. Null comes back both for a NID
// without a name and for a name that is no digest, so callers test just the result. The returned
// EVP_MD is owned by OpenSSL and must not be freed.
const EVP_MD* digestUtilsMdOfNid(int nid)
{
    const char* name = OBJ_nid2sn(nid);
    return name ? EVP_get_digestbyname(name) : nullptr;
}

// The raw padding primitives are only in OpenSSL's deprecated RSA interface, and a key that
// signs a raw block needs the padded block itself: both calls are kept here and nowhere else.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
bool digestUtilsPadType1(std::vector<unsigned char>& block, const std::vector<unsigned char>& encoded)
{
    // Fills the whole block as 00 01 FF..FF 00 followed by encoded. The block must already have
    // the byte length of the key modulus, because its size decides how many FF bytes are written.
    return RSA_padding_add_PKCS1_type_1(block.data(), static_cast<int>(block.size()), encoded.data(),
                                        static_cast<int>(encoded.size())) == 1;
}

// PSS-encodes digest into block. OpenSSL writes as many bytes as the RSA modulus has and reads as
// many digest bytes as md produces, without being told either buffer's length, so the caller must
// size both beforehand. The salt is as long as the digest, which matches the salt length
// SignDigest sets.
bool digestUtilsPadPss(EVP_PKEY* key, std::vector<unsigned char>& block,
                       const std::vector<unsigned char>& digest, const EVP_MD* md)
{
    // The key keeps ownership of this RSA structure, so it is not freed here. The cast is needed
    // because the getter returns a const pointer while the padding function takes a non-const one.
    RSA* rsa = const_cast<RSA*>(EVP_PKEY_get0_RSA(key));
    if (rsa == nullptr) return false;
    return RSA_padding_add_PKCS1_PSS(rsa, block.data(), digest.data(), md, EVP_MD_get_size(md)) == 1;
}
#pragma GCC diagnostic pop

}  // namespace

// Maps the program's hash number to an OpenSSL NID, or -1. The key type matters because MD5 and
// the joined MD5 and SHA-1 digest are accepted for RSA alone: HASH_ALG_MD5 with an EC key leaves
// the switch through break and ends at -1, while the SHA family maps the same way for both key
// types.
int COpenSSLDigestUtils::HashEnumToOpenSSLNid(eHashAlg hashAlg, eCertKeyType keyType)
{
    if (keyType != CERT_KEY_TYPE_RSA && keyType != CERT_KEY_TYPE_EC) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unknown key type: %d", static_cast<int>(keyType));
        return -1;
    }
    switch (hashAlg) {
    case HASH_ALG_MD5_SHA1:
        if (keyType == CERT_KEY_TYPE_RSA) return NID_md5_sha1;
        break;
    case HASH_ALG_MD5:
        if (keyType == CERT_KEY_TYPE_RSA) return NID_md5;
        break;
    case HASH_ALG_SHA1: return NID_sha1;
    case HASH_ALG_SHA256: return NID_sha256;
    case HASH_ALG_SHA384: return NID_sha384;
    case HASH_ALG_SHA512: return NID_sha512;
    case HASH_ALG_INVALID: break;
    }
    CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unknown SSL hash algorithm: %d", static_cast<int>(hashAlg));
    return -1;
}

// Returns null for each combination HashEnumToOpenSSLNid refuses and also when OpenSSL has no
// digest for the NID. Callers have to test for null before asking for the digest size.
const EVP_MD* COpenSSLDigestUtils::HashEnumToOpenSSLMD(eHashAlg hashAlg, eCertKeyType keyType)
{
    const int nid = HashEnumToOpenSSLNid(hashAlg, keyType);
    const EVP_MD* md = nid > 0 ? digestUtilsMdOfNid(nid) : nullptr;
    if (md == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unknown SSL hash algorithm: %d", static_cast<int>(hashAlg));
    }
    return md;
}

// Splits the digest out of a combined signature algorithm, for example ecdsa-with-SHA384 gives
// NID_sha384. Algorithms outside the list, such as RSA-PSS, whose identifier does not name a
// digest, end in CERTIFICATE_ERROR_UNEXPECTED with digestNid at 0.
long COpenSSLDigestUtils::GetDigestNidFromSigAlgNid(int sigAlgNid, int& digestNid)
{
    digestNid = 0;
    switch (sigAlgNid) {
    case NID_sha1WithRSAEncryption:
    case NID_ecdsa_with_SHA1: digestNid = NID_sha1; return 0;
    case NID_sha256WithRSAEncryption:
    case NID_ecdsa_with_SHA256: digestNid = NID_sha256; return 0;
    case NID_sha384WithRSAEncryption:
    case NID_ecdsa_with_SHA384: digestNid = NID_sha384; return 0;
    case NID_sha512WithRSAEncryption:
    case NID_ecdsa_with_SHA512: digestNid = NID_sha512; return 0;
    default:
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected signature algorithm: %d", sigAlgNid);
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
}

// Finds the digest used in the signature on the certificate itself, as made by its issuer. It says
// nothing about the digest of data signed with the certificate's key. On each failure digest stays
// null.
long COpenSSLDigestUtils::GetDigest(const X509* cert, const EVP_MD*& digest)
{
    digest = nullptr;
    if (cert == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "X509 is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const int sigAlgNid = X509_get_signature_nid(cert);
    if (sigAlgNid == NID_undef) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "OBJ_obj2nid failed");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    int digestNid = 0;
    long rc = GetDigestNidFromSigAlgNid(sigAlgNid, digestNid);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertUtils::GetDigestNIDFromSigAlgNID", rc);
        return rc;
    }
    digest = digestUtilsMdOfNid(digestNid);
    if (digest == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "EVP_get_digestbynid failed");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    return 0;
}

// Accepts the certificate when the digest of its own signature is in the list. An empty list
// therefore accepts nothing. A digest that is known but not listed gives
// CERTIFICATE_ERROR_VERIFY_SIGNATURE_ALGORITHM_FAILED, while an algorithm GetDigest cannot resolve
// passes on that method's code, so callers can tell the two apart.
long COpenSSLDigestUtils::VerifyDigest(const X509* cert, std::list<int> allowedDigestNids)
{
    if (cert == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "X509 is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const EVP_MD* digest = nullptr;
    long rc = GetDigest(cert, digest);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "COpenSSLCertUtils::GetDigest", rc);
        return rc;
    }
    const int type = EVP_MD_get_type(digest);
    for (int allowed : allowedDigestNids) {
        if (allowed == type) return 0;
    }
    return CERTIFICATE_ERROR_VERIFY_SIGNATURE_ALGORITHM_FAILED;
}

// Wraps a finished digest in the DER DigestInfo structure that PKCS#1 v1.5 signatures contain. For
// SHA-256 the result is 51 bytes: 19 bytes of header and algorithm identifier, then the 32 digest
// bytes. On failure out is left empty.
long COpenSSLDigestUtils::GetX509SIGFromHashInfo(unsigned long digestLength, const unsigned char* digest,
                                                 eHashAlg hashAlg, std::vector<unsigned char>& out)
{
    out.clear();
    if (digestLength == 0 || digest == nullptr) return CERTIFICATE_ERROR_BAD_PARAMETER;
    if (hashAlg == HASH_ALG_MD5_SHA1) {
        // TLS 1.0/1.1 client signatures: the concatenated digests, without DigestInfo.
        if (digestLength != 36) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Digest length %lu does not match the algorithm (%d)",
                          digestLength, static_cast<int>(hashAlg));
            return CERTIFICATE_ERROR_BAD_PARAMETER;
        }
        out.assign(digest, digest + digestLength);
        return 0;
    }
    // This range test depends on the numeric order of the enum: a hash added outside the span from
    // MD5 to SHA512 is refused here even if HashEnumToOpenSSLNid knows it.
    if (hashAlg < HASH_ALG_MD5 || hashAlg > HASH_ALG_SHA512) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unknown SSL hash algorithm: %d", static_cast<int>(hashAlg));
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unknown SSL hash algorithm: %d", static_cast<int>(hashAlg));
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // The RSA key type is fixed because DigestInfo belongs to RSA signatures; it also lets MD5
    // through the mapping.
    const int nid = HashEnumToOpenSSLNid(hashAlg, CERT_KEY_TYPE_RSA);
    const EVP_MD* md = digestUtilsMdOfNid(nid);
    if (md == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "EVP_get_digestbynid failed : %d", nid);
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    const int size = EVP_MD_get_size(md);
    if (size <= 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "EVP_MD_size failed : %d", nid);
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    // A length that does not fit the algorithm would still encode without complaint, but the
    // resulting DigestInfo would be refused by verifiers, so it is stopped here.
    if (digestLength != static_cast<unsigned long>(size)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Digest length %lu does not match the algorithm (%d)",
                      digestLength, static_cast<int>(hashAlg));
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    X509SigPtr info(X509_SIG_new());
    if (!info) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Memory allocation failure.");
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    X509_ALGOR* algorithm = nullptr;
    ASN1_OCTET_STRING* value = nullptr;
    // Both pointers refer to parts inside info and are released with it.
    X509_SIG_getm(info.get(), &algorithm, &value);
    // The algorithm parameters are written as an explicit ASN.1 NULL, not left out. The two forms
    // differ by two bytes, and a verifier that compares the encoded bytes expects the NULL.
    if (X509_ALGOR_set0(algorithm, OBJ_nid2obj(nid), V_ASN1_NULL, nullptr) != 1 ||
        ASN1_OCTET_STRING_set(value, digest, static_cast<int>(digestLength)) != 1) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "OBJ_nid2obj failed : %d", nid);
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    const int length = i2d_X509_SIG(info.get(), nullptr);
    if (length <= 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "OBJ_nid2obj failed : %d", nid);
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    out.resize(static_cast<size_t>(length));
    // i2d moves the pointer it is given past the bytes it writes, so a copy is passed and the
    // vector's own start stays usable.
    unsigned char* p = out.data();
    if (i2d_X509_SIG(info.get(), &p) != length) {
        out.clear();
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "OBJ_nid2obj failed : %d", nid);
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    return 0;
}

// Replaces digest with a padded block as long as the RSA key, ready for a raw private-key
// operation such as SignDigest with RSA_PADDING_TYPE_NONE. A 32-byte digest and a 2048-bit key
// give 256 bytes. The refusals before the padding step leave digest as it was; a failure of the
// padding itself empties it, so check the return code before using the vector.
long COpenSSLDigestUtils::AddRSAPaddingToDigest(std::vector<unsigned char>& digest, EVP_PKEY* key,
                                                eHashAlg hashAlg, eRSAPaddingType padding)
{
    if (key == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected NULL parameter");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (padding != RSA_PADDING_TYPE_PKCS1 && padding != RSA_PADDING_TYPE_PSS) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid padding type");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to retrieve RSA key");
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    const int keyBytes = EVP_PKEY_get_size(key);
    if (keyBytes <= 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to retrieve RSA key");
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    // Sized before either padding helper runs, since both write the full key length into it.
    std::vector<unsigned char> block(static_cast<size_t>(keyBytes), 0);

    if (padding == RSA_PADDING_TYPE_PSS) {
        const EVP_MD* md = HashEnumToOpenSSLMD(hashAlg, CERT_KEY_TYPE_RSA);
        if (md == nullptr) return CERTIFICATE_ERROR_BAD_PARAMETER;
        // The padding reads as many bytes as the algorithm's digest has.
        if (digest.size() != static_cast<size_t>(EVP_MD_get_size(md))) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Digest length %zu does not match the algorithm (%d)",
                          digest.size(), static_cast<int>(hashAlg));
            return CERTIFICATE_ERROR_BAD_PARAMETER;
        }
        if (!digestUtilsPadPss(key, block, digest, md)) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to add PSS padding");
            digest.clear();
            return CERTIFICATE_ERROR_UNEXPECTED;
        }
        // PSS encodes the bare digest, so this branch ends before the DigestInfo step below.
        digest.swap(block);
        return 0;
    }

    std::vector<unsigned char> encoded;
    long rc = GetX509SIGFromHashInfo(digest.size(), digest.data(), hashAlg, encoded);
    if (rc != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "GetX509SIGFromHashInfo", rc);
        return rc;
    }
    // PKCS#1 v1.5 needs at least 11 bytes around the data: 00 01, eight FF bytes and a closing 00.
    // With SHA-256 the encoding takes 51 bytes, so the key must have at least 62 bytes; a SHA-512
    // encoding of 83 bytes needs 94.
    if (encoded.size() + 11 > block.size()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Encoded digest is too big to sign");
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    if (!digestUtilsPadType1(block, encoded)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to add PKCS1 padding");
        digest.clear();
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    digest.swap(block);
    return 0;
}

// Brings a digest to the length expected for the curve, whichever hash made it. A 48-byte digest
// with a 256-bit key keeps its first 32 bytes, and a 32-byte digest with a 384-bit key gets 16
// zero bytes in front.
long COpenSSLDigestUtils::AdjustECDSADigest(std::vector<unsigned char>& digest, unsigned long keyBits,
                                            eHashAlg /*hashAlg*/)
{
    const size_t target = digestUtilsEcdsaDigestBytes(keyBits);
    if (target == 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unsupported ECDSA key size %lu", keyBits);
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    // ECDSA uses the leftmost bits of a digest that is longer than the curve order, so the tail is
    // what goes.
    if (digest.size() > target) {
        digest.resize(target);
    } else if (digest.size() < target) {
        // Zeros go in front because the digest is read as a big-endian number: leading zeros keep
        // its value, while trailing ones would change the number that is signed.
        digest.insert(digest.begin(), target - digest.size(), 0);
    }
    return 0;
}

// Turns the fixed-length form, r followed by s, into the DER sequence OpenSSL works with. For a
// 256-bit key raw has 64 bytes, with r in the first 32 and s in the last 32. The DER length
// varies, because leading zeros are dropped and a zero byte is added when the top bit is set. On
// failure der is empty.
long COpenSSLDigestUtils::GetECDSASigFromRawSig(const std::vector<unsigned char>& raw,
                                                std::vector<unsigned char>& der)
{
    der.clear();
    if (raw.empty()) return CERTIFICATE_ERROR_BAD_PARAMETER;
    // Only the raw lengths of the supported curves: halves of another size cannot belong to
    // a key of ours, and r or s must never be taken wider than the curve's field.
    const size_t half = raw.size() / 2;
    if (raw.size() % 2 != 0 || (half != 32 && half != 48 && half != 66)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected raw ECDSA signature length %zu", raw.size());
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    EcdsaSigPtr sig(ECDSA_SIG_new());
    BignumPtr r(BN_bin2bn(raw.data(), static_cast<int>(half), nullptr));
    BignumPtr s(BN_bin2bn(raw.data() + half, static_cast<int>(half), nullptr));
    if (!sig || !r || !s) return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    // ECDSA_SIG_set0 takes over r and s only when it succeeds. Releasing them before the call
    // would leak them on failure, and not releasing them afterwards would free them twice.
    if (ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) return CERTIFICATE_ERROR_PROVIDER_ERROR;
    (void)r.release();  // owned by sig now
    (void)s.release();
    const int length = i2d_ECDSA_SIG(sig.get(), nullptr);
    if (length <= 0) return CERTIFICATE_ERROR_PROVIDER_ERROR;
    der.resize(static_cast<size_t>(length));
    unsigned char* p = der.data();
    if (i2d_ECDSA_SIG(sig.get(), &p) != length) {
        der.clear();
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    return 0;
}

// The reverse of GetECDSASigFromRawSig: decodes the DER sequence and writes r and s at fixed
// width, side by side. The key size has to be supplied because DER integers carry no field width.
// A 521-bit key gives 132 bytes. On failure raw is empty.
long COpenSSLDigestUtils::GetRawSigFromECDSASig(unsigned int keyBits, const std::vector<unsigned char>& der,
                                                std::vector<unsigned char>& raw)
{
    raw.clear();
    const unsigned char* p = der.data();
    EcdsaSigPtr sig;
    // d2i takes its length as a signed long, so a larger size must not reach the cast. In that
    // case, as with empty input, sig stays null and the next test refuses the signature.
    if (!der.empty() && der.size() <= LONG_MAX) {
        sig.reset(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
    }
    // The signature must be the whole input: nothing may trail it.
    if (!sig || p != der.data() + der.size()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "d2i_ECDSA_SIG returned NULL");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    const size_t field = digestUtilsFieldBytes(keyBits);
    if (field == 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unknown key size: %d", static_cast<int>(keyBits));
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    ECDSA_SIG_get0(sig.get(), &r, &s);
    // The sign is tested separately because BN_num_bytes counts the magnitude alone, and the
    // binary output below would drop the minus. The width test keeps both values inside their half
    // of raw.
    if (BN_is_negative(r) || BN_is_negative(s) || static_cast<size_t>(BN_num_bytes(r)) > field ||
        static_cast<size_t>(BN_num_bytes(s)) > field) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "ECDSA signature value does not fit a %u-bit key",
                      keyBits);
        return CERTIFICATE_ERROR_INVALID_SIGNATURE;
    }
    raw.assign(2 * field, 0);
    // BN_bn2binpad fills up with zeros on the left. An r of 31 bytes on a 256-bit key is written
    // as one zero byte and then its 31 bytes, so s still begins at offset 32.
    if (BN_bn2binpad(r, raw.data(), static_cast<int>(field)) != static_cast<int>(field) ||
        BN_bn2binpad(s, raw.data() + field, static_cast<int>(field)) != static_cast<int>(field)) {
        raw.clear();
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    return 0;
}

// Rebuilds a PKCS#12 container with providerName attached to the private key as the Microsoft CSP
// name attribute. The container is opened with password, the attribute is put on the key in
// memory, and key, certificate and chain are packed again under the same password. The input bytes
// are not changed, and on failure out is empty.
long COpenSSLDigestUtils::ChangeCSPName(unsigned long length, const unsigned char* p12,
                                        const std::string& password, const std::string& providerName,
                                        std::vector<unsigned char>& out)
{
    out.clear();
    // BIO_new_mem_buf takes an int and treats a negative length as a request to measure the data
    // as a C string, so a length above INT_MAX must not reach the cast.
    if (p12 == nullptr || length > INT_MAX) return CERTIFICATE_ERROR_BAD_PARAMETER;
    BioPtr bio(BIO_new_mem_buf(p12, static_cast<int>(length)));
    if (!bio) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "BIO_new_mem_buf failed");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    Pkcs12Ptr parsed(d2i_PKCS12_bio(bio.get(), nullptr));
    if (!parsed) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "d2i_PKCS12_bio failed");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    EVP_PKEY* rawKey = nullptr;
    X509* rawCert = nullptr;
    STACK_OF(X509)* rawChain = nullptr;
    const int ok = PKCS12_parse(parsed.get(), password.c_str(), &rawKey, &rawCert, &rawChain);
    // The raw pointers go into owners before the result is tested, so each return below frees
    // whatever PKCS12_parse handed out.
    EvpPkeyPtr key(rawKey);
    X509Ptr cert(rawCert);
    X509StackPtr chain(rawChain);
    // Parsing can succeed for a container that holds certificates alone; without a key there is
    // nothing to carry the attribute.
    if (ok != 1 || !key) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "PKCS12_parse failed");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    if (EVP_PKEY_add1_attr_by_NID(key.get(), NID_ms_csp_name, MBSTRING_ASC,
                                  reinterpret_cast<const unsigned char*>(providerName.c_str()),
                                  static_cast<int>(providerName.size())) != 1) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "X509at_add1_attr_by_NID failed");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    // PKCS12_create copies the CSP name attribute from the key into the key's bag, which is why it
    // had to be set on the key first. The private key is encrypted with SHA-1 and triple DES; the
    // zero arguments leave certificate encryption, iteration counts and key type to OpenSSL's
    // defaults.
    Pkcs12Ptr rebuilt(PKCS12_create(password.c_str(), nullptr, key.get(), cert.get(),
                                               chain.get(), 0, NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                                               0, 0, 0));
    if (!rebuilt) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "PKCS12_create failed");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    const int size = i2d_PKCS12(rebuilt.get(), nullptr);
    if (size <= 0) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "i2d_PKCS12 failed");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    out.resize(static_cast<size_t>(size));
    unsigned char* p = out.data();
    if (i2d_PKCS12(rebuilt.get(), &p) != size) {
        out.clear();
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "i2d_PKCS12 failed");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    return 0;
}

// Signs a digest that is already computed; nothing is hashed here. RSA keys take PKCS#1 v1.5, PSS
// or no padding, where no padding expects a block prepared beforehand, as AddRSAPaddingToDigest
// makes it. EC keys give a DER signature, which GetRawSigFromECDSASig can turn into the
// fixed-length form. On failure signature is empty.
long COpenSSLDigestUtils::SignDigest(EVP_PKEY* key, const std::vector<unsigned char>& digest,
                                     eHashAlg hashAlg, eRSAPaddingType padding,
                                     std::vector<unsigned char>& signature)
{
    signature.clear();
    if (key == nullptr || digest.empty()) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected NULL parameter");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const int keyId = EVP_PKEY_get_base_id(key);
    const bool rsa = keyId == EVP_PKEY_RSA;
    if (!rsa && keyId != EVP_PKEY_EC) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unsupported key type %d", keyId);
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // For an EC key NONE and PKCS1 are both accepted and have no effect, since ECDSA has no
    // padding; PSS is refused for it.
    if (padding != RSA_PADDING_TYPE_NONE && padding != RSA_PADDING_TYPE_PKCS1 &&
        !(rsa && padding == RSA_PADDING_TYPE_PSS)) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid padding type");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // In raw mode hashAlg is ignored and md stays null, which later also skips setting the
    // signature digest. The input must then be exactly as long as the modulus, 256 bytes for a
    // 2048-bit key.
    const bool raw = rsa && padding == RSA_PADDING_TYPE_NONE;
    const EVP_MD* md = nullptr;
    if (raw) {
        if (digest.size() != static_cast<size_t>(EVP_PKEY_get_size(key))) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unpadded input is not as long as the key");
            return CERTIFICATE_ERROR_BAD_PARAMETER;
        }
    } else {
        md = HashEnumToOpenSSLMD(hashAlg, rsa ? CERT_KEY_TYPE_RSA : CERT_KEY_TYPE_EC);
        if (md == nullptr) return CERTIFICATE_ERROR_BAD_PARAMETER;
        if (digest.size() != static_cast<size_t>(EVP_MD_get_size(md))) {
            CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Digest length %zu does not match the algorithm (%d)",
                          digest.size(), static_cast<int>(hashAlg));
            return CERTIFICATE_ERROR_BAD_PARAMETER;
        }
    }
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "EVP_PKEY_sign_init failed");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    bool set = true;
    if (rsa) {
        const int mode = raw ? RSA_NO_PADDING
                             : (padding == RSA_PADDING_TYPE_PSS ? RSA_PKCS1_PSS_PADDING : RSA_PKCS1_PADDING);
        set = EVP_PKEY_CTX_set_rsa_padding(ctx.get(), mode) == 1;
        if (set && padding == RSA_PADDING_TYPE_PSS) {
            // Salt length and mask digest both follow the message digest, so a SHA-256 signature
            // has a 32-byte salt. A verifier has to expect the same values.
            set = EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), RSA_PSS_SALTLEN_DIGEST) == 1 &&
                  EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), md) == 1;
        }
    }
    // With the digest set, OpenSSL builds the DigestInfo itself for PKCS#1 v1.5, so the caller
    // passes the bare digest and must not wrap it first.
    if (set && md != nullptr) set = EVP_PKEY_CTX_set_signature_md(ctx.get(), md) == 1;
    if (!set) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unable to set the signature parameters");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    size_t length = 0;
    // Without an output buffer this call reports the largest possible signature length and signs
    // nothing.
    if (EVP_PKEY_sign(ctx.get(), nullptr, &length, digest.data(), digest.size()) != 1) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "EVP_PKEY_sign failed");
        return CERTIFICATE_ERROR_SIGN_FAILED;
    }
    signature.resize(length);
    if (EVP_PKEY_sign(ctx.get(), signature.data(), &length, digest.data(), digest.size()) != 1) {
        signature.clear();
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "EVP_PKEY_sign failed");
        return CERTIFICATE_ERROR_SIGN_FAILED;
    }
    // The second call sets the length really used. For RSA it equals the key size, but a
    // DER-encoded ECDSA signature is often shorter than the maximum: for a 256-bit key that is 72
    // bytes, and 70 or 71 are common. Without this cut, stray zero bytes would trail the
    // signature.
    signature.resize(length);
    return 0;
}

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid. VerifyCodeSignature tests its hash against its own condition, not this list, so a
// change to the accepted digests has to be made in both places.
const std::list<int>& COpenSSLDigestUtils::CodeSigningDigestNids()
{
    static const std::list<int> nids = {NID_sha256, NID_sha384, NID_sha512};
    return nids;
}

// Checks the digest in the certificate's own signature, while VerifyCodeSignature checks the
// signature over the data. Neither calls the other; a SHA-1 signed certificate is refused here and
// not there.
long COpenSSLDigestUtils::VerifyCodeSigningDigest(const X509* cert)
{
    return VerifyDigest(cert, CodeSigningDigestNids());
}

// Verifies a signature over the complete data, which is hashed here, so data must not be a digest.
// RSA signatures must use PKCS#1 v1.5 and ECDSA signatures must be in DER form; a raw r and s pair
// has to go through GetECDSASigFromRawSig first. The hash is tested before the other arguments, so
// an unaccepted hash is reported even when pointers are null.
long COpenSSLDigestUtils::VerifyCodeSignature(EVP_PKEY* key, const unsigned char* data, size_t dataLength,
                                              const unsigned char* signature, size_t signatureLength,
                                              eHashAlg hashAlg)
{
    if (hashAlg != HASH_ALG_SHA256 && hashAlg != HASH_ALG_SHA384 && hashAlg != HASH_ALG_SHA512) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Digest %d is not accepted for code signing",
                      static_cast<int>(hashAlg));
        return CERTIFICATE_ERROR_HASH_ALGORITHM_NOT_SUPPORTED;
    }
    if (key == nullptr || data == nullptr || dataLength == 0 || signature == nullptr ||
        signatureLength == 0) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const int keyId = EVP_PKEY_get_base_id(key);
    if (keyId != EVP_PKEY_RSA && keyId != EVP_PKEY_EC) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unsupported key type %d", keyId);
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const EVP_MD* md = HashEnumToOpenSSLMD(hashAlg, keyId == EVP_PKEY_RSA ? CERT_KEY_TYPE_RSA : CERT_KEY_TYPE_EC);
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || md == nullptr) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "Could not create MD_CTX");
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    EVP_PKEY_CTX* pctx = nullptr;  // owned by ctx
    // The padding is set after the init call because that call creates pctx. It applies to RSA
    // alone; the short-circuit keeps EC keys away from an RSA setting that would fail for them.
    if (EVP_DigestVerifyInit(ctx.get(), &pctx, md, nullptr, key) != 1 ||
        (keyId == EVP_PKEY_RSA && EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1)) {
        // OpenSSL keeps errors in a queue for each thread. Entries left there could be taken for
        // the failure of a later, unrelated call, so the queue is emptied before returning.
        ERR_clear_error();
        CAPPLOG_DEBUG(Logging::IMPORTANCE_ERROR, "EVP_DigestVerifyInit failed");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    const int result = EVP_DigestVerify(ctx.get(), signature, signatureLength, data, dataLength);
    // EVP_DigestVerify returns 1 for a match, 0 for a mismatch and possibly a negative value for
    // other errors. The comparison must stay with 1, since a plain test for non-zero would accept
    // the negative values.
    if (result != 1) {
        ERR_clear_error();
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "EVP_DigestVerify", CERTIFICATE_ERROR_SIGN_VERIFY_FAILED,
                              "err (%d)", result);
        return CERTIFICATE_ERROR_SIGN_VERIFY_FAILED;
    }
    return 0;
}
