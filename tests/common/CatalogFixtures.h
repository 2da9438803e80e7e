// Test helpers: catalogues compiled from the .po files next to
// the tests with the real msgfmt, run with an argument vector (no shell).
#pragma once

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace i18ntest {

// Gives the first executable candidate, or an empty string when there is none; runMsgfmt then
// fails and callers can skip their tests.
inline std::string msgfmtPath()
{
    for (const char* p : {"/usr/bin/msgfmt", "/usr/local/bin/msgfmt"}) {
        if (access(p, X_OK) == 0) return p;
    }
    return std::string();
}

inline std::string poFile(const std::string& name)
{
    // VPN_SOURCE_DIR has to be defined by the build as the path of the source tree.
    return std::string(VPN_SOURCE_DIR) + "/tests/common/catalogs/" + name;
}

// Compiles po into mo in the given byte order ("little" or "big"); true on success.
inline bool runMsgfmt(const std::string& po, const std::string& mo, const std::string& endianness)
{
    const std::string tool = msgfmtPath();
    if (tool.empty()) return false;
    std::string order = "--endianness=" + endianness;
    std::string output = "--output-file=" + mo;
    // execv wants pointers to non-const char and a closing null. The pointers refer to the named
    // strings above, which must outlive the call.
    std::vector<char*> argv = {const_cast<char*>(tool.c_str()), const_cast<char*>(order.c_str()),
                               const_cast<char*>(output.c_str()), const_cast<char*>(po.c_str()), nullptr};
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        execv(tool.c_str(), argv.data());
        // Reached only when execv fails; the nonzero status makes the parent return false.
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        // A signal may interrupt the wait, which is then repeated so that the child is still
        // reaped.
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Compiles data/<poName> into <root>/l10n/<locale>/LC_MESSAGES/<domain>.mo.
inline bool installCatalog(const std::string& root, const std::string& locale, const std::string& domain,
                           const std::string& poName, const std::string& endianness)
{
    // Tests bind their domain to the l10n folder under root, so this layout must match the one the
    // reader searches.
    const std::filesystem::path dir = std::filesystem::path(root) / "l10n" / locale / "LC_MESSAGES";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return false;
    return runMsgfmt(poFile(poName), (dir / (domain + ".mo")).string(), endianness);
}

inline std::vector<char> readFile(const std::string& path)
{
    // A file that cannot be opened yields an empty vector, so callers should check the size.
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::vector<char>& bytes)
{
    // Truncation matters when a test writes back a shortened catalogue: no old bytes may remain
    // behind it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace i18ntest
