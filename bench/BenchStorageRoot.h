// Shared by the benchmarks: a private temporary root, installed as the storage path for
// the lifetime of the object (installation under root/opt, temporary files under
// root/tmp, and, when asked for, the user's home at root/home), with the user-scope
// profile folder created. Everything under the root is removed at the end. One object at
// a time, on the benchmark's thread.
#pragma once

#include "common/CStoragePath.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

class BenchStorageRoot
{
public:
    explicit BenchStorageRoot(bool withHome)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vpnbench.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        m_root = pattern;
        CStoragePath::Roots roots;
        roots.installDir = m_root + "/opt";
        roots.tempDir = m_root + "/tmp";
        if (withHome) {
            m_home = m_root + "/home";
            roots.userHome = [home = m_home](const std::string&, std::string& out) {
                out = home;
                return true;
            };
        } else {
            roots.userHome = [](const std::string&, std::string&) { return false; };
        }
        roots.homeVariable = [](std::string&) { return false; };
        if (CStoragePath::CreateSingletonInstance(m_storage, roots) != 0) std::abort();
        m_profiles = m_storage->GetVpnProfilesPath(VPN_TUNNEL_SCOPE_USER) + "/";
        std::filesystem::create_directories(m_profiles);
    }
    ~BenchStorageRoot()
    {
        m_storage->releaseInstance();
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    BenchStorageRoot(const BenchStorageRoot&) = delete;
    BenchStorageRoot& operator=(const BenchStorageRoot&) = delete;

    CStoragePath& storage() const { return *m_storage; }
    // Empty without a home.
    const std::string& home() const { return m_home; }
    // The user-scope profile folder, with a trailing '/'.
    const std::string& profiles() const { return m_profiles; }

private:
    std::string m_root;
    std::string m_home;
    std::string m_profiles;
    CStoragePath* m_storage = nullptr;
};
