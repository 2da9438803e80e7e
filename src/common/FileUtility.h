// Reads one file whole, as bytes or as text, and names a path's extension. A FileUtility
// is used by one thread at a time; getFileExtension may run on any thread.
#pragma once

#include <string>
#include <vector>

class FileUtility
{
public:
    explicit FileUtility(const std::string& path);

    // The whole file, every byte. Status 0; 0xFE000003 and an empty vector when the file
    // cannot be opened or read.
    std::vector<unsigned char> readBytes(long& status) const;

    // The whole file as text. Status 0; 0xFE00000E and an empty string when the file
    // cannot be opened or read.
    std::string readString(long& status) const;

    // The text after the last '.' of the whole path, lower-cased; empty without a '.'.
    static std::string getFileExtension(const std::string& path);

private:
    std::string m_path;
};
