// Fuzz target for version-number parsing: the input is a version text as a gateway or
// a package manifest would send it, parsed with the usual separators; the parsed value
// must compare equal to itself and to its own printed form.
#include "common/Version.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    Version v(text, ".,");
    Version again(v.ToString(0, "."), ".,");
    if (v.compare(v) != 0 || v.compare(again) != 0 || !v.HaveCommonPrefix(again)) {
        __builtin_trap();
    }
    (void)v.ToString(1, ".");
    return 0;
}
