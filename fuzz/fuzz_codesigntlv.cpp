// Fuzz target for the code-sign block as it is read out of a signed file: the input is the
// serialised block. A block that parses must serialise back to the same bytes, survive a
// copy, and give every value it holds through a size query and a read of that size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ipc/CCodeSignTlv.h"

namespace {

std::vector<unsigned char> Serialise(const CCodeSignTlv& block)
{
    unsigned int size = 0;
    long rc = block.GetCodeSignTlv(nullptr, size);
    if (rc == 0 && size == 0) {
        return {};
    }
    if (rc != TLV_ERROR_INSUFFICIENT_BUFFER) {
        __builtin_trap();
    }
    std::vector<unsigned char> out(size);
    if (block.GetCodeSignTlv(out.data(), size) != 0 || size != out.size()) {
        __builtin_trap();
    }
    return out;
}

// A size query followed by a read into exactly that much room must deliver the value.
template <typename Read>
void ReadValue(Read read)
{
    unsigned int length = 0;
    long rc = read(nullptr, length);
    if (rc != TLV_ERROR_INSUFFICIENT_BUFFER) {
        return;  // absent, empty, or not a length-prefixed attribute
    }
    std::vector<unsigned char> value(length);
    unsigned int room = length;
    if (read(value.data(), room) != 0 || room != length) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > UINT32_MAX) {
        return 0;
    }
    static const unsigned char none = 0;
    CCodeSignTlv block;
    if (block.SetCodeSignTlv(size > 0 ? data : &none, static_cast<unsigned int>(size)) != 0) {
        if (block.GetAttributeCount() != 0 || block.IsValid() == 0) {
            __builtin_trap();  // a refused body leaves nothing behind
        }
        return 0;
    }
    const std::vector<unsigned char> wire = Serialise(block);
    if (wire.size() != size || (size > 0 && std::memcmp(wire.data(), data, size) != 0)) {
        __builtin_trap();
    }
    (void)block.IsValid();
    ReadValue([&](unsigned char* b, unsigned int& l) { return block.GetCert(b, l); });
    ReadValue([&](unsigned char* b, unsigned int& l) { return block.GetImCert(b, l); });
    for (unsigned int type : {6u, 100u, 102u, 112u}) {
        ReadValue([&](unsigned char* b, unsigned int& l) {
            return block.GetSignature(nullptr, b, l, static_cast<CCodeSignTlv::TLV_TYPE>(type));
        });
    }

    CCodeSignTlv copy;
    if (copy.SetCodeSignTlv(block) != 0 || Serialise(copy) != wire ||
        copy.IsValid() != block.IsValid()) {
        __builtin_trap();
    }
    return 0;
}
