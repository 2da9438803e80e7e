// Fuzz target: the key-usage list of a certificate-match rule in a profile ("8,6"). The first
// two input bytes are a key-usage value, the rest the list. A list that parses requires only
// the nine known bits; the value with exactly those bits passes, and a value lacking one of
// them fails; a list that does not parse fails every value.
#include "certs/CVerifyKeyUsage.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void check(bool condition)
{
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const unsigned long value = static_cast<unsigned long>(data[0]) | (static_cast<unsigned long>(data[1]) << 8);
    const std::string list(reinterpret_cast<const char*>(data + 2), size - 2);
    unsigned long required = 0;
    const long parsed = CVerifyKeyUsage::parseKU(list, required);
    const long verdict = CVerifyKeyUsage::Verify(list, value);
    if (parsed != 0) {
        check(verdict != 0);
        return 0;
    }
    check((required & ~(0xFFUL | CVerifyKeyUsage::DECIPHER_ONLY_BIT)) == 0 && required != 0);
    check(CVerifyKeyUsage::Verify(list, required) == 0);
    check((verdict == 0) == ((value & required) == required && value != 0));
    for (unsigned long bit = 1; bit <= CVerifyKeyUsage::DECIPHER_ONLY_BIT; bit <<= 1) {
        if ((required & bit) != 0 && (required & ~bit) != 0) check(CVerifyKeyUsage::Verify(list, required & ~bit) != 0);
    }
    return 0;
}
