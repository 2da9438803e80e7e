// Certificates decoded once per verification; see CCertDecodeMemo.h.
#include "platform/CCertDecodeMemo.h"

#include "platform/CVerificationScope.h"

#include <algorithm>
#include <vector>

#include <openssl/x509.h>

namespace {

// Keeps, per thread, the certificates decoded during the current verification scope. Decode first
// looks for byte-identical input in the list and otherwise runs d2i_X509 and stores the result, so
// a repeat costs a comparison and one reference. Outside a scope nothing is looked up or stored.
struct Decoded
{
    std::vector<unsigned char> der;
    X509Ptr certificate;
    size_t used = 0;
};

thread_local std::vector<Decoded> t_decoded;
thread_local unsigned long t_decodes = 0;

const bool s_forgetsAtEnd = CVerificationScope::OnEnd([] { t_decoded.clear(); });

X509Ptr shared(X509* certificate)
{
    if (X509_up_ref(certificate) != 1) return nullptr;
    return X509Ptr(certificate);
}

}  // namespace

X509Ptr CCertDecodeMemo::Decode(std::span<const unsigned char> der, size_t* used)
{
    if (CVerificationScope::Active()) {
        // The whole span is compared, length included, so the same certificate followed by extra
        // bytes makes a separate entry.
        const auto same = std::find_if(t_decoded.begin(), t_decoded.end(), [der](const Decoded& decoded) {
            return std::equal(decoded.der.begin(), decoded.der.end(), der.begin(), der.end());
        });
        if (same != t_decoded.end()) {
            X509Ptr again = shared(same->certificate.get());
            if (again) {
                if (used != nullptr) *used = same->used;
                return again;
            }
        }
    }
    ++t_decodes;
    // d2i_X509 moves the cursor past what it parsed: 1000 bytes that begin with a 900-byte
    // certificate give taken = 900.
    const unsigned char* cursor = der.data();
    X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    if (!certificate) return nullptr;
    const size_t taken = static_cast<size_t>(cursor - der.data());
    if (used != nullptr) *used = taken;
    if (CVerificationScope::Active()) {
        X509Ptr kept = shared(certificate.get());
        if (kept) t_decoded.push_back(Decoded{std::vector<unsigned char>(der.begin(), der.end()), std::move(kept), taken});
    }
    return certificate;
}

unsigned long CCertDecodeMemo::DecodesOnThisThread()
{
    return t_decodes;
}
