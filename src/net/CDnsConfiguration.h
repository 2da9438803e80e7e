// The DNS configuration for the interface enumerator (CNetInterface): the domain and the
// name servers of resolv.conf, which on Linux serve every interface as well as the global
// configuration. Server texts that are not addresses are logged and skipped; a "%zone"
// suffix (a link-local server's interface) is dropped before the text is read. Used by the
// thread of its enumerator; holds only the file's path.
#pragma once

#include "net/CIPAddr.h"
#include "platform/CResolvConfReader.h"

#include <string>
#include <vector>

class CDnsConfiguration
{
public:
    explicit CDnsConfiguration(std::string resolvConfPath);

    // Replaces domain and servers with the configuration's: servers of both families for
    // ADDR_FAMILY_ANY, only IPv4 or only IPv6 servers for those families, none for another
    // value. No file is no configuration (0, both empty); a file that cannot be read gives
    // NETINTERFACE_ERROR_UNEXPECTED (logged).
    long Read(ADDR_FAMILY family, std::string& domain, std::vector<CIPAddr>& servers) const;

    // The same over a parsed file, for callers (and fuzzers) that hold one.
    static void Convert(const PlatformResolvConf& conf, ADDR_FAMILY family, std::string& domain,
                        std::vector<CIPAddr>& servers);

    // At most this many servers are read; a longer list is cut with a warning.
    static constexpr size_t MAX_SERVERS = 10;
    // Longest domain and server texts taken (the buffers of the configuration store).
    static constexpr size_t MAX_DOMAIN_TEXT = 255;
    static constexpr size_t MAX_SERVER_TEXT = 63;

private:
    CResolvConfReader m_reader;
};
