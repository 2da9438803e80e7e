// Platform socket helpers: IPv6 text conversion, IPv6 probes, closing sockets.
#include "net/CSocketSupport.h"

#include "common/CAppLog.h"
#include "platform/CScopedFd.h"
#include "platform/CWholeFileReader.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Converts IPv6 text, probes whether IPv6 is usable and closes descriptors. The probes build on
// each other: the enabled check reads the kernel switches first and then falls through to creating
// a socket, and text conversion uses that socket probe only to explain a refusal. Nothing is
// remembered, so each call sees the current system state.
const char* const CSocketSupport::IPV6_DISABLE_SETTING_ALL =
    "/proc/sys/net/ipv6/conf/all/disable_ipv6";
const char* const CSocketSupport::IPV6_DISABLE_SETTING_DEFAULT =
    "/proc/sys/net/ipv6/conf/default/disable_ipv6";

long CSocketSupport::stringToAddress(const char* text, in6_addr& out)
{
    if (text == nullptr) {
        return SOCKETSUPPORT_ERROR_BAD_PARAMETER;
    }
    in6_addr value{};
    int rc = inet_pton(AF_INET6, text, &value);
    if (rc == 1) {
        out = value;
        return 0;
    }
    // inet_pton sets errno only for an unknown family; plain refused text is EINVAL.
    int error = (rc < 0) ? errno : EINVAL;
    CAPPLOG_RETURN_CODE_F(Logging::IMPORTANCE_ERROR, "::inet_pton", error,
                          "failed to convert '%s' to IPv6 address", text);
    // Probed only after a refusal, to choose the status. Malformed text on a host without IPv6 is
    // therefore reported as IPv6 not supported, while valid text converts even there.
    long probe = ipv6Installed();
    if (probe != 0) {
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_ERROR, "CSocketSupport::ipv6Installed", probe);
        return SOCKETSUPPORT_ERROR_IPV6_NOT_SUPPORTED;
    }
    return SOCKETSUPPORT_ERROR_STRING_TO_ADDRESS;
}

long CSocketSupport::ipv6Installed()
{
    const CScopedFd probe(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    // Any socket failure counts, whatever its errno. Success shows only that the kernel offers
    // IPv6, not that an interface has an address.
    if (!probe) {
        return SOCKETSUPPORT_ERROR_IPV6_NOT_SUPPORTED;
    }
    return 0;
}

long CSocketSupport::ipv6Enabled(const std::vector<std::string>& disableSettingFiles)
{
    // Only the first character of a setting counts.
    CWholeFileReader::Options options;
    options.maxSize = 1;
    options.truncate = true;
    std::string setting;
    for (const std::string& path : disableSettingFiles) {
        // One disabling file is enough. A file that cannot be read does not disable anything; the
        // socket probe below then decides.
        if (CWholeFileReader::Read(path, options, setting).ok() && setting == "1") {
            return SOCKETSUPPORT_ERROR_IPV6_NOT_SUPPORTED;
        }
    }
    return ipv6Installed();
}

long CSocketSupport::ipv6Enabled()
{
    return ipv6Enabled({IPV6_DISABLE_SETTING_ALL, IPV6_DISABLE_SETTING_DEFAULT});
}

long CSocketSupport::ipv6EnabledOnVA()
{
    return ipv6Enabled();
}

long CSocketSupport::CloseSocket(int descriptor)
{
    if (descriptor == -1) {
        return SOCKETSUPPORT_ERROR_BAD_HANDLE;
    }
    if (close(descriptor) != 0) {
        // errno is saved before logging can change it. Linux has normally released the descriptor
        // even when close fails, so a caller must not retry with the same number.
        int error = errno;
        CAPPLOG_RETURN_CODE(Logging::IMPORTANCE_WARNING, "::close", error);
        return SOCKETSUPPORT_ERROR_CLOSE_FAILURE;
    }
    return 0;
}
