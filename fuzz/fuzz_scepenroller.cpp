// Fuzz target for the enroller's reply processing: the input is the CA's answer (HTTP head
// and body, cut at the first empty line) handed to CCertSCEPEnroller::ProcessResponse. Its
// first byte picks the answer's place: even, the GetCACert answer of a new enrollment, whose
// CA certificate must then pass the fingerprint and trust-anchor check; odd, the answer to a
// certificate request already sent. A CA certificate only passes when it is the pinned one,
// and a certificate is only issued when the pinned CA signed the answer. The CA is fixed, so
// that the seeds' GetCACert answers pass the pin.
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

// The CA's self-signed certificate (CA:TRUE, valid for a century), made once with the openssl
// command line for fuzzing only; its key was thrown away. Fixed, so that the seeds' GetCACert
// answers carry the pinned certificate and reach the success path.
constexpr const char* kEnrollerFuzzCaCertPem =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIDBjCCAe6gAwIBAgIBATANBgkqhkiG9w0BAQsFADAlMQ0wCwYDVQQKDARGdXp6\n"
    "MRQwEgYDVQQDDAtFbnJvbGxlciBDQTAgFw0yNjEyMTcwMzQ2MjRaGA8yMTI2MTEy\n"
    "MzAzNDYyNFowJTENMAsGA1UECgwERnV6ejEUMBIGA1UEAwwLRW5yb2xsZXIgQ0Ew\n"
    "ggEiMA0GCSqGSIb3DQEBAQUAA4IBDwAwggEKAoIBAQDe4wEzHRKd8hoTmrfUhrFb\n"
    "ZOx/c7ew3QZFTs0fs7KtxrZVwRkSdk6gOwRygt/q2ZiOIget7kNc+Qr6UyD84ddw\n"
    "m5OnQxfftobKw0iX9SkDXnBQESt92wht6noDXwvUktG+oRGzutkd7dNf1dDcdPDt\n"
    "NjAQyx3UtXl5ls5mJmUhwx7Ye+2kclvEPVHUGhfMn74kxRWCK7PzBVzQZtkoraJ0\n"
    "d5GZ7s0eK84DASTvuX6H+/Juz9sbtRa6PNeki2H1NGRNo7fS9Nc2qYHjRWZ5mhU8\n"
    "w8tbqAOCoLrTOAlUrfgGxl3so116udcS3quisQyCJZhMmEe4yCdS8oE7psEo8p1z\n"
    "AgMBAAGjPzA9MA8GA1UdEwEB/wQFMAMBAf8wCwYDVR0PBAQDAgGmMB0GA1UdDgQW\n"
    "BBQkvyI0rPnJ+PlVynpzBZo6BWiVOTANBgkqhkiG9w0BAQsFAAOCAQEANDuxAiem\n"
    "allcC0Lbhk5nYZqdTJbHZhm/O4Yki+GhTnm9TyuGrkR9q+DZlNKDT6OhAI8dWJye\n"
    "6OrDMaKKP7B0qK3N2j8hQJkghOgTywX0WEYNiqYg34RM0FPrhSzI7e4Mo+iU/7/l\n"
    "JvpBZDzwIpPyrLuGq2nOyc9IyDBg1nvcXOgATW+ZL0OjIqv8Eog0dE702/F0d/vq\n"
    "XAkIwpPIhz6WaUFPUN3O8omDqqZwJ86vFXWUpqRjcznw4EtUGUIXpHcbddDQAv+S\n"
    "juqay82rvShOocJV5l+gUEUvFyqFYP63CRHE20H38VlizahXLlOCtUunAAGpedmE\n"
    "L+XadX9lIm5ZUg==\n"
    "-----END CERTIFICATE-----\n";

struct EnrollerFuzzCA
{
    X509Ptr cert;
    std::string sha256;
    std::string pem = kEnrollerFuzzCaCertPem;

    EnrollerFuzzCA()
    {
        if (scep_init() != SCEP_RESULT_SUCCESS) return;
        BioPtr certBio(BIO_new_mem_buf(kEnrollerFuzzCaCertPem, -1));
        if (certBio) cert.reset(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
        if (!cert) return;
        sha256 = scep_cert_fingerprint(cert.get(), SCEP_HASH_SHA256);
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
