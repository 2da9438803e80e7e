// Linux stand-in for the system-version query of the platform the library was designed
// for: the distribution's name and version from os-release, and the kernel release from
// uname where the distribution gives no version. Stateless; any thread may use it. The
// files (and the kernel release) are constructor arguments so tests can use fixtures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct PlatformOsRelease
{
    std::string name;  // NAME of os-release, else the kernel's name ("Linux")
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t patch = 0;
};

class COsReleaseReader
{
public:
    // The first os-release file that can be read is used. An empty kernelRelease means
    // the running kernel's (uname).
    explicit COsReleaseReader(std::string osReleasePath = "/etc/os-release",
                              std::string fallbackPath = "/usr/lib/os-release",
                              std::string kernelRelease = {});

    // Numbers from VERSION_ID (e.g. "12", "22.04"), else from the kernel release
    // ("6.1.0-18-amd64"); zeros when neither can be read.
    PlatformOsRelease Read() const;

    // os-release is KEY=value lines, values optionally quoted, "#" comments.
    static bool ParseOsRelease(const char* data, size_t size, std::string& name, std::string& versionId);
    // Up to three dot-separated numbers at the start of text; false when it starts with
    // no digit. A number too large for 32 bits reads as 0xFFFFFFFF.
    static bool ParseVersionNumbers(const std::string& text, uint32_t& major, uint32_t& minor,
                                    uint32_t& patch);

private:
    std::string m_osReleasePath;
    std::string m_fallbackPath;
    std::string m_kernelRelease;
};
