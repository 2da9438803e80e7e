// Shared by the fuzz targets that work on files: a private temporary folder per target
// name (mode 0700, made on first use, removed with its contents when the process exits).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

inline std::string fuzzMakeTempFolder(const std::string& name)
{
    std::string pattern = (std::filesystem::temp_directory_path() / ("vpnfuzz-" + name + ".XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::abort();
    }
    // Several targets may share one process (the replay program has one each); every
    // folder made is removed at exit.
    static std::string toRemove[8];
    static int count = 0;
    if (count < 8) {
        toRemove[count++] = pattern;
        if (count == 1) {
            std::atexit([] {
                for (const std::string& folder : toRemove) {
                    std::error_code ec;
                    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
                }
            });
        }
    }
    return pattern;
}
