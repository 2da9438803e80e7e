// Fuzz target: the transport's own OpenSSL judge of a gateway's certificate chain, with
// public-key pins, against a fixed trust store of one root made here. The input is the host
// name, the separator line, the pins (one per line), then the chain the gateway presents,
// leaf first: one part per certificate, DER or PEM (a PEM part may hold several). The
// seeds' chains come from that root (through an intermediate or directly) or from a root of
// the same name that the store does not hold.
// A chain is accepted (status 0, no reasons) only when it verifies to the store's root on
// its own, names the host, carries the leaf's SHA-1 thumbprint and, with pins, holds a
// certificate whose key is pinned; a status is 0 exactly when no reason is given.
#include "FuzzOpenSslErrors.h"
#include "FuzzSplit.h"
#include "FuzzTempFolder.h"

#include "certs/CertConfirmReason.h"
#include "gateway/COpenSSLServerCertVerifier.h"
#include "net/CIPAddr.h"
#include "platform/OpenSSLPtr.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <list>
#include <string>
#include <vector>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace {

// The one root of the store (EC P-256, valid for a century).
constexpr const char* kFuzzTrustRoot =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBmzCCAUGgAwIBAgIUWpROL1VE1apNt/bLp+FjWuDFqsgwCgYIKoZIzj0EAwIw\n"
    "GjEYMBYGA1UEAwwPRnV6eiBUcnVzdCBSb290MCAXDTI2MTIxNjIyNDkwMloYDzIx\n"
    "MjYxMTIyMjI0OTAyWjAaMRgwFgYDVQQDDA9GdXp6IFRydXN0IFJvb3QwWTATBgcq\n"
    "hkjOPQIBBggqhkjOPQMBBwNCAATWZKYifhzwH/Dq4rc592njCObLWnM2j1IyEVTX\n"
    "51CAUAW0N5JtdczTuPv8dlHD8Kj8K25ymdCaby80p2ipeCIJo2MwYTAdBgNVHQ4E\n"
    "FgQUkNqJf/jjXUG2m+H/SOCR6CKsDLswHwYDVR0jBBgwFoAUkNqJf/jjXUG2m+H/\n"
    "SOCR6CKsDLswDwYDVR0TAQH/BAUwAwEB/zAOBgNVHQ8BAf8EBAMCAQYwCgYIKoZI\n"
    "zj0EAwIDSAAwRQIhAINYmrLj3I7MX4Y8FsuOoXbg+d/2hXhhraNMa2W2/VRTAiAS\n"
    "jRZSykyKQu0Rmk80DeXvFYkTiHjYY8gSdBjnlnT4BQ==\n"
    "-----END CERTIFICATE-----\n";

struct FuzzTrust
{
    std::string caFile;
    X509Ptr root;
};

const FuzzTrust& fuzzTrust()
{
    static const FuzzTrust trust = [] {
        FuzzTrust made;
        made.caFile = fuzzMakeTempFolder("opensslverifier") + "/ca.pem";
        std::ofstream(made.caFile, std::ios::binary | std::ios::trunc) << kFuzzTrustRoot;
        const BioPtr bio(BIO_new_mem_buf(kFuzzTrustRoot, -1));
        made.root.reset(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
        if (!made.root) std::abort();
        return made;
    }();
    return trust;
}

// The certificates of one part: PEM blocks when it starts as PEM, else one DER certificate.
void fuzzCertificatesOf(std::string_view part, std::vector<X509Ptr>& out)
{
    if (part.substr(0, 11) == "-----BEGIN ") {
        const BioPtr bio(BIO_new_mem_buf(part.data(), static_cast<int>(part.size())));
        while (bio) {
            X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
            if (!cert) break;
            out.push_back(std::move(cert));
        }
        return;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(part.data());
    X509Ptr cert(part.empty() ? nullptr : d2i_X509(nullptr, &p, static_cast<long>(part.size())));
    if (cert) out.push_back(std::move(cert));
}

std::vector<uint8_t> fuzzDerOf(X509* cert)
{
    std::vector<uint8_t> der;
    const int length = i2d_X509(cert, nullptr);
    if (length > 0) {
        der.resize(static_cast<size_t>(length));
        unsigned char* out = der.data();
        i2d_X509(cert, &out);
    }
    return der;
}

// The chain on its own to the store's root, as the gateway's certificate must verify: the
// verified chain, or none.
bool fuzzVerifiesAlone(X509* leaf, STACK_OF(X509)* untrusted, std::vector<X509*>& chain)
{
    const X509StorePtr store(X509_STORE_new());
    const X509StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!store || !ctx || X509_STORE_add_cert(store.get(), fuzzTrust().root.get()) != 1 ||
        X509_STORE_CTX_init(ctx.get(), store.get(), leaf, untrusted) != 1) {
        return false;
    }
    X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER);
    if (X509_verify_cert(ctx.get()) != 1) {
        return false;
    }
    STACK_OF(X509)* verified = X509_STORE_CTX_get0_chain(ctx.get());
    const int count = verified != nullptr ? sk_X509_num(verified) : 0;
    if (count == 0 || X509_cmp(sk_X509_value(verified, count - 1), fuzzTrust().root.get()) != 0) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        chain.push_back(sk_X509_value(verified, i));
    }
    return true;
}

std::string fuzzSha1Hex(X509* cert)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    std::string hex;
    if (X509_digest(cert, EVP_sha1(), digest, &length) == 1) {
        static const char digits[] = "0123456789ABCDEF";
        for (unsigned int i = 0; i < length; ++i) {
            hex += digits[digest[i] >> 4];
            hex += digits[digest[i] & 0xF];
        }
    }
    return hex;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const FuzzClearOpenSslErrors clearErrors;
    const std::vector<std::string_view> parts = fuzzSplitInput(data, size, 8);
    if (parts.size() < 3) {
        return 0;
    }
    const std::string host(parts[0]);
    std::list<std::string> pins;
    for (std::string_view rest = parts[1]; !rest.empty();) {
        const size_t end = rest.find('\n');
        if (end != 0) pins.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    std::vector<X509Ptr> certs;
    for (size_t i = 2; i < parts.size(); ++i) {
        fuzzCertificatesOf(parts[i], certs);
    }
    if (certs.empty()) {
        return 0;
    }
    // The handshake's store context: the leaf and the rest of what the gateway sent.
    const X509StorePtr handshakeStore(X509_STORE_new());
    const X509StoreCtxPtr handshake(X509_STORE_CTX_new());
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    for (size_t i = 1; untrusted != nullptr && i < certs.size(); ++i) {
        sk_X509_push(untrusted, certs[i].get());
    }
    if (!handshakeStore || !handshake || untrusted == nullptr ||
        X509_STORE_CTX_init(handshake.get(), handshakeStore.get(), certs[0].get(), untrusted) != 1) {
        sk_X509_free(untrusted);
        return 0;
    }

    COpenSSLServerCertVerifier verifier(fuzzTrust().caFile);
    std::string thumbprint;
    uint32_t reasons = 0;
    const long status = verifier.VerifyServerCertificate(handshake.get(), host, pins, thumbprint, reasons);
    if ((status == 0) != (reasons == 0) || thumbprint != fuzzSha1Hex(certs[0].get())) {
        __builtin_trap();
    }
    if (status == 0) {
        std::vector<X509*> chain;
        if (!fuzzVerifiesAlone(certs[0].get(), untrusted, chain)) {
            __builtin_trap();  // accepted without the store's root behind it
        }
        const bool isAddress = CIPAddr::IsIPv4Address(host.c_str()) || CIPAddr::IsIPv6Address(host.c_str());
        const int named = isAddress ? X509_check_ip_asc(certs[0].get(), host.c_str(), 0)
                                    : X509_check_host(certs[0].get(), host.c_str(), host.size(), 0, nullptr);
        if (named != 1) {
            __builtin_trap();  // accepted for a host the leaf does not name
        }
        bool pinned = pins.empty();
        for (X509* cert : chain) {
            const std::string pin = COpenSSLServerCertVerifier::PinOf(fuzzDerOf(cert));
            for (const std::string& wanted : pins) {
                pinned = pinned || (!pin.empty() && pin == wanted);
            }
        }
        if (!pinned) {
            __builtin_trap();  // accepted although no certificate of the chain is pinned
        }
    }
    X509_STORE_CTX_cleanup(handshake.get());
    sk_X509_free(untrusted);
    return 0;
}
