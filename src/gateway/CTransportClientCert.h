// The attempt's client certificate as the transport presents it in a TLS handshake: the
// certificate object the connection manager chose (a CertObj over the certificate layer's
// CCertificate) seen through ITransportClientCert. The private key never leaves the
// certificate object: OpenSSL gets the public key with a signing method that comes back
// here, and CCertificate::SignHash makes each signature. The chain is built by the
// certificate helper of the object, over the stores the local policy leaves.
//
// Borrows the CertObj, which the connection manager keeps alive for the attempt; the
// gateway dialogue makes one of these per certificate it hands to its transport. Used on
// the connect thread, inside the handshake.
#pragma once

#include "gateway/ITransportClientCert.h"

class CertObj;

class CTransportClientCert : public ITransportClientCert
{
public:
    explicit CTransportClientCert(CertObj& cert);

    // Whether this presents that certificate object.
    bool Presents(const CertObj* cert) const { return cert == &m_cert; }

    long GetCertDER(std::vector<uint8_t>& der) const override;
    long GetCertChainDER(std::vector<std::vector<uint8_t>>& chain) const override;
    // Always false: the key signs through SignHash.
    bool GetPrivateKeyPEM(SecureString<std::string>& pem) const override;
    long GetClientSignCapabilities(std::string& sigalgs, bool& tls13Capable,
                                   eRSADigestFormat& format) const override;
    long SignHash(const uint8_t* digest, size_t digestLength, uint8_t* signature, size_t& signatureLength,
                  eHashAlg hash, eRSAPaddingType padding) override;

private:
    CertObj& m_cert;
};
