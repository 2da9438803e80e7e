// Test support (see CryptTestSupport.h).
#include "crypt/CryptTestSupport.h"

#include "common/HexText.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Gives the crypt tests disposable directories, whole-file reads and writes, and a way to run the
// openssl program. RunOpenssl finds the program through OpensslPath and sends its output to a file
// in a TempDir of its own. ReadFile collects that output before the directory goes away.
extern char** environ;

namespace crypttest {

// mkdtemp replaces the X characters in place, so it gets a writable copy with its own terminator.
// On failure m_path stays empty, which the destructor checks.
TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "crypttest.XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) != nullptr) {
        m_path = buf.data();
    }
}

// The error_code overload keeps a failed removal from throwing out of a destructor.
TempDir::~TempDir()
{
    if (!m_path.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<unsigned char> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// No terminator is written, so the file holds exactly the characters a test hashes.
bool WriteFile(const std::string& path, const std::string& text)
{
    return WriteFile(path, std::vector<unsigned char>(text.begin(), text.end()));
}

const std::string& OpensslPath()
{
    // The search runs once per process, and the first executable candidate wins.
    static const std::string path = [] {
        for (const char* candidate : {"/usr/bin/openssl", "/usr/local/bin/openssl", "/bin/openssl"}) {
            if (access(candidate, X_OK) == 0) {
                return std::string(candidate);
            }
        }
        return std::string();
    }();
    return path;
}

int RunOpenssl(const std::vector<std::string>& args, std::string* out)
{
    const std::string& program = OpensslPath();
    if (program.empty()) {
        return -1;
    }
    // The pointers borrow from args and program, which both outlive the spawn call.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);

    TempDir scratch;
    const std::string outPath = scratch.file("stdout");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A file cannot fill up and block the child as an unread pipe could.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    pid_t pid = 0;
    // posix_spawn returns the error number itself instead of setting errno.
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    // A signal can interrupt the wait, so EINTR means try again.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    // The output is handed over even when openssl exits with an error.
    if (out != nullptr) {
        std::vector<unsigned char> bytes = ReadFile(outPath);
        out->assign(bytes.begin(), bytes.end());
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ToHex(const unsigned char* data, size_t length, bool upper)
{
    return HexText(data, length, upper);
}

std::string ToUpper(std::string text)
{
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

}  // namespace crypttest
