// Helpers of the profile tests: a storage-path singleton rooted in a private temporary
// folder (so the profile folder is ours), the log captured in memory, and builders of
// profile documents.
#pragma once

#include "common/CStoragePath.h"
#include "common/LogTestSupport.h"
#include "common/StorageTestSupport.h"
#include "common/VpnTunnelScope.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace profile_test {

// One <HostEntry>; empty texts leave their element out.
inline std::string hostEntry(const std::string& name, const std::string& address,
                             const std::string& extra = "")
{
    std::string xml = "  <HostEntry>\n";
    if (!name.empty()) xml += "    <HostName>" + name + "</HostName>\n";
    if (!address.empty()) xml += "    <HostAddress>" + address + "</HostAddress>\n";
    xml += extra;
    xml += "  </HostEntry>\n";
    return xml;
}

inline std::string profile(const std::string& hosts, const std::string& clientInit = "")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Profile>\n  <ClientInitialization>\n" +
           clientInit + "  </ClientInitialization>\n  <ServerList>\n" + hosts +
           "  </ServerList>\n</Profile>\n";
}

// Installs the storage-path singleton on a temporary root and captures the log.
class ProfileFolderTest : public CapturedLogTest
{
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        ASSERT_FALSE(m_root.path().empty());
        CStoragePath::Roots roots;
        roots.installDir = m_root.path() + "/opt/vexlo/morrowline";
        roots.tempDir = m_root.path() + "/tmp";
        roots.userHome = [](const std::string&, std::string&) { return false; };
        roots.homeVariable = [](std::string&) { return false; };
        ASSERT_EQ(CStoragePath::CreateSingletonInstance(m_storage, roots), 0);
        m_dir = m_storage->GetVpnProfilesPath(VPN_TUNNEL_SCOPE_USER) + "/";
        m_mgmtDir = m_storage->GetVpnProfilesPath(VPN_TUNNEL_SCOPE_MANAGEMENT) + "/";
        std::filesystem::create_directories(m_mgmtDir);
        startLog();
    }
    void TearDown() override
    {
        CapturedLogTest::TearDown();
        if (m_storage != nullptr) m_storage->releaseInstance();
    }

    // Writes a profile in place (same inode when it exists).
    std::string write(const std::string& name, const std::string& text, const std::string& dir = "")
    {
        const std::string path = (dir.empty() ? m_dir : dir) + name;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return path;
    }
    // Sets the modification time to exactly sec.nsec.
    static void setModified(const std::string& path, time_t sec, long nsec)
    {
        struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    storage_test::TempFolder m_root;
    CStoragePath* m_storage = nullptr;
    std::string m_dir;
    std::string m_mgmtDir;
};

}  // namespace profile_test
