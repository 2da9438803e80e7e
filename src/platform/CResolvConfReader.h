// Linux stand-in for the DNS entries of the system configuration store of the platform the
// library was designed for: the name servers, the local domain and the search list from
// resolv.conf. Stateless; any thread may use it. The file is a constructor argument so
// tests can use fixtures.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct PlatformResolvConf
{
    // The "nameserver" values in file order, as written (a "%zone" suffix included).
    std::vector<std::string> servers;
    // The search list of the last "domain" or "search" line (the two are mutually
    // exclusive and the last one wins); a "domain" line gives a list of one.
    std::vector<std::string> search;
    // The local domain: the first entry of the search list, empty when there is none.
    std::string domain;
};

class CResolvConfReader
{
public:
    explicit CResolvConfReader(std::string path = "/etc/resolv.conf");

    // 0, or the errno value of the read (ENOENT when there is no file). Content past the
    // size limit is ignored.
    int Read(PlatformResolvConf& out) const;

    const std::string& Path() const { return m_path; }

    // resolv.conf is keyword lines: a keyword at the start of a line, its values after
    // blanks; lines that start with '#' or ';' are comments; unknown keywords and lines
    // without a value are ignored. Outside input: any bytes are accepted.
    static void Parse(const char* data, size_t size, PlatformResolvConf& out);

    static constexpr size_t MAX_FILE_SIZE = 64 * 1024;

private:
    std::string m_path;
};
