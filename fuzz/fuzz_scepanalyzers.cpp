// Fuzz target for the SCEP library's reply analysers: the input is read as a whole HTTP
// reply by the GetNextCACert analyser (against a fixed current CA) and the GetCRL analyser,
// and its bytes as the decrypted content of a GetCert reply by the GetCert analyser. A new
// CA bundle is only made from a reply the current CA signed; GetCert only hands out the
// certificate of the serial number asked for.
#include "ScepFuzzFixture.h"

#include "enroll/ScepOperations.h"
#include "enroll/ScepTransport.h"

#include <openssl/err.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const scepfuzz::Parties parties;
    if (!parties.ok) std::abort();
    ERR_clear_error();
    const char* text = reinterpret_cast<const char*>(data);

    http_reply_t next;
    next.raw.assign(text, text + size);
    ScepBundlePtr rollover = scep_GetNextCaCert_analyze_response(parties.bundle.get(), &next);
    if (rollover && scep_cert_bundle_sk(rollover.get()) == nullptr) __builtin_trap();

    http_reply_t crl;
    crl.raw.assign(text, text + size);
    X509CrlPtr list = scep_GetCRL_light_analyze_response(&crl);
    if (list && crl.kind != SCEP_MIME_PKIX_CRL) __builtin_trap();

    constexpr int64_t kAskedSerial = 0x5CE9;
    ScepRequestPtr req = parties.Request();
    if (!req) std::abort();
    req->message_type = SCEP_MSG_GETCERT;
    req->serial = kAskedSerial;
    const unsigned char* p = data;
    req->reply.content.reset(size != 0 ? d2i_PKCS7(nullptr, &p, static_cast<long>(size)) : nullptr);
    X509Ptr found = scep_GetCert_analyze_response(req.get());
    if (found && ASN1_INTEGER_get(X509_get0_serialNumber(found.get())) != kAskedSerial) __builtin_trap();
    ERR_clear_error();
    return 0;
}
