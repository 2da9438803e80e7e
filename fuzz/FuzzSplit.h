// Shared by the fuzz targets whose input is several files or records: the input is cut at
// each separator line, so a seed stays readable and the fuzzer can add, drop or reorder a
// piece by mutating one short marker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

inline constexpr std::string_view FUZZ_PART_SEPARATOR = "\n=====\n";

// At most maxParts pieces; the last one keeps whatever follows, separators included.
inline std::vector<std::string_view> fuzzSplitInput(const uint8_t* data, size_t size, size_t maxParts)
{
    std::vector<std::string_view> parts;
    std::string_view rest(reinterpret_cast<const char*>(data), data == nullptr ? 0 : size);
    while (parts.size() + 1 < maxParts) {
        const size_t at = rest.find(FUZZ_PART_SEPARATOR);
        if (at == std::string_view::npos) {
            break;
        }
        parts.push_back(rest.substr(0, at));
        rest.remove_prefix(at + FUZZ_PART_SEPARATOR.size());
    }
    parts.push_back(rest);
    return parts;
}
