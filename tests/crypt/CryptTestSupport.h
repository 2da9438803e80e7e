// Test support: a private temporary directory, whole-file I/O, and the openssl command
// line run with an argument vector (posix_spawn, no shell) to make fixtures and to check
// our output against an independent implementation.
#pragma once

#include <string>
#include <vector>

namespace crypttest {

class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

std::vector<unsigned char> ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::vector<unsigned char>& bytes);
bool WriteFile(const std::string& path, const std::string& text);

// Absolute path of the openssl program, empty when there is none.
const std::string& OpensslPath();
// Runs openssl with the arguments; stdout goes to *out when given. Returns the exit status
// (-1 when it could not be started or did not exit normally).
int RunOpenssl(const std::vector<std::string>& args, std::string* out = nullptr);

std::string ToHex(const unsigned char* data, size_t length, bool upper = false);
std::string ToUpper(std::string text);

}  // namespace crypttest
