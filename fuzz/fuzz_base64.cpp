// Fuzz target for the base64 decoder (signed files are read back through it) and the
// encoder: decoded text must encode and decode to the same bytes, and any input must
// survive an encode/decode round trip at a line length taken from its first byte.
#include "common/StatusCodes.h"
#include "common/lBase64.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

static std::string encode(const std::string& bytes, int lineLength)
{
    std::istringstream in(bytes);
    std::ostringstream out;
    lBase64::Encode(in, out, lineLength);
    return out.str();
}

static long decode(const std::string& text, std::string& bytes)
{
    std::istringstream in(text);
    std::ostringstream out;
    const long rc = lBase64::Decode(in, out);
    bytes = out.str();
    return rc;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);

    std::string decoded;
    if (decode(input, decoded) == GLOBAL_SUCCESS) {
        std::string again;
        if (decode(encode(decoded, 0), again) != GLOBAL_SUCCESS || again != decoded) {
            __builtin_trap();
        }
    }

    const int lineLength = size == 0 ? 0 : data[0] % 80;
    std::string roundTrip;
    if (decode(encode(input, lineLength), roundTrip) != GLOBAL_SUCCESS || roundTrip != input) {
        __builtin_trap();
    }
    return 0;
}
