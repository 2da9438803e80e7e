// resolv.conf as DNS domain and servers; see CDnsConfiguration.h.
#include "net/CDnsConfiguration.h"

#include "common/CAppLog.h"
#include "net/NetInterfaceStatusCodes.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// Turns resolv.conf into a domain and the server addresses of one family. Read loads the file and
// passes the result to Convert, which checks the length of each text, parses the servers and keeps
// those that dnsFamilyAccepts lets through. A bad entry costs only itself, so Convert returns no
// status; only a failure to read the file reaches the caller.
bool dnsFamilyAccepts(ADDR_FAMILY family, const CIPAddr& server)
{
    switch (family) {
    case ADDR_FAMILY_ANY:
        return true;
    case ADDR_FAMILY_IPV4:
        return !server.isIPv6();
    case ADDR_FAMILY_IPV6:
        return server.isIPv6();
    default:
        return false;
    }
}

}  // namespace

CDnsConfiguration::CDnsConfiguration(std::string resolvConfPath) : m_reader(std::move(resolvConfPath)) {}

long CDnsConfiguration::Read(ADDR_FAMILY family, std::string& domain, std::vector<CIPAddr>& servers) const
{
    // Cleared before the file is read, so a failed read cannot leave an earlier result in the
    // caller's variables.
    domain.clear();
    servers.clear();
    PlatformResolvConf conf;
    const int error = m_reader.Read(conf);
    if (error == ENOENT) {
        return 0;
    }
    // The errno value goes only to the log; the caller gets one status for every read failure but
    // a missing file.
    if (error != 0) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CResolvConfReader::Read", error, "%s: %s",
                              m_reader.Path().c_str(), std::strerror(error));
        return NETINTERFACE_ERROR_UNEXPECTED;
    }
    Convert(conf, family, domain, servers);
    return 0;
}

void CDnsConfiguration::Convert(const PlatformResolvConf& conf, ADDR_FAMILY family, std::string& domain,
                                std::vector<CIPAddr>& servers)
{
    domain.clear();
    servers.clear();
    // A domain of 255 bytes is taken and one of 256 is not; the servers are still converted when
    // the domain is refused.
    if (conf.domain.size() > MAX_DOMAIN_TEXT || conf.domain.find('\0') != std::string::npos) {
        CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "resolv.conf", NETINTERFACE_ERROR_UNKNOWN,
                              "DNS domain of %zu bytes not taken", conf.domain.size());
    } else {
        domain = conf.domain;
    }

    size_t count = conf.servers.size();
    if (count >= MAX_SERVERS) {
        CAPPLOG_DEBUG(Logging::IMPORTANCE_WARNING, "Maximum number of DNS servers exceeded");
        count = MAX_SERVERS;
    }
    for (size_t i = 0; i < count; ++i) {
        const std::string& written = conf.servers[i];
        // A NUL would end the text early in the c_str() call below, so such an entry is skipped
        // rather than read in part. The length is checked with any zone still attached.
        if (written.size() > MAX_SERVER_TEXT || written.find('\0') != std::string::npos) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "resolv.conf", NETINTERFACE_ERROR_UNKNOWN,
                                  "DNS server text of %zu bytes skipped", written.size());
            continue;
        }
        // A link-local server names its interface after '%'; the address is what we keep.
        const std::string text = written.substr(0, written.find('%'));
        long rc = 0;
        // For "fe80::1%eth0" text is "fe80::1"; without a '%', find gives npos and substr keeps
        // the whole entry.
        const CIPAddr server(rc, text.c_str());
        if (rc != 0) {
            CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "CIPAddr", rc, "Invalid DNS Server: %s", written.c_str());
            continue;
        }
        // Servers keep the order of the file, and duplicates are kept.
        if (dnsFamilyAccepts(family, server)) servers.push_back(server);
    }
}
