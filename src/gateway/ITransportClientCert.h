// The client certificate the transport presents when a gateway asks for one, seen through
// what a TLS handshake needs of it: the certificate and its chain, how its key signs, and
// the signature itself. The certificate layer's certificate objects implement it; tests use
// their own. Called on the connect thread from inside a TLS handshake.
#pragma once

#include "common/SecureString.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Hash selector of a signature request (values as the certificate layer numbers them).
enum eTransportHashAlg : uint32_t {
    TRANSPORT_HASH_NONE = 0,
    TRANSPORT_HASH_MD5_SHA1 = 1,
    TRANSPORT_HASH_MD5 = 2,
    TRANSPORT_HASH_SHA1 = 3,
    TRANSPORT_HASH_SHA256 = 4,
    TRANSPORT_HASH_SHA384 = 5,
    TRANSPORT_HASH_SHA512 = 6,
};

// How the key wants an RSA digest: 1 as a bare digest with PKCS#1 padding applied by the
// key's owner, 2 already padded by the caller (raw RSA).
enum eTransportDigestFormat : uint32_t {
    TRANSPORT_DIGEST_FORMAT_NONE = 0,
    TRANSPORT_DIGEST_FORMAT_PKCS1 = 1,
    TRANSPORT_DIGEST_FORMAT_RAW = 2,
};

// Padding of a signature request: 0 none (EC, or a pre-padded RSA digest), 1 PKCS#1 v1.5,
// 2 PSS.
enum eTransportPadding : uint32_t {
    TRANSPORT_PADDING_NONE = 0,
    TRANSPORT_PADDING_PKCS1 = 1,
    TRANSPORT_PADDING_PSS = 2,
};

class ITransportClientCert
{
public:
    virtual ~ITransportClientCert() = default;

    // The certificate in DER form.
    virtual long GetCertDER(std::vector<uint8_t>& der) const = 0;
    // The certificates from the client certificate towards its root, the client certificate
    // first, each in DER form; may hold the client certificate alone.
    virtual long GetCertChainDER(std::vector<std::vector<uint8_t>>& chain) const = 0;
    // The private key as PEM when the key may be handed to OpenSSL; false when the key stays
    // with its owner and signs through SignHash.
    virtual bool GetPrivateKeyPEM(SecureString<std::string>& pem) const = 0;
    // The signature algorithms the key can produce (OpenSSL list syntax), whether it can
    // sign for TLS 1.3 (PSS or ECDSA), and the digest form SignHash expects.
    virtual long GetClientSignCapabilities(std::string& sigalgs, bool& tls13Capable,
                                           eTransportDigestFormat& format) const = 0;
    // Signs a digest. signature holds signatureLength bytes on entry; on success the length
    // becomes the signature's. A bad key password gives CertStatus::BAD_PASSWORD.
    virtual long SignHash(const uint8_t* digest, size_t digestLength, uint8_t* signature,
                          size_t& signatureLength, eTransportHashAlg hash,
                          eTransportPadding padding) = 0;
};
