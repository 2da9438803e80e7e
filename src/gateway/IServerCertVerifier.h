// Judges the gateway's certificate chain for the transport: trust, host name, validity,
// pins. The certificate layer's helper implements it; COpenSSLServerCertVerifier is the
// plain OpenSSL implementation the transport uses when its owner gives none. Called on the
// connect thread from inside a TLS handshake.
#pragma once

#include "certs/CertStatusCodes.h"

#include <cstdint>
#include <list>
#include <string>
#include <vector>

struct x509_store_ctx_st;

// Confirm-reason bits of a server-certificate verification.
namespace CertConfirmReason {
enum : uint32_t {
    NONE = 0,
    UNSPECIFIED = 0x1,
    NAME_MISMATCH = 0x2,
    EXPIRED = 0x4,
    NOT_YET_VALID = 0x8,
    UNTRUSTED_SOURCE = 0x10,
    WRONG_PURPOSE = 0x20,
    REVOKED = 0x40,
    MALFORMED = 0x80,
    NOT_FIPS_COMPLIANT = 0x100,
    INVALID_DATE = 0x200,
    DISTRUSTED = 0x400,
    NO_REVOCATION_INFO = 0x800,
    PIN_FAILED = 0x20000,
    OCSP_UNAVAILABLE = 0x40000,
    ISSUER_NOT_FOUND = 0x80000,
    OCSP_RESPONSE_UNTRUSTED = 0x100000,
    OCSP_RESPONDER_INVALID = 0x200000,
    OCSP_REQUEST_INVALID = 0x400000,
    OCSP_CANNOT_VALIDATE = 0x800000,
    // The user may be asked about these ...
    ASKABLE_MASK = 0xFC083F,
    // ... never about these.
    UNRECOVERABLE_MASK = 0x3F5C0,
};
}  // namespace CertConfirmReason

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
