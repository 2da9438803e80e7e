// Digests and signature formats for certificate keys, over OpenSSL: the hash selector as an
// OpenSSL digest, the digest a certificate was signed with, and the conversions that key
// holders need between what they sign and what OpenSSL's TLS layer and checks use. A key
// that signs a raw block (a key store's private key) gets the digest wrapped in a PKCS#1
// DigestInfo and padded to the key size (block type 1 or PSS); an ECDSA digest is cut or
// widened to the curve size; an ECDSA signature is turned from raw r || s into DER and back.
// One helper rewrites a PKCS#12 blob to name a cryptographic-service provider on its key.
//
// Inputs are checked against what they claim to be: a digest must have its algorithm's
// length, raw r and s must fit the curve's field, and code signing takes SHA-256 or a
// stronger digest only (MD5 and SHA-1 are refused there).
//
// Static only, no state: any thread may call them.
#pragma once

#include <list>
#include <string>
#include <vector>

#include <openssl/types.h>

#include "certs/CertStatusCodes.h"
#include "certs/CertificateTypes.h"

class COpenSSLDigestUtils
{
public:
    // The digest NID of a hash selector for a key type, or -1 (logged) for a selector the key
    // type does not allow, or an unknown key type.
    static int HashEnumToOpenSSLNid(eHashAlg hashAlg, eCertKeyType keyType);
    // The OpenSSL digest of a selector for a key type, or null (logged).
    static const EVP_MD* HashEnumToOpenSSLMD(eHashAlg hashAlg, eCertKeyType keyType);
    // The digest NID of an accepted certificate signature algorithm (RSA or ECDSA with SHA-1
    // or SHA-2); digestNid is 0 and the status CERTIFICATE_ERROR_UNEXPECTED otherwise.
    static long GetDigestNidFromSigAlgNid(int sigAlgNid, int& digestNid);
    // The digest of a certificate's signature algorithm.
    static long GetDigest(const X509* cert, const EVP_MD*& digest);
    // 0 when the certificate's signature digest is one of the allowed NIDs; otherwise
    // CERTIFICATE_ERROR_VERIFY_SIGNATURE_ALGORITHM_FAILED (also for an empty list).
    static long VerifyDigest(const X509* cert, std::list<int> allowedDigestNids);

    // The DER PKCS#1 DigestInfo of a digest (for selector 1, MD5+SHA-1, the 36 bytes
    // themselves). The digest must be as long as its algorithm's output.
    static long GetX509SIGFromHashInfo(unsigned long digestLength, const unsigned char* digest,
                                       eHashAlg hashAlg, std::vector<unsigned char>& out);
    // Replaces digest by the block of the RSA key's size that a raw private-key operation
    // signs: PKCS#1 v1.5 block type 1 over the DigestInfo, or PSS with a salt as long as the
    // digest. Any other padding type is refused (CERTIFICATE_ERROR_BAD_PARAMETER); a key
    // that is not RSA gives CERTIFICATE_ERROR_UNEXPECTED.
    static long AddRSAPaddingToDigest(std::vector<unsigned char>& digest, EVP_PKEY* key,
                                      eHashAlg hashAlg, eRSAPaddingType padding);
    // Cuts a digest to, or widens it with leading zeros to, the curve size of a 256-, 384- or
    // 521-bit key (32, 48, 64 bytes). The selector is not used.
    static long AdjustECDSADigest(std::vector<unsigned char>& digest, unsigned long keyBits,
                                  eHashAlg hashAlg);
    // Raw r || s (64, 96 or 132 bytes: two halves of a supported curve's field size) to the
    // DER ECDSA-Sig-Value.
    static long GetECDSASigFromRawSig(const std::vector<unsigned char>& raw,
                                      std::vector<unsigned char>& der);
    // DER ECDSA-Sig-Value to raw r || s for a 256-, 384- or 521-bit key, each right-aligned
    // in the field size. An r or s longer than the field, or negative, is refused with
    // CERTIFICATE_ERROR_INVALID_SIGNATURE.
    static long GetRawSigFromECDSASig(unsigned int keyBits, const std::vector<unsigned char>& der,
                                      std::vector<unsigned char>& raw);
    // Rewrites a PKCS#12 blob with the Microsoft CSP name attribute set on its key;
    // certificates encrypted with pbeWithSHAAnd3-KeyTripleDES-CBC.
    static long ChangeCSPName(unsigned long length, const unsigned char* p12,
                              const std::string& password, const std::string& providerName,
                              std::vector<unsigned char>& out);

    // Signs a digest with a private key, with exactly the padding asked for: RSA keys take
    // PKCS#1 v1.5, PSS (salt as long as the digest) or none (the digest is then a block of
    // the key's size); EC keys give a DER ECDSA signature and take no RSA padding but
    // "none" or PKCS#1 (ignored), never PSS. Anything else is refused with
    // CERTIFICATE_ERROR_BAD_PARAMETER rather than signed another way.
    static long SignDigest(EVP_PKEY* key, const std::vector<unsigned char>& digest,
                           eHashAlg hashAlg, eRSAPaddingType padding,
                           std::vector<unsigned char>& signature);

    // Digests accepted for code signing: SHA-256, SHA-384, SHA-512.
    static const std::list<int>& CodeSigningDigestNids();
    // A code-signing certificate must itself be signed with one of them.
    static long VerifyCodeSigningDigest(const X509* cert);
    // Checks a code signature (PKCS#1 v1.5 for RSA, DER for ECDSA) over data with the given
    // digest; MD5, SHA-1 and MD5+SHA-1 are refused with
    // CERTIFICATE_ERROR_HASH_ALGORITHM_NOT_SUPPORTED before anything is checked; a mismatch
    // gives CERTIFICATE_ERROR_SIGN_VERIFY_FAILED.
    static long VerifyCodeSignature(EVP_PKEY* key, const unsigned char* data, size_t dataLength,
                                    const unsigned char* signature, size_t signatureLength,
                                    eHashAlg hashAlg);
};
