// The transport's own judge of a gateway certificate chain, used until the certificate
// layer's helper takes over: OpenSSL chain verification against a CA file (or the system's
// trusted certificates), the host-name check, validity dates and public-key pins, turned
// into the confirm-reason bits and certificate status codes the transport decides on.
// Stateless apart from its CA file; called on the connect thread inside a handshake.
#pragma once

#include "gateway/IServerCertVerifier.h"

#include <string>

class COpenSSLServerCertVerifier : public IServerCertVerifier
{
public:
    // caFile: PEM file of the trusted certificates; empty for the system's default ones.
    explicit COpenSSLServerCertVerifier(std::string caFile = {});

    long VerifyServerCertificate(x509_store_ctx_st* storeCtx, const std::string& host,
                                 const std::list<std::string>& pins, std::string& thumbprint,
                                 uint32_t& reasons) override;

    // Base64 of the SHA-256 digest of a certificate's SubjectPublicKeyInfo (DER): the form
    // of a public-key pin.
    static std::string PinOf(const std::vector<uint8_t>& certDER);

private:
    std::string m_caFile;
};
