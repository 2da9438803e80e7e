// Judges the gateway's certificate chain for the transport: trust, host name, validity,
// pins. The certificate layer's helper implements it; COpenSSLServerCertVerifier is the
// plain OpenSSL implementation the transport uses when its owner gives none. Called on the
// connect thread from inside a TLS handshake.
#pragma once

#include "certs/CertConfirmReason.h"
#include "certs/CertStatusCodes.h"

#include <cstdint>
#include <list>
#include <string>
#include <vector>

struct x509_store_ctx_st;

// A failed verification after which the user may still be asked.
bool IsAskableVerifyStatus(long status);

class IServerCertVerifier
{
public:
    virtual ~IServerCertVerifier() = default;

    // Verifies the chain the gateway presented (storeCtx: OpenSSL's store context of the
    // handshake, leaf and untrusted chain) for host. thumbprint receives the leaf's SHA-1
    // thumbprint (hex), reasons the confirm-reason bits. 0 with no reasons: trusted. An
    // askable status or 0 with reasons: the user may be asked. Any other status: refused.
    virtual long VerifyServerCertificate(x509_store_ctx_st* storeCtx, const std::string& host,
                                         const std::list<std::string>& pins,
                                         std::string& thumbprint, uint32_t& reasons) = 0;
};
