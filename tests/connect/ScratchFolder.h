// A private temporary folder for the connection manager's file tests, removed with its
// contents at the end. Its own name: test programs link several folder helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace connect_test {

class ScratchFolder
{
public:
    ScratchFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "connecttest.XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) m_root = pattern;
        EXPECT_FALSE(m_root.empty());
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        if (!m_root.empty()) std::filesystem::remove_all(m_root, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& Root() const { return m_root; }
    std::string Path(const std::string& name) const { return m_root + "/" + name; }
    std::string Write(const std::string& name, const std::string& contents) const
    {
        const std::string path = Path(name);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
        return path;
    }
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string m_root;
};

}  // namespace connect_test
