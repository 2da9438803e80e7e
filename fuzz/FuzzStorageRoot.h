// Shared by the file-reading fuzz targets: a storage-path singleton rooted in a private
// temporary folder (removed at exit), so the readers find their files there.
#pragma once

#include "common/CStoragePath.h"

#include <cstdlib>
#include <filesystem>
#include <string>

inline const std::string& fuzzStorageRoot()
{
    static const std::string root = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "vpnfuzz.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        static std::string toRemove;
        toRemove = pattern;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(toRemove, ec);
        });
        std::filesystem::create_directories(pattern + "/install");
        std::filesystem::create_directories(pattern + "/home/.vpn");
        CStoragePath::Roots roots;
        roots.installDir = pattern + "/install";
        roots.tempDir = pattern;
        const std::string home = pattern + "/home";
        roots.userHome = [home](const std::string&, std::string& out) {
            out = home;
            return true;
        };
        roots.homeVariable = [](std::string&) { return false; };
        CStoragePath* storage = nullptr;
        if (CStoragePath::CreateSingletonInstance(storage, roots) != 0) {
            std::abort();
        }
        return pattern;
    }();
    return root;
}
