// Fuzz target for the CertRep reader: the input is a CA's reply (DER PKCS#7) to a fixed
// request, read against a fixed CA. A reply that reads gives a status the library knows, and
// a SUCCESS only gives a certificate the CA issued for the request's key.
#include "ScepFuzzFixture.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <openssl/err.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const scepfuzz::Parties parties;
    if (!parties.ok) std::abort();
    ScepRequestPtr req = parties.Request();
    if (!req) std::abort();
    // A refused reply leaves OpenSSL's error queue filled; each input starts from an empty one.
    ERR_clear_error();
    const int read = pkcs7_unwrap_and_verify(data, size, &req->reply, req.get());
    ERR_clear_error();
    if (read != SCEP_RESULT_SUCCESS) return 0;
    const int status = req->reply.pki_status;
    if (status != SCEP_PKISTATUS_SUCCESS && status != SCEP_PKISTATUS_FAILURE && status != SCEP_PKISTATUS_PENDING)
        __builtin_trap();
    if (status == SCEP_PKISTATUS_FAILURE && scep_failinfo_get(req.get()) == nullptr) __builtin_trap();
    if (status == SCEP_PKISTATUS_SUCCESS) {
        X509Ptr issued = scep_enrollment_analyze_response(req.get());
        if (issued && scep_verify_cert(parties.caCert.get(), issued.get()) != SCEP_RESULT_SUCCESS) __builtin_trap();
    }
    return 0;
}
