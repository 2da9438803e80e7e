// Fuzz target for the DER ECDSA signature reader that turns a key holder's signature into
// raw r || s: for every supported curve, a signature that is accepted must come back from
// the raw form as the same raw form.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "certs/COpenSSLDigestUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<unsigned char> der(data, data + size);
    for (unsigned int bits : {256u, 384u, 521u, 224u}) {
        std::vector<unsigned char> raw;
        if (COpenSSLDigestUtils::GetRawSigFromECDSASig(bits, der, raw) != 0) {
            if (!raw.empty()) {
                __builtin_trap();  // a refused signature leaves nothing
            }
            continue;
        }
        std::vector<unsigned char> again;
        std::vector<unsigned char> rawAgain;
        if (COpenSSLDigestUtils::GetECDSASigFromRawSig(raw, again) != 0 ||
            COpenSSLDigestUtils::GetRawSigFromECDSASig(bits, again, rawAgain) != 0 || rawAgain != raw) {
            __builtin_trap();
        }
    }
    return 0;
}
