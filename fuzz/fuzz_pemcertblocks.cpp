// Fuzz target for the one-pass reader of plain PEM certificate blocks (CA bundles of the
// trust-anchor folder). Whatever text it takes must give exactly the blocks the general PEM
// reader gives: the same certificate blocks, without headers, in the same order.
#include "certs/CPemCertBlocks.h"
#include "certs/PemReaderSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const unsigned char> text(data, size);
    std::vector<std::vector<unsigned char>> ders;
    if (!CPemCertBlocks::Split(text, ders)) {
        if (!ders.empty()) std::abort();
        return 0;
    }
    std::vector<std::vector<unsigned char>> general;
    if (!certtest::ReadPlainCertBlocksGenerally(text, general) || general != ders) std::abort();
    return 0;
}
