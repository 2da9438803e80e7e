// os-release contents and version texts, and machine-id files.
#include "platform/CMachineIdReader.h"
#include "platform/COsReleaseReader.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The input has no terminating null, so the size goes with the pointer into each parser.
    const char* text = reinterpret_cast<const char*>(data);
    std::string name, versionId;
    COsReleaseReader::ParseOsRelease(text, size, name, versionId);
    uint32_t major = 0, minor = 0, patch = 0;
    COsReleaseReader::ParseVersionNumbers(versionId, major, minor, patch);
    // The whole input is tried as a version too, so the number parser is not limited to what
    // ParseOsRelease put in versionId.
    COsReleaseReader::ParseVersionNumbers(std::string(text, size), major, minor, patch);
    unsigned char id[16];
    if (CMachineIdReader::ParseMachineId(text, size, id)) {
        std::string derived;
        CMachineIdReader::DeriveIdentifier(id, derived);
    }
    return 0;
}
