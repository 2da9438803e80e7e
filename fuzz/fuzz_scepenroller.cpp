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
#include "enroll/ScepCaSide.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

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

// An enroller that knows the CA and has sent its certificate request (state 3); target is
// that request's request target.
std::unique_ptr<CCertSCEPEnroller> enrollerFuzzWaiting(X509* caCert, const std::string& caSha256, const char* cn,
                                                       std::string& target)
{
    auto enroller = std::make_unique<CCertSCEPEnroller>();
    if (enroller->Initialize(kEnrollerFuzzUrl) != 0) return nullptr;
    enroller->SetCAFingerprint(caSha256);
    enroller->SetChallengePW("fuzz");
    if (enroller->AddDistNameAttribute("CN", cn) != 0) return nullptr;
    int32_t retry = 0;
    const std::string body = enrollerFuzzDer(caCert);
    if (enroller->GetRequestData(target) != 0 ||
        enroller->ProcessResponse(reinterpret_cast<const unsigned char*>(body.data()),
                                  static_cast<uint32_t>(body.size()),
                                  "HTTP/1.0 200 OK\r\nContent-Type: application/x-x509-ca-cert\r\n\r\n", retry) != 0 ||
        enroller->GetRequestData(target) != 0) {
        return nullptr;
    }
    return enroller;
}

std::unique_ptr<CCertSCEPEnroller> enrollerFuzzWaiting(const EnrollerFuzzCA& ca)
{
    std::string target;
    return enrollerFuzzWaiting(ca.cert.get(), ca.sha256, "fuzz", target);
}

// The CA the harness plays: its key is made when the target starts.
struct IssuingFuzzCA
{
    EvpPkeyPtr key;
    X509Ptr cert;
    std::string sha256;

    IssuingFuzzCA()
    {
        key = rsa_keypair_new(2048);
        cert = sceptest::SelfSignedCa(key.get(), "/O=Fuzz/CN=Issuing CA", 86400L * 3650);
        if (cert) sha256 = scep_cert_fingerprint(cert.get(), SCEP_HASH_SHA256);
    }
};

// An enroller of the issuing CA that has sent its PKCSReq, and that request as the CA read it.
struct IssuingRound
{
    std::unique_ptr<CCertSCEPEnroller> enroller;
    sceptest::PkiMessage request;
    X509ReqPtr p10;
};

std::unique_ptr<IssuingRound> issuingRoundNew(const IssuingFuzzCA& ca)
{
    auto round = std::make_unique<IssuingRound>();
    std::string target;
    round->enroller = enrollerFuzzWaiting(ca.cert.get(), ca.sha256, "fuzz issued", target);
    if (!round->enroller) return nullptr;
    const std::vector<unsigned char> der =
        sceptest::Base64Decode(sceptest::PercentDecode(sceptest::QueryValue(target, "message")));
    if (!sceptest::ReadPkiMessage(der, ca.cert.get(), ca.key.get(), round->request) ||
        round->request.messageType != SCEP_MSG_PKCSREQ)
        return nullptr;
    const unsigned char* p = round->request.payload.data();
    round->p10.reset(d2i_X509_REQ(nullptr, &p, static_cast<long>(round->request.payload.size())));
    return round->p10 ? std::move(round) : nullptr;
}

// Extensions of the issued certificate the input picks (row 0: none).
struct IssuedExtensions
{
    const char* keyUsage;
    const char* extKeyUsage;
    const char* basicConstraints;
    const char* subjectAltName;
};
constexpr IssuedExtensions kIssuedExtensions[] = {
    {nullptr, nullptr, nullptr, nullptr},
    {"critical,digitalSignature,keyEncipherment", "clientAuth", "CA:FALSE", nullptr},
    {"keyCertSign", nullptr, "critical,CA:TRUE", nullptr},
    {"nonRepudiation", "serverAuth,emailProtection", nullptr, "DNS:fuzz.example,IP:127.0.0.1"},
};

// The input's steering bytes: [flags, validity, extensions, flip offset (2), flip mask], then
// the PKCS#12 password.
constexpr size_t kIssuingSteerBytes = 6;

// The CertRep the issuing CA answers the round's request with, as the input steers it.
std::string issuingCertRep(const IssuingFuzzCA& ca, const IssuingRound& round, const uint8_t* steer)
{
    const uint8_t flags = steer[0];
    int status = SCEP_PKISTATUS_SUCCESS;
    if ((flags & 0xC0) == 0x80) status = SCEP_PKISTATUS_PENDING;
    if ((flags & 0xC0) == 0xC0) status = SCEP_PKISTATUS_FAILURE;
    std::vector<unsigned char> envelope = {0x30, 0x00};
    if (status == SCEP_PKISTATUS_SUCCESS) {
        const IssuedExtensions& row = kIssuedExtensions[steer[2] % std::size(kIssuedExtensions)];
        ConfPtr conf;
        if (row.keyUsage || row.extKeyUsage || row.basicConstraints || row.subjectAltName)
            conf = create_ext_nconf("issued", row.keyUsage, row.extKeyUsage, row.basicConstraints, nullptr,
                                    row.subjectAltName);
        // Issued for the requested key, or (bit 0) for the CA's own.
        EVP_PKEY* key = (flags & 0x01) ? ca.key.get() : X509_REQ_get0_pubkey(round.p10.get());
        const long seconds = (static_cast<long>(steer[1]) - 8) * 86400L;  // below 8: already expired
        X509Ptr issued = sceptest::IssueBy(ca.cert.get(), ca.key.get(), key, X509_REQ_get_subject_name(round.p10.get()),
                                           1000 + steer[1], seconds, conf.get(), conf ? "issued" : nullptr);
        if (!issued) return {};
        std::vector<X509*> carried;
        if (!(flags & 0x02)) carried.push_back(issued.get());
        if (flags & 0x04) carried.push_back(ca.cert.get());
        const std::vector<unsigned char> inner = sceptest::CertsOnly(carried);
        const EVP_CIPHER* cipher = (flags & 0x08) ? EVP_aes_128_cbc() : EVP_des_ede3_cbc();
        envelope = inner_pkcs7_encrypt(inner.data(), inner.size(), round.request.requester, cipher);
    }
    scep_nonce_t recipient = round.request.senderNonce;
    if ((flags & 0x10) && !recipient.data.empty()) recipient.data[0] ^= 0x01;
    std::string transactionId = round.request.transactionId;
    if ((flags & 0x20) && !transactionId.empty()) transactionId.pop_back();
    std::unique_ptr<scep_nonce_t> sender = scep_nonce_create(16, nullptr);
    std::vector<unsigned char> certRep;
    if (pkcs7_wrap_data(envelope.data(), envelope.size(), sender.get(), &recipient, status, 0, EVP_sha256(),
                        ca.cert.get(), ca.key.get(), &transactionId, nullptr, SCEP_MSG_CERTREP,
                        certRep) != SCEP_RESULT_SUCCESS ||
        certRep.empty())
        return {};
    const size_t flipAt = (static_cast<size_t>(steer[3]) << 8 | steer[4]) % certRep.size();
    certRep[flipAt] ^= steer[5];
    return std::string(certRep.begin(), certRep.end());
}

// The issuing branch: a CertRep made now for the round's request, then the PKCS#12.
void issuingFuzzOne(const IssuingFuzzCA& ca, std::unique_ptr<IssuingRound>& round, const uint8_t* data, size_t size)
{
    if (size < kIssuingSteerBytes) return;
    CCertSCEPEnroller& enroller = *round->enroller;
    const SecureString<std::string> password(std::string(reinterpret_cast<const char*>(data) + kIssuingSteerBytes,
                                                         size - kIssuingSteerBytes));
    std::vector<unsigned char> p12;
    // Before issuance there is no certificate to package with the key.
    if (enroller.GetPKCS12(password, p12) == 0 || !p12.empty()) __builtin_trap();

    const std::string body = issuingCertRep(ca, *round, data);
    if (body.empty()) std::abort();
    int32_t retry = 7;
    const long rc = enroller.ProcessResponse(reinterpret_cast<const unsigned char*>(body.data()),
                                             static_cast<uint32_t>(body.size()),
                                             "HTTP/1.0 200 OK\r\nContent-Type: application/x-pki-message\r\n\r\n",
                                             retry);
    if (rc != 0 || enroller.GetState() != CCertSCEPEnroller::STATE_ISSUED) {
        if (enroller.GetState() != CCertSCEPEnroller::STATE_CERT_REQUEST_SENT) round = issuingRoundNew(ca);
        return;
    }
    X509* issued = enroller.GetIssuedCertificate();
    if (issued == nullptr || scep_verify_cert(ca.cert.get(), issued) != SCEP_RESULT_SUCCESS) __builtin_trap();
    if (enroller.GetPKCS12(password, p12) != 0 || p12.empty()) __builtin_trap();
    const unsigned char* p = p12.data();
    Pkcs12Ptr opened(d2i_PKCS12(nullptr, &p, static_cast<long>(p12.size())));
    EVP_PKEY* rawKey = nullptr;
    X509* rawCert = nullptr;
    STACK_OF(X509)* rawCas = nullptr;
    if (!opened || PKCS12_parse(opened.get(), password.c_str(), &rawKey, &rawCert, &rawCas) != 1) __builtin_trap();
    EvpPkeyPtr key(rawKey);
    X509Ptr cert(rawCert);
    X509StackPtr cas(rawCas);
    if (!key || !cert || X509_cmp(cert.get(), issued) != 0 ||
        EVP_PKEY_eq(key.get(), X509_REQ_get0_pubkey(round->p10.get())) != 1 ||
        X509_check_private_key(cert.get(), key.get()) != 1)
        __builtin_trap();
    // The CA certificates travel along.
    bool caCarried = false;
    for (int i = 0; cas && i < sk_X509_num(cas.get()); ++i)
        caCarried = caCarried || X509_cmp(sk_X509_value(cas.get(), i), ca.cert.get()) == 0;
    if (!caCarried) __builtin_trap();
    round = issuingRoundNew(ca);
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
    if (data[0] & 4) {
        static const IssuingFuzzCA issuingCa;
        static std::unique_ptr<IssuingRound> round = issuingRoundNew(issuingCa);
        if (!round) std::abort();
        issuingFuzzOne(issuingCa, round, data + 1, size - 1);
        if (!round) std::abort();
        ERR_clear_error();
        return 0;
    }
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
