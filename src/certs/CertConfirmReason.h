// Confirm-reason bits: the 32-bit mask in which every certificate store reports why a
// server certificate failed verification. The stores OR them together; CCertStore turns
// them into texts and status codes. Plain constants; any thread.
#pragma once

#include <cstdint>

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
    SIGNATURE_ALGORITHM = 0x1000,
    KEY_TOO_SHORT = 0x2000,
    SIGNATURE_CHECK = 0x4000,
    NAME_CHECK = 0x8000,
    POLICY_CHECK = 0x10000,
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
    // The bits a FIPS-compliance check sets.
    FIPS_MASK = NOT_FIPS_COMPLIANT | SIGNATURE_ALGORITHM | KEY_TOO_SHORT,
};
}  // namespace CertConfirmReason
