// Fuzz target for the package version file and the posture paths file as the gateway
// serves them: the input is the file's text. A version never ends in a line end and never
// spans lines; a location found never holds a line feed and lies within the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "gateway/PackageFileReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string version = PackageFileReader::FirstLine(text);
    if (version.find('\n') != std::string::npos) __builtin_trap();
    if (!version.empty() && (version.back() == '\r' || version.back() == '\n')) __builtin_trap();
    const std::string trimmed = PackageFileReader::TrimLineEnds(text);
    if (trimmed.size() > text.size() || text.compare(0, trimmed.size(), trimmed) != 0) __builtin_trap();

    std::string location;
    const auto result = PackageFileReader::FindPlatformLocation(text, "darwin_x64_appid", location);
    if (result == PackageFileReader::PATHS_FOUND) {
        if (location.find('\n') != std::string::npos || text.find(location) == std::string::npos) __builtin_trap();
    } else if (!location.empty()) {
        __builtin_trap();
    }
    return 0;
}
