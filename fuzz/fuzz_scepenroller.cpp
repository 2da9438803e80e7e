// Fuzz target for the enroller's reply processing: the input is the CA's answer (HTTP head
// and body, cut at the first empty line) handed to CCertSCEPEnroller::ProcessResponse. Its
// first byte picks the answer's place: even, the GetCACert answer of a new enrollment, whose
// CA certificate must then pass the fingerprint and trust-anchor check; odd, the answer to a
// certificate request already sent. A CA certificate only passes when it is the pinned one,
// and a certificate is only issued when the pinned CA signed the answer.
#include "enroll/CCertSCEPEnroller.h"
#include "enroll/ScepBundle.h"
#include "enroll/ScepCerts.h"
#include "enroll/ScepCommon.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr const char* kEnrollerFuzzUrl = "http://127.0.0.1:9/scep";

struct EnrollerFuzzCA
{
    EvpPkeyPtr key;
    X509Ptr cert;
    std::string sha256;
    std::string pem;

    EnrollerFuzzCA()
    {
        if (scep_init() != SCEP_RESULT_SUCCESS) return;
        key = rsa_keypair_new(2048);
        ConfPtr conf = create_ext_nconf("ca", "keyCertSign,cRLSign,digitalSignature,keyEncipherment", nullptr,
                                        "CA:TRUE", nullptr, nullptr);
        Asn1StringPtr serial = scep_x509_int_create(1);
        X509NamePtr name = scep_x509_name_create("/O=Fuzz/CN=Enroller CA");
        if (!key || !conf || !serial || !name) return;
        cert = scep_x509_selfsigned_create(serial.get(), name.get(), key.get(), 86400L * 3650, SCEP_HASH_SHA256,
                                           conf.get(), "ca");
        if (!cert) return;
        sha256 = scep_cert_fingerprint(cert.get(), SCEP_HASH_SHA256);
        BioPtr bio(BIO_new(BIO_s_mem()));
        char* data = nullptr;
        if (!bio || PEM_write_bio_X509(bio.get(), cert.get()) != 1) return;
        const long length = BIO_get_mem_data(bio.get(), &data);
        pem.assign(data, static_cast<size_t>(length));
    }
};

std::string enrollerFuzzDer(X509* cert)
{
    std::string der(static_cast<size_t>(i2d_X509(cert, nullptr)), '\0');
    unsigned char* p = reinterpret_cast<unsigned char*>(der.data());
    i2d_X509(cert, &p);
    return der;
}

// An enroller that knows the CA and has sent its certificate request (state 3).
std::unique_ptr<CCertSCEPEnroller> enrollerFuzzWaiting(const EnrollerFuzzCA& ca)
{
    auto enroller = std::make_unique<CCertSCEPEnroller>();
    if (enroller->Initialize(kEnrollerFuzzUrl) != 0) return nullptr;
    enroller->SetCAFingerprint(ca.sha256);
    enroller->SetChallengePW("fuzz");
    if (enroller->AddDistNameAttribute("CN", "fuzz") != 0) return nullptr;
    std::string target;
    int32_t retry = 0;
    const std::string body = enrollerFuzzDer(ca.cert.get());
    if (enroller->GetRequestData(target) != 0 ||
        enroller->ProcessResponse(reinterpret_cast<const unsigned char*>(body.data()),
                                  static_cast<uint32_t>(body.size()),
                                  "HTTP/1.0 200 OK\r\nContent-Type: application/x-x509-ca-cert\r\n\r\n", retry) != 0 ||
        enroller->GetRequestData(target) != 0) {
        return nullptr;
    }
    return enroller;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const EnrollerFuzzCA ca;
    if (!ca.cert) std::abort();
    static std::unique_ptr<CCertSCEPEnroller> waiting = enrollerFuzzWaiting(ca);
    if (!waiting) std::abort();
    if (size == 0) return 0;
    ERR_clear_error();
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t split = input.find("\r\n\r\n");
    const std::string header = split == std::string::npos ? input : input.substr(0, split + 4);
    const std::string body = split == std::string::npos ? std::string() : input.substr(split + 4);
    const auto* bytes = reinterpret_cast<const unsigned char*>(body.data());
    int32_t retry = 7;

    if ((data[0] & 1) == 0) {
        CCertSCEPEnroller fresh;
        if (fresh.Initialize(kEnrollerFuzzUrl) != 0) std::abort();
        // Pinned by fingerprint, or by a trust anchor.
        if (data[0] & 2) {
            fresh.SetCATrustAnchors(ca.pem);
        } else {
            fresh.SetCAFingerprint(ca.sha256);
        }
        std::string target;
        if (fresh.GetRequestData(target) != 0) std::abort();
        const long rc = fresh.ProcessResponse(bytes, static_cast<uint32_t>(body.size()), header, retry);
        if (rc == 0) {
            X509* taken = scep_cacert_get(fresh.GetCABundle());
            if (taken == nullptr || X509_cmp(taken, ca.cert.get()) != 0 || retry != 0 ||
                fresh.GetState() != CCertSCEPEnroller::STATE_CACERT_KNOWN)
                __builtin_trap();
        }
    } else {
        const long rc = waiting->ProcessResponse(bytes, static_cast<uint32_t>(body.size()), header, retry);
        if (rc == 0 && waiting->GetState() == CCertSCEPEnroller::STATE_ISSUED) {
            X509* issued = waiting->GetIssuedCertificate();
            if (issued == nullptr || scep_verify_cert(ca.cert.get(), issued) != SCEP_RESULT_SUCCESS) __builtin_trap();
        }
        if (waiting->GetState() != CCertSCEPEnroller::STATE_CERT_REQUEST_SENT) waiting = enrollerFuzzWaiting(ca);
    }
    ERR_clear_error();
    return 0;
}
