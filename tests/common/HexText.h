// Hexadecimal text of bytes for tests: the stand-in agent's logs and the openssl command
// line write lower case; thumbprints compare in upper case.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline std::string HexText(const unsigned char* data, size_t length, bool upper = false)
{
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * length);
    for (size_t i = 0; i < length; ++i) {
        hex.push_back(digits[data[i] >> 4]);
        hex.push_back(digits[data[i] & 0xF]);
    }
    return hex;
}

template <typename Bytes>
    requires requires(const Bytes& b) { b.data(); b.size(); }
std::string HexText(const Bytes& bytes, bool upper = false)
{
    return HexText(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), upper);
}

// Text given as a literal.
inline std::string HexText(std::string_view text, bool upper = false)
{
    return HexText(reinterpret_cast<const unsigned char*>(text.data()), text.size(), upper);
}
