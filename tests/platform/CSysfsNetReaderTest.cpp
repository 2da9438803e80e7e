// sysfs interface attributes over a fixture tree: the link type, the device link that
// marks hardware, the bridge folder; names that would leave the root are refused.
#include "platform/CSysfsNetReader.h"

#include "../common/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

// Each row puts one interface name through all three queries, so a name refused by ReadLinkType
// must also come back false from HasDevice and IsBridge.
TEST(SysfsNetReaderTest, ReadsTypeDeviceAndBridge)
{
    TempDir dir;
    namespace fs = std::filesystem;
    fs::create_directories(dir.Path("eth0"));
    dir.Write("eth0/type", "1\n");
    fs::create_directories(dir.Path("devices/pci0000:00/0000:00:03.0"));
    // The target directory is made first, so the link resolves even for a check that follows it.
    fs::create_directory_symlink(dir.Path("devices/pci0000:00/0000:00:03.0"), dir.Path("eth0/device"));
    fs::create_directories(dir.Path("br0/bridge"));
    dir.Write("br0/type", "1\n");
    fs::create_directories(dir.Path("lo"));
    dir.Write("lo/type", "772\n");
    fs::create_directories(dir.Path("odd"));
    // Text that is no number must give EINVAL, which keeps a malformed type apart from the ENOENT
    // of an absent interface.
    dir.Write("odd/type", "one\n");

    const CSysfsNetReader reader(dir.Root());
    // "eth0/device" exists in the tree but holds no type file, so EINVAL rather than ENOENT shows
    // that the name itself was refused.
    struct
    {
        const char* name;
        int typeResult;
        unsigned int type;
        bool device;
        bool bridge;
    } cases[] = {
        {"eth0", 0, 1, true, false},
        {"br0", 0, 1, false, true},
        {"lo", 0, 772, false, false},
        {"odd", EINVAL, CSysfsNetReader::UNKNOWN_LINK_TYPE, false, false},
        {"absent", ENOENT, CSysfsNetReader::UNKNOWN_LINK_TYPE, false, false},
        {"..", EINVAL, CSysfsNetReader::UNKNOWN_LINK_TYPE, false, false},
        {"eth0/device", EINVAL, CSysfsNetReader::UNKNOWN_LINK_TYPE, false, false},
        {"", EINVAL, CSysfsNetReader::UNKNOWN_LINK_TYPE, false, false},
    };
    for (const auto& c : cases) {
        // 7 is no type in the tree: a failed read must overwrite it with UNKNOWN_LINK_TYPE, not
        // leave it.
        unsigned int type = 7;
        EXPECT_EQ(reader.ReadLinkType(c.name, type), c.typeResult) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(reader.HasDevice(c.name), c.device) << c.name;
        EXPECT_EQ(reader.IsBridge(c.name), c.bridge) << c.name;
    }
}
