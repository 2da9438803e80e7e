// The client certificate the transport presents when a gateway asks for one, seen through
// what a TLS handshake needs of it: the certificate and its chain, how its key signs, and
// the signature itself. The certificate layer's certificate objects implement it; tests use
// their own. Called on the connect thread from inside a TLS handshake.
#pragma once

#include "certs/CertificateTypes.h"
#include "common/SecureString.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
                                           eRSADigestFormat& format) const = 0;
    // Signs a digest. signature holds signatureLength bytes on entry; on success the length
    // becomes the signature's. A bad key password gives
    // CERTIFICATE_ERROR_BAD_PASSWORD.
    virtual long SignHash(const uint8_t* digest, size_t digestLength, uint8_t* signature,
                          size_t& signatureLength, eHashAlg hash,
                          eRSAPaddingType padding) = 0;
};
