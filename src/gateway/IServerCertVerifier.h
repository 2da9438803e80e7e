// Judges the gateway's certificate chain for the transport: trust, host name, validity,
// pins. The certificate layer's helper implements it; COpenSSLServerCertVerifier is the
// plain OpenSSL implementation the transport uses when its owner gives none. Called on the
// connect thread from inside a TLS handshake.
#pragma once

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

// Status codes of the certificate layer (components 0x20 and 0x21) that the transport
// tells apart.
namespace CertStatus {
constexpr long NSS_LIBRARIES_NOT_FOUND = static_cast<long>(0xFE200012UL);
constexpr long NSS_INIT_FAILED = static_cast<long>(0xFE200013UL);
constexpr long NO_STORE = static_cast<long>(0xFE200014UL);
constexpr long PROVIDER_ERROR = static_cast<long>(0xFE21000AUL);
constexpr long SIGN_FAILED = static_cast<long>(0xFE21000DUL);
constexpr long VERIFY_REVOKED_ASKUSER = static_cast<long>(0xFE210010UL);
constexpr long VERIFY_CHAIN_POLICY_FAILED_ASKUSER = static_cast<long>(0xFE210012UL);
constexpr long VERIFY_NAME_FAILED = static_cast<long>(0xFE210013UL);
constexpr long VERIFY_KEYUSAGE_FAILED = static_cast<long>(0xFE210014UL);
constexpr long VERIFY_KEYUSAGE_NOT_FOUND = static_cast<long>(0xFE210015UL);
constexpr long VERIFY_ENHKEYUSAGE_FAILED = static_cast<long>(0xFE210016UL);
constexpr long VERIFY_ENHKEYUSAGE_NOT_FOUND = static_cast<long>(0xFE210017UL);
constexpr long BAD_PASSWORD = static_cast<long>(0xFE21001CUL);
constexpr long NOT_FIPS_COMPLIANT = static_cast<long>(0xFE21001EUL);
constexpr long UNTRUSTED_CERT_DISALLOWED = static_cast<long>(0xFE21001FUL);
constexpr long SECURITY_THREAT_DETECTED = static_cast<long>(0xFE210020UL);
constexpr long VERIFY_POLICY_FAILED = static_cast<long>(0xFE210027UL);
constexpr long VERIFY_SERVERCERT_FAILED = static_cast<long>(0xFE210028UL);
constexpr long VERIFY_SERVERCERT_FAILED_ASKUSER = static_cast<long>(0xFE210029UL);
constexpr long USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE = static_cast<long>(0xFE21002BUL);
constexpr long VERIFY_CERT_PIN_CHECK_FAILED = static_cast<long>(0xFE210039UL);
constexpr long VERIFY_OCSP_FIRST_ASKUSER = static_cast<long>(0xFE21003AUL);
constexpr long VERIFY_OCSP_LAST_ASKUSER = static_cast<long>(0xFE210040UL);

// A failed verification after which the user may still be asked.
bool IsAskable(long status);
}  // namespace CertStatus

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
