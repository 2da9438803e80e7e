// Fuzz target for the trust-anchor index: the anchor files of the system's certificate
// folder, read by certificate names without decoding. The input is an anchor file (PEM), the
// separator line and the DER certificates of a chain, each after its own separator line; the
// file is indexed, the chain is handed its anchors and every anchor is handed out.
#include "FuzzSplit.h"
#include "certs/CAnchorIndex.h"
#include "platform/OpenSSLPtr.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <openssl/x509.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<std::string_view> parts = fuzzSplitInput(data, size, 5);
    const std::vector<unsigned char> pem(parts[0].begin(), parts[0].end());
    std::vector<std::vector<unsigned char>> chain;
    for (size_t i = 1; i < parts.size(); ++i) {
        chain.emplace_back(parts[i].begin(), parts[i].end());
        X509NamePtr issuer;
        X509NamePtr subject;
        (void)CAnchorIndex::NamesOf(chain.back(), issuer, subject);
    }
    CAnchorIndex index;
    (void)index.AddPem(pem);
    X509StackPtr reached(sk_X509_new_null());
    X509StackPtr all(sk_X509_new_null());
    if (reached && all) {
        (void)index.HandOutFor(chain, reached.get());
        (void)index.HandOutAll(all.get());
    }
    return 0;
}
