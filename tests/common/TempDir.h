// Temporary folder for file tests, removed with its contents at the end of the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class TempDir
{
public:
    TempDir()
    {
        // mkdtemp replaces the X characters in place, so it needs a writable buffer. m_path is set
        // only on success: an empty path means there is no folder.
        std::string pattern = (std::filesystem::temp_directory_path() / "vpntest.XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) m_path = pattern;
        EXPECT_FALSE(m_path.empty());
    }
    ~TempDir()
    {
        // The error_code overload reports a failed removal without throwing, which a destructor
        // must not do.
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    // A copy would remove the same folder while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string Path(const std::string& name) const { return m_path + "/" + name; }
    const std::string& Root() const { return m_path; }

    std::string Write(const std::string& name, const std::string& contents) const
    {
        std::string path = Path(name);
        // The unnamed stream is closed at the end of this statement, so the contents are written
        // out before the path is returned.
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    size_t EntryCount() const
    {
        size_t count = 0;
        // Counts direct entries only; a subfolder is one entry whatever it holds.
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(m_path)) ++count;
        return count;
    }

private:
    std::string m_path;
};
