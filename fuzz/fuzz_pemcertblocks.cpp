// Fuzz target for the one-pass reader of plain PEM certificate blocks (CA bundles of the
// trust-anchor folder). Whatever text it takes must give exactly the blocks the general PEM
// reader gives: the same certificate blocks, without headers, in the same order.
#include "certs/CPemCertBlocks.h"
#include "platform/OpenSSLPtr.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include <openssl/err.h>
#include <openssl/pem.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::vector<unsigned char>> ders;
    if (!CPemCertBlocks::Split(std::span<const unsigned char>(data, size), ders)) {
        if (!ders.empty()) std::abort();
        return 0;
    }
    BioPtr bio(BIO_new_mem_buf(data, static_cast<int>(size)));
    if (!bio) return 0;
    for (size_t i = 0;; ++i) {
        char* rawName = nullptr;
        char* rawHeader = nullptr;
        unsigned char* rawData = nullptr;
        long length = 0;
        const int got = PEM_read_bio(bio.get(), &rawName, &rawHeader, &rawData, &length);
        OpenSSLTextPtr name(rawName);
        OpenSSLTextPtr header(rawHeader);
        OpenSSLMallocPtr<unsigned char> block(rawData);
        if (got != 1) {
            const bool atEnd = ERR_GET_REASON(ERR_peek_last_error()) == PEM_R_NO_START_LINE;
            ERR_clear_error();
            if (!atEnd || i != ders.size()) std::abort();
            return 0;
        }
        if (i >= ders.size() || std::strcmp(name.get(), PEM_STRING_X509) != 0 || header.get()[0] != '\0' ||
            static_cast<size_t>(length) != ders[i].size() || std::memcmp(block.get(), ders[i].data(), ders[i].size()) != 0) {
            std::abort();
        }
    }
}
